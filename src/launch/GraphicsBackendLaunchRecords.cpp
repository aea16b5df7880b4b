/*
 * Turns launch plans, published routes and earlier launches into new records of the backend a game
 * is prepared with. routedLaunchRecords decides plan by plan and hands the ones it sets aside to
 * stableLaunchRecords; both ask shouldAppendLaunchRecord, so one rule judges repeats.
 * unplannedLaunchRecords covers installed games that have no plan, and withoutLegacyOverrides
 * filters a finished list. Nothing is stored here: callers pass in the launches and the time that
 * stamps the records.
 */
#include "launch/GraphicsBackendLaunchRecords.h"

#include <algorithm>

#include "base/Text.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/prefix/GraphicsDLLArchitecture.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "library/SteamLibraryInventory.h"

namespace fs = std::filesystem;

namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator {

using graphics::plans::GraphicsBackend;
namespace Routing = graphics::wiring::GraphicsBackendRouting;

namespace {

bool isStableFallback(GraphicsBackend backend) {
  return backend == GraphicsBackend::d3DMetal || backend == GraphicsBackend::wineBuiltin ||
         backend == GraphicsBackend::unknown;
}

LaunchRecord preparedRecord(std::uint64_t appID, const std::string& gameName, const std::string& reason,
                            std::vector<std::string> executables, GraphicsBackend backend, LaunchTime now,
                            std::optional<bool> metalFX) {
  LaunchRecord r;
  r.kind = LaunchRecord::Kind::preparedProfile;
  r.id = LaunchRecord::identifier(appID, backend, r.kind, now);
  r.steamAppID = appID;
  r.gameName = gameName;
  r.executableNames = std::move(executables);
  r.backend = backend;
  r.launchedAt = now;
  r.reason = reason;
  r.metalFX = metalFX;
  return r;
}

// A false metalFX is stored as absent; shouldAppendLaunchRecord reads absent as false, so the two
// compare equal. Without executables the names come from the plan's analysis, while a given list
// is used even when empty.
LaunchRecord planRecord(const LaunchPlan& plan, GraphicsBackend backend, LaunchTime now, bool metalFX,
                        std::optional<std::vector<std::string>> executables = std::nullopt) {
  return preparedRecord(plan.steamAppID, plan.gameName, plan.reason,
                        executables ? std::move(*executables) : plan.analysis.executableNames, backend, now,
                        metalFX ? std::optional(true) : std::nullopt);
}

// The latest in stored order, an observed launch winning a tie.
const LaunchRecord* latestLaunchRecord(std::uint64_t appID, const LaunchRecords& launches) {
  const LaunchRecord* latest = nullptr;
  for (const auto& record : launches) {
    if (record.steamAppID != appID) continue;
    if (!latest || record.launchedAt > latest->launchedAt ||
        (record.launchedAt == latest->launchedAt && latest->kind != LaunchRecord::Kind::observedProcess &&
         record.kind == LaunchRecord::Kind::observedProcess)) {
      latest = &record;
    }
  }
  return latest;
}

}  // namespace

bool shouldAppendLaunchRecord(const LaunchPlan& plan, GraphicsBackend backend, LaunchTime now,
                              const LaunchRecords& launches, bool metalFX) {
  const LaunchRecord* latest = latestLaunchRecord(plan.steamAppID, launches);
  if (!latest) return true;
  if (latest->backend == backend && latest->metalFX.value_or(false) == metalFX) {
    // At an interval of 300 seconds, a matching record 299 seconds old holds the new one back and
    // one 300 seconds old lets it through.
    return now - latest->launchedAt >= kLaunchRecordRepeatInterval;
  }
  return true;
}

GraphicsBackend unroutedBackend(const LaunchPlan& plan) {
  if (plan.baselineGraphicsAvailable.value_or(true)) return plan.stableBackend;
  const auto folders = graphics::prefix::GraphicsDLLArchitecture::directories(plan);
  if (!folders) return GraphicsBackend::unknown;
  // One folder of another machine type is enough for unknown; wineBuiltin needs every entry to be
  // i386.
  const bool all32 = std::all_of(folders->begin(), folders->end(), [](const auto& entry) {
    return entry.second == graphics::prefix::GraphicsDLLArchitecture::kMachineI386;
  });
  return all32 ? GraphicsBackend::wineBuiltin : GraphicsBackend::unknown;
}

LaunchRecords stableLaunchRecords(const LaunchPlans& plans, LaunchTime now, const LaunchRecords& launches) {
  LaunchRecords records;
  for (const auto& plan : plans) {
    if (!isStableFallback(plan.recommendedBackend)) continue;
    // An unknown plan is recorded only if it supersedes something. The whole history is searched,
    // not just the latest record: a game once recorded with dxvk gets an unknown record, a game
    // with only d3DMetal records and no MetalFX gets none.
    if (plan.recommendedBackend == GraphicsBackend::unknown) {
      const bool routedBefore = std::any_of(launches.begin(), launches.end(), [&](const LaunchRecord& r) {
        return r.steamAppID == plan.steamAppID &&
               (r.backend == GraphicsBackend::dxmt || r.backend == GraphicsBackend::dxvk ||
                r.backend == GraphicsBackend::mesaGL || r.backend == GraphicsBackend::wineMetalGL ||
                r.metalFX.value_or(false));
      });
      if (!routedBefore) continue;
    }
    if (!shouldAppendLaunchRecord(plan, plan.recommendedBackend, now, launches, false)) continue;
    records.push_back(planRecord(plan, plan.recommendedBackend, now, false));
  }
  return records;
}

// The checks run in order: a prepared WineMetalGL plan, then the confirmed route, then the plan
// alone. The first that fits decides, so a plan yields at most one record.
LaunchRecords routedLaunchRecords(const LaunchPlans& plans, const std::map<std::uint64_t, std::string>& routes,
                                  LaunchTime now, const LaunchRecords& launches,
                                  const std::set<std::string>& wineMetalGLExecutables) {
  LaunchRecords records;
  LaunchPlans setAside;
  const auto appendIfChanged = [&](const LaunchPlan& plan, GraphicsBackend backend, bool metalFX,
                                   std::optional<std::vector<std::string>> executables = std::nullopt) {
    if (shouldAppendLaunchRecord(plan, backend, now, launches, metalFX)) {
      records.push_back(planRecord(plan, backend, now, metalFX, std::move(executables)));
    }
  };
  for (const auto& plan : plans) {
    if (plan.recommendedBackend == GraphicsBackend::wineMetalGL) {
      const auto targets = graphics::installers::WineMetalGLPrefix::targets(plan, now);
      // all_of is true for an empty list, so a plan without targets is ruled out first. If one
      // target is not in the set, the plan goes on to the route checks below.
      const bool prepared = !targets.empty() && std::all_of(targets.begin(), targets.end(), [&](const std::string& t) {
        return wineMetalGLExecutables.contains(Text::lowercased(t));
      });
      if (prepared) {
        appendIfChanged(plan, GraphicsBackend::wineMetalGL, false, targets);
        continue;
      }
    }
    const auto found = routes.find(plan.steamAppID);
    const std::optional<std::string> route = found == routes.end() ? std::nullopt : std::optional(found->second);
    if (route == Routing::kDXMTBackend || route == Routing::kDXMTMetalFXBackend) {
      appendIfChanged(plan, GraphicsBackend::dxmt, route == Routing::kDXMTMetalFXBackend);
      continue;
    }
    if (route == Routing::kD3DMetalMetalFXBackend) {
      appendIfChanged(plan, GraphicsBackend::d3DMetal, true);
      continue;
    }
    // DXMT was recommended but no route above applied, so the record names what the game runs on
    // without one. This stands before the test for a missing entry and so covers games without an
    // entry too.
    if (plan.recommendedBackend == GraphicsBackend::dxmt && plan.dxmtCapable()) {
      appendIfChanged(plan, unroutedBackend(plan), false);
      continue;
    }
    if (!route) continue;
    // These plans keep their recommended backend, and an unknown one must first pass the history
    // test in stableLaunchRecords. What is left after this, such as a dxvk plan, is recorded with
    // its stable backend.
    if (isStableFallback(plan.recommendedBackend)) {
      setAside.push_back(plan);
      continue;
    }
    appendIfChanged(plan, plan.stableBackend, false);
  }
  auto stable = stableLaunchRecords(setAside, now, launches);
  records.insert(records.end(), std::make_move_iterator(stable.begin()), std::make_move_iterator(stable.end()));
  return records;
}

LaunchRecords unplannedLaunchRecords(const std::vector<library::SteamInstalledGame>& inventory, const LaunchPlans& plans,
                                     LaunchTime now, const LaunchRecords& launches) {
  std::set<std::uint64_t> planned;
  for (const auto& plan : plans) planned.insert(plan.steamAppID);
  LaunchRecords records;
  for (const auto& game : inventory) {
    // Planned games belong to routedLaunchRecords; taking them here too could give one game two
    // records in a run.
    if (planned.contains(game.appID)) continue;
    const LaunchRecord* latest = nullptr;
    for (const auto& record : launches) {
      if (record.steamAppID == game.appID && (!latest || record.launchedAt > latest->launchedAt)) latest = &record;
    }
    if (!latest) continue;
    const auto b = latest->backend;
    // The new record says unknown, which is not in this list. Once it is the game's latest, later
    // runs add nothing, so no repeat interval is needed here.
    if (b == GraphicsBackend::dxmt || b == GraphicsBackend::dxvk || b == GraphicsBackend::wineBuiltin ||
        b == GraphicsBackend::mesaGL || b == GraphicsBackend::wineMetalGL) {
      records.push_back(preparedRecord(game.appID, game.name, "", {}, GraphicsBackend::unknown, now, std::nullopt));
    }
  }
  return records;
}

LaunchRecords withoutLegacyOverrides(LaunchRecords records, const fs::path& bottleURL) {
  const auto manifest = graphics::plans::GraphicsBackendInstaller::readManagedManifest(bottleURL / "drive_c/windows/system32");
  if (!manifest) return records;
  std::set<std::uint64_t> configured;
  for (const auto& entry : manifest->appDefaults) configured.insert(entry.steamAppID);
  // Matching is by app ID alone, so one manifest entry removes the game's records whatever backend
  // they name.
  std::erase_if(records, [&](const LaunchRecord& r) { return configured.contains(r.steamAppID); });
  return records;
}

}  // namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator
