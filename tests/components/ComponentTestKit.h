#pragma once
// Small builders shared by the component tests: releases whose artifacts are real
// local files (file: URLs), lock entries and complete locks over real cached files.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "components/RuntimeComponentLock.h"
#include "components/RuntimeComponentModels.h"
#include "components/RuntimeComponentStore.h"
#include "base/Sha256.h"
#include "support/TestSupport.h"

namespace kelmar::components::testkit {

namespace fs = std::filesystem;

inline std::string fileURL(const fs::path& path) { return "file://" + path.string(); }

// A release of `id` whose artifact `bytes` lie in `sourceDir` and are fetched from there.
inline RuntimeComponentRelease localRelease(RuntimeComponentID id, const std::string& version,
                                            const std::string& artifactKey, const std::string& bytes,
                                            const fs::path& sourceDir) {
  const fs::path source = sourceDir / (id.rawValue() + "-" + version + "-" + artifactKey);
  kelmar::testing::writeFile(source, bytes);
  RuntimeComponentRelease r;
  r.componentID = id;
  r.version = version;
  r.runtimeSchemaVersion = 3;
  r.artifactKey = artifactKey;
  r.downloadURL = fileURL(source);
  r.sizeBytes = static_cast<int64_t>(bytes.size());
  r.checksumSHA256 = Sha256::hexOf(bytes);
  return r;
}

inline RuntimeComponentLockEntry entryFor(const RuntimeComponentRelease& r, const fs::path& localPath) {
  RuntimeComponentLockEntry e;
  e.componentID = r.componentID;
  e.version = r.version;
  e.runtimeSchemaVersion = r.runtimeSchemaVersion;
  e.artifactKey = r.artifactKey;
  e.localPath = localPath;
  e.downloadURL = r.downloadURL;
  e.sizeBytes = r.sizeBytes;
  e.checksumSHA256 = r.checksumSHA256;
  e.nwjsRuntime = r.nwjsRuntime;
  e.sourceURL = r.sourceURL;
  return e;
}

// A plain entry whose file need not exist.
inline RuntimeComponentLockEntry paperEntry(RuntimeComponentID id, const std::string& version = "1.0") {
  RuntimeComponentLockEntry e;
  e.componentID = id;
  e.version = id == RuntimeComponentID::nwjs ? "0.112.0" : version;
  e.runtimeSchemaVersion = 3;
  e.artifactKey = id.rawValue() + ".tar.xz";
  e.localPath = "/nowhere/" + e.artifactKey;
  e.downloadURL = "https://cdn.example.test/" + e.artifactKey;
  e.sizeBytes = 10;
  e.checksumSHA256 = std::string(64, 'a');
  return e;
}

inline RuntimeComponentLock lockOf(std::vector<RuntimeComponentLockEntry> entries) {
  RuntimeComponentLock lock;
  lock.platform = "macos";
  lock.channel = "stable";
  lock.updatedAt = std::chrono::system_clock::time_point(std::chrono::seconds(1'740'821'400));  // 2025-03-01T09:30:00Z
  lock.components = std::move(entries);
  return lock;
}

// Every bootstrap component fetched into the store's cache from local files, and the
// lock that names them, written. Versions default to "1.0" ("0.112.0" for nwjs).
struct CachedSet {
  std::vector<RuntimeComponentRelease> releases;
  RuntimeComponentLock lock;
};

inline CachedSet cacheBootstrapSet(const RuntimeComponentStore& store, const fs::path& sourceDir,
                                   const std::vector<RuntimeComponentID>& ids = RuntimeComponentID::bootstrapCases()) {
  CachedSet set;
  std::vector<RuntimeComponentLockEntry> entries;
  for (auto id : ids) {
    const std::string version = id == RuntimeComponentID::nwjs ? "0.112.0" : "1.0";
    auto release = localRelease(id, version, id.rawValue() + ".tar.xz", "archive of " + id.rawValue(), sourceDir);
    auto item = store.inspectCache(release);
    auto path = store.downloadToCache(item, 1, 1, 1, 1, 0, release.sizeBytes, {});
    set.releases.push_back(release);
    entries.push_back(entryFor(release, path));
  }
  set.lock = lockOf(entries);
  store.writeLock(set.lock);
  return set;
}

// Moves a file's modification time into the past, so its digest may be remembered.
inline void settle(const fs::path& path) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

}  // namespace kelmar::components::testkit
