#pragma once
// The Steam start flow: one sequential road from runtime selection to Steam's exit
// status, and the stop road. Blocking: call on a worker thread. Cancellation through
// the stop token is looked at between steps; a Wine run in progress is ended by the
// Wine layer. Every Wine run of a start has a time limit except Steam's own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "baseline/SteamBaselineRuntime.h"
#include "core/RuntimeManifest.h"
#include "core/WineRuntimeLocating.h"
#include "host/ExternalSteamRuntimeLocator.h"
#include "host/FontPreparationEvidence.h"
#include "host/Preset.h"
#include "library/SteamLibraryInventory.h"
#include "steam/HighResolutionMode.h"
#include "steam/flow/SteamBaselineFlowChecks.h"
#include "steam/flow/SteamLaunchEnvironment.h"
#include "steam/SteamLaunchPhase.h"

namespace kelmar::steam::SteamBaselineFlow {

enum class RuntimePolicy { requireBaseline, allowManagedRuntime };

using BaselineRuntimeProvider = std::function<std::optional<baseline::SteamBaselineRuntime>()>;
using ExternalRuntimeProvider = std::function<std::optional<host::ExternalSteamRuntime>()>;
using Progress = std::function<void(SteamLaunchPhase)>;
using FontProgress = std::function<void(const host::FontPreparationEvidence&)>;  // any thread
using BeforeStartingSteam = std::function<void(std::stop_token)>;
using InstallGraphicsComponents = std::function<void(const baseline::SteamBaselineRuntime&)>;
using PrepareGraphics = std::function<void(const std::string& bottle, const Path& bottleURL,
                                           const baseline::SteamBaselineRuntime* runtime,
                                           const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop)>;

// Steam's arguments for every runtime but the built-in managed one, and for that one.
const std::vector<std::string>& d3DMetalArgs();
const std::vector<std::string>& managedWineStabilityArgs();

inline constexpr const char* kLabelPrepared = "Prepared Steam setup";
inline constexpr const char* kLabelBaseline = "Kelmar Steam setup";
inline constexpr const char* kLabelCrossOver = "CrossOver";
inline constexpr const char* kLabelGPTK = "Game Porting Toolkit";
inline constexpr const char* kLabelManaged = "Kelmar Managed";

inline constexpr const char* kSteamExeRelativePath = "drive_c/Program Files (x86)/Steam/Steam.exe";

// Time limits (seconds) of the flow's Wine runs.
inline constexpr double kServerStopSeconds = 12;
inline constexpr double kStaleStopSeconds = 12;
inline constexpr double kStaleStopPendingUpdateSeconds = 300;
// Prefix creation and repair have none by design; a hung wineboot must still not hang
// the start for ever.
inline constexpr double kPrefixCreationSeconds = 600;
inline constexpr double kPrefixRepairSeconds = 600;
inline constexpr double kRegistryStepSeconds = 120;

// The baseline runtime's services the flow calls (the baseline and recipe subsystems
// provide them). Each absent one counts as unavailable (see launch()).
struct BaselineServices {
  std::function<bool(const baseline::SteamBaselineRuntime&, const Path& prefix)> wineUpdatePending;
  std::function<void(const baseline::SteamBaselineRuntime&, const Path& prefix, bool d3d11WrapperRequested)>
      syncAfterInitialization;
  std::function<bool(const Path& wineRoot, const std::optional<std::vector<library::SteamInstalledGame>>& inventory)>
      d3d11VideoRecipeActive;
  // True when it linked Wine Mono into the prefix.
  std::function<bool(const Path& prefix, const baseline::SteamBaselineRuntime&)> linkWineMonoIntoPrefix;
};
// The process-wide services.
BaselineServices baselineServices();

struct LaunchRequest {
  host::Preset preset;
  Path runtimeDir;
  core::RuntimeManifest manifest;
  std::shared_ptr<const core::WineRuntimeLocating> runtimeLocator;  // given: used as it is
  RuntimePolicy runtimePolicy = RuntimePolicy::requireBaseline;
  BaselineRuntimeProvider baselineRuntimeProvider;   // empty: none
  ExternalRuntimeProvider externalSteamRuntimeProvider;
  Progress progress;
  FontProgress fontProgress;
  BeforeStartingSteam beforeStartingSteam;
  InstallGraphicsComponents installGraphicsComponents;
  bool highResolutionMode = false;
  bool msyncMode = false;
  PrepareGraphics prepareGraphics;
  std::optional<SteamLaunchEnvironment> launchEnvironment;
};

// Runs the start and returns Steam's exit status. Throws SteamBaselineFlowError, the
// failures of the steps (bottle, MSync, fonts, installer, high resolution, hooks, Wine;
// WineError::timedOut for a Wine run before Steam's that outlives its limit, but for
// the unjudged "wineboot -k" of an earlier session, whose time-out is logged) and
// CancellationError.
int32_t launch(const LaunchRequest& request, std::stop_token stop = {});

struct RuntimeSelection {
  std::shared_ptr<const core::WineRuntimeLocating> locator;  // a SteamBaselineWineRuntime
  std::vector<std::string> steamArgs;
  std::optional<baseline::SteamBaselineRuntime> baselineRuntime;
  std::string label;
};
RuntimeSelection selectRuntime(const Path& runtimeDir, const core::RuntimeManifest& manifest,
                               const std::shared_ptr<const core::WineRuntimeLocating>& providedLocator,
                               RuntimePolicy runtimePolicy, const BaselineRuntimeProvider& baselineRuntimeProvider,
                               const ExternalRuntimeProvider& externalSteamRuntimeProvider);

struct StopRequest {
  host::Preset preset;
  Path runtimeDir;
  core::RuntimeManifest manifest;
  std::shared_ptr<const core::WineRuntimeLocating> runtimeLocator;
  RuntimePolicy runtimePolicy = RuntimePolicy::requireBaseline;
  BaselineRuntimeProvider baselineRuntimeProvider;
  ExternalRuntimeProvider externalSteamRuntimeProvider;
};

// Ends the bottle's Wine session ("wineboot -k", 12 s) unless the bottle is known to be
// unsound, then every lingering process of the bottle. Returns wineboot's status (0
// when it did not run, -1 when it outlived its limit: that is logged and the clean-up
// still runs). Throws runtimeMissing, the Wine layer's other errors, and
// SteamStopError when processes the clean-up can tell are the bottle's outlive it; a
// process whose bottle cannot be told is not counted.
int32_t stop(const StopRequest& request);

// Processes of the bottle still running after a stop's clean-up.
class SteamStopError : public Error {
 public:
  static constexpr std::string_view domain = "Kelmar.SteamStopError";
  explicit SteamStopError(std::vector<std::string> remaining);
  const std::vector<std::string>& remaining() const { return remaining_; }  // "<pid> <name>"
  std::string description() const override;

 private:
  std::vector<std::string> remaining_;
};

// The high-resolution step over the bottle's registry through the Wine layer, each
// registry run and the session end under a time limit.
void reconcileHighResolutionMode(bool desired, const std::string& bottle, const Path& bottleURL,
                                 const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop = {});
using ShutdownOperation = std::function<void()>;
void applyHighResolutionMode(bool desired, const Path& prefix, HighResolutionMode::Date now,
                             const HighResolutionMode::ExportOperation& exportKey,
                             const HighResolutionMode::ImportOperation& importContent, const ShutdownOperation& shutdown);

// The default graphics-preparation hook: the launch preparation's queued job.
void prepareGraphicsBackends(const std::string& bottle, const Path& bottleURL,
                             const baseline::SteamBaselineRuntime* runtime,
                             const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop);

}  // namespace kelmar::steam::SteamBaselineFlow
