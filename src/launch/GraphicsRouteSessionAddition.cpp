/*
 * Adds DXMT routes for newly offered games to a session whose table is already confirmed.
 * Candidates are filtered by the session's known and declined lists, then by whether they are
 * running, and a trial table shows which of them would really be routed. Existing routes must
 * survive the trial unchanged, or nothing is published. The final table then follows the same path
 * as a full publication: saved as pending, imported, read back, confirmed. Running games are
 * declined and saved before the trial, so that decision holds even when the addition is refused.
 */
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/Text.h"
#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"
#include "launch/GraphicsRoutePublisher.h"
#include "library/BottleDrives.h"
#include "steam/SteamProcessMonitor.h"

namespace fs = std::filesystem;

namespace kelmar::launch::GraphicsRoutePublisher {

namespace Routing = graphics::wiring::GraphicsBackendRouting;
namespace BottleDrives = kelmar::library::BottleDrives;

namespace {

constexpr std::string_view kNotAddedLabel = "Session graphics routes not added";

// Merging through a set gives a sorted list without duplicates: {30, 10} and {10, 20} become {10,
// 20, 30}.
std::vector<std::uint64_t> sessionAscendingUnion(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  std::set<std::uint64_t> all(a.begin(), a.end());
  all.insert(b.begin(), b.end());
  return {all.begin(), all.end()};
}

std::set<std::uint64_t> sessionAppIDs(const std::vector<Game>& games) {
  std::set<std::uint64_t> ids;
  for (const auto& game : games) ids.insert(game.appID);
  return ids;
}

// DXMT is passed as available without a parameter because publishSessionAddition returns early
// unless the stored state says so.
Routing::Table sessionTable(const Directories& intent, const std::vector<BottleDrives::Drive>& drives, bool metalFX,
                            bool dxmtMetalFX) {
  return Routing::table(intent.dxmt(), intent.other(), drives, true, intent.metalFX(), metalFX, intent.dxmtMetalFX(),
                        dxmtMetalFX);
}

}  // namespace

std::optional<std::vector<std::string>> sessionCommandLines() {
  const auto lines = steam::SteamProcessMonitor::processCommandLines();
  // An empty list is treated as a failed read, since at least this process should be listed.
  // Otherwise every game would look as if it were not running.
  if (lines.empty()) return std::nullopt;
  std::vector<std::string> commands;
  commands.reserve(lines.size());
  for (const auto& [pid, line] : lines) commands.push_back(line);
  return commands;
}

// The trailing separator keeps a folder from matching a longer name: `c:\games\foo\` is found in
// `C:\Games\Foo\a.exe` but not in `C:\Games\Foobar\a.exe`. Lower-casing both sides makes the match
// independent of case, and either path form is enough.
bool runs(const std::string& path, const std::string& windowsDirectory, const std::vector<std::string>& commands) {
  const std::string windows = Text::lowercased(windowsDirectory) + "\\";
  const std::string unix = Text::lowercased(path) + "/";
  return std::any_of(commands.begin(), commands.end(), [&](const std::string& command) {
    const std::string lower = Text::lowercased(command);
    return lower.find(windows) != std::string::npos || lower.find(unix) != std::string::npos;
  });
}

std::set<std::uint64_t> publishSessionAddition(const SessionAdditionInputs& in) {
  const std::string path = bottlePath(in.bottleURL);
  const auto stored = loadState(path, in.storeURL);
  if (!stored) return {};
  // A pending table means the registry's content is unproven, so there is no reliable base to
  // extend. After a failed import or read-back below, further additions therefore stop here until
  // a state without a pending table is saved.
  if (!stored->confirmed || stored->pending || !stored->directories || !stored->dxmtAvailable.value_or(false)) return {};
  const Directories& directories = *stored->directories;
  auto drives = BottleDrives::drives(in.bottleURL);

  // A state without a known list falls back to the games its intent already routes.
  const std::set<std::uint64_t> known =
      stored->sessionKnownAppIDs ? std::set<std::uint64_t>(stored->sessionKnownAppIDs->begin(), stored->sessionKnownAppIDs->end())
                                 : sessionAppIDs(directories.routedGames());
  const std::vector<std::uint64_t> declined = stored->sessionDeclinedAppIDs.value_or(std::vector<std::uint64_t>{});
  std::vector<Game> candidates;
  for (const auto& game : in.games) {
    if (!known.contains(game.appID) && std::find(declined.begin(), declined.end(), game.appID) == declined.end()) {
      candidates.push_back(game);
    }
  }
  // Leaving here spares the process listing when every offered game is already known or declined.
  if (candidates.empty()) return {};

  const auto commands = in.runningCommands ? in.runningCommands() : sessionCommandLines();
  if (!commands) {
    core::KelmarLog::info(kNotAddedLabel, "the process list could not be read");
    return {};
  }
  std::vector<std::uint64_t> running;
  std::vector<Game> fresh;
  for (const auto& candidate : candidates) {
    const auto windows = BottleDrives::windowsDirectory(candidate.path, drives);
    // A folder with no Windows path on the current drives is neither declined nor marked as known,
    // so a later mapping can still make it routable.
    if (!windows) continue;  // offered again next time
    if (runs(candidate.path, *windows, *commands)) {
      running.push_back(candidate.appID);
    } else {
      fresh.push_back(candidate);
    }
  }
  const std::vector<std::uint64_t> newDeclined = sessionAscendingUnion(declined, running);
  // Saved at once and on a copy of the loaded state, so the confirmed table stays as it was. From
  // then on the filter above skips these games, even after they exit, until a full publication
  // empties the declined list.
  if (!running.empty()) {
    State declinedState = *stored;
    declinedState.sessionDeclinedAppIDs = newDeclined;
    saveState(declinedState, in.storeURL);
  }
  if (fresh.empty()) return {};

  const std::set<std::uint64_t> freshIDs = sessionAppIDs(fresh);
  const std::set<std::uint64_t> routedIDs = sessionAppIDs(directories.routedGames());
  std::vector<Game> others;
  // Other folders block routes that touch them, so a game that is routed or about to be must not
  // appear among them. Duplicates are dropped only when both app ID and path are equal; one app ID
  // with two folders keeps both as bounds.
  const auto addOther = [&](const Game& game) {
    if (freshIDs.contains(game.appID) || routedIDs.contains(game.appID)) return;
    if (std::find(others.begin(), others.end(), game) != others.end()) return;
    others.push_back(game);
  };
  for (const auto& game : directories.otherGames) addOther(game);
  for (const auto& game : in.bounds) addOther(game);
  const bool metalFX = stored->metalFXAvailable.value_or(false);
  const bool dxmtMetalFX = stored->dxmtMetalFXAvailable.value_or(false);
  // Added games go after the existing DXMT games, and the other backends' lists are passed
  // through. `others` is captured by reference and must be filled before the first call.
  const auto intentWith = [&](const std::vector<Game>& added) {
    std::vector<Game> dxmtGames = directories.dxmtGames;
    dxmtGames.insert(dxmtGames.end(), added.begin(), added.end());
    return Directories::make(std::move(dxmtGames), others, directories.dxmtMiddleware,
                             directories.metalFXGames.value_or(std::vector<Game>{}),
                             directories.dxmtMetalFXGames.value_or(std::vector<Game>{}));
  };
  const Routing::Table trialTable = sessionTable(intentWith(fresh), drives, metalFX, dxmtMetalFX);

  // Each fresh game is checked alone against the trial table. A path missing from the unapplied
  // set means its DXMT route really applies, so games the table rejected drop out here.
  std::vector<Game> applied;
  for (const auto& game : fresh) {
    Directories alone;
    alone.dxmtGames = {game};
    if (!unapplied(alone, trialTable.routes, drives).contains(game.path)) applied.push_back(game);
  }
  std::set<std::string> trialEntries;
  for (const auto& route : trialTable.routes) trialEntries.insert(route.entry());
  // Routes are compared by their full entry, so one that kept its folder but changed in any other
  // part of the entry counts as changed. One missing entry refuses the whole addition.
  const bool keepsExisting = std::all_of(stored->confirmed->begin(), stored->confirmed->end(),
                                         [&](const Route& route) { return trialEntries.contains(route.entry()); });
  if (!keepsExisting || applied.empty()) {
    std::vector<std::uint64_t> ids;
    for (const auto& game : fresh) ids.push_back(game.appID);
    core::KelmarLog::info(kNotAddedLabel,
                          fmt::format("the table would change an existing route or route none of [{}]", fmt::join(ids, ", ")));
    return {};
  }

  const Directories finalIntent = intentWith(applied);
  const bool fromPlans = stored->fromPlans.value_or(false);
  const std::vector<std::uint64_t> appliedIDs = [&] {
    std::vector<std::uint64_t> ids;
    for (const auto& game : applied) ids.push_back(game.appID);
    return ids;
  }();
  // Only routed games join the known list. A fresh game left out of `applied` stays unknown and
  // can be offered again.
  const std::vector<std::uint64_t> newKnown = sessionAscendingUnion({known.begin(), known.end()}, appliedIDs);
  Directories tableIntent = finalIntent;
  // Without DXMT-with-MetalFX its games move to the plain DXMT list, as in the full publication,
  // so the saved intent describes the routes that are written.
  if (!dxmtMetalFX) {
    std::vector<Game> dxmtGames = finalIntent.dxmtGames;
    if (finalIntent.dxmtMetalFXGames) {
      dxmtGames.insert(dxmtGames.end(), finalIntent.dxmtMetalFXGames->begin(), finalIntent.dxmtMetalFXGames->end());
    }
    tableIntent = Directories::make(std::move(dxmtGames), finalIntent.otherGames, finalIntent.dxmtMiddleware,
                                    finalIntent.metalFXGames.value_or(std::vector<Game>{}), {});
  }

  // The final table uses the drives as they are now, not those read before the process check and
  // the trial.
  drives = BottleDrives::drives(in.bottleURL);
  const std::string finalPath = bottlePath(in.bottleURL);
  const Routing::Table table = sessionTable(tableIntent, drives, metalFX, dxmtMetalFX);
  const std::int64_t bytes = queryBytes(table.routes);
  if (bytes > kMaximumTableBytes) throw GraphicsRoutePublisherError::tableTooLarge(bytes);

  // The document is read again because `stored` is an older snapshot: the declined games may have
  // been saved since. Only the pending table and the retarget change.
  State ahead = loadStateForWriting(finalPath, in.storeURL).value_or(State::of(finalPath));
  ahead.pending = table.routes;
  ahead.launchRetarget.reset();
  saveState(ahead, in.storeURL);

  const std::string text = Routing::registryContent(table.routes);
  // The runtime locator is dereferenced when the importer or the exporter is empty, so it may be
  // null only if both are supplied.
  const std::int32_t status = in.importer ? in.importer(text)
                                          : core::WineRunner::importRegistryContent(text, in.bottle, *in.runtimeLocator, in.stop);
  if (status != 0) throw GraphicsRoutePublisherError::importFailed(status);
  const auto exported = in.exporter ? in.exporter(Routing::kRoutesKeyPath)
                                    : core::WineRunner::exportRegistryKey(Routing::kRoutesKeyPath, in.bottle,
                                                                          *in.runtimeLocator, in.stop);
  if (!exported) throw GraphicsRoutePublisherError::readBackMismatch();
  const auto readBack = Routing::exportedRoutesHex(*exported);
  if (!readBack || *readBack != Routing::routesHex(table.routes)) throw GraphicsRoutePublisherError::readBackMismatch();

  // A new state leaves `pending` absent, which lets the next addition pass the check at the start.
  // The availability flags are carried over from the loaded state, not tested again.
  auto confirmed = State::of(finalPath);
  confirmed.confirmed = table.routes;
  confirmed.directories = tableIntent;
  confirmed.fromPlans = fromPlans;
  confirmed.dxmtAvailable = true;
  confirmed.metalFXAvailable = metalFX;
  confirmed.dxmtMetalFXAvailable = dxmtMetalFX;
  confirmed.sessionKnownAppIDs = newKnown;
  confirmed.sessionDeclinedAppIDs = newDeclined;
  saveState(confirmed, in.storeURL);
  return {appliedIDs.begin(), appliedIDs.end()};
}

}  // namespace kelmar::launch::GraphicsRoutePublisher
