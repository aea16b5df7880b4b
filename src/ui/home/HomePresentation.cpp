/*
 * Derives what the Home page shows from one HomeScreenInputs value and keeps no state between
 * calls. Two rules feed most of the others: whether the Apple step is ready and whether the setup
 * flow shows. The card, the notice, the track, the status title and the headline all follow from
 * them, so a change to either moves several parts of the page at once. The layout key at the end
 * joins these results into one string, so a difference in any of them shows up as a different key.
 */
#include "ui/home/HomePresentation.h"

#include <algorithm>
#include <variant>

#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui::HomePresentation {
namespace {

using Scenario = SteamGatewayScenario;
using Kind = SteamGatewayPrimaryAction::Kind;
using Phase = steam::SteamLaunchPhase;
namespace Case = host::AppleGraphicsSupportCase;

// The fold over || is true when the state holds any one of the listed cases, so callers name the
// accepted cases as template arguments.
template <class... Cases>
bool is(const host::AppleGraphicsSupportState& state) {
  return (std::holds_alternative<Cases>(state.value) || ...);
}

bool oneOf(Scenario scenario, std::initializer_list<Scenario> scenarios) {
  return std::find(scenarios.begin(), scenarios.end(), scenario) != scenarios.end();
}

std::string stepOf(int step, int total) { return L10n::format("Setup · step %d of %d", {step, total}); }

// Matches the exact English progress messages. If either is reworded where progress is reported,
// the headline stays at "Preparing Windows Steam" to the end.
bool isFinalizingSetup(const baseline::SteamBaselineRuntimePreparationProgress& progress) {
  return progress.message == "Syncing Steam container" || progress.message == "Finalizing setup";
}

// False without a snapshot, so the "unable to verify" wording appears only when a snapshot exists
// and holds nothing but unverified processes.
bool hasOnlyUnverifiedSnapshot(const HomeScreenInputs& in) {
  return in.processSnapshot && in.processSnapshot->hasOnlyUnverifiedProcesses();
}

bool hasSteamWindow(const HomeScreenInputs& in) { return in.processSnapshot && in.processSnapshot->window; }

std::string setupText(const HomeScreenInputs& in) {
  // The Apple step is tested first: while it is not ready, its text shows even if the runtime also
  // needs preparing.
  if (!appleStepReady(in))
    return L10n::tr(
        "Free graphics components from Apple that Kelmar uses to run Windows games. Set up once, then just open "
        "Kelmar and play.");
  // A runtime that needs preparing is about to be prepared; nothing has failed (a
  // failed preparation shows its own failure instead of the setup flow).
  if (isPreparing(in) || in.runtimeNeedsPrepare) return L10n::tr("Steam will be ready when this finishes.");
  return L10n::tr("Last step. Kelmar sets up Windows Steam once; after that, just open and play.");
}

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

bool isPreparing(const HomeScreenInputs& in) { return in.runtimeOperation.isActive(); }

// A fitting support state is not enough; the component or the runtime must also be ready. Unknown
// is accepted on the same terms, so a ready runtime whose graphics state is undetermined is not
// sent back to the first step.
bool appleStepReady(const HomeScreenInputs& in) {
  return is<Case::UpdateAvailable, Case::Ready, Case::Unknown>(in.appleGraphicsSupportState) &&
         (in.componentReady || in.runtimeReady);
}

// A runtime that is ready but being prepared again does not count as complete, which lets the
// setup flow return for that time.
bool setupIsComplete(const HomeScreenInputs& in) { return appleStepReady(in) && in.runtimeReady && !isPreparing(in); }

// The tests run from strongest to weakest: missing reports or a failure hide the flow, then a
// session in progress does, then a finished setup. Only after those can the scenario itself ask
// for it.
bool showsSetupFlow(const HomeScreenInputs& in) {
  if (!in.runtimeReportsHydrated || in.failureMessage) return false;
  if (oneOf(in.scenario, {Scenario::checkingSetup, Scenario::launching, Scenario::running, Scenario::stopping}))
    return false;
  if (setupIsComplete(in)) return false;
  if (oneOf(in.scenario,
            {Scenario::firstRun, Scenario::needsApple, Scenario::rosettaMissing, Scenario::preparing, Scenario::ready}))
    return true;
  // Only needsAttention gets this far. Without a failure message it still shows the flow as long
  // as the runtime is not ready.
  return !in.runtimeReady;
}

// Stands in until the runtime reports have arrived. It needs them absent and the setup flow needs
// them present, so the two never show together.
bool showsSetupSkeleton(const HomeScreenInputs& in) {
  return !in.runtimeReportsHydrated && !in.runtimeReady && !in.failureMessage &&
         oneOf(in.scenario,
               {Scenario::checkingSetup, Scenario::firstRun, Scenario::needsApple, Scenario::preparing, Scenario::ready});
}

bool showsSetupCard(const HomeScreenInputs& in) {
  return showsSetupFlow(in) && in.scenario != Scenario::rosettaMissing && !appleStepReady(in);
}

// Needs the Apple step ready, as the preparation track does, so neither appears beside the setup
// card. The notice and the track can show at the same time.
bool showsEjectNotice(const HomeScreenInputs& in) {
  return showsSetupFlow(in) && appleStepReady(in) && in.appleJustBecameReady;
}

bool showsPreparationTrack(const HomeScreenInputs& in) {
  return showsSetupFlow(in) && appleStepReady(in) && isPreparing(in);
}

// Requiring a complete setup keeps the update strip and the setup flow apart. Running is not among
// the excluded scenarios, so an update can be offered while Steam runs.
bool showsAppleGraphicsUpdate(const HomeScreenInputs& in) {
  return in.runtimeReportsHydrated && !in.failureMessage &&
         !oneOf(in.scenario, {Scenario::checkingSetup, Scenario::rosettaMissing, Scenario::launching,
                              Scenario::stopping}) &&
         setupIsComplete(in) && in.appleGraphicsSupportState.pendingUpdate().has_value();
}

bool showsPendingSteamSessionReport(const HomeScreenInputs& in) {
  return in.hasPendingSessionScopedReport &&
         !oneOf(in.scenario, {Scenario::launching, Scenario::running, Scenario::stopping});
}

std::string heroStatusTitle(const HomeScreenInputs& in) {
  // Rosetta counts as a step of its own only while it is missing: the title reads 1 of 3 then, and
  // the total is two once the scenario changes.
  if (in.scenario == Scenario::rosettaMissing) return stepOf(1, 3);
  if (showsSetupFlow(in)) return appleStepReady(in) ? stepOf(2, 2) : stepOf(1, 2);
  return SteamGatewayScenarios::sidebarStatusTitle(in.scenario);
}

std::string heroHeadline(const HomeScreenInputs& in) {
  if (in.scenario == Scenario::needsAttention && hasOnlyUnverifiedSnapshot(in))
    return L10n::tr("Unable to verify Steam's status.");
  // A missing Rosetta can be part of the setup flow, yet it keeps the scenario's own headline
  // instead of the Apple one.
  if (in.scenario == Scenario::rosettaMissing || !showsSetupFlow(in)) return SteamGatewayScenarios::headline(in.scenario);
  if (!appleStepReady(in)) return L10n::tr("Start with Apple graphics support");
  // Reported progress is looked at before runtimeNeedsPrepare, because only progress can tell the
  // finishing phase from the rest.
  if (const auto& progress = in.runtimeOperation.progress()) {
    return isFinalizingSetup(*progress) ? L10n::tr("Checking the finished setup") : L10n::tr("Preparing Windows Steam");
  }
  if (in.runtimeNeedsPrepare) return L10n::tr("Preparing Windows Steam");
  return L10n::tr("Set up Windows Steam");
}

std::string heroSubhead(const HomeScreenInputs& in, const std::optional<std::string>& lastPlayed) {
  switch (in.scenario) {
    case Scenario::firstRun:
    case Scenario::needsApple:
    case Scenario::preparing:
      return showsSetupFlow(in) ? setupText(in) : SteamGatewayScenarios::subhead(in.scenario);
    case Scenario::ready:
      if (showsSetupFlow(in)) return setupText(in);
      if (lastPlayed) return L10n::format("You last played %@. Open Steam to jump back in.", {*lastPlayed});
      return SteamGatewayScenarios::subhead(in.scenario);
    case Scenario::launching:
      if (isRunningWithoutVisibleWindow(in))
        return L10n::tr(
            "Steam is running in the background. First launch or updates can take a moment before the window "
            "appears.");
      return cardDetail(in.launchStatus.phase);
    case Scenario::running:
      if (hasSteamWindow(in)) return SteamGatewayScenarios::subhead(in.scenario);
      return L10n::tr("Steam is running in the background. Restore it from the taskbar or the application menu when needed.");
    case Scenario::needsAttention:
      // The headline already says that the status cannot be verified, so the subhead stays empty,
      // even when a failure message is present.
      if (hasOnlyUnverifiedSnapshot(in)) return {};
      if (in.failureMessage) return *in.failureMessage;
      return SteamGatewayScenarios::subhead(in.scenario);
    // Listing the remaining scenarios instead of using a default lets the compiler warn when a new
    // one is added and not handled here.
    case Scenario::checkingSetup:
    case Scenario::rosettaMissing:
    case Scenario::stopping:
      break;
  }
  return SteamGatewayScenarios::subhead(in.scenario);
}

std::string heroSubhead(const HomeScreenInputs& in) {
  return heroSubhead(in, in.recentGameNames.empty() ? std::nullopt : std::optional(in.recentGameNames.front()));
}

// While launching, an offered stop action together with no window is read as Steam already running
// in the background.
bool isRunningWithoutVisibleWindow(const HomeScreenInputs& in) {
  return in.scenario == Scenario::launching && !hasSteamWindow(in) && in.primaryAction.kind == Kind::stop;
}

int launchStage(const HomeScreenInputs& in) {
  switch (in.launchStatus.phase) {
    case Phase::startingSteam:
    case Phase::steamProcessStarted:
      return 1;
    case Phase::steamBootstrapWindowVisible:
    case Phase::webhelperStarted:
    case Phase::steamWindowReady:
      // A phase can report a window or web helper while the snapshot has no window. With the stop
      // action on offer that stays at stage 1; otherwise it is stage 2.
      return isRunningWithoutVisibleWindow(in) ? 1 : 2;
    default:
      return 0;
  }
}

// Counts lit ring segments from 0 to 5. Phases not listed light one, so the ring is not empty
// before the first known phase; a timeout empties it.
int launchRingProgress(Phase phase) {
  switch (phase) {
    case Phase::startingSteam:
      return 2;
    case Phase::steamProcessStarted:
      return 3;
    case Phase::steamBootstrapWindowVisible:
    case Phase::webhelperStarted:
      return 4;
    case Phase::steamWindowReady:
      return 5;
    case Phase::timedOut:
      return 0;
    default:
      return 1;
  }
}

TolmRingState ringState(const HomeScreenInputs& in) {
  using R = TolmRingState::Kind;
  switch (in.scenario) {
    case Scenario::preparing: {
      const auto& progress = in.runtimeOperation.progress();
      // Also keeps the division below from having a zero divisor.
      if (!progress || progress->totalSteps < 1) return {R::progressing, 1};
      // Counts finished steps, not the current one, scaled to six segments and cut to a whole
      // number. Step 3 of 4 gives 2 / 4 * 6 = 3 lit, and step 4 of 4 gives 4.5, so 4. The clamp
      // holds out-of-range steps within 0 to 5; step 0 of 4 gives -1.5 and ends at 0.
      const double lit = static_cast<double>(progress->currentStep - 1) / static_cast<double>(progress->totalSteps) * 6;
      return {R::progressing, std::clamp(static_cast<int>(lit), 0, 5)};
    }
    case Scenario::ready:
      return {R::idle, 0};
    case Scenario::launching:
      return {R::progressing, launchRingProgress(in.launchStatus.phase)};
    case Scenario::running:
      return {R::live, 0};
    case Scenario::needsAttention:
      return {R::attention, 0};
    default:
      return {R::dormant, 0};
  }
}

SteamGatewayPrimaryAction steamCardPrimaryAction(const HomeScreenInputs& in) {
  if (in.scenario == Scenario::launching) return SteamGatewayPrimaryAction::of(Kind::stop);
  // Outside these three scenarios the gateway's action stands. Within them, preparing is offered
  // only once the Apple step is ready and nothing is being prepared, a ready idle runtime keeps
  // the gateway's action, and the rest leads to the Apple setup.
  if (!oneOf(in.scenario, {Scenario::firstRun, Scenario::needsApple, Scenario::ready})) return in.primaryAction;
  if (in.primaryAction.kind == Kind::prepare && appleStepReady(in) && !isPreparing(in))
    return SteamGatewayPrimaryAction::of(Kind::prepare);
  if (in.runtimeReady && !isPreparing(in)) return in.primaryAction;
  return SteamGatewayPrimaryAction::of(Kind::setUpApple);
}

bool showsHeroPrimaryButton(const HomeScreenInputs& in) { return !steamCardPrimaryAction(in).isDisabled(); }

bool primaryPressStopsLaunch(const HomeScreenInputs& in) { return in.scenario == Scenario::launching; }

bool primaryPressRunsAction(const HomeScreenInputs& in) {
  if (primaryPressStopsLaunch(in)) return false;
  // In these scenarios a press goes through even when the runtime is not ready.
  if (oneOf(in.scenario, {Scenario::needsAttention, Scenario::running, Scenario::rosettaMissing})) return true;
  if (steamCardPrimaryAction(in).kind == Kind::prepare) return true;
  return in.runtimeReady && !isPreparing(in);
}

HomeSetupStepState runtimeStepState(const HomeScreenInputs& in) {
  using S = HomeSetupStepState;
  // Tested before runtimeReady, so preparing a ready runtime again shows the step as current, not
  // done.
  if (isPreparing(in)) return appleStepReady(in) ? S::current : S::waiting;
  if (in.runtimeReady) return S::done;
  if (in.canPrepareRuntime) return appleStepReady(in) ? S::current : S::waiting;
  return S::waiting;
}

HomeSectionTransition sectionTransition(const HomeScreenInputs& in) {
  if (in.reduceMotion) return {false, 0, 0.2};
  return {true, -6, 0.2};
}

// The -1 for idle keeps the layout key apart from the one for stage 0.
int preparationStage(const HomeScreenInputs& in) {
  const auto& progress = in.runtimeOperation.progress();
  return progress ? progress->stage() : -1;
}

std::string_view scenarioName(Scenario scenario) {
  switch (scenario) {
    case Scenario::checkingSetup: return "checkingSetup";
    case Scenario::rosettaMissing: return "rosettaMissing";
    case Scenario::firstRun: return "firstRun";
    case Scenario::needsApple: return "needsApple";
    case Scenario::preparing: return "preparing";
    case Scenario::ready: return "ready";
    case Scenario::launching: return "launching";
    case Scenario::running: return "running";
    case Scenario::stopping: return "stopping";
    case Scenario::needsAttention: return "needsAttention";
  }
  return "checkingSetup";
}

// Holds the number of recent games, not their names; the newest name enters only through the
// subhead, when that mentions it.
std::string layoutKey(const HomeScreenInputs& in) {
  std::string key(scenarioName(in.scenario));
  key += "|" + heroStatusTitle(in) + "|" + heroHeadline(in) + "|" + heroSubhead(in) + "|";
  key += flag(showsSetupSkeleton(in)) + flag(showsSetupFlow(in)) + flag(showsSetupCard(in)) +
         flag(showsPreparationTrack(in)) + flag(showsEjectNotice(in)) + flag(showsAppleGraphicsUpdate(in)) + "|";
  // The values need no separators: "true" and "false" are distinct and the launch stage is one
  // digit. A ready Apple step and a visible button with no launch or preparation give
  // "truetrue0-1|".
  key += flag(appleStepReady(in)) + flag(showsHeroPrimaryButton(in)) + std::to_string(launchStage(in)) +
         std::to_string(preparationStage(in)) + "|";
  key += flag(in.hasPendingFailureReport) + flag(showsPendingSteamSessionReport(in)) + flag(in.isSteamInstalled) +
         std::to_string(in.recentGameNames.size());
  return key;
}

}  // namespace kelmar::ui::HomePresentation
