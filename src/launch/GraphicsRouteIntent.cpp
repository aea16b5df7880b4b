/*
 * Works out which route a game's folder should have and checks a route table against that.
 * wantsDXMT, plansD3DMetal and wantsMetalFX read a plan; directories sorts games into folder lists
 * by their answers, confirmedRoutes reads a table back per game, and unapplied lists the folders
 * where wish and table differ. Routes name Windows directories, so install paths are mapped
 * through the bottle's drives before they are compared.
 */
#include <unicode/unistr.h>

#include "base/Text.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "launch/GraphicsRoutePublisher.h"
#include "library/BottleDrives.h"
#include "library/SteamLibraryInventory.h"

namespace fs = std::filesystem;

namespace kelmar::launch::GraphicsRoutePublisher {

namespace Routing = graphics::wiring::GraphicsBackendRouting;
namespace BottleDrives = kelmar::library::BottleDrives;
using graphics::plans::GraphicsBackend;

namespace {

bool intentFlag(const std::optional<bool>& value) { return value.value_or(false); }

// The added backslash keeps the match at a folder border: d:\games\foo covers d:\games\foo\bin but
// not d:\games\foobar. An equal path does not match, so callers test equality themselves, and both
// arguments must already be lower-cased.
bool intentPrefixed(const std::string& lowerDirectory, const std::string& lowerFolder) {
  return lowerFolder.starts_with(lowerDirectory + "\\");
}

std::optional<Game> intentGame(const Plan& plan) {
  if (!plan.installRootPath) return std::nullopt;
  return recordableGame(plan.steamAppID, *plan.installRootPath);
}

}  // namespace

std::optional<Game> recordableGame(std::uint64_t appID, const std::string& path) {
  if (Text::isValidUTF8(path)) return Game{appID, path};
  core::KelmarLog::info("Skip graphics route folder",
                        std::to_string(appID) + ": the path is not UTF-8: " + path);
  return std::nullopt;
}

bool wantsDXMT(const Plan& plan) {
  return plan.recommendedBackend == GraphicsBackend::dxmt && (plan.canUseDXMT() || plan.canForceDXMT());
}

// Ruling out wantsDXMT makes the two answers exclusive, so a plan accepts inherited routes of one
// family at most.
bool plansD3DMetal(const Plan& plan) {
  return !wantsDXMT(plan) && plan.withoutDXMT() == Plan::WithoutDXMT::d3dMetal;
}

// The first obstacle in this order is the one reported; no value means nothing blocks MetalFX.
// Absent flags count as false, so a plan with none set gives runtimeTooOld. With a ready runtime
// but neither DXMT nor D3DMetal the answer is backendUnsupported, even if DLSS is missing too.
std::optional<MetalFXBlock> metalFXBlock(const Plan& plan) {
  const bool dxmt = wantsDXMT(plan);
  if (dxmt && !intentFlag(plan.dxmtMetalFXReady)) return MetalFXBlock::runtimeTooOld;
  if (!dxmt && !intentFlag(plan.metalFXRuntimeReady)) {
    return intentFlag(plan.metalFXWineRoutes) ? MetalFXBlock::appleGraphicsUnsupported : MetalFXBlock::runtimeTooOld;
  }
  if (!dxmt && !plansD3DMetal(plan)) return MetalFXBlock::backendUnsupported;
  if (plan.dlssConfirmedMissing()) return MetalFXBlock::noDLSS;
  return std::nullopt;
}

bool wantsMetalFX(const Plan& plan) { return intentFlag(plan.metalFXRequested) && !metalFXBlock(plan); }

Directories directories(const std::vector<Plan>& plans, const std::vector<library::SteamInstalledGame>& inventory) {
  std::vector<Game> dxmtGames, metalFXGames, dxmtMetalFXGames, otherGames;
  std::set<std::uint64_t> routedIDs;
  for (const auto& plan : plans) {
    const bool metalFX = wantsMetalFX(plan);
    const bool dxmt = wantsDXMT(plan);
    if (!metalFX && !dxmt) continue;
    // Entered before the folder is looked up: a routed game whose path is absent or not UTF-8 must
    // not come back through the loops below as a folder without a route.
    routedIDs.insert(plan.steamAppID);
    const auto game = intentGame(plan);
    if (!game) continue;
    if (metalFX) {
      (dxmt ? dxmtMetalFXGames : metalFXGames).push_back(*game);
    } else {
      dxmtGames.push_back(*game);
    }
  }
  for (const auto& plan : plans) {
    if (routedIDs.contains(plan.steamAppID)) continue;
    if (auto game = intentGame(plan)) otherGames.push_back(std::move(*game));
  }
  for (const auto& installed : inventory) {
    if (routedIDs.contains(installed.appID)) continue;
    const auto url = installed.installationURL();
    if (!url) continue;
    if (auto game = recordableGame(installed.appID, url->string())) otherGames.push_back(std::move(*game));
  }
  return Directories::make(std::move(dxmtGames), std::move(otherGames), std::nullopt, std::move(metalFXGames),
                           std::move(dxmtMetalFXGames));
}

std::map<std::uint64_t, std::string> confirmedRoutes(const std::vector<Plan>& plans, const std::vector<Route>& routes,
                                                     const std::vector<BottleDrives::Drive>& drives) {
  std::vector<std::string> lowerDirectories;
  lowerDirectories.reserve(routes.size());
  for (const auto& route : routes) lowerDirectories.push_back(Text::lowercased(route.windowsDirectory));

  std::map<std::uint64_t, std::string> result;
  for (const auto& plan : plans) {
    const std::optional<std::string> mapped =
        plan.installRootPath ? BottleDrives::windowsDirectory(*plan.installRootPath, drives) : std::optional<std::string>();
    if (!mapped) {
      result[plan.steamAppID] = "";
      continue;
    }
    const std::string gameDir = Text::lowercased(*mapped);
    std::optional<std::string> backend;
    // An exact folder match is tried before a parent folder, and its backend is taken without
    // asking accepts.
    for (std::size_t i = 0; i < routes.size() && !backend; ++i) {
      if (lowerDirectories[i] == gameDir) backend = routes[i].backend;
    }
    const auto accepts = [&](const std::string& b) {
      if (b == Routing::kDXMTBackend || b == Routing::kDXMTMetalFXBackend) return wantsDXMT(plan);
      if (b == Routing::kD3DMetalMetalFXBackend) return plansD3DMetal(plan);
      return false;
    };
    // A route on a parent folder counts only if the plan wants its backend. With a dxmt route on
    // d:\games, a DXMT plan in d:\games\foo takes it, while a D3DMetal plan there goes on to the
    // overlap test.
    for (std::size_t i = 0; i < routes.size() && !backend; ++i) {
      if (intentPrefixed(lowerDirectories[i], gameDir) && accepts(routes[i].backend)) backend = routes[i].backend;
    }
    if (backend) {
      result[plan.steamAppID] = *backend;
      continue;
    }
    bool touched = false;
    for (const auto& directory : lowerDirectories) touched = touched || Routing::overlaps(directory, gameDir);
    if (touched) {
      // The game is left without an entry, which routedLaunchRecords tells apart from an entry
      // that names no known backend. Erasing also removes what an earlier plan with the same app
      // ID put in.
      result.erase(plan.steamAppID);
    } else {
      result[plan.steamAppID] = "";
    }
  }
  return result;
}

std::optional<std::map<std::uint64_t, std::string>> confirmedRoutes(const std::vector<Plan>& plans,
                                                                    const fs::path& bottleURL, const fs::path& storeURL) {
  const auto state = loadState(bottlePath(bottleURL), storeURL);
  // No value differs from an empty map, which means a confirmed table was read and no game got an
  // entry.
  if (!state || !state->confirmed || state->pending) return std::nullopt;
  return confirmedRoutes(plans, *state->confirmed, BottleDrives::drives(bottleURL));
}

std::set<std::string> unapplied(const Directories& directories, const std::vector<Route>& routes,
                                const std::vector<BottleDrives::Drive>& drives) {
  std::set<std::string> result;
  const auto unrouted = [&](const std::vector<fs::path>& folders, const std::string& backend) {
    for (const auto& folder : folders) {
      const auto mapped = BottleDrives::windowsDirectory(folder, drives);
      bool routed = false;
      if (mapped) {
        const std::string lower = Text::lowercased(*mapped);
        for (const auto& route : routes) {
          if (route.backend != backend) continue;
          const std::string directory = Text::lowercased(route.windowsDirectory);
          routed = routed || directory == lower || intentPrefixed(directory, lower);
        }
      }
      // A folder that no drive maps arrives here with routed still false and is reported, whereas
      // the loop over the other folders skips such a folder.
      if (!routed) result.insert(folder.string());
    }
  };
  unrouted(directories.dxmt(), Routing::kDXMTBackend);
  unrouted(directories.metalFX(), Routing::kD3DMetalMetalFXBackend);
  unrouted(directories.dxmtMetalFX(), Routing::kDXMTMetalFXBackend);
  for (const auto& folder : directories.other()) {
    const auto mapped = BottleDrives::windowsDirectory(folder, drives);
    if (!mapped) continue;
    for (const auto& route : routes) {
      if (Routing::overlaps(route.windowsDirectory, *mapped)) {
        result.insert(folder.string());
        break;
      }
    }
  }
  return result;
}

std::int64_t queryBytes(const std::vector<Route>& routes) {
  std::int64_t bytes = 14;
  for (const auto& route : routes) {
    // Counted in UTF-16 units, not UTF-8 bytes. One entry of 10 ASCII characters gives 14 + 20 + 2
    // = 36, two give 58. The cast widens the 32-bit length before it is doubled.
    bytes += 2 * static_cast<std::int64_t>(icu::UnicodeString::fromUTF8(route.entry()).length()) + 2;
  }
  return bytes;
}

// A table of exactly the limit still fits.
bool fitsWineQuery(const std::vector<Route>& routes) { return queryBytes(routes) <= kMaximumTableBytes; }

}  // namespace kelmar::launch::GraphicsRoutePublisher
