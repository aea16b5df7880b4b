// The update run of the component store, and the store's production defaults.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "account/KelmarServiceConfiguration.h"
#include "account/ServiceHTTPTransport.h"
#include "net/URLSession.h"
#include "async/Cancellation.h"
#include "components/RuntimeComponentClient.h"
#include "components/RuntimeComponentDownloader.h"
#include "components/RuntimeComponentSeedDelta.h"
#include "components/RuntimeComponentStore.h"
#include "components/RuntimeComponentStoreError.h"
#include "base/AtomicFile.h"
#include "base/Text.h"
#include "core/KelmarLog.h"

namespace kelmar::components {

namespace fs = std::filesystem;

namespace {

constexpr long kURLErrorCancelled = -999;

// Two runs over the same cache would write the same partial files and the same lock.
// Runs are therefore admitted one at a time per process; a waiting caller can still be
// cancelled while it waits.
class RunGate {
 public:
  void enter(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return !busy_; })) throw CancellationError();
    busy_ = true;
  }
  void leave() {
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool busy_ = false;
};

RunGate& updateRunGate() {
  static RunGate gate;
  return gate;
}

struct GateHold {
  explicit GateHold(RunGate& gate, std::stop_token stop) : gate_(gate) { gate_.enter(stop); }
  ~GateHold() { gate_.leave(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;
  RunGate& gate_;
};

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
  entry.checksumSHA256 = Text::asciiLowercased(release.checksumSHA256);
  entry.nwjsRuntime = release.nwjsRuntime;
  entry.sourceURL = release.sourceURL;
  entry.cachedFileSHA256 = std::move(cachedFileSHA256);
  return entry;
}

std::string lowercased(std::string_view text) { return Text::asciiLowercased(text); }

// Sums that would leave the signed 64-bit range saturate; the totals only feed progress.
int64_t addClamped(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? INT64_MAX : INT64_MIN;
  return out;
}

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

}  // namespace

std::shared_ptr<RuntimeComponentFetching> RuntimeComponentStore::defaultClient() {
  auto transport = std::make_shared<account::ServiceHTTPTransport>();
  return std::make_shared<RuntimeComponentDownloader>(
      RuntimeComponentClient::standard(account::KelmarServiceConfiguration::current().apiBaseURL, transport));
}

RuntimeComponentStore RuntimeComponentStore::standard() { return RuntimeComponentStore(defaultClient()); }

RuntimeComponentUpdateResult RuntimeComponentStore::ensureCurrentComponents(
    const std::string& platform, const std::string& channel, const std::vector<RuntimeComponentBehind>& knownBehind,
    const RuntimeComponentProgressCallback& progress, std::stop_token stop) const {
  GateHold hold(updateRunGate(), stop);
  return runUpdate(platform, channel, knownBehind, progress, stop);
}

RuntimeComponentUpdateResult RuntimeComponentStore::runUpdate(const std::string& platform, const std::string& channel,
                                                              const std::vector<RuntimeComponentBehind>& knownBehind,
                                                              const RuntimeComponentProgressCallback& progressIn,
                                                              std::stop_token stop) const {
  const RuntimeComponentProgressCallback progress =
      progressIn ? progressIn : RuntimeComponentProgressCallback([](const RuntimeComponentUpdateProgress&) {});
  const auto bootstrap = RuntimeComponentID::bootstrapCases();
  progress(RuntimeComponentUpdateProgress::checkingManifest(static_cast<int>(bootstrap.size())));

  std::map<RuntimeComponentID, RuntimeComponentRelease> releases;
  std::optional<RuntimeComponentLock> previous;
  std::vector<RuntimeComponentLockEntry> carried;

  auto carryOver = [&](RuntimeComponentID id) {
    if (!previous) return;
    auto it = std::find_if(previous->components.begin(), previous->components.end(),
                           [&](const RuntimeComponentLockEntry& e) { return e.componentID == id; });
    if (it == previous->components.end()) return;
    try {
      if (lowercased(sha256Hex(it->localPath)) == lowercased(it->fileSHA256())) carried.push_back(*it);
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
      previous.reset();
    }

    std::vector<RuntimeComponentID> planned;
    int64_t totalExpected = 0;
    for (auto id : bootstrap) {
      auto it = releases.find(id);
      if (it == releases.end() && id.isOptional()) continue;
      planned.push_back(id);
      if (it != releases.end()) totalExpected = addClamped(totalExpected, it->second.sizeBytes);
    }
    const int total = static_cast<int>(planned.size());

    int64_t completed = 0;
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
        completed = addClamped(completed, s);
        continue;
      } catch (const std::exception& error) {
        if (!id.isOptional()) throw;
        skipOptional(id, error.what());
        completed = addClamped(completed, s);
        continue;
      }
      if (item.cachedURL) {
        progress(itemProgress(RuntimeComponentUpdatePhase::cached, release, i, total, std::nullopt, 0, s, s,
                              addClamped(completed, s), totalExpected));
        completed = addClamped(completed, s);
      }
      plan.push_back(std::move(item));
    }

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
      std::optional<RuntimeComponentLockEntry> previousEntry;
      if (previous) {
        for (const auto& e : previous->components)
          if (e.componentID == release.componentID) {
            previousEntry = e;
            break;
          }
      }
      const int k = started + 1;
      try {
        auto [file, digest] = downloadPreferringSeedDelta(*this, item, previousEntry, j, total, k, downloadTotal,
                                                          completed, totalExpected, progress, stop);
        started = k;
        completed = addClamped(completed, s);
        entries.push_back(entryFor(release, file, digest));
        progress(itemProgress(RuntimeComponentUpdatePhase::ready, release, j, total, k, downloadTotal, s, s, completed,
                              totalExpected));
      } catch (const CancellationError&) {
        throw;
      } catch (const std::exception& error) {
        if (!release.componentID.isOptional() || stop.stop_requested()) throw;
        // The URL layer's own "cancelled" code counts as a cancellation too.
        if (const auto* url = dynamic_cast<const net::URLError*>(&error);
            url && static_cast<long>(url->urlCode()) == kURLErrorCancelled)
          throw;
        const auto* typed = dynamic_cast<const Error*>(&error);
        skipOptional(release.componentID, typed ? typed->description() : std::string(error.what()));
        completed = addClamped(completed, s);
        started = k;
      }
    }

    std::vector<RuntimeComponentLockEntry> lockComponents = entries;
    lockComponents.insert(lockComponents.end(), carried.begin(), carried.end());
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
    if (!resolved) throw RuntimeComponentStoreError::invalidFeed();
    validateResolvedSet(*resolved);
    writeLock(lock);

    pruneSupersededArchives(lock);
    progress(RuntimeComponentUpdateProgress::complete(total, completed, totalExpected));
    return RuntimeComponentUpdateResult{*resolved, componentsBehind(*resolved, releases)};
  } catch (...) {
    const std::exception_ptr started = std::current_exception();
    std::optional<RuntimeComponentResolvedSet> fallback;
    try {
      fallback = loadResolvedSet();
      validateResolvedSet(*fallback);
    } catch (...) {
      std::rethrow_exception(started);
    }
    std::vector<RuntimeComponentBehind> behind;
    if (!releases.empty()) {
      behind = componentsBehind(*fallback, releases);
    } else {
      for (const auto& known : knownBehind) {
        auto it = fallback->components.find(known.componentID);
        const std::optional<std::string> installed =
            it == fallback->components.end() ? std::nullopt : std::optional<std::string>(it->second.version);
        if (known.current == installed) behind.push_back(known);
      }
    }
    if (behind.empty()) {
      int64_t size = 0;
      for (auto id : bootstrap) {
        auto it = fallback->components.find(id);
        if (it != fallback->components.end()) size = addClamped(size, it->second.sizeBytes);
      }
      progress(RuntimeComponentUpdateProgress::complete(static_cast<int>(fallback->components.size()), size, size));
    } else {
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
}

}  // namespace kelmar::components
