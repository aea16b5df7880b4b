#pragma once
// After a failed launch in the running Steam session: whether the game's graphics
// backend plan has already moved to another backend, and whether starting the game
// again carries the change (the in-session route) or Steam must be started again
// first. A route table being published cannot be judged yet, so the answer is read
// again every half second while it is. The rules are pure; the reads take fresh files.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "app/compatibility/CompatibilityInSessionRoute.h"
#include "app/compatibility/CompatibilityRecipeAdvisoryState.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "ui/presentation/CompatibilityRecipeAdvisory.h"

namespace kelmar::app::gateway {
class RuntimeGatewayModel;
}

namespace kelmar::app::reports {

struct BackendChangeAnswer {
  struct Notice {
    ui::CompatibilityRecipeAdvisoryCandidate candidate;
    bool operator==(const Notice&) const = default;
  };
  struct None {
    bool operator==(const None&) const = default;
  };
  struct RoutePublishing {
    bool operator==(const RoutePublishing&) const = default;
  };
  std::variant<Notice, None, RoutePublishing> value = None{};
  bool operator==(const BackendChangeAnswer&) const = default;
};

namespace BackendChangeAdvisory {

using Date = std::chrono::system_clock::time_point;

// Whether routing the game to `target` already makes it use `backend`.
bool givesRecommendedBackend(const launch::LaunchPrepare::Target& target, graphics::plans::GraphicsBackend backend);

// The first rule that decides; reads the clock at most once (`now`), changes nothing.
// `startBlocked` gets the failed run's start and end.
BackendChangeAnswer backendChangeAnswer(const graphics::plans::GraphicsBackendPlan& plan,
                                        const std::optional<graphics::plans::ManagedGraphicsManifest>& manifest,
                                        const std::optional<history::LocalCompatibilityRunSession>& failedRun,
                                        const compatibility::InSessionRoute& route, bool mayWait,
                                        const std::function<bool(Date, Date)>& startBlocked, Date now);

// Reads until an answer settles: up to `tries` reads that may wait, `interval` apart,
// then one that may not. `isCurrent` after every read, before its answer is looked at.
// Main thread; `done` gets the candidate, or none.
void settledBackendChangeNotice(int tries, std::chrono::milliseconds interval, std::function<bool()> isCurrent,
                                std::function<void(bool mayWait, std::function<void(BackendChangeAnswer)>)> read,
                                std::function<void(std::chrono::milliseconds, std::function<void()>)> sleep,
                                std::function<void(std::optional<ui::CompatibilityRecipeAdvisoryCandidate>)> done);

// The first stored plan of the app; none also when the document cannot be loaded.
std::optional<graphics::plans::GraphicsBackendPlan> backendPlan(std::uint64_t appID,
                                                                const std::filesystem::path& plansURL);
// The Steam bottle's managed graphics manifest in drive_c/windows/system32; none when
// missing or unreadable.
std::optional<graphics::plans::ManagedGraphicsManifest> managedGraphicsManifest(const std::filesystem::path& steamBottle);

// Queues a graphics-backend-changed advisory while Steam runs in that recipe session.
void presentGraphicsBackendChangedAdvisory(gateway::RuntimeGatewayModel& model,
                                           const ui::CompatibilityRecipeAdvisoryCandidate& candidate,
                                           const std::string& recipeSessionID);

}  // namespace BackendChangeAdvisory
}  // namespace kelmar::app::reports
