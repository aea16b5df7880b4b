#pragma once
// A raw HTTP/1.1 server on 127.0.0.1, over plain sockets or TLS, for tests and
// benchmarks that must send exactly the bytes a misbehaving server would: a 200 to a
// range request, a wrong Content-Range, a body cut off mid-way, more bytes than
// announced. One connection at a time; each is closed after its answer. Answers are
// taken from a queue in order, then from a fallback.
#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelmar::testing {

// A self-signed certificate for 127.0.0.1 and localhost with its private key, as PEM
// files in `folder`. The certificate is its own authority: a client that trusts the
// certificate file accepts the server.
// A listening TCP socket on 127.0.0.1 at a port the system picks; throws when none can
// be had.
struct LoopbackListener {
  int fd = -1;
  int port = 0;
};
LoopbackListener listenOnLoopback();

struct TestTLSIdentity {
  std::filesystem::path certificate;
  std::filesystem::path privateKey;
  static TestTLSIdentity create(const std::filesystem::path& folder);
};

class RawHTTPServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;                            // as long as its Content-Length says
    std::optional<std::string> header(const std::string& name) const;
  };
  // What to send: `bytes`, then the whole of `file` when one is named.
  struct Answer {
    Answer(std::string text) : bytes(std::move(text)) {}
    Answer(const char* text) : bytes(text) {}
    Answer(std::string head, std::filesystem::path body) : bytes(std::move(head)), file(std::move(body)) {}
    std::string bytes;
    std::optional<std::filesystem::path> file;
  };
  using Handler = std::function<Answer(const Request&)>;

  // Plain HTTP without an identity, HTTPS with one.
  explicit RawHTTPServer(std::optional<TestTLSIdentity> tls = std::nullopt);
  ~RawHTTPServer();
  RawHTTPServer(const RawHTTPServer&) = delete;
  RawHTTPServer& operator=(const RawHTTPServer&) = delete;

  int port() const { return port_; }
  // "<scheme>://<host>:<port><path>"
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;

  void enqueue(Handler handler);
  void setFallback(Handler handler);
  std::vector<Request> requests() const;
  // Keeps the next connection open this long after its bytes were sent.
  std::atomic<int> lingerMs{0};

  // A whole answer with "Connection: close" and a Content-Length (the body's own
  // unless given).
  static std::string http(int status, const std::string& body,
                          const std::vector<std::pair<std::string, std::string>>& headers = {},
                          std::optional<size_t> contentLength = std::nullopt);

 private:
  class Connection;
  void serve();
  void answer(Connection& connection);

  struct TLSContext;
  std::unique_ptr<TLSContext> tls_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<Handler> queue_;
  Handler fallback_;
  std::vector<Request> requests_;
};

// Answers a well-behaved server's way from `content`, ranges included (206 with a
// Content-Range, 416 past the end).
RawHTTPServer::Handler servingRanges(std::string content);

}  // namespace kelmar::testing
