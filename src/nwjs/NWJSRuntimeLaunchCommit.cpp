/*
 * Turns an approved NW.js launch into folders and launch records, in two stages. Before the start,
 * commit checks the request again against the files now on disk, creates the profile folder,
 * begins a trial if one was approved and appends a prepared-profile record; a failed check throws.
 * Once the game is up, observed looks for its running process and returns a runtime selection only
 * if that process and its runtime match what was approved, and recordObserved appends that
 * selection as a second record. Observation is best effort: its errors are logged, not thrown.
 * Both records are built by record, so they share one shape and differ by kind.
 */
#include "nwjs/NWJSRuntimeLaunchCommit.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "evidence/SteamAppRunAttribution.h"
#include "evidence/SteamGameWindowObservation.h"
#include "graphics/plans/services/GraphicsBackendLaunchPreparation.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "nwjs/runtime/NWJSRuntimeProfileDoctorPaths.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "steam/SteamProcessMonitor.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation {

namespace fs = std::filesystem;
namespace PlanStore = graphics::plans::GraphicsBackendPlanStore;

namespace {

// Scans the bottle anew instead of using the game held in the launch, so commit compares against
// the present state. A scan that throws and a game that is not found both end as the same
// gameFiles failure.
library::SteamInstalledGame installedGame(const Request& request, const fs::path& prefix) {
  std::vector<library::SteamInstalledGame> games;
  try {
    games = library::SteamLibraryInventoryScanner::scan(prefix);
  } catch (...) {
    throw Failure::gameFiles();
  }
  const auto found =
      std::find_if(games.begin(), games.end(), [&](const auto& game) { return game.appID == request.appID; });
  if (found == games.end()) throw Failure::gameFiles();
  return *found;
}

// The folder is made wherever the target names, so the target must lie where the
// managed layout keeps profiles, with links resolved in the part that exists: a link
// planted in the bottle cannot send the folder out of it.
bool profileIsContained(const fs::path& profileURL, const fs::path& prefix) {
  using NWJSRuntimeProfileDoctor::isContained;
  const NWJSRuntimeProfile::Layout layout{prefix};
  const fs::path driveC = prefix / "drive_c";
  // Each level is tested against its parent, not just the profile against the bottle: a managed
  // root that resolves to another folder of the same bottle would pass a single test against the
  // prefix, but fails here.
  return isContained(layout.rootURL(), driveC) && isContained(driveC, prefix) &&
         isContained(layout.profilesRootURL(), layout.rootURL()) && isContained(profileURL, layout.profilesRootURL());
}

// Puts both sides of a comparison in one form: "C:\Games\NW.exe" becomes "c:/games/nw.exe". The
// root locale keeps the result independent of the user's language; under Turkish rules "I" would
// not become "i". firstProgramEnd relies on the lower case, as its pattern is case-sensitive.
icu::UnicodeString slashedLowercase(std::string_view text) {
  icu::UnicodeString out = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  out.findAndReplace(u"\\", u"/");
  out.toLower(icu::Locale::getRoot());
  return out;
}

// The end of the first ".exe" that closes a program path: followed by the end, white
// space or a double quote. -1 when there is none.
int32_t firstProgramEnd(const icu::UnicodeString& commandLine) {
  // Compiled once and deliberately never destroyed, so it stays usable during process exit. A
  // failed compile leaves null, and every later call then answers -1.
  static const std::unique_ptr<icu::RegexPattern>& pattern = *new std::unique_ptr<icu::RegexPattern>([] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(R"(\.exe(?=$|[\s"]))"), 0, status));
    return U_SUCCESS(status) ? std::move(compiled) : nullptr;
  }());
  if (!pattern) return -1;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(commandLine, status));
  if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status)) return -1;
  const int32_t end = matcher->end(status);
  return U_SUCCESS(status) ? end : -1;
}

// The bottle's name as the observation hands it on: the folder's last component.
std::string bottleName(const fs::path& prefix) {
  fs::path normal = prefix.lexically_normal();
  // A trailing slash survives normalisation and leaves an empty filename: "/bottles/Game/" has to
  // step up to "/bottles/Game" before its last component is "Game".
  if (normal.filename().empty()) normal = normal.parent_path();
  return normal.filename().string();
}

}  // namespace

// Only the text up to the first program end counts, so a launcher that merely names the executable
// among its arguments does not match. The program must be the whole head or follow a space or
// quote, which keeps a longer path with the same ending from passing.
bool isManagedHostCommand(std::string_view commandLine, std::string_view executable) {
  const icu::UnicodeString line = slashedLowercase(commandLine);
  const icu::UnicodeString program = slashedLowercase(executable);
  const int32_t end = firstProgramEnd(line);
  if (end < 0 || program.isEmpty()) return false;
  const icu::UnicodeString head = line.tempSubString(0, end);
  if (head == program) return true;
  if (head.endsWith(icu::UnicodeString(u" ") + program)) return true;
  if (head.endsWith(icu::UnicodeString(u"\"") + program)) return true;
  // A host process list shows a Windows program by the bottle's path of it.
  if (program.length() > 3 && head.endsWith(icu::UnicodeString(u"/drive_c/") + program.tempSubString(3))) return true;
  return false;
}

std::optional<RuntimeSelection> observed(const Launch& launch, const fs::path& prefix, Date startedAt) {
  return observed(launch, prefix, startedAt, ObservationSources{});
}

// An unset source falls back to the live system, so a caller can replace any single input. Nothing
// is returned unless the run is attributed as running, its command line is the approved executable
// and the runtime seen is the approved one.
std::optional<RuntimeSelection> observed(const Launch& launch, const fs::path& prefix, Date startedAt,
                                         const ObservationSources& sources) {
  try {
    const auto commandLines =
        sources.commandLines ? sources.commandLines() : steam::SteamProcessMonitor::processCommandLines();
    // A window list that is unavailable is treated as one with no owners.
    const auto windowOwners = sources.windowOwners
                                  ? sources.windowOwners()
                                  : steam::SteamProcessMonitor::windowOwnerProcessIDsIfAvailable().value_or(
                                        std::set<std::int32_t>{});
    const auto observations = evidence::SteamGameWindowObservationStore::load(
        sources.windowObservationsURL.value_or(core::AppPaths::compatibilityWindowObservationsURL()));
    const Date now = sources.now ? sources.now() : std::chrono::system_clock::now();

    const auto state = evidence::SteamAppRunAttribution::state(launch.plan, commandLines, windowOwners, observations,
                                                               launch.baselineProcessIDs, startedAt, now);
    const auto* running = std::get_if<evidence::AttributedRunState::Running>(&state.value);
    if (!running) return std::nullopt;
    // Looked up in the same snapshot the attribution used, so the process ID cannot meanwhile have
    // come to mean another program.
    const auto line = commandLines.find(running->processID);
    if (line == commandLines.end() || !isManagedHostCommand(line->second, launch.executable)) return std::nullopt;

    // The selection lookup gets whole seconds, rounded down: a start at 12:00:05.7 is asked for as
    // 12:00:05. The attribution above gets the exact time.
    const Date launchedAt = std::chrono::floor<std::chrono::seconds>(startedAt);
    const std::optional<library::SteamInstalledGame> fallback = launch.game;
    const auto selection = sources.runtimeSelection
                               ? sources.runtimeSelection(launch.game.appID, launchedAt, fallback, bottleName(prefix))
                               : observedRuntimeSelection(launch.game.appID, launchedAt, fallback, bottleName(prefix));
    if (!selection || !launch.approved.runtimeSelection.isSameManagedRuntime(*selection)) return std::nullopt;
    return selection;
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Observe the NW.js wrapper's runtime", error);
  } catch (...) {
    core::KelmarLog::failure("Observe the NW.js wrapper's runtime", std::current_exception());
  }
  return std::nullopt;
}

void recordObserved(const Launch& launch, const RuntimeSelection& selection, Date startedAt) {
  recordObserved(launch, selection, startedAt, core::AppPaths::compatibilityBackendLaunchesURL());
}

// A failure to write is logged and dropped, since the game is already running by then.
void recordObserved(const Launch& launch, const RuntimeSelection& selection, Date startedAt,
                    const fs::path& launchRecordsURL) {
  try {
    PlanStore::appendLaunchRecords({record(launch, LaunchRecord::Kind::observedProcess, selection, startedAt)},
                                   launchRecordsURL, std::chrono::system_clock::now());
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Record NW.js wrapper observed runtime", error);
  } catch (...) {
    core::KelmarLog::failure("Record NW.js wrapper observed runtime", std::current_exception());
  }
}

LaunchRecord record(const Launch& launch, LaunchRecord::Kind kind, const RuntimeSelection& selection,
                    Date startedAt) {
  LaunchRecord out;
  // The kind goes into the identifier along with the game and start time, as the prepared and
  // observed records of one launch can agree on everything else in it.
  out.id = LaunchRecord::identifier(launch.game.appID, graphics::plans::GraphicsBackend::unknown, kind, startedAt);
  out.steamAppID = launch.game.appID;
  out.gameName = launch.game.name;
  out.executableNames = launch.plan.analysis.executableNames;
  out.backend = graphics::plans::GraphicsBackend::unknown;
  out.launchedAt = startedAt;
  out.reason = "managed_nwjs_runtime";
  out.kind = kind;
  out.runtimeSelection = selection;
  return out;
}

// Every check precedes create_directories, so a refused launch leaves no new profile folder
// behind. Errors from the later steps reach the caller too.
void commit(const Launch& launch, const Request& request, const fs::path& prefix, Date startedAt,
            const recipes::CompatibilityRecipeExecutor& executor, const fs::path& launchRecordsURL) {
  if (!isConfigured(request, prefix, executor)) throw Failure::authorization();
  if (launch.approved.targets.empty()) throw Failure::authorization();
  const auto& target = launch.approved.targets.front();

  const library::SteamInstalledGame game = installedGame(request, prefix);
  if (!game.isReadyForAnalysis() || game.needsUpdateBeforeLaunch()) throw Failure::gameFiles();
  // The approval rests on the files as they were analysed; a changed size, or a scan the plan
  // store no longer accepts for this game, means they may differ now.
  if (game.sizeOnDisk != launch.game.sizeOnDisk) throw Failure::gameFiles();
  if (!PlanStore::canReuseCachedScan(launch.plan, game)) throw Failure::gameFiles();

  if (!profileIsContained(target.profileURL, prefix)) throw Failure::authorization();
  // Must follow the containment check, because it makes every missing parent as well. A folder
  // that already exists is no error.
  fs::create_directories(target.profileURL);

  if (launch.approved.trialToStart) {
    executor.beginRuntimeWrapperTrial(*launch.approved.trialToStart, std::chrono::system_clock::now(),
                                      request.automatic);
  }

  // States the approved selection, not one seen running; that is left to the observed-process
  // record. The detected native modules are added to this record only.
  LaunchRecord prepared = record(launch, LaunchRecord::Kind::preparedProfile, launch.approved.runtimeSelection, startedAt);
  prepared.nativeModules = launch.approved.detection.nativeModules;
  PlanStore::appendLaunchRecords({prepared}, launchRecordsURL, std::chrono::system_clock::now());
}

void commit(const Launch& launch, const Request& request, const fs::path& prefix, Date startedAt) {
  commit(launch, request, prefix, startedAt, recipes::CompatibilityRecipeExecutor(),
         core::AppPaths::compatibilityBackendLaunchesURL());
}

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation
