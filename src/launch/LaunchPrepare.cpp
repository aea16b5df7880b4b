/*
 * Decides whether a proposed route table may stand in for the confirmed one, and moves a game
 * between the publisher's folder lists. The table checks work on sets of route entries, with
 * folders lower-cased first so that spelling differences in case do not count. nextTable compares
 * the two tables and then asks gives whether the result meets the target. The functions keep no
 * state and touch neither disk nor registry, so their results rest on their arguments alone.
 */
#include "launch/LaunchPrepare.h"

#include <set>

#include "base/Text.h"

namespace kelmar::launch::LaunchPrepare {

namespace {

std::string launchPrepareFolded(std::string_view directory) { return Text::lowercased(directory); }

std::set<std::string> launchPrepareEntries(const std::vector<Route>& table) {
  std::set<std::string> entries;
  for (const auto& route : table) entries.insert(route.entry());
  return entries;
}

std::set<std::string> launchPrepareForeignEntries(const std::vector<Route>& table, const std::set<std::string>& own) {
  std::set<std::string> entries;
  for (const auto& route : table) {
    if (!own.contains(launchPrepareFolded(route.windowsDirectory))) entries.insert(route.entry());
  }
  return entries;
}

}  // namespace

bool gives(const std::vector<Route>& table, std::string_view gameDirectory, const Target& target) {
  const std::string game = launchPrepareFolded(gameDirectory);
  // The pointers refer into `table`, which outlives this call. Two routes for the same folder fail
  // a route target even when both name the wanted backend, because exactly one must be left.
  std::vector<const Route*> kept;
  for (const auto& route : table) {
    if (launchPrepareFolded(route.windowsDirectory) == game) kept.push_back(&route);
  }
  switch (target.kind) {
    case Target::Kind::none: return kept.empty();
    case Target::Kind::unavailable: return false;
    case Target::Kind::route: return kept.size() == 1 && kept.front()->backend == target.backend;
  }
  return false;
}

std::optional<std::vector<Route>> nextTable(const std::vector<Route>& confirmed, const std::vector<Route>& next,
                                            std::string_view gameDirectory, const Target& target,
                                            const std::vector<std::string>& formerDirectories) {
  const std::string game = launchPrepareFolded(gameDirectory);
  // The two sides use different own-folder sets. If a game moved from C:\Old to C:\New, the C:\Old
  // route is left out of the confirmed side but counts as foreign in `next`, so a proposal that
  // still carries it does not match and is refused.
  std::set<std::string> confirmedOwn{game};
  for (const auto& former : formerDirectories) confirmedOwn.insert(launchPrepareFolded(former));
  const std::set<std::string> nextOwn{game};

  // Compared as sets, so a table that differs just in order or in repeated entries counts as no
  // change.
  if (launchPrepareEntries(confirmed) == launchPrepareEntries(next)) return std::nullopt;
  if (launchPrepareForeignEntries(confirmed, confirmedOwn) != launchPrepareForeignEntries(next, nextOwn)) {
    return std::nullopt;
  }
  if (!gives(next, gameDirectory, target)) return std::nullopt;
  return next;
}

GraphicsRoutePublisher::Directories retargeted(const GraphicsRoutePublisher::Directories& directories,
                                               std::uint64_t appID, const std::string& path, const Target& target) {
  using GraphicsRoutePublisher::Game;
  // Drops each entry with this app ID, repeated ones too. It runs over all four lists before the
  // game is added once below, so the game cannot end up in two lists.
  const auto without = [appID](const std::vector<Game>& games) {
    std::vector<Game> kept;
    for (const auto& game : games) {
      if (game.appID != appID) kept.push_back(game);
    }
    return kept;
  };
  auto dxmt = without(directories.dxmtGames);
  auto other = without(directories.otherGames);
  // An absent list is read as empty here and handed on as an empty list.
  auto metalFX = without(directories.metalFXGames.value_or(std::vector<Game>{}));
  auto dxmtMetalFX = without(directories.dxmtMetalFXGames.value_or(std::vector<Game>{}));

  const Game moved{appID, path};
  if (target.kind == Target::Kind::route && target.backend == "dxmt") {
    dxmt.push_back(moved);
  } else if (target.kind == Target::Kind::route && target.backend == "d3dmetal-metalfx") {
    metalFX.push_back(moved);
  } else if (target.kind == Target::Kind::route && target.backend == "dxmt-metalfx") {
    dxmtMetalFX.push_back(moved);
  } else {
    other.push_back(moved);
  }
  return GraphicsRoutePublisher::Directories::make(std::move(dxmt), std::move(other), directories.dxmtMiddleware,
                                                   std::move(metalFX), std::move(dxmtMetalFX));
}

bool isWebView2Host(const graphics::plans::GraphicsBackendPlan& plan, std::string_view executable,
                    std::string_view gameDirectory) {
  if (!plan.webView2Requirement().isRequired() || !plan.analysis.webView2Host) return false;
  const std::string& relative = plan.analysis.webView2Host->hostExecutable;
  if (relative.empty()) return false;
  std::size_t start = 0;
  // Checks the path piece by piece: "bin/../Host.exe" yields "bin" and then "..", which ends the
  // check with false. A name such as "..data" passes, as whole pieces are compared.
  for (;;) {
    const std::size_t end = relative.find('/', start);
    const std::string_view piece =
        std::string_view(relative).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (piece == "." || piece == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const auto backslashed = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c == '/') c = '\\';
    }
    return out;
  };
  // `gameDirectory` is used as given, so it needs backslashes and no trailing one: C:\Games\Foo
  // with "bin/Host.exe" gives C:\Games\Foo\bin\Host.exe.
  const std::string candidate = std::string(gameDirectory) + "\\" + backslashed(relative);
  return launchPrepareFolded(candidate) == launchPrepareFolded(backslashed(executable));
}

}  // namespace kelmar::launch::LaunchPrepare
