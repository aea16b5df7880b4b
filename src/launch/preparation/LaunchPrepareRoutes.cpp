// The route part of a launch-prepare answer: the inputs for one game's table, the
// check that no running program of the bottle already uses the game's folder, the
// MetalFX upscaler link, and the intent recorded in the route state before the answer.
#include <algorithm>
#include <set>

#include "base/Text.h"
#include "baseline/SteamBaselineRuntime.h"
#include "core/KelmarLog.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/prefix/metalfx/MetalFXSupport.h"
#include "launch/D3D12On7Guard.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "library/BottleDrives.h"
#include "library/SteamLibraryInventory.h"
#include "steam/SteamProcessMonitor.h"
#include "steam/WineProcessScope.h"

namespace kelmar::launch {

namespace fs = std::filesystem;
namespace Routing = graphics::wiring::GraphicsBackendRouting;
namespace BottleDrives = kelmar::library::BottleDrives;
namespace Scope = steam::WineProcessScope;
using GraphicsRoutePublisher::Directories;
using GraphicsRoutePublisher::Game;

namespace {

constexpr std::string_view kRouteLog = "Launch preparation";

std::string lowered(std::string_view text) { return Text::lowercased(text); }

// Games on DXMT that share the game's folder keep or lose MetalFX by their own saved
// plans, while the game itself goes on MetalFX.
Directories withSavedMetalFX(const Directories& directories, std::uint64_t appID, const std::string& path,
                             const std::set<std::uint64_t>& declined, const fs::path& plansURL) {
  // Folders are compared by this key, not by path text, so the game and its siblings are matched
  // the same way in the recorded lists and in the saved plans.
  const std::string key = Game{appID, path}.directoryKey();
  std::vector<Game> candidates = directories.dxmtGames;
  if (directories.dxmtMetalFXGames) {
    candidates.insert(candidates.end(), directories.dxmtMetalFXGames->begin(), directories.dxmtMetalFXGames->end());
  }
  std::set<std::uint64_t> siblings;
  for (const auto& game : candidates) {
    // A declined sibling is left out, so its saved plan is not read below and it stays on the list
    // it already stands on.
    if (game.directoryKey() == key && game.appID != appID && !declined.count(game.appID)) siblings.insert(game.appID);
  }
  // With no sibling in the folder the lists go back unchanged. The game's own move to MetalFX is
  // made later by retargeted in routeInputs.
  if (siblings.empty()) return directories;
  std::vector<graphics::plans::GraphicsBackendPlan> plans;
  try {
    plans = graphics::plans::GraphicsBackendPlanStore::load(plansURL);
  } catch (...) {
    // Plans that can't be loaded leave the recorded lists as they are instead of stopping the
    // launch preparation.
    return directories;
  }
  // Holds a decision only for games that get one here: the launched game is preset to true, and
  // siblings are added from their plans. A game missing from the map keeps its present list.
  std::map<std::uint64_t, bool> wants{{appID, true}};
  for (const auto& plan : plans) {
    if (!siblings.count(plan.steamAppID) || !plan.installRootPath) continue;
    // The plan's own install root must still lead to the shared folder. A plan for a copy
    // elsewhere says nothing about this one.
    if (Game{plan.steamAppID, *plan.installRootPath}.directoryKey() != key) continue;
    if (!GraphicsRoutePublisher::wantsDXMT(plan)) continue;
    wants[plan.steamAppID] = GraphicsRoutePublisher::wantsMetalFX(plan);
  }
  std::set<std::uint64_t> listedOnMetalFX;
  for (const auto& game : directories.dxmtMetalFXGames.value_or(std::vector<Game>{})) listedOnMetalFX.insert(game.appID);
  std::vector<Game> plain;
  std::vector<Game> metalFX;
  for (const auto& game : candidates) {
    const auto found = wants.find(game.appID);
    // Example: game 10 is launched, and 20 and 30 share its folder. If 20 has a DXMT plan without
    // MetalFX, it goes to the plain list even if it was listed on MetalFX. If 30 has no plan, its
    // listing decides.
    const bool on = found != wants.end() ? found->second : listedOnMetalFX.count(game.appID) != 0;
    (on ? metalFX : plain).push_back(game);
  }
  // The lists are rebuilt through make from the split candidates. A missing D3DMetal MetalFX list
  // is passed on as an empty one.
  return Directories::make(std::move(plain), directories.otherGames, directories.dxmtMiddleware,
                           directories.metalFXGames.value_or(std::vector<Game>{}), std::move(metalFX));
}

std::string targetText(const LaunchPrepare::Target& target) {
  if (target.kind == LaunchPrepare::Target::Kind::route) return "route(\"" + target.backend + "\")";
  return target.kind == LaunchPrepare::Target::Kind::none ? "none" : "unavailable";
}

// Keeps the order of the routes. Both tables in the answer, the confirmed and the next, are turned
// into text here, so their entries have the same form.
std::vector<std::string> entries(const std::vector<Routing::Route>& routes) {
  std::vector<std::string> out;
  out.reserve(routes.size());
  for (const auto& route : routes) out.push_back(route.entry());
  return out;
}

// The program paths of a process's arguments: the first whatever it ends with, the
// others when they name an .exe; Windows paths mapped into the bottle.
std::vector<fs::path> programURLs(const Scope::Info& info, const fs::path& prefix) {
  std::vector<fs::path> urls;
  for (std::size_t index = 0; index < info.arguments.size(); ++index) {
    // Works on a copy, because surrounding quotes are stripped before the ending and the leading
    // slash are tested. With a closing quote left on, game.exe would fail the .exe test.
    std::string argument = info.arguments[index];
    while (!argument.empty() && argument.front() == '"') argument.erase(argument.begin());
    while (!argument.empty() && argument.back() == '"') argument.pop_back();
    if (index != 0 && !lowered(argument).ends_with(".exe")) continue;
    // A leading slash marks a host path, taken as it is. Everything else goes through hostURL, and
    // an argument it can't map is dropped, so the result may be empty.
    if (!argument.empty() && argument.front() == '/') {
      urls.emplace_back(argument);
    } else if (auto url = D3D12On7Guard::hostURL(argument, prefix)) {
      urls.push_back(std::move(*url));
    }
  }
  return urls;
}

// Follows symbolic links for the part of the path that exists, so two spellings of one file
// compare equal. If the lookup fails, the path is only tidied as text.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : canonical;
}

}  // namespace

// Tests each process from the general to the specific: a Wine executable, not the launch wrapper,
// a program path inside the folder, not foreign to the bottle. The first row that passes them all
// ends the search as in use. The info and ownership callbacks replace the Scope lookups when
// given.
LaunchPrepareService::DirectoryUse LaunchPrepareService::directoryUse(const fs::path& directory,
                                                                      const fs::path& prefix,
                                                                      const std::optional<std::vector<ProcessRow>>& rows,
                                                                      const ProcessInfo& info,
                                                                      const ProcessOwnership& ownership) {
  // A missing list differs from an empty one: without a list nothing can be said about the folder,
  // while an empty list means it is free.
  if (!rows) return DirectoryUse::unknown("process list unavailable");
  const fs::path wrapper =
      resolved(InputSourceLaunchWrapper::directory(prefix) / std::string(InputSourceLaunchWrapper::kProgramName));
  for (const auto& row : *rows) {
    const auto processInfo = info ? info(row.pid) : Scope::info(row.pid);
    // A process whose details can't be read is skipped and doesn't count as use.
    if (!processInfo) continue;
    if (!Scope::isWineExecutable(fs::path(processInfo->executable).filename().string())) continue;
    const auto urls = programURLs(*processInfo, prefix);
    // The launch wrapper's further arguments can name an .exe in the game's folder. Without this
    // skip the wrapper itself would be taken for a running program of the game.
    if (!urls.empty() && resolved(urls.front()) == wrapper) continue;
    bool inside = false;
    for (const auto& url : urls) {
      if (Scope::contains(url.string(), directory)) {
        inside = true;
        break;
      }
    }
    if (!inside) continue;
    // Ownership is looked up only for processes already found inside the folder. Foreign is the
    // one result that clears a process; every other result counts as use.
    const auto owner = ownership ? ownership(row.pid, processInfo) : Scope::ownership(row.pid, prefix, processInfo);
    if (owner == Scope::Ownership::foreign) continue;
    return DirectoryUse::inUse("pid=" + std::to_string(row.pid) + " " + row.command);
  }
  return DirectoryUse::free();
}

LaunchPrepareService::DirectoryUse LaunchPrepareService::directoryUse(const fs::path& directory,
                                                                      const fs::path& prefix) {
  // Stays unset when the monitor gives no rows, which the other overload reports as unknown, not
  // as free.
  std::optional<std::vector<ProcessRow>> rows;
  if (auto native = steam::SteamProcessMonitor::nativeProcessRows()) {
    rows.emplace();
    for (const auto& row : *native) rows->push_back({row.pid, row.command});
  }
  return directoryUse(directory, prefix, rows, {});
}

// Works out the inputs without changing the state; an empty result makes answer pass. With
// plainDXMT set, the launched game is kept off DXMT MetalFX, which answer uses for its second try
// when the upscaler link can't be made.
std::optional<LaunchPrepareService::RouteInputs> LaunchPrepareService::routeInputs(
    const Plan& plan, const GraphicsRoutePublisher::State& state, const Inventory& inventory, const fs::path& prefix,
    bool plainDXMT, const fs::path& plansURL) {
  // One change at a time: answer records pending and launchRetarget together, and while either is
  // set no further route is planned. The confirmed table must be present too, as it is
  // dereferenced below.
  if (!state.confirmed || state.pending || state.launchRetarget || !state.directories || !plan.installRootPath) {
    return std::nullopt;
  }
  const auto declinedList = state.sessionDeclinedAppIDs.value_or(std::vector<std::uint64_t>{});
  const std::set<std::uint64_t> declined(declinedList.begin(), declinedList.end());
  // The list is filled by answer when the folder was found in use, so later requests for that game
  // stop here.
  if (declined.count(plan.steamAppID)) return std::nullopt;
  const std::string& installRoot = *plan.installRootPath;
  if (!GraphicsRoutePublisher::recordableGame(plan.steamAppID, installRoot)) return std::nullopt;

  const auto drives = BottleDrives::drives(prefix);
  // An availability flag that was never recorded counts as not available.
  const bool dxmtAvailable = state.dxmtAvailable.value_or(false);
  const bool metalFXAvailable = state.metalFXAvailable.value_or(false);
  const bool dxmtMetalFXAvailable = state.dxmtMetalFXAvailable.value_or(false);
  // Lowers the launched game's target only. The table below still gets dxmtMetalFXAvailable
  // itself, so plainDXMT doesn't take MetalFX from other games.
  const bool dxmtMetalFXUsable = dxmtMetalFXAvailable && !plainDXMT;
  // DXMT is tested first, so a plan wanting both never falls to D3DMetal. Example: both wanted,
  // DXMT available, its MetalFX not: the target is plain DXMT. MetalFX alone without D3DMetal
  // support gives unavailable, and a plan wanting neither leaves none.
  LaunchPrepare::Target target = LaunchPrepare::Target::none();
  const bool dxmt = GraphicsRoutePublisher::wantsDXMT(plan);
  const bool metalFX = GraphicsRoutePublisher::wantsMetalFX(plan);
  if (dxmt) {
    if (metalFX && dxmtAvailable && dxmtMetalFXUsable) {
      target = LaunchPrepare::Target::route(Routing::kDXMTMetalFXBackend);
    } else if (dxmtAvailable) {
      target = LaunchPrepare::Target::route(Routing::kDXMTBackend);
    } else {
      target = LaunchPrepare::Target::unavailable();
    }
  } else if (metalFX) {
    target = metalFXAvailable ? LaunchPrepare::Target::route(Routing::kD3DMetalMetalFXBackend)
                              : LaunchPrepare::Target::unavailable();
  }

  Directories directories = *state.directories;
  if (target == LaunchPrepare::Target::route(Routing::kDXMTMetalFXBackend)) {
    directories = withSavedMetalFX(directories, plan.steamAppID, installRoot, declined, plansURL);
  }
  // Taken before widening, so it holds recorded games only. The search for former folders below
  // depends on this.
  std::vector<Game> listed = directories.routedGames();
  listed.insert(listed.end(), directories.otherGames.begin(), directories.otherGames.end());
  std::set<std::uint64_t> known;
  for (const auto& game : listed) known.insert(game.appID);
  // Installed games that no list names join the others, so the table takes their folders into
  // account. The launched game is left out, since retargeted places it.
  std::vector<Game> widenedOther = directories.otherGames;
  for (const auto& game : inventory) {
    if (game.appID == plan.steamAppID || known.count(game.appID)) continue;
    const auto url = game.installationURL();
    if (!url) continue;
    if (auto other = GraphicsRoutePublisher::recordableGame(game.appID, url->string())) widenedOther.push_back(std::move(*other));
  }
  const Directories widened = Directories::make(
      directories.dxmtGames, widenedOther, directories.dxmtMiddleware,
      directories.metalFXGames.value_or(std::vector<Game>{}), directories.dxmtMetalFXGames.value_or(std::vector<Game>{}));

  const auto directory = BottleDrives::windowsDirectory(installRoot, drives);
  if (!directory) return std::nullopt;

  // Folders of other games from both the lists and the inventory. Duplicates do no harm, as the
  // list is only searched for an overlap.
  std::vector<std::string> otherDirectories;
  for (const auto& game : listed) {
    if (game.appID == plan.steamAppID) continue;
    if (auto windows = BottleDrives::windowsDirectory(game.path, drives)) otherDirectories.push_back(*windows);
  }
  for (const auto& game : inventory) {
    if (game.appID == plan.steamAppID) continue;
    if (auto url = game.installationURL()) {
      if (auto windows = BottleDrives::windowsDirectory(*url, drives)) otherDirectories.push_back(*windows);
    }
  }

  // Folders where the launched game is recorded but no longer installed. One counts only if the
  // confirmed table routes it and no other game's folder overlaps it. Example: the game moved from
  // C:\Games\Old to C:\Games\New. Old is former if it has a confirmed route, but not if another
  // game lives there too.
  std::vector<Former> former;
  for (const auto& game : listed) {
    if (game.appID != plan.steamAppID || Scope::contains(game.path, installRoot)) continue;
    const auto windows = BottleDrives::windowsDirectory(game.path, drives);
    if (!windows) continue;
    // Windows paths ignore case, so both sides are lowered before they are compared.
    const std::string folded = lowered(*windows);
    const bool routed = std::any_of(state.confirmed->begin(), state.confirmed->end(), [&](const Routing::Route& route) {
      return lowered(route.windowsDirectory) == folded;
    });
    const bool shared = std::any_of(otherDirectories.begin(), otherDirectories.end(),
                                    [&](const std::string& other) { return Routing::overlaps(other, *windows); });
    if (routed && !shared) former.push_back(Former{game.path, *windows});
  }

  const Directories routed = LaunchPrepare::retargeted(widened, plan.steamAppID, installRoot, target);
  // The lists have the last word: if the launched game ends up among the plain DXMT games, the
  // target follows, so that target and table agree.
  for (const auto& game : routed.dxmtGames) {
    if (game.appID == plan.steamAppID) {
      target = LaunchPrepare::Target::route(Routing::kDXMTBackend);
      break;
    }
  }
  const auto table = Routing::table(routed.dxmt(), routed.other(), drives, dxmtAvailable, routed.metalFX(),
                                    metalFXAvailable, routed.dxmtMetalFX(), dxmtMetalFXAvailable);
  return RouteInputs{*state.confirmed, table.routes, routed, target, installRoot, *directory, former};
}

namespace {

// Splits each former folder in two: the Windows directory goes into the next table, the host path
// is kept for the in-use check in answer. An empty result means there is no next table, or it is
// too large for the Wine query.
std::optional<LaunchPrepareService::PlannedRoute> launchPreparePlanned(const LaunchPrepareService::RouteInputs& inputs) {
  std::vector<std::string> formerDirectories;
  std::vector<std::string> formerPaths;
  for (const auto& former : inputs.former) {
    formerDirectories.push_back(former.directory);
    formerPaths.push_back(former.path);
  }
  auto next = LaunchPrepare::nextTable(inputs.confirmed, inputs.table, inputs.directory, inputs.target,
                                       formerDirectories);
  if (!next || !GraphicsRoutePublisher::fitsWineQuery(*next)) {
    return std::nullopt;
  }
  return LaunchPrepareService::PlannedRoute{std::move(*next), inputs.directories, inputs.target,
                                            inputs.path,       inputs.directory,   std::move(formerPaths)};
}

}  // namespace

// The order matters: plan the table, check the folders for use, see that the request still stands,
// make the upscaler link, save the intent, then hand out routes. Every early exit passes, so the
// launch goes on without new routes.
LaunchPrepare::Answer LaunchPrepareService::answer(const Plan& plan, const LaunchPrepare::Request& request,
                                                   const fs::path& prefix, Date received, const Inventory& inventory,
                                                   const baseline::SteamBaselineRuntime* runtime,
                                                   const fs::path& storeURL, const fs::path& plansURL,
                                                   const DirectoryUseCheck& directoryUseCheck) {
  try {
    const std::string bottle = GraphicsRoutePublisher::bottlePath(prefix);
    auto loaded = GraphicsRoutePublisher::loadState(bottle, storeURL);
    if (!loaded) return LaunchPrepare::Answer::pass();
    GraphicsRoutePublisher::State state = std::move(*loaded);
    const auto inputs = routeInputs(plan, state, inventory, prefix, false, plansURL);
    if (!inputs) return LaunchPrepare::Answer::pass();
    auto planned = launchPreparePlanned(*inputs);
    if (!planned) return LaunchPrepare::Answer::pass();
    const std::string appID = std::to_string(plan.steamAppID);

    // The added backslash ends the match at the folder name. With C:\Games\Foo, a program in
    // C:\Games\Foobar would otherwise count as inside.
    const bool inside = lowered(request.executable).starts_with(lowered(inputs->directory) + "\\");
    // An executable outside the game's folder, or a request that has reached the age limit, goes
    // on without this check.
    if (inside && Clock::now() - received < kInUseCheckAge) {
      // Former folders are checked too, since their routes are part of the planned change.
      std::vector<std::string> paths{inputs->path};
      paths.insert(paths.end(), planned->formerPaths.begin(), planned->formerPaths.end());
      for (const auto& path : paths) {
        // Appending an empty name gives the path a trailing slash.
        const auto use = directoryUseCheck ? directoryUseCheck(fs::path(path) / "", prefix)
                                           : directoryUse(fs::path(path) / "", prefix);
        if (use.kind == DirectoryUse::Kind::free) continue;
        // Unknown passes this one launch and records nothing, so the next request is checked
        // afresh. Only a folder found in use puts the game on the declined list.
        if (use.kind == DirectoryUse::Kind::unknown) {
          core::KelmarLog::info(kRouteLog, "appID=" + appID + " passed: " + use.text);
          return LaunchPrepare::Answer::pass();
        }
        core::KelmarLog::info(kRouteLog, "appID=" + appID + " declined: running " + use.text);
        auto declined = state.sessionDeclinedAppIDs.value_or(std::vector<std::uint64_t>{});
        if (std::find(declined.begin(), declined.end(), plan.steamAppID) == declined.end()) {
          declined.push_back(plan.steamAppID);
        }
        std::sort(declined.begin(), declined.end());
        state.sessionDeclinedAppIDs = declined;
        try {
          GraphicsRoutePublisher::saveState(state, storeURL);
        } catch (const std::exception& error) {
          // A failed save still ends in a pass; the game is then just not remembered as declined.
          core::KelmarLog::failure("Record launch preparation declined game", error);
        }
        return LaunchPrepare::Answer::pass();
      }
    }

    std::error_code ec;
    // Looks at the entry itself without following a link. If the request file is gone, the answer
    // passes before the upscaler link or the pending state is touched.
    if (!fs::exists(fs::symlink_status(directory(prefix) / (request.nonce + ".req"), ec))) {
      return LaunchPrepare::Answer::pass();
    }

    if (planned->target == LaunchPrepare::Target::route(Routing::kD3DMetalMetalFXBackend)) {
      // This route has no fallback: without a runtime or the link the game passes.
      if (!runtime || !graphics::prefix::MetalFXSupport::ensureNGX(prefix, Routing::wineRoot(*runtime))) {
        return LaunchPrepare::Answer::pass();
      }
    } else if (planned->target == LaunchPrepare::Target::route(Routing::kDXMTMetalFXBackend)) {
      const auto component = graphics::prefix::DXMTComponentLocator::locate(runtime);
      if (!component || !graphics::prefix::MetalFXSupport::ensureDXMTNGX(prefix, component->rootURL)) {
        // Plain DXMT as it stands: no upscaler link and no second in-use check.
        const auto plain = routeInputs(plan, state, inventory, prefix, true, plansURL);
        if (!plain) return LaunchPrepare::Answer::pass();
        // Replaces the whole plan, so the table, the lists and the target saved below all belong
        // to plain DXMT.
        planned = launchPreparePlanned(*plain);
        if (!planned) return LaunchPrepare::Answer::pass();
      }
    }

    const std::vector<std::string> expected = entries(state.confirmed.value_or(std::vector<Routing::Route>{}));
    // The pending table and the request's nonce are saved together, before the routes are
    // returned. If the save fails the answer passes, so no routes go out that the state doesn't
    // know about.
    state.pending = planned->next;
    state.launchRetarget = GraphicsRoutePublisher::LaunchRetarget{request.nonce, plan.steamAppID, planned->directories};
    try {
      GraphicsRoutePublisher::saveState(state, storeURL);
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Record launch preparation intent", error);
      return LaunchPrepare::Answer::pass();
    }
    core::KelmarLog::info(kRouteLog, "appID=" + appID + " route " + targetText(planned->target));
    return LaunchPrepare::Answer::routes(expected, entries(planned->next));
  } catch (...) {
    // Never a reason to hold a game back.
    return LaunchPrepare::Answer::pass();
  }
}

}  // namespace kelmar::launch
