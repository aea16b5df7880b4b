#pragma once
// Before Steam starts: install into the baseline runtime the graphics components it
// lacks (DXMT, DXVK, Wine Mono, WineMetalGL) from what is already on this machine (the
// component lock and its cached archives). Every step is a logged attempt; nothing here
// stops a start.
#include <functional>
#include <map>
#include <optional>

#include "baseline/SteamBaselineRuntime.h"
#include "components/RuntimeComponentID.h"
#include "components/RuntimeComponentLock.h"

namespace kelmar::steam::SteamBaselineFlow {

// The component locators and installers the steps call. The component subsystems
// provide them; an absent one fails its step (logged) as unavailable.
struct GraphicsComponentServices {
  using Entry = std::optional<components::RuntimeComponentLockEntry>;
  std::function<void(const baseline::SteamBaselineRuntime&)> linkWineMono;
  std::function<bool(const baseline::SteamBaselineRuntime&)> dxmtInstalled;
  std::function<bool(const baseline::SteamBaselineRuntime&)> dxvkInstalled;
  std::function<components::RuntimeComponentResolvedSet()> loadResolvedSet;
  std::function<void(const baseline::SteamBaselineRuntime&, const Entry& dxmt, const Entry& dxvk, const Entry& wineMono,
                     const Entry& wineMetalGL)>
      installAvailable;
  std::function<bool(const baseline::SteamBaselineRuntime&)> wineMonoInstalled;
  std::function<Entry(components::RuntimeComponentID)> loadLockedEntry;
  std::function<void(const baseline::SteamBaselineRuntime&, const components::RuntimeComponentLockEntry&)>
      installWineMono;
  // The locked WineMetalGL release is installed (any copy when the lock cannot tell).
  std::function<bool(const baseline::SteamBaselineRuntime&)> wineMetalGLPresent;
  std::function<void(const baseline::SteamBaselineRuntime&, const components::RuntimeComponentLockEntry&)>
      installWineMetalGL;
};

// What this process has: the store's lock readers, the component locators and installers.
GraphicsComponentServices graphicsComponentServices();

void installMissingGraphicsComponents(const baseline::SteamBaselineRuntime& runtime);
void installMissingGraphicsComponents(const baseline::SteamBaselineRuntime& runtime,
                                      const GraphicsComponentServices& services);

}  // namespace kelmar::steam::SteamBaselineFlow
