/*
 * Serves scripted HTTP answers byte for byte over loopback sockets, plain or TLS, and makes the
 * self-signed certificate that TLS needs. One thread accepts a connection, reads one request,
 * records it, runs the next queued handler or else the fallback, writes the result and closes.
 * Connections are served one after another, so the record follows the order of serving. The queue,
 * the fallback and the record are shared with the test thread under one mutex, while handlers run
 * outside it on the server's thread.
 */
#include "RawHTTPServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace kelmar::testing {

namespace fs = std::filesystem;

namespace {

// Reports the oldest entry of OpenSSL's per-thread error queue, so it has to be called on the
// thread where the OpenSSL call failed.
[[noreturn]] void fail(const std::string& what) {
  char detail[256] = "";
  ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
  throw std::runtime_error(what + ": " + detail);
}

void addExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate stands as both issuer and subject because it signs itself.
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension || X509_add_ext(certificate, extension, -1) != 1) fail("certificate extension");
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// Frees an OpenSSL object at the end of the scope. A null pointer is allowed, so a result can be
// wrapped first and checked after. Do not copy it: both copies would free the same object.
template <class T, void (*Free)(T*)>
struct Owned {
  T* p;
  ~Owned() {
    if (p) Free(p);
  }
};

void writePEM(const fs::path& path, const std::function<int(FILE*)>& write) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) throw std::runtime_error("cannot write " + path.string());
  const int ok = write(file);
  // Closed before the result is checked, so a failed write does not leave the file open when
  // fail() throws.
  std::fclose(file);
  if (ok != 1) fail("PEM " + path.string());
}

}  // namespace

TestTLSIdentity TestTLSIdentity::create(const fs::path& folder) {
  Owned<EVP_PKEY, EVP_PKEY_free> key{EVP_EC_gen("P-256")};
  if (!key.p) fail("key generation");
  Owned<X509, X509_free> certificate{X509_new()};
  X509* x = certificate.p;
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour ago, so a slightly different clock does not reject it as not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7 * 24 * 3600);
  X509_set_pubkey(x, key.p);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(x, name);
  // As its own authority, the certificate can be given to a client as the trusted root.
  addExtension(x, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(x, NID_key_usage, "critical,digitalSignature,keyCertSign");
  // "hash" is computed from the public key, so the key must be set before this.
  addExtension(x, NID_subject_key_identifier, "hash");
  // Clients match the host they connect to against these names, so a TLS test should pass url()
  // one of the two.
  addExtension(x, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  // The signature covers every field and extension, so nothing may change after it. X509_sign
  // returns the signature's size, hence the test against zero.
  if (X509_sign(x, key.p, EVP_sha256()) <= 0) fail("certificate signature");

  fs::create_directories(folder);
  TestTLSIdentity identity{folder / "server-certificate.pem", folder / "server-key.pem"};
  writePEM(identity.certificate, [&](FILE* f) { return PEM_write_X509(f, x); });
  writePEM(identity.privateKey,
           [&](FILE* f) { return PEM_write_PrivateKey(f, key.p, nullptr, nullptr, 0, nullptr, nullptr); });
  return identity;
}

struct RawHTTPServer::TLSContext {
  SSL_CTX* context = nullptr;
  ~TLSContext() {
    if (context) SSL_CTX_free(context);
  }
};

// One accepted connection, plain or TLS.
class RawHTTPServer::Connection {
 public:
  Connection(int fd, SSL_CTX* tls) : fd_(fd) {
    // A client that stops talking must not stall the server (and its destructor) for
    // ever.
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (!tls) return;
    ssl_ = SSL_new(tls);
    SSL_set_fd(ssl_, fd_);
    // The receive limit set above bounds the handshake too. On failure ssl_ goes back to null, so
    // the destructor sends no TLS goodbye on a session that never began, and broken() makes
    // serve() skip the connection.
    if (SSL_accept(ssl_) != 1) {
      SSL_free(ssl_);
      ssl_ = nullptr;
      broken_ = true;
    }
  }
  ~Connection() {
    if (ssl_) {
      // Sent while the socket is still open, so the client can tell a finished stream from a cut
      // one.
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  bool broken() const { return broken_; }

  // 0 at the end, on a failure or after ten silent seconds.
  ssize_t read(char* buffer, size_t size) {
    if (ssl_) {
      const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      return n > 0 ? n : 0;
    }
    const ssize_t n = ::recv(fd_, buffer, size, 0);
    return n > 0 ? n : 0;
  }
  bool write(const char* data, size_t size) {
    while (size > 0) {
      // One call may take only part of the data, so the loop moves on by n. On a plain socket,
      // MSG_NOSIGNAL turns a client that has gone into an error instead of a SIGPIPE that would
      // end the test process.
      const ssize_t n = ssl_ ? SSL_write(ssl_, data, static_cast<int>(size))
                             : ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  void sendFile(const fs::path& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
    struct stat info {};
    ::fstat(file, &info);
    // A plain socket lets the kernel copy the file, with sendfile moving offset on after each
    // partial send. TLS data has to be encrypted first, so it is read and written in 64 KiB
    // pieces.
    if (!ssl_) {
      off_t offset = 0;
      while (offset < info.st_size)
        if (::sendfile(fd_, file, &offset, static_cast<size_t>(info.st_size - offset)) <= 0) break;
    } else {
      std::vector<char> chunk(1 << 16);
      for (ssize_t n; (n = ::read(file, chunk.data(), chunk.size())) > 0;)
        if (!write(chunk.data(), static_cast<size_t>(n))) break;
    }
    ::close(file);
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool broken_ = false;
};

// answer() stores names in lower case, so ask for "content-length", not "Content-Length".
std::optional<std::string> RawHTTPServer::Request::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::nullopt : std::optional<std::string>(it->second);
}

// The caller owns the returned descriptor and must close it.
LoopbackListener listenOnLoopback() {
  LoopbackListener out;
  out.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (out.fd < 0) throw std::runtime_error("cannot open a socket");
  int one = 1;
  ::setsockopt(out.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so the kernel picks a free one; getsockname reads it back below.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(out.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(out.fd, 16) != 0) {
    ::close(out.fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(out.fd, reinterpret_cast<sockaddr*>(&address), &length);
  out.port = ntohs(address.sin_port);
  return out;
}

RawHTTPServer::RawHTTPServer(std::optional<TestTLSIdentity> tls) {
  if (tls) {
    tls_ = std::make_unique<TLSContext>();
    tls_->context = SSL_CTX_new(TLS_server_method());
    if (!tls_->context || SSL_CTX_use_certificate_file(tls_->context, tls->certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->context, tls->privateKey.c_str(), SSL_FILETYPE_PEM) != 1)
      fail("TLS server context");
  }
  // The socket listens before the constructor returns, so a client may connect at once. The thread
  // starts last because serve() uses tls_ and listener_ without a lock.
  const LoopbackListener listener = listenOnLoopback();
  listener_ = listener.fd;
  port_ = listener.port;
  thread_ = std::thread([this] { serve(); });
}

RawHTTPServer::~RawHTTPServer() {
  // The idle loop sees the flag within its 50 ms poll, and a connection in progress is finished
  // first. The listener is closed only after the join, as the thread still polls it.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::string RawHTTPServer::url(const std::string& path, const std::string& host) const {
  return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + path;
}

// Each queued handler answers one request: with two queued, the third request goes to the
// fallback.
void RawHTTPServer::enqueue(Handler handler) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(handler));
}

void RawHTTPServer::setFallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

std::vector<RawHTTPServer::Request> RawHTTPServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string RawHTTPServer::http(int status, const std::string& body,
                                const std::vector<std::pair<std::string, std::string>>& headers,
                                std::optional<size_t> contentLength) {
  // The announced length may differ from the body: a length of 10 with the body "abc" plays a
  // transfer cut after three bytes, and an empty body can announce the size of a file sent after
  // it.
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(contentLength.value_or(body.size())) + "\r\n";
  for (const auto& [n, v] : headers) out += n + ": " + v + "\r\n";
  return out + "\r\n" + body;
}

void RawHTTPServer::serve() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Destroyed at the end of each turn, which closes the socket before the next accept.
    Connection connection(fd, tls_ ? tls_->context : nullptr);
    if (!connection.broken()) answer(connection);
  }
}

void RawHTTPServer::answer(Connection& connection) {
  std::string raw;
  char buffer[8192];
  size_t headerEnd;
  while ((headerEnd = raw.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = connection.read(buffer, sizeof buffer);
    // A client that leaves before the blank line is neither recorded nor given a handler.
    if (n <= 0) return;
    raw.append(buffer, static_cast<size_t>(n));
  }
  Request request;
  const size_t lineEnd = raw.find("\r\n");
  const std::string first = raw.substr(0, lineEnd);
  const size_t s1 = first.find(' '), s2 = first.rfind(' ');
  request.method = first.substr(0, s1);
  // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the target is the four characters from
  // 4, "/a?b".
  if (s1 != std::string::npos && s2 > s1) request.target = first.substr(s1 + 1, s2 - s1 - 1);
  // headerEnd is also where the last header line ends, so after that line at is headerEnd + 2 and
  // the loop stops. A request without headers starts there and skips the loop.
  for (size_t at = lineEnd + 2; at < headerEnd;) {
    const size_t end = raw.find("\r\n", at);
    const std::string line = raw.substr(at, end - at);
    at = end + 2;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request.headers[name] = value;
  }
  // The reads above may already have brought in part of the body, so only the rest is read below.
  request.body = raw.substr(headerEnd + 4);
  if (auto length = request.header("content-length")) {
    const size_t wanted = std::stoul(*length);
    while (request.body.size() < wanted) {
      const ssize_t n = connection.read(buffer, sizeof buffer);
      if (n <= 0) break;
      request.body.append(buffer, static_cast<size_t>(n));
    }
  }

  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (!queue_.empty()) {
      // Taken out under the lock but run after it is released, so a handler may itself call
      // enqueue() or requests() without a deadlock.
      handler = std::move(queue_.front());
      queue_.pop_front();
    } else {
      handler = fallback_;
    }
  }
  const Answer answer = handler ? handler(request) : Answer(http(500, ""));
  // The file follows the bytes directly, so these must already hold the complete headers.
  if (connection.write(answer.bytes.data(), answer.bytes.size()) && answer.file) connection.sendFile(*answer.file);
  // exchange(0) spends the delay on one answer. The connection stays open meanwhile, because
  // serve() destroys it only after this returns, and the next client waits too.
  if (const int ms = lingerMs.exchange(0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

RawHTTPServer::Handler servingRanges(std::string content) {
  return [content = std::move(content)](const RawHTTPServer::Request& r) -> RawHTTPServer::Answer {
    auto range = r.header("range");
    if (!range) return RawHTTPServer::http(200, content);
    // Skips "bytes=" and reads up to the dash; an end position is ignored. With ten bytes of
    // content, "bytes=4-" gives 206, the last six bytes and "bytes 4-9/10".
    const size_t start = std::stoull(range->substr(6));
    // Also catches empty content, for which size() - 1 below would wrap around.
    if (start >= content.size()) return RawHTTPServer::http(416, "");
    return RawHTTPServer::http(206, content.substr(start),
                               {{"Content-Range", "bytes " + std::to_string(start) + "-" +
                                                      std::to_string(content.size() - 1) + "/" +
                                                      std::to_string(content.size())}});
  };
}

}  // namespace kelmar::testing
