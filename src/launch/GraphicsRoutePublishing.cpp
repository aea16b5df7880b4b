/*
 * Publishes the bottle's whole graphics route table and answers which backend each planned game
 * gets. The plans become an intent, which is narrowed by what this Wine root, the DXMT component
 * and the NGX folders can really provide, and then turned into a table. The table is saved as
 * pending, imported into the registry, exported again and compared, and only then saved as
 * confirmed. That order is the safeguard: a failure after the first save leaves a pending table on
 * record, so readers of the state stop relying on the confirmed one. The two overloads differ only
 * in how the Wine root is supplied.
 */
#include "launch/GraphicsRoutePublishing.h"

#include "baseline/SteamBaselineRuntime.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "core/WineBottleRuns.h"
#include "graphics/prefix/metalfx/MetalFXSupport.h"
#include "graphics/wiring/GraphicsBackendPlaceholderInstaller.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "library/BottleDrives.h"
#include "library/SteamLibraryInventory.h"
#include "webview2/WebView2LaunchSupport.h"

namespace fs = std::filesystem;

namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator {

namespace Routing = graphics::wiring::GraphicsBackendRouting;
namespace BottleDrives = kelmar::library::BottleDrives;
namespace Publisher = GraphicsRoutePublisher;
namespace MetalFX = graphics::prefix::MetalFXSupport;
using Publisher::Directories;
using Publisher::Game;

std::map<std::uint64_t, std::string> publishGraphicsRoutes(
    const std::vector<graphics::plans::GraphicsBackendPlan>& plans,
    const std::vector<library::SteamInstalledGame>& inventory, const baseline::SteamBaselineRuntime* runtime,
    const std::optional<graphics::prefix::DXMTComponent>& dxmtComponent, const std::string& bottle,
    const fs::path& bottleURL, const core::WineRuntimeLocating& runtimeLocator, const RoutePublishingSeams& seams,
    std::stop_token stop) {
  // An absent runtime becomes an absent root here, so the overload below handles both cases.
  const std::optional<fs::path> wineRoot = runtime ? std::optional(Routing::wineRoot(*runtime)) : std::nullopt;
  return publishGraphicsRoutes(plans, inventory, wineRoot, dxmtComponent, bottle, bottleURL, runtimeLocator, seams,
                               std::move(stop));
}

std::map<std::uint64_t, std::string> publishGraphicsRoutes(
    const std::vector<graphics::plans::GraphicsBackendPlan>& plans,
    const std::vector<library::SteamInstalledGame>& inventory, const std::optional<fs::path>& wineRoot,
    const std::optional<graphics::prefix::DXMTComponent>& dxmtComponent, const std::string& bottle,
    const fs::path& bottleURL, const core::WineRuntimeLocating& runtimeLocator, const RoutePublishingSeams& seams,
    std::stop_token stop) {
  // Without a Wine root this returns before the state file or the NGX folders are touched. The
  // plans are judged against no routes and no drives.
  if (!wineRoot) return Publisher::confirmedRoutes(plans, std::vector<Publisher::Route>{}, std::vector<BottleDrives::Drive>{});
  const fs::path& W = *wineRoot;
  const fs::path storeURL = seams.storeURL.empty() ? core::AppPaths::compatibilityGraphicsRoutesURL() : seams.storeURL;
  Directories directories = Publisher::directories(plans, inventory);

  // The NGX folders match the table even when a later step fails.
  if (!directories.metalFXGames) MetalFX::removeNGX(bottleURL, false);
  if (!directories.dxmtMetalFXGames) MetalFX::removeNGX(bottleURL, true);

  // Support in the Wine root is the first condition. When a game wants MetalFX, the NGX folder
  // must be in place too, so a failed ensureNGX turns the backend off for the whole table. With no
  // such game the folder is not needed and the answer rests on the root alone.
  bool metalFXAvailable = Routing::supportsMetalFX(W);
  if (metalFXAvailable && directories.metalFXGames) metalFXAvailable = MetalFX::ensureNGX(bottleURL, W);

  // Both conditions matter later: dxmtComponent is dereferenced below only behind dxmtAvailable,
  // which cannot be true without a component.
  const bool dxmtAvailable =
      dxmtComponent && graphics::wiring::GraphicsBackendPlaceholderInstaller::isReady(*dxmtComponent, bottleURL);
  bool dxmtMetalFXAvailable = false;
  if (dxmtAvailable && Routing::metalFXRouteMarkers(W).dxmt &&
      Routing::dxmtComponentSupportsMetalFX(dxmtComponent->rootURL)) {
    // With no game asking for it the backend still counts as available. The recorded flag is later
    // read by the session additions, which pass it on to their own table.
    dxmtMetalFXAvailable = directories.dxmtMetalFXGames ? MetalFX::ensureDXMTNGX(bottleURL, dxmtComponent->rootURL) : true;
  }

  std::optional<std::vector<std::string>> middleware;
  // A supplied seam replaces the WebView2 lookup entirely, even when it yields no folders. The
  // resulting empty list is turned into an absent one in both branches below.
  if (seams.webView2Directories) {
    std::vector<std::string> folders;
    for (const auto& folder : seams.webView2Directories(bottleURL)) folders.push_back(folder.string());
    middleware = std::move(folders);
  } else if (auto folders = webview2::WebView2LaunchSupport::routedDirectories(bottleURL); !folders.empty()) {
    // The installed WebView2 runtime's own processes run with DXMT.
    middleware = std::move(folders);
  }
  // Here the intent keeps its DXMT-with-MetalFX games and only gains the middleware.
  if (dxmtMetalFXAvailable) {
    directories.dxmtMiddleware = middleware && !middleware->empty() ? middleware : std::nullopt;
  } else {
    // Games that want DXMT with MetalFX fall back to plain DXMT routes.
    std::vector<Game> dxmtGames = directories.dxmtGames;
    // For example, plain DXMT games {10} and DXMT-with-MetalFX games {20} become DXMT games {10,
    // 20}, with the second list absent. The recorded intent then agrees with the table.
    if (directories.dxmtMetalFXGames) {
      dxmtGames.insert(dxmtGames.end(), directories.dxmtMetalFXGames->begin(), directories.dxmtMetalFXGames->end());
    }
    directories = Directories::make(std::move(dxmtGames), directories.otherGames, middleware,
                                    directories.metalFXGames.value_or(std::vector<Game>{}), {});
  }

  const auto drives = BottleDrives::drives(bottleURL);
  const std::string path = Publisher::bottlePath(bottleURL);
  const Routing::Table table =
      Routing::table(directories.dxmt(), directories.other(), drives, dxmtAvailable, directories.metalFX(),
                     metalFXAvailable, directories.dxmtMetalFX(), dxmtMetalFXAvailable);

  // Checked before the first save, so an oversized table leaves the state file as it was. One
  // route whose entry has 20 UTF-16 units counts 14 + 40 + 2 = 56 bytes. A table of exactly
  // 1,048,576 bytes still passes.
  const std::int64_t bytes = Publisher::queryBytes(table.routes);
  if (bytes > Publisher::kMaximumTableBytes) throw GraphicsRoutePublisherError::tableTooLarge(bytes);

  // The write-ahead record keeps the earlier confirmed table and session lists and adds the new
  // table as pending. If the process ends during the import, the next reader sees that the
  // registry may hold either table. The launch retarget is dropped because it belonged to the
  // earlier table.
  Publisher::State ahead = Publisher::loadStateForWriting(path, storeURL).value_or(Publisher::State::of(path));
  ahead.pending = table.routes;
  ahead.launchRetarget.reset();
  Publisher::saveState(ahead, storeURL);

  const std::string text = Routing::registryContent(table.routes);
  const std::int32_t status =
      seams.importer ? seams.importer(text) : core::WineRunner::importRegistryContent(text, bottle, runtimeLocator, stop);
  // Throwing here or below leaves the pending table in the state file. Nothing rolls it back; the
  // next full publication that succeeds replaces the document.
  if (status != 0) throw GraphicsRoutePublisherError::importFailed(status);
  const auto exported = seams.exporter ? seams.exporter(Routing::kRoutesKeyPath)
                                       : core::WineRunner::exportRegistryKey(Routing::kRoutesKeyPath, bottle,
                                                                             runtimeLocator, stop);
  // A zero import status is not taken as proof. The exported key must exist, parse and match the
  // intended table's hex exactly before it is recorded as confirmed.
  const auto readBack = exported ? Routing::exportedRoutesHex(*exported) : std::nullopt;
  if (!readBack || *readBack != Routing::routesHex(table.routes)) throw GraphicsRoutePublisherError::readBackMismatch();

  // Every Steam start begins a new session record. Only the routed games count as
  // known: the session additions then still consider every other installed game.
  std::set<std::uint64_t> known;
  for (const auto& game : directories.routedGames()) known.insert(game.appID);
  // Starting from an empty state is what clears `pending` and any launch retarget; only the fields
  // set below are carried into the document.
  auto confirmed = Publisher::State::of(path);
  confirmed.confirmed = table.routes;
  confirmed.directories = directories;
  confirmed.fromPlans = true;
  confirmed.dxmtAvailable = dxmtAvailable;
  confirmed.metalFXAvailable = metalFXAvailable;
  confirmed.dxmtMetalFXAvailable = dxmtMetalFXAvailable;
  // The set makes the list ascending and free of duplicates, so a game listed under two backends
  // is recorded once.
  confirmed.sessionKnownAppIDs = std::vector<std::uint64_t>(known.begin(), known.end());
  confirmed.sessionDeclinedAppIDs = std::vector<std::uint64_t>{};
  Publisher::saveState(confirmed, storeURL);

  for (const auto& [key, rejection] : table.rejections) {
    core::KelmarLog::info("Graphics route not published", key + ": " + rejection.text());
  }
  // The drives are read afresh, so the answer reflects the mapping after the import and not the
  // one the table was built from.
  return Publisher::confirmedRoutes(plans, table.routes, BottleDrives::drives(bottleURL));
}

}  // namespace kelmar::launch::GraphicsBackendSteamLaunchCoordinator
