#pragma once
// The runtime preparer's main operation: bring the baseline runtime under a runtime
// folder to what the current component set requires. It repairs an interrupted publish,
// resolves the components, reuses a runtime that carries the required fingerprint or
// runs the prepare script (never while Steam or Wine uses the runtime it replaces),
// applies the finishing steps (graphics components, managed NW.js, the bottle's DLL
// sync) and commits the publish, rolling it back on any failure or cancellation after
// the script started.
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "baseline/digests/SteamBaselineRuntimeFingerprint.h"
#include "baseline/SteamBaselineRuntimePrepareScript.h"
#include "baseline/SteamBaselineRuntimePreparationTypes.h"

namespace kelmar::components {
class RuntimeComponentStore;
struct RuntimeComponentResolvedSet;
}

namespace kelmar::baseline {

using SteamIsRunning =
    std::function<bool(const std::filesystem::path& runtimeRoot, const std::optional<std::filesystem::path>& prefix)>;
using ManagedNWJSInstall = std::function<void(const SteamBaselineRuntime&, const std::filesystem::path& steamPrefix)>;

// The finishing steps that belong to other subsystems. An empty graphics step is the
// graphics installers' own installAvailable; an empty NW.js step is the NW.js
// installer's installIfNeeded for the policy in force.
struct SteamBaselineRuntimePreparationSteps {
  std::function<void(const SteamBaselineRuntime&, const components::RuntimeComponentResolvedSet&)> installGraphicsComponents;
  ManagedNWJSInstall installManagedNWJS;
  // Default: the process watch's check of the runtime and the prefix.
  SteamIsRunning steamIsRunning;
};

struct SteamBaselineRuntimePrepareRequest {
  std::filesystem::path runtimeDir;
  std::optional<std::filesystem::path> scriptURL;
  bool force = false;
  SteamBaselineRuntimePreparer::PrepareScriptLocations gptk;
  std::optional<std::filesystem::path> steamPrefixURL;
  std::optional<SteamBaselineRuntimeFingerprint> requiredFingerprint;
  const components::RuntimeComponentStore* componentStore = nullptr;  // null: the application's store
  PreparationProgressHandler progress;
  SteamBaselineRuntimePreparationSteps steps;
};

namespace SteamBaselineRuntimePreparer {

// Throws the errors of the table: the transaction's, the component store's,
// SteamBaselineRuntimePreparationError, the synchroniser's, and CancellationError when
// `stop` was requested before the bottle sync (the new runtime is then rolled back).
SteamBaselineRuntimePreparationResult prepare(const SteamBaselineRuntimePrepareRequest& request, std::stop_token stop = {});

// <bottles>/steam for the application's runtime folder, the explicit prefix when one is
// given (standardised), else none.
std::optional<std::filesystem::path> prefixBaselineSyncDestination(
    const std::filesystem::path& runtimeDir, const std::optional<std::filesystem::path>& explicitSteamPrefixURL);

// The managed NW.js finishing step. Without a prefix, or before its bottle is made (no
// drive_c), nothing happens. When the policy's
// component folder is missing and `steamIsRunning` answers true, the step is deferred
// with an info line; otherwise `install` runs (a present folder is handed to the
// installer even while Steam runs, without asking). Never throws: an error of `install`
// is logged. Empty closures are the process watch's check and the NW.js installer.
void installManagedMiddlewareRuntimeIfAvailable(const SteamBaselineRuntime& runtime,
                                                const std::optional<std::filesystem::path>& steamPrefixURL,
                                                const SteamIsRunning& steamIsRunning = {},
                                                const ManagedNWJSInstall& install = {});

bool runtimeNeedsRefresh(const std::optional<SteamBaselineRuntime>& existingRuntime,
                         const std::filesystem::path& defaultRuntimeRoot,
                         const std::optional<SteamBaselineRuntimeFingerprint>& requiredFingerprint);

}  // namespace SteamBaselineRuntimePreparer
}  // namespace kelmar::baseline
