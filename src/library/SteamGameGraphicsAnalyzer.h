#pragma once
// Install identity of a game: the cheap facts that tell whether a stored scan of its
// install folder still stands, read without walking that folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "library/SteamLibraryInventory.h"

namespace kelmar::library::SteamGameGraphicsAnalyzer {

inline constexpr int kFingerprintSchemaVersion = 1;
inline constexpr int kGraphicsAnalyzerVersion = 20;
inline constexpr int kAntiCheatPatternVersion = 5;

struct ScanIdentity {
  int graphicsAnalyzerVersion = kGraphicsAnalyzerVersion;
  int antiCheatPatternVersion = kAntiCheatPatternVersion;
  std::uint64_t steamAppID = 0;
  std::optional<std::string> installRootPath;
  std::string manifestPath;
  // Only when neither a build ID nor a last-updated value is known.
  std::optional<std::int64_t> manifestSizeFallback;
  std::optional<std::int64_t> manifestModifiedAtFallback;
  std::optional<std::string> manifestBuildID;
  std::optional<std::string> manifestLastUpdated;
  bool operator==(const ScanIdentity&) const = default;
};

struct FileAttributes {
  std::optional<std::int64_t> size;
  // Whole seconds since 1970-01-01 UTC, rounded down (half a second before is -1).
  std::optional<std::int64_t> modifiedAtSeconds;
};

struct ManifestValues {
  std::optional<std::string> buildID;
  std::optional<std::string> lastUpdated;
};

ScanIdentity scanIdentity(const SteamInstalledGame& game);

FileAttributes fileAttributes(const std::filesystem::path& fileURL);
ManifestValues manifestAnalysisValues(const std::filesystem::path& manifestURL);
// The first value of `key` anywhere in a manifest's text (case-sensitive key).
std::optional<std::string> manifestKeyValue(std::string_view key, std::string_view text);

}  // namespace kelmar::library::SteamGameGraphicsAnalyzer
