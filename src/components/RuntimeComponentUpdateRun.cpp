// The update run of the component store, and the store's production defaults.
#include <algorithm>
#include <memory>
#include <mutex>

#include "account/KelmarServiceConfiguration.h"
#include "account/ServiceHTTPTransport.h"
#include "net/URLSession.h"
#include "async/Cancellation.h"
#include "base/Text.h"
#include "components/RuntimeComponentByteCounts.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentDigestCache.h"
#include "components/RuntimeComponentDownloader.h"
#include "components/RuntimeComponentSeedDelta.h"
#include "components/RuntimeComponentStore.h"
#include "components/RuntimeComponentStoreError.h"
#include "components/RuntimeComponentUpdateGate.h"
#include "base/AtomicFile.h"
#include "base/Text.h"
#include "core/KelmarLog.h"

namespace kelmar::components {

namespace fs = std::filesystem;

namespace {

// Joins the feed's facts about a release with the place and digest of its file on disk. The
// checksum is lowercased so that feeds differing only in the case of the hex digits give equal
// entries, which the comparison with the previous lock in runUpdate relies on.
RuntimeComponentLockEntry entryFor(const RuntimeComponentRelease& release, const fs::path& file,
                                   std::optional<std::string> cachedFileSHA256) {
  RuntimeComponentLockEntry entry;
  entry.componentID = release.componentID;
  entry.version = release.version;
  entry.runtimeSchemaVersion = release.runtimeSchemaVersion;
  entry.artifactKey = release.artifactKey;
  entry.localPath = file;
  entry.downloadURL = release.downloadURL;
  entry.sizeBytes = release.sizeBytes;
  entry.checksumSHA256 = Text::lowercased(release.checksumSHA256);
  entry.nwjsRuntime = release.nwjsRuntime;
  entry.sourceURL = release.sourceURL;
  entry.cachedFileSHA256 = std::move(cachedFileSHA256);
  return entry;
}

// True when the error, or any error it wraps, is a cancellation.
bool isCancellationAnywhere(const std::exception_ptr& error) {
  // The match goes by error domain and not by C++ type, because a wrapped error is seen here only
  // as a link of the chain.
  const std::string cancelled = CancellationError().domain();
  for (const ErrorLink& link : errorChain(error, 16))
    if (link.domain == cancelled) return true;
  return false;
}

// Carries two byte scales: written and expected are for this one component, totalWritten and
// totalExpected for the whole run. With components of 100 and 300 bytes and the first one cached,
// its report reads 100 of 100 and 100 of 400. An empty downloadIndex marks a component that is not
// being downloaded.
RuntimeComponentUpdateProgress itemProgress(RuntimeComponentUpdatePhase phase, const RuntimeComponentRelease& release,
                                            int index, int total, std::optional<int> downloadIndex,
                                            int downloadTotal, int64_t written, std::optional<int64_t> expected,
                                            int64_t totalWritten, int64_t totalExpected) {
  RuntimeComponentUpdateProgress p;
  p.phase = phase;
  p.release = release;
  p.componentIndex = index;
  p.componentTotal = total;
  p.downloadIndex = downloadIndex;
  p.downloadTotal = downloadTotal;
  p.bytesWritten = written;
  p.bytesExpected = expected;
  p.totalBytesWritten = totalWritten;
  p.totalBytesExpected = totalExpected;
  return p;
}

// The next start takes the digests of the set just verified from the record.
void keepDigestRecord(const fs::path& record, const RuntimeComponentResolvedSet& set) {
  std::vector<fs::path> files;
  for (const auto& [id, entry] : set.components) files.push_back(entry.localPath);
  RuntimeComponentDigestCache::keepRecord(record, files);
}

// The application's client, made at its first request with the service configuration
// then in force.
class ApplicationClient final : public RuntimeComponentFetching {
 public:
  RuntimeComponentFeed fetchComponents(const std::string& platform, const std::string& channel,
                                       std::stop_token stop) override {
    return client().fetchComponents(platform, channel, stop);
  }
  void downloadComponent(const RuntimeComponentRelease& release, const fs::path& destination,
                         const RuntimeComponentDownloadProgress& progress, std::stop_token stop) override {
    client().downloadComponent(release, destination, progress, stop);
  }

 private:
  // Concurrent first requests wait for one construction. If defaultClient() throws, call_once
  // leaves the flag unset, so the next request tries again instead of finding a null client.
  RuntimeComponentFetching& client() {
    std::call_once(made_, [this] { client_ = RuntimeComponentStore::defaultClient(); });
    return *client_;
  }
  std::once_flag made_;
  std::shared_ptr<RuntimeComponentFetching> client_;
};

}  // namespace

// Reads the service configuration at the moment of the call, and the client keeps that base URL.
// ApplicationClient therefore delays this call until a request needs it.
std::shared_ptr<RuntimeComponentFetching> RuntimeComponentStore::defaultClient() {
  auto transport = std::make_shared<account::ServiceHTTPTransport>();
  return std::make_shared<RuntimeComponentDownloader>(
      RuntimeComponentClient::standard(account::KelmarServiceConfiguration::current().apiBaseURL, transport));
}

// Hands over the lazy ApplicationClient, so building a store does not yet read the service
// configuration.
RuntimeComponentStore RuntimeComponentStore::standard(Path cacheRoot, Path lockURL) {
  return RuntimeComponentStore(std::make_shared<ApplicationClient>(), std::move(cacheRoot), std::move(lockURL));
}

// Takes the process-wide gate and runs the update under it. Cancellation while waiting for the
// gate is the one failure handled here; runUpdate turns its own failures into a fallback while the
// gate is still held.
RuntimeComponentUpdateResult RuntimeComponentStore::ensureCurrentComponents(
    const std::string& platform, const std::string& channel, const std::vector<RuntimeComponentBehind>& knownBehind,
    const RuntimeComponentProgressCallback& progressIn, std::stop_token stop) const {
  // Declared outside the try block so that the gate stays held until this function returns, which
  // covers the whole of runUpdate, its fallback included. When the wait is cancelled it stays
  // empty and there is nothing to release.
  std::optional<RuntimeComponentUpdateGate::Hold> hold;
  try {
    hold.emplace(RuntimeComponentUpdateGate::shared(), stop);
  } catch (const CancellationError&) {
    // Cancelled while another run held the gate: like any failed run, it keeps the set
    // in force when that set still loads. The other run owns the lock meanwhile, so
    // this caller only reads it.
    const RuntimeComponentProgressCallback progress =
        progressIn ? progressIn : RuntimeComponentProgressCallback([](const RuntimeComponentUpdateProgress&) {});
    progress(RuntimeComponentUpdateProgress::checkingManifest(
        static_cast<int>(RuntimeComponentID::bootstrapCases().size())));
    // No feed was fetched, so the empty release map makes fallBack judge by knownBehind. If no
    // usable set loads either, the cancellation itself is rethrown to the caller.
    return fallBack(std::current_exception(), {}, knownBehind, progress, false);
  }
  return runUpdate(platform, channel, knownBehind, progressIn, stop);
}

// Works in order: fetch the feed, inspect the cache for each planned component, download what is
// not cached, prove the resulting set, then write the lock. A failure from the fetch onward goes
// to fallBack; one in the steps before it reaches the caller directly. The caller must hold the
// gate, as this sweeps and writes the shared cache.
RuntimeComponentUpdateResult RuntimeComponentStore::runUpdate(const std::string& platform, const std::string& channel,
                                                              const std::vector<RuntimeComponentBehind>& knownBehind,
                                                              const RuntimeComponentProgressCallback& progressIn,
                                                              std::stop_token stop) const {
  const RuntimeComponentProgressCallback progress =
      progressIn ? progressIn : RuntimeComponentProgressCallback([](const RuntimeComponentUpdateProgress&) {});
  const auto bootstrap = RuntimeComponentID::bootstrapCases();
  progress(RuntimeComponentUpdateProgress::checkingManifest(static_cast<int>(bootstrap.size())));
  sweepLeftovers();
  const fs::path digestRecord = cacheRoot_ / RuntimeComponentDigestCache::kRecordName;
  RuntimeComponentDigestCache::adoptRecord(digestRecord);

  // These live outside the try block because the handler at the end needs releases: still empty
  // there means that the feed never became usable, filled means that the fallback can be compared
  // with it.
  std::map<RuntimeComponentID, RuntimeComponentRelease> releases;
  std::optional<RuntimeComponentLock> previous;
  std::vector<RuntimeComponentLockEntry> carried;

  // Keeps the previously locked entry of an optional component that this run could not refresh,
  // provided its file still hashes to the digest in that entry. A missing, changed or unreadable
  // file simply means no carry-over; the hashing error is swallowed so that an optional component
  // cannot fail the run.
  auto carryOver = [&](RuntimeComponentID id) {
    if (!previous) return;
    auto it = std::find_if(previous->components.begin(), previous->components.end(),
                           [&](const RuntimeComponentLockEntry& e) { return e.componentID == id; });
    if (it == previous->components.end()) return;
    try {
      if (Text::lowercased(sha256Hex(it->localPath)) == Text::lowercased(it->fileSHA256())) carried.push_back(*it);
    } catch (...) {
    }
  };
  auto skipOptional = [&](RuntimeComponentID id, const std::string& why) {
    core::KelmarLog::info("Optional runtime component skipped", id.rawValue() + ": " + why);
    carryOver(id);
  };

  try {
    const RuntimeComponentFeed feed = client_->fetchComponents(platform, channel, stop);
    recordOnDemandOffer(feed.components);
    releases = releasesByID(feed.components);

    try {
      if (fs::exists(lockURL_))
        previous = RuntimeComponentLockCoding::decode(AtomicFile::read(lockURL_));
    } catch (...) {
      // An unreadable lock counts the same as none. The run then has nothing to carry over and no
      // earlier entry to offer a delta, and since nothing compares as unchanged it writes a new
      // lock.
      previous.reset();
    }

    std::vector<RuntimeComponentID> planned;
    int64_t totalExpected = 0;
    for (auto id : bootstrap) {
      auto it = releases.find(id);
      // An optional component that the feed does not offer leaves the plan entirely, so it is
      // neither carried over nor listed as skipped. A required one stays planned, without adding
      // to the byte total, so that the loop below can report it as missing.
      if (it == releases.end() && id.isOptional()) continue;
      planned.push_back(id);
      if (it != releases.end()) totalExpected = ByteCounts::add(totalExpected, it->second.sizeBytes);
    }
    const int total = static_cast<int>(planned.size());

    int64_t completed = 0;
    // All components are inspected before the first download. A required component that is missing
    // or fails its inspection thus ends the run before anything is fetched, and the number of
    // downloads is known when the first one starts.
    std::vector<RuntimeComponentCachePlanItem> plan;
    for (int i = 1; i <= total; ++i) {
      const RuntimeComponentID id = planned[i - 1];
      auto it = releases.find(id);
      if (it == releases.end()) throw RuntimeComponentStoreError::missingComponent(id.rawValue());
      const RuntimeComponentRelease& release = it->second;
      const int64_t s = release.sizeBytes;
      progress(itemProgress(RuntimeComponentUpdatePhase::checkingCache, release, i, total, std::nullopt, 0, 0,
                            std::nullopt, completed, totalExpected));
      RuntimeComponentCachePlanItem item;
      try {
        item = inspectCache(release);
      } catch (const Error& error) {
        if (!id.isOptional()) throw;
        skipOptional(id, error.description());
        // A skipped component still counts as completed, because its size is already in
        // totalExpected. With sizes 100, 20 and 80 and the second one skipped, the count still
        // ends at 200 of 200.
        completed = ByteCounts::add(completed, s);
        continue;
      } catch (const std::exception& error) {
        if (!id.isOptional()) throw;
        skipOptional(id, error.what());
        completed = ByteCounts::add(completed, s);
        continue;
      }
      if (item.cachedURL) {
        progress(itemProgress(RuntimeComponentUpdatePhase::cached, release, i, total, std::nullopt, 0, s, s,
                              ByteCounts::add(completed, s), totalExpected));
        // Cached bytes are settled in this pass, downloaded ones only after their download. If a
        // 300 byte component must be fetched and a later 100 byte one is cached, the download
        // starts with 100 of 400 already done.
        completed = ByteCounts::add(completed, s);
      }
      plan.push_back(std::move(item));
    }

    // An item without a cachedURL is one to download. This total stays fixed from here on, even
    // when an optional download fails later.
    const int downloadTotal =
        static_cast<int>(std::count_if(plan.begin(), plan.end(), [](const auto& item) { return !item.cachedURL; }));
    std::vector<RuntimeComponentLockEntry> entries;
    int started = 0;
    for (int j = 1; j <= static_cast<int>(plan.size()); ++j) {
      const RuntimeComponentCachePlanItem& item = plan[j - 1];
      const RuntimeComponentRelease& release = item.release;
      const int64_t s = release.sizeBytes;
      if (item.cachedURL) {
        entries.push_back(entryFor(release, *item.cachedURL, item.cachedFileSHA256));
        progress(itemProgress(RuntimeComponentUpdatePhase::ready, release, j, total, std::nullopt, downloadTotal, s, s,
                              completed, totalExpected));
        continue;
      }
      // The entry that the last lock holds for this component, if any, goes along to the download
      // as a possible starting point for a delta. It stays empty on a first run or after an
      // unreadable lock.
      std::optional<RuntimeComponentLockEntry> previousEntry;
      if (previous) {
        for (const auto& e : previous->components)
          if (e.componentID == release.componentID) {
            previousEntry = e;
            break;
          }
      }
      // The number of this download, counted from 1. It is stored in started only once the attempt
      // has ended, by success or by a skip.
      const int k = started + 1;
      try {
        // The call gets completed as it stood before this item. The item's full size is added only
        // after the return, so bytes reported during the transfer are not counted twice.
        auto [file, digest] = downloadPreferringSeedDelta(*this, item, previousEntry, j, total, k, downloadTotal,
                                                          completed, totalExpected, progress, stop);
        started = k;
        completed = ByteCounts::add(completed, s);
        entries.push_back(entryFor(release, file, digest));
        progress(itemProgress(RuntimeComponentUpdatePhase::ready, release, j, total, k, downloadTotal, s, s, completed,
                              totalExpected));
      } catch (const std::exception& error) {
        // The URL layer reports a cancelled load as CancellationError; a layer that
        // wraps one still means the run was cancelled, never that the component failed.
        if (!release.componentID.isOptional() || stop.stop_requested() ||
            isCancellationAnywhere(std::current_exception()))
          throw;
        // Reached only when an optional component failed in a run that was not cancelled. The
        // typed error gives its description, other exceptions their what() text.
        const auto* typed = dynamic_cast<const Error*>(&error);
        skipOptional(release.componentID, typed ? typed->description() : std::string(error.what()));
        completed = ByteCounts::add(completed, s);
        // A failed attempt uses up its number as well. With three downloads of which the second is
        // skipped, the last is still reported as 3 of 3.
        started = k;
      }
    }

    std::vector<RuntimeComponentLockEntry> lockComponents = entries;
    lockComponents.insert(lockComponents.end(), carried.begin(), carried.end());
    // Lists the optional components that the feed offered but that have no entry at all. One whose
    // older entry was carried over is present in the lock and so does not appear here.
    std::vector<RuntimeComponentID> skipped;
    for (auto id : planned) {
      if (!id.isOptional()) continue;
      bool present = std::any_of(lockComponents.begin(), lockComponents.end(),
                                 [&](const auto& e) { return e.componentID == id; });
      if (!present) skipped.push_back(id);
    }
    RuntimeComponentLock lock;
    lock.platform = feed.platform;
    lock.channel = feed.channel;
    lock.updatedAt = std::chrono::system_clock::now();
    lock.components = std::move(lockComponents);
    if (!skipped.empty()) lock.skippedOptional = std::move(skipped);

    // The new set is proven before it replaces the lock on disk, so a set that fails its
    // check never displaces the last known-good one the fallback relies on.
    const std::optional<RuntimeComponentResolvedSet> resolved = lock.resolvedSet();
    // A lock that does not resolve to a set is treated as a fault of the feed it was built from,
    // and the throw leads to the fallback.
    if (!resolved) throw RuntimeComponentStoreError::invalidFeed();
    validateResolvedSet(*resolved);
    // The same set again (the usual start) is not written: only its time would change,
    // and the write's two syncs cost every start.
    const bool unchanged = previous && previous->platform == lock.platform && previous->channel == lock.channel &&
                           previous->components == lock.components &&
                           previous->skippedOptional == lock.skippedOptional;
    if (!unchanged) writeLock(lock);
    keepDigestRecord(digestRecord, *resolved);
    // Comes after the lock is written. Pruning earlier could remove files that the lock on disk
    // still names, and a run killed in between would leave that lock without them.
    pruneSupersededArchives(lock);
    progress(RuntimeComponentUpdateProgress::complete(total, completed, totalExpected));
    // A successful run can still report components as behind, since a carried-over entry may be
    // older than the release on offer.
    return RuntimeComponentUpdateResult{*resolved, componentsBehind(*resolved, releases)};
  } catch (...) {
    return fallBack(std::current_exception(), releases, knownBehind, progress, true);
  }
}

// Answers a failed run with the set already in force, or rethrows the run's error when that set is
// unusable. What is behind comes from the feed's releases when there are some, otherwise from what
// the caller knew before the run.
RuntimeComponentUpdateResult RuntimeComponentStore::fallBack(
    const std::exception_ptr& started, const std::map<RuntimeComponentID, RuntimeComponentRelease>& releases,
    const std::vector<RuntimeComponentBehind>& knownBehind, const RuntimeComponentProgressCallback& progress,
    bool holdingGate) const {
  const auto bootstrap = RuntimeComponentID::bootstrapCases();
  std::optional<RuntimeComponentResolvedSet> fallback;
  try {
    // The flag tells the load whether the gate is held, as its repair of stale paths writes the
    // shared lock.
    fallback = loadResolvedSet(holdingGate);
    validateResolvedSet(*fallback);
  } catch (...) {
    // The original error is passed on, not the load's, so the caller learns why the update failed
    // and not merely that no earlier set could replace it.
    std::rethrow_exception(started);
  }
  // Only a holder of the gate writes in the cache.
  if (holdingGate) keepDigestRecord(cacheRoot_ / RuntimeComponentDigestCache::kRecordName, *fallback);
  std::vector<RuntimeComponentBehind> behind;
  if (!releases.empty()) {
    behind = componentsBehind(*fallback, releases);
  } else {
    for (const auto& known : knownBehind) {
      auto it = fallback->components.find(known.componentID);
      const std::optional<std::string> installed =
          it == fallback->components.end() ? std::nullopt : std::optional<std::string>(it->second.version);
      // A known entry may be out of date by now, so it counts only while its current version is
      // the installed one. An entry with current 1.0 is kept if the set holds 1.0 and dropped if
      // another run has since installed 1.1. Two empty values match too: the component was absent
      // then and still is.
      if (known.current == installed) behind.push_back(known);
    }
  }
  // With nothing known to be behind, the progress ends as complete, using the set's own size for
  // both byte totals so that it reads as full. Otherwise no completion is reported and the cause
  // goes to the log.
  if (behind.empty()) {
    int64_t size = 0;
    for (auto id : bootstrap) {
      auto it = fallback->components.find(id);
      if (it != fallback->components.end()) size = ByteCounts::add(size, it->second.sizeBytes);
    }
    progress(RuntimeComponentUpdateProgress::complete(static_cast<int>(fallback->components.size()), size, size));
  } else {
    // Stays empty for an exception that is not derived from std::exception.
    std::string detail;
    try {
      std::rethrow_exception(started);
    } catch (const Error& error) {
      detail = error.description();
    } catch (const std::exception& error) {
      detail = error.what();
    } catch (...) {
    }
    core::KelmarLog::info("Runtime component update fell back to the previous set", detail);
  }
  return RuntimeComponentUpdateResult{*fallback, std::move(behind)};
}

}  // namespace kelmar::components
