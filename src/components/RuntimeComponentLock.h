#pragma once
// The lock file "component-lock.json": the component set last made current, with the
// absolute path of each verified cached file and the digest it must have. The
// component store is its only writer; everyone else reads fresh copies.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/RuntimeComponentID.h"
#include "components/RuntimeComponentModels.h"
#include "baseline/digests/SteamBaselineRuntimeFingerprint.h"

namespace kelmar::components {

struct RuntimeComponentLockEntry {
  RuntimeComponentID componentID = RuntimeComponentID::steamBaselineSeed;
  std::string version;
  int64_t runtimeSchemaVersion = 0;
  std::string artifactKey;
  // The cached file to use: the archive, or its raw tar when cachedFileSHA256 is set.
  std::filesystem::path localPath;
  std::string downloadURL;
  int64_t sizeBytes = 0;
  std::string checksumSHA256;  // of the release's archive
  std::optional<NWJSRuntimeReleaseMetadata> nwjsRuntime;
  std::optional<std::string> sourceURL;
  std::optional<std::string> cachedFileSHA256;  // of the raw tar at localPath

  // The digest the file at localPath must have.
  const std::string& fileSHA256() const { return cachedFileSHA256 ? *cachedFileSHA256 : checksumSHA256; }
  RuntimeComponentLockEntry replacingLocalPath(std::filesystem::path path) const;

  bool operator==(const RuntimeComponentLockEntry&) const = default;
};

// A complete set: always holds every id of requiredCases().
struct RuntimeComponentResolvedSet {
  std::string platform;
  std::string channel;
  std::map<RuntimeComponentID, RuntimeComponentLockEntry> components;

  std::filesystem::path seedArchiveURL() const { return components.at(RuntimeComponentID::steamBaselineSeed).localPath; }
  std::filesystem::path gstreamerArchiveURL() const { return components.at(RuntimeComponentID::gstreamer).localPath; }
  std::filesystem::path dxmtArchiveURL() const { return components.at(RuntimeComponentID::dxmt).localPath; }
  std::filesystem::path dxvkArchiveURL() const { return components.at(RuntimeComponentID::dxvk).localPath; }

  // The baseline fingerprint of this set; the script digest is absent without a script
  // or when it cannot be hashed. The seed and GStreamer values are the archives'
  // checksums even when the cached file is a raw tar.
  baseline::SteamBaselineRuntimeFingerprint fingerprint(const std::optional<std::filesystem::path>& prepareScriptURL) const;

  bool operator==(const RuntimeComponentResolvedSet&) const = default;
};

struct RuntimeComponentLock {
  std::string platform;
  std::string channel;
  std::chrono::system_clock::time_point updatedAt;
  std::vector<RuntimeComponentLockEntry> components;
  std::optional<std::vector<RuntimeComponentID>> skippedOptional;

  // Absent when a required component has no entry; a later entry of a component wins.
  std::optional<RuntimeComponentResolvedSet> resolvedSet() const;

  bool operator==(const RuntimeComponentLock&) const = default;
};

// What an update run returns.
struct RuntimeComponentUpdateResult {
  RuntimeComponentResolvedSet resolved;
  std::vector<RuntimeComponentBehind> behind;

  bool operator==(const RuntimeComponentUpdateResult&) const = default;
};

namespace RuntimeComponentLockCoding {

// The file's bytes: pretty-printed, keys sorted, whole-second UTC dates, slashes
// escaped, absent optional values left out.
std::string encode(const RuntimeComponentLock& lock);
// Throws Json::DecodingError for a document that is not a readable lock (a missing or
// mistyped key, an unknown component, a download URL that is not an absolute URL, a
// date that is not ISO 8601 with whole seconds). Unknown keys are ignored.
RuntimeComponentLock decode(std::string_view bytes);

}  // namespace RuntimeComponentLockCoding

}  // namespace kelmar::components
