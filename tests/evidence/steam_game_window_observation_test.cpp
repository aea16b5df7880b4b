// Game host processes in command lines, the folding of samples into observations, the
// observation store and the attribution of observations to one run.
#include <gtest/gtest.h>

#include "base/Json.h"
#include "evidence/SteamGameWindowObservation.h"
#include "support/TestSupport.h"

namespace kelmar::evidence {
namespace {

using Date = std::chrono::system_clock::time_point;
using Host = SteamGameWindowSampler::HostProcess;
using Record = history::LocalCompatibilityRunRecord;
using std::chrono::seconds;
using std::chrono::milliseconds;

// Follows a window observation from command line to verdict, on fixed times counted from one base.
// Command lines yield game hosts, merge folds the hosts and window owners of successive samples
// into observations, the store writes these to JSON and reads them back, and attribution decides
// which run an observation speaks for. The order of the list matters along the way, since merge
// appends new observations while the store returns the newest first. The tests pin the limits
// where one process, file or run stops counting as another.
const Date kWindowT0 = Date(seconds(1'700'000'000));

SteamGameWindowObservation windowObservation(std::string name, std::int32_t pid, Date first, Date last,
                                             std::optional<Date> window = std::nullopt) {
  return {std::move(name), pid, first, last, window};
}

// Sets just the name and the times that attribution is tested with. No process id is given, so a
// match has to come from those.
Record windowRecord(std::string id, std::string exe, Date start, std::optional<Date> end) {
  Record record;
  record.id = std::move(id);
  record.executableName = std::move(exe);
  record.startedAt = start;
  record.endedAt = end;
  return record;
}

TEST(SteamGameWindowSampler, GameExecutableOfACommandLine) {
  struct Case {
    std::string command;
    std::optional<SteamGameWindowSampler::GameExecutable> expected;
  };
  // The wrapper's command line contains a full game path as an argument, but the process is the
  // wrapper itself. Counting it would list a host that is not the game.
  const std::string wrapped = "C:\\kelmar-input-source\\kelmar-input-source-launch.exe --app 5 "
                              "C:\\Steam\\steamapps\\common\\Game\\Game.exe";
  // The folder search ignores case, while the executable's name keeps its spelling, as in
  // Game.EXE. A program directly under common has no game folder, hence the empty second value for
  // Tool.exe.
  const std::vector<Case> cases = {
      {"C:\\Program Files (x86)\\Steam\\steamapps\\common\\Some Game\\bin\\Game.exe -dx11",
       SteamGameWindowSampler::GameExecutable{"Game.exe", "Some Game"}},
      {"C:\\Steam\\STEAMAPPS\\COMMON\\Tool.exe", SteamGameWindowSampler::GameExecutable{"Tool.exe", std::nullopt}},
      {"\"C:\\Steam\\steamapps\\common\\Game\\Game.EXE\" -x", SteamGameWindowSampler::GameExecutable{"Game.EXE", "Game"}},
      {"C:\\Windows\\system32\\winedevice.exe", std::nullopt},
      {"C:\\Steam\\steamapps\\common\\Game\\readme.txt", std::nullopt},
      {wrapped, std::nullopt},
      {"/usr/lib/wine/wine64 " + wrapped, std::nullopt},
      {"\"C:\\kelmar-input-source\\kelmar-input-source-launch.exe\" C:\\Steam\\steamapps\\common\\G\\G.exe", std::nullopt},
      {"/home/u/bottles/steam/drive_c/kelmar-input-source/kelmar-input-source-launch.exe "
       "C:\\Steam\\steamapps\\common\\G\\G.exe",
       std::nullopt},
      // Another program's name that merely ends like the wrapper's is not the wrapper.
      {"C:\\x-kelmar-input-source\\kelmar-input-source-launch.exe C:\\Steam\\steamapps\\common\\G\\G.exe",
       SteamGameWindowSampler::GameExecutable{"G.exe", "G"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SteamGameWindowSampler::gameExecutable(c.command), c.expected) << c.command;

  // The result is in ascending process id, so 7 comes before 30 although it was given second, and
  // 9 drops out because it is no game.
  const auto hosts = SteamGameWindowSampler::hostProcesses(
      {{30, "C:\\Steam\\steamapps\\common\\B\\B.exe"}, {7, "C:\\Steam\\steamapps\\common\\A.exe"}, {9, "explorer.exe"}});
  EXPECT_EQ(hosts, (std::vector<Host>{{7, "A.exe", std::nullopt}, {30, "B.exe", "B"}}));
}

TEST(SteamGameWindowSampler, MergeExtendsTheRunningProcessAndKeepsTheFirstWindow) {
  std::vector<SteamGameWindowObservation> list;
  const Host game{40, "Game.exe", "Game"};
  // Four samples fold into one observation: first seen at 0 s, last seen at 6 s, first window at 2
  // s. The window lost at 4 s and back at 6 s does not move that time.
  list = SteamGameWindowSampler::merge({game}, {}, list, kWindowT0);
  list = SteamGameWindowSampler::merge({game}, {40}, list, kWindowT0 + seconds(2));
  list = SteamGameWindowSampler::merge({game}, {}, list, kWindowT0 + seconds(4));
  list = SteamGameWindowSampler::merge({game}, {40}, list, kWindowT0 + seconds(6));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], windowObservation("Game.exe", 40, kWindowT0, kWindowT0 + seconds(6), kWindowT0 + seconds(2)));
  // Another name under the same id is another process.
  list = SteamGameWindowSampler::merge({{40, "game.exe", std::nullopt}}, {}, list, kWindowT0 + seconds(8));
  EXPECT_EQ(list.size(), 2u);
}

TEST(SteamGameWindowSampler, AReusedProcessIDDoesNotExtendAnOldObservation) {
  // After a reload the list is newest first, so the last observation of an id and name
  // in list order is the oldest one: a process that reuses the id days later must not
  // stretch it over those days, nor take its window.
  const auto old = windowObservation("Game.exe", 40, kWindowT0 - std::chrono::hours(72),
                                     kWindowT0 - std::chrono::hours(71), kWindowT0 - std::chrono::hours(72));
  const auto recent = windowObservation("Game.exe", 40, kWindowT0 - seconds(10), kWindowT0 - seconds(2));
  // Two entries match by id and name. The one last seen 2 s ago is extended to the present, while
  // the one last seen 71 hours ago stays as it was.
  auto list = SteamGameWindowSampler::merge({{40, "Game.exe", "Game"}}, {}, {recent, old}, kWindowT0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].lastSeenAt, kWindowT0);
  EXPECT_EQ(list[1], old);

  // With just the old entry left, the gap of 71 hours is too long to bridge. A new observation is
  // appended behind it and starts without a window.
  list = SteamGameWindowSampler::merge({{40, "Game.exe", "Game"}}, {}, {old}, kWindowT0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], old);
  EXPECT_EQ(list[1], windowObservation("Game.exe", 40, kWindowT0, kWindowT0));
  EXPECT_FALSE(list[1].sawWindow());
}

TEST(SteamGameWindowObservationStore, SavesTheNewest200AndReadsStrictly) {
  testing::TempDir dir;
  const auto url = dir / "compatibility/window-observations.json";
  std::vector<SteamGameWindowObservation> many;
  for (int i = 0; i < 250; ++i) {
    // The ids rise with the start times, so the newest 200 of 250 are ids 249 down to 50. The
    // extra 700 ms show that saving drops fractions: 249.7 s comes back as 249 s.
    many.push_back(windowObservation("G.exe", i, kWindowT0 + seconds(i), kWindowT0 + seconds(i) + milliseconds(700)));
  }
  many[249].firstWindowAt = kWindowT0 + seconds(300);
  SteamGameWindowObservationStore::save(many, url, kWindowT0 + seconds(500));
  const auto loaded = SteamGameWindowObservationStore::load(url);
  ASSERT_EQ(loaded.size(), 200u);
  EXPECT_EQ(loaded.front().hostProcessID, 249);
  EXPECT_EQ(loaded.back().hostProcessID, 50);
  EXPECT_EQ(loaded.front().lastSeenAt, kWindowT0 + seconds(249));  // whole seconds
  EXPECT_EQ(loaded.front().firstWindowAt, kWindowT0 + seconds(300));
  const auto document = Json::parse(testing::readFile(url));
  EXPECT_EQ(document["schemaVersion"], 1);
  // The base time is 22:13:20 UTC, and the save happens 500 s later, at 22:21:40.
  EXPECT_EQ(document["updatedAt"], "2023-11-14T22:21:40Z");
  // Entry 1 is id 248, which had no window. An absent time is left out of the file instead of
  // being written as null.
  EXPECT_FALSE(document["observations"][1].contains("firstWindowAt"));
  EXPECT_NE(testing::readFile(url).find("\n  "), std::string::npos);

  auto other = document;
  // The version number does not gate reading: with 2 in place of 1 all 200 entries still load.
  other["schemaVersion"] = 2;
  testing::writeFile(url, Json::write(other));
  EXPECT_EQ(SteamGameWindowObservationStore::load(url).size(), 200u);
  // One entry without a required time empties the whole result instead of being skipped. A caller
  // therefore sees a damaged store the same way as a missing one.
  other["observations"][3].erase("lastSeenAt");
  testing::writeFile(url, Json::write(other));
  EXPECT_TRUE(SteamGameWindowObservationStore::load(url).empty());
  EXPECT_TRUE(SteamGameWindowObservationStore::load(dir / "missing.json").empty());
}

TEST(SteamGameWindowObservationStore, ASaveWhoseFolderCannotBeMadeThrows) {
  testing::TempDir dir;
  testing::writeFile(dir / "compatibility", "a file where the folder belongs");
  // Even an empty list needs the folder, so the save throws. The observation loop relies on being
  // able to outlive this and save again later.
  EXPECT_ANY_THROW(SteamGameWindowObservationStore::save({}, dir / "compatibility/window-observations.json", kWindowT0));
  EXPECT_EQ(testing::readFile(dir / "compatibility"), "a file where the folder belongs");
}

TEST(SteamGameWindowAttribution, SamplesBelongToExactlyOneRun) {
  // The run's name differs from the observation's in case, and the two still match.
  const auto run = windowRecord("a", "game.exe", kWindowT0, kWindowT0 + seconds(60));
  const std::vector<Record> all = {run};
  const auto at = [&](Date first, Date last, std::optional<Date> window = std::nullopt) {
    return std::vector<SteamGameWindowObservation>{windowObservation("Game.exe", 5, first, last, window)};
  };
  // The observation may start up to 2 s before the run and end 3 s after it. The current time
  // passed here lies before the run's end, so the recorded end is what counts for a finished run.
  EXPECT_EQ(SteamGameWindowAttribution::showedWindow(run, all, at(kWindowT0 - seconds(2), kWindowT0 + seconds(63),
                                                                    kWindowT0 + seconds(5)),
                                                     kWindowT0),
            true);
  // An attributed observation without a window gives a firm false. That differs from the empty
  // answer below, where no observation belongs to the run.
  EXPECT_EQ(SteamGameWindowAttribution::showedWindow(run, all, at(kWindowT0 - seconds(2), kWindowT0 + seconds(10)), kWindowT0),
            false);
  // Starting 2.5 s early is already too much, as is ending 4 s late in the next check.
  EXPECT_EQ(SteamGameWindowAttribution::samples(run, all, at(kWindowT0 - milliseconds(2500), kWindowT0 + seconds(10)),
                                                kWindowT0),
            std::nullopt);
  EXPECT_EQ(SteamGameWindowAttribution::samples(run, all, at(kWindowT0, kWindowT0 + seconds(64)), kWindowT0), std::nullopt);
  EXPECT_EQ(SteamGameWindowAttribution::samples(run, all, {}, kWindowT0), std::nullopt);

  // One observation over two runs of the same executable answers neither.
  const auto second = windowRecord("b", "GAME.EXE", kWindowT0 + seconds(30), kWindowT0 + seconds(60));
  // From 0 to 40 s the observation fits the first run alone, but it also overlaps the second,
  // which starts at 30 s. The second run cannot claim it either, since it began 30 s too early.
  const auto spanning = at(kWindowT0, kWindowT0 + seconds(40));
  EXPECT_EQ(SteamGameWindowAttribution::samples(run, {run, second}, spanning, kWindowT0), std::nullopt);
  EXPECT_EQ(SteamGameWindowAttribution::samples(second, {run, second}, spanning, kWindowT0), std::nullopt);

  // A run without an end is judged against the current time.
  const auto open = windowRecord("c", "game.exe", kWindowT0, std::nullopt);
  // At 18 s the last sighting at 20 s is 2 s ahead, within the slack of 3 s. At 16 s it is 4 s
  // ahead, and the observation no longer belongs to the run.
  EXPECT_EQ(SteamGameWindowAttribution::showedWindow(open, {open}, at(kWindowT0, kWindowT0 + seconds(20)),
                                                     kWindowT0 + seconds(18)),
            false);
  EXPECT_EQ(SteamGameWindowAttribution::showedWindow(open, {open}, at(kWindowT0, kWindowT0 + seconds(20)),
                                                     kWindowT0 + seconds(16)),
            std::nullopt);
}

}  // namespace
}  // namespace kelmar::evidence
