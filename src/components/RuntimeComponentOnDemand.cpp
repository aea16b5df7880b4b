// On-demand components: fetched only when asked for, never locked. The version on
// offer is a process-wide value that screens and launch decisions read at any time.
#include <algorithm>
#include <mutex>
#include <system_error>

#include "components/RuntimeComponentDownloader.h"
#include "components/RuntimeComponentStore.h"
#include "components/RuntimeComponentStoreError.h"
#include "components/RuntimeComponentUpdateGate.h"

namespace kelmar::components {

namespace fs = std::filesystem;

namespace {

std::mutex& offeredStateMutex() {
  static std::mutex m;
  return m;
}

// Read and written only under offeredStateMutex(). Never destroyed, so a late reader during
// process exit still finds it.
std::optional<std::string>& offeredStateValue() {
  static std::optional<std::string>& value = *new std::optional<std::string>();
  return value;
}

}  // namespace

// The returned copy is made before the lock is released. Absent until a feed with an acceptable
// release has been recorded.
std::optional<std::string> RuntimeComponentStore::onDemandOfferedVersion() {
  std::lock_guard lock(offeredStateMutex());
  return offeredStateValue();
}

// The version is worked out before locking, so readers wait only for the move. An empty list
// clears the offer.
void RuntimeComponentStore::recordOnDemandOffer(const std::vector<RuntimeComponentRelease>& releases) {
  auto version = offeredVersion(releases);
  std::lock_guard lock(offeredStateMutex());
  offeredStateValue() = std::move(version);
}

// Skips a release whose download URL is not on one of the vendor's hosts and goes on looking, so
// the first acceptable one wins, not the first listed.
std::optional<std::string> RuntimeComponentStore::offeredVersion(const std::vector<RuntimeComponentRelease>& releases) {
  const RuntimeComponentID id = RuntimeComponentID::webview2Runtime;
  const auto hosts = id.vendorDownloadHosts();
  if (!hosts) return std::nullopt;
  for (const auto& release : releases) {
    if (release.componentID == id && RuntimeComponentDownload::isAllowedVendorURL(release.downloadURL, *hosts)) return release.version;
  }
  return std::nullopt;
}

RuntimeComponentRelease RuntimeComponentStore::onDemandRelease(RuntimeComponentID id, const std::string& platform,
                                                               const std::string& channel,
                                                               std::stop_token stop) const {
  // Refused before the feed is fetched, so a wrong id leaves the recorded offer as it was.
  if (!id.isOnDemand()) throw RuntimeComponentStoreError::missingComponent(id.rawValue());
  RuntimeComponentFeed feed;
  try {
    feed = client_->fetchComponents(platform, channel, stop);
  } catch (...) {
    // A failed fetch withdraws the earlier offer, so screens stop showing a version the feed did
    // not confirm this time.
    recordOnDemandOffer({});
    throw;
  }
  // Recorded before the checks below, so the offer follows the new feed even when this call then
  // throws.
  recordOnDemandOffer(feed.components);
  auto it = std::find_if(feed.components.begin(), feed.components.end(),
                         [&](const RuntimeComponentRelease& r) { return r.componentID == id; });
  if (it == feed.components.end()) throw RuntimeComponentStoreError::missingComponent(id.rawValue());
  // Applies the vendor host check to the very release about to be returned; another entry passing
  // it does not count.
  if (!offeredVersion({*it})) throw RuntimeComponentStoreError::invalidFeed();
  return *it;
}

RuntimeComponentStore::OnDemandComponent RuntimeComponentStore::ensureOnDemandComponent(
    RuntimeComponentID id, const std::string& platform, const std::string& channel,
    const RuntimeComponentProgressCallback& progressIn, std::stop_token stop) const {
  const RuntimeComponentProgressCallback progress =
      progressIn ? progressIn : RuntimeComponentProgressCallback([](const RuntimeComponentUpdateProgress&) {});
  progress(RuntimeComponentUpdateProgress::checkingManifest(1));
  RuntimeComponentRelease release = onDemandRelease(id, platform, channel, stop);

  // Two fetches of the same installer would share one partial file, and a reset or an
  // update run would pull the cache from under it: one at a time, and a caller waiting
  // here can still be cancelled.
  RuntimeComponentUpdateGate::Hold hold(RuntimeComponentUpdateGate::shared(), stop);
  // Looked up only once the gate is held: a caller that waited may find the file the previous
  // holder has just fetched.
  const RuntimeComponentCachePlanItem plan = inspectCache(release);
  fs::path file = plan.cachedURL ? *plan.cachedURL
                                 : downloadToCache(plan, 1, 1, 1, 1, 0, release.sizeBytes, progress, stop);

  // Relies on the cache layout component/version/file. The cleanup below removes everything in the
  // component folder except this version's folder, so a different depth would make it delete the
  // wrong things.
  const fs::path versionFolder = file.parent_path();
  const fs::path componentFolder = versionFolder.parent_path();
  std::error_code ec;
  // Collected first and removed afterwards, because deleting entries during a directory iteration
  // leaves it unspecified whether the iterator still sees them.
  std::vector<fs::path> others;
  for (fs::directory_iterator it(componentFolder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != versionFolder.filename()) others.push_back(it->path());
  }
  // Reached only with a usable file in hand, so a failed download keeps the older versions.
  // Removal errors do not fail the call, and a leftover is tried again next time.
  for (const auto& other : others) {
    std::error_code ignored;
    fs::remove_all(other, ignored);
  }
  progress(RuntimeComponentUpdateProgress::complete(1, release.sizeBytes, release.sizeBytes));
  return OnDemandComponent{std::move(release), std::move(file)};
}

}  // namespace kelmar::components
