#pragma once
// The full publication of the bottle's graphics route table that starts every Steam
// launch: which backends can be routed with this runtime, the NGX folders for MetalFX,
// the table, written ahead as pending, imported with Wine's reg, proven by exporting it
// again and recorded as confirmed. Answers which backend each planned game will get.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/WineRuntimeLocating.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "launch/GraphicsRoutePublisher.h"

namespace kelmar::baseline {
class SteamBaselineRuntime;
}
namespace kelmar::library {
struct SteamInstalledGame;
}

namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator {

// What the publication reaches outside the bottle and the runtime; the defaults are
// the real ones (`webView2Directories`: the installed WebView2 runtime's program folder,
// whose processes run with DXMT; none when the runtime is not installed).
struct RoutePublishingSeams {
  std::filesystem::path storeURL;  // empty: AppPaths::compatibilityGraphicsRoutesURL()
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path& bottleURL)> webView2Directories;
  GraphicsRoutePublisher::Importer importer;  // empty: the Wine runner's registry import
  GraphicsRoutePublisher::Exporter exporter;  // empty: the Wine runner's registry export
};

// Without a runtime nothing is written and the routes are confirmed against an empty
// table. Throws GraphicsRoutePublisherError (tableTooLarge before anything is written,
// importFailed, readBackMismatch), the state file's errors, and the Wine runs' errors
// (cancellation included); after the pending state was saved it stays pending.
std::map<std::uint64_t, std::string> publishGraphicsRoutes(
    const std::vector<graphics::plans::GraphicsBackendPlan>& plans,
    const std::vector<library::SteamInstalledGame>& inventory, const baseline::SteamBaselineRuntime* runtime,
    const std::optional<graphics::prefix::DXMTComponent>& dxmtComponent, const std::string& bottle,
    const std::filesystem::path& bottleURL, const core::WineRuntimeLocating& runtimeLocator,
    const RoutePublishingSeams& seams = {}, std::stop_token stop = {});

// The same with the runtime's Wine root in place of the runtime (absent: no runtime).
std::map<std::uint64_t, std::string> publishGraphicsRoutes(
    const std::vector<graphics::plans::GraphicsBackendPlan>& plans,
    const std::vector<library::SteamInstalledGame>& inventory, const std::optional<std::filesystem::path>& wineRoot,
    const std::optional<graphics::prefix::DXMTComponent>& dxmtComponent, const std::string& bottle,
    const std::filesystem::path& bottleURL, const core::WineRuntimeLocating& runtimeLocator,
    const RoutePublishingSeams& seams = {}, std::stop_token stop = {});

}  // namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator
