/*
 * Connects the smoke run's service slots to the application's real runtime locator, preparer,
 * launcher, process monitor, cleanup and report writer. live() fills one SmokeServices value with
 * callbacks that do little more than forward their arguments. The runtime handed to the launch and
 * stop callbacks is wrapped in a provider, so both work with the runtime their caller chose.
 */
#include "smoke/SteamGatewaySmokeRunner.h"

#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePreparer.h"
#include "baseline/preparation/SteamBaselineRuntimePreparation.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "steam/LingeringProcessCleanup.h"
#include "steam/flow/GameLauncher.h"

namespace kelmar::smoke {

namespace {

// Looks the runtime up afresh on each call and keeps no cached result, so a call made after a
// preparation can see what that preparation installed.
std::optional<baseline::SteamBaselineRuntime> currentRuntime() {
  return baseline::SteamBaselineRuntimeLocator::preferred(
      core::AppPaths::runtimeDir(), baseline::SteamBaselineRuntimePreparer::currentRequiredFingerprint(std::nullopt));
}

steam::SteamBaselineFlow::BaselineRuntimeProvider providerOf(const baseline::SteamBaselineRuntime& runtime) {
  // Captures the runtime by value: the provider may be called after the reference passed to
  // providerOf is gone.
  return [runtime] { return std::optional(runtime); };
}

}  // namespace

SmokeServices SmokeServices::live() {
  SmokeServices services;
  services.locateRuntime = currentRuntime;
  services.searchedPaths = [] { return baseline::SteamBaselineRuntimeLocator::searchedPaths(core::AppPaths::runtimeDir()); };
  services.prepareRuntime = [](bool force, const std::optional<std::filesystem::path>& script, std::stop_token stop) {
    baseline::SteamBaselineRuntimePrepareRequest request;
    request.runtimeDir = core::AppPaths::runtimeDir();
    request.scriptURL = script;
    request.force = force;
    // The stop token is passed on, so a stop request can reach a running preparation.
    return baseline::SteamBaselineRuntimePreparer::prepare(request, stop);
  };
  services.processOutput = [](const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                              const std::optional<Environment>& environment) {
    return SteamGatewaySmokeRunner::processOutput(executable, arguments, environment);
  };
  services.launchSteam = [](const Runtime& runtime, std::function<void(steam::SteamLaunchPhase)> progress,
                            std::stop_token stop) {
    steam::GameLauncher::SteamCallbacks callbacks;
    callbacks.baselineRuntimeProvider = providerOf(runtime);
    callbacks.progress = std::move(progress);
    return steam::GameLauncher::launchSteam(std::nullopt, callbacks, stop);
  };
  services.stopSteam = [](const Runtime& runtime) { return steam::GameLauncher::stopSteam(providerOf(runtime)); };
  services.snapshot = [](const std::filesystem::path& prefix) { return steam::SteamProcessMonitor::snapshotHere(prefix); };
  services.runningProcessDescriptions = [](const std::filesystem::path& root, const std::filesystem::path& prefix) {
    return steam::SteamBaselineProcessCleanup::runningSteamProcessDescriptions(root, prefix);
  };
  // The cleanup's result is discarded; whatever survived has to be found through
  // runningProcessDescriptions.
  services.terminateLingering = [](const std::filesystem::path& root, const std::filesystem::path& prefix) {
    (void)steam::SteamBaselineProcessCleanup::terminateLingeringSteamProcesses(root, prefix);
  };
  services.writeReport = SmokeReportFile::write;
  // Unlike the callbacks, this is a plain value, fixed when live() runs.
  services.prefixURL = core::BottleManager::steamBottleURL();
  return services;
}

}  // namespace kelmar::smoke
