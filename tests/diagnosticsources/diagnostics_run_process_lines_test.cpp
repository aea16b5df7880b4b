// The run's own Wine lines from real session log files: the process ids and their
// header, the logs that cover the run, and the 256 KiB limit with its head, marker and
// tail.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "TestSupport.h"
#include "diagnosticsources/DiagnosticsRunProcessLines.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using RunSnapshot = history::DiagnosticsCompatibilityRunSnapshot;
using Date = std::chrono::system_clock::time_point;

const Date kLogStart = Date(std::chrono::seconds(1'700'000'000));  // 20231114T221320Z
constexpr const char* kLogName = "20231114T221320Z-steam-1.log";
constexpr const char* kHeader = "# Wine pids 0024,1234; attributed by pid only (pids may be reused)\n";

RunSnapshot linesRun(std::vector<std::int64_t> ids) {
  RunSnapshot snapshot;
  snapshot.processID = 36;
  if (!ids.empty()) {
    snapshot.processes.emplace();
    for (const auto id : ids) snapshot.processes->push_back({.processID = id});
  }
  snapshot.startedAt = kLogStart + std::chrono::seconds(10);
  snapshot.endedAt = kLogStart + std::chrono::seconds(100);
  return snapshot;
}

void writeLog(const fs::path& path, const std::string& text) {
  writeFile(path, text);
  fs::last_write_time(path, std::chrono::file_clock::from_sys(kLogStart + std::chrono::seconds(200)));
}

TEST(DiagnosticsRunProcessLines, SelectsTheRunsProcessesUnderAHeader) {
  const TempDir dir;
  writeLog(dir / kLogName,
           "0024:0030:err:module:import_dll Library x not found\n"
           "0099:00a0:fixme:ntdll:other process\n"
           "1234:1240:warn:seh:dispatch\n"
           "plain text\n");
  writeLog(dir / "20231114T221320Z-other-1.log", "0024:0030:err:module:from another bottle\n");
  const auto snapshot = linesRun({4660, 36, 36, 0, -5, 0x80000000LL});
  EXPECT_EQ(runProcessLines(&snapshot, dir.path()),
            std::string(kHeader) + "0024:0030:err:module:import_dll Library x not found\n1234:1240:warn:seh:dispatch\n");
}

TEST(DiagnosticsRunProcessLines, NothingWithoutARunAnIdOrACoveringLog) {
  const TempDir dir;
  writeLog(dir / kLogName, "0024:0030:err:module:x\n");
  EXPECT_FALSE(runProcessLines(nullptr, dir.path()));
  auto zero = linesRun({});
  zero.processID = 0;
  EXPECT_FALSE(runProcessLines(&zero, dir.path()));
  auto early = linesRun({36});
  early.startedAt = kLogStart - std::chrono::seconds(1);
  EXPECT_FALSE(runProcessLines(&early, dir.path()));
  auto late = linesRun({36});
  late.endedAt = kLogStart + std::chrono::seconds(201);
  EXPECT_FALSE(runProcessLines(&late, dir.path()));
  auto open = linesRun({36});
  open.endedAt.reset();
  EXPECT_FALSE(runProcessLines(&open, dir.path()));
  // Without snapshots the run's own id serves.
  auto own = linesRun({});
  EXPECT_EQ(runProcessLines(&own, dir.path()),
            "# Wine pids 0024; attributed by pid only (pids may be reused)\n0024:0030:err:module:x\n");
}

TEST(DiagnosticsRunProcessLines, CutsTheMiddleOfAnOverLimitSelection) {
  const TempDir dir;
  // 1024 counted bytes per line: 1023 characters and the line feed.
  const std::string line = "0024:0030:trace:x:" + std::string(1023 - 18, 'a');
  std::string exact;
  for (int i = 0; i < 256; ++i) exact += line + "\n";
  writeLog(dir / kLogName, exact);
  const auto snapshot = linesRun({36, 4660});
  EXPECT_EQ(runProcessLines(&snapshot, dir.path()), std::string(kHeader) + exact);

  writeLog(dir / kLogName, exact + "0024:0030:x:y:z\n");  // one counted byte over: 16 chars
  std::string expected = kHeader;
  for (int i = 0; i < 64; ++i) expected += line + "\n";
  expected += "[... 1 lines omitted ...]\n";
  for (int i = 65; i < 256; ++i) expected += line + "\n";
  expected += "0024:0030:x:y:z\n";
  EXPECT_EQ(runProcessLines(&snapshot, dir.path()), expected);

  const std::string huge = "0024:0030:trace:x:" + std::string(70000, 'b');
  writeLog(dir / kLogName, huge + "\n" + exact);
  const auto cut = runProcessLines(&snapshot, dir.path());
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->starts_with(std::string(kHeader) + "[... ")) << cut->substr(0, 200);
}

}  // namespace
}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
