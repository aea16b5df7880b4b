#pragma once
// The `launch-requests` exchange (its messages: LaunchPrepareMessages.h) and, beside it,
// the pure rules that decide whether a proposed route table may replace the confirmed
// one for one game's start.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "launch/GraphicsRoutePublisher.h"
#include "launch/LaunchPrepareMessages.h"

namespace kelmar::launch::LaunchPrepare {

using Route = graphics::wiring::GraphicsBackendRouting::Route;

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
