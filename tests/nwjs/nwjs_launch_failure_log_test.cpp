// The in-memory lists of refused, failed and passed NW.js launches and of the service's
// activations, the refusal codes, and the launch service's session state with its
// failure announcement and its answers to the wrapper.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/Json.h"
#include "base/Uuid.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "nwjs/runtime/NWJSRuntimeLaunchFailureLog.h"
#include "nwjs/NWJSRuntimeLaunchRefusal.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "platform/NotificationCenter.h"
#include "support/LogLines.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace Log = kelmar::nwjs::NWJSRuntimeLaunchFailureLog;
namespace Prep = kelmar::nwjs::NWJSRuntimeLaunchPreparation;
using kelmar::nwjs::LaunchDate;
using kelmar::nwjs::NWJSRuntimeLaunchFailure;
using kelmar::nwjs::NWJSRuntimeLaunchService;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using namespace std::chrono_literals;

namespace {

// A fixed instant, 14,600 days after the clock's epoch, so every window below is computed from
// constants and no result depends on when the test runs.
const LaunchDate kT0 = LaunchDate{} + std::chrono::hours(24 * 365 * 40);

// The defaults describe a one-second launch of app 42 without a detail, so a test spells out just
// the field it is about.
Log::Entry entry(std::string reason, LaunchDate start = kT0, LaunchDate end = kT0 + 1s,
                 std::optional<std::string> detail = std::nullopt) {
  return Log::Entry{42, start, end, std::move(reason), std::move(detail)};
}

}  // namespace

// One filter guards both the failure list and the pass list, so each case goes through record and
// recordPass and must have the same outcome in both. A refused entry is dropped silently: the only
// sign is that the count stays the same.
TEST(NWJSLaunchFailureLog, CodesDecideWhatIsRecorded) {
  struct Case {
    std::string reason;
    std::optional<std::string> detail;
    bool recorded;
  };
  // The cases pin the form of a code: lower-case letters, digits and underscores, from 1 to 64
  // characters. The detail must have the same form, and a bad one costs the whole entry:
  // "component-missing" has a hyphen, so its valid reason is not recorded either.
  const std::vector<Case> cases = {
      {"preparation_failed", std::nullopt, true},
      {std::string(64, 'a'), std::nullopt, true},
      {std::string(65, 'a'), std::nullopt, false},
      {"", std::nullopt, false},
      {"Preparation_failed", std::nullopt, false},
      {"component_unverified", std::string("component-missing"), false},
      {"component_unverified", std::string("component_missing"), true},
      // A reason with a digit is broadcast like any other, so it is recorded too.
      {"input_source_abc_not_settled2", std::nullopt, true},
  };
  for (const auto& c : cases) {
    // The lists grow from case to case, so growth is compared and not size. Four cases are
    // recorded, well below the twenty entries the failure list keeps, so no eviction hides an
    // addition.
    const auto before = Log::entries(kT0 - 1h, kT0 + 1h).size();
    Log::record(entry(c.reason, kT0, kT0 + 1s, c.detail));
    const auto beforePass = Log::passEntries(kT0 - 1h, kT0 + 1h).size();
    Log::recordPass(entry(c.reason, kT0, kT0 + 1s, c.detail));
    EXPECT_EQ(Log::entries(kT0 - 1h, kT0 + 1h).size() - before, c.recorded ? 1u : 0u) << c.reason;
    EXPECT_EQ(Log::passEntries(kT0 - 1h, kT0 + 1h).size() - beforePass, c.recorded ? 1u : 0u) << c.reason;
  }
  EXPECT_TRUE(Log::isCode("bytecode_bound"));
  EXPECT_TRUE(Log::isCode("not_windows_64"));
  EXPECT_FALSE(Log::isCode("not-windows"));
}

TEST(NWJSLaunchFailureLog, KeepsTheNewestTwentyAndAnswersWindows) {
  // Launch i starts at 10·i seconds and lasts 5, which leaves a 5-second gap before the next. Its
  // reason ends in the i-th letter, from "reason_a" to "reason_y". Recording 25 pushes out the
  // oldest five, a to e, so the list runs from f to y, oldest first.
  for (int i = 1; i <= 25; ++i) Log::record(entry("reason_" + std::string(1, char('a' + i - 1)), kT0 + i * 10s, kT0 + i * 10s + 5s));
  const auto all = Log::entries(LaunchDate{}, LaunchDate::max());
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front().reason, "reason_f");
  EXPECT_EQ(all.back().reason, "reason_y");

  // The 10th spans [100 s, 105 s]: one ending exactly at `since` or starting exactly at
  // `until` is in the window.
  EXPECT_EQ(Log::entries(kT0 + 105s, kT0 + 105s).size(), 1u);
  EXPECT_EQ(Log::entries(kT0 + 100s, kT0 + 100s).size(), 1u);
  // 106 s to 109 s lies in the gap between the 10th launch, which ends at 105 s, and the 11th,
  // which starts at 110 s.
  EXPECT_TRUE(Log::entries(kT0 + 106s, kT0 + 109s).empty());
  // Failures do not show up among the passes. This needs a pass list that no earlier test has
  // filled.
  EXPECT_TRUE(Log::passEntries(LaunchDate{}, LaunchDate::max()).empty());

  // The duplicate is given kT0, earlier than any start still held, yet it comes last: the list
  // keeps the order of recording, not of dates.
  Log::recordDuplicate(7, kT0);
  const auto last = Log::entries(LaunchDate{}, LaunchDate::max()).back();
  EXPECT_EQ(last.reason, "duplicate_launch");
  EXPECT_EQ(last.steamAppID, 7u);
  EXPECT_FALSE(last.detail);
}

TEST(NWJSLaunchFailureLog, ActivationsAndTheirLookup) {
  EXPECT_FALSE(Log::activation(kT0));
  // The lookup gives the latest activation at or before the time asked for. Two share kT0 + 5 s,
  // and the one recorded later wins. "Bad-Code" is not a valid code, so its activation is not
  // kept; otherwise the lookup at kT0 + 10 s would find it.
  Log::recordActivation({kT0, true, std::nullopt});
  Log::recordActivation({kT0 + 5s, false, std::string("wine_binary_unknown")});
  Log::recordActivation({kT0 + 5s, false, std::string("receiver_unavailable")});
  Log::recordActivation({kT0 + 6s, false, std::string("Bad-Code")});
  EXPECT_FALSE(Log::activation(kT0 - 1s));
  EXPECT_EQ(Log::activation(kT0 + 1s), (Log::Activation{kT0, true, std::nullopt}));
  EXPECT_EQ(Log::activation(kT0 + 10s)->unavailableReason, "receiver_unavailable");
}

TEST(NWJSLaunchFailureLog, JSONForms) {
  // The four members are the app ID, the two dates and the reason; a missing detail is left out
  // instead of being written as null.
  const auto object = kelmar::Json::parse(Log::encode(entry("reason")));
  EXPECT_EQ(object.size(), 4u);
  EXPECT_FALSE(object.contains("detail"));
  EXPECT_EQ(Log::decodeEntry(Log::encode(entry("reason", kT0, kT0 + 1s, "detail"))),
            entry("reason", kT0, kT0 + 1s, "detail"));
  // This text lacks the reason. An entry that cannot be decoded throws, whereas the launch failure
  // further down answers an incomplete text with an empty optional.
  EXPECT_THROW(Log::decodeEntry(R"({"steamAppID":1,"startedAt":"2001-01-01T00:00:00Z","endedAt":"2001-01-01T00:00:00Z"})"),
               kelmar::Json::DecodingError);
  const Log::Activation activation{kT0, false, std::string("wine_binary_unknown")};
  EXPECT_EQ(Log::decodeActivation(Log::encode(activation)), activation);
  const NWJSRuntimeLaunchFailure failure{9, kelmar::Uuid::random(), kelmar::Uuid::random(), kT0, kT0 + 2s, "reply_failed"};
  EXPECT_EQ(NWJSRuntimeLaunchFailure::decode(failure.encode()), failure);
  EXPECT_FALSE(NWJSRuntimeLaunchFailure::decode("{}"));
}

TEST(NWJSLaunchRefusals, CodesAndPassThroughs) {
  // "bytecode_bound" is a well-formed code but not a failure of its own; it travels as the detail
  // of a pass-through, as below.
  EXPECT_FALSE(Prep::Failure::fromRawValue("bytecode_bound"));
  EXPECT_EQ(Prep::Failure::fromRawValue("previous_trial_failed"), Prep::Failure::previousFailure());
  EXPECT_EQ(Prep::Failure::account().rawValue(), "steam_account_changed");
  EXPECT_EQ(Prep::Failure::passthrough().rawValue(), "automatic_not_applicable");

  const auto bare = std::make_exception_ptr(Prep::Failure::passthrough());
  EXPECT_TRUE(Prep::isPassthrough(bare));
  EXPECT_FALSE(Prep::passthroughDetail(bare));
  const auto refusal = std::make_exception_ptr(Prep::Refusal(Prep::Failure::passthrough(), "bytecode_bound"));
  EXPECT_TRUE(Prep::isPassthrough(refusal));
  EXPECT_EQ(Prep::passthroughDetail(refusal), "bytecode_bound");
  // The failure decides, not the text beside it: this detail equals the pass-through's own raw
  // value, yet the refusal is no pass-through and its detail is not handed out.
  const auto component = std::make_exception_ptr(Prep::Refusal(Prep::Failure::component(), "automatic_not_applicable"));
  EXPECT_FALSE(Prep::isPassthrough(component));
  EXPECT_FALSE(Prep::passthroughDetail(component));
  EXPECT_FALSE(Prep::isPassthrough(std::make_exception_ptr(std::runtime_error("x"))));
}

namespace {

const std::string kLogToken(64, 'a');
const std::string kLogNonce = "0123456789abcdef0123456789abcdef";

// Just the app ID varies, so log lines of different launches can be told apart by it.
kelmar::nwjs::NWJSRuntimeLaunchWrapper::Request request(std::uint64_t appID) {
  return {appID, 5678, 5678, kLogNonce, R"(C:\Games\Demo)", R"(C:\Games\Demo\Game.exe)", false};
}

}  // namespace

TEST(NWJSLaunchServiceState, FailureAnnouncementBelongsToTheCurrentSession) {
  auto& service = NWJSRuntimeLaunchService::shared();
  TempDir bottle;
  EXPECT_FALSE(service.isCurrentFailureSession("anything"));
  const auto first = service.beginSession(bottle.path(), kLogToken);
  EXPECT_TRUE(service.isCurrentFailureSession(first.id));

  std::vector<std::string> posted;
  // The observer captures posted by reference, so posted is declared first and outlives token.
  auto token = kelmar::platform::NotificationCenter::defaultCenter().addObserver(
      kelmar::nwjs::nwjsRuntimeLaunchDidFail, [&](const kelmar::platform::Notification& n) { posted.push_back(n.object.value_or("")); });
  kelmar::testing::LogLines log;

  service.postFailure(request(77), first, "ATTEMPT", kT0, "preparation_timeout", std::nullopt);
  service.postFailure(request(78), first, "ATTEMPT2", kT0, "component_unverified", std::string("component_missing"));
  EXPECT_TRUE(log.contains("NW.js launch preparation failed: appID=77 reason=preparation_timeout detail=-"));
  EXPECT_TRUE(log.contains("appID=78 reason=component_unverified detail=component_missing"));
  const auto recorded = Log::entries(LaunchDate{}, LaunchDate::max());
  ASSERT_EQ(recorded.size(), 2u);
  // No main loop is run before this check, so the observer has to be called before postFailure
  // returns.
  ASSERT_EQ(posted.size(), 2u);
  const auto failure = NWJSRuntimeLaunchFailure::decode(posted[1]);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->serviceSessionID, first.id);
  EXPECT_EQ(failure->attemptID, "ATTEMPT2");
  // The notification carries its dates as text rounded to the millisecond.
  const auto apart = failure->endedAt - recorded[1].endedAt;
  EXPECT_LE(std::chrono::abs(apart), std::chrono::milliseconds(1)) << "one end time for the entry and the notification";
  EXPECT_EQ(recorded[1].detail, "component_missing");
  EXPECT_EQ(posted[1].find("component_missing"), std::string::npos) << "the detail is not broadcast";

  // A cancelled task, an ended session and a session replaced by another announce nothing.
  std::stop_source cancelled;
  cancelled.request_stop();
  // The first session is still current here, so the stop token alone keeps this failure quiet.
  service.postFailure(request(79), first, "A", kT0, "reply_failed", std::nullopt, cancelled.get_token());
  // Same bottle and same token, but a new id: a session is recognised by its id, so work begun
  // under the first one can no longer announce anything.
  const auto second = service.beginSession(bottle.path(), kLogToken);
  EXPECT_NE(first.id, second.id);
  EXPECT_FALSE(service.isCurrentFailureSession(first.id));
  service.postFailure(request(80), first, "B", kT0, "reply_failed", std::nullopt);
  service.endSession();
  EXPECT_FALSE(service.isCurrentFailureSession(second.id));
  service.postFailure(request(81), second, "C", kT0, "reply_failed", std::nullopt);
  EXPECT_EQ(posted.size(), 2u);
  EXPECT_EQ(Log::entries(LaunchDate{}, LaunchDate::max()).size(), 2u);
  EXPECT_FALSE(log.contains("appID=79"));
}

TEST(NWJSLaunchServiceState, RequestsTakenUpPerSession) {
  auto& service = NWJSRuntimeLaunchService::shared();
  TempDir bottle;
  EXPECT_FALSE(service.takeUp(kLogNonce)) << "no session";
  service.beginSession(bottle.path(), kLogToken);
  // Switched on so that the last check can show that ending the session switches it off again.
  service.setAutomaticLaunchEnabled(true);
  EXPECT_TRUE(service.takeUp(kLogNonce));
  EXPECT_FALSE(service.takeUp(kLogNonce));
  EXPECT_TRUE(service.beginLaunch(kLogNonce, 10));
  EXPECT_TRUE(service.holdsApp(10));
  EXPECT_TRUE(service.takeUp("n2"));
  // "n2" was taken up, but app 10 is still held by the first launch. Ending that launch frees the
  // app, while its nonce stays handled and cannot be taken up again.
  EXPECT_FALSE(service.beginLaunch("n2", 10)) << "one launch per app";
  service.endLaunch(kLogNonce);
  EXPECT_FALSE(service.holdsApp(10));
  EXPECT_TRUE(service.isHandled(kLogNonce)) << "handled never shrinks during a session";
  // Starting from the current count fills exactly the places left. A full list refuses the next
  // nonce instead of forgetting an old one, which would let a handled request be taken up twice.
  for (std::size_t i = service.handledCount(); i < NWJSRuntimeLaunchService::kHandledCapacity; ++i) {
    ASSERT_TRUE(service.takeUp("fill" + std::to_string(i)));
  }
  EXPECT_FALSE(service.takeUp("one_more"));
  service.endSession();
  EXPECT_EQ(service.handledCount(), 0u);
  EXPECT_FALSE(service.automaticLaunchEnabled());
}

TEST(NWJSLaunchServiceState, ReplyWritesTheAnswerThenRemovesTheRequest) {
  auto& service = NWJSRuntimeLaunchService::shared();
  TempDir bottle;
  const fs::path folder = kelmar::nwjs::NWJSRuntimeLaunchWrapper::directory(bottle.path());
  fs::create_directories(folder);
  const fs::path requestFile = folder / (kLogNonce + ".req");
  writeFile(requestFile, "body");
  EXPECT_FALSE(service.reply("ok\n", requestFile, folder, kLogNonce)) << "no session";
  EXPECT_TRUE(fs::exists(requestFile));

  service.beginSession(bottle.path(), kLogToken);
  EXPECT_TRUE(service.reply("pass\n", requestFile, folder, kLogNonce));
  EXPECT_EQ(kelmar::testing::readFile(folder / (kLogNonce + ".ack")), "pass\n");
  EXPECT_FALSE(fs::exists(requestFile));
  // The wrapper deleted its request already: the answer still counts.
  EXPECT_TRUE(service.reply("no\n", requestFile, folder, kLogNonce));
  EXPECT_EQ(kelmar::testing::readFile(folder / (kLogNonce + ".ack")), "no\n");

  // 131073 bytes is 128 KiB plus one.
  EXPECT_FALSE(service.reply(std::string(131073, 'x'), requestFile, folder, kLogNonce));
  // The nonce becomes part of the answer's file name, so one with path steps must be refused or
  // the answer would land outside the folder.
  EXPECT_FALSE(service.reply("no\n", requestFile, folder, "../../escape"));
  TempDir other;
  EXPECT_FALSE(service.reply("no\n", requestFile, other.path(), kLogNonce)) << "not the session's folder";
  EXPECT_FALSE(fs::exists(other.path() / (kLogNonce + ".ack")));
  for (const auto& item : fs::directory_iterator(folder)) {
    EXPECT_EQ(item.path().filename(), kLogNonce + ".ack") << "no temporary left behind";
  }
  // The service is shared by the tests in this process, so the session must not outlive the bottle
  // it was begun for.
  service.endSession();
}
