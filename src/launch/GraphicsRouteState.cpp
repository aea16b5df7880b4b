/*
 * Converts the graphics-route records to and from JSON and keeps them in a store file tied to one
 * bottle path. saveState goes through encodeState and the to_json overloads; both loaders come
 * back through decodeState and the from_json overloads. A loader returns no state when the file
 * can't be read, doesn't decode or names another bottle, and only loadStateForWriting also moves
 * an undecodable file aside. Directories::make sorts games into the lists that the path accessors
 * and the JSON code then use.
 */
#include <nlohmann/json.hpp>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "graphics/wiring/GraphicsRouteJSON.h"
#include "launch/GraphicsRoutePublisher.h"
#include "library/BottleDrives.h"

namespace fs = std::filesystem;

namespace kelmar::launch {

// What the payload means depends on the case: an exit status for importFailed, a byte count for
// tableTooLarge, and 0 for readBackMismatch. The case's number doubles as the base error's code.
GraphicsRoutePublisherError::GraphicsRoutePublisherError(Case kase, std::int64_t payload)
    : Error("Kelmar.GraphicsRoutePublisherError", static_cast<long>(kase)), case_(kase), payload_(payload) {}

GraphicsRoutePublisherError GraphicsRoutePublisherError::importFailed(std::int32_t status) {
  return {Case::importFailed, status};
}
GraphicsRoutePublisherError GraphicsRoutePublisherError::tableTooLarge(std::int64_t bytes) {
  return {Case::tableTooLarge, bytes};
}
GraphicsRoutePublisherError GraphicsRoutePublisherError::readBackMismatch() { return {Case::readBackMismatch, 0}; }

// Technical texts: they stay English, as the Wine layer's own do.
std::string GraphicsRoutePublisherError::description() const {
  switch (case_) {
    case Case::importFailed: return "Graphics route import failed, exit code: " + std::to_string(payload_);
    case Case::tableTooLarge: return "Graphics route table is too large: " + std::to_string(payload_) + " bytes";
    case Case::readBackMismatch: return "Graphics routes read back differ from the routes written";
  }
  return {};
}

namespace GraphicsRoutePublisher {
namespace {

std::vector<fs::path> routeStatePaths(const std::vector<Game>& games) {
  std::vector<fs::path> paths;
  paths.reserve(games.size());
  for (const auto& game : games) paths.emplace_back(game.path);
  return paths;
}

// An unset optional leaves its key out instead of writing null. routeStateOptional reads a missing
// key as unset, so the value survives a round trip.
template <class T>
void setRouteStateOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

template <class T>
std::optional<T> routeStateOptional(const nlohmann::json& object, const char* key) {
  // On a value that is not an object, find returns end(), so here it looks like a missing key. An
  // explicit null reads as unset too.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return Json::as<T>(*it, key);
}

template <class T>
T routeStateRequired(const nlohmann::json& object, const char* key) {
  // Checked first, because a non-object would otherwise be reported as a missing key. A key
  // holding null counts as missing here.
  if (!object.is_object()) throw Json::DecodingError(std::string("expected an object holding \"") + key + "\"");
  auto value = routeStateOptional<T>(object, key);
  if (!value) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
  return std::move(*value);
}

// Turns every read failure, a missing file included, into nullopt, so callers can't tell a first
// run from a file that can't be opened.
std::optional<std::string> readRouteStateBytes(const fs::path& storeURL) {
  try {
    return AtomicFile::read(storeURL);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// A key for comparing only; the stored path keeps its spelling. Paths that differ just in letter
// case, such as /Games/One and /games/one, share a key.
std::string Game::directoryKey() const {
  return Text::lowercased(Text::composed(library::BottleDrives::lexicalPath(path)));
}

// Games are matched by directory, not by appID. With dxmtGames holding app 1 at /g/A, and
// dxmtMetalFXGames holding app 2 at /g/a and app 3 at /g/B, app 2 is appended to dxmtGames and app
// 3 stays in dxmtMetalFXGames. The shared directory is then listed twice in dxmtGames.
Directories Directories::make(std::vector<Game> dxmtGames, std::vector<Game> otherGames,
                              std::optional<std::vector<std::string>> dxmtMiddleware, std::vector<Game> metalFXGames,
                              std::vector<Game> dxmtMetalFXGames) {
  std::set<std::string> dxmtKeys;
  // The set stays complete while the loop below appends to dxmtGames, since a game is moved there
  // only if its key is already in the set.
  for (const auto& game : dxmtGames) dxmtKeys.insert(game.directoryKey());
  std::vector<Game> keptMetalFX;
  for (auto& game : dxmtMetalFXGames) {
    if (dxmtKeys.contains(game.directoryKey())) {
      dxmtGames.push_back(std::move(game));
    } else {
      keptMetalFX.push_back(std::move(game));
    }
  }
  Directories d;
  d.dxmtGames = std::move(dxmtGames);
  d.otherGames = std::move(otherGames);
  // An empty optional list is left unset, so to_json omits its key, and "no list" and "empty list"
  // give the same stored state.
  if (dxmtMiddleware && !dxmtMiddleware->empty()) d.dxmtMiddleware = std::move(dxmtMiddleware);
  if (!metalFXGames.empty()) d.metalFXGames = std::move(metalFXGames);
  if (!keptMetalFX.empty()) d.dxmtMetalFXGames = std::move(keptMetalFX);
  return d;
}

std::vector<fs::path> Directories::dxmt() const {
  auto paths = routeStatePaths(dxmtGames);
  // Middleware entries are bare paths without an appID, so they show up here but can't appear in
  // routedGames.
  if (dxmtMiddleware) paths.insert(paths.end(), dxmtMiddleware->begin(), dxmtMiddleware->end());
  return paths;
}
std::vector<fs::path> Directories::other() const { return routeStatePaths(otherGames); }
std::vector<fs::path> Directories::metalFX() const { return metalFXGames ? routeStatePaths(*metalFXGames) : std::vector<fs::path>{}; }
std::vector<fs::path> Directories::dxmtMetalFX() const {
  return dxmtMetalFXGames ? routeStatePaths(*dxmtMetalFXGames) : std::vector<fs::path>{};
}
// Joins the three routed lists in a fixed order, without removing duplicates. otherGames is left
// out on purpose of the result: its games take none of these routes.
std::vector<Game> Directories::routedGames() const {
  std::vector<Game> games = dxmtGames;
  if (metalFXGames) games.insert(games.end(), metalFXGames->begin(), metalFXGames->end());
  if (dxmtMetalFXGames) games.insert(games.end(), dxmtMetalFXGames->begin(), dxmtMetalFXGames->end());
  return games;
}

void to_json(nlohmann::json& json, const Game& value) {
  json = nlohmann::json::object();
  json["appID"] = value.appID;
  json["path"] = value.path;
}
void from_json(const nlohmann::json& json, Game& value) {
  value.appID = routeStateRequired<std::uint64_t>(json, "appID");
  value.path = routeStateRequired<std::string>(json, "path");
}

void to_json(nlohmann::json& json, const Directories& value) {
  json = nlohmann::json::object();
  json["dxmtGames"] = value.dxmtGames;
  json["otherGames"] = value.otherGames;
  setRouteStateOptional(json, "dxmtMiddleware", value.dxmtMiddleware);
  setRouteStateOptional(json, "metalFXGames", value.metalFXGames);
  setRouteStateOptional(json, "dxmtMetalFXGames", value.dxmtMetalFXGames);
}
void from_json(const nlohmann::json& json, Directories& value) {
  // Both lists must be present even when they are empty; to_json writes an empty one as [], which
  // satisfies this.
  value.dxmtGames = routeStateRequired<std::vector<Game>>(json, "dxmtGames");
  value.otherGames = routeStateRequired<std::vector<Game>>(json, "otherGames");
  value.dxmtMiddleware = routeStateOptional<std::vector<std::string>>(json, "dxmtMiddleware");
  value.metalFXGames = routeStateOptional<std::vector<Game>>(json, "metalFXGames");
  value.dxmtMetalFXGames = routeStateOptional<std::vector<Game>>(json, "dxmtMetalFXGames");
}

void to_json(nlohmann::json& json, const LaunchRetarget& value) {
  json = nlohmann::json::object();
  json["nonce"] = value.nonce;
  json["appID"] = value.appID;
  json["directories"] = value.directories;
}
void from_json(const nlohmann::json& json, LaunchRetarget& value) {
  value.nonce = routeStateRequired<std::string>(json, "nonce");
  value.appID = routeStateRequired<std::uint64_t>(json, "appID");
  value.directories = routeStateRequired<Directories>(json, "directories");
}

void to_json(nlohmann::json& json, const State& value) {
  json = nlohmann::json::object();
  json["bottlePath"] = value.bottlePath;
  setRouteStateOptional(json, "confirmed", value.confirmed);
  setRouteStateOptional(json, "pending", value.pending);
  setRouteStateOptional(json, "directories", value.directories);
  setRouteStateOptional(json, "fromPlans", value.fromPlans);
  setRouteStateOptional(json, "dxmtAvailable", value.dxmtAvailable);
  setRouteStateOptional(json, "metalFXAvailable", value.metalFXAvailable);
  setRouteStateOptional(json, "dxmtMetalFXAvailable", value.dxmtMetalFXAvailable);
  setRouteStateOptional(json, "sessionKnownAppIDs", value.sessionKnownAppIDs);
  setRouteStateOptional(json, "sessionDeclinedAppIDs", value.sessionDeclinedAppIDs);
  setRouteStateOptional(json, "launchRetarget", value.launchRetarget);
}
void from_json(const nlohmann::json& json, State& value) {
  // The one required key, because both loaders compare it with the caller's bottle. A store
  // holding nothing else still decodes, with every optional field unset.
  value.bottlePath = routeStateRequired<std::string>(json, "bottlePath");
  value.confirmed = routeStateOptional<std::vector<Route>>(json, "confirmed");
  value.pending = routeStateOptional<std::vector<Route>>(json, "pending");
  value.directories = routeStateOptional<Directories>(json, "directories");
  value.fromPlans = routeStateOptional<bool>(json, "fromPlans");
  value.dxmtAvailable = routeStateOptional<bool>(json, "dxmtAvailable");
  value.metalFXAvailable = routeStateOptional<bool>(json, "metalFXAvailable");
  value.dxmtMetalFXAvailable = routeStateOptional<bool>(json, "dxmtMetalFXAvailable");
  value.sessionKnownAppIDs = routeStateOptional<std::vector<std::uint64_t>>(json, "sessionKnownAppIDs");
  value.sessionDeclinedAppIDs = routeStateOptional<std::vector<std::uint64_t>>(json, "sessionDeclinedAppIDs");
  // Optional as a whole but strict inside: a retarget that is present needs its nonce, appID and
  // directories, and lacking one fails the entire state.
  value.launchRetarget = routeStateOptional<LaunchRetarget>(json, "launchRetarget");
}

std::string encodeState(const State& state) {
  nlohmann::json json = state;
  return Json::write(json, {Json::Style::pretty, true});
}

State decodeState(std::string_view text) {
  const auto json = Json::parse(text);
  // Without this check a top-level array would still fail, but with a message about the bottlePath
  // key.
  if (!json.is_object()) throw Json::DecodingError("graphics routes: expected an object");
  return json.get<State>();
}

void saveState(const State& state, const fs::path& storeURL) {
  // Existing folders are no error. Unlike the loaders, this function lets its failures reach the
  // caller.
  fs::create_directories(storeURL.parent_path());
  AtomicFile::write(storeURL, encodeState(state));
}

std::optional<State> loadState(const std::string& bottlePath, const fs::path& storeURL) {
  const auto bytes = readRouteStateBytes(storeURL);
  if (!bytes) return std::nullopt;
  try {
    State state = decodeState(*bytes);
    // A plain string comparison, so both sides must have been formed the same way, as bottlePath()
    // does; /b/Steam and /b/steam count as different bottles.
    if (state.bottlePath != bottlePath) return std::nullopt;
    return state;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<State> loadStateForWriting(const std::string& bottlePath, const fs::path& storeURL) {
  const auto bytes = readRouteStateBytes(storeURL);
  // A file that can't be read at all ends here and is not set aside; only bytes that were read and
  // failed to decode are.
  if (!bytes) return std::nullopt;
  State state;
  try {
    state = decodeState(*bytes);
  } catch (...) {
    // Moving the file away keeps its content from being overwritten by the caller's next save. An
    // exception from setAside is not caught here and would reach the caller in place of nullopt.
    const fs::path kept = AtomicFile::setAside(storeURL);
    core::KelmarLog::info("Set aside unreadable graphics routes", kept.string());
    return std::nullopt;
  }
  if (state.bottlePath != bottlePath) return std::nullopt;
  return state;
}

// Keeps letter case, unlike directoryKey, since the result is stored and compared exactly.
std::string bottlePath(const fs::path& bottleURL) {
  return library::BottleDrives::lexicalPath(bottleURL.string());
}

}  // namespace GraphicsRoutePublisher
}  // namespace kelmar::launch
