// The settlement of a launch-prepare receipt: a written table becomes the confirmed
// one, a table that was certainly not written is dropped, an uncertain one stays
// pending (which holds back every further route change until the next publication);
// a written table also records launches for the games whose backend changed.
#include <algorithm>

#include "core/KelmarLog.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "launch/GraphicsBackendLaunchRecords.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "library/BottleDrives.h"

namespace kelmar::launch {

namespace fs = std::filesystem;
namespace Store = graphics::plans::GraphicsBackendPlanStore;
namespace BottleDrives = kelmar::library::BottleDrives;

// Acts only when the stored state still carries a launch retarget with this nonce, so a receipt
// for an earlier preparation, or a second one after the settled state was saved, changes nothing.
// The state is settled and saved first. Launch records follow only for a written outcome that
// comes with a plan.
void LaunchPrepareService::settle(const std::string& nonce, LaunchPrepare::Outcome outcome,
                                  const std::optional<Plan>& plan, std::optional<Date> effectiveAt,
                                  const fs::path& prefix, const SettlementPaths& paths) {
  using Outcome = LaunchPrepare::Outcome;
  std::optional<GraphicsRoutePublisher::State> read;
  try {
    read = GraphicsRoutePublisher::loadState(GraphicsRoutePublisher::bottlePath(prefix), paths.storeURL);
  } catch (...) {
    return;
  }
  if (!read || !read->launchRetarget || read->launchRetarget->nonce != nonce) return;
  GraphicsRoutePublisher::State state = *read;
  const GraphicsRoutePublisher::LaunchRetarget retarget = *state.launchRetarget;
  // Must be taken before the switch, which replaces the confirmed table when the outcome is
  // written. The comparison further down needs the old routes to tell which games changed.
  const std::vector<Route> oldConfirmed = state.confirmed.value_or(std::vector<Route>{});
  const std::string word(LaunchPrepare::rawValue(outcome));

  switch (outcome) {
    case Outcome::written: {
      state.confirmed = state.pending;
      state.pending.reset();
      state.directories = retarget.directories;
      auto known = state.sessionKnownAppIDs.value_or(std::vector<std::uint64_t>{});
      // The list stays sorted and the settled game is added once: with 10 and 30 known, app 20
      // gives 10, 20, 30, while settling app 30 leaves the list as it was.
      if (std::find(known.begin(), known.end(), retarget.appID) == known.end()) known.push_back(retarget.appID);
      std::sort(known.begin(), known.end());
      state.sessionKnownAppIDs = known;
      state.launchRetarget.reset();
      break;
    }
    // The pending table is kept on purpose here, since it may or may not be the one now on disk.
    // Only the retarget is cleared, so the same receipt cannot be settled again.
    case Outcome::conflict:
    case Outcome::failed:
      core::KelmarLog::info("Launch preparation",
                            "route table state unknown after " + word + "; no more route changes until Steam stops");
      state.launchRetarget.reset();
      break;
    default:
      state.pending.reset();
      state.launchRetarget.reset();
      break;
  }
  core::KelmarLog::info("Launch preparation outcome", word);
  try {
    GraphicsRoutePublisher::saveState(state, paths.storeURL);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Record launch preparation outcome", error);
  }

  if (outcome != Outcome::written || !plan) return;
  try {
    const auto existing = Store::loadLaunches(paths.launchesURL);
    const auto drives = BottleDrives::drives(prefix);
    // The settled plan goes in first and stored plans for the same app ID are skipped, so the plan
    // passed in wins and index 0 is the settled game in the loop below.
    std::vector<Plan> plans{*plan};
    try {
      for (auto& stored : Store::load(paths.plansURL)) {
        if (stored.steamAppID != plan->steamAppID) plans.push_back(std::move(stored));
      }
    } catch (...) {
      // Without the stored plans only the settled game is recorded.
    }
    // Both tables are resolved with the same plans and drives, so a difference between the two
    // results comes from the routes alone.
    const auto before = GraphicsRoutePublisher::confirmedRoutes(plans, oldConfirmed, drives);
    const auto after =
        GraphicsRoutePublisher::confirmedRoutes(plans, state.confirmed.value_or(std::vector<Route>{}), drives);
    std::vector<Plan> changed;
    for (std::size_t index = 0; index < plans.size(); ++index) {
      const auto id = plans[index].steamAppID;
      const auto was = before.find(id);
      const auto is = after.find(id);
      // A game differs when it has a route on one side only, or on both sides with unequal values;
      // absent from both counts as unchanged. The settled game is recorded even when its route
      // stayed the same.
      const bool differs = (was == before.end()) != (is == after.end()) ||
                           (was != before.end() && is != after.end() && was->second != is->second);
      if (index == 0 || differs) changed.push_back(plans[index]);
    }
    // Cut to whole seconds, so 12:00:05.8 is recorded as 12:00:05. Without an effective time the
    // current time is used.
    const Date stamp = std::chrono::time_point_cast<std::chrono::seconds>(effectiveAt.value_or(Clock::now()));
    auto records = GraphicsBackendSteamLaunchCoordinator::routedLaunchRecords(changed, after, stamp, existing, {});
    records = GraphicsBackendSteamLaunchCoordinator::withoutLegacyOverrides(std::move(records), prefix);
    Store::appendLaunchRecords(records, paths.launchesURL, Clock::now());
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Record launch-prepared graphics backend", error);
  }
}

}  // namespace kelmar::launch
