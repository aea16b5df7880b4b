/*
 * Carries out the start of Steam in a bottle as one blocking sequence, and the matching stop.
 * launch picks a runtime, finds or creates the bottle, ends old processes, sets up or repairs the
 * prefix, installs fonts and Steam, brings the baseline, resolution and graphics settings in line
 * and finally runs Steam. Each step builds on what the earlier ones left on disk, and cancellation
 * is checked between them. stop selects its runtime in the same way, ends the Wine session and
 * then judges the result by the processes still running. The table of baseline services is the one
 * piece of shared mutable state here and is copied under a mutex.
 */
#include "steam/flow/SteamBaselineFlow.h"

#include <mutex>
#include <optional>
#include <string>

#include "account/KelmarServiceConfiguration.h"
#include "async/Cancellation.h"
#include "baseline/SteamBaselinePrefixBaselineSyncChecks.h"
#include "baseline/SteamBaselinePrefixBaselineSynchronizer.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/BottleRebuild.h"
#include "platform/HostArchitecture.h"
#include "core/KelmarLog.h"
#include "core/MSyncMode.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "core/WineError.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "host/FontInstaller.h"
#include "host/PresetEngine.h"
#include "host/SteamInstaller.h"
#include "launch/preparation/GraphicsBackendSteamLaunchCoordinator.h"
#include "localization/L10n.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"
#include "steam/LingeringProcessCleanup.h"
#include "steam/flow/SteamBaselineFlowError.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::steam::SteamBaselineFlow {

namespace fs = std::filesystem;
using core::WineRunner::CommandPurpose;

namespace {

// Guards the table in servicesStorage. launch works on a copy taken under this lock, so replacing
// a service does not affect a start already past that point.
std::mutex baselineServicesLock;

// The baseline runtime's own services; a test may replace them for its scope.
BaselineServices builtInServices() {
  BaselineServices services;
  services.wineUpdatePending = [](const baseline::SteamBaselineRuntime& runtime, const Path& prefix) {
    return baseline::SteamBaselinePrefixBaselineSynchronizer::wineUpdatePending(runtime, prefix);
  };
  services.syncAfterInitialization = [](const baseline::SteamBaselineRuntime& runtime, const Path& prefix,
                                        bool d3d11WrapperRequested) {
    baseline::SteamBaselinePrefixBaselineSynchronizer::syncAfterInitialization(
        runtime, prefix, platform::UserDefaults::standard(), d3d11WrapperRequested);
  };
  services.d3d11VideoRecipeActive = [](const Path& wineRoot,
                                       const std::optional<std::vector<library::SteamInstalledGame>>& inventory) {
    namespace recipes = kelmar::recipes;
    // The clock, the verifier and the recipe folder are looked up at each call and not when the
    // table is built, since the table lives as long as the process.
    return recipes::CompatibilityRecipeLaunchCoordinator::d3d11VideoRecipeActive(
        wineRoot, inventory, std::chrono::system_clock::now(), recipes::CompatibilityRecipeCatalogVerifier::current(),
        recipes::CompatibilityRecipeCatalogStore(core::AppPaths::compatibilityRecipesDir()));
  };
  services.linkWineMonoIntoPrefix = [](const Path& prefix, const baseline::SteamBaselineRuntime& runtime) {
    // Other outcomes than `linked` come back as false and are not errors; runBaselineSteps then
    // writes no log line.
    return baseline::WineMonoComponentLocator::linkIntoPrefix(prefix, runtime).kind ==
           baseline::WineMonoComponentLocator::LinkResult::Kind::linked;
  };
  return services;
}

BaselineServices& servicesStorage() {
  // Allocated once and deliberately never destroyed, so a thread still using the table during
  // process exit does not meet a destroyed object.
  static BaselineServices& services = *new BaselineServices(builtInServices());
  return services;
}

void report(const Progress& progress, SteamLaunchPhase phase) {
  if (progress) progress(phase);
}

// A baseline service that has not been provided to this process.
Error unavailable(const char* service) {
  return Error(kGenericErrorDomain, 0, std::string(service) + " is not available in this build");
}

void systemLogLine(const std::string& line) {
  platform::SystemLog::write(platform::SystemLog::Level::notice, core::KelmarLog::subsystem(), "default", line);
}

std::string errorText(const std::exception_ptr& error) { return localizedDescription(error); }

}  // namespace

// Used with the prepared, baseline and external runtimes; launch places them between steam.exe and
// the preset's own arguments.
const std::vector<std::string>& d3DMetalArgs() {
  static const std::vector<std::string>& args = *new std::vector<std::string>{"--no-sandbox", "-no-cef-sandbox", "-cef-disable-gpu"};
  return args;
}

// Used with the managed runtime only. The list contains the three switches of d3DMetalArgs and
// adds further ones that turn off GPU and Direct3D use.
const std::vector<std::string>& managedWineStabilityArgs() {
  static const std::vector<std::string>& args = *new std::vector<std::string>{
      "--disable-gpu",         "--disable-gpu-compositing",         "--disable-gpu-rasterization",
      "--disable-accelerated-2d-canvas", "--disable-accelerated-video-decode", "--disable-direct-composition",
      "--disable-gpu-sandbox", "--in-process-gpu",                  "--no-sandbox",
      "-cef-disable-gpu",      "-cef-disable-d3d11",                "-cef-disable-occlusion",
      "-no-cef-sandbox"};
  return args;
}

BaselineServices baselineServices() {
  std::lock_guard lock(baselineServicesLock);
  return servicesStorage();
}

// The first match wins: the given locator, the baseline provider, the external provider, then the
// managed runtime. The policy is read only after the first three have yielded nothing, so
// requireBaseline rules out just the managed fallback. For example, with an empty baseline answer
// and a CrossOver runtime from the external provider, CrossOver is chosen even under
// requireBaseline.
RuntimeSelection selectRuntime(const Path& runtimeDir, const core::RuntimeManifest& manifest,
                               const std::shared_ptr<const core::WineRuntimeLocating>& providedLocator,
                               RuntimePolicy runtimePolicy, const BaselineRuntimeProvider& baselineRuntimeProvider,
                               const ExternalRuntimeProvider& externalSteamRuntimeProvider) {
  auto wrap = [](const core::WineRuntimeLocating& base, std::string label, std::vector<std::string> args,
                 std::optional<baseline::SteamBaselineRuntime> runtime) {
    RuntimeSelection selection;
    // The label is copied here because the selection still needs it; it is moved only in the last
    // assignment.
    selection.locator = std::make_shared<baseline::SteamBaselineWineRuntime>(base, label);
    selection.steamArgs = std::move(args);
    selection.baselineRuntime = std::move(runtime);
    selection.label = std::move(label);
    return selection;
  };
  if (providedLocator) return wrap(*providedLocator, kLabelPrepared, d3DMetalArgs(), std::nullopt);
  if (baselineRuntimeProvider) {
    // This is the one branch that fills baselineRuntime. launch takes its presence as the switch
    // for MSync, the pending-update check and the baseline steps.
    if (auto runtime = baselineRuntimeProvider()) return wrap(*runtime, kLabelBaseline, d3DMetalArgs(), *runtime);
  }
  if (externalSteamRuntimeProvider) {
    if (auto external = externalSteamRuntimeProvider()) {
      const char* label = external->kind == host::ExternalSteamRuntime::Kind::crossover ? kLabelCrossOver : kLabelGPTK;
      return wrap(*external, label, d3DMetalArgs(), std::nullopt);
    }
  }
  if (runtimePolicy == RuntimePolicy::requireBaseline) {
    throw SteamBaselineFlowError::runtimeMissing(baseline::SteamBaselineRuntimeLocator::searchedPaths(runtimeDir));
  }
  const core::RuntimeLocator managed(runtimeDir, manifest);
  return wrap(managed, kLabelManaged, managedWineStabilityArgs(), std::nullopt);
}

namespace {

// Ends what an earlier session left running. Its status is not judged, so neither is
// its time-out: that is logged, and the steps after it stand on their own limits.
void endStaleSession(const std::string& bottle, const core::WineRuntimeLocating& locator, double seconds,
                     std::stop_token stop) {
  try {
    core::WineRunner::shutdown(bottle, locator, seconds, stop);
  } catch (const core::WineError& error) {
    // Only a time-out is absorbed. Other WineError cases are rethrown, and exceptions of other
    // types never enter this handler.
    if (error.kase() != core::WineError::Case::timedOut) throw;
    core::KelmarLog::failure("End the previous Wine session", error);
  }
}

void repairSteamPrefixIfNeeded(const std::string& bottle, const Path& bottleURL,
                               const core::WineRuntimeLocating& runtimeLocator, const Progress& progress,
                               std::stop_token stop) {
  // A complete prefix returns before the report, so the repair phase is shown only when a repair
  // really runs.
  if (checkPrefix(bottleURL).isComplete()) return;
  report(progress, SteamLaunchPhase::repairingPrefix);
  const int32_t status = core::WineRunner::updatePrefix(bottle, runtimeLocator, stop, kPrefixRepairSeconds);
  // Checked before the status: an interrupted update may also end with a non-zero status, and that
  // must not be recorded as a failed repair.
  async::throwIfCancelled(stop);
  if (status != 0) {
    recordSetupFailure(SetupStage::repair, status, bottleURL, core::BottleManager::backupsDir(),
                       std::chrono::system_clock::now());
    throw SteamBaselineFlowError::prefixRepairFailed(status);
  }
  // An exit status of 0 alone is not taken as proof of a repair; the required files are checked as
  // well.
  verifyRequiredSystemFiles(bottleURL, SetupStage::repair);
  async::throwIfCancelled(stop);
}

// The steps differ in what a failure means. A failed library scan or recipe check is swallowed,
// and a standard exception from the Mono link is only logged, while an exception from the
// synchronisation or the graphics components ends the start. The recipe check comes first because
// its answer is an input of the synchronisation.
void runBaselineSteps(const baseline::SteamBaselineRuntime& runtime, const Path& bottleURL,
                      const LaunchRequest& request, const BaselineServices& services) {
  const Path wineRoot = graphics::wiring::GraphicsBackendRouting::wineRoot(runtime);
  // Stays absent when the scan fails, so the recipe check can tell an unknown library from one
  // without games.
  std::optional<std::vector<library::SteamInstalledGame>> inventory;
  try {
    inventory = library::SteamLibraryInventoryScanner::scan(bottleURL);
  } catch (...) {
  }
  bool d3d11 = false;
  if (services.d3d11VideoRecipeActive) {
    try {
      d3d11 = services.d3d11VideoRecipeActive(wineRoot, inventory);
    } catch (...) {
      // The recipe check never fails the start.
    }
  }
  if (!services.syncAfterInitialization) throw unavailable("The baseline prefix synchroniser");
  services.syncAfterInitialization(runtime, bottleURL, d3d11);
  if (request.installGraphicsComponents) request.installGraphicsComponents(runtime);
  try {
    if (!services.linkWineMonoIntoPrefix) throw unavailable("The Wine Mono prefix link");
    if (services.linkWineMonoIntoPrefix(bottleURL, runtime)) core::KelmarLog::info("Link Wine Mono into prefix", "linked");
  } catch (const std::exception& e) {
    core::KelmarLog::failure("Link Wine Mono into prefix", e);
  }
}

}  // namespace

int32_t launch(const LaunchRequest& request, std::stop_token stop) {
  const auto& preset = request.preset;
  const std::string& bottle = preset.id;
  async::throwIfCancelled(stop);
  report(request.progress, SteamLaunchPhase::selectingRuntime);
  const RuntimeSelection selection =
      selectRuntime(request.runtimeDir, request.manifest, request.runtimeLocator, request.runtimePolicy,
                    request.baselineRuntimeProvider, request.externalSteamRuntimeProvider);
  std::shared_ptr<const core::WineRuntimeLocating> flowLocator = selection.locator;
  // The wrapper adds the caller's environment around the selected locator, and every Wine command
  // below goes through it. `selection` and `flowLocator` both live until launch returns, which
  // keeps `locator` valid for the whole run of Steam.
  if (request.launchEnvironment)
    flowLocator = std::make_shared<SteamLaunchEnvironmentRuntime>(*selection.locator, *request.launchEnvironment);
  const core::WineRuntimeLocating& locator = *flowLocator;
  // Points into `selection` and is null for every runtime but the baseline one; the code below
  // tests it before each baseline-only step.
  const baseline::SteamBaselineRuntime* runtime = selection.baselineRuntime ? &*selection.baselineRuntime : nullptr;
  const BaselineServices services = baselineServices();

  Path bottleURL;
  try {
    bottleURL = core::BottleManager::requireExistingURL(bottle);
  } catch (...) {
    bottleURL = core::BottleManager::create(bottle);
  }
  // Sampled once, before any Wine command runs. The later steps change the prefix, but the choice
  // between ending an old session and creating a prefix must rest on the state that was found.
  const bool initialized = isInitialized(bottleURL);

  // Needs the preference, a baseline runtime and the fixes in that runtime. The null test has to
  // stand before the rootURL() call.
  const bool msyncDesired = request.msyncMode && runtime != nullptr && core::MSyncMode::runtimeHasFixes(runtime->rootURL());
  // Comes ahead of the other Wine commands of the start. The way to end the server is passed as a
  // callback, which honours the stop token it is given and reports its phase only if it is called.
  core::MSyncMode::prepareSession(
      msyncDesired, bottleURL, initialized, std::chrono::system_clock::now(),
      [&](std::stop_token serverStop) {
        report(request.progress, SteamLaunchPhase::stoppingStaleProcesses);
        core::WineRunner::killServer(bottle, locator, kServerStopSeconds, std::nullopt, serverStop);
      },
      stop);
  async::throwIfCancelled(stop);

  if (initialized) {
    report(request.progress, SteamLaunchPhase::stoppingStaleProcesses);
    // Only selects the time limit for ending the old session. If the check throws, the value stays
    // false and the ordinary limit applies.
    bool updatePending = false;
    if (runtime != nullptr && services.wineUpdatePending) {
      try {
        updatePending = services.wineUpdatePending(*runtime, bottleURL);
      } catch (...) {
      }
    }
    endStaleSession(bottle, locator, updatePending ? kStaleStopPendingUpdateSeconds : kStaleStopSeconds, stop);
    async::throwIfCancelled(stop);
  } else {
    report(request.progress, SteamLaunchPhase::preparingContainer);
    // Without 32-bit code Wine leaves the new bottle's 32-bit half empty, and Steam's
    // setup is a 32-bit program: nothing made here could run it.
    if (!platform::HostArchitecture::runs32BitCode()) throw SteamBaselineFlowError::hostCannotRun32BitCode();
    const int32_t status = core::WineRunner::initializePrefix(bottle, locator, stop, kPrefixCreationSeconds);
    // As in the repair, cancellation goes before the status, so a creation broken off by the user
    // is not recorded as a set-up failure.
    async::throwIfCancelled(stop);
    if (status != 0) {
      recordSetupFailure(SetupStage::initialize, status, bottleURL, core::BottleManager::backupsDir(),
                         std::chrono::system_clock::now());
      throw SteamBaselineFlowError::prefixInitializationFailed(status);
    }
    verifyRequiredSystemFiles(bottleURL, SetupStage::initialize);
    async::throwIfCancelled(stop);
  }

  report(request.progress, SteamLaunchPhase::preparingContainer);
  // Applied on both paths, so an existing bottle gets the preset again at each start.
  host::PresetEngine::apply(preset, bottle);
  async::throwIfCancelled(stop);

  report(request.progress, SteamLaunchPhase::installingFonts);
  // The cache lies under the application's own runtime folder even if the request names another
  // one. The summary is kept because Steam's installer takes it below.
  const host::FontInstallSummary fonts = host::FontInstaller::installFonts(
      bottle, locator, host::FontInstaller::cacheDir(core::AppPaths::runtimeDir()),
      host::FontInstaller::defaultArchives(), host::FontInstaller::defaultSubstitutes(),
      account::KelmarServiceConfiguration::current().apiBaseURL, request.fontProgress, stop);
  async::throwIfCancelled(stop);

  // Also checks a prefix that was just created, and does so before Steam's installer has to run in
  // it.
  repairSteamPrefixIfNeeded(bottle, bottleURL, locator, request.progress, stop);

  const Path steamExe = bottleURL / kSteamExeRelativePath;
  if (!host::SteamInstaller::isInstalled(bottleURL)) {
    report(request.progress, SteamLaunchPhase::installingSteam);
    try {
      host::SteamInstaller::install(bottle, request.runtimeDir, request.manifest, &locator, fonts, stop);
    } catch (...) {
      // A cancellation wins over whatever the interrupted installer reported.
      async::throwIfCancelled(stop);
      // The caught exception is exchanged for the one diagnosed from it and the state of the
      // bottle, so callers see the diagnosis.
      std::rethrow_exception(diagnoseInstallerFailure(std::current_exception(), bottleURL));
    }
    async::throwIfCancelled(stop);
    report(request.progress, SteamLaunchPhase::stoppingStaleProcesses);
    // Ends what the installer left running before the steps below work on the prefix. The ordinary
    // limit is used, without asking again for a pending update.
    endStaleSession(bottle, locator, kStaleStopSeconds, stop);
    async::throwIfCancelled(stop);
  }

  // Placed after the installation, so the library scan inside looks at a bottle that already holds
  // Steam.
  if (runtime != nullptr) runBaselineSteps(*runtime, bottleURL, request, services);

  reconcileHighResolutionMode(request.highResolutionMode, bottle, bottleURL, locator, stop);
  async::throwIfCancelled(stop);
  if (request.prepareGraphics) request.prepareGraphics(bottle, bottleURL, runtime, locator, stop);
  async::throwIfCancelled(stop);
  // The caller's last chance to act or to refuse: an exception from it leaves launch before Steam
  // is run.
  if (request.beforeStartingSteam) request.beforeStartingSteam(stop);
  async::throwIfCancelled(stop);

  report(request.progress, SteamLaunchPhase::startingSteam);
  // With the baseline runtime the command reads steam.exe, --no-sandbox, -no-cef-sandbox,
  // -cef-disable-gpu, then the preset's arguments.
  std::vector<std::string> command{steamExe.string()};
  command.insert(command.end(), selection.steamArgs.begin(), selection.steamArgs.end());
  command.insert(command.end(), preset.launchArgs.begin(), preset.launchArgs.end());
  return core::WineRunner::run(bottle, command, locator, false, CommandPurpose::standard, stop);
}

SteamStopError::SteamStopError(std::vector<std::string> remaining)
    : Error(domain, 1), remaining_(std::move(remaining)) {}

std::string SteamStopError::description() const {
  return L10n::tr("Windows Steam did not stop: some of its processes are still running.");
}

// A missing bottle is no error here. The stop goes on with the path the bottle would have, so
// processes left over from it can still be ended.
int32_t stop(const StopRequest& request) {
  const std::string& bottle = request.preset.id;
  std::optional<Path> bottleURL;
  try {
    bottleURL = core::BottleManager::requireExistingURL(bottle);
  } catch (...) {
  }
  const RuntimeSelection selection =
      selectRuntime(request.runtimeDir, request.manifest, request.runtimeLocator, request.runtimePolicy,
                    request.baselineRuntimeProvider, request.externalSteamRuntimeProvider);

  int32_t status = 0;
  std::optional<core::WineError> sessionEndTimedOut;
  // Three cases follow. For a bottle that was not found or one that is initialised and complete,
  // Wine is asked to end the session. For one that exists but is unfinished or damaged, Wine is
  // not started at all and the clean-up alone does the work, with the status staying 0.
  const bool sound = bottleURL && isInitialized(*bottleURL) && checkPrefix(*bottleURL).isComplete();
  if (!bottleURL || sound) {
    try {
      status = core::WineRunner::shutdown(bottle, *selection.locator, kStaleStopSeconds);
    } catch (const core::WineError& error) {
      if (error.kase() != core::WineError::Case::timedOut) throw;
      // The clean-up below still ends what the session left running; whether the
      // time-out was a failure depends on what it leaves.
      sessionEndTimedOut = error;
      // Reaches the caller only if the clean-up leaves nothing behind, so -1 means that the
      // session overran its limit but its processes are gone.
      status = -1;
    }
  }

  // Without a baseline runtime the clean-up gets the default baseline root under the requested
  // folder, whichever other runtime was selected.
  const Path runtimeRoot = selection.baselineRuntime
                               ? selection.baselineRuntime->rootURL()
                               : baseline::SteamBaselineRuntimeLocator::defaultRoot(request.runtimeDir);
  const Path prefixRoot = bottleURL ? *bottleURL : core::BottleManager::bottleURL(bottle);
  // Reporting success while the bottle's own processes run would let a caller rebuild or
  // delete a bottle still in use; a process nobody can place (another prefix's orphan
  // server) is no reason to fail, and the error names exactly what it counts.
  auto remaining = SteamBaselineProcessCleanup::endLingeringSteamProcesses(runtimeRoot, prefixRoot);
  if (!remaining.empty()) {
    if (sessionEndTimedOut) core::KelmarLog::failure("Stop Steam", *sessionEndTimedOut);
    throw SteamStopError(std::move(remaining));
  }
  // For a time-out, status() holds the limit in seconds, which is why it can be put into the
  // message.
  if (sessionEndTimedOut)
    core::KelmarLog::info("Stop Steam", "wineboot -k did not finish within " + std::to_string(sessionEndTimedOut->status()) +
                                            " seconds; processes ended by the clean-up");
  return status;
}

// Turning the mode on may fail without stopping Steam; failing to turn it off, or to undo a failed
// attempt, throws restoreFailed. Take desired = true with a failing reconcile: if an original is
// saved, reconcile(false) puts it back and its outcome replaces the failed one, the failure is
// recorded, and the server is stopped if that outcome or a pending restart asks for it.
void applyHighResolutionMode(bool desired, const Path& prefix, HighResolutionMode::Date now,
                             const HighResolutionMode::ExportOperation& exportKey,
                             const HighResolutionMode::ImportOperation& importContent, const ShutdownOperation& shutdown) {
  // The state is read before anything is changed. If it is unreadable, the saved original values
  // are unknown, so the registry is left alone and the start continues.
  try {
    HighResolutionMode::loadState(prefix);
  } catch (...) {
    systemLogLine("Kelmar high-resolution state is unreadable; left untouched: " + errorText(std::current_exception()));
    return;
  }

  HighResolutionMode::Outcome outcome;
  try {
    outcome = HighResolutionMode::reconcile(desired, prefix, now, exportKey, importContent);
  } catch (...) {
    const auto error = std::current_exception();
    // Sorted out first, so that a cancellation is neither logged nor recorded as a failed attempt.
    if (async::isCancellation(error)) throw CancellationError();
    if (!desired) {
      systemLogLine("Kelmar high-resolution mode could not be restored: " + errorText(error));
      throw HighResolutionMode::Failure::restoreFailed();
    }
    systemLogLine("Kelmar high-resolution mode could not be applied: " + errorText(error));
    bool hasOriginal = false;
    try {
      // Read again because the failed reconcile may have saved an original before it broke off.
      // Without one there is nothing to restore.
      hasOriginal = HighResolutionMode::loadState(prefix).original.has_value();
    } catch (...) {
    }
    outcome = {false, false};
    if (hasOriginal) {
      try {
        outcome = HighResolutionMode::reconcile(false, prefix, now, exportKey, importContent);
      } catch (...) {
        const auto rollback = std::current_exception();
        if (async::isCancellation(rollback)) throw CancellationError();
        systemLogLine("Kelmar high-resolution mode could not be restored: " + errorText(rollback));
        throw HighResolutionMode::Failure::restoreFailed();
      }
    }
    // Reached only when the rollback succeeded or was not needed, since a failed rollback has
    // already thrown.
    HighResolutionMode::recordApplyFailure(prefix, now);
  }

  // Picks up a restart that an earlier start noted but did not complete, even if this run changes
  // nothing.
  bool restartOwed = false;
  try {
    restartOwed = HighResolutionMode::loadState(prefix).restartPending.value_or(false);
  } catch (...) {
  }
  // An active mode is enough by itself: the server is then stopped at every start, with or without
  // a registry change.
  if (outcome.registryChanged || outcome.modeOn || restartOwed) {
    shutdown();
    try {
      // Recorded only after the shutdown has returned. If the shutdown throws, this is skipped and
      // a pending restart stays noted for the next start.
      HighResolutionMode::recordServerRestarted(prefix);
    } catch (...) {
    }
  }
}

void reconcileHighResolutionMode(bool desired, const std::string& bottle, const Path& bottleURL,
                                 const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop) {
  // Taken once, so the attempt, a rollback and a recorded failure all carry the same time.
  const auto now = std::chrono::system_clock::now();
  applyHighResolutionMode(
      desired, bottleURL, now,
      [&](const std::string& keyPath) {
        // Each registry command has its own time limit and follows the start's stop token.
        // Capturing by reference works because applyHighResolutionMode calls the functions before
        // it returns.
        return core::WineRunner::exportRegistryKey(keyPath, bottle, runtimeLocator, stop, kRegistryStepSeconds);
      },
      [&](const std::string& content) {
        return core::WineRunner::importRegistryContent(content, bottle, runtimeLocator, stop, kRegistryStepSeconds);
      },
      [&] { core::WineRunner::stopServer(bottle, runtimeLocator, kServerStopSeconds, stop); });
}

// Fits the PrepareGraphics signature, so GameLauncher can use it as the default step. `runtime` is
// null unless the baseline runtime was selected.
void prepareGraphicsBackends(const std::string& bottle, const Path& bottleURL,
                             const baseline::SteamBaselineRuntime* runtime,
                             const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop) {
  launch::GraphicsBackendSteamLaunchCoordinator::prepareForSteamLaunch(
      bottle, bottleURL, runtime, runtimeLocator, true, std::chrono::system_clock::now(), {}, stop);
}

}  // namespace kelmar::steam::SteamBaselineFlow
