/*
 * Supplies fixed data for showing Home in its different states. Each scene pairs a name with a
 * function that builds the screen's inputs, starting from one of three helpers that stack up:
 * base, then appleReady, then complete. The scene then sets its primary action and whatever else
 * sets it apart. Recent games come separately, from sample run records given to a model whose
 * clock, documents and artwork are all fixed here.
 */
#include "HomeScenes.h"

#include <chrono>

namespace kelmar::testing {
namespace {

using S = ui::SteamGatewayScenario;
using A = ui::SteamGatewayPrimaryAction;
using AK = ui::SteamGatewayPrimaryAction::Kind;
namespace Case = host::AppleGraphicsSupportCase;

// Marks the runtime reports as already loaded, which suits every scene but checking-setup; that
// one sets the flag back to false.
ui::HomeScreenInputs base(S scenario) {
  ui::HomeScreenInputs in;
  in.scenario = scenario;
  in.runtimeReportsHydrated = true;
  return in;
}

ui::HomeScreenInputs appleReady(S scenario) {
  auto in = base(scenario);
  in.appleGraphicsSupportState = {Case::Ready{"3.0"}};
  in.componentReady = true;
  return in;
}

ui::HomeScreenInputs complete(S scenario) {
  auto in = appleReady(scenario);
  in.runtimeReady = true;
  in.isSteamInstalled = true;
  return in;
}

// Hours count back from 20:00 on 16 December 2026, not from the model's clock. Passing 1 gives
// 19:00 that day; passing 80 gives 20 - 80 = -60 hours from midnight, so noon on 13 December. The
// id joins app and hours, so two records of one game need different hours.
history::LocalCompatibilityRunRecord record(std::uint64_t app, int hoursAgo, std::string name) {
  const auto at = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours(20 - hoursAgo);
  history::LocalCompatibilityRunRecord r;
  r.steamAppID = app;
  r.processID = 100;
  r.id = std::to_string(app) + "-" + std::to_string(hoursAgo);
  r.gameName = std::move(name);
  r.executableName = "Game.exe";
  r.executablePath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\Game.exe";
  r.startedAt = at;
  r.endedAt = at + std::chrono::minutes(42);
  // Must agree with endedAt above: both say 42 minutes.
  r.durationSeconds = 42 * 60;
  r.exitCode = 0;
  return r;
}

}  // namespace

// Newest first, with starts spread over four days: two on 16 December, then one each on the 15th,
// 14th and 13th.
std::vector<history::LocalCompatibilityRunRecord> sampleRecords() {
  return {record(620, 1, "Portal 2"), record(400, 5, "Portal"), record(105600, 30, "Terraria"),
          record(504230, 50, "Celeste"), record(70, 80, "Half-Life")};
}

std::unique_ptr<ui::HomeRecentGamesModel> recentGamesOver(std::vector<history::LocalCompatibilityRunRecord> records) {
  ui::HomeRecentGamesModel::Environment environment;
  environment.mainThread = &async::mainThread();
  // Background jobs are posted to the main thread too, so no worker thread takes part in loading.
  environment.runInBackground = [](std::function<void()> job) { async::mainThread().post(std::move(job)); };
  // Captures the records by value, because the model reads them after this function has returned.
  environment.readDocuments = [records] { return ui::HomeRecentGamesModel::Documents{records, {}}; };
  environment.cachedArtwork = [] { return std::map<std::uint64_t, library::CompatibilityArtworkCache::CachedArtwork>{}; };
  environment.storeMissingArtwork = [](const std::set<std::uint64_t>&) { return false; };
  // A fixed noon on the day after the newest samples, read in UTC, keeps dates the same whatever
  // the machine's clock and time zone.
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + std::chrono::hours(12);
  environment.dates = {[now] { return now; }, "UTC"};
  return std::make_unique<ui::HomeRecentGamesModel>(std::move(environment));
}

// The list is built once, on the first call, and lives until the program ends, so the reference
// stays valid. The inputs themselves are made anew whenever a scene's function runs.
const std::vector<HomeScene>& homeScenes() {
  static const std::vector<HomeScene> scenes = {
      {"new-user",
       [] {
         auto in = base(S::firstRun);
         in.primaryAction = A::of(AK::setUpApple);
         return in;
       }},
      {"checking-setup",
       [] {
         auto in = base(S::checkingSetup);
         in.runtimeReportsHydrated = false;
         in.primaryAction = A::waiting("Checking setup");
         return in;
       }},
      {"setup-rosetta",
       [] {
         auto in = base(S::rosettaMissing);
         in.primaryAction = A::of(AK::installRosetta);
         return in;
       }},
      {"setup-apple-installing",
       [] {
         // Starts from base, since the support is still only available to import while the update
         // runs.
         auto in = base(S::needsApple);
         in.isUpdatingAppleGraphicsSupport = true;
         in.appleGraphicsSupportState = {Case::ImportAvailable{"3.0", {}}};
         in.primaryAction = A::of(AK::setUpApple);
         return in;
       }},
      {"setup-windows-steam",
       [] {
         // Same scenario as new-user, but with Apple's part done, so the next action is to prepare
         // the runtime.
         auto in = appleReady(S::firstRun);
         in.canPrepareRuntime = true;
         in.primaryAction = A::of(AK::prepare);
         return in;
       }},
      {"setup-preparing",
       [] {
         auto in = appleReady(S::preparing);
         in.runtimeOperation =
             ui::SteamGatewayRuntimeOperation::preparing({3, 8, "Installing Steam runtime"});
         in.primaryAction = A::waiting("Preparing");
         return in;
       }},
      {"ready",
       [] {
         auto in = complete(S::ready);
         in.primaryAction = A::of(AK::launch);
         return in;
       },
       true},
      {"steam-starting",
       [] {
         auto in = complete(S::launching);
         in.launchStatus.phase = steam::SteamLaunchPhase::steamProcessStarted;
         in.primaryAction = A::waiting("Starting Steam\u2026");
         return in;
       },
       true},
      {"steam-running",
       [] {
         auto in = complete(S::running);
         in.primaryAction = A::of(AK::stop);
         steam::SteamProcessSnapshot snapshot;
         snapshot.steamPID = 4242;
         snapshot.processCount = 6;
         // Exactly 700 MiB (700 × 1,048,576).
         snapshot.totalResidentBytes = 734'003'200;
         snapshot.uptime = "00:12:34";
         snapshot.window = steam::SteamWindowSnapshot{};
         in.processSnapshot = snapshot;
         return in;
       },
       true},
      {"report-ready",
       [] {
         // Differs from the ready scene only in the pending report.
         auto in = complete(S::ready);
         in.primaryAction = A::of(AK::launch);
         in.hasPendingSessionScopedReport = true;
         return in;
       },
       true},
      {"apple-too-old",
       [] {
         auto in = base(S::needsApple);
         in.appleGraphicsSupportState = {Case::BelowMinimum{"1.2", "2.0", std::nullopt}};
         in.primaryAction = A::of(AK::setUpApple);
         return in;
       }},
  };
  return scenes;
}

}  // namespace kelmar::testing
