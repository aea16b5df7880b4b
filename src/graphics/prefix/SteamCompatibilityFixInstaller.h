#pragma once
// The VC14 runtime family fix: the baseline runtime's x64 VC14 DLLs (msvcp140.dll,
// vcruntime140.dll and their ten siblings) copied into the bottle's system32, and a
// per-executable "native" DLL override row (HKCU\Software\Wine\AppDefaults\<exe>) for
// every executable of an installed game, so that only games get the native copies.
// What the fix owns is recorded in system32/.kelmar-managed-compatibility-fixes.json,
// so each run changes only what differs and takes back what is no longer wanted; a
// runtime without the payload takes every recorded row back.
//
// Files are touched only when they are provably the fix's own: a system32 DLL is
// replaced when the manifest lists it, it carries Wine's builtin or placeholder mark,
// or it already equals the payload; anything else is kept and logged.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::graphics::prefix::SteamCompatibilityFixInstaller {

using Date = std::chrono::system_clock::time_point;

inline constexpr std::array<std::string_view, 12> kVC14RuntimeFamilyOverrides = {
    "concrt140",        "msvcp140",          "msvcp140_1",           "msvcp140_2",
    "msvcp140_atomic_wait", "msvcp140_codecvt_ids", "vcamp140",      "vccorlib140",
    "vcomp140",         "vcruntime140",      "vcruntime140_1",       "vcruntime140_threads",
};
// Each override name with ".dll", in the same order.
const std::vector<std::string>& vc14RuntimeFamilyDLLNames();
inline constexpr const char* kVC14PayloadRelativeDirectory = "runtime-wow64/vcredist/x64";
inline constexpr const char* kManifestName = ".kelmar-managed-compatibility-fixes.json";
inline constexpr const char* kFixID = "vc14-runtime-family-scoped-native";
inline constexpr int kManifestSchemaVersion = 3;

// ---- Manifest --------------------------------------------------------------------

struct ManagedManifest {
  struct InstalledDLL {
    std::string dllName;
    std::string targetRelativePath;  // drive_c/windows/system32/<dllName>
    bool operator==(const InstalledDLL&) const = default;
  };
  struct AppDefault {
    std::string executableName;  // as found on disk
    std::uint64_t steamAppID = 0;
    std::vector<std::string> dllOverrides;
    bool operator==(const AppDefault&) const = default;
  };
  struct LegacyCleanup {
    std::string executableName;
    std::vector<std::string> dllOverrides;  // sorted
    bool operator==(const LegacyCleanup&) const = default;
  };

  int schemaVersion = kManifestSchemaVersion;
  Date updatedAt;
  std::string fixID = kFixID;
  std::string payloadRelativeDirectory = kVC14PayloadRelativeDirectory;
  std::vector<InstalledDLL> installedDLLs;
  std::vector<std::string> globalDllOverrides;  // owned by older versions; written empty
  std::vector<AppDefault> appDefaults;
  std::vector<LegacyCleanup> legacyCleanups;
  bool operator==(const ManagedManifest&) const = default;
};

// The simpler form an older version wrote under the same name.
struct LegacyManifest {
  struct AppDefault {
    std::string executableName;
    std::uint64_t steamAppID = 0;
    std::string reason;
    std::vector<std::string> dllOverrides;
    bool operator==(const AppDefault&) const = default;
  };
  int schemaVersion = 0;
  Date updatedAt;
  std::vector<AppDefault> appDefaults;
  bool operator==(const LegacyManifest&) const = default;
};

std::filesystem::path managedManifestURL(const std::filesystem::path& system32);
// Pretty JSON, keys sorted, dates in whole-second ISO 8601 UTC, every field written.
std::string encode(const ManagedManifest& manifest);
// Strict readers: absent for malformed JSON, a missing required field, a steamAppID
// that is no unsigned integer or a date with a fraction.
std::optional<ManagedManifest> decodeManagedManifest(std::string_view text);
std::optional<LegacyManifest> decodeLegacyManifest(std::string_view text);
// The manifest in a system32 folder; absent when missing, unreadable or undecodable.
// Rows and override names the registry writer refuses are dropped and logged.
std::optional<ManagedManifest> readManagedManifest(const std::filesystem::path& system32);
std::optional<LegacyManifest> readLegacyManagedManifest(const std::filesystem::path& system32);
// Equal in everything but updatedAt, lists in stored order; false without `stored`.
bool managedManifestStateMatches(const std::optional<ManagedManifest>& stored, const ManagedManifest& desired);

// ---- Which executables get a row ---------------------------------------------------

using AppDefault = ManagedManifest::AppDefault;

// One row per executable name of the installed games (the first game by app ID, and
// within a game the first name, wins), sorted by name in locale-aware,
// case-insensitive order. Names that cannot name a registry key
// (core::WineRegistryFile::isWritableName: CR, LF, "[", "]", "\\", a leading "-",
// ill-formed UTF-8) are skipped and logged.
std::vector<AppDefault> desiredVC14AppDefaults(const std::vector<library::SteamInstalledGame>& inventory);
// The qualifying executable names of one install folder, distinct, in name order.
std::vector<std::string> scopedGameExecutableNames(const std::filesystem::path& installation);
// The install folder, then the Binaries/Win64 and Binaries/WinGDK folders of it and of
// its direct sub-folders that exist; no repeats.
std::vector<std::filesystem::path> scopedExecutableDirectories(const std::filesystem::path& installation);
std::vector<std::filesystem::path> immediateSubdirectories(const std::filesystem::path& folder);
std::vector<std::filesystem::path> orderedUnique(const std::vector<std::filesystem::path>& urls);
bool shouldApplyVC14Override(const std::filesystem::path& entry, const std::filesystem::path& installation);
// Steam's own programs and browser helpers: "steam*", "*cef*", gameoverlayui.exe,
// html5app_steam.exe (without regard to case).
bool isProtectedExecutableName(std::string_view name);
std::optional<std::vector<std::string>> relativePathComponents(const std::filesystem::path& url,
                                                               const std::filesystem::path& folder);

// ---- Registry text -----------------------------------------------------------------

// The .reg text that moves the registry from what the manifests record to `desired`:
// new or changed rows written, rows no longer wanted deleted, global overrides of older
// versions cleaned. Empty when nothing changes.
std::string registryContent(const std::optional<ManagedManifest>& previous,
                            const std::optional<LegacyManifest>& legacyPrevious,
                            const std::vector<AppDefault>& desiredAppDefaults);

// ---- The fix -----------------------------------------------------------------------

class SteamCompatibilityFixError : public Error {
 public:
  enum class Case { registryImportFailed };
  static SteamCompatibilityFixError registryImportFailed(std::vector<std::string> overrideNames,
                                                         std::int32_t exitCode);
  Case kase() const { return Case::registryImportFailed; }
  const std::vector<std::string>& overrideNames() const { return overrideNames_; }
  std::int32_t exitCode() const { return exitCode_; }
  std::string description() const override;
  bool operator==(const SteamCompatibilityFixError& other) const {
    return overrideNames_ == other.overrideNames_ && exitCode_ == other.exitCode_;
  }

 private:
  SteamCompatibilityFixError(std::vector<std::string> overrideNames, std::int32_t exitCode);
  std::vector<std::string> overrideNames_;
  std::int32_t exitCode_;
};

struct ApplyResult {
  bool payloadAvailable = false;
  std::vector<std::string> copiedDLLNames;     // copied or replaced in this run, sorted
  std::vector<std::string> installedDLLNames;  // payload DLLs in place and equal to it, sorted
  std::vector<std::string> appliedOverrideNames;
  std::vector<std::string> appliedExecutableNames;
  std::filesystem::path manifestURL;
  bool operator==(const ApplyResult&) const = default;
};

// The 12 payload DLLs of the folder, in name-list order; absent when any is missing.
std::optional<std::vector<std::filesystem::path>> completeVC14PayloadDLLs(const std::filesystem::path& payloadFolder);

struct PayloadInstall {
  std::vector<std::string> copied;     // in payload order
  std::vector<std::string> installed;  // equal to the payload afterwards, in payload order
};
// Copies each payload DLL into `target` unless the file there equals it; a file there
// is replaced only when `previous` lists it or it carries a Wine mark, else it is kept
// ("Keep prefix graphics DLL"). Throws the file errors of creating, removing, copying.
PayloadInstall installPayloadDLLs(const std::vector<std::filesystem::path>& payload,
                                  const std::filesystem::path& target,
                                  const std::optional<ManagedManifest>& previous);

// One run of the fix over the bottle at `bottleURL`. `runtimeRoot` is the baseline
// runtime's root (absent: no payload). `inventory` absent means the bottle's Steam
// libraries are scanned. `importer` imports .reg text into the bottle. A false
// `shouldContinue`, asked between steps, ends the run early without error; what was
// done stays, and the manifest is then not written. Throws the file errors, the
// importer's errors, SteamCompatibilityFixError for a failed import, and the manifest
// write's errors.
ApplyResult applyKnownFixes(const std::optional<std::filesystem::path>& runtimeRoot,
                            const std::filesystem::path& bottleURL,
                            const std::optional<std::vector<library::SteamInstalledGame>>& inventory,
                            const RegistryDefaults::Importer& importer, Date now,
                            const std::function<bool()>& shouldContinue = {});

}  // namespace kelmar::graphics::prefix::SteamCompatibilityFixInstaller
