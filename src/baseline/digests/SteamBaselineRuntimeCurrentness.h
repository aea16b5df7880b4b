#pragma once
// Digests of files and folder trees, the prepared runtime's manifest.json, and the
// test whether a prepared runtime is current for a required fingerprint.
//
// Tree digests are compared with values stored on earlier runs (lock entries,
// manifests, sealed records), so the byte stream is fixed: entries sorted by the
// unsigned bytes of their UTF-8 relative paths, and for each one
//     relative path, 0x00, the file's bytes, 0x00
// through one SHA-256. Only regular files take part; nothing else (no folders,
// lengths, modes, owners or times) enters the stream.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "baseline/digests/SteamBaselineRuntimeFingerprint.h"

namespace kelmar::platform {
class Bundle;
}

namespace kelmar::baseline {

// The runtime's manifest.json. Every key is optional (missing or null is absent);
// unknown keys are ignored; a present key of the wrong JSON type makes the whole
// document unreadable.
struct SteamBaselineRuntimeManifest {
  struct AppleGraphics {
    std::optional<std::string> version;
    std::optional<std::string> sourceFingerprintSHA256;
    bool operator==(const AppleGraphics&) const = default;
  };

  std::optional<std::string> id;
  std::optional<std::string> source;
  std::optional<std::string> patch;
  std::optional<std::string> seedSource;
  std::optional<std::string> d3dMetalSource;
  std::optional<AppleGraphics> appleGraphics;
  std::optional<std::string> openWineBuiltinsBackup;
  std::optional<std::string> gnutlsSource;
  std::optional<std::string> gstreamerSource;
  std::optional<std::string> moltenVKSource;
  std::optional<std::string> createdAt;
  std::optional<int64_t> runtimeSchemaVersion;
  std::optional<std::string> preparedFromSeedSHA256;
  std::optional<std::string> prepareScriptSHA256;
  std::optional<std::string> gstreamerArchiveSHA256;
  std::optional<std::string> dxmtVersion;
  std::optional<std::string> dxvkVersion;
  std::optional<bool> graphicsBackendRouting;

  // Present only when the schema version, seed digest and DXMT and DXVK versions are.
  std::optional<SteamBaselineRuntimeFingerprint> fingerprint() const;

  // Throws Json::DecodingError for a document that is no readable manifest.
  static SteamBaselineRuntimeManifest decode(std::string_view bytes);

  bool operator==(const SteamBaselineRuntimeManifest&) const = default;
};

namespace SteamBaselineRuntimeCurrentness {

// Schema and component versions of the fingerprint computed from a seed alone.
inline constexpr int64_t kSeedRuntimeSchemaVersion = 2;
inline constexpr const char* kSeedDXMTVersion = "0.80";
inline constexpr const char* kSeedDXVKVersion = "2.7.1";

// Digest of a file, or the lenient tree digest of a folder with hidden entries
// skipped. A link at `location` itself is followed to choose. Throws PosixError
// (ENOENT when nothing is there, a dangling link included).
std::string sha256Hex(const std::filesystem::path& location);

// Tree digest that admits only plain files and folders: a symbolic link, device,
// socket or pipe anywhere, or a folder that cannot be read, fails it.
std::string strictDirectorySHA256Hex(const std::filesystem::path& root);
// The same, given up with PosixError(ETIMEDOUT) once `deadline` has passed (checked
// before each file and each piece of one), for trees just unpacked from an archive.
std::string strictDirectorySHA256Hex(const std::filesystem::path& root, std::chrono::steady_clock::time_point deadline);

// Lenient tree digest with hidden entries included and the top-level "manifest.json"
// left out (the overlay's importer writes that file after digesting the folder).
std::string appleGraphicsOverlaySHA256(const std::filesystem::path& root);

// The lenient tree form: links, folders and other non-regular items are passed over,
// and so are folders that cannot be read. Throws when the root cannot be listed or
// a file cannot be read.
std::string directorySHA256Hex(const std::filesystem::path& root, bool skipsHiddenFiles,
                               const std::set<std::string>& excludedRelativePaths);

struct TreeEntry {
  std::filesystem::path url;
  std::string relativePath;  // "/"-separated, no leading slash
};
// The digest of the byte stream above over `entries` (sorted here), each file read
// through base/OutsideFile; with a deadline, as strictDirectorySHA256Hex's.
std::string digest(std::vector<TreeEntry> entries);
std::string digest(std::vector<TreeEntry> entries, std::optional<std::chrono::steady_clock::time_point> deadline);

// <root>/manifest.json decoded; absent when missing, unreadable or malformed.
std::optional<SteamBaselineRuntimeManifest> manifest(const std::filesystem::path& runtimeRoot);

bool isCurrent(const std::filesystem::path& runtimeRoot, const SteamBaselineRuntimeFingerprint& requiredFingerprint);

// KELMAR_STEAM_BASELINE_SEED_ROOT and KELMAR_GSTREAMER_COMPONENT_ARCHIVE of this
// process, when set, not empty and naming something that exists. The bundle is not
// consulted; it is taken for the callers' sake.
std::optional<std::filesystem::path> runtimeSeedComponentURL(const platform::Bundle* bundle = nullptr);
std::optional<std::filesystem::path> gstreamerComponentArchiveURL(const platform::Bundle* bundle = nullptr);

// The fingerprint of the seed the environment names (no seed: absent). Kept in a
// process-wide cache keyed by the inputs' paths, sizes and modification times, so
// repeated requests cost one attribute read per input.
std::optional<SteamBaselineRuntimeFingerprint> currentFingerprint(
    const platform::Bundle* bundle, const std::optional<std::filesystem::path>& prepareScriptURL);

// The cache key of those inputs; absent without a seed identity. Exposed for tests.
std::optional<std::string> fingerprintCacheKey(const std::filesystem::path& seedURL,
                                               const std::optional<std::filesystem::path>& prepareScriptURL,
                                               const std::optional<std::filesystem::path>& gstreamerArchiveURL);

}  // namespace SteamBaselineRuntimeCurrentness
}  // namespace kelmar::baseline
