#include "launch/LaunchPrepare.h"

#include <set>

#include "base/DecimalParsing.h"
#include "base/Text.h"
#include "launch/InputSourceLaunchWrapper.h"

namespace kelmar::launch::LaunchPrepare {

namespace {

std::string launchPrepareFolded(std::string_view directory) { return Text::lowercased(directory); }

// An entry the wrapper reads back as the same one line.
bool launchPrepareEntryFits(const std::string& entry) {
  return !entry.empty() && entry.find_first_of(std::string_view("\n\r\0", 3)) == std::string::npos &&
         Text::isValidUTF8(entry);
}

bool appendLaunchPrepareList(std::string& body, const std::vector<std::string>& entries) {
  if (entries.size() > kMaximumListEntries) return false;
  std::size_t units = 1;  // the list's closing terminator
  for (const auto& entry : entries) {
    if (!launchPrepareEntryFits(entry)) return false;
    units += Text::utf16(entry).size() + 1;
    if (units > kMaximumListUnits) return false;
  }
  body += std::to_string(entries.size());
  body += '\n';
  for (const auto& entry : entries) {
    body += entry;
    body += '\n';
  }
  return true;
}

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

std::string_view rawValue(Outcome outcome) {
  switch (outcome) {
    case Outcome::written: return "written";
    case Outcome::conflict: return "conflict";
    case Outcome::failed: return "failed";
    case Outcome::pass: return "pass";
    case Outcome::timeout: return "timeout";
    case Outcome::invalid: return "invalid";
    case Outcome::deferred: return "defer";
    case Outcome::unseen: return "unseen";
  }
  return {};
}

std::optional<Outcome> outcomeFromRaw(std::string_view text) {
  for (const Outcome outcome : {Outcome::written, Outcome::conflict, Outcome::failed, Outcome::pass, Outcome::timeout,
                                Outcome::invalid, Outcome::deferred, Outcome::unseen}) {
    if (rawValue(outcome) == text) return outcome;
  }
  return std::nullopt;
}

std::optional<Request> request(std::string_view body, std::string_view nonce, std::string_view token) {
  if (body.size() > kMaximumRequestBytes || !InputSourceLaunchWrapper::validNonce(nonce)) return std::nullopt;
  if (body.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return std::nullopt;
  const auto lines = InputSourceLaunchWrapper::bodyLines(body);
  if (lines.size() != 6 || !lines[5].empty()) return std::nullopt;
  if (lines[0] != token || lines[1] != nonce) return std::nullopt;
  const auto appID = parseUnsignedDecimal(lines[2], DecimalSigns{.leadingPlus = true});
  if (!appID || *appID == 0) return std::nullopt;
  if (lines[3].empty() || lines[4].empty()) return std::nullopt;
  return Request{std::string(nonce), *appID, std::string(lines[3]), std::string(lines[4])};
}

std::optional<std::string> ackBody(const Answer& answer, std::string_view token, std::string_view nonce) {
  std::string body;
  body += token;
  body += '\n';
  body += nonce;
  body += '\n';
  if (std::holds_alternative<Answer::Pass>(answer.value)) {
    body += "pass\n";
  } else if (std::holds_alternative<Answer::Deferred>(answer.value)) {
    body += "defer\n";
  } else {
    const auto& routes = std::get<Answer::Routes>(answer.value);
    body += "routes\n";
    if (!appendLaunchPrepareList(body, routes.expected) || !appendLaunchPrepareList(body, routes.next)) {
      return std::nullopt;
    }
  }
  if (body.size() > kMaximumAckBytes) return std::nullopt;
  return body;
}

std::optional<Outcome> receipt(std::string_view body, std::string_view nonce, std::string_view token) {
  const auto lines = InputSourceLaunchWrapper::bodyLines(body);
  if (lines.size() != 4 || !lines[3].empty()) return std::nullopt;
  if (lines[0] != token || lines[1] != nonce) return std::nullopt;
  return outcomeFromRaw(lines[2]);
}

bool gives(const std::vector<Route>& table, std::string_view gameDirectory, const Target& target) {
  const std::string game = launchPrepareFolded(gameDirectory);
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
  std::set<std::string> confirmedOwn{game};
  for (const auto& former : formerDirectories) confirmedOwn.insert(launchPrepareFolded(former));
  const std::set<std::string> nextOwn{game};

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
  const auto without = [appID](const std::vector<Game>& games) {
    std::vector<Game> kept;
    for (const auto& game : games) {
      if (game.appID != appID) kept.push_back(game);
    }
    return kept;
  };
  auto dxmt = without(directories.dxmtGames);
  auto other = without(directories.otherGames);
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
  const std::string candidate = std::string(gameDirectory) + "\\" + backslashed(relative);
  return launchPrepareFolded(candidate) == launchPrepareFolded(backslashed(executable));
}

}  // namespace kelmar::launch::LaunchPrepare
