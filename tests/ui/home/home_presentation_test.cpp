// The Home page's rules over its inputs, with the edge cases of the page's own table.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/home/HomePresentation.h"

namespace kelmar::ui {
namespace {

namespace P = HomePresentation;
using S = SteamGatewayScenario;
using A = SteamGatewayPrimaryAction;
using AK = SteamGatewayPrimaryAction::Kind;
using Phase = steam::SteamLaunchPhase;
namespace Case = host::AppleGraphicsSupportCase;

// The starting point of most tests: the reports are read and the Apple step is finished, while the
// runtime step is still open. A test then changes just the fields it is about, so a change to
// these defaults moves the expectations of many tests at once.
HomeScreenInputs hydrated(S scenario) {
  HomeScreenInputs in;
  in.scenario = scenario;
  in.runtimeReportsHydrated = true;
  in.appleGraphicsSupportState = {Case::Ready{"3.0"}};
  in.componentReady = true;
  return in;
}

// Adds the ready runtime and the installed Steam to hydrated(), so no setup step is left. Tests
// over all scenarios start here to keep setup from deciding the outcome.
HomeScreenInputs complete(S scenario) {
  auto in = hydrated(scenario);
  in.runtimeReady = true;
  in.isSteamInstalled = true;
  return in;
}

// The default message is an ordinary one from the middle of a preparation. The headline test
// passes the finishing messages explicitly, while the ring tests care about the step and total
// alone.
SteamGatewayRuntimeOperation preparing(int64_t step, int64_t total, std::string message = "Building Steam runtime") {
  return SteamGatewayRuntimeOperation::preparing({step, total, std::move(message)});
}

// Has neither a window nor an uptime, so the flag is the one thing the page can react to.
steam::SteamProcessSnapshot unverifiedOnly() {
  steam::SteamProcessSnapshot snapshot;
  snapshot.hasUnverifiedProcesses = true;
  return snapshot;
}

// Either readiness flag is enough, but one is needed: Ready with both false is not ready. Unknown
// and UpdateAvailable count like Ready, so an unread state or an optional update does not reopen
// the step. The remaining states fail even with both flags set.
TEST(HomePresentation, AppleStepReadyNeedsAReadyStateAndOneReadinessFlag) {
  struct Case_ {
    host::AppleGraphicsSupportState state;
    bool componentReady, runtimeReady, ready;
  };
  const host::ExternalGPTKComponentSource source{};
  const Case_ cases[] = {
      {{Case::Ready{"3.0"}}, true, false, true},
      {{Case::Ready{"3.0"}}, false, true, true},
      {{Case::Ready{"3.0"}}, false, false, false},
      {{Case::Unknown{}}, true, false, true},
      {{Case::UpdateAvailable{"2.0", "3.0", std::nullopt}}, true, false, true},
      {{Case::ImportAvailable{"3.0", source}}, true, true, false},
      {{Case::SourceBelowMinimum{"1.0", "2.0"}}, true, true, false},
      {{Case::BelowMinimum{"1.0", "2.0", std::nullopt}}, true, true, false},
      {{Case::Missing{}}, true, true, false},
  };
  for (const auto& c : cases) {
    auto in = hydrated(S::firstRun);
    in.appleGraphicsSupportState = c.state;
    in.componentReady = c.componentReady;
    in.runtimeReady = c.runtimeReady;
    // The states have no printable name here, so a failure shows the index of the variant's
    // alternative.
    EXPECT_EQ(P::appleStepReady(in), c.ready) << c.state.value.index();
  }
}

TEST(HomePresentation, SkeletonBeforeTheReportsAreReadThenTheFlow) {
  auto in = hydrated(S::firstRun);
  in.runtimeReportsHydrated = false;
  EXPECT_TRUE(P::showsSetupSkeleton(in));
  EXPECT_FALSE(P::showsSetupFlow(in));
  in.runtimeReportsHydrated = true;
  EXPECT_FALSE(P::showsSetupSkeleton(in));
  EXPECT_TRUE(P::showsSetupFlow(in));

  // The skeleton's scenarios, before the reports are read with the runtime not ready.
  for (const S scenario : SteamGatewayScenarios::kAll) {
    // The Apple step is finished in these inputs, so the scenario alone decides which ones wait
    // behind the skeleton.
    auto early = hydrated(scenario);
    early.runtimeReportsHydrated = false;
    const bool expected = scenario == S::checkingSetup || scenario == S::firstRun || scenario == S::needsApple ||
                          scenario == S::preparing || scenario == S::ready;
    EXPECT_EQ(P::showsSetupSkeleton(early), expected) << P::scenarioName(scenario);
    // A ready runtime removes the skeleton in every scenario although the reports are still
    // unread: there is no setup left to hold a place for.
    early.runtimeReady = true;
    EXPECT_FALSE(P::showsSetupSkeleton(early)) << P::scenarioName(scenario);
  }
}

TEST(HomePresentation, AFailureMessageHidesTheFlowAndTheUpdateAndIsTheAttentionSubhead) {
  auto in = hydrated(S::needsAttention);
  // Missing support gives the setup card a reason to show. The same inputs are checked before and
  // after the message is set, so the later false results come from the message alone.
  in.appleGraphicsSupportState = {Case::Missing{}};
  EXPECT_TRUE(P::showsSetupFlow(in));
  EXPECT_TRUE(P::showsSetupCard(in));
  in.failureMessage = "Steam exited with code 3.";
  EXPECT_FALSE(P::showsSetupFlow(in));
  EXPECT_FALSE(P::showsSetupCard(in));
  EXPECT_FALSE(P::showsSetupSkeleton(in));
  EXPECT_EQ(P::heroSubhead(in), "Steam exited with code 3.");

  auto update = complete(S::ready);
  update.appleGraphicsSupportState = {Case::UpdateAvailable{"2.0", "3.0", std::nullopt}};
  EXPECT_TRUE(P::showsAppleGraphicsUpdate(update));
  update.failureMessage = "x";
  EXPECT_FALSE(P::showsAppleGraphicsUpdate(update));
}

// Three sources compete for the subhead, in this order: unverified processes, which leave it empty
// and replace the headline, then the failure message, then the scenario's own text. The test
// removes them one at a time, so each step reveals the next.
TEST(HomePresentation, UnverifiedProcessesOnlyInNeedsAttention) {
  auto in = complete(S::needsAttention);
  in.processSnapshot = unverifiedOnly();
  in.failureMessage = "ignored here";
  EXPECT_EQ(P::heroHeadline(in), "Unable to verify Steam's status.");
  EXPECT_EQ(P::heroSubhead(in), "");
  in.processSnapshot.reset();
  EXPECT_EQ(P::heroHeadline(in), SteamGatewayScenarios::headline(S::needsAttention));
  EXPECT_EQ(P::heroSubhead(in), "ignored here");
  in.failureMessage.reset();
  EXPECT_EQ(P::heroSubhead(in), SteamGatewayScenarios::subhead(S::needsAttention));
}

// In this scenario the runtime flag decides between an unfinished setup, which brings the flow
// back, and trouble after setup, which does not.
TEST(HomePresentation, NeedsAttentionShowsTheFlowOnlyWhileTheRuntimeIsNotReady) {
  auto in = hydrated(S::needsAttention);
  EXPECT_TRUE(P::showsSetupFlow(in));
  in.runtimeReady = true;
  EXPECT_FALSE(P::showsSetupFlow(in));
}

// The total depends on Rosetta: three steps while it is missing, otherwise two. The Apple card
// stays hidden during the Rosetta step even though Apple support is missing too, because that step
// comes later.
TEST(HomePresentation, RosettaStepOfThreeWithoutTheAppleCard) {
  auto in = hydrated(S::rosettaMissing);
  in.appleGraphicsSupportState = {Case::Missing{}};
  EXPECT_EQ(P::heroStatusTitle(in), "Setup · step 1 of 3");
  EXPECT_EQ(P::heroHeadline(in), SteamGatewayScenarios::headline(S::rosettaMissing));
  EXPECT_TRUE(P::showsSetupFlow(in));
  EXPECT_FALSE(P::showsSetupCard(in));

  // The same scenario gives both titles. With Apple support missing it is step 1 of 2; with the
  // finished Apple step from hydrated() it is step 2 of 2.
  auto apple = hydrated(S::firstRun);
  apple.appleGraphicsSupportState = {Case::Missing{}};
  EXPECT_EQ(P::heroStatusTitle(apple), "Setup · step 1 of 2");
  EXPECT_EQ(P::heroHeadline(apple), "Start with Apple graphics support");
  auto second = hydrated(S::firstRun);
  EXPECT_EQ(P::heroStatusTitle(second), "Setup · step 2 of 2");
  EXPECT_EQ(P::heroHeadline(second), "Set up Windows Steam");
  EXPECT_EQ(P::heroStatusTitle(complete(S::ready)), SteamGatewayScenarios::sidebarStatusTitle(S::ready));
}

// The first name in the list is taken as the most recent game, so the order of the list matters.
// An empty list falls back to the scenario's subhead.
TEST(HomePresentation, ReadyNamesTheMostRecentGame) {
  auto in = complete(S::ready);
  EXPECT_EQ(P::heroSubhead(in), SteamGatewayScenarios::subhead(S::ready));
  in.recentGameNames = {"Portal 2", "Half-Life"};
  EXPECT_EQ(P::heroSubhead(in), "You last played Portal 2. Open Steam to jump back in.");
}

TEST(HomePresentation, SetupTextsFollowTheStepAndThePreparation) {
  auto in = hydrated(S::preparing);
  in.runtimeOperation = preparing(2, 8);
  EXPECT_EQ(P::heroHeadline(in), "Preparing Windows Steam");
  EXPECT_EQ(P::heroSubhead(in), "Steam will be ready when this finishes.");
  EXPECT_TRUE(P::showsPreparationTrack(in));
  // Near the end of a preparation the headline turns from preparing to checking. Both messages are
  // tried at step 7 of 8, against the ordinary message at step 2 of 8 above.
  for (const char* finishing : {"Syncing Steam container", "Finalizing setup"}) {
    in.runtimeOperation = preparing(7, 8, finishing);
    EXPECT_EQ(P::heroHeadline(in), "Checking the finished setup") << finishing;
  }
  // A runtime that needs preparing, before the automatic preparation begins: the
  // preparing state, not a failure.
  auto pending = hydrated(S::firstRun);
  pending.runtimeNeedsPrepare = true;
  EXPECT_EQ(P::heroHeadline(pending), "Preparing Windows Steam");
  EXPECT_EQ(P::heroSubhead(pending), "Steam will be ready when this finishes.");
  // Clearing the flag brings back the invitation to start the last step, which shows that the
  // preparing texts above came from the flag, as no operation is running.
  pending.runtimeNeedsPrepare = false;
  EXPECT_EQ(P::heroHeadline(pending), "Set up Windows Steam");
  EXPECT_EQ(P::heroSubhead(pending), "Last step. Kelmar sets up Windows Steam once; after that, just open and play.");
}

TEST(HomePresentation, PreparationRingLightsTruncatedAndClampedSegments) {
  struct Case_ {
    std::optional<std::pair<int64_t, int64_t>> progress;
    int lit;
  };
  const Case_ cases[] = {
      {std::nullopt, 1}, {{{3, 0}}, 1}, {{{1, 8}}, 0}, {{{3, 8}}, 1},
      {{{8, 8}}, 5},     {{{12, 8}}, 5}, {{{0, 8}}, 0},
  };
  for (const auto& c : cases) {
    auto in = hydrated(S::preparing);
    if (c.progress) in.runtimeOperation = preparing(c.progress->first, c.progress->second);
    EXPECT_EQ(P::ringState(in), TolmRingState::progressing(c.lit))
        << (c.progress ? c.progress->first : -1) << "/" << (c.progress ? c.progress->second : -1);
  }
  EXPECT_EQ(P::ringState(complete(S::ready)).kind, TolmRingState::Kind::idle);
  EXPECT_EQ(P::ringState(complete(S::running)).kind, TolmRingState::Kind::live);
  EXPECT_EQ(P::ringState(complete(S::needsAttention)).kind, TolmRingState::Kind::attention);
  EXPECT_EQ(P::ringState(complete(S::stopping)).kind, TolmRingState::Kind::dormant);
}

// The three launch stages are numbered 0 to 2, and the last needs a window: phases that reach
// stage 2 are held at 1 while none is visible. A timeout falls back to stage 0 with no ring
// segment lit, unlike the starting phases, which light one.
TEST(HomePresentation, LaunchStageAndRingByPhase) {
  struct Case_ {
    Phase phase;
    int stage, stageWithoutWindow, ring;
  };
  const Case_ cases[] = {
      {Phase::startingTask, 0, 0, 1},          {Phase::repairingPrefix, 0, 0, 1},
      {Phase::timedOut, 0, 0, 0},              {Phase::startingSteam, 1, 1, 2},
      {Phase::steamProcessStarted, 1, 1, 3},   {Phase::steamBootstrapWindowVisible, 2, 1, 4},
      {Phase::webhelperStarted, 2, 1, 4},      {Phase::steamWindowReady, 2, 1, 5},
  };
  for (const auto& c : cases) {
    auto in = complete(S::launching);
    in.launchStatus.phase = c.phase;
    in.primaryAction = A::of(AK::stop);
    in.processSnapshot = steam::SteamProcessSnapshot{};
    // An empty window snapshot is enough, since what counts here is that a window exists. The test
    // later resets it to get the case without one.
    in.processSnapshot->window = steam::SteamWindowSnapshot{};
    EXPECT_FALSE(P::isRunningWithoutVisibleWindow(in));
    EXPECT_EQ(P::launchStage(in), c.stage) << static_cast<int>(c.phase);
    EXPECT_EQ(P::ringState(in), TolmRingState::progressing(c.ring)) << static_cast<int>(c.phase);
    in.processSnapshot->window.reset();
    EXPECT_TRUE(P::isRunningWithoutVisibleWindow(in));
    EXPECT_EQ(P::launchStage(in), c.stageWithoutWindow) << static_cast<int>(c.phase);
    EXPECT_EQ(P::heroSubhead(in),
              "Steam is running in the background. First launch or updates can take a moment before the window "
              "appears.");
    // The snapshot still has no window, yet the subhead now follows the phase. The sentence about
    // running in the background therefore needs the stop action as well as the missing window.
    in.primaryAction = A::waiting("Starting");
    EXPECT_EQ(P::heroSubhead(in), cardDetail(c.phase));
  }
}

// A launch has no time limit while Steam keeps showing signs of life: the card offers
// Stop Steam throughout, and its press stops the launch rather than running the
// gateway's (waiting) primary action.
TEST(HomePresentation, LaunchingOffersStopSteam) {
  for (const S scenario : SteamGatewayScenarios::kAll) {
    auto in = complete(scenario);
    // Only launching gets the waiting action; the other scenarios keep their default and serve to
    // show that their press does not stop a launch.
    in.primaryAction = scenario == S::launching ? A::waiting("Starting…") : in.primaryAction;
    EXPECT_EQ(P::primaryPressStopsLaunch(in), scenario == S::launching) << static_cast<int>(scenario);
    if (scenario != S::launching) continue;
    EXPECT_EQ(P::steamCardPrimaryAction(in).kind, AK::stop);
    EXPECT_EQ(P::steamCardPrimaryAction(in).title(), "Stop Steam");
    EXPECT_TRUE(P::showsHeroPrimaryButton(in));
    // The button is visible but must not run the gateway's action, which is still waiting. The
    // press belongs to primaryPressStopsLaunch instead, so whoever handles it has to ask that
    // first.
    EXPECT_FALSE(P::primaryPressRunsAction(in));
  }
}

TEST(HomePresentation, UpdateStripWhileRunningButNotWhileLaunchingOrStopping) {
  for (const S scenario : SteamGatewayScenarios::kAll) {
    auto in = complete(scenario);
    // No candidate is set, so the strip is offered as soon as an update is known, before any disk
    // image is found.
    in.appleGraphicsSupportState = {Case::UpdateAvailable{"2.0", "3.0", std::nullopt}};
    const bool expected = scenario != S::checkingSetup && scenario != S::rosettaMissing &&
                          scenario != S::launching && scenario != S::stopping;
    EXPECT_EQ(P::showsAppleGraphicsUpdate(in), expected) << P::scenarioName(scenario);
  }
  EXPECT_FALSE(P::showsAppleGraphicsUpdate(complete(S::ready)));  // nothing pending
}

// In the setup scenarios the card checks the gateway's action against the setup. While Apple
// support is missing, or a preparation runs, the action becomes setUpApple with no button and no
// press, even when the gateway already says launch. Otherwise prepare and launch pass through
// unchanged.
TEST(HomePresentation, CardActionButtonAndPress) {
  struct Case_ {
    const char* name;
    std::function<void(HomeScreenInputs&)> set;
    AK action;
    bool button, press;
  };
  const Case_ cases[] = {
      {"prepare without apple or runtime",
       [](auto& in) {
         in.appleGraphicsSupportState = {Case::Missing{}};
         in.primaryAction = A::of(AK::prepare);
       },
       AK::setUpApple, false, false},
      {"prepare with apple ready", [](auto& in) { in.primaryAction = A::of(AK::prepare); }, AK::prepare, true, true},
      {"launch with runtime ready",
       [](auto& in) {
         in.runtimeReady = true;
         in.primaryAction = A::of(AK::launch);
       },
       AK::launch, true, true},
      {"launch while preparing",
       [](auto& in) {
         in.runtimeReady = true;
         in.primaryAction = A::of(AK::launch);
         in.runtimeOperation = preparing(1, 4);
       },
       AK::setUpApple, false, false},
  };
  for (const auto& c : cases) {
    // Every row starts from fresh inputs, so what one row's function sets cannot reach the next.
    auto in = hydrated(S::firstRun);
    c.set(in);
    EXPECT_EQ(P::steamCardPrimaryAction(in).kind, c.action) << c.name;
    EXPECT_EQ(P::showsHeroPrimaryButton(in), c.button) << c.name;
    EXPECT_EQ(P::primaryPressRunsAction(in), c.press) << c.name;
  }
  // Outside the setup scenarios the gateway's action stands and the press runs it.
  auto rosetta = hydrated(S::rosettaMissing);
  rosetta.primaryAction = A::of(AK::installRosetta);
  EXPECT_EQ(P::steamCardPrimaryAction(rosetta).kind, AK::installRosetta);
  EXPECT_TRUE(P::primaryPressRunsAction(rosetta));
  auto waiting = hydrated(S::checkingSetup);
  waiting.primaryAction = A::waiting("Checking");
  EXPECT_FALSE(P::showsHeroPrimaryButton(waiting));
  EXPECT_FALSE(P::primaryPressRunsAction(waiting));
}

// The conditions are tried in order. A running preparation comes first and hides a ready runtime:
// the step is current if the Apple step is ready and waiting if not. Next, a ready runtime is done
// whatever the Apple step says. Last, being able to prepare makes the step current, but only after
// the Apple step.
TEST(HomePresentation, RuntimeStepState) {
  struct Case_ {
    bool preparing, runtimeReady, canPrepare, appleReady;
    HomeSetupStepState state;
  };
  using St = HomeSetupStepState;
  const Case_ cases[] = {
      {true, true, false, true, St::current},   {true, true, false, false, St::waiting},
      {false, true, false, false, St::done},    {false, false, true, true, St::current},
      {false, false, true, false, St::waiting}, {false, false, false, true, St::waiting},
  };
  for (const auto& c : cases) {
    auto in = hydrated(S::firstRun);
    if (c.preparing) in.runtimeOperation = preparing(1, 4);
    in.runtimeReady = c.runtimeReady;
    in.canPrepareRuntime = c.canPrepare;
    if (!c.appleReady) in.appleGraphicsSupportState = {Case::Missing{}};
    // The four flags print as digits in the order of the table, so 1101 is the first row.
    EXPECT_EQ(P::runtimeStepState(in), c.state) << c.preparing << c.runtimeReady << c.canPrepare << c.appleReady;
  }
}

// The report is held back in the three scenarios in which Steam may still be running and shows in
// all the others, setup included.
TEST(HomePresentation, PendingSessionReportWaitsForSteamToStop) {
  for (const S scenario : SteamGatewayScenarios::kAll) {
    auto in = complete(scenario);
    in.hasPendingSessionScopedReport = true;
    const bool expected = scenario != S::launching && scenario != S::running && scenario != S::stopping;
    EXPECT_EQ(P::showsPendingSteamSessionReport(in), expected) << P::scenarioName(scenario);
  }
}

// A missing snapshot counts as no visible window, so the background text is also what shows before
// the first process reading.
TEST(HomePresentation, RunningSubheadFollowsTheWindow) {
  auto in = complete(S::running);
  EXPECT_EQ(P::heroSubhead(in), "Steam is running in the background. Restore it from the taskbar or the application menu when needed.");
  in.processSnapshot = steam::SteamProcessSnapshot{};
  in.processSnapshot->window = steam::SteamWindowSnapshot{};
  EXPECT_EQ(P::heroSubhead(in), SteamGatewayScenarios::subhead(S::running));
}

// Reduced motion drops the movement and keeps the fade, so sections still do not appear abruptly.
TEST(HomePresentation, SectionTransitionOnlyFadesWithReducedMotion) {
  auto in = complete(S::ready);
  EXPECT_TRUE(P::sectionTransition(in).moves);
  EXPECT_EQ(P::sectionTransition(in).offsetY, -6);
  in.reduceMotion = true;
  EXPECT_FALSE(P::sectionTransition(in).moves);
  EXPECT_DOUBLE_EQ(P::sectionTransition(in).fadeSeconds, 0.2);
}

// The key is one string, so a change in any part makes a different key. Bars separate the parts,
// but values within a part are written without a separator: 0-1 is a 0 followed by -1, and it
// becomes 01 once the preparation runs.
TEST(HomePresentation, LayoutKeyJoinsItsSevenParts) {
  auto in = complete(S::ready);
  in.recentGameNames = {"Portal 2"};
  EXPECT_EQ(P::layoutKey(in),
            "ready|" + SteamGatewayScenarios::sidebarStatusTitle(S::ready) + "|" + SteamGatewayScenarios::headline(S::ready) +
                "|You last played Portal 2. Open Steam to jump back in.|falsefalsefalsefalsefalsefalse|"
                "truefalse0-1|falsefalsetrue1");
  // Three changes turn the finished page into a preparing one. The flags part must then have its
  // second and fourth values true, which is searched for between bars so that it can match only as
  // a whole part.
  in.runtimeOperation = preparing(2, 8, "Installing Steam runtime");
  in.scenario = S::preparing;
  in.runtimeReady = false;
  const std::string key = P::layoutKey(in);
  EXPECT_NE(key.find("|falsetruefalsetruefalsefalse|"), std::string::npos) << key;
  EXPECT_NE(key.find("|truefalse01|"), std::string::npos) << key;
}

}  // namespace
}  // namespace kelmar::ui
