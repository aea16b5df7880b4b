// The Steam environment rebuild: admission and state on the main thread, the bottle's
// move aside on a worker, then a new bottle through the runtime preparation.
#include "app/gateway/RuntimeGatewayEnvironmentRebuild.h"

#include <sys/stat.h>

#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "app/gateway/RuntimeGatewayModel.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/BottleRebuild.h"
#include "core/CocoaFileError.h"
#include "core/KelmarLog.h"
#include "host/Preset.h"
#include "launch/LaunchJournalEnvironmentArchive.h"
#include "launch/journal/ScopedLaunchRecordHandoff.h"
#include "localization/L10n.h"
#include "platform/Workspace.h"
#include "recipes/CompatibilityRecipeMutationGate.h"

namespace L10n = kelmar::localization::L10n;

namespace fs = std::filesystem;

namespace kelmar::app::gateway {

namespace {
// Shared by the skip and failure log entries, so both appear under the same label.
constexpr const char* kRebuildOperation = "Rebuild Windows Steam setup";
}

namespace RuntimeGatewayEnvironmentRebuild {

namespace {

// The device of the folder a path resolves to; absent when it cannot be read.
std::optional<dev_t> volumeOf(const fs::path& path) {
  // With an error code, canonical reports a missing or unreadable path instead of throwing, and
  // the volume is then simply unknown.
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  if (error) return std::nullopt;
  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0) return std::nullopt;
  return info.st_dev;
}

}  // namespace

Destination destination(bool keepingOld) {
  if (keepingOld) return {core::BottleManager::keptEnvironmentsDir(), core::BottleManager::keptEnvironmentRecordURL()};
  return {core::BottleManager::backupsDir(), core::BottleManager::rebuildRecordURL()};
}

void requireSameVolume(const fs::path& bottle, const fs::path& folder) {
  const auto bottleVolume = volumeOf(bottle);
  const auto folderVolume = volumeOf(folder);
  // An unknown volume on either side lets the move go ahead. For example, devices 5 and 5 pass, 5
  // and unknown pass, and 5 and 7 are refused.
  if (!bottleVolume || !folderVolume || *bottleVolume == *folderVolume) return;
  core::KelmarLog::info("Environment rebuild refused", "the environment is on another volume than " + folder.string());
  throw core::FileWriteVolumeReadOnlyError(folder);
}

// The order matters: the bottle is looked up first, so a missing one throws before any folder is
// made or lock taken. The volume check comes before the journals are touched, so a refusal leaves
// nothing to put back.
fs::path moveSteamBottleAside(bool keepingOld, Date now) {
  const std::string& id = host::Preset::steamGateway().id;
  // 1 to 3, before any lock.
  const fs::path bottle = core::BottleManager::requireExistingURL(id);
  const Destination to = destination(keepingOld);
  // Must come before the volume check: a folder that does not exist cannot be resolved, its volume
  // would be unknown, and the check would pass without comparing anything.
  fs::create_directories(to.folder);
  requireSameVolume(bottle, to.folder);
  // 4. The recipe lock first; the move takes the bottle manager's rebuild lock inside.
  std::lock_guard recipes(recipes::CompatibilityRecipeMutationGate::lock());
  const auto archive = launch::LaunchJournalEnvironmentArchive::forHandoff(launch::ScopedLaunchRecordHandoff{
      core::AppPaths::compatibilityLaunchTransactionURL(), core::AppPaths::compatibilityLaunchSnapshotsURL(),
      core::AppPaths::compatibilityLaunchBackupsDir()});
  archive.begin(bottle, now);
  // Runs after the move whether it worked or not. A std::exception from resume is logged and
  // swallowed, so it neither hides the move's own error nor turns a finished move into a failure.
  auto settle = [&] {
    try {
      archive.resume(now);
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Settle launch journal archive", error);
    }
  };
  fs::path moved;
  try {
    moved = core::BottleManager::moveAside(id, to.folder, to.recordURL, keepingOld);
  } catch (...) {
    // The bottle is still in place: the journals go back to it.
    settle();
    // Rethrows the move's error, not one from settling, which was handled inside settle.
    throw;
  }
  settle();
  return moved;
}

}  // namespace RuntimeGatewayEnvironmentRebuild

void RuntimeGatewayModel::rebuildSteamEnvironment() { rebuildSteamEnvironment(false); }

void RuntimeGatewayModel::rebuildSteamEnvironmentKeepingOld() { rebuildSteamEnvironment(true); }

// Runs as a chain: admission, stopping Steam, the move on a worker, then fail or succeed on the
// main thread. The runtimeMutation slot is taken at admission and held across the whole chain, so
// a second call in the meantime is logged and skipped. Both endings set it back to idle.
void RuntimeGatewayModel::rebuildSteamEnvironment(bool keepingOld) {
  // Admission.
  if (state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle || state_.runtimeOperation().isActive() ||
      state_.steamState() != SteamGatewaySteamState::stopped || state_.activeLaunchID()) {
    core::KelmarLog::info(kRebuildOperation, "skipped: another Steam operation is in progress");
    return;
  }
  set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::rebuildingSteamEnvironment);
  set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>());
  set(&RuntimeGatewayState::failureDetailsPresented, false);

  // The callbacks hold the raw model pointer, so they test this token before using it; once the
  // model is gone, the chain ends without reporting.
  std::weak_ptr<int> alive = alive_;
  auto fail = [this, keepingOld](std::exception_ptr error) {
    core::KelmarLog::failure(kRebuildOperation, error);
    set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
    auto failure = ui::GatewayFailure::make(L10n::tr("Kelmar could not rebuild the Windows Steam setup. Nothing was deleted."));
    // Only a failed rebuild that was to keep the old environment offers that same choice again.
    failure.offersKeptEnvironmentRebuild = keepingOld;
    set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(std::move(failure)));
  };
  auto succeed = [this, keepingOld](const fs::path& moved) {
    if (keepingOld) {
      state_.environmentUpgradeFailures = 0;
      // Copied out of the model so that the worker closure does not need the model, which may be
      // gone by the time it runs.
      auto reveal = environment_.revealInFileManager;
      runOnWorker(async::Priority::utility, [reveal, moved] {
        const bool shown = reveal ? reveal(moved) : platform::Workspace::shared().revealInFileManager(moved);
        if (!shown) core::KelmarLog::info("Reveal kept Windows Steam setup", "could not show " + moved.string());
      });
    }
    set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
    refreshSteamInstallationState();
    prepareSteamBaselineRuntime(false);
    // Read again because the preparation call may have taken the slot. If it is preparing, Steam's
    // launch is left for the end of that work; if still idle, Steam launches at once. With another
    // value neither happens.
    const auto mutation = state_.runtimeMutation();
    if (mutation == ui::RuntimeGatewayMutation::preparingRuntime) {
      state_.launchesSteamAfterPreparation = true;
    } else if (mutation == ui::RuntimeGatewayMutation::idle) {
      launchSteam();
    }
  };
  // 1. Stop Steam, then 2. the file work on a worker of its own.
  stopSteamForDestructiveRuntimeMutation([this, alive, keepingOld, fail, succeed](std::exception_ptr stopError) {
    if (alive.expired()) return;
    if (stopError) return fail(stopError);
    // The time is read as this closure is built, so the archive is stamped with the moment Steam
    // had stopped, not with when the worker got round to it.
    runOnWorker(async::Priority::userInitiated, [alive, keepingOld, fail, succeed,
                                                 now = clock_.now()] {
      std::exception_ptr error;
      fs::path moved;
      try {
        moved = RuntimeGatewayEnvironmentRebuild::moveSteamBottleAside(keepingOld, now);
      } catch (...) {
        // An exception must not leave the worker, so it travels to the main thread as a pointer;
        // null there means the move succeeded and moved holds the new place.
        error = std::current_exception();
      }
      async::mainThread().post([alive, error, moved, fail, succeed] {
        if (alive.expired()) return;
        if (error) return fail(error);
        succeed(moved);
      });
    });
  });
}

}  // namespace kelmar::app::gateway
