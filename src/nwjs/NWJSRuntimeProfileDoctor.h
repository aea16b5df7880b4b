#pragma once
// The safety check in front of every managed NW.js launch: given one installed game,
// its NW.js detection, the bottle's layout, the Steam accounts that would launch it, the
// recorded runtime trials and the game's backend plan, it approves a plan or names
// exactly one blocker. It never throws, writes nothing and keeps no state; the only
// state it changes is on the digest cache it is handed.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/NWJSRuntimeComponentDigestCache.h"
#include "nwjs/detector/NWJSRuntimeDetector.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "nwjs/runtime/NWJSRuntimeProfileDoctorPaths.h"
#include "nwjs/runtime/RuntimeSelection.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"

namespace kelmar::nwjs::NWJSRuntimeProfileDoctor {

enum class Blocker {
  gameFilesMissing,
  componentUnverified,
  scopeUnsafe,
  launchOptionsConflict,
  protectionUnknown,
  noSteamAccounts,
};
// "game_files_missing", "runtime_component_unverified", "scope_unsafe",
// "runtime_launch_options_conflict", "runtime_protection_unknown", "runtime_no_steam_accounts"
std::string_view rawValue(Blocker blocker);
std::optional<Blocker> blockerFromRaw(std::string_view text);
inline constexpr Blocker kAllBlockers[] = {Blocker::gameFilesMissing,      Blocker::componentUnverified,
                                           Blocker::scopeUnsafe,           Blocker::launchOptionsConflict,
                                           Blocker::protectionUnknown,     Blocker::noSteamAccounts};

struct Account {
  std::uint64_t steamUserID = 0;
  std::optional<std::string> currentLaunchOptions;
  std::optional<NWJSRuntimeProfile::PolicyID> managedRuntimePolicy;
  std::optional<std::string> managedLastAppliedLaunchOptions;
  bool managedNWJSWrapper = false;
  bool operator==(const Account&) const = default;
};

struct Request {
  library::SteamInstalledGame game;
  NWJSRuntimeDetector::Detection detection;
  NWJSRuntimeProfile::Layout layout;
  std::vector<Account> accounts;
  std::vector<recipes::ManagedRuntimeTrial> trials;
  bool steamIsRunning = false;
  std::optional<graphics::plans::GraphicsBackendPlan> plan;
  bool operator==(const Request&) const = default;
};

struct ApprovedPlan {
  struct Target {
    std::string steamUserID;
    std::filesystem::path profileURL;
    std::string launchOptions;
    bool operator==(const Target&) const = default;
  };
  std::uint64_t appID = 0;
  NWJSRuntimeProfile::PolicyID policy;
  std::optional<recipes::ManagedRuntimeTrial::Identity> trialToStart;
  std::optional<recipes::ManagedRuntimeTrial::State> recordedTrialState;
  NWJSRuntimeDetector::Detection detection;
  std::vector<Target> targets;
  RuntimeSelection runtimeSelection;
  bool operator==(const ApprovedPlan&) const = default;
};

struct ProtectedGame {
  bool operator==(const ProtectedGame&) const = default;
};

// approved, blocked by one blocker, or a protected game.
using Outcome = std::variant<ApprovedPlan, Blocker, ProtectedGame>;

// The twelve ordered steps; the first that gives an outcome decides. `runningWrapper`
// selects the launch-option rule of the running wrapper. "Writable" for the seal test is
// decided from the component folder's mode bits.
Outcome check(const Request& request, const std::optional<NWJSRuntimeProfile::Policy>& expectedPolicy,
              bool runningWrapper, ComponentDigestCache& componentDigests);
// launchOptionsConflict at once unless Steam runs and the request has exactly one
// account running through its recorded wrapper options; else check(..., true, ...).
Outcome checkRunningWrapper(const Request& request, const std::optional<NWJSRuntimeProfile::Policy>& expectedPolicy,
                            ComponentDigestCache& componentDigests);
// Whether the plan's protection scan can be trusted for this installation.
bool describesInstall(const graphics::plans::GraphicsBackendPlan& plan, const library::SteamInstalledGame& game);

}  // namespace kelmar::nwjs::NWJSRuntimeProfileDoctor
