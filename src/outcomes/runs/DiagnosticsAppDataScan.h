#pragma once
// The walk of a bottle's Windows application-data folders for the game logs and crash
// dumps of one run, within a budget of visited entries. So far judged for a run alone
// (no Steam session or game scope yet). Synchronous; nothing throws.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/DiagnosticsLogAdapterCatalog.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"

namespace kelmar::diagnostics::DiagnosticsPackageBuilder {

inline constexpr std::size_t kGameLogCap = 80;
inline constexpr std::size_t kCrashDumpCap = 40;
inline constexpr std::size_t kOwnershipHeadBytes = 8192;

struct AppDataScan {
  std::vector<std::filesystem::path> gameLogs;
  std::vector<std::filesystem::path> crashDumps;
  bool truncated = false;  // the visit budget ran out
};

// drive_c/users/<user>/AppData/{LocalLow,Local,Roaming} that exist as real folders (no
// step of them a link), leaving out the Public, Default and Default User folders.
std::vector<std::filesystem::path> windowsAppDataRoots(const std::filesystem::path& prefix);
bool looksLikeGameLog(const std::filesystem::path& url);
// A path below a crashpad, crashes, crashdumps or dumps folder (any case).
bool isCrashReportPath(const std::filesystem::path& url);
// The run's install folder name: the one after "common" in its executable's path, else
// the executable's own folder.
std::optional<std::string> installDirectoryName(const history::DiagnosticsCompatibilityRunSnapshot& run);
// A Unity player log names the install folder it was written by; another game's is not
// the run's. True without a run, a folder or a readable name.
bool declaresOwnership(const std::filesystem::path& url, const history::DiagnosticsCompatibilityRunSnapshot* run);

AppDataScan scanAppData(const std::filesystem::path& prefix, const history::DiagnosticsCompatibilityRunSnapshot* run,
                        const DiagnosticsLogAdapterCatalog& catalog, std::chrono::system_clock::time_point now,
                        std::size_t visitBudget);

}  // namespace kelmar::diagnostics::DiagnosticsPackageBuilder
