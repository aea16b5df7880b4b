/*
 * Turns a request to start or stop Steam into the request types of SteamBaselineFlow and hands it
 * over. launchSteam and stopSteam fill an options struct with the application's own runtime
 * folder, manifest and default provider; launch and stop take such options from a caller. Both
 * ways pass through selectRuntimeFor, so a stop settles its runtime policy by the same rule as the
 * start did. Nothing is remembered between calls, and the bottle is looked up on disk each time.
 * The bottle rename in launchSteam has to come before the flow runs, because the flow creates a
 * bottle that it does not find.
 */
#include "steam/flow/GameLauncher.h"

#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/MSyncMode.h"
#include "steam/flow/SteamGraphicsComponents.h"

namespace kelmar::steam::GameLauncher {

namespace {

// Works on the text alone, so the path need not exist and links stay unresolved: "/a/b/../c/"
// becomes "/a/c/" and then "/a/c". The size check keeps the root "/" from being emptied.
std::string standardised(const std::filesystem::path& path) {
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::optional<baseline::SteamBaselineRuntime> defaultBaselineRuntime() {
  return baseline::SteamBaselineRuntimeLocator::preferred(
      core::AppPaths::runtimeDir(), baseline::SteamBaselineRuntimePreparer::currentRequiredFingerprint(std::nullopt));
}

SteamBaselineFlow::RuntimePolicy steamBaselineRuntimePolicy(const std::filesystem::path& runtimeDir,
                                                            const core::RuntimeManifest& manifest,
                                                            const core::WineRuntimeLocating* runtimeLocator,
                                                            SteamRuntimePolicy) {
  // Both paths are normalised first, so a trailing slash or a "." in the caller's path does not
  // switch the policy. The unnamed last parameter has no influence on the answer.
  if (runtimeLocator == nullptr && standardised(runtimeDir) == standardised(core::AppPaths::runtimeDir()) &&
      manifest == core::RuntimeManifest::runtime01()) {
    return SteamBaselineFlow::RuntimePolicy::requireBaseline;
  }
  return SteamBaselineFlow::RuntimePolicy::allowManagedRuntime;
}

const host::Preset& activeSteamPreset() {
  return core::BottleManager::exists(host::Preset::steamGateway().id) ? host::Preset::steamGateway()
                                                                      : host::Preset::oldenEra();
}

// The bottle and runtime a start or a stop works on; the providers count only where
// the policy requires the baseline runtime.
template <class Request, class Options>
void selectRuntimeFor(Request& request, const Options& options) {
  request.preset = options.preset;
  request.runtimeDir = options.runtimeDir;
  request.manifest = options.manifest;
  request.runtimeLocator = options.runtimeLocator;
  request.runtimePolicy = steamBaselineRuntimePolicy(options.runtimeDir, options.manifest,
                                                     options.runtimeLocator.get(), options.steamRuntimePolicy);
  // SteamBaselineFlow::selectRuntime asks the providers before it looks at the policy. A provider
  // copied under allowManagedRuntime would therefore win over the managed runtime of the caller's
  // folder and manifest.
  if (request.runtimePolicy == SteamBaselineFlow::RuntimePolicy::requireBaseline) {
    request.baselineRuntimeProvider = options.baselineRuntimeProvider;
    request.externalSteamRuntimeProvider = options.externalSteamRuntimeProvider;
  }
}

int32_t launch(const LaunchOptions& options, std::stop_token stop) {
  SteamBaselineFlow::LaunchRequest request;
  selectRuntimeFor(request, options);
  request.progress = options.progress;
  request.fontProgress = options.fontProgress;
  request.beforeStartingSteam = options.beforeStartingSteam;
  // The flow skips a graphics step whose function is empty, so the defaults have to be filled in
  // here.
  request.installGraphicsComponents = options.installGraphicsComponents
                                          ? options.installGraphicsComponents
                                          : SteamBaselineFlow::InstallGraphicsComponents(
                                                [](const baseline::SteamBaselineRuntime& runtime) {
                                                  SteamBaselineFlow::installMissingGraphicsComponents(runtime);
                                                });
  request.prepareGraphics = options.prepareGraphics ? options.prepareGraphics
                                                    : SteamBaselineFlow::PrepareGraphics(SteamBaselineFlow::prepareGraphicsBackends);
  request.highResolutionMode = HighResolutionMode::isPreferred();
  request.msyncMode = core::MSyncMode::isPreferred();
  request.launchEnvironment = options.launchEnvironment;
  return SteamBaselineFlow::launch(request, stop);
}

int32_t launchSteam(const std::optional<SteamLaunchEnvironment>& launchEnvironment, const SteamCallbacks& callbacks,
                    std::stop_token stop) {
  if (callbacks.progress) callbacks.progress(SteamLaunchPhase::preparingContainer);
  // Must precede launch: the flow would create an empty "steam" bottle, and with the destination
  // present the old bottle would no longer be moved.
  core::BottleManager::renameIfDestinationMissing(host::Preset::oldenEra().id, host::Preset::steamGateway().id);
  LaunchOptions options;
  options.preset = host::Preset::steamGateway();
  options.launchEnvironment = launchEnvironment;
  options.runtimeDir = core::AppPaths::runtimeDir();
  options.manifest = core::RuntimeManifest::runtime01();
  // The default is set here because launch adds none: with no provider and no locator,
  // requireBaseline ends in the runtimeMissing error.
  options.baselineRuntimeProvider =
      callbacks.baselineRuntimeProvider ? callbacks.baselineRuntimeProvider
                                        : SteamBaselineFlow::BaselineRuntimeProvider(defaultBaselineRuntime);
  options.progress = callbacks.progress;
  options.fontProgress = callbacks.fontProgress;
  options.beforeStartingSteam = callbacks.beforeStartingSteam;
  return launch(options, stop);
}

int32_t stop(const StopOptions& options) {
  SteamBaselineFlow::StopRequest request;
  selectRuntimeFor(request, options);
  return SteamBaselineFlow::stop(request);
}

int32_t stopSteam(const SteamBaselineFlow::BaselineRuntimeProvider& baselineRuntimeProvider) {
  StopOptions options;
  options.preset = activeSteamPreset();
  options.runtimeDir = core::AppPaths::runtimeDir();
  options.manifest = core::RuntimeManifest::runtime01();
  options.baselineRuntimeProvider =
      baselineRuntimeProvider ? baselineRuntimeProvider : SteamBaselineFlow::BaselineRuntimeProvider(defaultBaselineRuntime);
  return stop(options);
}

}  // namespace kelmar::steam::GameLauncher
