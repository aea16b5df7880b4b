#pragma once
// The fixes a running Steam session can take for newly installed games without a
// restart: graphics routes added to the session's table, their launch records, the
// recipes' app policies (additive) and the native-first order of mod-loader proxy
// DLLs. One job on the preparation queue, so it never overlaps a launch preparation.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "launch/preparation/LaunchPreparationSteps.h"

namespace kelmar::launch {

struct RegistryScopedFixes {
  std::string bottle;
  std::filesystem::path bottleURL;
  const baseline::SteamBaselineRuntime* runtime = nullptr;
  const core::WineRuntimeLocating* runtimeLocator = nullptr;
  std::chrono::system_clock::time_point now{};
  std::stop_token stop;
  LaunchWineAdapters wine;

  LaunchInventory games;
  LaunchPlans plans;
  std::optional<LaunchRoutes> routes;  // the confirmed routes, when they can be known
};

// The session's graphics routes and the additive launch records, which belong to the
// route publisher (launch/SessionGraphicsRoutes, launch/GraphicsLaunchRecordsStep).
struct RegistryScopedFixHooks {
  std::function<void(const LaunchPlans& plans, const LaunchInventory& games,
                     const baseline::SteamBaselineRuntime* runtime, const std::string& bottle,
                     const std::filesystem::path& bottleURL, const core::WineRuntimeLocating& runtimeLocator,
                     std::stop_token stop)>
      addSessionGraphicsRoutes;
  std::function<std::optional<LaunchRoutes>(const LaunchPlans& plans, const baseline::SteamBaselineRuntime* runtime,
                                            const std::filesystem::path& bottleURL)>
      confirmedRoutes;
  std::function<void(const LaunchRoutes& routes, const LaunchPlans& plans, const LaunchInventory& games,
                     const std::filesystem::path& bottleURL, std::chrono::system_clock::time_point now)>
      recordAdditiveLaunches;

  // The session routes' and the launch records' own.
  static RegistryScopedFixHooks standard();
};

struct RegistryScopedFixSteps {
  using Step = std::function<void(RegistryScopedFixes&)>;
  Step listInstalledGames;      // fills games
  Step refreshPlans;            // fills plans
  Step addSessionRoutes;        // "Add session graphics routes"
  Step confirmRoutes;           // fills routes
  Step recordAdditiveLaunches;  // "Record additive graphics backend preparation"; only with routes
  Step applyRecipeAppPolicies;
  Step setModLoaderProxies;     // "Set mod loader proxy DLLs native-first"

  static RegistryScopedFixSteps standard();
  static RegistryScopedFixSteps standard(const RegistryScopedFixHooks& hooks);
};

// Runs the steps in order; never throws. A failing game list or plan refresh ends the
// job, logged as "Apply registry-scoped compatibility fixes"; the other steps log
// their own failures and the job goes on.
void runRegistryScopedFixes(RegistryScopedFixes& fixes, const RegistryScopedFixSteps& steps);

}  // namespace kelmar::launch
