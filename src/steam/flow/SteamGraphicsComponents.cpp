/*
 * Brings a runtime's graphics components and Wine Mono up to what the lock lists before Steam
 * starts. The work goes through a table of replaceable functions, copied under a lock and then
 * called without it. If DXMT or DXVK is not found, one combined install handles all four
 * components and the pass ends; otherwise Wine Mono and WineMetalGL are checked and installed one
 * by one. Failures derived from std::exception are logged and not passed on, so a failed component
 * does not by itself stop the launch.
 */
#include "steam/flow/SteamGraphicsComponents.h"

#include <mutex>

#include "components/RuntimeComponentStore.h"
#include "core/KelmarLog.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "graphics/installers/GraphicsRuntimeComponentInstaller.h"
#include "graphics/installers/WineMetalGLComponent.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/prefix/DXVKComponentLocator.h"

namespace kelmar::steam::SteamBaselineFlow {

namespace {

std::mutex graphicsServicesLock;

// Binds each service to its real implementation. The entries only wrap calls, so building the
// table neither reads the lock nor touches a runtime.
GraphicsComponentServices builtIn() {
  using Entry = GraphicsComponentServices::Entry;
  GraphicsComponentServices services;
  // Only the local lock is read: no client, so no service call.
  auto store = [] { return components::RuntimeComponentStore::standard(); };
  // The store is asked for anew on each call, so nothing read from it is fixed when the table is
  // built.
  services.loadResolvedSet = [store] { return store().loadResolvedSet(); };
  services.loadLockedEntry = [store](components::RuntimeComponentID id) { return store().loadLockedEntry(id); };
  services.dxmtInstalled = [](const baseline::SteamBaselineRuntime& runtime) {
    return graphics::prefix::DXMTComponentLocator::locate(&runtime).has_value();
  };
  services.wineMetalGLPresent = [store](const baseline::SteamBaselineRuntime& runtime) {
    namespace L = graphics::installers::WineMetalGLComponentLocator;
    return L::locate(&runtime, L::release(store())).has_value();
  };
  services.dxvkInstalled = [](const baseline::SteamBaselineRuntime& runtime) {
    return graphics::prefix::DXVKComponentLocator::locate(&runtime).has_value();
  };
  services.linkWineMono = [](const baseline::SteamBaselineRuntime& runtime) {
    graphics::installers::GraphicsRuntimeComponentInstaller::linkWineMono(runtime);
  };
  services.installAvailable = [](const baseline::SteamBaselineRuntime& runtime, const Entry& dxmt, const Entry& dxvk,
                                 const Entry& wineMono, const Entry& wineMetalGL) {
    // The four entries share one type, so swapping them would still compile. Keep the order DXMT,
    // DXVK, Wine Mono, WineMetalGL.
    graphics::installers::GraphicsRuntimeComponentInstaller::installAvailable(runtime, {dxmt, dxvk, wineMono, wineMetalGL});
  };
  services.wineMonoInstalled = [](const baseline::SteamBaselineRuntime& runtime) {
    return baseline::WineMonoComponentLocator::installed(&runtime).has_value();
  };
  services.installWineMono = [](const baseline::SteamBaselineRuntime& runtime,
                                const components::RuntimeComponentLockEntry& entry) {
    baseline::WineMonoBundledComponentInstaller::installIfAvailable(runtime, entry, std::chrono::system_clock::now());
  };
  services.installWineMetalGL = [](const baseline::SteamBaselineRuntime& runtime,
                                   const components::RuntimeComponentLockEntry& entry) {
    graphics::installers::WineMetalGLBundledComponentInstaller::installIfAvailable(runtime, entry,
                                                                                   std::chrono::system_clock::now());
  };
  return services;
}

GraphicsComponentServices& storage() {
  // Not destroyed at exit, so late callers on other threads still find the table.
  static GraphicsComponentServices& services = *new GraphicsComponentServices(builtIn());
  return services;
}

// Derives from std::exception through runtime_error, which is what lets attempt() catch and log
// it.
struct Unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Turns an empty service into a named exception instead of std::bad_function_call. Call it inside
// an attempt() step, where the throw becomes a log line; outside one it would leave the launch
// pass.
template <class F>
F require(const F& f, const char* name) {
  if (!f) throw Unavailable(std::string(name) + " is not available in this build");
  return f;
}

// Runs `step` under `label`; a failure is one logged line and gives false.
template <class Step>
bool attempt(const char* label, Step&& step) {
  // Only std::exception and its children are caught; a thrown value of another type passes
  // through.
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    core::KelmarLog::failure(label, e);
    return false;
  }
}

}  // namespace

GraphicsComponentServices graphicsComponentServices() {
  // The lock covers just the copy. A long install then runs on the caller's own copy and does not
  // block other users of the table.
  std::lock_guard lock(graphicsServicesLock);
  return storage();
}

void installMissingGraphicsComponents(const baseline::SteamBaselineRuntime& runtime) {
  installMissingGraphicsComponents(runtime, graphicsComponentServices());
}

void installMissingGraphicsComponents(const baseline::SteamBaselineRuntime& runtime,
                                      const GraphicsComponentServices& services) {
  using components::RuntimeComponentID;
  // The result is ignored on purpose: a link that fails here does not keep the components below
  // from being installed.
  attempt("Link Wine Mono before Steam launch", [&] { require(services.linkWineMono, "The Wine Mono link")(runtime); });

  // Both start as false, so an absent service or a throwing lookup reads as not installed and
  // leads to the install branch. DXVK is asked about only once DXMT is found; if that second
  // lookup throws, dxmt stays true and dxvk false.
  bool dxmt = false, dxvk = false;
  try {
    dxmt = services.dxmtInstalled && services.dxmtInstalled(runtime);
    dxvk = dxmt && services.dxvkInstalled && services.dxvkInstalled(runtime);
  } catch (const std::exception& e) {
    core::KelmarLog::failure("Locate graphics components before Steam launch", e);
  }

  // One missing component is enough: with DXMT present and DXVK absent, all four entries still go
  // to the installer.
  if (!dxmt || !dxvk) {
    std::optional<components::RuntimeComponentResolvedSet> set;
    // Without the resolved set there are no entries to install from, so the pass ends after the
    // logged failure.
    if (!attempt("Load resolved runtime components for launch",
                 [&] { set = require(services.loadResolvedSet, "The component lock reader")(); }))
      return;
    auto entry = [&](RuntimeComponentID id) -> GraphicsComponentServices::Entry {
      auto it = set->components.find(id);
      // A component that the lock does not list is handed on as an empty entry, not treated as an
      // error.
      if (it == set->components.end()) return std::nullopt;
      return it->second;
    };
    attempt("Install graphics components before Steam launch", [&] {
      require(services.installAvailable, "The graphics component installer")(
          runtime, entry(RuntimeComponentID::dxmt), entry(RuntimeComponentID::dxvk),
          entry(RuntimeComponentID::winemono), entry(RuntimeComponentID::winemetalgl));
    });
    // Wine Mono and WineMetalGL were part of the combined install, so the single checks below are
    // left out, even when that install failed.
    return;
  }

  bool monoInstalled = false;
  try {
    monoInstalled = services.wineMonoInstalled && services.wineMonoInstalled(runtime);
  } catch (const std::exception& e) {
    core::KelmarLog::failure("Locate Wine Mono before Steam launch", e);
  }
  if (!monoInstalled) {
    // Stays empty both when the lock has no entry and when reading it fails. Either way the
    // install is skipped, and only the failure is logged.
    GraphicsComponentServices::Entry entry;
    attempt("Load Wine Mono lock entry for launch",
            [&] { entry = require(services.loadLockedEntry, "The component lock reader")(RuntimeComponentID::winemono); });
    if (entry) {
      attempt("Install Wine Mono before Steam launch", [&] {
        require(services.installWineMono, "The Wine Mono installer")(runtime, *entry);
        // The link at the top ran before this install, so it is repeated for the new files. If the
        // install throws, this line is not reached.
        require(services.linkWineMono, "The Wine Mono link")(runtime);
      });
    }
  }

  // Checked whatever became of Wine Mono. As above, an absent service or a failed lookup counts as
  // not present.
  bool metalGL = false;
  try {
    metalGL = services.wineMetalGLPresent && services.wineMetalGLPresent(runtime);
  } catch (const std::exception& e) {
    core::KelmarLog::failure("Locate WineMetalGL before Steam launch", e);
  }
  if (!metalGL) {
    GraphicsComponentServices::Entry entry;
    attempt("Load WineMetalGL lock entry for launch",
            [&] { entry = require(services.loadLockedEntry, "The component lock reader")(RuntimeComponentID::winemetalgl); });
    if (entry) {
      // Last step of the pass; unlike Wine Mono, this component has no link step after its
      // install.
      attempt("Install WineMetalGL before Steam launch",
              [&] { require(services.installWineMetalGL, "The WineMetalGL installer")(runtime, *entry); });
    }
  }
}

}  // namespace kelmar::steam::SteamBaselineFlow
