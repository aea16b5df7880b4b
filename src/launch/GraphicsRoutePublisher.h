#pragma once
// The application's own record of the bottle's graphics route table (which the
// registry cannot tell it): the table last proven to be in the registry, a table
// whose write is under way, the per-backend game folders it was built from, the
// backends that were available, and the bookkeeping of the running Steam session.
// Kept in graphics-routes.json, written whole by every writer, read afresh by every
// reader. Beside it the pure rules that turn plans into routing intent, and the
// additions of routes while Steam runs.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/Error.h"
#include "core/WineRuntimeLocating.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "library/BottleDrives.h"

namespace kelmar::library {
struct SteamInstalledGame;
}

namespace kelmar::launch {

class GraphicsRoutePublisherError : public Error {
 public:
  enum class Case { importFailed = 1, tableTooLarge, readBackMismatch };
  static GraphicsRoutePublisherError importFailed(std::int32_t status);
  static GraphicsRoutePublisherError tableTooLarge(std::int64_t bytes);
  static GraphicsRoutePublisherError readBackMismatch();
  Case kase() const { return case_; }
  std::int64_t payload() const { return payload_; }  // the status or the byte count
  bool operator==(const GraphicsRoutePublisherError& other) const {
    return case_ == other.case_ && payload_ == other.payload_;
  }
  std::string description() const override;

 private:
  GraphicsRoutePublisherError(Case kase, std::int64_t payload);
  Case case_;
  std::int64_t payload_;
};

namespace GraphicsRoutePublisher {

using Route = graphics::wiring::GraphicsBackendRouting::Route;
using Plan = graphics::plans::GraphicsBackendPlan;

// The registry data size no publisher lets a table exceed (1 MiB; the size itself passes).
inline constexpr std::int64_t kMaximumTableBytes = 1'048'576;

struct Game {
  std::uint64_t appID = 0;
  std::string path;  // the Unix install folder, as the plan or the library scan gave it
  // Lexically normalised, canonically composed (NFC) and lower-cased: equal keys share a folder.
  std::string directoryKey() const;
  bool operator==(const Game&) const = default;
};

// The routing intent, by backend.
struct Directories {
  std::vector<Game> dxmtGames;
  std::vector<Game> otherGames;  // folders no route may equal, hold or lie in
  std::optional<std::vector<std::string>> dxmtMiddleware;
  std::optional<std::vector<Game>> metalFXGames;
  std::optional<std::vector<Game>> dxmtMetalFXGames;

  // The normalising constructor: a DXMT-with-MetalFX game sharing a plain DXMT game's
  // folder moves to the end of the DXMT games; empty optional lists become absent.
  static Directories make(std::vector<Game> dxmtGames, std::vector<Game> otherGames,
                          std::optional<std::vector<std::string>> dxmtMiddleware, std::vector<Game> metalFXGames,
                          std::vector<Game> dxmtMetalFXGames);

  std::vector<std::filesystem::path> dxmt() const;  // the DXMT games' folders, then the middleware
  std::vector<std::filesystem::path> other() const;
  std::vector<std::filesystem::path> metalFX() const;
  std::vector<std::filesystem::path> dxmtMetalFX() const;
  std::vector<Game> routedGames() const;  // DXMT, then MetalFX, then DXMT-with-MetalFX games
  bool operator==(const Directories&) const = default;
};

struct LaunchRetarget {
  std::string nonce;
  std::uint64_t appID = 0;
  Directories directories;
  bool operator==(const LaunchRetarget&) const = default;
};

struct State {
  std::string bottlePath;
  std::optional<std::vector<Route>> confirmed;
  std::optional<std::vector<Route>> pending;
  std::optional<Directories> directories;
  std::optional<bool> fromPlans;
  std::optional<bool> dxmtAvailable;
  std::optional<bool> metalFXAvailable;
  std::optional<bool> dxmtMetalFXAvailable;
  std::optional<std::vector<std::uint64_t>> sessionKnownAppIDs;
  std::optional<std::vector<std::uint64_t>> sessionDeclinedAppIDs;
  std::optional<LaunchRetarget> launchRetarget;

  // A state holding only its bottle's path.
  static State of(std::string bottlePath) {
    State state;
    state.bottlePath = std::move(bottlePath);
    return state;
  }
  bool operator==(const State&) const = default;
};

void to_json(nlohmann::json& json, const Game& value);
void from_json(const nlohmann::json& json, Game& value);
void to_json(nlohmann::json& json, const Directories& value);
void from_json(const nlohmann::json& json, Directories& value);
void to_json(nlohmann::json& json, const LaunchRetarget& value);
void from_json(const nlohmann::json& json, LaunchRetarget& value);
void to_json(nlohmann::json& json, const State& value);
void from_json(const nlohmann::json& json, State& value);

// ---- the state file

// Pretty-printed with sorted keys; absent fields are left out. Throws Json::DecodingError.
std::string encodeState(const State& state);
State decodeState(std::string_view text);

// Creates the folder and writes the document atomically; throws the file system's error.
void saveState(const State& state, const std::filesystem::path& storeURL);

// The state of the bottle at `bottlePath` (the bottle URL's standardized path, compared
// as exact text): absent for a missing, unreadable or undecodable file or another
// bottle's state. Never moves or changes the file.
std::optional<State> loadState(const std::string& bottlePath, const std::filesystem::path& storeURL);
// The same for a writer about to replace the document: an undecodable one is first set
// aside beside itself (its bytes kept under a stamped name) so the write loses nothing;
// throws when it cannot be moved.
std::optional<State> loadStateForWriting(const std::string& bottlePath, const std::filesystem::path& storeURL);

// The bottle URL's standardized path, the key of the state.
std::string bottlePath(const std::filesystem::path& bottleURL);

// ---- intent from plans (pure)

// The game as a route's folder, when the state file can hold its path: well-formed
// UTF-8 (the reader refuses other bytes, so one such folder would make every saved
// state unreadable). Absent, with a log line, for any other path.
std::optional<Game> recordableGame(std::uint64_t appID, const std::string& path);

bool wantsDXMT(const Plan& plan);
bool plansD3DMetal(const Plan& plan);
enum class MetalFXBlock { runtimeTooOld, appleGraphicsUnsupported, backendUnsupported, noDLSS };
std::optional<MetalFXBlock> metalFXBlock(const Plan& plan);
bool wantsMetalFX(const Plan& plan);

Directories directories(const std::vector<Plan>& plans, const std::vector<library::SteamInstalledGame>& inventory);

// Per plan with its folder: the backend of the route that applies to it, "" when none
// does, no entry when a route touches its folder that cannot be confirmed for it.
std::map<std::uint64_t, std::string> confirmedRoutes(const std::vector<Plan>& plans, const std::vector<Route>& routes,
                                                     const std::vector<library::BottleDrives::Drive>& drives);
// The same from the saved state: absent without the bottle's state, without a
// confirmed table, or while a table is pending.
std::optional<std::map<std::uint64_t, std::string>> confirmedRoutes(const std::vector<Plan>& plans,
                                                                    const std::filesystem::path& bottleURL,
                                                                    const std::filesystem::path& storeURL);

// The Unix folders (as written in `directories`) whose routing in `routes` differs
// from the intent.
std::set<std::string> unapplied(const Directories& directories, const std::vector<Route>& routes,
                                const std::vector<library::BottleDrives::Drive>& drives);

// 14 plus, per route, two bytes per UTF-16 unit of its entry and two for its terminator.
std::int64_t queryBytes(const std::vector<Route>& routes);
// Whether Wine's registry query can carry the table: at most kMaximumTableBytes.
bool fitsWineQuery(const std::vector<Route>& routes);

// ---- session additions

using Importer = std::function<std::int32_t(const std::string& registryText)>;
using Exporter = std::function<std::optional<std::string>(const std::string& keyPath)>;
using RunningCommands = std::function<std::optional<std::vector<std::string>>()>;

// Command lines of the running processes; absent when the process list is empty.
std::optional<std::vector<std::string>> sessionCommandLines();
// Some command line, lower-cased, holds the Windows folder and a backslash, or the
// Unix folder and a slash.
bool runs(const std::string& path, const std::string& windowsDirectory, const std::vector<std::string>& commands);

struct SessionAdditionInputs {
  std::vector<Game> games;   // in priority order
  std::vector<Game> bounds;  // folders that stay outside every new route
  std::string bottle;
  std::filesystem::path bottleURL;
  const core::WineRuntimeLocating* runtimeLocator = nullptr;
  std::filesystem::path storeURL;
  Importer importer;  // empty: the Wine runner's registry import
  Exporter exporter;  // empty: the Wine runner's registry export
  RunningCommands runningCommands = sessionCommandLines;
  std::stop_token stop;
};

// Adds DXMT routes for the given games to the running session's table without
// changing any existing route or routing a running game, proves the table by reading
// it back and records it. Returns the app IDs it routed (empty when none). Logs its
// refusals as "Session graphics routes not added". Throws GraphicsRoutePublisherError,
// the state file's save error, or the importer's and exporter's errors.
std::set<std::uint64_t> publishSessionAddition(const SessionAdditionInputs& inputs);

}  // namespace GraphicsRoutePublisher
}  // namespace kelmar::launch
