// What the failure report review sheet says and does per upload state, and where the
// report panel lies.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/diagnostics/ReportPanelPlacement.h"
#include "ui/diagnostics/rules/FailureReportReview.h"

namespace kelmar::ui::diagnostics {
namespace {

namespace Upload = reports::DiagnosticsFailureReportUploadState;
using reports::DiagnosticsFailureReport;
using reports::DiagnosticsFailureReportGame;
using reports::DiagnosticsFailureReportTrigger;
using Body = FailureReportReview::Body;
using Action = FailureReportReview::Action;
using Clock = std::chrono::system_clock;

// Builds a report created now, so its day reads "Today", from a Steam run. Exit code, duration and
// failure category are left at their defaults for the tests that need them to set.
DiagnosticsFailureReport gameReport(DiagnosticsFailureReportTrigger trigger = DiagnosticsFailureReportTrigger::gameExitedUnexpectedly) {
  DiagnosticsFailureReport report;
  report.id = "A0000000-0000-4000-8000-000000000001";
  report.createdAt = Clock::now();
  report.trigger = trigger;
  report.summary = "Summary";
  report.includedLogCount = 4;
  // Differs from the 7 used in the upload states, so a test can tell which of the two counts was
  // shown.
  report.redactionReplacementCount = 3;
  DiagnosticsFailureReportGame game;
  game.steamAppID = 570;
  game.title = "Dota";
  game.executableName = "dota2.exe";
  game.source = DiagnosticsFailureReportGame::Source::steamRun;
  report.game = game;
  return report;
}

// Gives the sheet's wording a fixed language by putting private defaults in place of the
// process-wide ones.
class ReviewLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::setStandardForTesting(&defaults_);
    defaults_.set("kelmar.language", "en");
  }
  // Runs before the members are destroyed, so the process-wide pointer never refers to a dead
  // defaults_.
  void TearDown() override { platform::UserDefaults::setStandardForTesting(nullptr); }
  // Declared first because the defaults file lies inside it; destruction runs in reverse, so the
  // folder outlives defaults_.
  kelmar::testing::TempDir temp_;
  platform::UserDefaults defaults_{temp_ / "defaults.json"};
};

// Folds the enabled flag into the title, so a single vector comparison covers wording, order and
// state of the buttons.
std::vector<std::string> titles(const std::vector<FailureReportReview::Button>& buttons) {
  std::vector<std::string> out;
  for (const auto& b : buttons) out.push_back(b.title + (b.enabled ? "" : " (disabled)"));
  return out;
}

TEST_F(ReviewLanguage, SixUploadStatesByProtection) {
  struct Case {
    Upload::State state;
    bool protectedReport;
    Body body;
    bool header;
    bool optOut;
    std::vector<std::string> buttons;
    HealthState pill;
  };
  // Shared by the idle, rejected and failed states: after a failed attempt the user gets the same
  // choices as before the first one.
  const std::vector<std::string> review = {"Show in Files", "Later", "Agree & send report"};
  // Protection matters only in the states that could offer sending, where it turns the review body
  // into the blocked one with a lone OK. While preparing or uploading, and after acceptance, both
  // rows of a state are alike. The pill follows the upload state and ignores protection.
  const std::vector<Case> cases = {
      {Upload::Idle{}, false, Body::review, true, true, review, HealthState::warn},
      {Upload::Idle{}, true, Body::blocked, true, true, {"OK"}, HealthState::warn},
      {Upload::Preparing{}, false, Body::sending, true, false, {"Later (disabled)"}, HealthState::warn},
      {Upload::Preparing{}, true, Body::sending, true, false, {"Later (disabled)"}, HealthState::warn},
      {Upload::Uploading{7}, false, Body::sending, true, false, {"Later (disabled)"}, HealthState::warn},
      {Upload::Uploading{7}, true, Body::sending, true, false, {"Later (disabled)"}, HealthState::warn},
      {Upload::Accepted{"L", "R"}, false, Body::success, false, false, {"Done"}, HealthState::ok},
      {Upload::Accepted{"L", "R"}, true, Body::success, false, false, {"Done"}, HealthState::ok},
      {Upload::Rejected{"No."}, false, Body::review, true, true, review, HealthState::danger},
      {Upload::Rejected{"No."}, true, Body::blocked, true, true, {"OK"}, HealthState::danger},
      {Upload::Failed{"Offline."}, false, Body::review, true, true, review, HealthState::danger},
      {Upload::Failed{"Offline."}, true, Body::blocked, true, true, {"OK"}, HealthState::danger},
  };
  for (const auto& c : cases) {
    // The variant index names the state in a failure message: 0 for the first alternative, and so
    // on.
    SCOPED_TRACE(std::to_string(c.state.index()) + (c.protectedReport ? " protected" : ""));
    const FailureReportReview sheet{gameReport(), c.state, c.protectedReport};
    EXPECT_EQ(sheet.body(), c.body);
    EXPECT_EQ(sheet.showsHeader(), c.header);
    EXPECT_EQ(sheet.showsOptOut(), c.optOut);
    EXPECT_EQ(titles(sheet.footerButtons()), c.buttons);
    EXPECT_EQ(sheet.statusPillState(), c.pill);
  }
  // Without a game there is no opt-out to offer.
  auto noGame = gameReport();
  // This is otherwise the idle, unprotected case that shows the opt-out in the table, so the
  // missing game is what hides it.
  noGame.game.reset();
  EXPECT_FALSE((FailureReportReview{noGame, Upload::Idle{}, false}.showsOptOut()));
}

TEST_F(ReviewLanguage, ReturnAndEscapePerStateWithAndWithoutReturnSending) {
  struct Case {
    Upload::State state;
    bool protectedReport;
    std::optional<Action> returnOn;
    std::optional<Action> returnOff;
    std::optional<Action> escape;
  };
  // The two Return columns stand for returnAction(true) and returnAction(false). They differ only
  // where Return would send the report: with sending off it does nothing there and does not fall
  // back to Later, which stays on Escape. While an upload runs neither key acts, so the sheet
  // cannot be closed from the keyboard halfway through.
  const std::vector<Case> cases = {
      {Upload::Idle{}, false, Action::upload, std::nullopt, Action::later},
      {Upload::Rejected{"x"}, false, Action::upload, std::nullopt, Action::later},
      {Upload::Failed{"x"}, false, Action::upload, std::nullopt, Action::later},
      {Upload::Idle{}, true, Action::done, Action::done, Action::done},
      {Upload::Failed{"x"}, true, Action::done, Action::done, Action::done},
      {Upload::Preparing{}, false, std::nullopt, std::nullopt, std::nullopt},
      {Upload::Uploading{1}, true, std::nullopt, std::nullopt, std::nullopt},
      {Upload::Accepted{"L", "R"}, false, Action::done, Action::done, Action::done},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.state.index()) + (c.protectedReport ? " protected" : ""));
    const FailureReportReview sheet{gameReport(), c.state, c.protectedReport};
    EXPECT_EQ(sheet.returnAction(true), c.returnOn);
    EXPECT_EQ(sheet.returnAction(false), c.returnOff);
    EXPECT_EQ(sheet.escapeAction(), c.escape);
    // The sheet opens on Return's button, else on Escape's; never on "Agree & send
    // report" unless Return sends it anyway, never on a disabled button.
    EXPECT_EQ(sheet.focusAction(true), c.returnOn ? c.returnOn : c.escape);
    EXPECT_EQ(sheet.focusAction(false), c.returnOff ? c.returnOff : c.escape);
  }
}

TEST_F(ReviewLanguage, SendingCountsPreferTheUploadsReplacementCount) {
  // The upload state carries its own count, 7, which wins over the report's 3. Preparing has no
  // count yet, so the report's number is used. The file count comes from the report in both cases.
  EXPECT_EQ((FailureReportReview{gameReport(), Upload::Uploading{7}, false}.sendingCounts()),
            "4 redacted diagnostic files \u00b7 7 identifiers removed");
  EXPECT_EQ((FailureReportReview{gameReport(), Upload::Preparing{}, false}.sendingCounts()),
            "4 redacted diagnostic files \u00b7 3 identifiers removed");
  // The places the last check before sending took by shape are said apart.
  EXPECT_EQ((FailureReportReview{gameReport(), Upload::Uploading{7, 2}, false}.sendingCounts()),
            "4 redacted diagnostic files \u00b7 7 identifiers removed \u00b7 2 of them by the final check");
  EXPECT_EQ((FailureReportReview{gameReport(), Upload::Preparing{}, false}.sendingTitle()), "Preparing support report\u2026");
  EXPECT_EQ((FailureReportReview{gameReport(), Upload::Uploading{7}, false}.sendingTitle()), "Sending securely\u2026");
}

TEST(ReviewExitCodes, LabelsAndMeanings) {
  struct Case {
    std::int32_t code;
    std::string label;
    std::optional<std::string> meaning;
  };
  // Codes up to 65535 are shown in decimal and those from 65536 on as eight hex digits. Negative
  // codes are read as unsigned 32-bit values, so -1 becomes 0xFFFFFFFF and -1073741819 becomes
  // 0xC0000005. A code without a known meaning gives no text at all, not a generic sentence. The
  // casts are there because these hex constants are larger than a signed 32-bit integer can hold.
  const std::vector<Case> cases = {
      {255, "255", std::nullopt},
      {65535, "65535", std::nullopt},
      {65536, "0x00010000", std::nullopt},
      {-1, "0xFFFFFFFF", std::nullopt},
      {-1073741819, "0xC0000005", "This code indicates a memory access violation."},
      {static_cast<std::int32_t>(0xC000001Du), "0xC000001D", "This code indicates an illegal instruction."},
      {static_cast<std::int32_t>(0xC0000374u), "0xC0000374", "This code indicates heap corruption."},
      {static_cast<std::int32_t>(0xC0000409u), "0xC0000409", "This code indicates a stack buffer overrun."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(FailureReportReview::exitCodeLabel(c.code), c.label);
    EXPECT_EQ(FailureReportReview::exitCodeMeaning(c.code), c.meaning);
  }
}

TEST_F(ReviewLanguage, DurationsChooseUnitsBeforeRounding) {
  EXPECT_EQ(FailureReportReview::durationLabel(45.4), "45 sec");
  // The unit is chosen from the unrounded value: 59.6 is below 60, so it stays in seconds and then
  // rounds to 60.
  EXPECT_EQ(FailureReportReview::durationLabel(59.6), "60 sec");
  EXPECT_EQ(FailureReportReview::durationLabel(60.0), "1 min");
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds; the seconds are left out once hours are
  // shown.
  EXPECT_EQ(FailureReportReview::durationLabel(3725), "1 hr, 2 min");
  // A negative span, such as a clock set back might give, is shown as zero.
  EXPECT_EQ(FailureReportReview::durationLabel(-3), "0 sec");
}

TEST_F(ReviewLanguage, SummaryNamesTheExitCodeOnlyForSteamRuns) {
  auto report = gameReport();
  report.game->exitCode = -1073741819;
  report.failureCategory = history::DiagnosticsFailureCategory::graphicsBackendFailure;
  // Three parts are joined here: the exit code, its meaning and the failure category.
  EXPECT_EQ((FailureReportReview{report, Upload::Idle{}, false}.summaryText()),
            "Dota quit with error code 0xC0000005. This code indicates a memory access violation. Related diagnostics "
            "point to: Graphics support.");
  // The exit code is still set, but for this source it is not quoted; the summary falls back to
  // the failure signal and names the executable instead.
  report.game->source = DiagnosticsFailureReportGame::Source::launchScope;
  EXPECT_EQ((FailureReportReview{report, Upload::Idle{}, false}.summaryText()),
            "Dota did not record a clean finish, and Kelmar saw a failure signal from dota2.exe. Sending this support "
            "report helps us understand what happened on this computer. Related diagnostics point to: Graphics support.");
  report.game->source = DiagnosticsFailureReportGame::Source::steamRun;
  // Zero is not reported as an error code, even for a Steam run, so the fallback sentence returns.
  report.game->exitCode = 0;
  // This category adds no closing sentence about related diagnostics, unlike the graphics one
  // above.
  report.failureCategory = history::DiagnosticsFailureCategory::gameBugOrContent;
  // An empty executable name is replaced by "the game process", which keeps the sentence whole.
  report.game->executableName.clear();
  EXPECT_EQ((FailureReportReview{report, Upload::Idle{}, false}.summaryText()),
            "Dota did not record a clean finish, and Kelmar saw a failure signal from the game process. Sending this "
            "support report helps us understand what happened on this computer.");
}

// The process's file name is the game's own: with an override it would read
// "Evilexe.jpg" and turn the rest of the sentence around.
TEST_F(ReviewLanguage, TheExecutableShowsInItsDisplayForm) {
  auto report = gameReport();
  report.game->executableName = "Evil\u202Egpj.exe\n";
  report.game->source = DiagnosticsFailureReportGame::Source::launchScope;
  const FailureReportReview sheet{report, Upload::Idle{}, false};
  const auto now = Clock::now();
  // The override becomes one visible replacement character and the trailing newline disappears, so
  // the name stays on one line and reads in its stored order.
  EXPECT_EQ(sheet.headerMeta(now), "Today " + sheet.timeLabel() + " \u00b7 Evil\uFFFDgpj.exe");
  EXPECT_NE(sheet.summaryText().find("a failure signal from Evil\uFFFDgpj.exe. Sending"), std::string::npos)
      << sheet.summaryText();
  // A name with nothing printable in it still shows the replacement character; it is not treated
  // as empty and does not turn into "the game process".
  report.game->executableName = "\u202E\n";
  EXPECT_NE((FailureReportReview{report, Upload::Idle{}, false}.summaryText().find("from \uFFFD.")), std::string::npos);
}

TEST_F(ReviewLanguage, MetadataLeavesOutADurationTheSummaryAlreadyNames) {
  auto report = gameReport();
  // 200 seconds are 3 minutes and 20 seconds, shown as "3 min".
  report.game->durationSeconds = 200;
  const auto now = Clock::now();
  const FailureReportReview sheet{report, Upload::Idle{}, false};
  // The next check means something only if the summary does name the duration, so the test stops
  // here otherwise.
  ASSERT_NE(sheet.summaryText().find("3 min"), std::string::npos);
  EXPECT_EQ(sheet.headerMeta(now), "Today " + sheet.timeLabel() + " \u00b7 dota2.exe");
  // A launch that never reached the game names no duration in its summary.
  report.trigger = DiagnosticsFailureReportTrigger::launchDidNotReachTheGame;
  const FailureReportReview launch{report, Upload::Idle{}, false};
  // Same duration, but this trigger's summary does not mention it, so the header line has to carry
  // it, between the time and the executable.
  EXPECT_EQ(launch.headerMeta(now), "Today " + launch.timeLabel() + " \u00b7 Ran 3 min \u00b7 dota2.exe");
  EXPECT_EQ(launch.whatHappened(),
            "Kelmar stopped this launch before the game was started. Sending this support report helps us understand "
            "what happened on this computer.");
}

TEST_F(ReviewLanguage, ProtectedReportsKeepTheBareTitle) {
  auto report = gameReport(DiagnosticsFailureReportTrigger::gameExitedDuringStartup);
  EXPECT_EQ((FailureReportReview{report, Upload::Idle{}, false}.headerTitle()), "Dota quit during startup");
  // With protection on, the wording about the exit is dropped and only the game's title remains;
  // the explanation below it gives the reason nothing is sent.
  EXPECT_EQ((FailureReportReview{report, Upload::Idle{}, true}.headerTitle()), "Dota");
  EXPECT_EQ((FailureReportReview{report, Upload::Idle{}, true}.whatHappened()),
            "Diagnostic reports aren't sent for games with anti-cheat.");
  // This trigger comes from a log finding and not from an exit, so the title asks for a report
  // instead of saying that the game quit.
  report.trigger = DiagnosticsFailureReportTrigger::classifiedLogFailure;
  EXPECT_EQ((FailureReportReview{report, Upload::Idle{}, false}.headerTitle()), "Send a private support report for Dota");
}

TEST_F(ReviewLanguage, JapaneseSummaryJoinsWithoutSpaces) {
  // Replaces the English set by the fixture; it has to happen before the summary is built.
  defaults_.set("kelmar.language", "ja");
  auto report = gameReport();
  // A known code together with a category makes the summary consist of several sentences, so there
  // are joins to check.
  report.game->exitCode = -1073741819;
  report.failureCategory = history::DiagnosticsFailureCategory::networkFailure;
  const std::string summary = FailureReportReview{report, Upload::Idle{}, false}.summaryText();
  // The title begins the sentence in Japanese as well. Stopping here keeps an empty summary from
  // passing the two searches below.
  ASSERT_TRUE(summary.starts_with("Dota")) << summary;
  // One space anywhere fails the test, whether it comes from the joining or from within a
  // translated sentence.
  EXPECT_EQ(summary.find(' '), std::string::npos) << summary;
  EXPECT_EQ(summary.find("error code"), std::string::npos) << "left in English: " << summary;
}

TEST(ReportPanelPlacement, OverlayFrames) {
  struct Case {
    std::optional<PanelRect> parent;
    std::optional<PanelRect> screen;
    PanelRect expected;
  };
  // Rectangles are x, y, width, height. The panel takes the parent's frame, or without a parent
  // 980 by 720 centred on the screen, but is never smaller than 600 by 604. In the first case the
  // parent's centre is (350, 250), so the enlarged panel starts at 350 - 300 = 50 and 250 - 302 =
  // -52. In the third, x is (1512 - 980) / 2 = 266 and y is 25 + (945 - 720) / 2 = 137.5. The
  // minimum wins over fitting, so origins may be negative, and with neither rectangle the panel is
  // centred on (0, 0).
  const std::vector<Case> cases = {
      {PanelRect{100, 50, 500, 400}, std::nullopt, PanelRect{50, -52, 600, 604}},
      {PanelRect{100, 50, 1400, 900}, PanelRect{0, 0, 3000, 2000}, PanelRect{100, 50, 1400, 900}},
      {std::nullopt, PanelRect{0, 25, 1512, 945}, PanelRect{266, 137.5, 980, 720}},
      {std::nullopt, PanelRect{0, 0, 500, 400}, PanelRect{-50, -102, 600, 604}},
      {std::nullopt, std::nullopt, PanelRect{-300, -302, 600, 604}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlayFrame(c.parent, c.screen), c.expected);
  }
}

}  // namespace
}  // namespace kelmar::ui::diagnostics
