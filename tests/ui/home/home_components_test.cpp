// The Home components' tables and maths: the Apple graphics status line, the stage
// track's thread and glyphs, the sweep and the engraving at fixed frame times, the
// stepper's labels and steps, the guide's badge and the session statistics.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/home/HomeComponents.h"

namespace kelmar::ui {
namespace {

namespace Case = host::AppleGraphicsSupportCase;
namespace Status = AppleGraphicsSetupStatus;
using K = Status::Kind;

// Fills in just the D3DMetal version and leaves the other fields at their defaults. With
// std::nullopt it stands for a source whose version was not found, for which the installing title
// leaves out the number.
host::ExternalGPTKComponentSource source(std::optional<std::string> version) {
  host::ExternalGPTKComponentSource s;
  s.d3dMetalVersion = std::move(version);
  return s;
}

// The updating flag decides the kind by itself for Missing alone: false gives waiting, true gives
// installing. BelowMinimum splits on its source: with one it is installing, without one tooOld.
// The version in an installing title comes from the source, so BelowMinimum with 1.0 installed,
// 2.0 needed and a 2.2 source shows 2.2.
TEST(AppleGraphicsSetupStatus, KindTitleAndDetailTable) {
  const std::string waitingDetail =
      "Once it's open, Kelmar finds and installs it automatically. No need to come back and click anything.";
  // The wait text belongs to the installing rows, the back text to the rows where the opened file
  // itself is too old. An old installed version without a source has neither, as there is no disk
  // to eject.
  const std::string ejectWait = "Don't eject the disk until installation finishes.";
  const std::string ejectBack = "Eject this disk, go back to Apple's page, download the highest version and open it.";
  struct Row {
    host::AppleGraphicsSupportState state;
    bool updating;
    K kind;
    std::string title, detail;
  };
  const Row rows[] = {
      {{Case::Ready{"3.0"}}, false, K::waiting, "Next: open the downloaded file", waitingDetail},
      {{Case::Unknown{}}, false, K::waiting, "Next: open the downloaded file", waitingDetail},
      {{Case::Missing{}}, false, K::waiting, "Next: open the downloaded file", waitingDetail},
      {{Case::UpdateAvailable{"2.0", "3.0", std::nullopt}}, false, K::waiting, "Next: open the downloaded file",
       waitingDetail},
      {{Case::Missing{}}, true, K::installing, "Found Apple graphics support. Installing\u2026", ejectWait},
      {{Case::ImportAvailable{"3.1", source("3.1")}}, false, K::installing,
       "Found Apple graphics support 3.1. Installing\u2026", ejectWait},
      {{Case::ImportAvailable{"3.1", source("3.1")}}, true, K::installing,
       "Found Apple graphics support 3.1. Installing\u2026", ejectWait},
      {{Case::BelowMinimum{"1.0", "2.0", source(std::nullopt)}}, false, K::installing,
       "Found Apple graphics support. Installing\u2026", ejectWait},
      {{Case::BelowMinimum{"1.0", "2.0", source("2.2")}}, true, K::installing,
       "Found Apple graphics support 2.2. Installing\u2026", ejectWait},
      {{Case::BelowMinimum{"1.0", "2.0", std::nullopt}}, false, K::tooOld,
       "The installed version 1.0 is too old. Version 2.0 or newer is needed.",
       "Follow the steps above to download the newest version and open it."},
      {{Case::SourceBelowMinimum{std::nullopt, "2.0"}}, false, K::tooOld,
       "This file is too old. Version 2.0 or newer is needed.", ejectBack},
      {{Case::SourceBelowMinimum{"1.5", "2.0"}}, false, K::tooOld,
       "This file is too old (1.5). Version 2.0 or newer is needed.", ejectBack},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    EXPECT_EQ(Status::kind(row.state, row.updating), row.kind);
    EXPECT_EQ(Status::title(row.state, row.updating), row.title);
    EXPECT_EQ(Status::detail(row.state, row.updating), row.detail);
  }
}

TEST(AppleGraphicsSetupStatus, AnnouncesChangesToInstallingOrTooOldOnly) {
  // Without an earlier kind nothing has changed yet, so even tooOld stays silent when the status
  // first appears.
  EXPECT_FALSE(Status::announces(std::nullopt, K::tooOld));
  EXPECT_TRUE(Status::announces(K::waiting, K::installing));
  EXPECT_TRUE(Status::announces(K::installing, K::tooOld));
  EXPECT_FALSE(Status::announces(K::installing, K::waiting));
  EXPECT_FALSE(Status::announces(K::tooOld, K::tooOld));
}

// The updating flag wins over the candidate: the last check has both and still expects the
// updating text. The candidate matters only while no update runs.
TEST(AppleGraphicsUpdateStrip, DetailFollowsUpdatingAndTheCandidate) {
  host::AppleGraphicsPendingUpdate update;
  update.installed = "2.0";
  update.target = "3.0";
  EXPECT_EQ(AppleGraphicsUpdateStrip::detail(update, true), "Updating\u2026");
  // Calling rfind from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the sentence open.
  EXPECT_EQ(AppleGraphicsUpdateStrip::detail(update, false).rfind("Some games need the newer version", 0), 0u);
  update.candidate = source("3.0");
  EXPECT_EQ(AppleGraphicsUpdateStrip::detail(update, false), "Disk image found");
  EXPECT_EQ(AppleGraphicsUpdateStrip::detail(update, true), "Updating\u2026");
}

// The track is 300 wide. Three stages give segments of 100 and a rail of 200, one segment short of
// the track because it joins one stage to the next. Stage 1 fills 100 of it; 3 and 7 both stop at
// 200. The label index is kept within the stages: -1 gives 0 and 7 gives 2.
TEST(TolmStageTrack, StatesThreadAndLabelAtTheEdges) {
  using St = TolmStageTrack::StageState;
  struct Row {
    int count, current;
    std::vector<St> states;
    double filled;
    bool sweeps;
    int label;
  };
  const Row rows[] = {
      {3, 0, {St::current, St::upcoming, St::upcoming}, 0, false, 0},
      {3, -1, {St::upcoming, St::upcoming, St::upcoming}, 0, false, 0},
      {3, 1, {St::done, St::current, St::upcoming}, 100, true, 1},
      {3, 3, {St::done, St::done, St::done}, 200, true, 2},
      {3, 7, {St::done, St::done, St::done}, 200, true, 2},
      {1, 0, {St::current}, 0, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.count) + "/" + std::to_string(row.current));
    const auto thread = TolmStageTrack::thread(300, row.count, row.current, false);
    EXPECT_DOUBLE_EQ(thread.segment, 300.0 / row.count);
    EXPECT_DOUBLE_EQ(thread.railWidth, 300.0 / row.count * (row.count - 1));
    EXPECT_DOUBLE_EQ(thread.filled, row.filled);
    EXPECT_EQ(thread.sweeps, row.sweeps);
    // With the last argument true the sweep is off in every row, also in those whose filled thread
    // would otherwise sweep.
    EXPECT_FALSE(TolmStageTrack::thread(300, row.count, row.current, true).sweeps);
    // Each row must list as many states as its count, since the loop indexes the vector without a
    // bounds check.
    for (int i = 0; i < row.count; ++i) EXPECT_EQ(TolmStageTrack::state(i, row.current), row.states[i]) << i;
    EXPECT_EQ(TolmStageTrack::labelIndex(row.count, row.current), row.label);
  }
  // Index 6 gives the glyph of index 0 again, so more than six stages reuse the glyphs instead of
  // running out.
  EXPECT_EQ(TolmStageTrack::glyph(0), KelmarTolm::yoke);
  EXPECT_EQ(TolmStageTrack::glyph(5), KelmarTolm::beak);
  EXPECT_EQ(TolmStageTrack::glyph(6), KelmarTolm::yoke);
}

TEST(ThreadSweep, TravelsToTheEndInHalfAPeriodAndBack) {
  const double base = 2.4 * 1000;  // any whole number of periods
  // At width 200 the sweep goes from -17 to 183, a way as long as the width but shifted left by
  // 17. A quarter and three quarters through the 2.4 second period it passes the same midpoint,
  // (-17 + 183) / 2 = 83, once in each direction.
  EXPECT_NEAR(ThreadSweep::offset(200, base), -17, 1e-9);
  EXPECT_NEAR(ThreadSweep::offset(200, base + 1.2), 183, 1e-9);
  EXPECT_NEAR(ThreadSweep::offset(200, base + 0.6), 83, 1e-9);
  EXPECT_NEAR(ThreadSweep::offset(200, base + 1.8), 83, 1e-9);
}

// One cycle lasts 2.1 seconds. The trace is half drawn at 0.65 and whole at 1.3; the flash then
// rises and is gone by 1.75, with 1.525 in the middle of that span. The fade takes the remaining
// 0.35 seconds, so it stands at 0.5 at 1.925.
TEST(TolmEngraving, TraceFadeAndFlashAtFixedTimes) {
  struct Row {
    double h, drawn, fade, flash;
  };
  const Row rows[] = {
      {0, 0, 1, 0},
      {0.65, 0.5, 1, 0},
      {1.3, 1, 1, 0},
      {1.525, 1, 1, 0.5},
      {1.75, 1, 1, 0},
      {1.925, 1, 0.5, 0},
  };
  for (const auto& row : rows) {
    const auto f = TolmEngraving::frame(row.h);
    EXPECT_NEAR(f.drawn, row.drawn, 1e-9) << row.h;
    EXPECT_NEAR(f.fade, row.fade, 1e-9) << row.h;
    EXPECT_NEAR(f.flash, row.flash, 1e-9) << row.h;
    // One cycle later the frame is the same.
    EXPECT_NEAR(TolmEngraving::frame(row.h + 2.1 * 3).fade, row.fade, 1e-6) << row.h;
  }
  const double n = TolmEngraving::noise(1.5);
  // The noise is a fractional part. Subtracting the floor instead of truncating keeps it from 0 up
  // to, but not including, 1 where the sine is negative too. The large factor magnifies any change
  // in the constants, so they must match exactly.
  EXPECT_NEAR(n, std::sin(1.5 * 12.9898) * 43758.5453 - std::floor(std::sin(1.5 * 12.9898) * 43758.5453), 1e-12);
  EXPECT_GE(n, 0);
  EXPECT_LT(n, 1);
}

TEST(TolmEngraving, SparksAreBornOnlyWhileTheGlyphIsTraced) {
  // A whole number of cycles, so the seconds added below are the time within a cycle: 0.8 lies
  // inside the 1.3 second trace, 2.05 near the end of the fade.
  const double base = 2.1 * 100;
  // While tracing: every spark's birth lies within the trace, so all eight fly.
  const auto early = TolmEngraving::sparks(KelmarTolm::yoke, 16, 40, 40, base + 0.8);
  EXPECT_EQ(early.size(), 8u);
  for (const auto& spark : early) {
    EXPECT_GT(spark.opacity, 0);
    EXPECT_LE(spark.opacity, 1);
    // The radius follows the opacity, from 1.6 for a fully opaque spark down towards 0.8 as it
    // fades.
    EXPECT_NEAR(spark.radius, 0.8 * spark.opacity + 0.8, 1e-9);
    EXPECT_GT(spark.x, -10);
    EXPECT_LT(spark.x, 50);
  }
  // Long after the trace ended no spark is born.
  EXPECT_TRUE(TolmEngraving::sparks(KelmarTolm::yoke, 16, 40, 40, base + 2.05).empty());
  // The same time draws the same sparks.
  const auto again = TolmEngraving::sparks(KelmarTolm::yoke, 16, 40, 40, base + 0.8);
  // The size is asserted first, because indexing element 3 of a shorter list would be undefined.
  // The positions can be compared directly since they follow from the arguments, with no random
  // state between calls.
  ASSERT_EQ(again.size(), early.size());
  EXPECT_DOUBLE_EQ(again[3].x, early[3].x);
}

TEST(HomeSetupStepper, LabelsAndTheSteps) {
  const HomeSetupStep rosetta{1, "Apple Rosetta", HomeSetupStepState::done, KelmarTolm::yoke};
  // The spoken label joins the number line, the title and the state's words, so done is read as
  // Ready and not shown by colour or glyph alone.
  EXPECT_EQ(HomeSetupStepper::accessibilityLabel(rosetta), "Step 1 \u00B7 Apple Rosetta \u00B7 Ready");
  EXPECT_EQ(HomeSetupStepper::numberLine({3, "x", HomeSetupStepState::waiting, KelmarTolm::yoke}), "Step 3");
  EXPECT_EQ(HomeSetupStepper::accessibilityLabel({2, "Windows Steam setup", HomeSetupStepState::waiting,
                                                  KelmarTolm::beak}),
            "Step 2 \u00B7 Windows Steam setup \u00B7 Waiting for setup");

  HomeScreenInputs in;
  in.runtimeReportsHydrated = true;
  in.scenario = SteamGatewayScenario::rosettaMissing;
  auto steps = HomeSetupStepper::setupSteps(in);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], (HomeSetupStep{1, "Apple Rosetta", HomeSetupStepState::current, KelmarTolm::yoke}));
  EXPECT_EQ(steps[1], (HomeSetupStep{2, "Apple graphics support", HomeSetupStepState::waiting, KelmarTolm::crown}));
  EXPECT_EQ(steps[2].title, "Windows Steam setup");
  EXPECT_EQ(steps[2].tolm, KelmarTolm::beak);
  EXPECT_EQ(HomeSetupStepper::maximumWidth(steps.size()), 620);

  // Once Rosetta is no longer missing its step drops out and the numbering starts over: Apple
  // graphics support moves from step 2 to step 1, and the narrower maximum width applies.
  in.scenario = SteamGatewayScenario::firstRun;
  steps = HomeSetupStepper::setupSteps(in);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].id, 1);
  EXPECT_EQ(steps[0].state, HomeSetupStepState::current);
  EXPECT_EQ(HomeSetupStepper::maximumWidth(steps.size()), 520);
  // The ready state and componentReady finish the Apple step; canPrepareRuntime then makes the
  // Steam step current. Without a finished Apple step it would still be waiting.
  in.appleGraphicsSupportState = {Case::Ready{"3.0"}};
  in.componentReady = true;
  in.canPrepareRuntime = true;
  steps = HomeSetupStepper::setupSteps(in);
  EXPECT_EQ(steps[0].state, HomeSetupStepState::done);
  EXPECT_EQ(steps[1].state, HomeSetupStepState::current);
}

// Short numbers are padded to two digits, while longer ones grow and are never cut.
TEST(HomeGuideSteps, BadgeHasAtLeastTwoDigits) {
  EXPECT_EQ(HomeGuideSteps::badge(1), "01");
  EXPECT_EQ(HomeGuideSteps::badge(12), "12");
  EXPECT_EQ(HomeGuideSteps::badge(123), "123");
}

// A missing snapshot and one without an uptime read the same. Memory is left out at zero bytes,
// and a single byte is enough to show it.
TEST(HomeSessionStats, ASentenceOfItsOwnWithoutUptimeAndNoMemoryBelowOneByte) {
  EXPECT_EQ(HomeSessionStats::running(std::nullopt), "Running, uptime not known yet");
  EXPECT_FALSE(HomeSessionStats::memory(std::nullopt));
  steam::SteamProcessSnapshot snapshot;
  EXPECT_EQ(HomeSessionStats::running(snapshot), "Running, uptime not known yet");
  EXPECT_FALSE(HomeSessionStats::memory(snapshot));
  snapshot.uptime = "01:02:03";
  snapshot.totalResidentBytes = 1;
  EXPECT_EQ(HomeSessionStats::running(snapshot), "Running for 01:02:03");
  EXPECT_EQ(HomeSessionStats::memory(snapshot), "Memory " + snapshot.memoryLabel());
}

// The text is split at its link and every piece is escaped for rich text. Where the link has no
// closing bracket, no label or a target that is not a web address, the whole text is shown as
// written, brackets included.
TEST(HomeSteamInstallNotice, TheLinkBecomesAnAnchorAndABrokenOneStaysPlain) {
  namespace N = HomeSteamInstallNotice;
  EXPECT_EQ(N::styledText("Use is subject to the [Agreement](https://example.com/a). Done."),
            "Use is subject to the <a href=\"https://example.com/a\">Agreement</a>. Done.");
  EXPECT_EQ(N::parse("x [A](https://h/) y"), (N::LinkedText{"x ", "A", "https://h/", " y"}));
  struct Row {
    const char* text;
    const char* shown;
  };
  const Row plain[] = {
      {"No link <here> & there", "No link &lt;here&gt; &amp; there"},
      {"Broken [Agreement(https://h/)", "Broken [Agreement(https://h/)"},
      {"Unclosed [A](https://h/", "Unclosed [A](https://h/"},
      {"Not a web page [A](javascript:alert)", "Not a web page [A](javascript:alert)"},
      {"Empty [](https://h/)", "Empty [](https://h/)"},
  };
  for (const auto& row : plain) EXPECT_EQ(N::styledText(row.text), row.shown) << row.text;
}

}  // namespace
}  // namespace kelmar::ui
