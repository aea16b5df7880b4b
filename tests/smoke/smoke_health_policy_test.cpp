// The smoke mode's health verdict over process samples and log text, the sampling rule,
// and the log checkpoint on real files (grown, rotated, truncated, deleted, created).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "smoke/SteamGatewaySmokeHealthPolicy.h"
#include "smoke/SteamGatewaySmokeLogCheckpoint.h"
#include "support/TestSupport.h"

namespace kelmar::smoke {
namespace {

namespace fs = std::filesystem;
namespace Policy = SteamGatewaySmokeHealthPolicy;
using steam::SteamProcessSnapshot;
using steam::SteamWindowSnapshot;

// Builds synthetic Steam process samples and real log files, then compares the sampling rule, the
// health verdict and the log checkpoint with exact expected values. Samples are laid out in
// seconds after the fixed instant below, so no result depends on the wall clock. The checkpoint
// tests share one order: write logs, capture, change the files, read the delta. What the delta
// yields, appended texts and read failure reasons, is also what the verdict takes beside the
// samples, and one test passes it straight through.
const auto kStart = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

// A sample that counts as user-ready: both PIDs set and a titled window owned by the Steam PID.
// Tests start from it and spoil one field, so an extra failure reason points at that field.
SteamProcessSnapshot ready(double atSeconds, int32_t steam = 100, int32_t webhelper = 200) {
  SteamProcessSnapshot s;
  s.steamPID = steam;
  s.webhelperPID = webhelper;
  s.processCount = 2;
  // system_clock ticks are integral, so fractional seconds need the explicit cast, which cuts off
  // anything finer than a tick.
  s.sampledAt = kStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                             std::chrono::duration<double>(atSeconds));
  s.window = SteamWindowSnapshot{"Steam", 640, 400, steam, "steam.exe"};
  return s;
}

// The samples span (count - 1) * step seconds: series(13, 1) runs from 0 to 12 and so just fills
// the 12-second window, while a twelfth sample would end at 11.
std::vector<SteamProcessSnapshot> series(int count, double step) {
  std::vector<SteamProcessSnapshot> snapshots;
  for (int i = 0; i < count; ++i) snapshots.push_back(ready(i * step));
  return snapshots;
}

// The expected pairs follow from a 12-second window: an interval of 5 needs ceil(12 / 5) = 3 gaps,
// hence 4 samples, and an interval of 2 needs 7, which overrides a requested 5. A larger request
// such as 20 stands. At 12 or 30 seconds the minimum of 3 samples takes over. Intervals below 1,
// infinite or not a number become 1.
TEST(SmokeSampling, IntervalAndCountFollowTheStabilityWindow) {
  struct Case {
    std::optional<int64_t> count;
    std::optional<double> interval;
    Policy::SamplingConfiguration expected;
  } cases[] = {
      {std::nullopt, std::nullopt, {13, 1}}, {1, std::nullopt, {13, 1}},  {5, 2, {7, 2}},
      {20, std::nullopt, {20, 1}},           {std::nullopt, 0.2, {13, 1}}, {std::nullopt, 0.5, {13, 1}},
      {std::nullopt, 5, {4, 5}},             {std::nullopt, 12, {3, 12}},  {2, 30, {3, 30}},
      {std::nullopt, 0, {13, 1}},            {std::nullopt, -4, {13, 1}},  {-7, 1, {13, 1}},
      {std::nullopt, std::numeric_limits<double>::infinity(), {13, 1}},
      {std::nullopt, std::numeric_limits<double>::quiet_NaN(), {13, 1}},
  };
  for (const auto& c : cases) {
    // The -999 only labels an absent value in a failure message; the policy gets the empty
    // optional itself.
    SCOPED_TRACE(::testing::Message() << c.count.value_or(-999) << " / " << c.interval.value_or(-999));
    EXPECT_EQ(Policy::samplingConfiguration(c.count, c.interval), c.expected);
  }
}

// Each case is built to trip as few checks as it can. Samples at 0 and 20 seconds cover the window
// but are too few; thirteen over 11.9 seconds are enough but too short. With no samples at all the
// count and both PID reasons are expected, but neither the coverage nor the readiness one.
TEST(SmokeHealth, ReasonsComeInTheirOrderOnce) {
  auto noWebhelper = series(13, 1);
  noWebhelper[4].webhelperPID.reset();
  auto recovery = series(13, 1);
  // Two samples carry a recovery title, yet the reason is expected once. These samples also stop
  // counting as user-ready, hence the second reason in that case.
  recovery[2].window->title = "Steam WebHelper";
  recovery[7].window->title = "steamwebhelper";
  auto changed = series(13, 1);
  // The window still names 100 as its owner, and the case expects the PID reason alone: this
  // mismatch does not make the sample unready.
  changed[6].steamPID = 101;
  auto bootstrap = series(13, 1);
  bootstrap[0].window->title = "Steam - Updating";
  struct Case {
    const char* name;
    std::vector<SteamProcessSnapshot> snapshots;
    std::vector<std::string> texts;
    std::vector<std::string> readFailures;
    std::vector<std::string> reasons;
    int64_t restarts;
  } cases[] = {
      {"healthy", series(13, 1), {}, {}, {}, 0},
      {"two samples twenty seconds apart", {ready(0), ready(20)}, {}, {}, {"fewer than 3 stability samples"}, 0},
      {"thirteen samples over 11.9 s", series(13, 11.9 / 12), {}, {}, {"stability sampling covered fewer than 12 seconds"}, 0},
      {"a sample without its web helper",
       noWebhelper,
       {},
       {},
       {"Steam UI was not user-ready in every stability sample",
        "Steam webhelper PID changed or disappeared during stability sampling"},
       0},
      {"the recovery window",
       recovery,
       {},
       {},
       {"Steam webhelper recovery window detected", "Steam UI was not user-ready in every stability sample"},
       0},
      {"a changed Steam PID", changed, {}, {}, {"Steam PID changed or disappeared during stability sampling"}, 0},
      {"the bootstrap window", bootstrap, {}, {}, {"Steam UI was not user-ready in every stability sample"}, 0},
      {"no samples",
       {},
       {},
       {},
       {"fewer than 3 stability samples", "Steam PID changed or disappeared during stability sampling",
        "Steam webhelper PID changed or disappeared during stability sampling"},
       0},
      {"one restart is tolerated", series(13, 1), {"x RESTART WebHelper Process y"}, {}, {}, 1},
      {"two restarts in one file",
       series(13, 1),
       {"restart webhelper process\nrestart webhelper process"},
       {},
       {"Steam webhelper restarted repeatedly"},
       2},
      {"two restarts across files",
       series(13, 1),
       {"Restart webhelper process", "restart webhelper process"},
       {},
       {"Steam webhelper restarted repeatedly"},
       2},
      {"init timed out and offscreen context",
       series(13, 1),
       {"Timed out waiting for webhelper init", "FAILED creating offscreen shared JS context"},
       {},
       {"Steam webhelper initialization timed out", "Steam webhelper offscreen context creation failed"},
       0},
      {"read failures after own reasons, each once",
       {ready(0), ready(20)},
       {},
       {"Steam log read failed during smoke: console_log.txt", "fewer than 3 stability samples",
        "Steam log read failed during smoke: console_log.txt"},
       {"fewer than 3 stability samples", "Steam log read failed during smoke: console_log.txt"},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto verdict = Policy::assess(c.snapshots, c.texts, c.readFailures);
    // Vector equality checks order and repeats too. In the last case three read failures go in,
    // one equal to the policy's own reason and two equal to each other, and two reasons come out,
    // the policy's own first.
    EXPECT_EQ(verdict.failureReasons, c.reasons);
    // Restarts are summed over all texts and matched without regard to case; the count is reported
    // even when a single restart causes no failure.
    EXPECT_EQ(verdict.webhelperRestartCount, c.restarts);
    // Counts the samples taken, including those that were not ready.
    EXPECT_EQ(verdict.stableSampleCount, static_cast<int64_t>(c.snapshots.size()));
  }
}

// The checkpoint over a bottle folder in a temporary folder.
class SmokeLogCheckpoint : public ::testing::Test {
 protected:
  fs::path log(const char* name) const { return prefix.path() / SteamGatewaySmokeLogCheckpoint::kLogFolder / name; }
  // The pattern repeats every 23 bytes ('a' to 'w', or 'A' to 'W'), so a slice that starts a few
  // bytes off does not compare equal.
  static std::string bytes(size_t count, char first) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text.push_back(static_cast<char>(first + i % 23));
    return text;
  }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next read. Append mode keeps the same file, which the checkpoint must see as growth.
  static void append(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
  }
  kelmar::testing::TempDir prefix;
};

TEST_F(SmokeLogCheckpoint, AGrownLogYieldsExactlyItsNewBytes) {
  const std::string before = bytes(1000, 'a');
  const std::string added = bytes(500, 'A');
  kelmar::testing::writeFile(log("console_log.txt"), before);
  const auto checkpoint = SteamGatewaySmokeLogCheckpoint::capture(prefix.path());
  // An assertion, since the lines below index both entries. Entry 0 is steamui_html.txt and entry
  // 1 console_log.txt, whether or not the files exist.
  ASSERT_EQ(checkpoint.entries.size(), 2u);
  EXPECT_EQ(checkpoint.entries[0].url, log("steamui_html.txt"));
  EXPECT_EQ(checkpoint.entries[0].offset, 0u);
  EXPECT_FALSE(checkpoint.entries[0].identity);
  EXPECT_EQ(checkpoint.entries[1].offset, 1000u);
  EXPECT_TRUE(checkpoint.entries[1].identity);
  // The tail is the last 128 bytes before the offset, here bytes 872 to 999.
  EXPECT_EQ(checkpoint.entries[1].tailData, before.substr(1000 - 128));
  append(log("console_log.txt"), added);
  const auto delta = checkpoint.readDelta();
  EXPECT_EQ(delta.appendedLogTexts, std::vector<std::string>{added});
  EXPECT_TRUE(delta.logReadFailureReasons.empty());
}

TEST_F(SmokeLogCheckpoint, ASmallLogKeepsItsWholeTail) {
  const std::string text = bytes(100, 'a');
  kelmar::testing::writeFile(log("steamui_html.txt"), text);
  const auto checkpoint = SteamGatewaySmokeLogCheckpoint::capture(prefix.path());
  EXPECT_EQ(checkpoint.entries[0].tailData, text);
  // An unchanged log adds no text at all, rather than an empty string.
  EXPECT_TRUE(checkpoint.readDelta().appendedLogTexts.empty());
}

// Each change breaks a different sign that the file merely grew, so the old offset means nothing
// and reading must restart at byte 0.
TEST_F(SmokeLogCheckpoint, WithoutContinuityTheWholeCurrentFileCounts) {
  struct Case {
    const char* name;
    std::function<std::string(const fs::path&)> change;  // returns the file's new content
  } cases[] = {
      {"rotated to a new file",
       [](const fs::path& path) {
         // Renaming keeps the old file alive, so the new one cannot take over its identity. At
         // 1200 bytes it is longer than the offset of 1000, so size alone would look like growth.
         fs::rename(path, path.string() + ".old");
         kelmar::testing::writeFile(path, bytes(1200, 'R'));
         return bytes(1200, 'R');
       }},
      {"truncated below the checkpoint",
       [](const fs::path& path) {
         std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes(300, 'T');
         return bytes(300, 'T');
       }},
      {"rewritten before the checkpoint",
       [](const fs::path& path) {
         std::string text = bytes(1000, 'a');
         // Byte 990 lies inside the remembered tail (872 to 999). The file stays the same and
         // grows to 1003 bytes, so only comparing the tail reveals the rewrite.
         text[990] = '#';
         text += "new";
         // Opening for both input and output overwrites in place without truncating.
         std::fstream(path, std::ios::binary | std::ios::in | std::ios::out) << text;
         return text;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one prefix, so logs of the previous case must go before the next capture.
    fs::remove_all(prefix.path() / "drive_c");
    kelmar::testing::writeFile(log("console_log.txt"), bytes(1000, 'a'));
    const auto checkpoint = SteamGatewaySmokeLogCheckpoint::capture(prefix.path());
    const std::string now = c.change(log("console_log.txt"));
    const auto delta = checkpoint.readDelta();
    EXPECT_EQ(delta.appendedLogTexts, std::vector<std::string>{now});
    EXPECT_TRUE(delta.logReadFailureReasons.empty());
  }
}

TEST_F(SmokeLogCheckpoint, DeletedLogsAreReasonsAndCreatedOnesCountWhole) {
  kelmar::testing::writeFile(log("steamui_html.txt"), "present at capture");
  const auto checkpoint = SteamGatewaySmokeLogCheckpoint::capture(prefix.path());
  fs::remove(log("steamui_html.txt"));
  kelmar::testing::writeFile(log("console_log.txt"), "created since\xff");
  const auto delta = checkpoint.readDelta();
  EXPECT_EQ(delta.logReadFailureReasons,
            std::vector<std::string>{"Steam log disappeared during smoke: steamui_html.txt"});
  // The byte 0xff is not valid UTF-8 and comes back as the replacement character U+FFFD, encoded
  // as ef bf bd.
  EXPECT_EQ(delta.appendedLogTexts, std::vector<std::string>{"created since\xef\xbf\xbd"});
  // The samples are healthy, so the vanished log alone is enough to fail the verdict.
  EXPECT_FALSE(Policy::assess(series(13, 1), delta.appendedLogTexts, delta.logReadFailureReasons)
                   .failureReasons.empty());
}

TEST_F(SmokeLogCheckpoint, LogsAbsentBeforeAndAfterAreNoProblemAndUnreadableOnesAre) {
  // A default checkpoint has no entries and therefore nothing to read.
  EXPECT_TRUE(SteamGatewaySmokeLogCheckpoint{}.readDelta().appendedLogTexts.empty());
  const auto nothing = SteamGatewaySmokeLogCheckpoint::capture(prefix.path()).readDelta();
  EXPECT_TRUE(nothing.appendedLogTexts.empty());
  EXPECT_TRUE(nothing.logReadFailureReasons.empty());
  // A folder where a log belongs cannot be checkpointed.
  fs::create_directories(log("console_log.txt"));
  const auto checkpoint = SteamGatewaySmokeLogCheckpoint::capture(prefix.path());
  EXPECT_EQ(checkpoint.entries[1].captureFailureReason, "Steam log checkpoint failed for console_log.txt");
  EXPECT_EQ(checkpoint.entries[1].offset, 0u);
  // Capture does not throw on the folder; it keeps the reason in the entry, and the delta hands it
  // on once.
  EXPECT_EQ(checkpoint.readDelta().logReadFailureReasons,
            std::vector<std::string>{"Steam log checkpoint failed for console_log.txt"});
}

}  // namespace
}  // namespace kelmar::smoke
