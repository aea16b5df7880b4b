#pragma once
// The parts of the live WebView2 install environment that need no gateway model: the
// component store's release and progress seen as the coordinator's own values, the
// bottle's free space and identity, what blocks an install now, and the plan a resumed
// launch plays. Each takes the one Steam bottle folder the environment captured.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/compatibility/WebView2InstallBlockerCheck.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamLibraryInventory.h"
#include "webview2/WebView2InstallCoordinator.h"

namespace kelmar::components {
struct RuntimeComponentRelease;
struct RuntimeComponentUpdateProgress;
}  // namespace kelmar::components

namespace kelmar::app::compatibility::WebView2InstallEnvironmentParts {

using Plan = graphics::plans::GraphicsBackendPlan;
using Blocker = webview2::WebView2InstallPhase::Blocker;

// The on-demand component's coordinates in the feed.
inline constexpr const char* kPlatform = "macos";
inline constexpr const char* kChannel = "stable";

webview2::WebView2RuntimeRelease release(const components::RuntimeComponentRelease& release);
webview2::WebView2DownloadProgress progress(const components::RuntimeComponentUpdateProgress& progress);

// The bottle volume's space available to the user; absent when it cannot be read.
std::optional<int64_t> freeBytes(const std::filesystem::path& bottle);
// "<inode of the bottle folder>|<Steam's auto-login account>", "-" for either part
// that cannot be read.
std::string context(const std::filesystem::path& bottle);

// What the blocker check and the resumed launch read; each empty one is the real one
// (the library scan, the stored plans of its games, the process tables).
struct Reads {
  std::function<std::vector<library::SteamInstalledGame>(const std::filesystem::path& bottle)> scan;
  std::function<std::vector<Plan>(const std::vector<library::SteamInstalledGame>&)> plans;
  std::function<std::map<int32_t, std::string>()> commandLines;
  std::function<std::optional<std::vector<WebView2InstallBlockerCheck::Row>>()> rows;
  // The blocker check's process information and ownership (empty: its defaults).
  WebView2InstallBlockerCheck::InfoLookup info;
  WebView2InstallBlockerCheck::OwnershipDecision ownership;
  Reads filled() const;
};

// Blocking. A failed scan or plan load leaves no plans, so only the process rules can
// find a blocker.
std::optional<Blocker> runningBlocker(const std::filesystem::path& bottle, const Reads& reads = {});
// Blocking. The first stored plan of the game, with the "WebView2 resume" notices of a
// failed scan or load and of the look-up.
std::optional<Plan> resumePlan(uint64_t appID, const std::filesystem::path& bottle, const Reads& reads = {});
// "<type> <domain>#<code>": the error's type name, and its domain and code (a
// std::system_error's category and value; any other error's type name and 1).
std::string failureReason(const std::exception_ptr& error);

}  // namespace kelmar::app::compatibility::WebView2InstallEnvironmentParts
