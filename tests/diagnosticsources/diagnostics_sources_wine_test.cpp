// The diagnostics sources over a real Wine prefix: a dump written by winedbg for a game
// that dies of a page fault, read block by block and collected as the run's crash
// summary, and the prefix's user folders walked within the package's budget.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "base/ChildProcess.h"
#include "WineTestKit.h"
#include "base/OutsideFile.h"
#include "diagnostics/MinidumpReader.h"
#include "diagnosticsources/DiagnosticsLogSources.h"
#include "outcomes/runs/DiagnosticsAppDataScan.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
using Clock = std::chrono::system_clock;

constexpr const char* kGameFolder = "drive_c/Program Files (x86)/Steam/steamapps/common/Faulting";
constexpr const char* kFaultingGameExe = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Faulting\\faulting-game.exe";

TEST(DiagnosticsSourcesWine, AWinedbgDumpOfTheRunBecomesItsCrashSummary) {
  const kelmar::testing::TempDir temp;
  const fs::path prefix = temp / "prefix";
  testing::WineTestKit::copyTemplatePrefix(prefix);
  const auto roots = outcomes::DiagnosticsAppDataScan::windowsAppDataRoots(prefix);
  ASSERT_FALSE(roots.empty());
  // The user's own AppData/Local, as Wine made it.
  const auto local = std::find_if(roots.begin(), roots.end(), [](const fs::path& root) { return root.filename() == "Local"; });
  ASSERT_NE(local, roots.end());
  const auto user = local->parent_path().parent_path().filename().string();
  fs::create_directories(*local / "CrashDumps");
  fs::create_directories(prefix / kGameFolder);
  fs::copy_file(testing::WineTestKit::windowsFixtureDir("x86_64") / "faulting-game.exe", prefix / kGameFolder / "faulting-game.exe");
  // The debugger's command line is unescaped once more before winedbg reads its path, so
  // each backslash is written twice.
  const std::string dumpPath =
      "C:\\\\users\\\\" + user + "\\\\AppData\\\\Local\\\\CrashDumps\\\\faulting-game.dmp";
  const auto set = testing::WineTestKit::runWine(prefix, {"reg", "add", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug",
                                         "/v", "Debugger", "/d", "winedbg --minidump " + dumpPath + " %ld %ld", "/f"});
  ASSERT_EQ(set.exitStatus, 0) << set.standardError;

  history::DiagnosticsCompatibilityRunSnapshot run;
  run.steamAppID = 3100421;
  run.gameName = "Faulting";
  run.executableName = "faulting-game.exe";
  run.executablePath = kFaultingGameExe;
  run.startedAt = Clock::now() - std::chrono::seconds(5);
  const auto crashed = testing::WineTestKit::runWine(prefix, {kFaultingGameExe}, std::chrono::seconds(300));
  EXPECT_NE(crashed.exitStatus, 0) << crashed.standardError;
  // winedbg writes the dump after the game is gone: wait for every process of the prefix
  // to end by itself (killing the server would cut the dump short).
  ChildProcess::Options wait;
  wait.executable = testing::WineTestKit::wineserverBinary();
  wait.arguments = {"-w"};
  auto environment = ChildProcess::currentEnvironment();
  environment["WINEPREFIX"] = prefix.string();
  wait.environment = environment;
  ChildProcess waiter = ChildProcess::start(wait);
  ASSERT_TRUE(waiter.waitFor(std::chrono::seconds(300)));
  run.endedAt = Clock::now();

  const auto dump = *local / "CrashDumps/faulting-game.dmp";
  const auto file = OutsideFile::open(dump, diagnostics::MinidumpReader::kMaximumSize);
  ASSERT_TRUE(file) << "winedbg wrote no dump: " << crashed.standardError;
  const auto inspection = diagnostics::MinidumpReader::inspect(*file);
  ASSERT_TRUE(inspection);
  EXPECT_EQ(inspection->summary.exceptionCode, 0xC0000005u);
  EXPECT_EQ(inspection->summary.faultingModule, "faulting-game.exe");
  ASSERT_TRUE(inspection->createdAt);
  EXPECT_NE(std::find_if(inspection->modulePaths.begin(), inspection->modulePaths.end(),
                         [](const std::string& path) { return path.ends_with("faulting-game.exe"); }),
            inspection->modulePaths.end());
  // The same bytes read whole give the same answer as the reads block by block.
  EXPECT_EQ(diagnostics::MinidumpReader::inspect(*readOutsideFile(dump, diagnostics::MinidumpReader::kMaximumSize)), inspection);

  diagnostics::DiagnosticsPackageSources sources;
  sources.kelmarLogsDir = temp / "logs";
  sources.steamPrefixURL = prefix;
  const auto collected = collectLogSources(sources, nullptr, &run, nullptr, {}, Clock::now());
  EXPECT_FALSE(collected.scanTruncated);  // the whole prefix lies within the budget
  EXPECT_EQ(collected.unattributedCrashDumps, 0);
  ASSERT_FALSE(collected.sources.empty());
  const auto& summary = collected.sources.back();
  ASSERT_EQ(summary.displayName, "crash/dump");
  const auto document = nlohmann::json::parse(summary.text);
  EXPECT_EQ(document["source"], "crash-dumps");
  EXPECT_EQ(document["faultingModule"], "faulting-game.exe");
  EXPECT_EQ(document["rawDumpUploaded"], false);
}

}  // namespace
}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
