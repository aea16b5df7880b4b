// The session log evidence attacher: the session log names and spans, the bounded
// reader, which records are scanned, and the evidence written from real log files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include "evidence/SteamSessionLogEvidenceAttacher.h"
#include "support/TestSupport.h"

namespace kelmar::evidence {
namespace {

namespace Attacher = SteamSessionLogEvidenceAttacher;
using Date = std::chrono::system_clock::time_point;
using Record = history::LocalCompatibilityRunRecord;
using history::LocalCompatibilityBackend;
using std::chrono::seconds;

// Turns session logs on disk into evidence on run records. A log's name gives its start and its
// modification time gives its end, and a record that awaits a scan takes evidence from a log whose
// span covers its whole run. The log text is read within a size limit, its lines are matched to
// the run's process id, and window observations supply the window verdict. A scanned record
// carries the scanner version, which keeps it from being scanned again. Attaching also refreshes
// the window verdict of runs that ended recently.
const Date kSessionT0 = Date(seconds(1'704'164'645));  // 2024-01-02T03:04:05Z

// Backdates a file, because its modification time is read as the session's end. The access time is
// set along with it, as utimes takes both.
void setModified(const std::filesystem::path& url, Date when) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  const timeval times[2] = {{micros / 1'000'000, micros % 1'000'000}, {micros / 1'000'000, micros % 1'000'000}};
  ASSERT_EQ(::utimes(url.c_str(), times), 0);
}

Record sessionRecord(std::string id, std::int64_t pid, LocalCompatibilityBackend backend, std::optional<std::int32_t> exit,
                     Date start, std::optional<double> duration = 30) {
  Record record;
  record.id = std::move(id);
  record.steamAppID = 100;
  record.executableName = "Game.exe";
  record.executablePath = "C:\\Steam\\steamapps\\common\\Game\\Game.exe";
  record.processID = pid;
  record.backend = backend;
  record.startedAt = start;
  // The end is kept in whole seconds, so a duration of 15.5 s ends the run after 15 s. A record
  // without a duration still ends, after 30 s.
  record.endedAt = start + seconds(duration ? std::int64_t(*duration) : 30);
  record.durationSeconds = duration;
  record.exitCode = exit;
  return record;
}

TEST(SteamSessionLogEvidenceAttacher, SessionLogNames) {
  struct Case {
    const char* name;
    std::optional<Date> start;
  };
  // The name must match in case and have a hyphen after the bottle identifier, but what follows
  // that hyphen may be empty or contain further hyphens. A stamp with month 13 has the right shape
  // and is still refused.
  const std::vector<Case> cases = {
      {"20240102T030405Z-steam-1a2b3c4d.log", kSessionT0},
      {"20240102T030405Z-steam-a-b.log", kSessionT0},
      {"20240102T030405Z-steam-.log", kSessionT0},
      {"20240102T030405Z-steam.log", std::nullopt},
      {"20240102T030405Z-steam-1a2b3c4d.LOG", std::nullopt},
      {"20240102T030405Z-Steam-1a2b3c4d.log", std::nullopt},
      {"20240102T030405Z-other-1a2b3c4d.log", std::nullopt},
      {"20241302T030405Z-steam-1a2b3c4d.log", std::nullopt},
      {"2024-01-02-steam-1a2b3c4d.log", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Attacher::sessionStart(c.name, "steam"), c.start) << c.name;
  // A bottle identifier with a hyphen never matches.
  EXPECT_EQ(Attacher::sessionStart("20240102T030405Z-my-bottle-x.log", "my-bottle"), std::nullopt);

  testing::TempDir dir;
  testing::writeFile(dir / "20240102T030405Z-steam-1a2b3c4d.log", "x");
  testing::writeFile(dir / "20240102T030405Z-steam.log", "x");
  testing::writeFile(dir / "notes.txt", "x");
  // The time is set after the file is written, since writing would move it to the present.
  setModified(dir / "20240102T030405Z-steam-1a2b3c4d.log", kSessionT0 + seconds(100));
  const auto logs = Attacher::sessionLogs(dir.path(), "steam");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].startedAt, kSessionT0);
  EXPECT_EQ(logs[0].endedAt, kSessionT0 + seconds(100));
  EXPECT_TRUE(Attacher::sessionLogs(dir / "missing", "steam").empty());

  // Both ends are inclusive: a run that fills the span exactly is covered, and one second beyond
  // either end is not. A run without an end cannot be covered.
  const Attacher::SessionLog log{dir / "x.log", kSessionT0, kSessionT0 + seconds(100)};
  EXPECT_TRUE(log.covers(kSessionT0, kSessionT0 + seconds(100)));
  EXPECT_FALSE(log.covers(kSessionT0, kSessionT0 + seconds(101)));
  EXPECT_FALSE(log.covers(kSessionT0 - seconds(1), kSessionT0 + seconds(50)));
  EXPECT_FALSE(log.covers(kSessionT0, std::nullopt));
}

TEST(SteamSessionLogEvidenceAttacher, ScannedTextIsWholeUpTo20MiBThenHeadAndTail) {
  testing::TempDir dir;
  const auto exact = dir / "exact.log";
  // Exactly at the limit the text comes back whole, including its last line, which has no line
  // break.
  std::string text(Attacher::kWholeLogLimit, 'a');
  text[100] = '\n';
  testing::writeFile(exact, text);
  EXPECT_EQ(Attacher::scannedText(exact), text);

  const auto large = dir / "large.log";
  // One byte over the limit switches to head and tail.
  text.push_back('z');
  // A line that straddles the end of the head, and one that straddles the start of the tail.
  text[Attacher::kHeadBytes - 10] = '\n';
  const auto tailStart = text.size() - Attacher::kTailBytes;
  // The first six bytes of the tail, up to and including this break, finish a line whose start was
  // cut away. The tail therefore begins at the seventh byte and runs to the end of the file.
  text[tailStart + 5] = '\n';
  testing::writeFile(large, text);
  const auto scanned = Attacher::scannedText(large);
  ASSERT_TRUE(scanned);
  const std::string expected =
      text.substr(0, Attacher::kHeadBytes - 10) + "\n" + text.substr(tailStart + 6, Attacher::kTailBytes - 6);
  EXPECT_EQ(scanned->size(), expected.size());
  // A plain comparison keeps a mismatch from printing megabytes of text. The size check before it
  // gives the useful hint.
  EXPECT_TRUE(*scanned == expected);

  // The byte 0xff cannot occur in UTF-8, and a single one makes the whole log unreadable.
  testing::writeFile(dir / "bad.log", "ok\xff\n");
  EXPECT_EQ(Attacher::scannedText(dir / "bad.log"), std::nullopt);
  EXPECT_EQ(Attacher::scannedText(dir / "missing.log"), std::nullopt);
  // A blocking open of a pipe for reading waits for a writer, and none comes here. The reader has
  // to give up on it without hanging.
  ASSERT_EQ(::mkfifo((dir / "pipe.log").c_str(), 0600), 0);
  EXPECT_EQ(Attacher::scannedText(dir / "pipe.log"), std::nullopt);
}

TEST(SteamSessionLogEvidenceAttacher, WhichRecordsAreScanned) {
  struct Case {
    LocalCompatibilityBackend backend;
    std::optional<std::int32_t> exit;
    std::optional<double> duration;
    bool needsEvidence;
    bool checkOnly;
  };
  // For a clean exit the backend decides: wineBuiltin needs a known duration of at most 15 s,
  // wineMetalGL qualifies even after 500 s, and dxvk gets just the start-up check. A non-zero exit
  // asks for full evidence, while a missing exit code asks for none.
  const std::vector<Case> cases = {
      {LocalCompatibilityBackend::wineBuiltin, 0, 15.0, true, false},
      {LocalCompatibilityBackend::wineBuiltin, 0, 15.5, false, false},
      {LocalCompatibilityBackend::wineBuiltin, 0, std::nullopt, false, false},
      {LocalCompatibilityBackend::wineMetalGL, 0, 500, true, false},
      {LocalCompatibilityBackend::dxvk, 0, 10, false, true},
      {LocalCompatibilityBackend::dxvk, 1, 10, true, false},
      {LocalCompatibilityBackend::d3DMetal, -1073741819, 10, true, false},
      {LocalCompatibilityBackend::dxmt, std::nullopt, 10, false, false},
      {LocalCompatibilityBackend::mesaGL, 0, 10, false, false},
  };
  for (const auto& c : cases) {
    auto record = sessionRecord("r", 32, c.backend, c.exit, kSessionT0, c.duration);
    EXPECT_EQ(Attacher::needsEvidence(record), c.needsEvidence) << int(c.backend) << " " << c.exit.value_or(99);
    EXPECT_EQ(Attacher::needsInitializationCheckOnly(record), c.checkOnly) << int(c.backend);
    // A record waits for a scan when either reason holds, and the table has no row where both do.
    EXPECT_EQ(Attacher::awaitsScan(record), c.needsEvidence || c.checkOnly);
  }
  auto scanned = sessionRecord("r", 32, LocalCompatibilityBackend::dxvk, 1, kSessionT0);
  scanned.logEvidence = history::SteamGameLogEvidence{};
  // Evidence from an older scanner version makes the record a candidate again, and the current
  // version, 11, settles it.
  scanned.logEvidence->scannerVersion = 10;
  EXPECT_TRUE(Attacher::needsEvidence(scanned));
  scanned.logEvidence->scannerVersion = 11;
  EXPECT_FALSE(Attacher::needsEvidence(scanned));
  scanned.endedAt.reset();
  // The evidence is removed so that the missing end is the sole reason left for not scanning.
  scanned.logEvidence.reset();
  EXPECT_FALSE(Attacher::awaitsScan(scanned));
}

class SessionLogAttachTest : public ::testing::Test {
 protected:
  // Puts a log into the folder that the tests hand to the attacher, with the given time as its
  // session end.
  std::filesystem::path writeLog(const std::string& name, const std::string& text, Date modified) {
    const auto url = dir_ / name;
    testing::writeFile(url, text);
    setModified(url, modified);
    return url;
  }
  testing::TempDir dir_;
};

TEST_F(SessionLogAttachTest, EvidenceFromTheCoveringLogForTheRunsProcess) {
  // The first field of a log line is the process id in hexadecimal, so 0020 is the crashed run's
  // 0x20. The line of 0030 belongs to the other record and must not raise the count above 1. The
  // DXVK line carries no process id at all.
  writeLog("20240102T030405Z-steam-aaaaaaaa.log",
           "0020:0024:err:module:import_dll Library d3dx9_43.dll not found\n"
           "0030:0034:err:module:import_dll Library other.dll not found\n"
           "Failed to initialize DXVK\n",
           kSessionT0 + seconds(200));
  const auto crashed = sessionRecord("crashed", 0x20, LocalCompatibilityBackend::dxvk, -1073741819, kSessionT0 + seconds(10));
  auto later = sessionRecord("later", 0x30, LocalCompatibilityBackend::dxvk, 1, kSessionT0 + seconds(500));
  const std::vector<SteamGameWindowObservation> windows = {
      {"Game.exe", 5, kSessionT0 + seconds(10), kSessionT0 + seconds(38), kSessionT0 + seconds(12)}};
  // The current time lies 2960 s after the crashed run's end, far beyond the 600 s in which
  // verdicts are refreshed. The window verdict checked below therefore comes from the scan itself.
  const auto out = Attacher::attach({crashed, later}, dir_.path(), "steam", windows, kSessionT0 + seconds(3000));
  ASSERT_EQ(out.size(), 2u);
  ASSERT_TRUE(out[0].logEvidence);
  const auto& evidence = *out[0].logEvidence;
  EXPECT_EQ(evidence.hardErrorCount, 1);
  EXPECT_EQ(evidence.scannerVersion, 11);
  EXPECT_EQ(evidence.showedWindow, true);
  EXPECT_EQ(evidence.backendInitializationFailed, true);
  EXPECT_FALSE(evidence.excerpt.empty());
  // The later run lies outside the log's span: it stays a candidate, unchanged.
  EXPECT_EQ(out[1], later);

  // Scanned once, the record is not scanned again.
  EXPECT_FALSE(Attacher::needsEvidence(out[0]));
  EXPECT_EQ(Attacher::attachingEvidence(out, dir_.path(), "steam", windows)[0], out[0]);
}

TEST_F(SessionLogAttachTest, QuietExitsKeepOnlyTheLegacyContextFlagAndAnUnknownBackendSpoilsTheStartUpCheck) {
  writeLog("20240102T030405Z-steam-aaaaaaaa.log",
           "0020:0024:err:module:import_dll Library x.dll not found\n"
           "Failed to initialize DXVK\n",
           kSessionT0 + seconds(200));
  const auto quiet = sessionRecord("quiet", 0x20, LocalCompatibilityBackend::wineBuiltin, 0, kSessionT0 + seconds(10), 10);
  const auto dxvk = sessionRecord("dxvk", 0x40, LocalCompatibilityBackend::dxvk, 0, kSessionT0 + seconds(50), 10);
  const auto unknown = sessionRecord("unknown", 0x50, LocalCompatibilityBackend::unknown, 0, kSessionT0 + seconds(70), 10);
  const auto out = Attacher::attachingEvidence({quiet, dxvk, unknown}, dir_.path(), "steam", {});
  ASSERT_TRUE(out[0].logEvidence);
  // The log does hold an error line for process 0x20, but after a clean exit it is neither counted
  // nor quoted.
  EXPECT_EQ(out[0].logEvidence->hardErrorCount, 0);
  EXPECT_TRUE(out[0].logEvidence->excerpt.empty());
  EXPECT_EQ(out[0].logEvidence->showedWindow, std::nullopt);
  ASSERT_TRUE(out[1].logEvidence);
  // The failure line names no process, and the session also held a run whose backend is unknown.
  // The line cannot be pinned on the dxvk run, so the answer stays open instead of becoming false.
  EXPECT_EQ(out[1].logEvidence->backendInitializationFailed, std::nullopt);

  // The same log with the dxvk run as the sole record leaves no such doubt, and the failure is
  // proven.
  const auto alone = Attacher::attachingEvidence({dxvk}, dir_.path(), "steam", {});
  ASSERT_TRUE(alone[0].logEvidence);
  EXPECT_EQ(alone[0].logEvidence->backendInitializationFailed, true);
}

TEST_F(SessionLogAttachTest, TwoCoveringLogsKeepTheStoredCounts) {
  const std::string text = "0020:0024:err:module:import_dll Library x.dll not found\n";
  // Both logs start at the same second and cover the run from 10 to 40 s, so neither can be chosen
  // as its log.
  writeLog("20240102T030405Z-steam-aaaaaaaa.log", text, kSessionT0 + seconds(200));
  writeLog("20240102T030405Z-steam-bbbbbbbb.log", text, kSessionT0 + seconds(300));
  auto record = sessionRecord("r", 0x20, LocalCompatibilityBackend::dxmt, 3, kSessionT0 + seconds(10));
  record.logEvidence = history::SteamGameLogEvidence{};
  record.logEvidence->hardErrorCount = 7;
  record.logEvidence->softErrorCount = 2;
  record.logEvidence->excerpt = {"kept"};
  const auto out = Attacher::attachingEvidence({record}, dir_.path(), "steam", {});
  ASSERT_TRUE(out[0].logEvidence);
  EXPECT_EQ(out[0].logEvidence->hardErrorCount, 7);
  EXPECT_EQ(out[0].logEvidence->excerpt, std::vector<std::string>{"kept"});
  // The version still moves to 11 although the counts stay, so the record does not come back as a
  // candidate on the next pass.
  EXPECT_EQ(out[0].logEvidence->scannerVersion, 11);
}

TEST(SteamSessionLogEvidenceAttacher, RecentWindowVerdictsFollowTheObservations) {
  auto record = sessionRecord("r", 0x20, LocalCompatibilityBackend::dxmt, 3, kSessionT0);
  record.logEvidence = history::SteamGameLogEvidence{};
  // The stored verdict is out of date on purpose: the observation below shows a window 5 s into
  // the run.
  record.logEvidence->showedWindow = false;
  const std::vector<SteamGameWindowObservation> windows = {
      {"Game.exe", 5, kSessionT0, kSessionT0 + seconds(20), kSessionT0 + seconds(5)}};
  const auto end = *record.endedAt;
  // The refresh reaches back 600 s from the present, inclusive. One second later the record comes
  // back untouched, with its old verdict.
  EXPECT_EQ(Attacher::refreshingRecentWindowVerdicts({record}, windows, end + seconds(600))[0].logEvidence->showedWindow,
            true);
  EXPECT_EQ(Attacher::refreshingRecentWindowVerdicts({record}, windows, end + seconds(601))[0], record);
  // No attributable observation any more: the verdict goes missing too.
  EXPECT_EQ(Attacher::refreshingRecentWindowVerdicts({record}, {}, end)[0].logEvidence->showedWindow, std::nullopt);
  // A clean exit on another backend keeps no window verdict to refresh.
  record.exitCode = 0;
  EXPECT_EQ(Attacher::refreshingRecentWindowVerdicts({record}, windows, end)[0], record);
  // Without a candidate the logs folder is not read, but the refresh still applies.
  record.exitCode = 3;
  // The current version takes the record off the list of candidates, which leaves the refresh as
  // the one step that can change it.
  record.logEvidence->scannerVersion = 11;
  EXPECT_EQ(Attacher::attach({record}, "/nonexistent", "steam", windows, end)[0].logEvidence->showedWindow, true);
}

}  // namespace
}  // namespace kelmar::evidence
