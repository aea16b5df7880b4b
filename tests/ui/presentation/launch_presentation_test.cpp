// The launch area of a game's page: from the Play flow's phase, and from a WebView2
// install transaction's phase and actions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/TestSupport.h"
#include "ui/presentation/GamePlayPresentation.h"
#include "ui/presentation/WebView2InstallPresentation.h"

namespace kelmar::ui {
namespace {
namespace launch_presentation_test {

using core::SteamGatewaySteamState;
using Kind = GameLaunchAction::Kind;
using Emphasis = GameLaunchAction::Emphasis;
using Indicator = GameLaunchPresentation::StatusIndicator;
using LaunchTone = GameLaunchPresentation::Tone;
using Phase = GamePlayPhase::Case;
using Failure = GamePlayPhase::Failure;

// The one button builder here that sets an icon. Busy and disabled are separate flags: a launch
// under way shows a busy button that isn't disabled, while a state that can't accept a press shows
// a disabled one that isn't busy. No expected value in these tests sets both.
GameLaunchAction playButton(bool busy, bool disabled) {
  return {Kind::play, "Play", Emphasis::primary, KelmarPrototypeIconKind::play, busy, disabled};
}
// Builds a text-only button that is neither busy nor disabled. The emphasis defaults to secondary,
// so a main button such as "Try again" has to ask for primary explicitly.
GameLaunchAction button(Kind kind, const char* label, Emphasis emphasis = Emphasis::secondary) {
  return {kind, label, emphasis, std::nullopt, false, false};
}

// Builds an expected launch area field by field. It has no parameter for progress or its label, so
// both keep their default values; the WebView2 table fills in the progress after calling this.
GameLaunchPresentation launchArea(std::optional<std::string> status, Indicator indicator, LaunchTone tone,
                                  std::optional<std::string> body, std::optional<GameLaunchAction> primary,
                                  std::vector<GameLaunchAction> secondary = {}, bool showsCancel = false) {
  GameLaunchPresentation p;
  p.statusLabel = std::move(status);
  p.statusIndicator = indicator;
  p.tone = tone;
  p.body = std::move(body);
  p.primary = std::move(primary);
  p.secondary = std::move(secondary);
  p.showsCancel = showsCancel;
  return p;
}

// Shared by the three idle rows in which Steam is launching, stopping or unverified. The last of
// these therefore reads to the user like a change still in progress.
const char* const kBetweenStates = "Steam is starting or stopping. Play is available once it has finished.";

// In the idle phase Steam's state decides whether Play can be pressed: stopped and running both
// leave it enabled, and the three states between them disable it and explain why. In the later
// phases the phase itself sets the button, as the running row shows by passing a stopped Steam.
TEST(GameLaunchPresenter, EachPhaseGivesItsLaunchArea) {
  using S = SteamGatewaySteamState;
  // A typed empty optional, so the same value can stand for an absent status, body or notice in
  // the rows below.
  const auto none = std::optional<std::string>();
  struct Case {
    const char* what;
    GamePlayPhase phase;
    S steam;
    // The notice reaches the body in the sending and requested phases. Idle, starting Steam and
    // running are given one too, and their expected bodies show that it is dropped. In the
    // requested phase only an absent notice brings in the standard sentence: an empty string
    // counts as present and stays an empty body.
    std::optional<std::string> notice;
    GameLaunchPresentation expected;
  } cases[] = {
      {"idle, stopped", GamePlayPhase::of(Phase::idle), S::stopped, "ignored",
       launchArea(none, Indicator::none, LaunchTone::neutral, none, playButton(false, false))},
      {"idle, running", GamePlayPhase::of(Phase::idle), S::running, none,
       launchArea(none, Indicator::none, LaunchTone::neutral, none, playButton(false, false))},
      {"idle, launching", GamePlayPhase::of(Phase::idle), S::launching, none,
       launchArea(none, Indicator::none, LaunchTone::neutral, kBetweenStates, playButton(false, true))},
      {"idle, stopping", GamePlayPhase::of(Phase::idle), S::stopping, none,
       launchArea(none, Indicator::none, LaunchTone::neutral, kBetweenStates, playButton(false, true))},
      {"idle, unverified", GamePlayPhase::of(Phase::idle), S::unverified, none,
       launchArea(none, Indicator::none, LaunchTone::neutral, kBetweenStates, playButton(false, true))},
      {"starting Steam, whatever Steam's state", GamePlayPhase::of(Phase::startingSteam), S::launching, "a notice",
       launchArea("Starting Steam", Indicator::dot, LaunchTone::accent,
                  "Kelmar is opening Steam. The game is requested as soon as Steam is ready.", playButton(true, false),
                  {}, true)},
      {"sending without a notice has no body", GamePlayPhase::of(Phase::sending), S::running, none,
       launchArea("Sending to Steam", Indicator::dot, LaunchTone::accent, none, playButton(true, false))},
      {"sending shows the notice", GamePlayPhase::of(Phase::sending), S::running, "Signed in as someone",
       launchArea("Sending to Steam", Indicator::dot, LaunchTone::accent, "Signed in as someone",
                  playButton(true, false))},
      {"requested without a notice", GamePlayPhase::of(Phase::requested), S::running, none,
       launchArea("Sent to Steam", Indicator::dot, LaunchTone::accent,
                  "The launch request was sent to Steam. Continue in Steam.", playButton(false, true), {}, true)},
      {"requested keeps an empty notice", GamePlayPhase::of(Phase::requested), S::running, "",
       launchArea("Sent to Steam", Indicator::dot, LaunchTone::accent, "", playButton(false, true), {}, true)},
      {"running", GamePlayPhase::of(Phase::running), S::stopped, "ignored",
       launchArea("Running", Indicator::none, LaunchTone::accent, "Steam is running this game.",
                  playButton(false, true))},
  };
  for (const auto& c : cases) {
    // The description is printed on a mismatch, because the rows share one assertion and its line
    // number alone wouldn't tell them apart.
    EXPECT_EQ(GameLaunchPresenter::presentation(c.phase, c.steam, c.notice), c.expected) << c.what;
  }
}

// A failure fixes the whole launch area: the status is "Not started", the tone is failure, and the
// reason alone picks the sentence and the two buttons.
TEST(GameLaunchPresenter, EachFailureGivesItsSentenceAndButtons) {
  // Trying again has no kind of its own. It is the play action with another label, so pressing it
  // takes the same route as Play.
  const auto tryAgain = button(Kind::play, "Try again", Emphasis::primary);
  const auto notNow = button(Kind::dismiss, "Not now");
  struct Case {
    Failure failure;
    const char* body;
    GameLaunchAction primary;
    // A single action, because each failure here offers exactly one alternative. The check below
    // wraps it in a one-element list to match the secondary buttons of a launch area.
    GameLaunchAction secondary;
  } cases[] = {
      {Failure::runtimeNotReady, "Part of the Kelmar setup is missing. Open Home to finish it.",
       button(Kind::openHome, "Open Home", Emphasis::primary), notNow},
      {Failure::steamFailed, "Steam didn't start. Try again, or open Diagnostics if it keeps happening.", tryAgain,
       button(Kind::openDiagnostics, "Open Diagnostics")},
      {Failure::requestFailed, "Steam didn't receive the request. Try again.", tryAgain, notNow},
      {Failure::inputSourceFailed,
       "Kelmar couldn't switch the input source to ABC, which this game needs, so it wasn't started.", tryAgain,
       notNow},
      {Failure::gameNotInstalled, "This game is no longer installed. Install it in Steam, then try again.", tryAgain,
       notNow},
      {Failure::gameFilesMissing,
       "Kelmar could not find this game's files where Steam says they are. Verify the game in Steam and check again.",
       tryAgain, notNow},
      {Failure::gameNotFullyInstalled, "Steam has not finished installing this game yet.", tryAgain, notNow},
  };
  for (const auto& c : cases) {
    // In the idle phase these two states lead to different areas, with Play enabled for stopped
    // and disabled for unverified. Getting the same result for both here shows that a failure
    // outranks Steam's state. The notice passed along must not appear either.
    for (const auto steam : {SteamGatewaySteamState::stopped, SteamGatewaySteamState::unverified}) {
      EXPECT_EQ(GameLaunchPresenter::presentation(GamePlayPhase::failed(c.failure), steam, "notice"),
                launchArea("Not started", Indicator::none, LaunchTone::failure, c.body, c.primary, {c.secondary}))
          << c.body;
    }
  }
}

// Each kind goes to its raw text and back, so a kind left out of either direction, or two kinds
// sharing a text, would fail here. A kind added later must be added to this list as well.
TEST(GameLaunchAction, KindsRoundTripTheirRawTexts) {
  for (const auto kind : {Kind::play, Kind::dismiss, Kind::openHome, Kind::openDiagnostics, Kind::cancelLaunch}) {
    EXPECT_EQ(GameLaunchActionKinds::fromRawValue(GameLaunchActionKinds::rawValue(kind)), kind);
  }
  // The round trip alone would still pass if a text changed in both directions at once, so one
  // text is pinned literally.
  EXPECT_EQ(GameLaunchActionKinds::rawValue(Kind::openDiagnostics), "openDiagnostics");
  // "Play" is the button's label, not a raw text, so it gives no kind.
  EXPECT_FALSE(GameLaunchActionKinds::fromRawValue("Play"));
  // The ID comes from the kind and not from the label, here a meaningless "x". A button can be
  // reworded without changing its ID.
  EXPECT_EQ(button(Kind::cancelLaunch, "x").id(), "cancelLaunch");
  EXPECT_EQ(GamePlayPhase::failed(Failure::steamFailed), GamePlayPhase::failed(Failure::steamFailed));
  // The reason takes part in the comparison: two failed phases with different reasons are
  // different phases.
  EXPECT_NE(GamePlayPhase::failed(Failure::steamFailed), GamePlayPhase::failed(Failure::requestFailed));
  // A default-built phase is the idle one, so a flow that hasn't started needs no special value.
  EXPECT_EQ(GamePlayPhase::of(Phase::idle), GamePlayPhase{});
}

// ---- WebView2 ------------------------------------------------------------------------

using webview2::WebView2InstallAction;
using webview2::WebView2InstallPhase;
using A = WebView2InstallAction;
using W = WebView2InstallPhase;

// The message depends on the download size and on what has to stop before the install. With Steam
// stopped there is nothing to stop, so the sentence says that Steam is started, not restarted.
TEST(WebView2InstallPresenter, ConfirmationSentenceBySituation) {
  using Situation = W::SteamSituation;
  for (const auto situation : {Situation::steamRunning, Situation::otherGameRunning, Situation::steamStopped}) {
    // Without a known size there is no sentence at all, in any of the three situations, rather
    // than one with a gap in it.
    EXPECT_FALSE(WebView2InstallPresenter::confirmationMessage(std::nullopt, situation));
  }
  // Sizes use decimal units: 180,000,000 bytes divided by 1,000,000 gives 180 MB, with no trailing
  // decimal.
  EXPECT_EQ(WebView2InstallPresenter::confirmationMessage(180'000'000, Situation::steamRunning),
            "Kelmar will download about 180 MB from Microsoft. When the download finishes, Kelmar stops Steam, "
            "installs the component, then restarts Steam and continues starting this game.");
  // 2,345,000 bytes is 2.345 MB, shown with one decimal as 2.3 MB. The running game has to quit
  // before Steam is stopped, and the sentence keeps that order.
  EXPECT_EQ(WebView2InstallPresenter::confirmationMessage(2'345'000, Situation::otherGameRunning),
            "Kelmar will download about 2.3 MB from Microsoft. When the download finishes, Kelmar waits for the "
            "running game to quit, stops Steam, installs the component, then restarts Steam and continues starting "
            "this game.");
  // Below 1,000 the size stays in whole bytes and isn't shown as a fraction of a larger unit.
  EXPECT_EQ(WebView2InstallPresenter::confirmationMessage(999, Situation::steamStopped),
            "Kelmar will download about 999 bytes from Microsoft. When the download finishes, Kelmar installs the "
            "component, then starts Steam and this game.");
}

// The phases with the actions the coordinator offers for each.
TEST(WebView2InstallPresenter, EachPhaseWithItsOfferedActions) {
  const auto none = std::optional<std::string>();
  // While the transaction is moving forward the primary button is a busy Play, so the page keeps
  // its main button in place through the install.
  const auto busy = playButton(true, false);
  const auto tryAgain = button(Kind::play, "Try again", Emphasis::primary);
  const auto cancelLaunch = button(Kind::cancelLaunch, "Cancel Launch");
  const auto notNow = button(Kind::dismiss, "Not now");
  const auto diagnostics = button(Kind::openDiagnostics, "Open Diagnostics");
  // The amount is 0 because an indeterminate bar has no share to show. It still has to match what
  // the presenter sets for the areas to compare equal.
  const auto indeterminate = LaunchProgressFill{LaunchProgressFillKind::indeterminate, 0};
  // Expected area for a step under way: a dot, the accent tone and a busy Play button. The cancel
  // flag stands for an offered cancel action, while cancelLaunch appears as a secondary button
  // instead.
  auto progressing = [&](const char* label, std::optional<LaunchProgressFill> progress,
                         std::vector<GameLaunchAction> secondary, bool cancel, std::optional<std::string> body = {}) {
    auto p = launchArea(label, Indicator::dot, LaunchTone::accent, std::move(body), busy, std::move(secondary), cancel);
    p.progress = progress;
    return p;
  };
  // Expected area for a failed step. The retry action becomes the primary "Try again", whatever
  // its place in the offered list, and the other offered action becomes the single secondary
  // button.
  auto failed = [&](const char* label, const char* body, GameLaunchAction secondary) {
    return launchArea(label, Indicator::none, LaunchTone::failure, body, tryAgain, {secondary});
  };
  // Used by both the network and the not-found rows, which the user can't tell apart on the page.
  // A hash failure has its own sentence.
  const char* const network = "Check your network and try again, or open Diagnostics if it keeps happening.";
  struct Case {
    const char* what;
    WebView2InstallPhase phase;
    std::vector<WebView2InstallAction> actions;
    // Whether the user has given up the game launch while the install carries on. It adds a
    // sentence to the waiting and installing steps, but a failure keeps its own text, as the row
    // for too little space shows.
    bool cancelled;
    // Empty when the phase has no launch area of its own: while the confirmation is awaited, and
    // while Steam starts after the launch was cancelled. The same Steam start without a cancelled
    // launch does have one.
    std::optional<GameLaunchPresentation> expected;
  } cases[] = {
      {"awaiting confirmation", W::AwaitingConfirmation{5, W::SteamSituation::steamRunning}, {A::cancel, A::confirm},
       false, std::nullopt},
      {"downloading without a total", W::Downloading{5, std::nullopt, 10.0}, {A::cancel}, false,
       progressing("Downloading WebView2", indeterminate, {}, true)},
      {"waiting for a named game", W::WaitingForOtherGames{"Portal"}, {A::cancel}, false,
       progressing("Waiting for another game to quit", std::nullopt, {}, true, "Portal is still running.")},
      {"waiting, no name", W::WaitingForOtherGames{}, {A::cancel}, false,
       progressing("Waiting for another game to quit", std::nullopt, {}, true)},
      {"waiting, no name, launch cancelled", W::WaitingForOtherGames{}, {A::cancel}, true,
       progressing("Waiting for another game to quit", std::nullopt, {}, true,
                   "This game won't start after installation.")},
      {"verifying", W::Verifying{}, {A::cancel}, false, progressing("Verifying", indeterminate, {}, true)},
      {"stopping Steam", W::StoppingSteam{}, {A::cancelLaunch}, false,
       progressing("Stopping Steam", indeterminate, {cancelLaunch}, false)},
      {"installing", W::Installing{}, {A::cancelLaunch}, false,
       progressing("Installing WebView2", indeterminate, {cancelLaunch}, false)},
      {"installing, launch cancelled", W::Installing{}, {}, true,
       progressing("Installing WebView2", indeterminate, {}, false, "This game won't start after installation.")},
      {"starting Steam", W::StartingSteam{}, {}, false, progressing("Starting Steam", std::nullopt, {}, false)},
      {"starting Steam, launch cancelled", W::StartingSteam{}, {}, true, std::nullopt},
      {"launch requested, whatever else", W::LaunchRequested{}, {A::cancel, A::retry, A::notNow}, true,
       launchArea(none, Indicator::none, LaunchTone::neutral, none, busy)},
      {"hash failure", W::DownloadFailed{W::DownloadFailure::hash}, {A::notNow, A::retry}, false,
       failed("Download failed", "The downloaded file didn't pass verification. Try again.", notNow)},
      {"network failure", W::DownloadFailed{W::DownloadFailure::network}, {A::openDiagnostics, A::retry}, true,
       failed("Download failed", network, diagnostics)},
      {"not found", W::DownloadFailed{W::DownloadFailure::notFound}, {A::openDiagnostics, A::retry}, false,
       failed("Download failed", network, diagnostics)},
      {"no space, launch cancelled keeps the sentence", W::InsufficientSpace{1'250'000'000}, {A::notNow, A::retry},
       true, failed("Not enough space", "WebView2 needs 1.25 GB of free space. Free up space, then try again.", notNow)},
      {"Steam did not stop", W::SteamStopFailed{}, {A::notNow, A::retry}, false,
       failed("Couldn't stop Steam", "Try again.", notNow)},
      {"install failed", W::InstallFailed{}, {A::openDiagnostics, A::retry}, false,
       failed("Install failed", "WebView2 wasn't installed. Try again, or open Diagnostics if it keeps happening.",
              diagnostics)},
      {"a failure without actions has no button", W::InstallFailed{}, {}, false,
       launchArea("Install failed", Indicator::none, LaunchTone::failure,
                  "WebView2 wasn't installed. Try again, or open Diagnostics if it keeps happening.", std::nullopt)},
      {"retry replaces the busy Play button", W::Verifying{}, {A::retry}, false,
       [&] {
         // With retry as the only offered action there is no cancel, so the flag is false although
         // verifying normally allows it.
         auto p = progressing("Verifying", indeterminate, {}, false);
         // Retry takes the primary place even in a phase that is not a failure, and so replaces
         // the busy button that the helper put there.
         p.primary = tryAgain;
         return p;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebView2InstallPresenter::presentation(c.phase, c.actions, c.cancelled), c.expected) << c.what;
  }
}

// The fill is the received share held between 0 and 1: 2000 of 1000 gives 1, and -5 of 1000 gives
// 0. A total of 0 is treated like an absent one, as no share can be worked out from it, and both
// leave the bar indeterminate without a label.
TEST(WebView2InstallPresenter, DownloadProgressAndItsLabel) {
  struct Case {
    std::int64_t bytes;
    std::optional<std::int64_t> total;
    std::optional<double> speed;
    std::optional<LaunchProgressFill> fill;
    // The percentage is cut off, not rounded: 0.376 gives 37%. A share above zero shows at least
    // 1%, so 1 of 1000 reads 1% and not 0%. A speed is added when it can be shown, as 2,300,000.9
    // becomes 2.3 MB/s; NaN and 1e30, which no 64-bit integer can hold, are left out without
    // losing the percentage.
    std::optional<std::string> label;
  } cases[] = {
      {5, 0, std::nullopt, LaunchProgressFill{LaunchProgressFillKind::indeterminate, 0}, std::nullopt},
      {5, std::nullopt, 100.0, LaunchProgressFill{LaunchProgressFillKind::indeterminate, 0}, std::nullopt},
      {376, 1000, 2'300'000.9, LaunchProgressFill{LaunchProgressFillKind::determinate, 0.376}, "37% \u00b7 2.3 MB/s"},
      {1, 1000, std::nullopt, LaunchProgressFill{LaunchProgressFillKind::determinate, 0.001}, "1%"},
      {2000, 1000, 999.7, LaunchProgressFill{LaunchProgressFillKind::determinate, 1}, "100%"},
      {-5, 1000, std::nullopt, LaunchProgressFill{LaunchProgressFillKind::determinate, 0}, "0%"},
      {500, 1000, std::numeric_limits<double>::quiet_NaN(), LaunchProgressFill{LaunchProgressFillKind::determinate, 0.5},
       "50%"},
      {500, 1000, 1e30, LaunchProgressFill{LaunchProgressFillKind::determinate, 0.5}, "50%"},
  };
  for (const auto& c : cases) {
    const auto p = WebView2InstallPresenter::presentation(W::Downloading{c.bytes, c.total, c.speed}, {A::cancel}, false);
    // Must be a fatal check, because the next lines dereference the optional.
    ASSERT_TRUE(p);
    // The fractions can be compared exactly: dividing 376 by 1000 once in floating point gives the
    // same double as the literal 0.376.
    EXPECT_EQ(p->progress, c.fill) << c.bytes;
    EXPECT_EQ(p->progressLabel, c.label) << c.bytes;
  }
}

}  // namespace launch_presentation_test
}  // namespace
}  // namespace kelmar::ui
