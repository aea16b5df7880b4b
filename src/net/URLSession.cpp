/*
 * Carries out each request on the calling thread by driving a libcurl easy handle through a multi
 * handle of its own. The curl session's three request calls differ only in where body pieces go;
 * they meet in perform(), which configures the handle, loops until the transfer ends and turns the
 * result into a response or an exception. libcurl's callbacks share one Transfer on perform()'s
 * stack, where they leave headers, body, failures and the time of the last activity for the loop
 * to read. The base-class streaming methods need nothing but data().
 */
#include "net/URLSession.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>

#include "async/Cancellation.h"

namespace kelmar::net {

// ---- headers

static bool sameName(std::string_view a, std::string_view b) {
  // The sizes are compared first because strncasecmp takes one length for both names, and the
  // views need not end in NUL.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The first matching field wins; when add() has stored a name twice, the second value is seen only
// through fields().
std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (sameName(n, name)) return v;
  return std::nullopt;
}

void HTTPHeaders::set(std::string name, std::string value) {
  // Removing before appending means a replaced field moves to the end of the order.
  remove(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void HTTPHeaders::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HTTPHeaders::remove(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const auto& f) { return sameName(f.first, name); }),
                fields_.end());
}

void HTTPHeaders::takeLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    fields_.clear();
    return;
  }
  // Only the first colon splits, so "Host: a:8080" gives the value "a:8080" whole. The blank line
  // that ends a header block has no colon and is dropped here.
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  add(std::string(line.substr(0, colon)), std::string(value));
}

// ---- errors

namespace {

std::atomic<URLError::TextLookup> gTextLookup{nullptr};

// The sentences below are string-table keys like every other user-visible text (and
// the tables' key scan finds them by this name); they go through the installed lookup.
namespace L10n {
std::string tr(std::string_view english) {
  // Loaded once, so the null check and the call use the same pointer even when setTextLookup()
  // runs in between on another thread.
  const URLError::TextLookup lookup = gTextLookup.load();
  return lookup ? lookup(english) : std::string(english);
}
}  // namespace L10n

}  // namespace

void URLError::setTextLookup(TextLookup lookup) { gTextLookup.store(lookup); }

// The enumerator's number becomes the base error's code, so timedOut is carried as -1001 under the
// URL error domain.
URLError::URLError(Code code, std::string detail)
    : Error(std::string(domain), static_cast<long>(code)), code_(code), detail_(std::move(detail)) {}

std::string URLError::description() const {
  // The sentence depends on the code alone and leaves out the transport's detail. The unknown code
  // leaves the switch for the general sentence at the end.
  switch (code_) {
    case Code::badURL: return L10n::tr("The URL is not valid.");
    case Code::timedOut: return L10n::tr("The request timed out.");
    case Code::unsupportedURL: return L10n::tr("The URL is not supported.");
    case Code::cannotFindHost: return L10n::tr("A server with the specified hostname could not be found.");
    case Code::cannotConnectToHost: return L10n::tr("Could not connect to the server.");
    case Code::networkConnectionLost: return L10n::tr("The network connection was lost.");
    case Code::tooManyRedirects: return L10n::tr("There were too many redirects.");
    case Code::dataLengthExceedsMaximum: return L10n::tr("The answer is longer than allowed.");
    case Code::notConnectedToInternet: return L10n::tr("The Internet connection appears to be offline.");
    case Code::badServerResponse: return L10n::tr("The server's answer could not be understood.");
    case Code::secureConnectionFailed:
      return L10n::tr("A secure connection to the server could not be made.");
    case Code::unknown: break;
  }
  return L10n::tr("The network request failed.");
}

// ---- the libcurl session

URLError::Code URLError::codeForCurl(int curlCode) {
  const auto code = static_cast<CURLcode>(curlCode);
  switch (code) {
    case CURLE_URL_MALFORMAT: return URLError::Code::badURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return URLError::Code::unsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return URLError::Code::cannotFindHost;
    case CURLE_COULDNT_CONNECT: return URLError::Code::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT: return URLError::Code::timedOut;
    // Results of a connection that was made and then broke off, such as an empty reply or a body
    // shorter than stated, share one code.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return URLError::Code::networkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS: return URLError::Code::tooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED: return URLError::Code::dataLengthExceedsMaximum;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING: return URLError::Code::badServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return URLError::Code::secureConnectionFailed;
    // CURLE_WRITE_ERROR, which follows when onBody refuses a piece, would land here too, but
    // perform() throws the recorded reason before it looks at the curl result.
    default: return URLError::Code::unknown;
  }
}

namespace {

using Clock = std::chrono::steady_clock;
// In seconds. perform() also uses it when the request's own interval is zero or negative.
constexpr double kDefaultTimeout = 60;


// State of one transfer, reached by the callbacks through a raw pointer, so it must stay in place
// until the handle is done. At most one of the two sinks is set; with neither, the body collects
// in memory. The easy handle is borrowed, not owned.
struct Transfer {
  std::string body;
  CURL* easy = nullptr;
  const URLSession::BodySink* sink = nullptr;
  const URLSession::StatusBodySink* statusSink = nullptr;
  std::optional<uint64_t> maxBodyBytes;
  uint64_t received = 0;
  bool tooLong = false;
  std::exception_ptr sinkError;
  HTTPHeaders headers;
  Clock::time_point lastActivity = Clock::now();
  // Starts at -1 so that the first progress report, even one of 0 bytes, counts as activity.
  curl_off_t lastBytes = -1;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->lastActivity = Clock::now();
  // Answers that state no length, or state one falsely, are cut off here.
  if (t->maxBodyBytes && t->received + n > *t->maxBodyBytes) {
    // Returning less than was offered makes libcurl abort the transfer. With a limit of 100 and 90
    // bytes received, a piece of 20 is refused whole: the sink never sees it and received stays
    // 90.
    t->tooLong = true;
    return 0;
  }
  t->received += n;
  if (!t->sink && !t->statusSink) {
    t->body.append(data, n);
    return n;
  }
  // An exception must not unwind through libcurl's C frames, so it is kept here and perform()
  // rethrows it once the loop has ended.
  try {
    if (t->statusSink) {
      // Redirect bodies never reach here, so this is the status of the final answer.
      long status = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
      (*t->statusSink)(std::string_view(data, n), status > 0 ? std::optional<int>(static_cast<int>(status)) : std::nullopt);
    } else {
      (*t->sink)(std::string_view(data, n));
    }
  } catch (...) {
    t->sinkError = std::current_exception();
    return 0;
  }
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->lastActivity = Clock::now();
  t->headers.takeLine(std::string_view(data, size * count));
  return size * count;
}

// Covers movement the other callbacks do not see, above all the upload of a request body. Only a
// changed byte total renews the activity time, since libcurl also calls this while nothing moves.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (dlnow + ulnow != t->lastBytes) {
    t->lastBytes = dlnow + ulnow;
    t->lastActivity = Clock::now();
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class CurlURLSession final : public URLSession {
 public:
  // libcurl's global setup has to precede the first handle; the other constructor delegates here
  // so that it holds for both.
  CurlURLSession() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  explicit CurlURLSession(std::string certificateAuthorities)
      : CurlURLSession() {
    certificateAuthorities_ = std::move(certificateAuthorities);
  }

  URLSessionResponse data(const URLRequest& request, std::stop_token stop) override {
    return perform(request, nullptr, nullptr, stop);
  }
  URLSessionResponse stream(const URLRequest& request, const BodySink& sink, std::stop_token stop) override {
    return perform(request, &sink, nullptr, stop);
  }
  URLSessionResponse streamWithStatus(const URLRequest& request, const StatusBodySink& sink,
                                      std::stop_token stop) override {
    return perform(request, nullptr, &sink, stop);
  }

 private:
  std::optional<std::string> certificateAuthorities_;

  URLSessionResponse perform(const URLRequest& request, const BodySink* sink, const StatusBodySink* statusSink,
                             std::stop_token stop) {
    // A request whose token is already stopped ends here, before a handle is created.
    async::throwIfCancelled(stop);
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) throw URLError(URLError::Code::unknown, "libcurl could not be initialised");
    Transfer transfer;
    transfer.easy = easy.get();
    transfer.sink = sink;
    transfer.statusSink = statusSink;
    transfer.maxBodyBytes = request.maxBodyBytes;
    CURL* h = easy.get();

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (certificateAuthorities_) curl_easy_setopt(h, CURLOPT_CAINFO, certificateAuthorities_->c_str());
    // Any other scheme fails as an unsupported protocol, which is reported as unsupportedURL; the
    // next option holds redirect targets to the same two schemes.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps libcurl from using signals for its timeouts, which would not suit a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Progress reports are off by default; without this line onProgress would not run and a long
    // upload could count as idle.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    // A stated length above the limit ends the transfer before its body.
    if (request.maxBodyBytes)
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                       static_cast<curl_off_t>(std::min<uint64_t>(*request.maxBodyBytes, INT64_MAX)));

    const std::string& method = request.method;
    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (!request.body.empty() || method == "POST") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // libcurl keeps the pointer and does not copy the body, so the request must outlive the
      // transfer. The size is set apart, which lets the body contain NUL bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      // Setting post fields turns the request into a POST, so the real method name is put back: a
      // PUT with a body still goes out as PUT.
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers.fields()) {
      // libcurl sends a field without a value only when it is written "Name;", while "Name:" would
      // suppress the field.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      list = curl_slist_append(list, line.c_str());
    }
    // Suppresses the "Expect: 100-continue" field that libcurl may add to larger uploads, and with
    // it the wait for an interim answer.
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, ListDeleter> headerList(list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());

    const double limit = request.timeoutInterval && *request.timeoutInterval > 0 ? *request.timeoutInterval
                                                                                 : kDefaultTimeout;
    const auto inactivityLimit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));

    curl_multi_add_handle(multi.get(), h);
    // Takes the easy handle off the multi handle on each way out, exceptions included. It is
    // declared after both owners, so it runs before either is cleaned up.
    struct Detach {
      CURLM* m;
      CURL* e;
      ~Detach() { curl_multi_remove_handle(m, e); }
    } detach{multi.get(), h};
    CURLM* m = multi.get();
    // curl_multi_wakeup may be called from another thread and ends the poll below early. Declared
    // last, this callback is unregistered first, before the multi handle it uses goes away.
    std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });

    transfer.lastActivity = Clock::now();
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(m, &running);
      if (mc != CURLM_OK) throw URLError(URLError::Code::unknown, curl_multi_strerror(mc));
      if (running == 0) break;
      async::throwIfCancelled(stop);
      auto idle = Clock::now() - transfer.lastActivity;
      if (idle >= inactivityLimit) throw URLError(URLError::Code::timedOut, "no data for the request's time limit");
      // The cast drops fractions, so 1 is added: with 0.4 ms left the wait is 1 ms instead of 0,
      // which would spin.
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(inactivityLimit - idle).count() + 1;
      // The cap of 200 ms keeps the loop coming round to its checks even when the inactivity limit
      // is far off.
      int waitMs = static_cast<int>(std::min<long long>(remaining, 200));
      curl_multi_poll(m, nullptr, 0, waitMs, nullptr);
      async::throwIfCancelled(stop);
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE) result = msg->data.result;
    }
    // The order decides which reason the caller sees: cancellation first, then the sink's own
    // exception, then the length limit, and only then libcurl's result, which after a refused
    // piece would merely say that writing failed.
    async::throwIfCancelled(stop);
    if (transfer.sinkError) std::rethrow_exception(transfer.sinkError);
    if (transfer.tooLong)
      throw URLError(URLError::Code::dataLengthExceedsMaximum, "the answer is longer than the request's limit");
    // Only transport failures throw. A 404 or 500 is a finished transfer and comes back as an
    // ordinary response with that status.
    if (result != CURLE_OK) throw URLError(URLError::codeForCurl(result), curl_easy_strerror(result));

    URLSessionResponse response;
    response.body = std::move(transfer.body);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0) {
      HTTPURLResponse http;
      http.statusCode = static_cast<int>(status);
      http.headers = std::move(transfer.headers);
      char* effective = nullptr;
      curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
      // The effective URL belongs to the easy handle, so it is copied into the response before the
      // handle is cleaned up.
      http.url = effective ? effective : request.url;
      response.http = std::move(http);
    }
    return response;
  }
};

}  // namespace

URLSessionResponse URLSession::stream(const URLRequest& request, const BodySink& sink, std::stop_token stop) {
  URLSessionResponse response = data(request, stop);
  // Checked again here because data() is virtual and an implementation need not enforce the limit
  // itself.
  if (request.maxBodyBytes && response.body.size() > *request.maxBodyBytes)
    throw URLError(URLError::Code::dataLengthExceedsMaximum, "the answer is longer than the request's limit");
  // An empty body does not call the sink at all.
  if (!response.body.empty()) sink(response.body);
  response.body.clear();
  return response;
}

URLSessionResponse URLSession::streamWithStatus(const URLRequest& request, const StatusBodySink& sink,
                                                std::stop_token stop) {
  URLSessionResponse response = data(request, stop);
  if (request.maxBodyBytes && response.body.size() > *request.maxBodyBytes)
    throw URLError(URLError::Code::dataLengthExceedsMaximum, "the answer is longer than the request's limit");
  if (!response.body.empty())
    sink(response.body, response.http ? std::optional<int>(response.http->statusCode) : std::nullopt);
  response.body.clear();
  return response;
}

URLSession& URLSession::shared() {
  // Allocated once and never destroyed, so the reference stays valid while other static objects
  // are torn down at exit.
  static CurlURLSession& session = *new CurlURLSession();
  return session;
}

std::unique_ptr<URLSession> URLSession::trusting(std::string certificateAuthorities) {
  return std::make_unique<CurlURLSession>(std::move(certificateAuthorities));
}

}  // namespace kelmar::net
