#pragma once
// The component store: the local cache of component archives and the lock file that
// names the set in force. Every cached file is proven against the digest the feed or
// the lock names before anything uses it.
//
// Cache layout for component C, version V, artifact key K:
//   <cacheRoot>/<raw C>/<sanitised V>/<sanitised K>      the archive
//   ... /<archive name minus ".xz">  or  <name>.tar       its unpacked raw tar
//   ... /.<sanitised lower-case checksum>.part           a partial download
//
// Update runs, on-demand fetches, the reset and the loads' stale-path repair pass one
// process-wide gate (RuntimeComponentUpdateGate); the loads otherwise only read and may
// run on any thread.
#include <cstdint>
#include <filesystem>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "components/RuntimeComponentFetching.h"
#include "components/RuntimeComponentID.h"
#include "components/RuntimeComponentLock.h"
#include "components/RuntimeComponentModels.h"
#include "baseline/digests/SteamBaselineRuntimeFingerprint.h"
#include "core/AppPaths.h"

namespace kelmar::components {

using RuntimeComponentProgressCallback = std::function<void(const RuntimeComponentUpdateProgress&)>;

class RuntimeComponentStore {
 public:
  using Path = std::filesystem::path;

  // Every store can download: a null client throws std::invalid_argument, so no caller
  // meets a store that fails only once an update runs.
  explicit RuntimeComponentStore(std::shared_ptr<RuntimeComponentFetching> client,
                                 Path cacheRoot = core::AppPaths::runtimeComponentCacheDir(),
                                 Path lockURL = core::AppPaths::runtimeComponentLockURL());

  // The production store: the application's client (the downloader over the standard
  // client of the service configuration, made at its first request, so a store that
  // only reads costs nothing), by default at the application's cache and lock locations.
  static RuntimeComponentStore standard(Path cacheRoot = core::AppPaths::runtimeComponentCacheDir(),
                                        Path lockURL = core::AppPaths::runtimeComponentLockURL());
  static std::shared_ptr<RuntimeComponentFetching> defaultClient();

  const std::shared_ptr<RuntimeComponentFetching>& client() const { return client_; }
  const Path& cacheRoot() const { return cacheRoot_; }
  const Path& lockURL() const { return lockURL_; }

  // ---- the lock file

  // Creates the lock's folder and replaces the file atomically; errors pass through.
  void writeLock(const RuntimeComponentLock& lock) const;
  // invalidFeed when there is no file; read and decoding errors pass through.
  RuntimeComponentLock readLock() const;
  // Outer absent: the lock is unknown for this id (no file, unreadable, or the id was
  // skipped). Inner absent: the lock is readable and has no entry for it. The first
  // entry in list order answers; nothing is repaired or checked.
  std::optional<std::optional<RuntimeComponentLockEntry>> lockedEntryIfKnown(RuntimeComponentID id) const;
  // Absent when the lock is missing, unreadable or incomplete; nothing is checked.
  std::optional<baseline::SteamBaselineRuntimeFingerprint> currentRequiredFingerprint(
      const std::optional<Path>& prepareScriptURL) const;

  // The process-wide list of components the last bootstrap run found behind; empty at
  // start, never persisted. Read as a copy, replaced whole.
  static std::vector<RuntimeComponentBehind> lastUpdateBehind();
  static void setLastUpdateBehind(std::vector<RuntimeComponentBehind> behind);

  // ---- cache paths

  Path cacheURL(const RuntimeComponentRelease& release) const;
  // The archive, or the raw tar beside it when the entry has a cachedFileSHA256.
  Path cacheURL(const RuntimeComponentLockEntry& entry) const;
  static Path rawTarURL(const Path& archive);
  static Path partialDownloadURL(const RuntimeComponentCachePlanItem& item);
  // Keeps [A-Za-z0-9._-]; every other Unicode scalar becomes one "-".
  static std::string sanitizedPathComponent(std::string_view text);

  // Lower-case SHA-256 of a file, streamed in 1 MiB reads. `progress` gets the bytes
  // hashed so far at least every 16 MiB and once at the end. Without a progress
  // callback a digest remembered for the unchanged file is used.
  static std::string sha256Hex(const Path& file, const std::function<void(int64_t)>& progress = {},
                               std::stop_token stop = {});

  // ---- cache upkeep

  // Finds a verified archive (or raw tar) for the release; a file that fails its digest
  // is deleted. invalidFeed for a version or artifact key that is no usable name.
  RuntimeComponentCachePlanItem inspectCache(const RuntimeComponentRelease& release) const;

  // Fetches the item's release into its partial file (copying a file: URL), checks the
  // digest and moves it onto the target; answers the target. A digest mismatch deletes
  // the partial file; every other failure keeps it for resumption.
  Path downloadToCache(const RuntimeComponentCachePlanItem& item, int componentIndex, int componentTotal,
                       int downloadIndex, int downloadTotal, int64_t completedBytesBeforeDownload,
                       int64_t totalBytesExpected, const RuntimeComponentProgressCallback& progress,
                       std::stop_token stop = {}) const;

  // After a new lock: removes every version folder of a locked component other than the
  // locked one. Never fails.
  void pruneSupersededArchives(const RuntimeComponentLock& keeping) const;

  // Points entries whose absolute path went stale (a moved data folder) at their cache
  // location when the file there has the entry's digest, and rewrites the lock then.
  // The caller holds the gate; the loads take it themselves.
  RuntimeComponentLock repairStaleLocalPathsIfNeeded(const RuntimeComponentLock& lock) const;

  // Checks every present bootstrap component's file against its digest.
  void validateResolvedSet(const RuntimeComponentResolvedSet& set) const;

  // The set in force: read, repaired, complete and verified. A repaired lock is written
  // only while no update run or on-demand fetch holds the gate; otherwise the repaired
  // set is answered unwritten and the running update writes its own lock.
  RuntimeComponentResolvedSet loadResolvedSet() const;
  // One locked entry after repair, unverified; absent when the set is incomplete or
  // holds no entry for the id.
  std::optional<RuntimeComponentLockEntry> loadLockedEntry(RuntimeComponentID id) const;

  // Removes every downloaded component and the lock, and recreates an empty cache. Waits
  // for a running update or on-demand fetch to end; CancellationError when `stop` fires
  // first.
  void resetLocalCache(std::stop_token stop = {}) const;

  // ---- feed helpers

  // The feed by component (a later release wins); invalidFeed when an NW.js release's
  // facts do not fit, a version or key is no usable name, or a required id is missing.
  static std::map<RuntimeComponentID, RuntimeComponentRelease> releasesByID(
      const std::vector<RuntimeComponentRelease>& releases);
  // Bootstrap components whose version in the set differs from the feed's.
  static std::vector<RuntimeComponentBehind> componentsBehind(
      const RuntimeComponentResolvedSet& set, const std::map<RuntimeComponentID, RuntimeComponentRelease>& latest);

  // ---- the update run

  // Brings the bootstrap set up to date with the feed: plans, reuses verified cached
  // files, downloads the rest (through a seed delta where one applies), validates the
  // new set, writes the lock, prunes superseded archives. Any failure falls back to the
  // set on disk when it still loads and verifies; only without one does the error that
  // started the fallback reach the caller. Runs are serialised across the process: a
  // second caller waits for the running one to end and then runs itself; cancelled while
  // it waits, it falls back like any failed run. A run first sweeps what a killed
  // process left: orphaned temporary lock files and a seed rebuild's hidden files.
  RuntimeComponentUpdateResult ensureCurrentComponents(const std::string& platform, const std::string& channel,
                                                       const std::vector<RuntimeComponentBehind>& knownBehind,
                                                       const RuntimeComponentProgressCallback& progress = {},
                                                       std::stop_token stop = {}) const;

  // ---- on-demand components (never locked)

  // The webview2-runtime version the last fetched feed offered; absent before any feed
  // and after a failed fetch.
  static std::optional<std::string> onDemandOfferedVersion();
  static void recordOnDemandOffer(const std::vector<RuntimeComponentRelease>& releases);
  // The first webview2-runtime release whose download URL is a vendor URL.
  static std::optional<std::string> offeredVersion(const std::vector<RuntimeComponentRelease>& releases);

  // The current release of an on-demand component from a fresh feed.
  RuntimeComponentRelease onDemandRelease(RuntimeComponentID id, const std::string& platform,
                                          const std::string& channel, std::stop_token stop = {}) const;
  struct OnDemandComponent {
    RuntimeComponentRelease release;
    Path fileURL;
  };
  // Makes sure that release's file is cached (verified) and answers it; every other
  // entry of the component's folder is removed afterwards.
  OnDemandComponent ensureOnDemandComponent(RuntimeComponentID id, const std::string& platform,
                                            const std::string& channel,
                                            const RuntimeComponentProgressCallback& progress = {},
                                            std::stop_token stop = {}) const;

 private:
  RuntimeComponentUpdateResult runUpdate(const std::string& platform, const std::string& channel,
                                         const std::vector<RuntimeComponentBehind>& knownBehind,
                                         const RuntimeComponentProgressCallback& progress,
                                         std::stop_token stop) const;
  // Keeps the set on disk when it still loads and verifies; rethrows `started` otherwise.
  RuntimeComponentUpdateResult fallBack(const std::exception_ptr& started,
                                        const std::map<RuntimeComponentID, RuntimeComponentRelease>& releases,
                                        const std::vector<RuntimeComponentBehind>& knownBehind,
                                        const RuntimeComponentProgressCallback& progress, bool holdingGate) const;
  RuntimeComponentResolvedSet loadResolvedSet(bool holdingGate) const;
  // The lock on disk with stale paths repaired; written only when the gate is (or can be)
  // held.
  RuntimeComponentLock readRepairedLock(bool holdingGate) const;
  // Absent when no entry needed repair.
  std::optional<RuntimeComponentLock> repairedLock(const RuntimeComponentLock& lock) const;
  void sweepLeftovers() const;

  std::shared_ptr<RuntimeComponentFetching> client_;
  Path cacheRoot_;
  Path lockURL_;
};

}  // namespace kelmar::components
