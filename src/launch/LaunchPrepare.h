#pragma once
// The `launch-requests` exchange as both sides share it: before a game's process starts,
// the launch wrapper asks whether the bottle's graphics route table must change for it;
// the application marks the request seen, answers with the table to install (the one it
// believes the registry holds and the one to write), pass or defer, and settles the
// wrapper's receipt. Beside the messages sit the pure rules that decide whether a
// proposed table may replace the confirmed one for one game's start.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "launch/GraphicsRoutePublisher.h"

namespace kelmar::launch::LaunchPrepare {

using Route = graphics::wiring::GraphicsBackendRouting::Route;

// The request folder below the exchange's root.
inline constexpr std::string_view kRequestsFolder = "launch-requests";
// A request body is at most this long (the wrapper's buffer holds one byte more).
inline constexpr std::size_t kMaximumRequestBytes = 0x20000;
// What the wrapper accepts of an acknowledgement: its whole size, the entries of one
// list, and the UTF-16 units of one list counting one terminator per entry and one at
// the end.
inline constexpr std::size_t kMaximumAckBytes = 4'194'304;
inline constexpr std::size_t kMaximumListEntries = 65'536;
inline constexpr std::size_t kMaximumListUnits = 4'194'304;

struct Request {
  std::string nonce;             // 32 lower-case hex characters, the file's stem
  std::uint64_t appID = 0;       // never 0
  std::string executable;        // Windows path of the program being started, never empty
  std::string workingDirectory;  // Windows folder of the start, never empty
  bool operator==(const Request&) const = default;
};

struct Answer {
  struct Routes {
    std::vector<std::string> expected;  // the entries the registry is believed to hold now
    std::vector<std::string> next;      // the entries to write
    bool operator==(const Routes&) const = default;
  };
  struct Pass {
    bool operator==(const Pass&) const = default;
  };
  struct Deferred {
    bool operator==(const Deferred&) const = default;
  };

  std::variant<Routes, Pass, Deferred> value = Pass{};

  static Answer routes(std::vector<std::string> expected, std::vector<std::string> next) {
    return Answer{Routes{std::move(expected), std::move(next)}};
  }
  static Answer pass() { return Answer{Pass{}}; }
  static Answer deferred() { return Answer{Deferred{}}; }
  bool operator==(const Answer&) const = default;
};

// What a game's own folder should be routed to.
struct Target {
  enum class Kind {
    route,        // to `backend` ("dxmt", "d3dmetal-metalfx" or "dxmt-metalfx")
    none,         // the folder must have no route
    unavailable,  // no table can be proposed for this start
  };
  Kind kind = Kind::none;
  std::string backend;  // route only

  static Target route(std::string backend) { return Target{Kind::route, std::move(backend)}; }
  static Target none() { return Target{Kind::none, {}}; }
  static Target unavailable() { return Target{Kind::unavailable, {}}; }
  bool operator==(const Target&) const = default;
};

// The wrapper's report in its receipt, in the order it is declared.
enum class Outcome { written, conflict, failed, pass, timeout, invalid, deferred, unseen };

// "written", "conflict", "failed", "pass", "timeout", "invalid", "defer", "unseen".
std::string_view rawValue(Outcome outcome);
// Exactly those eight texts; anything else (the case name "deferred" included) is absent.
std::optional<Outcome> outcomeFromRaw(std::string_view text);

// A request body: five lines, each ended by a line feed: the session's token, the nonce
// of the file's own name, a non-zero unsigned decimal app ID (a leading plus sign is
// read), the executable and the working folder (neither empty). Absent for anything
// else, a body over kMaximumRequestBytes, or one holding a carriage return or NUL.
std::optional<Request> request(std::string_view body, std::string_view nonce, std::string_view token);

// The acknowledgement: the token, the nonce and "pass", "defer" or "routes"; a routes
// answer then carries each list as its count and one line per entry. Absent when the
// wrapper would refuse the answer or misread its lines: an entry that is empty, not
// UTF-8 or holds a line feed, carriage return or NUL, a list over kMaximumListEntries
// entries or kMaximumListUnits UTF-16 units, or a body over kMaximumAckBytes.
std::optional<std::string> ackBody(const Answer& answer, std::string_view token, std::string_view nonce);

// A receipt body: the token, the nonce and one outcome's raw value, each line ended by
// a line feed. Absent for anything else.
std::optional<Outcome> receipt(std::string_view body, std::string_view nonce, std::string_view token);

// Whether the table routes the game folder the way the target asks: `none` holds when no
// route names the folder, `route(b)` when exactly one does and with backend b,
// `unavailable` never. Folders are compared lower-cased (full Unicode mapping).
bool gives(const std::vector<Route>& table, std::string_view gameDirectory, const Target& target);

// `next` when it may replace `confirmed` for this start: it must differ from it (as a
// set of entries), leave every route of other games as it is (only the game folder's
// own route may change, and its former folders' routes may go), and give the target.
// Absent when no change is to be made.
std::optional<std::vector<Route>> nextTable(const std::vector<Route>& confirmed, const std::vector<Route>& next,
                                            std::string_view gameDirectory, const Target& target,
                                            const std::vector<std::string>& formerDirectories);

// The routing intent with this game moved, at the end, to the one list its target
// names (others, for `none`, `unavailable` and unknown backends), through the
// normalising constructor.
GraphicsRoutePublisher::Directories retargeted(const GraphicsRoutePublisher::Directories& directories,
                                               std::uint64_t appID, const std::string& path, const Target& target);

// Whether the program being started is the plan's WebView2 host: the game folder, a
// backslash and the evidence's relative host path (no "." or ".." piece) name the
// executable, compared without regard to case with "/" read as "\". Only a game whose
// plan requires the WebView2 runtime (from either source) has a host.
bool isWebView2Host(const graphics::plans::GraphicsBackendPlan& plan, std::string_view executable,
                    std::string_view gameDirectory);

}  // namespace kelmar::launch::LaunchPrepare
