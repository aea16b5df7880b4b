#pragma once
// Two questions asked while Steam runs, before a game is acted on inside the running
// session instead of at the next Steam start: whether its graphics backend can be
// routed now (from the published route state and the launch-prepare handshake), and
// whether anything speaks against starting it again now. Both read files only; neither
// fails, logs or writes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "launch/LaunchPrepare.h"

namespace kelmar::app::compatibility {

struct InSessionRoute {
  enum class Kind { alreadyRouted, routable, publishing, unavailable };
  Kind kind = Kind::unavailable;
  // alreadyRouted and routable: the target the game's directory gets.
  std::optional<launch::LaunchPrepare::Target> target;

  static InSessionRoute alreadyRouted(launch::LaunchPrepare::Target target) { return {Kind::alreadyRouted, target}; }
  static InSessionRoute routable(launch::LaunchPrepare::Target target) { return {Kind::routable, target}; }
  static InSessionRoute publishing() { return {Kind::publishing, std::nullopt}; }
  static InSessionRoute unavailable() { return {Kind::unavailable, std::nullopt}; }
  bool operator==(const InSessionRoute&) const = default;
};

inline constexpr std::string_view kPlanUnavailableBlocker = "plan unavailable";
inline constexpr std::string_view kDirectoryInUseBlocker = "game directory in use";
inline constexpr std::string_view kStartedAgainBlocker = "game started again";

// Where the questions read; each absent one is the application's own.
struct InSessionLocations {
  std::optional<std::filesystem::path> steamBottle;    // AppPaths::bottlesDir()/steam
  std::optional<std::filesystem::path> plansURL;       // compatibilityBackendPlansURL()
  std::optional<std::filesystem::path> runRecordsURL;  // localCompatibilityResultsURL()
};

// `helperAnswers`: whether the launch-prepare service answers requests now; false
// answers unavailable without reading anything.
InSessionRoute inSessionRoute(const graphics::plans::GraphicsBackendPlan& plan, bool helperAnswers,
                              const std::filesystem::path& routesURL, const InSessionLocations& locations = {});

// One of the blocker texts above, or none.
std::optional<std::string> retryBlocker(std::uint64_t appID, std::chrono::system_clock::time_point startedAt,
                                        std::chrono::system_clock::time_point endedAt,
                                        const InSessionLocations& locations = {});

}  // namespace kelmar::app::compatibility
