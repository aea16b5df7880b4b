// Apple graphics support: the service's policy, the download page, and the import and
// removal of the D3DMetal copy the Steam runtime is prepared from.
#include <exception>
#include <memory>
#include <utility>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "account/KelmarServiceConfiguration.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/RuntimeGatewayRuntimePreparation.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "base/Error.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "core/KelmarLog.h"
#include "graphics/wiring/AppleGraphicsOverlayImporter.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"
#include "host/AppleGraphicsPolicy.h"
#include "host/AppleGraphicsSupport.h"
#include "localization/L10n.h"
#include "net/URL.h"
#include "platform/Workspace.h"

namespace L10n = kelmar::localization::L10n;

namespace fs = std::filesystem;

namespace kelmar::app::gateway {

namespace {

// Keeps the graphics policy fresh and turns it, with the support already known, into a download
// page, an import or a removal. Each slow job follows one path: the main thread checks the state
// and marks it busy, a worker fetches, copies or deletes, and a step posted back to the main
// thread publishes the outcome and clears the mark. Import and removal share `runtimeMutation`, so
// neither starts while the other runs, and the import also carries an id that makes a late result
// harmless. A successful import leads on to the runtime preparation, while a removal first has
// Steam stopped.
constexpr const char* kRefreshPolicyOperation = "Refresh Apple graphics policy";

// A policy meant for another environment than this build's.
class AppleGraphicsPolicyError : public Error {
 public:
  enum class Case { environmentMismatch };
  explicit AppleGraphicsPolicyError(std::string environment)
      : Error("Kelmar.AppleGraphicsPolicyError", static_cast<long>(Case::environmentMismatch)),
        environment_(std::move(environment)) {}
  std::string description() const override { return "Apple graphics policy environment mismatch: " + environment_; }

 private:
  std::string environment_;
};

// Compares without regard to ASCII case, so "Production" matches "production", while any other
// difference refuses the policy.
bool policyEnvironmentMatchesCurrentBuild(const std::string& environment) {
  return Text::asciiLowercased(environment) ==
         Text::asciiLowercased(account::KelmarServiceConfiguration::current().appEnvironment);
}

// The folders the removal deletes, each once, in the order given: every one must be an
// entry directly in the runtime folder (its parent resolved), so a runtime published
// elsewhere, named by the environment, is left in place and logged.
std::vector<fs::path> removableTargets(const std::vector<fs::path>& targets, const fs::path& runtimeDir) {
  std::error_code error;
  // Resolves links as far as the path exists. If this fails, `error` stays set and the loop below
  // passes over every target, so nothing is deleted.
  const fs::path runtimeFolder = fs::weakly_canonical(runtimeDir, error);
  std::vector<fs::path> kept;
  std::map<fs::path, bool> seen;
  for (const fs::path& target : targets) {
    // Standardized before the duplicate check, so that two spellings of one path can meet in
    // `seen`; the runtime's own root may well be named again by the default root or by the folder
    // listing.
    const fs::path plain = RuntimeGatewayRuntimeFolders::standardized(target);
    if (!seen.emplace(plain, true).second) continue;
    std::error_code parentError;
    // Only the parent is resolved, so an entry that is itself a link is judged by where the link
    // lies. With the runtime folder /k/run, /k/run/steam-baseline-7 has the parent /k/run and is
    // taken, while /opt/steam-baseline-7 has the parent /opt and is passed over.
    const fs::path parent = fs::weakly_canonical(plain.parent_path(), parentError);
    if (error || parentError || plain.filename().empty() || parent != runtimeFolder) {
      core::KelmarLog::info("Remove Apple graphics support", "kept " + plain.string() + ", not in the runtime folder");
      continue;
    }
    kept.push_back(plain);
  }
  return kept;
}

}  // namespace

// The interval counts from the last accepted policy: after one at 12:00:00 an unforced call at
// 12:14:59 returns and one at 12:15:00 fetches. A failed fetch or a foreign environment leaves
// that time unchanged, so it does not hold back the next attempt.
void RuntimeGatewayModel::refreshAppleGraphicsPolicy(bool force) {
  // 1. Unforced refreshes wait 900 s after the last accepted policy.
  if (!force && state_.lastAppleGraphicsPolicyRefreshAt &&
      clock_.now() < *state_.lastAppleGraphicsPolicyRefreshAt +
                         std::chrono::duration_cast<std::chrono::system_clock::duration>(kAppleGraphicsPolicyRefreshInterval))
    return;
  // 2. One at a time, whatever `force` says.
  if (state_.appleGraphicsPolicyRefreshTask) return;
  // 3.
  set(&RuntimeGatewayState::isRefreshingAppleGraphicsPolicy, true);
  // The stop source is also the busy mark tested above, so it must be in place before the worker
  // starts and is reset on the main thread once the outcome is handled.
  state_.appleGraphicsPolicyRefreshTask.emplace();
  const std::stop_token stop = state_.appleGraphicsPolicyRefreshTask->get_token();
  std::shared_ptr<const host::AppleGraphicsPolicyFetching> fetcher = services_.appleGraphicsPolicyFetcher;
  std::shared_ptr<const host::AppleGraphicsPolicyCacheStore> cache = services_.appleGraphicsPolicyCacheStore;
  std::weak_ptr<int> alive = alive_;
  runOnWorker(async::Priority::utility, [this, alive, fetcher, cache, stop] {
    // Stays empty when the fetch fails or the environment differs; the main-thread step then
    // publishes nothing but still clears the busy marks.
    std::optional<host::AppleGraphicsPolicy> accepted;
    try {
      // 3.1, 3.2.
      auto policy = fetcher->fetchPolicy(kAppleGraphicsPolicyFetchTimeout.count(), stop);
      if (!policyEnvironmentMatchesCurrentBuild(policy.environment)) throw AppleGraphicsPolicyError(policy.environment);
      accepted = std::move(policy);
    } catch (const std::exception& error) {
      core::KelmarLog::failure(kRefreshPolicyOperation, error);
    }
    // `this` is used only in this step, after `alive` is checked on the main thread; the worker
    // itself works on its own copies of the fetcher, the cache and the token.
    async::mainThread().post([this, alive, cache, accepted = std::move(accepted)] {
      if (alive.expired()) return;
      if (accepted) {
        // 3.3, 3.4: published first; a failed save keeps it published.
        set(&RuntimeGatewayState::appleGraphicsPolicy, std::optional<host::AppleGraphicsPolicy>(*accepted));
        const Date now = clock_.now();
        state_.lastAppleGraphicsPolicyRefreshAt = now;
        // Comes after the policy and its time are stored, so the update check sees the new policy
        // rather than the one it replaces.
        prepareRuntimeUpdateIfNeeded();
        try {
          cache->savePolicy(*accepted, now);
        } catch (const std::exception& error) {
          core::KelmarLog::failure(kRefreshPolicyOperation, error);
        }
      }
      // 3.5.
      state_.appleGraphicsPolicyRefreshTask.reset();
      set(&RuntimeGatewayState::isRefreshingAppleGraphicsPolicy, false);
    });
  });
}

// Falls back to the built-in address when there is no policy or its address is not https. The
// scheme is lowercased first, so "HTTPS" is accepted, and an address without a scheme is logged as
// "(none)".
void RuntimeGatewayModel::openAppleGraphicsDownload() {
  std::string address = kAppleGraphicsFallbackDownloadURL;
  if (const auto& policy = state_.appleGraphicsPolicy()) {
    // The policy answer is not signed: only a web page is opened from it.
    const auto& url = policy->officialDownloadURL;
    const std::string scheme = Text::asciiLowercased(url.scheme().value_or(""));
    if (scheme == "https") {
      address = url.absoluteString();
    } else {
      core::KelmarLog::info("Open Apple graphics download", "refused " + (scheme.empty() ? std::string("(none)") : scheme));
    }
  }
  const bool opened =
      environment_.openURL ? environment_.openURL(address) : platform::Workspace::shared().openWebPage(address);
  if (!opened) core::KelmarLog::info("Open Apple graphics download", "could not open " + address);
}

// Resolves the support and the policy into a plan; without a mounted source to import there is no
// plan and nothing happens. With Steam stopped the import starts directly, otherwise the user is
// asked first, because the import refuses to run unless Steam is stopped.
void RuntimeGatewayModel::updateAppleGraphicsSupport() {
  // 1.
  const auto plan =
      host::AppleGraphicsSupportState::resolve(state_.appleGraphicsSupport(), state_.appleGraphicsPolicy()).mountedImportPlan();
  if (!plan) return;
  // 2.
  const auto steam = state_.steamState();
  if (steam == SteamGatewaySteamState::stopped) {
    importAppleGraphicsSupport(plan->source, plan->forceRuntimePreparation);
    return;
  }
  // 3. No question while Steam is already stopping.
  if (steam == SteamGatewaySteamState::stopping) return;
  set(&RuntimeGatewayState::stopSteamForAppleGraphicsUpdateConfirmation, true);
}

void RuntimeGatewayModel::answerStopSteamForAppleGraphicsUpdate(bool quitAndUpdate) {
  // An answer counts only while the question is shown, so a second one cannot stop Steam again.
  if (!state_.stopSteamForAppleGraphicsUpdateConfirmation()) return;
  set(&RuntimeGatewayState::stopSteamForAppleGraphicsUpdateConfirmation, false);
  // Only Steam stops here; the update check imports the plan once Steam is stopped.
  if (quitAndUpdate && operations_.stopSteam) operations_.stopSteam();
}

// Returns silently when a quit, another mutation, an active runtime operation, a Steam that is not
// stopped or an import under way stands in the way. The source is taken by reference but copied
// into the worker, so the caller need not keep it alive.
void RuntimeGatewayModel::importAppleGraphicsSupport(const host::ExternalGPTKComponentSource& source,
                                                     bool forceRuntimePreparation) {
  // 1.
  if (quitInProgress() || state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle ||
      state_.runtimeOperation().isActive() || state_.steamState() != SteamGatewaySteamState::stopped ||
      state_.appleGraphicsImportTask)
    return;
  // 2, 3.
  const std::string importID = Uuid::random();
  // Read before the import changes anything: it later picks the failure text, which promises a
  // previous version only if there was one, and tells the preparation whether a cache was
  // replaced.
  const bool hadCachedSource = state_.appleGraphicsSupport().cachedSource.has_value();
  dropRuntimeReportRefresh();
  // The id is stored before the worker starts, so its answer can be recognised; an answer whose id
  // is no longer stored changes nothing, not even the mutation.
  state_.activeAppleGraphicsImportID = importID;
  set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::importingAppleGraphics);
  set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>());
  // 4.
  state_.appleGraphicsImportTask.emplace();
  std::weak_ptr<int> alive = alive_;
  runOnWorker(async::Priority::userInitiated, [this, alive, source, importID, hadCachedSource,
                                               forceRuntimePreparation, runtimeDir = runtimeDir_,
                                               now = clock_.now()] {
    std::optional<graphics::wiring::AppleGraphicsOverlayImportResult> result;
    try {
      result = graphics::wiring::AppleGraphicsOverlayImporter::importSource(source, runtimeDir, now);
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Import Apple graphics support", error);
    }
    async::mainThread().post([this, alive, importID, hadCachedSource, forceRuntimePreparation, result] {
      // 5.1, 6.1: a later import or a reset owns the slot now.
      if (alive.expired() || state_.activeAppleGraphicsImportID != importID) return;
      // The slot is freed and the mutation set to idle before the result is used, because the
      // preparation started below follows the import and is not part of it.
      state_.activeAppleGraphicsImportID.reset();
      state_.appleGraphicsImportTask.reset();
      set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
      if (result) {
        auto support = state_.appleGraphicsSupport();
        support.cachedSource = result->currentSource;
        support.previousSource = result->previousSource;
        set(&RuntimeGatewayState::appleGraphicsSupport, std::move(support));
        // The last argument is true only if a source was cached before and the importer reports
        // that it replaced the cache; a first import passes false.
        startSteamBaselineRuntimePreparation(forceRuntimePreparation, result->currentSource.rootURL,
                                             hadCachedSource && result->replacedExistingCache);
        return;
      }
      set(&RuntimeGatewayState::failure,
          std::optional<ui::GatewayFailure>(ui::GatewayFailure::make(
              hadCachedSource
                  ? L10n::tr("Apple graphics support could not be updated. Your previous working version is still "
                             "available.")
                  : L10n::tr("Apple graphics support could not be imported. Keep the Evaluation Environment mounted "
                             "and try again."))));
      set(&RuntimeGatewayState::failureDetailsPresented, true);
      refreshRuntimeReports();
    });
  });
}

// The mutation is set before Steam is asked to stop, so an import or a second removal tried during
// that wait returns at its first check. Nothing is deleted until the stop has succeeded; a failed
// stop goes to `failRuntimeRemoval` with every folder still in place.
void RuntimeGatewayModel::removeAppleGraphicsSupport() {
  // 1, 2.
  if (state_.runtimeMutation() != ui::RuntimeGatewayMutation::idle || state_.runtimeOperation().isActive()) return;
  set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::removingAppleGraphics);
  dropRuntimeReportRefresh();
  std::weak_ptr<int> alive = alive_;
  // 4. What was deleted before a failure stays deleted.
  auto fail = [this](std::exception_ptr error) { failRuntimeRemoval(error); };
  stopSteamForDestructiveRuntimeMutation([this, alive, fail](std::exception_ptr stopError) {
    if (alive.expired()) return;
    if (stopError) return fail(stopError);
    // 3.2, 3.3.
    std::vector<fs::path> targets{runtimeDir_ / graphics::wiring::SteamBaselineGPTKOverlayCache::kCacheID,
                                  runtimeDir_ / graphics::wiring::SteamBaselineGPTKOverlayCache::kPreviousCacheID};
    if (const auto& runtime = state_.steamBaselineRuntime()) targets.push_back(runtime->rootURL());
    targets.push_back(baseline::SteamBaselineRuntimeLocator::defaultRoot(runtimeDir_));
    targets.push_back(RuntimeGatewayRuntimeFolders::previousRuntimeRoot(runtimeDir_));
    std::error_code listError;
    // A folder that cannot be opened gives an empty listing, so the targets named above are still
    // removed. An entry such as "steam-baseline-7" is added; one that starts otherwise is left
    // alone unless it was named above.
    for (const auto& entry : fs::directory_iterator(runtimeDir_, listError)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(".") && name.starts_with("steam-baseline-")) targets.push_back(entry.path());
    }
    // 3.4.
    runOnWorker(async::Priority::utility, [this, alive, fail, targets, runtimeDir = runtimeDir_,
                                           remove = environment_.removeItem] {
      std::exception_ptr error;
      try {
        for (const fs::path& target : removableTargets(targets, runtimeDir)) {
          std::error_code existsError;
          // Looks at the entry itself and does not follow a link, so a link whose target is gone
          // still counts as present and is removed. A target that does not exist is skipped and is
          // no failure.
          if (!fs::exists(fs::symlink_status(target, existsError))) continue;
          if (remove) {
            remove(target);
          } else {
            // Deletes a folder with its contents, but for a link only the link itself. Failures
            // throw, which ends the loop at the first one.
            fs::remove_all(target);
          }
        }
      } catch (...) {
        // Carried as a pointer because the failure must be handled on the main thread, where the
        // state may be changed.
        error = std::current_exception();
      }
      async::mainThread().post([this, alive, fail, error] {
        if (alive.expired()) return;
        if (error) return fail(error);
        // 3.5.
        set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
        set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::stopped);
        set(&RuntimeGatewayState::steamBaselineRuntime, std::optional<baseline::SteamBaselineRuntime>());
        set(&RuntimeGatewayState::appleGraphicsSupport, host::AppleGraphicsSupportSnapshot::empty());
        set(&RuntimeGatewayState::cachedRuntimeReady, false);
        set(&RuntimeGatewayState::cachedRuntimeNeedsPrepare, false);
        set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>());
        // Runs last, after the state has been emptied and the mutation is idle, so the new reports
        // start from the removed state.
        refreshRuntimeReports();
      });
    });
  });
}

}  // namespace kelmar::app::gateway
