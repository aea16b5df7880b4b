#pragma once
// The walk of a bottle's Windows application-data folders for the game logs and crash
// dumps of a run, a game scope or a Steam session, within a budget of visited entries.
// Each entry is judged (its type, the time window, the game) before it takes a place
// under the caps, so older or foreign files never crowd out the window's own.
// Synchronous; nothing throws.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/DiagnosticsLogAdapterCatalog.h"
#include "diagnostics/DiagnosticsRecords.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"

namespace kelmar::outcomes::DiagnosticsAppDataScan {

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

// The time test of a game file: the run's window (else the game scope's) from its start
// less 60 s (none for crash artefacts) to its end (or now) plus 60 s; else the session's
// log window; with none of them, every file.
bool isRelevantToRun(const std::filesystem::path& url, const history::DiagnosticsCompatibilityRunSnapshot* run,
                     const diagnostics::DiagnosticsGameLogScope* gameScope, const diagnostics::SteamDiagnosticsSession* session,
                     diagnostics::DiagnosticsDate now, bool isDump);

// Whether a file found in the bottle may be read: a regular file, or a link whose target
// is a regular file inside the bottle (judged by lstat, links resolved).
bool isBottleFile(const std::filesystem::path& url, const std::filesystem::path& prefix);

// A folder that cannot be listed is left out and the walk goes on with the next one.
AppDataScan scanAppData(const std::filesystem::path& prefix, const diagnostics::SteamDiagnosticsSession* session,
                        const history::DiagnosticsCompatibilityRunSnapshot* run,
                        const diagnostics::DiagnosticsGameLogScope* gameLogScope, const diagnostics::DiagnosticsLogAdapterCatalog& catalog,
                        std::chrono::system_clock::time_point now, std::size_t visitBudget);

}  // namespace kelmar::outcomes::DiagnosticsAppDataScan
