/*
 * Declares two ways in: sync always builds and commits a plan once its checks pass and drive_c
 * exists, while syncAfterInitialization first looks for a difference. The planning, record and
 * cache rules they use are declared as separate functions. The record read at the start of one
 * sync decides what that sync may delete and is replaced at its end.
 */
#pragma once
// Keeps the Steam bottle's managed graphics DLLs (system32 and syswow64) identical to
// the current Wine runtime's, in one transaction with backups, recording what it placed
// in drive_c/windows/.kelmar-baseline-managed.json. A runtime outside the application's
// runtime folder may not write into the application's own Steam bottle.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "baseline/SteamBaselinePrefixBaselineSyncChecks.h"
#include "baseline/digests/SteamBaselineRuntimeFingerprint.h"

namespace kelmar::platform {
class UserDefaults;
}

namespace kelmar::baseline {

class SteamBaselineRuntime;

struct PrefixBaselineManifest {
  // Bottle-relative paths such as drive_c/windows/system32/dxgi.dll, sorted before writing. A path
  // listed here permits a later sync to delete that file.
  std::vector<std::string> managedFiles;
  // Absent when no fingerprint was passed and none could be carried over; the next sync that has
  // one then clears the Steam caches.
  std::optional<SteamBaselineRuntimeFingerprint> runtimeFingerprint;
  std::string runtimeRootPath;
  bool operator==(const PrefixBaselineManifest&) const = default;
};

struct SteamBaselinePrefixBaselineSyncResult {
  std::vector<std::string> copiedFiles;
  // Empty only when the bottle had no drive_c and nothing was synced.
  std::optional<std::filesystem::path> manifestURL;
  std::vector<std::string> clearedCachePaths;
  bool operator==(const SteamBaselinePrefixBaselineSyncResult&) const = default;
};

struct ManagedArchitecture {
  std::string sourceDirectory;
  std::string manifestPrefix;
  // Compared with the machine field of each source DLL when the application's own bottle is
  // synced.
  uint16_t machine = 0;
  // Names whose absence is an error when a complete runtime is demanded; other managed names may
  // be missing.
  std::set<std::string> requiredDLLNames;
};

namespace SteamBaselinePrefixBaselineSynchronizer {

inline constexpr const char* kManifestRelativePath = "drive_c/windows/.kelmar-baseline-managed.json";

const std::vector<std::string>& managedDLLNames();
const std::set<std::string>& providerDLLNames();
const std::set<std::string>& openWineBridgeDLLNames();
const std::vector<ManagedArchitecture>& managedArchitectures();

SteamBaselinePrefixBaselineSyncResult sync(const SteamBaselineRuntime& runtime, const std::filesystem::path& steamPrefixURL,
                                           const std::optional<SteamBaselineRuntimeFingerprint>& fingerprint,
                                           const SteamBaselinePrefixBaselineSyncHooks& hooks,
                                           const platform::UserDefaults& defaults, bool d3d11WrapperRequested);

// Can throw whatever sync throws, since it hands over to it when a difference is found.
void syncAfterInitialization(const SteamBaselineRuntime& runtime, const std::filesystem::path& steamPrefixURL,
                             const platform::UserDefaults& defaults, bool d3d11WrapperRequested);

// Throws for a marked dxgi.dll, a path outside its boundary or, when completeness is required, a
// missing DLL. It does not check that sources are valid executables; sync does that afterwards.
std::vector<PlannedManagedFile> planManagedFiles(const SteamBaselineRuntime& runtime, const std::filesystem::path& wineRoot,
                                                 const std::filesystem::path& steamPrefixURL,
                                                 const std::filesystem::path& system32, const std::filesystem::path& syswow64,
                                                 bool requireCompletePortableExecutables,
                                                 const std::map<std::string, std::filesystem::path>& providerPlaceholders);

std::filesystem::path baselineSourceURL(const std::string& name, const std::filesystem::path& sourceDirectory);
std::optional<PrefixBaselineManifest> readManifest(const std::filesystem::path& location);
bool shouldClearSteamCaches(const std::optional<PrefixBaselineManifest>& previousManifest,
                            const std::optional<SteamBaselineRuntimeFingerprint>& currentFingerprint);

}  // namespace SteamBaselinePrefixBaselineSynchronizer
}  // namespace kelmar::baseline
