#pragma once
// The steps of the bottle's preparation before a Steam start, in the order they run,
// and the values they hand on to each other. The sequence (runLaunchPreparation)
// owns the order, the questions to `shouldContinue` between steps, each step's
// condition and what a step's failure does to the whole preparation; a step only does
// its own work. `standard()` binds every step to its owner; a test can replace any.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/prefix/DXVKComponentLocator.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "launch/preparation/LaunchWineAdapters.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::baseline {
class SteamBaselineRuntime;
}
namespace kelmar::core {
class WineRuntimeLocating;
}
namespace kelmar::recipes {
struct CompatibilityRecipe;
}

namespace kelmar::launch {

using LaunchInventory = std::vector<library::SteamInstalledGame>;
using LaunchPlans = std::vector<graphics::plans::GraphicsBackendPlan>;
using LaunchRunRecords = std::vector<history::LocalCompatibilityRunRecord>;
// Steam app ID to the backend whose route its folder got.
using LaunchRoutes = std::map<std::uint64_t, std::string>;

// One preparation: its arguments, then what the steps found for the later ones.
struct LaunchPreparation {
  std::string bottle;
  std::filesystem::path bottleURL;
  const baseline::SteamBaselineRuntime* runtime = nullptr;  // null: no prepared runtime
  const core::WineRuntimeLocating* runtimeLocator = nullptr;
  std::chrono::system_clock::time_point now{};
  std::stop_token stop;
  // Asked between steps; false ends the preparation normally. Empty: the preparation
  // goes on while `stop` is not requested.
  std::function<bool()> shouldContinue;
  LaunchWineAdapters wine;  // bound to the bottle and runtime locator

  LaunchInventory inventory;                 // installed games
  LaunchRunRecords runRecords;               // the run history as read at the start
  LaunchPlans plans;                         // the launch-time plan refresh
  LaunchInventory gamesNeedingScan;          // left by it for a background refresh
  std::optional<graphics::prefix::DXMTComponent> dxmtComponent;
  std::optional<graphics::prefix::DXVKComponent> dxvkComponent;
  std::optional<std::set<std::string>> wineMetalGLExecutables;  // absent when its reconcile failed
  LaunchRoutes routes;                       // what route publishing gave

  bool mayContinue() const { return shouldContinue ? shouldContinue() : !stop.stop_requested(); }
};

// Route publishing and the closing launch records, the last two steps, which belong to
// the route publisher (launch/GraphicsRoutePublishing, launch/GraphicsLaunchRecordsStep).
struct LaunchPreparationClosingHooks {
  std::function<LaunchRoutes(const LaunchPlans& plans, const LaunchInventory& inventory,
                             const baseline::SteamBaselineRuntime* runtime,
                             const std::optional<graphics::prefix::DXMTComponent>& dxmtComponent,
                             const std::string& bottle, const std::filesystem::path& bottleURL,
                             const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop)>
      publishGraphicsRoutes;
  std::function<void(const LaunchRoutes& routes, const LaunchPlans& plans, const LaunchInventory& inventory,
                     const baseline::SteamBaselineRuntime* runtime,
                     const std::optional<std::set<std::string>>& wineMetalGLExecutables,
                     const LaunchInventory& gamesNeedingScan, const LaunchRunRecords& runRecords,
                     const std::filesystem::path& bottleURL, std::chrono::system_clock::time_point now)>
      recordLaunches;

  // The route publisher's own.
  static LaunchPreparationClosingHooks standard();
};

struct LaunchPreparationSteps {
  using Step = std::function<void(LaunchPreparation&)>;

  Step finishJournalArchive;           // "Finish an interrupted launch journal archive"
  Step listInstalledGames;             // fills inventory
  Step closeWineMetalGLRetries;
  Step loadRunHistory;                 // fills runRecords
  Step refreshPlans;                   // fills plans, gamesNeedingScan
  Step locateComponents;               // fills dxmtComponent, dxvkComponent
  Step revertFailedRuntimeTrials;
  Step retireLegacyRuntimeProfiles;    // "Retire legacy managed NW.js launch options"
  Step installManagedNWJS;             // runtime given
  Step reconcileD3D12On7Guard;         // "Reconcile D3D12on7 guard"
  Step installInputSourceWrapper;      // "Install optional Steam launch wrapper"
  Step installPlaceholderDLLs;         // DXMT located
  Step removeRetiredMesaGL;            // runtime given
  Step enableDisplayModeEmulation;     // "Enable display mode emulation"
  Step disableDirectXSetupMscoree;     // "Disable mscoree for the DirectX installer"
  Step installWineMonoSupport;         // "Install Wine Mono support package"
  Step setNWJSGpuPreference;           // "Set managed NW.js GPU preference"
  Step setConcrt140NativeFirst;        // "Set concrt140 native-first load order"
  Step applyWineMetalGL;               // fills wineMetalGLExecutables
  Step clearNGXCorePath;               // "Clear the MetalFX NGX core path"
  Step setModLoaderProxies;            // "Set mod loader proxy DLLs native-first"
  Step setWebView2Compositing;         // "Set WebView2 compositing policy"
  Step applySteamCompatibilityFixes;   // "Apply Steam compatibility fixes"
  Step prepareCompatibilityRecipes;
  Step refreshFontSubstitutes;
  Step installDirectXRedist;
  Step migrateLegacyGraphics;
  Step publishGraphicsRoutes;          // fills routes
  Step recordLaunches;

  static LaunchPreparationSteps standard();
  // The closing two through `hooks`, the others as standard() has them.
  static LaunchPreparationSteps standard(const LaunchPreparationClosingHooks& hooks);
};

// Runs the steps over `preparation` in their fixed order. Returns normally when done
// or when `shouldContinue` said no (what was done stays); throws what ends it early.
void runLaunchPreparation(LaunchPreparation& preparation, const LaunchPreparationSteps& steps);

// The cached, verified recipes for the installed games that carry native-file (proxy
// DLL) actions; absent when the catalog cannot be trusted or the user's recipe
// switches cannot be read, so nothing the recipes might still want is taken back.
std::optional<std::vector<recipes::CompatibilityRecipe>> nativeFileRecipes(const LaunchInventory& inventory,
                                                                           std::chrono::system_clock::time_point now);

}  // namespace kelmar::launch
