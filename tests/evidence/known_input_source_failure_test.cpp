// The known input-source failure: app 1382330's game.exe failing without a window on
// the caught access violation in a user callback.
#include <gtest/gtest.h>

#include "evidence/KnownInputSourceFailure.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/RunRecordFixtures.h"

namespace kelmar::evidence {
namespace {

namespace Grouper = history::LocalCompatibilityRunSessionGrouper;
using history::testing::RecordBuilder;
using history::testing::t;

constexpr std::uint64_t kApp = KnownInputSourceFailure::kSteamAppID;
const std::string kExpected = "0024:err:seh:user_callback_handler ignoring exception c0000005";

RecordBuilder crashed(std::vector<std::string> excerpt = {kExpected}) {
  RecordBuilder builder("game", kApp, t(0));
  builder.ran(8).exit(-1073741819).evidence({{"showedWindow", false}, {"excerpt", excerpt}});
  return builder;
}

bool matches(const std::vector<history::LocalCompatibilityRunRecord>& records) {
  return KnownInputSourceFailure::matches(Grouper::session(records));
}

TEST(KnownInputSourceFailure, TheSignature) {
  EXPECT_TRUE(matches({crashed()}));
  EXPECT_TRUE(matches({crashed().executable("GAME.EXE", "D:\\SteamLibrary\\SteamApps\\Common\\Title\\GAME.EXE")}));
  EXPECT_TRUE(matches({crashed({"0024:ERR:SEH:USER_CALLBACK_HANDLER IGNORING EXCEPTION C0000005",
                                "0028:err:virtual:virtual_setup_exception stack overflow 1040 bytes",
                                "later wine: unhandled page fault is only a line"})}));
  // Without an exit code the record can still match; exit code 0 cannot.
  auto noExit = crashed().build();
  noExit.exitCode.reset();
  noExit.logEvidence->hardErrorCount = 1;
  EXPECT_TRUE(matches({noExit}));
}

TEST(KnownInputSourceFailure, WhatBreaksTheMatch) {
  struct Case {
    const char* name;
    std::vector<history::LocalCompatibilityRunRecord> records;
  };
  auto otherApp = crashed().build();
  otherApp.steamAppID = 620;
  const std::vector<Case> cases = {
      {"another app", {otherApp}},
      {"still running", {RecordBuilder("game", kApp, t(0)).exit(-5).evidence({{"showedWindow", false}, {"excerpt", {kExpected}}})}},
      {"a window was shown", {crashed().evidence({{"showedWindow", true}, {"excerpt", {kExpected}}})}},
      {"window evidence missing", {crashed().evidence({{"excerpt", {kExpected}}})}},
      {"a launcher beside the game",
       {crashed().pid(1), crashed().pid(2).executable("Launcher.exe", "C:\\Program Files\\Launcher\\Launcher.exe")}},
      {"exit code 0", {crashed().exit(0).set("failureCategory", "game_bug_or_content")}},
      {"not under steamapps/common", {crashed().executable("game.exe", "C:\\Games\\Title\\game.exe")}},
      {"another error line", {crashed({kExpected, "0024:err:module:import_dll Library X not found"})}},
      {"an unhandled page fault", {crashed({"Wine: Unhandled page fault on read access", kExpected})}},
      {"an empty excerpt", {crashed({})}},
      {"backend initialisation failed",
       {crashed().evidence({{"showedWindow", false}, {"excerpt", {kExpected}}, {"backendInitializationFailed", true}})}},
  };
  for (const auto& c : cases) EXPECT_FALSE(matches(c.records)) << c.name;
}

}  // namespace
}  // namespace kelmar::evidence

namespace kelmar::evidence {
namespace {

history::LocalCompatibilityRunSession inputSourceSessionAt(double start, bool matching) {
  auto record = history::testing::RecordBuilder("game-" + std::to_string(int(start)), KnownInputSourceFailure::kSteamAppID,
                                                history::testing::t(start))
                    .ran(8)
                    .exit(matching ? -1073741819 : 0)
                    .evidence({{"showedWindow", false},
                               {"excerpt", {"0024:err:seh:user_callback_handler ignoring exception c0000005"}}})
                    .executable("game.exe", "C:\\Steam\\steamapps\\common\\Title\\game.exe")
                    .build();
  return history::LocalCompatibilityRunSessionGrouper::session({record});
}

TEST(KnownInputSourceFailureAdvisories, OnlyTheAppsLatestSessionWhenItMatches) {
  const auto older = inputSourceSessionAt(0, true), newer = inputSourceSessionAt(100, true);
  const auto cleanLater = inputSourceSessionAt(200, false);
  auto otherApp = inputSourceSessionAt(300, false);
  otherApp.steamAppID = 620;
  ASSERT_TRUE(KnownInputSourceFailure::matches(older) && KnownInputSourceFailure::matches(newer));
  ASSERT_FALSE(KnownInputSourceFailure::matches(cleanLater));

  const auto ids = [](const std::vector<history::LocalCompatibilityRunSession>& sessions) {
    std::vector<std::string> out;
    for (const auto& s : sessions) out.push_back(s.id);
    return out;
  };
  EXPECT_EQ(ids(KnownInputSourceFailure::advisorySessions({newer, older, otherApp})), std::vector<std::string>{newer.id});
  EXPECT_TRUE(KnownInputSourceFailure::advisorySessions({older, newer, cleanLater}).empty());
  EXPECT_TRUE(KnownInputSourceFailure::advisorySessions({}).empty());
  // Two matching sessions that share the latest start are both due, in input order.
  auto twin = newer;
  twin.id = "twin";
  EXPECT_EQ(ids(KnownInputSourceFailure::advisorySessions({twin, older, newer})), (std::vector<std::string>{"twin", newer.id}));
}

}  // namespace
}  // namespace kelmar::evidence
