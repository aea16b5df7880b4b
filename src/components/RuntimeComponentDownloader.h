#pragma once
// Resumable artifact downloads: the component client's feed plus a download that keeps
// the bytes already in the partial file, asks only for the rest with a range request,
// and tries again after transient failures until the file is complete, the service or
// the vendor gives a final answer, the caller cancels, or the file stops growing for
// the client's stall limit. It checks no digest; the cache does.
//
// Ticketed downloads carry the access token and the device hash; those credentials go
// only to the host the ticket named: a redirect to another origin is followed without
// them. Vendor downloads carry no credentials and follow redirects only to the vendor's
// hosts over bare HTTPS.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

#include "net/URLSession.h"
#include "async/Clock.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentFetching.h"
#include "components/RuntimeComponentStoreError.h"

namespace kelmar::components {

// How transfers reach and trust servers. Proxies come from the environment
// (https_proxy, no_proxy and their kin), as every libcurl program here reads them.
struct RuntimeComponentSessionConfiguration {
  // A PEM file of the certificate authorities to trust instead of the system's; tests
  // name their loopback TLS server's certificate. Absent: the system's trust store.
  std::optional<std::filesystem::path> certificateAuthorities;
};

// What an HTTP status means for a download.
enum class DownloadRetryPlan { success, restart, retry, fail };

namespace RuntimeComponentDownload {

inline constexpr int kRetryDelaysSeconds[] = {2, 5, 10};
inline constexpr double kArtifactTimeout = 120;
inline constexpr int kMaximumRedirects = 10;

DownloadRetryPlan retryPlan(int status);
// True only for an https URL whose lower-cased host is in `hosts` and that has no port,
// user, password, query or fragment.
bool isAllowedVendorURL(const std::optional<std::string>& url, const std::set<std::string>& hosts);
// The start offset of a "Content-Range: bytes <start>-..." value; absent otherwise.
std::optional<int64_t> contentRangeStart(const net::HTTPURLResponse& response);
std::optional<int64_t> contentRangeStart(std::string_view value);
// The file's size; 0 when it is missing or unreadable.
int64_t fileSize(const std::filesystem::path& file);
// Cuts an existing file to zero bytes; a missing file is an error.
void truncateToStart(const std::filesystem::path& file);
// Reusable while its expiry lies more than 60 seconds after `now`.
bool isReusable(const RuntimeComponentDownloadTicket& ticket, async::WallTime now);
// artifactNotFound for 404 and 410, otherwise downloadFailed("<component>: <detail>").
RuntimeComponentStoreError finalFailure(const std::string& component, int status, const std::string& detail);

struct Credentials {
  std::string accessToken;
  std::string deviceIDHash;
};
net::URLRequest downloadRequest(const std::string& url, int64_t resumeOffset,
                                    const std::optional<Credentials>& credentials);

}  // namespace RuntimeComponentDownload

// One transfer streamed straight into an open file: the size cap, the resume check,
// restarting the file when a server ignores the range, the redirect filter, progress.
// Serves exactly one transfer and closes the file descriptor it was given.
class RuntimeComponentDataDownloadDelegate {
 public:
  RuntimeComponentDataDownloadDelegate(int fileDescriptor, int64_t existingBytes, int64_t expectedSize,
                                       std::string componentID, bool requestedResume,
                                       std::optional<std::set<std::string>> allowedRedirectHosts,
                                       RuntimeComponentDownloadProgress progress,
                                       RuntimeComponentSessionConfiguration configuration = {});
  ~RuntimeComponentDataDownloadDelegate();
  RuntimeComponentDataDownloadDelegate(const RuntimeComponentDataDownloadDelegate&) = delete;
  RuntimeComponentDataDownloadDelegate& operator=(const RuntimeComponentDataDownloadDelegate&) = delete;

  // Runs the request (following redirects as allowed) and answers the final response.
  // Throws URLError for a loading failure, CancellationError when `stop` fires, the
  // delegate's own failures (size cap, file errors).
  net::HTTPURLResponse download(const net::URLRequest& request, std::stop_token stop = {});

  // Tells `written` of each write into the file, at its offset there.
  void tellWrites(RuntimeComponentWrittenBytes written) { written_ = std::move(written); }

  // Called by the transfer; public for the C callbacks only.
  size_t onHeader(const char* data, size_t size);
  size_t onData(const char* data, size_t size);
  bool cancelled() const { return stop_.stop_requested(); }

 private:
  bool judgeResponse();
  void closeFile();

  int fd_;
  int64_t totalBytesWritten_;
  std::optional<int64_t> totalBytesExpected_;
  int64_t expectedSize_;
  std::string componentID_;
  bool requestedResume_;
  std::optional<std::set<std::string>> allowedRedirectHosts_;
  RuntimeComponentDownloadProgress progress_;
  RuntimeComponentWrittenBytes written_;
  RuntimeComponentSessionConfiguration configuration_;
  std::stop_token stop_;

  // Per hop.
  std::optional<net::HTTPURLResponse> response_;
  bool headersDone_ = false;
  bool isRedirect_ = false;
  bool acceptsBody_ = true;
  bool rangeMismatch_ = false;
  std::exception_ptr writeError_;
};

// The fetching interface over the component client: its feed, and the resumable
// download above.
class RuntimeComponentDownloader final : public RuntimeComponentFetching {
 public:
  explicit RuntimeComponentDownloader(RuntimeComponentClient client,
                                      RuntimeComponentSessionConfiguration configuration = {});
  const RuntimeComponentClient& client() const { return client_; }

  RuntimeComponentFeed fetchComponents(const std::string& platform, const std::string& channel,
                                       std::stop_token stop = {}) override;
  void downloadComponent(const RuntimeComponentRelease& release, const std::filesystem::path& destination,
                         const RuntimeComponentDownloadProgress& progress, std::stop_token stop = {}) override;
  void downloadComponentTelling(const RuntimeComponentRelease& release, const std::filesystem::path& destination,
                                const RuntimeComponentDownloadProgress& progress,
                                const RuntimeComponentWrittenBytes& written, std::stop_token stop = {}) override;

  // Sleeps 2, 5 and then 10 seconds through the client's sleep.
  void backOff(int afterAttempt, std::stop_token stop) const;

 private:
  net::HTTPURLResponse performDownloadAttempt(const RuntimeComponentRelease& release,
                                                  const net::URLRequest& request,
                                                  const std::optional<std::set<std::string>>& allowedRedirectHosts,
                                                  const std::filesystem::path& destination, int64_t resumeOffset,
                                                  const RuntimeComponentDownloadProgress& progress,
                                                  const RuntimeComponentWrittenBytes& written,
                                                  std::stop_token stop) const;

  RuntimeComponentClient client_;
  RuntimeComponentSessionConfiguration configuration_;
};

}  // namespace kelmar::components
