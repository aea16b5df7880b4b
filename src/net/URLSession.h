#pragma once
// URL loading: one request, one answer, blocking the calling worker thread. The place
// of the platform's URL session; the shared session runs over libcurl.
//
// A request's time limit is an inactivity limit, as the platform's is: the request
// fails with `URLError::Code::timedOut` when no byte moves in either direction for that
// long (60 seconds when the request sets none), however long the whole transfer takes.
// Redirects are followed (HTTP and HTTPS only). Cancelling through the stop token ends
// the transfer at once with CancellationError. A request may bound the body it takes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Error.h"

namespace kelmar::net {

// Header fields in order; names are looked up without regard to case.
class HTTPHeaders {
 public:
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const { return value(name).has_value(); }
  // Replaces every field of that name.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);
  // One raw header line as the transport receives it: a status line starts the headers
  // of a new answer (redirects, 100 Continue), so only the final answer's are kept;
  // "Name: value" adds a field; anything else is passed over.
  void takeLine(std::string_view line);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool operator==(const HTTPHeaders& other) const { return fields_ == other.fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct URLRequest {
  enum class CachePolicy { useProtocolCachePolicy, reloadIgnoringLocalCacheData };

  std::string url;
  std::string method = "GET";
  HTTPHeaders headers;
  std::string body;
  // Seconds of inactivity before the request fails; absent: the session's 60 seconds.
  std::optional<double> timeoutInterval;
  // The session keeps no local cache of answers, so both policies load from the origin.
  CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
  // The most body bytes the caller takes: an answer that states or sends more fails
  // with URLError::Code::dataLengthExceedsMaximum. Absent: no limit.
  std::optional<uint64_t> maxBodyBytes;
};

struct HTTPURLResponse {
  std::string url;  // after redirects
  int statusCode = 0;
  HTTPHeaders headers;
};

// What a session answered: the body, and the HTTP answer when the answer was one.
struct URLSessionResponse {
  std::string body;
  std::optional<HTTPURLResponse> http;
};

// A failure of URL loading, with the platform's codes.
class URLError : public Error {
 public:
  enum class Code : long {
    unknown = -1,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    tooManyRedirects = -1007,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
  };
  // The URL-loading code for a libcurl result (CURLcode), as every transfer reports it.
  static Code codeForCurl(int curlCode);
  static constexpr std::string_view domain = "NSURLErrorDomain";

  // The user-facing sentences are keys of the interface's string tables, which sit above
  // this layer: the process installs their lookup at start (L10n::tr); until then the
  // English text is shown.
  using TextLookup = std::string (*)(std::string_view english);
  static void setTextLookup(TextLookup lookup);

  // `detail` is the transport's own technical text, kept for logs.
  URLError(Code code, std::string detail = {});
  Code urlCode() const { return code_; }
  const std::string& detail() const { return detail_; }
  std::string description() const override;
  bool operator==(const URLError& other) const { return code_ == other.code_; }

 private:
  Code code_;
  std::string detail_;
};

class URLSession {
 public:
  virtual ~URLSession() = default;
  // Sends `request` and waits for the whole answer. Throws URLError when the request
  // cannot be performed and CancellationError when `stop` is requested.
  virtual URLSessionResponse data(const URLRequest& request, std::stop_token stop = {}) = 0;

  // Receives the body in pieces as it arrives.
  using BodySink = std::function<void(std::string_view piece)>;
  // As data(), but the body goes to `sink` as it arrives and the answer's body stays
  // empty; an exception from the sink ends the transfer and reaches the caller. This
  // default reads the whole body through data() and hands it over in one piece.
  virtual URLSessionResponse stream(const URLRequest& request, const BodySink& sink, std::stop_token stop = {});

  // Receives the body in pieces with the HTTP status of the answer they belong to
  // (absent for an answer that is not HTTP).
  using StatusBodySink = std::function<void(std::string_view piece, std::optional<int> statusCode)>;
  // As stream(), with each piece's status (a download that shows progress needs to
  // know whether the bytes are the file or an error page). This default reads the
  // whole body through data() and hands it over in one piece.
  virtual URLSessionResponse streamWithStatus(const URLRequest& request, const StatusBodySink& sink,
                                              std::stop_token stop = {});

  // The process-wide session.
  static URLSession& shared();
  // A session like the shared one that accepts only servers whose certificate chains
  // to the PEM bundle at `certificateAuthorities` (a test's own loopback authority).
  static std::unique_ptr<URLSession> trusting(std::string certificateAuthorities);
};

}  // namespace kelmar::net
