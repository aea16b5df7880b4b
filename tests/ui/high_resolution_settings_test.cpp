// The display-and-performance section's rules: the recorded state read from real record
// files, the note and the fact card's value, the switch's state machine over a fake
// gateway, and the dialog's texts.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "steam/HighResolutionMode.h"
#include "support/TestSupport.h"
#include "ui/settings/HighResolutionSettings.h"

namespace kelmar::ui {
namespace {

namespace HRM = steam::HighResolutionMode;
using Setting = HighResolutionDialogRequest::Setting;
using Kind = HighResolutionDialogRequest::Kind;

// Pins how the first expected value, whether the mode was last on, is derived. The last history
// entry decides when there is one, so on followed by off gives false. With an empty history, saved
// registry values alone give true, even an empty list of them, and without either it stays unset.
// A missing file is not an error, while text that doesn't parse or has the wrong types sets only
// the third flag.
TEST(HighResolutionRecordedState, LoadsWhatTheRecordSays) {
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  struct Case {
    const char* name;
    std::optional<HRM::State> state;  // absent: no file
    const char* raw;                  // written as is when set
    HighResolutionRecordedState expected;
  } cases[] = {
      {"no record", std::nullopt, nullptr, {std::nullopt, false, false, false}},
      {"invalid JSON", std::nullopt, "{not json", {std::nullopt, false, true, false}},
      {"wrong shape", std::nullopt, R"({"history": 3, "external": false})", {std::nullopt, false, true, false}},
      {"saved values, empty history", HRM::State{std::vector<core::RegistryKeySnapshot>{}, {}, false, std::nullopt, std::nullopt},
       nullptr, {true, false, false, false}},
      {"history ends off", HRM::State{std::nullopt, {{at, true}, {at, false}}, false, std::nullopt, std::nullopt}, nullptr,
       {false, false, false, false}},
      {"external, failed", HRM::State{std::nullopt, {}, true, at, std::nullopt}, nullptr, {std::nullopt, true, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, so "no record" can't pick up a file written by a case
    // before it.
    testing::TempDir prefix;
    if (c.state) HRM::saveState(*c.state, prefix.path());
    // Goes past saveState to the path the loader reads, because a malformed record can't be made
    // from a State.
    if (c.raw) testing::writeFile(HRM::stateURL(prefix.path()), c.raw);
    EXPECT_EQ(HighResolutionRecordedState::load(prefix.path()), c.expected);
  }
}

// Pins which message wins and how the card's two values differ. The unreadable row sets the
// external and failed flags too, yet only the unreadable note shows. A failure is noted only while
// the preference is on, an outside setting only while it is off. With Steam stopped the card
// follows the preference or the outside setting; with Steam running it follows the recorded last
// state, so "last on" with the preference off reads Standard when stopped and High resolution when
// running.
TEST(HighResolutionSettings, NoteAndFactCardFollowTheRecordThePreferenceAndSteam) {
  const std::string unreadable =
      "Can't read this Steam environment's high-resolution record, so it can't be changed for now.";
  const std::string failed = "Couldn't turn on the last time Steam started. Kelmar will try again next time.";
  const std::string outside = "Retina is already on in this Steam environment, set outside Kelmar.";
  struct Case {
    const char* name;
    HighResolutionRecordedState recorded;
    bool preferred;
    std::optional<HighResolutionSettings::Note> note;
    const char* stopped;  // fact card with Steam stopped
    const char* running;  // and running
  } cases[] = {
      {"nothing recorded, off", {}, false, std::nullopt, "Standard", "Standard"},
      {"nothing recorded, on", {}, true, std::nullopt, "High resolution", "Standard"},
      {"unreadable", {std::nullopt, true, true, true}, true, HighResolutionSettings::Note{unreadable, true}, "Unknown",
       "Unknown"},
      {"failed, on", {false, false, false, true}, true, HighResolutionSettings::Note{failed, true}, "High resolution",
       "Standard"},
      {"failed, off", {false, false, false, true}, false, std::nullopt, "Standard", "Standard"},
      {"outside, off", {std::nullopt, true, false, false}, false, HighResolutionSettings::Note{outside, false},
       "High resolution", "Standard"},
      {"outside, on", {std::nullopt, true, false, false}, true, std::nullopt, "High resolution", "Standard"},
      {"last on", {true, false, false, false}, false, std::nullopt, "Standard", "High resolution"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HighResolutionSettings::note(c.recorded, c.preferred), c.note);
    EXPECT_EQ(HighResolutionSettings::factCardValue(c.recorded, c.preferred, false), c.stopped);
    EXPECT_EQ(HighResolutionSettings::factCardValue(c.recorded, c.preferred, true), c.running);
  }
  // The key spells out both flags in order, so a change in either one gives a different key: true,
  // false can't be mistaken for false, true.
  EXPECT_EQ(HighResolutionSettings::reloadKey(true, false), "true-false");
}

// A gateway whose answers the test gives when it likes.
struct FakeGateway {
  // Holds the callbacks unanswered. The switch stays in its working state until a test calls one,
  // with nullopt for no block or with a block's code.
  std::vector<HighResolutionSwitch::BlockAnswer> checks;
  std::vector<std::pair<bool, HighResolutionSwitch::BlockAnswer>> sets, msyncSets;
  std::vector<HighResolutionDialogRequest> presented;
  // The preferences the switch reads back through the last action. A recorded set doesn't change
  // them, so they stay off throughout and a request to turn something on is never taken as already
  // done.
  bool highResolution = false, msync = false;

  // The actions are matched by position and capture this, so the gateway has to be declared before
  // the switch, outlive it and not be moved.
  HighResolutionSwitch::Actions actions() {
    return {[this](auto answer) { checks.push_back(std::move(answer)); },
            [this](bool on, auto answer) { sets.emplace_back(on, std::move(answer)); },
            [this](bool on, auto answer) { msyncSets.emplace_back(on, std::move(answer)); },
            [this](HighResolutionDialogRequest request) { presented.push_back(std::move(request)); },
            [this](Setting s) { return s == Setting::msync ? msync : highResolution; }};
  }
};

TEST(HighResolutionSwitch, AsksThenPresentsAndAppliesOnlyOnConfirmation) {
  FakeGateway gateway;
  HighResolutionSwitch control(gateway.actions());

  control.requestChange(Setting::highResolution, false, false);
  EXPECT_TRUE(gateway.checks.empty()) << "the preference already says so";

  // The third argument says whether Steam is running; it comes back below as the request's
  // steamIsRunning.
  control.requestChange(Setting::highResolution, true, true);
  ASSERT_EQ(gateway.checks.size(), 1u);
  EXPECT_TRUE(control.isWorking());
  // Asks for the other setting on purpose: one working state covers both, so a pending
  // high-resolution check also holds back MSync.
  control.requestChange(Setting::msync, true, true);
  EXPECT_EQ(gateway.checks.size(), 1u) << "a flip while a check is under way is dropped";

  // No block: the switch hands over a confirmation and stops working while the dialog is open,
  // since nothing is being changed until the user confirms.
  gateway.checks[0](std::nullopt);
  EXPECT_FALSE(control.isWorking());
  ASSERT_EQ(gateway.presented.size(), 1u);
  // A copy, so it stays usable even if a later request makes the presented vector reallocate.
  const auto confirm = gateway.presented[0];
  EXPECT_EQ(confirm.kind, Kind::confirm);
  EXPECT_EQ(confirm.setting, Setting::highResolution);
  EXPECT_TRUE(confirm.turnOn);
  EXPECT_TRUE(confirm.steamIsRunning);
  EXPECT_TRUE(gateway.sets.empty()) << "asking writes nothing";

  // Has to stop the test here, since the next line calls it.
  ASSERT_TRUE(confirm.apply);
  confirm.apply();
  EXPECT_TRUE(control.isWorking());
  ASSERT_EQ(gateway.sets.size(), 1u);
  EXPECT_TRUE(gateway.sets[0].first);
  // A set that succeeds ends the work without another dialog, so the count of presented requests
  // stays at one.
  gateway.sets[0].second(std::nullopt);
  EXPECT_FALSE(control.isWorking());
  EXPECT_EQ(gateway.presented.size(), 1u);
}

// Takes one switch through both places where a block can arrive: first the check is refused, then
// a second try passes the check and is refused when applied.
TEST(HighResolutionSwitch, ABlockAtTheCheckOrAtTheApplyIsPresentedAsBlocked) {
  FakeGateway gateway;
  HighResolutionSwitch control(gateway.actions());

  control.requestChange(Setting::msync, true, false);
  gateway.checks.at(0)(std::string("steamBusy"));
  ASSERT_EQ(gateway.presented.size(), 1u);
  EXPECT_EQ(gateway.presented[0].kind, Kind::blocked);
  EXPECT_EQ(gateway.presented[0].block, "steamBusy");
  // A blocked dialog carries no apply, so there is nothing in it that could start the change.
  EXPECT_FALSE(gateway.presented[0].apply);

  // The same request is accepted again because the refusal ended the work and left the preference
  // off.
  control.requestChange(Setting::msync, true, false);
  gateway.checks.at(1)(std::nullopt);
  ASSERT_EQ(gateway.presented.size(), 2u);
  // Both dialogs are about the same setting and direction, so only the id tells the new one from
  // the old.
  EXPECT_NE(gateway.presented[1].id, gateway.presented[0].id);
  gateway.presented[1].apply();
  // Checks the routing: confirming an MSync request goes to its own setter and leaves the
  // high-resolution one untouched.
  ASSERT_EQ(gateway.msyncSets.size(), 1u);
  EXPECT_TRUE(gateway.sets.empty());
  // A game started between the confirmation and the apply.
  gateway.msyncSets[0].second(std::string("gameRunning"));
  ASSERT_EQ(gateway.presented.size(), 3u);
  EXPECT_EQ(gateway.presented[2].kind, Kind::blocked);
  EXPECT_EQ(gateway.presented[2].block, "gameRunning");
  EXPECT_FALSE(control.isWorking());
}

// The rows cross setting, direction and Steam's state. A running Steam adds the restart to the
// confirm title and brings the arrow.clockwise point where the stopped rows have clock. Turning on
// adds a last point that depends on the setting: speedometer for high resolution, the warning
// triangle for MSync. A blocked request has one title for all it could have asked and no points,
// though confirmTitle still follows the direction.
TEST(HighResolutionDialogRequest, TextsAndPointsFollowTheRequest) {
  struct Case {
    HighResolutionDialogRequest request;
    const char* title;
    const char* confirmTitle;
    std::vector<std::string> points;
  } cases[] = {
      {{"1", Kind::confirm, Setting::msync, false, false, "", {}}, "Turn off MSync?", "Turn Off", {"square.stack.3d.up", "clock"}},
      {{"2", Kind::confirm, Setting::highResolution, true, true, "", {}}, "Turn on high-resolution mode?",
       "Turn On and Restart Steam", {"square.stack.3d.up", "arrow.clockwise", "speedometer"}},
      {{"3", Kind::confirm, Setting::msync, true, false, "", {}}, "Turn on MSync?", "Turn On",
       {"square.stack.3d.up", "clock", "exclamationmark.triangle"}},
      {{"4", Kind::confirm, Setting::highResolution, false, true, "", {}}, "Turn off high-resolution mode?",
       "Turn Off and Restart Steam", {"square.stack.3d.up", "arrow.clockwise"}},
      {{"5", Kind::blocked, Setting::highResolution, false, false, "gameRunning", {}}, "Can't change this now", "Turn Off",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.id);
    EXPECT_EQ(c.request.title(), c.title);
    EXPECT_EQ(c.request.confirmTitle(), c.confirmTitle);
    std::vector<std::string> symbols;
    // Compares the symbols in order, so both a missing point and a reordered one fail; the points'
    // wording isn't checked.
    for (const auto& point : c.request.points()) symbols.push_back(point.symbol);
    EXPECT_EQ(symbols, c.points);
  }
  // A block's code is turned into the sentence the user reads, here for a state that can't be
  // confirmed.
  HighResolutionDialogRequest blocked{"6", Kind::blocked, Setting::msync, false, false, "steamUnverified", {}};
  EXPECT_EQ(blocked.subtitle(), "Kelmar can't confirm Steam's state right now. Stop Steam from Home, then try again.");
  EXPECT_EQ(blocked.headerSymbol(), "pause.circle.fill");
}

}  // namespace
}  // namespace kelmar::ui
