/*
 * Keeps the selected game's runtime-profile row up to date and carries out the actions it offers.
 * A refresh gathers its inputs on the main thread, evaluates them on a worker and returns to the
 * main thread, where the result lands only if the generation has not moved on. Actions that change
 * stored settings follow the same route, hold any exception until they are back, and then log it,
 * tell the user and start a new refresh. Completions reach this object through a weak handle and
 * stop if it is gone.
 */
#include "ui/library/CompatibilityRuntimeProfileActions.h"

#include <algorithm>
#include <utility>

#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {
namespace {
constexpr std::string_view kNothingModified = "The compatibility fix could not be changed. Nothing was modified.";
constexpr std::string_view kStillThroughWrapper =
    "These launch options still start the game through Kelmar. Remove Kelmar's part in Steam first, then try again.";
// The %@ is filled with the translated kKeepCurrent when the alert is shown, so a translation of
// this text has to keep the placeholder.
constexpr std::string_view kAccountsLeftAlone =
    "Some Steam accounts now have launch options Kelmar did not write, so they were left alone. To keep them as "
    "they are, choose “%@”.";
constexpr std::string_view kKeepCurrent = "Keep current launch options";
constexpr std::string_view kNotRestored =
    "Some Steam accounts could not be restored. Kelmar kept any launch options it could not safely change.";

using Summary = LibraryRecipeServices::Summary;
}  // namespace

// The cell in self_ dies with this object, which is how completions that still hold a weak_ptr to
// it learn that there is no row left to update.
CompatibilityRuntimeProfileActions::CompatibilityRuntimeProfileActions(
    CompatibilityLibraryModel& library, std::shared_ptr<const LibraryRecipeServices> services, Page page)
    : library_(library),
      services_(std::move(services)),
      page_(std::move(page)),
      self_(std::make_shared<CompatibilityRuntimeProfileActions*>(this)) {}

CompatibilityRuntimeProfileActions::~CompatibilityRuntimeProfileActions() = default;

// Logging is optional: without the callback the failure is passed over, and the user's alert does
// not depend on it.
void CompatibilityRuntimeProfileActions::logFailure(std::string_view operation, const std::exception_ptr& error) const {
  if (services_->logFailure) services_->logFailure(operation, error);
}

// An equal presentation returns early, so page_.changed fires for real changes only and a refresh
// that finds nothing new causes no redraw.
void CompatibilityRuntimeProfileActions::setPresentation(std::optional<Presentation> presentation) {
  if (presentation == presentation_) return;
  presentation_ = std::move(presentation);
  if (page_.changed) page_.changed();
}

void CompatibilityRuntimeProfileActions::refreshRuntimeProfilePresentation(std::function<void()> done) {
  // Raised for every request, even one folded into a running evaluation. That evaluation then
  // holds an older number and its result is dropped, leaving the row to the evaluation that
  // follows.
  ++generation_;
  refresh_.run([this](std::function<void()> finished) { evaluate(std::move(finished)); }, std::move(done));
}

void CompatibilityRuntimeProfileActions::requestRefresh() {
  std::weak_ptr<CompatibilityRuntimeProfileActions*> weak = self_;
  library_.mainThread().post([weak] {
    if (const auto self = weak.lock()) (*self)->refreshRuntimeProfilePresentation();
  });
}

// Clears the row at once so the previous game's profile is not shown beside the new selection,
// then leaves the evaluation to a later main-thread task.
void CompatibilityRuntimeProfileActions::selectionChanged() {
  setPresentation(std::nullopt);
  requestRefresh();
}

// Each path that ends with this object alive must call finished, since refresh_ learns from it
// that the evaluation is over.
void CompatibilityRuntimeProfileActions::evaluate(std::function<void()> finished) {
  const int generation = generation_;
  const auto appID = page_.selectedAppID ? page_.selectedAppID() : std::nullopt;
  const auto& inventory = library_.localInventory();
  // No selection and a selected game missing from the inventory both give end(), so one check
  // covers them. Past that check appID is known to hold a value, which the plan search below
  // relies on.
  const auto game = appID ? std::find_if(inventory.begin(), inventory.end(),
                                         [&](const library::SteamInstalledGame& g) { return g.appID == *appID; })
                          : inventory.end();
  if (game == inventory.end()) {
    setPresentation(std::nullopt);
    return finished();
  }
  std::optional<graphics::plans::GraphicsBackendPlan> plan;
  // Takes the first plan for the game; plan stays empty when there is none, and the evaluation is
  // told so.
  for (const auto& candidate : library_.backendPlans()) {
    if (candidate.steamAppID == *appID) {
      plan = candidate;
      break;
    }
  }
  const auto steamState = page_.steamState ? page_.steamState() : core::SteamGatewaySteamState::stopped;
  // Any state other than stopped counts as possibly using the prefix. Without a steamState
  // callback Steam is taken as stopped.
  const bool steamMayBeUsingPrefix = steamState != core::SteamGatewaySteamState::stopped;
  // With Steam stopped the evaluation decides from the runtime itself.
  std::optional<bool> automatic;
  // Read here because the setting may be asked for on the main thread only. Three outcomes are
  // possible: empty with Steam stopped, otherwise true or false, with false also standing for a
  // missing callback.
  if (steamMayBeUsingPrefix)
    automatic = services_->automaticNWJSLaunchEnabled && services_->automaticNWJSLaunchEnabled();
  std::weak_ptr<CompatibilityRuntimeProfileActions*> weak = self_;
  // The game and plan are copied into the job, since the model's lists may change while the worker
  // runs.
  library_.detach(CompatibilityLibraryModel::kJobRuntimeProfile,
                  [services = services_, game = *game, plan, steamMayBeUsingPrefix, automatic, weak, generation,
                   finished = std::move(finished)]() -> std::function<void()> {
                    std::optional<Presentation> result;
                    try {
                      result = services->runtimeProfilePresentation(game, plan, steamMayBeUsingPrefix, automatic);
                    } catch (...) {
                      // Nothing to show.
                    }
                    return [weak, generation, result, finished] {
                      const auto self = weak.lock();
                      // With the object gone its refresh_ member is gone as well, so finished has
                      // nothing to report to.
                      if (!self) return;
                      // A stale result is skipped but finished still runs, otherwise the requests
                      // waiting behind this evaluation would never be served.
                      if ((*self)->generation_ == generation) (*self)->setPresentation(result);
                      finished();
                    };
                  });
}

// The two launch-option actions clear the row first, so it cannot be used again until the refresh
// that ends the action brings it back. The automatic switch leaves the row in place, and opening
// Steam changes nothing here.
void CompatibilityRuntimeProfileActions::handleRuntimeProfileAction(const Presentation::Action& action,
                                                                    std::uint64_t appID) {
  using Kind = Presentation::Action::Kind;
  switch (action.kind) {
    case Kind::openSteam:
      if (services_->launchSteam) services_->launchSteam();
      return;
    case Kind::setAutomatic: return setAutomatic(action.enabled, appID);
    case Kind::keepCurrentLaunchOptions:
      setPresentation(std::nullopt);
      return keepCurrentLaunchOptions(appID);
    case Kind::restoreBundled:
      setPresentation(std::nullopt);
      return restoreRuntimeProfile(appID);
  }
}

void CompatibilityRuntimeProfileActions::setAutomatic(bool enabled, std::uint64_t appID) {
  std::weak_ptr<CompatibilityRuntimeProfileActions*> weak = self_;
  library_.detach(CompatibilityLibraryModel::kJobRuntimeProfileAction,
                  [services = services_, enabled, appID, weak]() -> std::function<void()> {
                    std::exception_ptr failure;
                    try {
                      // The service takes the opposite sense: switching automatic launch on
                      // (enabled = true) sends disabled = false.
                      services->setNWJSAutomaticDisabled(!enabled, appID);
                    } catch (...) {
                      failure = std::current_exception();
                    }
                    return [weak, failure] {
                      const auto self = weak.lock();
                      if (!self) return;
                      auto& actions = **self;
                      if (failure) {
                        actions.logFailure("Update local NW.js preferences", failure);
                        actions.page_.showError(L10n::tr(kNothingModified));
                      }
                      // Runs after a failure too, so that the row goes back to what is really
                      // stored.
                      actions.refreshRuntimeProfilePresentation();
                    };
                  });
}

// The message waits for the refresh, because whether the game still starts through the wrapper can
// only be read from the new presentation. The weak handle is therefore locked twice: once when the
// worker's result arrives and again when the refresh ends.
void CompatibilityRuntimeProfileActions::keepCurrentLaunchOptions(std::uint64_t appID) {
  std::weak_ptr<CompatibilityRuntimeProfileActions*> weak = self_;
  library_.detach(CompatibilityLibraryModel::kJobRuntimeProfileAction,
                  [services = services_, appID, weak]() -> std::function<void()> {
                    std::optional<Summary> summary;
                    std::exception_ptr failure;
                    try {
                      summary = services->releaseRuntimeProfileClaim(appID);
                    } catch (...) {
                      failure = std::current_exception();
                    }
                    return [weak, summary, failure] {
                      const auto self = weak.lock();
                      if (!self) return;
                      if (failure) (*self)->logFailure("Release the managed runtime claim", failure);
                      (*self)->refreshRuntimeProfilePresentation([weak, summary] {
                        const auto self = weak.lock();
                        if (!self) return;
                        auto& actions = **self;
                        // An exception leaves summary empty, so it shares the message for failed
                        // accounts and a deferred release. Only a release free of all three goes
                        // on to the check for a mixed state.
                        if (!summary || !summary->failedSteamUserIDs.empty() || summary->isDeferred) {
                          actions.page_.showError(L10n::tr(kNothingModified));
                        } else if (actions.presentation_ &&
                                   actions.presentation_->state.kind == Presentation::Kind::mixed) {
                          actions.page_.showError(L10n::tr(kStillThroughWrapper));
                        }
                      });
                    };
                  });
}

// Ends with two refreshes in a row, first the recipe presentations, then this row, and done
// follows the second. If the object is gone by the time a step returns, the chain stops there and
// done is not called.
void CompatibilityRuntimeProfileActions::restoreRuntimeProfile(std::uint64_t appID, std::function<void()> done) {
  std::weak_ptr<CompatibilityRuntimeProfileActions*> weak = self_;
  library_.detach(
      CompatibilityLibraryModel::kJobRuntimeProfileAction,
      [services = services_, appID, weak, done = std::move(done)]() -> std::function<void()> {
        std::optional<Summary> summary;
        std::exception_ptr failure;
        try {
          summary = services->restoreRuntimeProfile(appID);
        } catch (...) {
          failure = std::current_exception();
        }
        return [weak, summary, failure, done] {
          const auto self = weak.lock();
          if (!self) return;
          auto& actions = **self;
          // Logging and the alert are separate: the log gets the exception itself, while the user
          // gets one of the fixed texts below.
          if (failure) actions.logFailure("Restore the game's own runtime", failure);
          // First match wins; shown before the refreshes.
          if (!summary) {
            actions.page_.showError(L10n::tr(kNothingModified));
          } else if (!summary->conflicts.empty()) {
            // Conflicts come before failures because the user can act on them. With one
            // conflicting and one failed account, only this message appears.
            actions.page_.showError(L10n::format(kAccountsLeftAlone, {L10n::tr(kKeepCurrent)}));
          } else if (!summary->failedSteamUserIDs.empty() || summary->isDeferred) {
            actions.page_.showError(L10n::tr(kNotRestored));
          }
          // Runs either as the completion of the recipe refresh or directly when the page gives no
          // such callback, so the row is refreshed in both cases.
          auto thenProfile = [weak, done] {
            const auto self = weak.lock();
            if (!self) return;
            (*self)->refreshRuntimeProfilePresentation(done);
          };
          if (actions.page_.refreshRecipePresentations) {
            actions.page_.refreshRecipePresentations(actions.library_.localInventory(), std::move(thenProfile));
          } else {
            thenProfile();
          }
        };
      });
}

}  // namespace kelmar::ui
