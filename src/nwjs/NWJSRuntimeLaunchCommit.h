#pragma once
// What happens to a prepared managed NW.js launch around the moment the wrapper runs it:
// the commit (everything re-checked, the profile folder made, the runtime trial begun,
// a "prepared_profile" launch record), the check that the process running the game is
// really the approved managed runtime and its "observed_process" record; which runtime
// Steam's process log says a launch ran on; and the revert, before a Steam start, of
// runtime trials that never ended accepted. Stateless; everything is read at call time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/plans/GraphicsBackendLaunchRecord.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/NWJSRuntimeLaunchPrepare.h"
#include "nwjs/runtime/RuntimeSelection.h"

namespace kelmar::recipes {
class CompatibilityRecipeExecutor;
}

namespace kelmar::nwjs {

namespace NWJSRuntimeLaunchPreparation {

using Date = std::chrono::system_clock::time_point;
using LaunchRecord = graphics::plans::GraphicsBackendLaunchRecord;

// Commits a prepared launch before the wrapper is told to run it. Throws
// Failure::authorization when the launch options are no longer the managed ones, the
// approved plan has no target or the first target's profile folder would fall outside
// the managed layout; Failure::gameFiles when the game cannot be listed or found, is not
// ready, changed its size on disk or no longer fits its plan's cached scan. Errors of
// creating the profile folder, of beginning the trial and of appending the record pass
// unchanged. Nothing is undone when a later step fails: a folder made or a trial begun
// stays.
void commit(const Launch& launch, const Request& request, const std::filesystem::path& prefix, Date startedAt,
            const recipes::CompatibilityRecipeExecutor& executor, const std::filesystem::path& launchRecordsURL);
// With the default recipe executor, appending to the application's backend-launches.json.
void commit(const Launch& launch, const Request& request, const std::filesystem::path& prefix, Date startedAt);

// What the observation of a running launch reads; every member left empty reads the
// real source (the process table, the window list, the stored window observations,
// observedRuntimeSelection, the system clock).
struct ObservationSources {
  std::function<std::map<std::int32_t, std::string>()> commandLines;
  std::function<std::set<std::int32_t>()> windowOwners;
  std::optional<std::filesystem::path> windowObservationsURL;
  std::function<std::optional<RuntimeSelection>(std::uint64_t appID, Date launchedAt,
                                                const std::optional<library::SteamInstalledGame>& fallbackGame,
                                                const std::string& bottle)>
      runtimeSelection;
  std::function<Date()> now;
};

// The selection the game runs on when it runs, with a window, in a process whose first
// program is the launch's managed executable and Steam's process log names the same
// managed runtime as the approved plan; nothing otherwise. Never throws.
std::optional<RuntimeSelection> observed(const Launch& launch, const std::filesystem::path& prefix, Date startedAt);
std::optional<RuntimeSelection> observed(const Launch& launch, const std::filesystem::path& prefix, Date startedAt,
                                         const ObservationSources& sources);

// Appends the "observed_process" record of the selection to the application's
// backend-launches.json; a failure is logged, never thrown.
void recordObserved(const Launch& launch, const RuntimeSelection& selection, Date startedAt);
// The same into another launch-records file.
void recordObserved(const Launch& launch, const RuntimeSelection& selection, Date startedAt,
                    const std::filesystem::path& launchRecordsURL);

// Whether the first program of the command line (up to its first ".exe" followed by the
// end, white space or a double quote) is the executable: its Windows path in any letter
// case and with either slash, quoted or not, or the bottle's host path of it.
bool isManagedHostCommand(std::string_view commandLine, std::string_view executable);

// The launch record of a managed NW.js launch, without native-module evidence: backend
// unknown, reason "managed_nwjs_runtime", the id's time in whole seconds toward zero.
LaunchRecord record(const Launch& launch, LaunchRecord::Kind kind, const RuntimeSelection& selection,
                    Date startedAt);

}  // namespace NWJSRuntimeLaunchPreparation

// The installed game a launch belongs to.
namespace GameLaunchInstallState {
using Scan = std::function<std::vector<library::SteamInstalledGame>()>;
// The library scan of one bottle folder.
Scan scan(const std::filesystem::path& bottleURL);
// The library scan of the built-in Steam preset's bottle.
Scan defaultScan();
// The scanned game with the app ID (none when the scan lacks it); `fallback` only when
// the scan throws.
std::optional<library::SteamInstalledGame> current(std::uint64_t appID,
                                                   const std::optional<library::SteamInstalledGame>& fallback,
                                                   const Scan& scan = defaultScan());
}  // namespace GameLaunchInstallState

// The runtime the game's first tracked process since `launchedAt` (cut down to a whole
// second) ran on, from Steam's gameprocess_log.txt in the bottle named `bottle`,
// classified by its executable's digest; the game is looked up in that same bottle.
// Every way of giving up is one info line "Attribute the observed runtime" and nothing.
std::optional<RuntimeSelection> observedRuntimeSelection(std::uint64_t appID, std::chrono::system_clock::time_point launchedAt,
                                                         const std::optional<library::SteamInstalledGame>& fallbackGame,
                                                         const std::string& bottle);

// Before a Steam start: every runtime trial still pending or to be restored has the
// game's launch options restored and ends rejected; an automatic one is only rejected;
// an unfinished restore leaves it to be restored at the next start. Never throws.
void revertFailedRuntimeTrials(const recipes::CompatibilityRecipeExecutor& executor,
                               const std::filesystem::path& bottleURL);

}  // namespace kelmar::nwjs
