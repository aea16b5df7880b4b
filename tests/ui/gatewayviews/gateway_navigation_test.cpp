// The gateway view's own state: sections, the Library's two request counters and its
// pending game, the model's library requests, advanced mode, the release-notes loads,
// the three overlays and the primary action worked out when pressed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/RecordingReleaseNotes.h"
#include "ui/gateway/SteamGatewayViewState.h"

namespace kelmar::ui {
namespace {

using core::SteamGatewaySteamState;

using FakeReleaseNotes = kelmar::testing::RecordingReleaseNotes;

// Drives a gateway view state through repeated updates and checks what it shows, which model
// callbacks it runs and which release-notes loads it asks for. The callbacks append to one log and
// the fake release notes keep another, so the tests compare exact lists, order included. A test
// edits the fixture's inputs and hands them over with rebuild(); several rules react to the
// difference between two updates, so the values before a rebuild matter as much as those after it.
// The table tests reuse one view for all their rows.
struct Recorder {
  std::vector<std::string> calls;
  // What onSectionChange answers. It is read when the callback runs, so a test may change it after
  // the actions were handed over.
  bool sectionRefreshes = false;

  // Each callback captures this recorder by pointer, so the recorder must stay alive and in place
  // while a view can still call them.
  SteamGatewayViewActions actions() {
    SteamGatewayViewActions a;
    a.onSectionChange = [this] {
      calls.push_back("sectionChange");
      return sectionRefreshes;
    };
    a.onConsumeLibraryGameRequest = [this] { calls.push_back("consume"); };
    a.onPrepareRuntime = [this] { calls.push_back("prepare"); };
    a.onLaunchSteam = [this] { calls.push_back("launch"); };
    a.onStopSteam = [this] { calls.push_back("stop"); };
    a.onRetry = [this] { calls.push_back("retry"); };
    a.onInstallRosetta = [this] { calls.push_back("installRosetta"); };
    a.onRetryComponentUpdate = [this] { calls.push_back("retryComponents"); };
    return a;
  }
};

class GatewayNavigation : public ::testing::Test {
 protected:
  // The first update is done here, with a runtime present and no library request. What a test sets
  // afterwards therefore reaches the view as a change, unlike values present at creation.
  GatewayNavigation() : notes(std::make_shared<FakeReleaseNotes>()), view(notes) {
    inputs.runtimeReportsHydrated = true;
    inputs.steamBaselineRuntime =
        baseline::SteamBaselineRuntime("/rt", "/rt/bin/wine", "/rt/external/D3DMetal.framework/D3DMetal", "/rt/gst");
    view.update(inputs, recorder.actions());
  }
  void rebuild() { view.update(inputs, recorder.actions()); }

  // Declared before the view because members are initialised in declaration order and the view is
  // built from it.
  std::shared_ptr<FakeReleaseNotes> notes;
  SteamGatewayViewState view;
  SteamGatewayViewInputs inputs;
  Recorder recorder;
};

TEST_F(GatewayNavigation, FreshViewShowsHomeWithNothingPending) {
  EXPECT_EQ(view.section(), SteamGatewaySection::steam);
  EXPECT_EQ(view.compatibilityRefreshRequestID(), 0);
  EXPECT_EQ(view.compatibilityRootRequestID(), 0);
  EXPECT_FALSE(view.fixReleasePresented() || view.highResolutionPresented());
  EXPECT_FALSE(view.webView2Confirmation());
  view.appeared();
  // The exact list also shows that neither building the view nor its first update asked for a
  // load.
  EXPECT_EQ(notes->calls, std::vector<std::string>{"load none"});
}

// The section is left when advanced mode goes from on to off, not merely because it is off: the
// third row selects Diagnostics with the mode off and stays there. Settings is untouched by the
// same switch.
TEST_F(GatewayNavigation, AdvancedModeOffLeavesOnlyDiagnostics) {
  // shown section, advanced mode before and after, section afterwards
  struct Row {
    SteamGatewaySection shown;
    bool before, after;
    SteamGatewaySection expected;
  };
  const std::vector<Row> rows = {
      {SteamGatewaySection::diagnostics, true, false, SteamGatewaySection::steam},
      {SteamGatewaySection::settings, true, false, SteamGatewaySection::settings},
      {SteamGatewaySection::diagnostics, false, true, SteamGatewaySection::diagnostics},
      {SteamGatewaySection::diagnostics, true, true, SteamGatewaySection::diagnostics},
  };
  for (const Row& row : rows) {
    inputs.advancedMode = row.before;
    rebuild();
    view.select(row.shown);
    inputs.advancedMode = row.after;
    rebuild();
    EXPECT_EQ(view.section(), row.expected) << int(row.shown) << row.before << row.after;
  }
}

TEST_F(GatewayNavigation, LibraryItemAlwaysReturnsToTheList) {
  // Opening a game advances the refresh counter from 0 to 1 and leaves the root counter at 0. The
  // Library item then drops game 440 and advances both, to 2 and 1.
  view.openGame(440);
  ASSERT_EQ(view.pendingGame(), 440u);
  EXPECT_EQ(view.compatibilityRefreshRequestID(), 1);
  EXPECT_EQ(view.compatibilityRootRequestID(), 0);
  view.openCompatibility(true);
  EXPECT_EQ(view.pendingGame(), std::nullopt);
  EXPECT_EQ(view.compatibilityRefreshRequestID(), 2);
  EXPECT_EQ(view.compatibilityRootRequestID(), 1);
  // Already shown: the counters still advance.
  view.openCompatibility(true);
  EXPECT_EQ(view.compatibilityRootRequestID(), 2);
  EXPECT_EQ(view.section(), SteamGatewaySection::compatibility);
}

TEST_F(GatewayNavigation, LibraryRequestOfTheModelOpensTheGameOnce) {
  view.select(SteamGatewaySection::settings);
  // Selecting Settings has itself recorded a section change, which would otherwise stand first in
  // the list compared below.
  recorder.calls.clear();
  inputs.libraryGameRequest = 570;
  rebuild();
  EXPECT_EQ(view.section(), SteamGatewaySection::compatibility);
  EXPECT_EQ(view.pendingGame(), 570u);
  EXPECT_EQ(view.compatibilityRefreshRequestID(), 1);
  EXPECT_EQ(view.compatibilityRootRequestID(), 0);
  // The section changes before the request is consumed, and each happens once.
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"sectionChange", "consume"}));
  // The model's clearing triggers nothing.
  inputs.libraryGameRequest.reset();
  rebuild();
  EXPECT_EQ(view.compatibilityRefreshRequestID(), 1);
  EXPECT_EQ(recorder.calls.size(), 2u);
}

// The first update takes the request it finds as the starting point: 570 opens nothing and is not
// consumed. The change from 570 to 10 is what opens a game.
TEST(GatewayNavigationCreation, ARequestPresentAtCreationWaitsForAChange) {
  SteamGatewayViewState view(std::make_shared<FakeReleaseNotes>());
  Recorder recorder;
  SteamGatewayViewInputs inputs;
  inputs.libraryGameRequest = 570;
  view.update(inputs, recorder.actions());
  EXPECT_EQ(view.section(), SteamGatewaySection::steam);
  EXPECT_TRUE(recorder.calls.empty());
  inputs.libraryGameRequest = 10;
  view.update(inputs, recorder.actions());
  EXPECT_EQ(view.pendingGame(), 10u);
}

// Row order matters. Each row picks a section other than the one before it, since selecting the
// current one does nothing, and the last row leaves Home selected for the check after the loop.
// The Library row loads because the section refresh answered true, the Updates row although it
// answered false.
TEST_F(GatewayNavigation, ReleaseNotesReloadTable) {
  // section chosen, what the model's section refresh answers, loads expected
  struct Row {
    SteamGatewaySection section;
    bool refreshed;
    std::vector<std::string> loads;
  };
  const std::vector<Row> rows = {
      {SteamGatewaySection::updates, false, {"load 30"}},
      {SteamGatewaySection::settings, false, {}},
      {SteamGatewaySection::compatibility, true, {"load 30"}},
      {SteamGatewaySection::steam, false, {}},
  };
  for (const Row& row : rows) {
    notes->calls.clear();
    recorder.sectionRefreshes = row.refreshed;
    rebuild();
    view.select(row.section);
    EXPECT_EQ(notes->calls, row.loads) << int(row.section);
  }
  // The item already selected changes nothing.
  notes->calls.clear();
  recorder.calls.clear();
  view.select(SteamGatewaySection::steam);
  EXPECT_TRUE(notes->calls.empty());
  EXPECT_TRUE(recorder.calls.empty());
  view.applicationBecameActive();
  view.updaterChanged();
  EXPECT_EQ(notes->calls, (std::vector<std::string>{"load 3600", "refresh"}));
}

TEST_F(GatewayNavigation, OverlaysClearBeforeTheirActionRuns) {
  int applied = 0;
  bool clearedFirst = false;
  view.requestFixRelease([&] {
    // Read inside the action, so it records whether the overlay had already closed when the action
    // ran.
    clearedFirst = !view.fixReleasePresented();
    ++applied;
  });
  ASSERT_TRUE(view.fixReleasePresented());
  view.confirmFixRelease();
  // The first confirmation used up the action, so a second one, such as a double click, leaves the
  // count at 1.
  view.confirmFixRelease();
  EXPECT_EQ(applied, 1);
  EXPECT_TRUE(clearedFirst);
  view.requestFixRelease([&] { ++applied; });
  // Cancelling drops the second action without running it.
  view.cancelFixRelease();
  EXPECT_EQ(applied, 1);
  // A high-resolution request without an action only closes.
  view.presentHighResolutionDialog(HighResolutionDialogRequest{"r1"});
  EXPECT_TRUE(view.highResolutionPresented());
  view.confirmHighResolution();
  EXPECT_FALSE(view.highResolutionPresented());
}

TEST_F(GatewayNavigation, WebView2OverlayClosesWhenNothingIsAwaited) {
  std::optional<uint64_t> awaited;
  auto actions = recorder.actions();
  // Captures the local by reference, so each check sees its current value. An empty optional
  // equals no number, so the first request for 70 is turned down.
  actions.webView2AwaitsConfirmation = [&](uint64_t appID) { return awaited == appID; };
  view.update(inputs, actions);
  view.requestWebView2Confirmation(70);
  EXPECT_EQ(view.webView2Confirmation(), std::nullopt);
  awaited = 70;
  view.requestWebView2Confirmation(70);
  EXPECT_EQ(view.webView2Confirmation(), 70u);
  awaited.reset();
  // The open overlay is checked again on an update: with nothing awaited any more, it closes
  // without an answer from the user.
  view.update(inputs, actions);
  EXPECT_EQ(view.webView2Confirmation(), std::nullopt);
}

// A failure outranks the Steam state: stopped alone launches, stopped with a failure retries.
// While Steam is launching, a press runs nothing.
TEST_F(GatewayNavigation, PrimaryActionIsWorkedOutWhenPressed) {
  // Steam state, failure, action run
  struct Row {
    SteamGatewaySteamState state;
    std::optional<std::string> failure;
    std::vector<std::string> runs;
  };
  const std::vector<Row> rows = {
      {SteamGatewaySteamState::stopped, std::nullopt, {"launch"}},
      {SteamGatewaySteamState::running, std::nullopt, {"stop"}},
      {SteamGatewaySteamState::stopped, "failed", {"retry"}},
      {SteamGatewaySteamState::launching, std::nullopt, {}},
  };
  for (const Row& row : rows) {
    inputs.steamState = row.state;
    inputs.failureMessage = row.failure;
    rebuild();
    // Cleared after the rebuild so that the list holds just what the press ran.
    recorder.calls.clear();
    view.performPrimaryAction();
    EXPECT_EQ(recorder.calls, row.runs) << int(row.state);
  }
}

TEST_F(GatewayNavigation, ToolbarSidebarAndPageRules) {
  EXPECT_FALSE(view.breadcrumb().isEmpty());
  EXPECT_FALSE(view.showsDiagnose());
  inputs.advancedMode = true;
  rebuild();
  EXPECT_TRUE(view.showsDiagnose());
  view.openDiagnostics();
  // Advanced mode is still on here; the button goes because Diagnostics is already the page shown,
  // and the breadcrumb empties with it.
  EXPECT_FALSE(view.showsDiagnose());
  EXPECT_TRUE(view.breadcrumb().isEmpty());
  EXPECT_EQ(view.sectionTitle(), "Diagnostics");
  // The component retry and Settings' running flag follow the Steam state.
  for (const auto state : {SteamGatewaySteamState::stopped, SteamGatewaySteamState::launching,
                           SteamGatewaySteamState::running, SteamGatewaySteamState::stopping,
                           SteamGatewaySteamState::unverified}) {
    inputs.steamState = state;
    rebuild();
    EXPECT_EQ(view.retryComponentUpdateOffered(), state == SteamGatewaySteamState::stopped) << int(state);
    EXPECT_EQ(view.steamIsRunning(), state == SteamGatewaySteamState::running) << int(state);
    EXPECT_EQ(view.homeDot(), state == SteamGatewaySteamState::running) << int(state);
  }
  EXPECT_FALSE(view.updatesBadge());
  notes->badge = true;
  // No rebuild comes between the change and this check: the view asks the release notes for the
  // badge each time.
  EXPECT_TRUE(view.updatesBadge());
}

}  // namespace
}  // namespace kelmar::ui
