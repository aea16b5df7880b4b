#pragma once
// The decisions behind the answer to one NW.js launch request: whether the request is
// the system's to answer, whether the game's launch options are still the ones the
// system wrote and the catalog still authorises them, the cheap checks of an automatic
// launch, and the preparation of one managed launch (the game found and checked, its
// NW.js runtime detected again, a plan approved, its saves migrated, the command line
// built). Every reason not to take a launch over is a Failure or Refusal. Stateless;
// everything is read at call time.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "baseline/SteamBaselineRuntime.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/detector/NWJSRuntimeDetector.h"
#include "nwjs/NWJSRuntimeLaunchRefusal.h"
#include "nwjs/NWJSRuntimeLaunchSaveMigration.h"
#include "nwjs/NWJSRuntimeLaunchWrapper.h"
#include "nwjs/NWJSRuntimeProfileDoctor.h"

namespace kelmar::recipes {
class CompatibilityRecipeExecutor;
}

namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation {

using Request = NWJSRuntimeLaunchWrapper::Request;

// One prepared managed launch.
struct Launch {
  library::SteamInstalledGame game;
  graphics::plans::GraphicsBackendPlan plan;
  NWJSRuntimeProfileDoctor::ApprovedPlan approved;
  std::string executable;  // the managed runtime's nw.exe, as a Windows path
  std::string command;     // the first target's launch options with %command% replaced
  std::set<std::int32_t> baselineProcessIDs;
  std::optional<std::string> workingDirectory;  // the app folder when it is not the install folder
  bool operator==(const Launch&) const = default;
};

// Why an automatic launch is passed through: "game_root_unresolved", "command_rejected"
// or the detector's reason.
struct AutomaticPass {
  std::string reason;
  bool operator==(const AutomaticPass&) const = default;
};

using AutomaticEligibility = std::variant<NWJSRuntimeDetector::Detection, AutomaticPass>;

// Whether the service answers the request at all: an automatic request of the active
// account, or a request whose app and account have a managed NW.js wrapper entry.
bool ownsRequest(const Request& request);
bool ownsRequest(const Request& request, const recipes::CompatibilityRecipeExecutor& executor);

// Whether the game's launch options are still those the system manages. Never throws.
bool isConfigured(const Request& request, const std::filesystem::path& prefix,
                  const recipes::CompatibilityRecipeExecutor& executor);

// Configured and, for a recipe launch, still authorised by the verified catalog of the
// current service configuration. Never throws.
bool isAuthorized(const Request& request, const std::filesystem::path& prefix);
bool isAuthorized(const Request& request, const std::filesystem::path& prefix,
                  const recipes::CompatibilityRecipeExecutor& executor,
                  const std::filesystem::path& recipesDir);

// The preparation of one launch. Throws a Failure, a Refusal, or an error of a lower
// layer (an unloadable manifest, a failed plan rebuild). The deadline bounds the save
// migration only. An automatic launch is held to `initialDetection`.
Launch prepare(const Request& request, const std::filesystem::path& prefix,
               const std::optional<NWJSRuntimeDetector::Detection>& initialDetection, SteadyDeadline deadline);

// The cheap checks of an automatic request: its roots, its command, the detector.
AutomaticEligibility automaticEligibility(const Request& request, const std::filesystem::path& prefix);
// The doctor account of an automatic launch. Throws Failure::account for an account
// that is not the active one or has no Steam user folder, a pass-through Refusal for a
// disabled game or an owned configuration, and the manifest's errors.
NWJSRuntimeProfileDoctor::Account automaticAccount(const Request& request, const std::filesystem::path& prefix,
                                                   const recipes::CompatibilityRecipeExecutor& executor);
// "flags\n" + the current policy's flags joined by blanks + "\n".
std::string bundledRuntimeReply();

// None when the app root and the install folder are the same path; else the app
// root's Windows path. Throws Failure::command when it has none.
std::optional<std::string> managedWorkingDirectory(const std::filesystem::path& appRoot,
                                                   const std::filesystem::path& installRoot, std::uint64_t appID,
                                                   const std::filesystem::path& prefix);

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation

namespace kelmar::nwjs::NWJSRuntimeLaunchWrapper {

// Whether a prepared runtime serves automatic NW.js launches: false without one, else
// the marker test of its `wine`.
bool supportsAutomaticLaunch(const std::optional<baseline::SteamBaselineRuntime>& runtime);

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchWrapper
