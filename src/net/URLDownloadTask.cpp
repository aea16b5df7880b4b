#include "host/URLDownloadTask.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "async/Cancellation.h"
#include "base/Uuid.h"

namespace kelmar::host::URLDownloadTask {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  CURL* easy = nullptr;
  int fd = -1;
  int64_t total = 0;
  URLDownloadTaskDelegate* delegate = nullptr;
  std::exception_ptr writeError;
  Clock::time_point lastActivity = Clock::now();
  net::HTTPHeaders headers;
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->lastActivity = Clock::now();
  t->headers.takeLine(std::string_view(data, size * count));
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t length = size * count;
  size_t written = 0;
  while (written < length) {
    ssize_t n = ::write(t->fd, data + written, length - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      t->writeError = std::make_exception_ptr(PosixError(errno, "write of a download"));
      return 0;  // ends the transfer
    }
    written += static_cast<size_t>(n);
  }
  t->total += static_cast<int64_t>(length);
  t->lastActivity = Clock::now();
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  t->delegate->didWriteData(static_cast<int64_t>(length), t->total,
                            status > 0 ? std::optional<int>(static_cast<int>(status)) : std::nullopt);
  return length;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};

// The body's temporary location, as the platform keeps it: the system's temporary folder.
struct TemporaryFile {
  fs::path path;
  int fd = -1;
  TemporaryFile() {
    path = fs::temp_directory_path() / ("kelmar-download-" + Uuid::random() + ".tmp");
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw PosixError(errno, "creating " + path.string());
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~TemporaryFile() {
    close();
    std::error_code ec;
    fs::remove(path, ec);
  }
};

void perform(const net::URLRequest& request, URLDownloadTaskDelegate& delegate, std::stop_token stop) {
  throwIfCancelled(stop);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) throw net::URLError(net::URLError::Code::unknown, "libcurl could not be initialised");
  TemporaryFile file;
  Transfer transfer;
  transfer.easy = easy.get();
  transfer.fd = file.fd;
  transfer.delegate = &delegate;

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 16L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);

  CURLM* m = multi.get();
  curl_multi_add_handle(m, h);
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl_multi_remove_handle(m, e); }
  } detach{m, h};
  std::stop_callback wake(stop, [m] { curl_multi_wakeup(m); });

  const double limit = request.timeoutInterval && *request.timeoutInterval > 0 ? *request.timeoutInterval
                                                                               : kInactivityLimit;
  const auto inactivity = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limit));
  transfer.lastActivity = Clock::now();
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) throw net::URLError(net::URLError::Code::unknown, curl_multi_strerror(mc));
    if (running == 0) break;
    throwIfCancelled(stop);
    auto idle = Clock::now() - transfer.lastActivity;
    if (idle >= inactivity)
      throw net::URLError(net::URLError::Code::timedOut, "no data for the request's time limit");
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(inactivity - idle).count() + 1;
    curl_multi_poll(m, nullptr, 0, static_cast<int>(std::min<long long>(remaining, 200)), nullptr);
    throwIfCancelled(stop);
  }
  throwIfCancelled(stop);
  if (transfer.writeError) std::rethrow_exception(transfer.writeError);

  CURLcode result = CURLE_OK;
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &queued))
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  if (result != CURLE_OK)
    throw net::URLError(net::URLError::codeForCurl(result), curl_easy_strerror(result));
  file.close();

  std::optional<net::HTTPURLResponse> response;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status > 0) {
    net::HTTPURLResponse http;
    http.statusCode = static_cast<int>(status);
    http.headers = std::move(transfer.headers);
    char* effective = nullptr;
    curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
    http.url = effective ? effective : request.url;
    response = std::move(http);
  }
  delegate.didFinishDownloading(file.path, response);
}

}  // namespace

void run(const net::URLRequest& request, URLDownloadTaskDelegate& delegate, std::stop_token stop) {
  static const bool initialised = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)initialised;
  try {
    perform(request, delegate, stop);
  } catch (...) {
    delegate.didComplete(std::current_exception());
    return;
  }
  delegate.didComplete(nullptr);
}

}  // namespace kelmar::host::URLDownloadTask
