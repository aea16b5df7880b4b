/*
 * Fetches one component artifact into a local file and resumes it across failed attempts. The
 * retry loop takes its offset from the partial file's size, picks a vendor URL or a service
 * ticket, and runs each transfer through a fresh delegate that owns the file descriptor. The
 * delegate drives libcurl hop by hop, judges the response headers before any body byte is written,
 * and appends to the file. Its response or exception goes back to the loop, which finishes, waits
 * and resumes, empties the file and starts again, or gives up. Between attempts the state lives in
 * the file, the current ticket and the time of last progress.
 */
#include "components/RuntimeComponentDownloader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "async/Cancellation.h"
#include "base/Json.h"
#include "base/Text.h"
#include "net/URL.h"
#include "core/KelmarLog.h"

namespace fs = std::filesystem;

namespace kelmar::components {

namespace {

constexpr long kReceiveBufferBytes = 512 * 1024;

using net::HTTPURLResponse;
using net::URLError;
using net::URLRequest;

std::string trimmed(std::string_view text) { return Text::trimmed(text); }


// scheme://host:port with the scheme's default port filled in; absent for no URL.
std::optional<std::string> originOf(const std::string& text) {
  auto url = net::URL::parse(text);
  if (!url || !url->scheme() || !url->host()) return std::nullopt;
  const std::string scheme = Text::asciiLowercased(*url->scheme());
  std::string port = url->port().value_or(scheme == "https" ? "443" : scheme == "http" ? "80" : "");
  return scheme + "://" + Text::asciiLowercased(*url->host()) + ":" + port;
}

// libcurl reads any return value other than size * count as a failure and aborts the transfer; the
// delegate returns 0 to stop it on purpose.
size_t headerThunk(char* data, size_t size, size_t count, void* self) {
  return static_cast<RuntimeComponentDataDownloadDelegate*>(self)->onHeader(data, size * count);
}
size_t dataThunk(char* data, size_t size, size_t count, void* self) {
  return static_cast<RuntimeComponentDataDownloadDelegate*>(self)->onData(data, size * count);
}
// A non-zero answer aborts the transfer. libcurl also calls this while no data arrives, so a
// cancelled download ends even on a silent connection.
int progressThunk(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<RuntimeComponentDataDownloadDelegate*>(self)->cancelled() ? 1 : 0;
}

}  // namespace

// ---- small rules

namespace RuntimeComponentDownload {

// Sorts a status into the loop's next move. 416 gets its own plan because the partial file no
// longer fits the artifact, so asking again with the same offset would fail again. What is left
// over, such as a 3xx or 403, is final.
DownloadRetryPlan retryPlan(int status) {
  if (status >= 200 && status <= 299) return DownloadRetryPlan::success;
  if (status == 416) return DownloadRetryPlan::restart;
  if (status == 429 || status >= 500) return DownloadRetryPlan::retry;
  return DownloadRetryPlan::fail;
}

// Accepts only a plain https URL on a listed host, without port, credentials, query or fragment.
// Only the URL's host is lower-cased here, so `hosts` must already hold lower-case names. It
// judges both the first vendor URL and each vendor redirect.
bool isAllowedVendorURL(const std::optional<std::string>& text, const std::set<std::string>& hosts) {
  if (!text) return false;
  auto url = net::URL::parse(*text);
  if (!url || !url->scheme() || Text::asciiLowercased(*url->scheme()) != "https") return false;
  auto host = url->host();
  if (!host || !hosts.count(Text::asciiLowercased(*host))) return false;
  // The port is checked on the text too, so that an empty "host:" port is refused.
  const size_t authority = text->find("//");
  const std::string rest = authority == std::string::npos ? std::string() : text->substr(authority + 2);
  const std::string hostPart = rest.substr(0, rest.find_first_of("/?#"));
  return !url->port() && hostPart.find(':') == std::string::npos && !url->user() && !url->password() &&
         !url->query() && !url->fragment();
}

std::optional<int64_t> contentRangeStart(std::string_view value) {
  constexpr std::string_view prefix = "bytes ";
  if (value.substr(0, prefix.size()) != prefix) return std::nullopt;
  value.remove_prefix(prefix.size());
  // Counting the digits first keeps out a sign, which from_chars would otherwise accept as part of
  // a negative number.
  size_t n = 0;
  while (n < value.size() && std::isdigit(static_cast<unsigned char>(value[n]))) ++n;
  if (n == 0) return std::nullopt;
  int64_t start = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + n, start);
  if (ec != std::errc() || ptr != value.data() + n) return std::nullopt;
  return start;
}

std::optional<int64_t> contentRangeStart(const HTTPURLResponse& response) {
  auto value = response.headers.value("Content-Range");
  if (!value) return std::nullopt;
  return contentRangeStart(std::string_view(*value));
}

// A file that is missing or cannot be examined counts as 0 bytes, which the download loop treats
// as a start from the beginning.
int64_t fileSize(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

// Empties the file but leaves it in place, because a download attempt opens it without O_CREAT.
// The errno value is saved before close, which may overwrite it.
void truncateToStart(const fs::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw PosixError(errno, "open " + file.string());
  if (::ftruncate(fd, 0) != 0) {
    int error = errno;
    ::close(fd);
    throw PosixError(error, "truncate " + file.string());
  }
  ::close(fd);
}

// Needs strictly more than 60 s of remaining life, so a ticket does not run out just as a request
// starts: 61 s left is enough, 60 s is not. An expiry time that cannot be parsed means a new
// ticket.
bool isReusable(const RuntimeComponentDownloadTicket& ticket, async::WallTime now) {
  auto expiry = Json::parseISO8601(ticket.expiresAt);
  return expiry && *expiry - now > std::chrono::seconds(60);
}

// 404 and 410 become artifactNotFound, so callers can tell a missing artifact from other final
// failures; `detail` is used only for the latter.
RuntimeComponentStoreError finalFailure(const std::string& component, int status, const std::string& detail) {
  if (status == 404 || status == 410) return RuntimeComponentStoreError::artifactNotFound(component, status);
  return RuntimeComponentStoreError::downloadFailed(component + ": " + detail);
}

URLRequest downloadRequest(const std::string& url, int64_t resumeOffset, const std::optional<Credentials>& credentials) {
  URLRequest request;
  request.url = url;
  request.method = "GET";
  request.timeoutInterval = kArtifactTimeout;
  if (credentials) {
    request.headers.set("Authorization", "Bearer " + credentials->accessToken);
    request.headers.set("X-Kelmar-Device-ID-Hash", credentials->deviceIDHash);
  }
  // An offset of 500 asks for "bytes=500-", everything from byte 500 on. At 0 the header is left
  // out and the server is expected to answer 200 with the whole artifact.
  if (resumeOffset > 0) request.headers.set("Range", "bytes=" + std::to_string(resumeOffset) + "-");
  return request;
}

}  // namespace RuntimeComponentDownload

// ---- one transfer

RuntimeComponentDataDownloadDelegate::RuntimeComponentDataDownloadDelegate(
    int fileDescriptor, int64_t existingBytes, int64_t expectedSize, std::string componentID, bool requestedResume,
    std::optional<std::set<std::string>> allowedRedirectHosts, RuntimeComponentDownloadProgress progress,
    RuntimeComponentSessionConfiguration configuration)
    : fd_(fileDescriptor),
      totalBytesWritten_(existingBytes),
      expectedSize_(expectedSize),
      componentID_(std::move(componentID)),
      requestedResume_(requestedResume),
      progress_(std::move(progress)),
      configuration_(std::move(configuration)) {
  // Lower-cased once here because isAllowedVendorURL compares against lower-case names. An absent
  // set leaves redirect hosts unrestricted, which is how ticket downloads run.
  if (allowedRedirectHosts) {
    std::set<std::string> hosts;
    for (const auto& h : *allowedRedirectHosts) hosts.insert(Text::asciiLowercased(h));
    allowedRedirectHosts_ = std::move(hosts);
  }
}

RuntimeComponentDataDownloadDelegate::~RuntimeComponentDataDownloadDelegate() { closeFile(); }

// Setting -1 makes a second call harmless: download() closes the descriptor on leaving, and the
// destructor calls this again.
void RuntimeComponentDataDownloadDelegate::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Receives one header line per call and collects them into response_. A status line starts a new
// response, and the empty line after the headers triggers the verdict on it.
size_t RuntimeComponentDataDownloadDelegate::onHeader(const char* data, size_t size) {
  std::string_view line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    HTTPURLResponse r;
    // The code follows the first space, so "HTTP/1.1 206 Partial Content" and "HTTP/2 206" both
    // give 206.
    size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      std::from_chars(line.data() + space + 1, line.data() + line.size(), r.statusCode);
    }
    response_ = std::move(r);
    headersDone_ = false;
    return size;
  }
  if (!response_) return size;
  if (!line.empty()) {
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      response_->headers.add(std::string(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    return size;
  }
  // End of one header block; an interim 1xx answer is followed by the real one.
  const int status = response_->statusCode;
  // Dropping the interim response makes its remains invisible; the next status line creates the
  // one that counts.
  if (status >= 100 && status < 200) {
    response_.reset();
    return size;
  }
  headersDone_ = true;
  // A 3xx without Location cannot be followed, so it is judged like an ordinary answer and becomes
  // the final response.
  isRedirect_ = status >= 300 && status < 400 && response_->headers.contains("Location");
  if (isRedirect_) {
    acceptsBody_ = false;  // a redirect's body is never written
    return size;
  }
  // Returning 0 aborts before the body arrives, so a refused resume leaves the partial file as it
  // was.
  return judgeResponse() ? size : 0;
}

// Decides from the complete headers whether the body may go into the file and at what position.
// False stops the transfer, with the reason left in rangeMismatch_ or writeError_ for download()
// to pick up.
bool RuntimeComponentDataDownloadDelegate::judgeResponse() {
  const int status = response_->statusCode;
  acceptsBody_ = status >= 200 && status <= 299;
  if (status == 206 && requestedResume_) {
    // The rest must begin exactly where the file ends. With 400 bytes on disk, a range starting at
    // 300 would duplicate data and one at 500 would leave bytes out.
    auto start = RuntimeComponentDownload::contentRangeStart(*response_);
    if (!start || *start != totalBytesWritten_) {
      rangeMismatch_ = true;
      return false;
    }
  }
  // Truncating alone is not enough: the descriptor still stands at the old end, and writing there
  // would leave a gap of zeros at the front.
  if (status == 200 && requestedResume_) {
    // The server sent the whole artifact instead of the rest.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      writeError_ = std::make_exception_ptr(PosixError(errno, "restart partial file"));
      return false;
    }
    // The size limit and the offsets told to listeners count from 0 again, in step with the
    // emptied file.
    totalBytesWritten_ = 0;
  }
  totalBytesExpected_.reset();
  if (auto length = response_->headers.value("Content-Length")) {
    int64_t n = 0;
    auto [ptr, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    // Content-Length covers only this body, so a resume at 400 with length 600 expects 1000 in
    // total. The upper bound keeps that sum from overflowing; a missing or unusable length leaves
    // the total unknown.
    if (ec == std::errc() && n >= 1 && n <= std::numeric_limits<int64_t>::max() - totalBytesWritten_) {
      totalBytesExpected_ = n + totalBytesWritten_;
    }
  }
  return true;
}

size_t RuntimeComponentDataDownloadDelegate::onData(const char* data, size_t size) {
  if (writeError_) return 0;
  // The body of a redirect or an error answer is taken and dropped. Claiming it as handled lets
  // the transfer end normally, so the status reaches the retry loop instead of a write error.
  if (!acceptsBody_ || !headersDone_) return size;
  // Checked before writing, so the file does not grow past the expected size: with 900 of 1000
  // bytes on disk, a 200-byte chunk is refused whole.
  if (totalBytesWritten_ + static_cast<int64_t>(size) > expectedSize_) {
    writeError_ = std::make_exception_ptr(RuntimeComponentStoreError::downloadFailed(
        componentID_ + ": server sent more than " + std::to_string(expectedSize_) + " bytes"));
    return 0;
  }
  size_t left = size;
  const char* at = data;
  // write() may take only part of the chunk or be interrupted by a signal, so the loop continues
  // from where it stopped.
  while (left > 0) {
    ssize_t n = ::write(fd_, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      writeError_ = std::make_exception_ptr(PosixError(errno, "write partial file"));
      return 0;
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  // The listener gets the offset at which this chunk begins, so it must be told before the total
  // grows. For 100 bytes after 400 it sees 400, while progress then sees 500. After a restart the
  // offset returns to 0.
  if (written_) written_(totalBytesWritten_, data, size);
  totalBytesWritten_ += static_cast<int64_t>(size);
  if (progress_) progress_(totalBytesWritten_, totalBytesExpected_);
  return size;
}

// Runs the request and follows redirects by hand, one libcurl transfer per hop. The descriptor is
// closed on every way out, so a delegate serves a single download.
HTTPURLResponse RuntimeComponentDataDownloadDelegate::download(const URLRequest& request, std::stop_token stop) {
  stop_ = stop;
  struct CloseOnExit {
    RuntimeComponentDataDownloadDelegate* self;
    ~CloseOnExit() { self->closeFile(); }
  } closeOnExit{this};
  if (stop.stop_requested()) throw CancellationError();

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) throw URLError(URLError::Code::unknown, "curl_easy_init failed");

  std::string url = request.url;
  net::HTTPHeaders headers = request.headers;
  const std::optional<std::string> firstOrigin = originOf(url);
  // Hop 0 is the original request, so up to kMaximumRedirects redirects are followed before the
  // next one fails.
  for (int hop = 0;; ++hop) {
    if (hop > RuntimeComponentDownload::kMaximumRedirects) throw URLError(URLError::Code::tooManyRedirects);
    // Each hop is judged afresh. totalBytesWritten_ is kept, because redirect bodies are not
    // written and the file still ends at the same place.
    response_.reset();
    headersDone_ = false;
    isRedirect_ = false;
    acceptsBody_ = true;

    // Clears the options of the previous hop but keeps live connections, so the handle can reuse
    // them. All options must therefore be set again below.
    curl_easy_reset(curl.get());
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not left to libcurl because each target must first pass the host check and may
    // have to lose the credential headers.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &headerThunk);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &dataThunk);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    // Artifacts run to hundreds of MiB: a large receive buffer takes them in fewer reads,
    // writes and callbacks than libcurl's 16 KiB (curl's own tool takes 100 KiB).
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    // Through an HTTPS proxy the tunnel's own answer ("200 Connection established")
    // would otherwise reach the header callback as if it were the artifact's, and a
    // resume would take it for a server ignoring the range.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (configuration_.certificateAuthorities)
      curl_easy_setopt(h, CURLOPT_CAINFO, configuration_.certificateAuthorities->c_str());
    // libcurl skips the progress callback unless this is switched off, and cancellation during a
    // transfer depends on that callback.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &progressThunk);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    // Rounded up so that a fraction such as 0.5 becomes 1; libcurl gives 0 a different meaning.
    const long timeout = static_cast<long>(std::ceil(request.timeoutInterval.value_or(60)));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, timeout);
    // Together with the next option this ends a transfer that stays below 1 byte per second for
    // `timeout` seconds. There is no limit on the total time, so a large artifact may take as long
    // as it keeps moving.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, timeout);
    // No Accept or other default header beyond what the request names.
    curl_slist* list = curl_slist_append(nullptr, "Accept:");
    for (const auto& [name, value] : headers.fields()) list = curl_slist_append(list, (name + ": " + value).c_str());
    // libcurl does not copy the list, so the owner must live until the transfer of this hop has
    // finished.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> listOwner(list, &curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    const CURLcode code = curl_easy_perform(h);
    // Comes before the look at `code`: a stop requested by a callback shows up there only as a
    // generic write error, and the stored exception holds the real cause.
    if (writeError_) std::rethrow_exception(writeError_);
    // The refused 206 is returned as a normal answer although libcurl reports an error. The retry
    // loop checks its Content-Range again and empties the file.
    if (rangeMismatch_ && response_) {
      response_->url = url;
      return *response_;
    }
    if (code != CURLE_OK) {
      // An abort by the progress callback also arrives as a libcurl error; checking the token
      // first keeps it from being retried as a network failure.
      if (stop.stop_requested()) throw CancellationError();
      throw URLError(URLError::codeForCurl(code), curl_easy_strerror(code));
    }
    if (!response_) throw RuntimeComponentStoreError::downloadFailed("missing response");
    response_->url = url;
    if (!isRedirect_) return *response_;

    char* next = nullptr;
    // libcurl gives the target already resolved to an absolute URL. The string belongs to the
    // handle, so it is copied before the next hop resets it.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (!next) return *response_;
    const std::string nextURL = next;
    if (allowedRedirectHosts_ && !RuntimeComponentDownload::isAllowedVendorURL(nextURL, *allowedRedirectHosts_)) {
      return *response_;  // refused: the redirect answer is the final one, nothing written
    }
    // The token and the device hash were issued for the ticket's host; another origin
    // (a storage front, say) must not receive them.
    if (originOf(nextURL) != firstOrigin) {
      // Removed from the headers shared by all later hops, so they stay away even if a further
      // redirect leads back to the first origin. Range is kept, as the resume still needs it.
      headers.remove("Authorization");
      headers.remove("X-Kelmar-Device-ID-Hash");
    }
    url = nextURL;
  }
}

// ---- the resumable download

RuntimeComponentDownloader::RuntimeComponentDownloader(RuntimeComponentClient client,
                                                       RuntimeComponentSessionConfiguration configuration)
    : client_(std::move(client)), configuration_(std::move(configuration)) {}

RuntimeComponentFeed RuntimeComponentDownloader::fetchComponents(const std::string& platform,
                                                                 const std::string& channel, std::stop_token stop) {
  return client_.fetchComponents(platform, channel, stop);
}

// Attempts 1, 2 and 3 take the first, second and third delay, and later ones keep the third.
// Cancelling during the wait throws out of the retry loop.
void RuntimeComponentDownloader::backOff(int afterAttempt, std::stop_token stop) const {
  const int index = std::min(std::max(afterAttempt, 1), 3) - 1;
  client_.sleep()(async::Seconds(RuntimeComponentDownload::kRetryDelaysSeconds[index]), stop);
}

HTTPURLResponse RuntimeComponentDownloader::performDownloadAttempt(
    const RuntimeComponentRelease& release, const URLRequest& request,
    const std::optional<std::set<std::string>>& allowedRedirectHosts, const fs::path& destination,
    int64_t resumeOffset, const RuntimeComponentDownloadProgress& progress, const RuntimeComponentWrittenBytes& written,
    std::stop_token stop) const {
  int fd = ::open(destination.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw PosixError(errno, "open " + destination.string());
  // Writes must start at the end of the partial file, so `resumeOffset` has to be the file's
  // current size, as the loop has just read it.
  if (::lseek(fd, 0, SEEK_END) < 0) {
    int error = errno;
    ::close(fd);
    throw PosixError(error, "seek " + destination.string());
  }
  // From here the delegate owns `fd` and closes it, also when the download throws.
  RuntimeComponentDataDownloadDelegate delegate(fd, resumeOffset, release.sizeBytes, release.componentID.rawValue(),
                                                resumeOffset > 0, allowedRedirectHosts, progress, configuration_);
  delegate.tellWrites(written);
  return delegate.download(request, stop);
}

void RuntimeComponentDownloader::downloadComponent(const RuntimeComponentRelease& release,
                                                   const fs::path& destination,
                                                   const RuntimeComponentDownloadProgress& progress,
                                                   std::stop_token stop) {
  downloadComponentTelling(release, destination, progress, {}, stop);
}

// Repeats attempts until the file is complete, a failure is final, the download is cancelled or
// progress has stalled for too long. There is no fixed number of attempts. `written` is told of
// each stored chunk, but not of bytes that were on disk before the call.
void RuntimeComponentDownloader::downloadComponentTelling(const RuntimeComponentRelease& release,
                                                          const fs::path& destination,
                                                          const RuntimeComponentDownloadProgress& progress,
                                                          const RuntimeComponentWrittenBytes& written,
                                                          std::stop_token stop) {
  using namespace RuntimeComponentDownload;
  const std::string component = release.componentID.rawValue();
  const std::optional<std::set<std::string>> vendorHosts = release.componentID.vendorDownloadHosts();

  std::optional<DeviceIdentity> identity;
  // Vendor artifacts come straight from an allowed host, with neither ticket, token nor device
  // hash, so the identity is fetched only for the others.
  if (vendorHosts) {
    if (!isAllowedVendorURL(release.downloadURL, *vendorHosts)) {
      throw RuntimeComponentStoreError::downloadFailed(component +
                                                       ": download URL is not an allowed vendor HTTPS URL");
    }
  } else {
    identity = client_.deviceIdentityProvider()->currentIdentity(stop);
  }

  std::error_code ec;
  // Attempts open the file without creating it, so it must exist by now. An existing partial file
  // keeps its bytes and is resumed.
  if (!fs::exists(destination, ec)) {
    int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw RuntimeComponentStoreError::downloadFailed(component + ": cannot create local file");
    ::close(fd);
  }

  const auto& now = client_.now();
  async::WallTime lastProgress = now();
  int64_t lastSize = fileSize(destination);
  if (lastSize > 0 && progress) progress(lastSize, release.sizeBytes);

  std::optional<RuntimeComponentDownloadTicket> ticket;
  std::string lastFailure;
  for (int attempt = 1;; ++attempt) {
    async::throwIfCancelled(stop);
    const int64_t offset = fileSize(destination);
    // A changed size shows that the last attempt did something to the file, so the idle time is
    // counted from now.
    if (offset != lastSize) lastProgress = now();
    lastSize = offset;
    if (attempt > 1) {
      const double idle = std::chrono::duration<double>(now() - lastProgress).count();
      // Written as a negation so that a limit that is not a number also ends the loop. The first
      // attempt skips this test, so even a limit of 0 allows one.
      if (!(idle < client_.stallLimit())) {
        throw RuntimeComponentStoreError::downloadFailed(
            component + ": no progress for " + std::to_string(static_cast<long long>(client_.stallLimit())) +
            " s after " + std::to_string(attempt - 1) + " attempts (" + lastFailure + ")");
      }
      core::KelmarLog::info("runtime component download retry",
                            component + " attempt " + std::to_string(attempt) + " resuming at " +
                                std::to_string(offset) + "/" + std::to_string(release.sizeBytes) + " after " +
                                lastFailure);
    }
    // A file that already has the full size needs no request. Only the size is compared here, not
    // the checksum.
    if (offset > 0 && offset == release.sizeBytes) return;

    HTTPURLResponse response;
    bool reused = false;
    try {
      if (vendorHosts) {
        response = performDownloadAttempt(release, downloadRequest(release.downloadURL, offset, std::nullopt),
                                          vendorHosts, destination, offset, progress, written, stop);
      } else {
        const std::string token = client_.requireAccessToken(std::chrono::system_clock::now(), stop);
        // A ticket is kept across attempts while it has enough life left, which saves an exchange
        // per retry. `reused` records this because a 401 or 403 then has a different meaning.
        if (ticket && isReusable(*ticket, now())) {
          reused = true;
        } else {
          ticket = client_.requestDownloadTicket(release, token, *identity, stop);
        }
        response = performDownloadAttempt(
            release, downloadRequest(ticket->downloadURL, offset, Credentials{token, identity->deviceIdHash}),
            std::nullopt, destination, offset, progress, written, stop);
      }
    } catch (const RuntimeComponentTicketHTTPError& error) {
      const int status = error.statusCode();
      // For the ticket exchange only a retry plan continues. A 416 here says nothing about the
      // partial file, so it is final too.
      if (retryPlan(status) != DownloadRetryPlan::retry) {
        throw finalFailure(error.componentID(), status, "ticket HTTP " + std::to_string(status));
      }
      lastFailure = "ticket HTTP " + std::to_string(status);
      if (status == 429 && error.retryAfter()) {
        // The server's number is kept within 1 to 3600 s: 0 waits 1 s and 7200 waits 3600 s.
        const long long wait = std::clamp(*error.retryAfter(), RuntimeComponentClient::kMinimumRateLimitWait,
                                          RuntimeComponentClient::kMaximumRateLimitWait);
        client_.sleep()(async::Seconds(static_cast<double>(wait)), stop);
        // A wait the server asked for is not a stall. Without this, a Retry-After of 600 would
        // exceed the default limit of 300 s and end the download.
        lastProgress = now();
      } else {
        backOff(attempt, stop);
      }
      continue;
    } catch (const URLError& error) {
      // Bytes stored before the connection failed stay in the file, and the next attempt resumes
      // after them.
      lastFailure = "URLError " + std::to_string(static_cast<long>(error.urlCode()));
      backOff(attempt, stop);
      continue;
    }

    const int status = response.statusCode;
    // An old ticket may have been refused for its age, so it is dropped and a new one requested at
    // once. The next attempt cannot count as reused, so a second refusal is final and this path
    // does not loop without a delay.
    if (reused && (status == 401 || status == 403)) {
      ticket.reset();
      lastFailure = "HTTP " + std::to_string(status) + " on reused ticket";
      continue;
    }
    if (status == 206) {
      // Covers the resume the delegate stopped and also a 206 to a request without Range, which
      // the delegate lets through. If 400 was asked for and the range starts at 0, the file is
      // emptied and the next request asks for everything.
      auto start = contentRangeStart(response);
      if (!start || *start != offset) {
        truncateToStart(destination);
        lastFailure = "Content-Range not at " + std::to_string(offset);
        backOff(attempt, stop);
        continue;
      }
    }
    switch (retryPlan(status)) {
      case DownloadRetryPlan::success: return;
      // For example, a 1200-byte file for a 1000-byte artifact asks for a range past the end and
      // gets 416; once emptied, it is fetched from 0. The wait is the same as for a retry.
      case DownloadRetryPlan::restart: truncateToStart(destination); [[fallthrough]];
      case DownloadRetryPlan::retry: {
        lastFailure = "HTTP " + std::to_string(status);
        // Answers false without waiting unless the status is 429 with a numeric Retry-After, so
        // other failures use the fixed delays.
        if (client_.waitOutRateLimit(status, RuntimeComponentClient::retryAfterSeconds(response), stop)) {
          lastProgress = now();
        } else {
          backOff(attempt, stop);
        }
        continue;
      }
      case DownloadRetryPlan::fail: throw finalFailure(component, status, "HTTP " + std::to_string(status));
    }
  }
}

}  // namespace kelmar::components
