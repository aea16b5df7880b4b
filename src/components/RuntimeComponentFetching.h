#pragma once
// How the component store reaches the service: the feed and one artifact download.
// The production implementation is RuntimeComponentClient; a store may be given any
// other.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "components/RuntimeComponentModels.h"

namespace kelmar::components {

// The flattened feed: one release per feed entry, in the feed's order.
struct RuntimeComponentFeed {
  std::string platform;
  std::string channel;
  std::vector<RuntimeComponentRelease> components;

  bool operator==(const RuntimeComponentFeed&) const = default;
};

// Bytes in the destination file so far, and the expected total when known.
using RuntimeComponentDownloadProgress = std::function<void(int64_t written, std::optional<int64_t> expected)>;
// Bytes a download has just written into its destination file, at their offset there.
using RuntimeComponentWrittenBytes = std::function<void(int64_t offset, const char* data, size_t size)>;

class RuntimeComponentFetching {
 public:
  virtual ~RuntimeComponentFetching() = default;
  // Blocking; throws, and throws CancellationError once `stop` fires during a wait.
  virtual RuntimeComponentFeed fetchComponents(const std::string& platform, const std::string& channel,
                                               std::stop_token stop = {}) = 0;
  // Brings the release's artifact into `destination`, resuming from the bytes already
  // there. Blocking; throws.
  virtual void downloadComponent(const RuntimeComponentRelease& release, const std::filesystem::path& destination,
                                 const RuntimeComponentDownloadProgress& progress, std::stop_token stop = {}) = 0;
  // As downloadComponent, telling `written` of every write into the file as it is made,
  // so the caller can digest the file without reading it back. A fetcher that tells
  // nothing (this default) leaves the caller to read what it was not told.
  virtual void downloadComponentTelling(const RuntimeComponentRelease& release, const std::filesystem::path& destination,
                                        const RuntimeComponentDownloadProgress& progress,
                                        const RuntimeComponentWrittenBytes& written, std::stop_token stop = {}) {
    (void)written;
    downloadComponent(release, destination, progress, stop);
  }
};

}  // namespace kelmar::components
