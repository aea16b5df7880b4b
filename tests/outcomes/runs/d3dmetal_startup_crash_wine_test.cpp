// The D3DMetal start-up crash mark over a real crash under Debian's Wine: a game
// stand-in installed under steamapps/common writes its own minidump with Wine's
// dbghelp (Wine's crash handler writes none) and faults inside a stand-in D3DMetal.dll,
// or in itself; the dump search finds the dump, the reader and the ownership test
// accept it, and the run is marked accordingly.
#include <gtest/gtest.h>

#include <sys/time.h>

#include "base/ChildProcess.h"
#include "diagnostics/MinidumpReader.h"
#include "base/OutsideFile.h"
#include "outcomes/runs/D3DMetalStartupCrashEvidence.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::outcomes {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
using Date = std::chrono::system_clock::time_point;
using Record = history::LocalCompatibilityRunRecord;

// Must name the place where prepareCrashingPrefix installs the game under drive_c, since it is
// both the program Wine starts and the executable path in the record.
const char* const kCrashGameWindowsPath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Foo\\Foo.exe";

// The dump folder is held in two forms: a host path for the test to read, and a Windows path for
// the game to write to.
struct CrashingPrefix {
  fs::path prefix;
  fs::path dumps;
  std::string dumpsWindowsPath;
};

CrashingPrefix prepareCrashingPrefix(const fs::path& prefix) {
  Kit::copyTemplatePrefix(prefix);
  const fs::path game = prefix / "drive_c/Program Files (x86)/Steam/steamapps/common/Foo";
  fs::create_directories(game);
  // Both fixtures are renamed on copying, to the names that the record and the expected faulting
  // modules use.
  fs::copy_file(Kit::windowsFixtureDir("x86_64") / "evidence-crashing-game.exe", game / "Foo.exe");
  fs::copy_file(Kit::windowsFixtureDir("x86_64") / "evidence-D3DMetal.dll", game / "D3DMetal.dll");
  std::string user;
  // The user folder's name comes from the template prefix, so it is looked up rather than assumed.
  // With several candidates the last one listed is taken.
  for (const auto& entry : fs::directory_iterator(prefix / "drive_c/users")) {
    const auto name = entry.path().filename().string();
    if (name != "Public" && name != "public") user = name;
  }
  EXPECT_FALSE(user.empty()) << "the template prefix has a Windows user";
  const fs::path dumps = prefix / "drive_c/users" / user / "AppData/Local/CrashDumps";
  // Created before the start, because the game is handed this folder as an argument.
  fs::create_directories(dumps);
  return {prefix, dumps, "C:\\users\\" + user + "\\AppData\\Local\\CrashDumps"};
}

// The run as the run history would record it, from just before the start to just after
// the end.
Record crashRun(const CrashingPrefix& at, bool inD3DMetal) {
  Record record;
  record.id = "100-32-1";
  record.steamAppID = 100;
  record.executableName = "Foo.exe";
  record.executablePath = kCrashGameWindowsPath;
  record.processID = 32;
  record.backend = history::LocalCompatibilityBackend::d3DMetal;
  // Both ends of the run are read from the system clock, the clock that file dates can be compared
  // with.
  record.startedAt = std::chrono::system_clock::now();
  ChildProcess::Options options;
  options.executable = Kit::wineBinary();
  options.arguments = {kCrashGameWindowsPath, at.dumpsWindowsPath};
  // Without this argument the game faults in its own module, which gives the opposite verdict.
  if (inD3DMetal) options.arguments.push_back("--in-d3dmetal");
  auto environment = ChildProcess::currentEnvironment();
  environment["WINEPREFIX"] = at.prefix.string();
  environment["WINEDEBUG"] = kelmar::testing::WineTestKit::kWineDebug;
  // Disables both libraries, so that Wine does not stop to offer its Mono and Gecko installers in
  // a new prefix.
  environment["WINEDLLOVERRIDES"] = "mscoree,mshtml=";
  // Keeps Wine from connecting to an X display, so the run does not depend on a desktop.
  environment.erase("DISPLAY");
  options.environment = environment;
  options.standardOutput = ChildProcess::Stream::capture();
  options.standardError = ChildProcess::Stream::capture();
  ChildProcess child = ChildProcess::start(options);
  // After five minutes the child is ended without a grace period, and the expectation below then
  // reports the timeout.
  const auto exit = child.waitFor(std::chrono::seconds(300));
  if (!exit) child.terminate(std::chrono::seconds(0));
  EXPECT_TRUE(exit) << "the crashing game did not end";
  // Confirms that the game reached its dump writer; on failure the child's error output is shown.
  EXPECT_NE(child.standardOutput().find("dump written"), std::string::npos) << child.standardError();
  record.endedAt = std::chrono::system_clock::now();
  record.durationSeconds = std::chrono::duration<double>(*record.endedAt - record.startedAt).count();
  // The access violation 0xC0000005 as a signed 32-bit number. It is set by hand, because a Unix
  // exit status keeps only eight bits of a Windows exit code.
  record.exitCode = -1073741819;
  // The game's own Unity log, agreeing on Direct3D 11.
  const fs::path log = at.prefix / "drive_c/users" / fs::path(at.dumps).parent_path().parent_path().parent_path().filename() /
                       "AppData/LocalLow/Maker/Foo/Player.log";
  // Three parent steps from CrashDumps pass Local and AppData and reach the user's folder, whose
  // name places the log beside the dumps. The log is written after endedAt was taken, so its date
  // falls just after the run.
  fs::create_directories(log.parent_path());
  testing::writeFile(log, "Loading player data from C:/Program Files (x86)/Steam/steamapps/common/Foo/Foo_Data/data.unity3d\n"
                          "    Version:  Direct3D 11.0 [level 11.1]\n");
  return record;
}

// The count is a non-fatal check, so an empty folder still needs its own return before front().
// Nullopt also covers a file that could not be read within the 256 MiB limit.
std::optional<diagnostics::MinidumpReader::Inspection> onlyDump(const fs::path& folder) {
  std::vector<fs::path> dumps;
  for (const auto& entry : fs::directory_iterator(folder)) dumps.push_back(entry.path());
  EXPECT_EQ(dumps.size(), 1u);
  if (dumps.empty()) return std::nullopt;
  const auto bytes = readOutsideFile(dumps.front(), 256ull * 1024 * 1024);
  if (!bytes) return std::nullopt;
  return diagnostics::MinidumpReader::inspect(*bytes);
}

TEST(D3DMetalStartupCrashWine, ADumpFaultingInTheD3DMetalLibraryMarksTheRun) {
  testing::TempDir temp;
  const auto at = prepareCrashingPrefix(temp / "steam");
  const auto run = crashRun(at, true);
  // Wine's server can linger after the game has exited, so it is stopped before the prefix's files
  // are read.
  Kit::stopServer(at.prefix);
  const auto inspection = onlyDump(at.dumps);
  ASSERT_TRUE(inspection) << "Wine's dbghelp wrote a minidump the reader accepts";
  // The dump is inspected on its own before attach is called, so a failure shows whether the
  // reader or the marking is at fault.
  EXPECT_EQ(inspection->summary.exceptionCode, 0xC0000005u);
  EXPECT_EQ(inspection->summary.faultingModule, "D3DMetal.dll");
  EXPECT_TRUE(inspection->createdAt);
  // Five seconds after the end is early, but with dump and log both present nothing is left to
  // wait for.
  const auto marked = D3DMetalStartupCrashEvidence::attach({run}, at.prefix, *run.endedAt + std::chrono::seconds(5));
  EXPECT_EQ(marked[0].d3dMetalD3D11StartupCrash, true);
}

TEST(D3DMetalStartupCrashWine, AFaultInTheGameItselfRulesTheMarkOut) {
  testing::TempDir temp;
  const auto at = prepareCrashingPrefix(temp / "steam");
  const auto run = crashRun(at, false);
  Kit::stopServer(at.prefix);
  const auto inspection = onlyDump(at.dumps);
  ASSERT_TRUE(inspection);
  // The same game and D3DMetal.dll are installed as in the test above; only the place of the fault
  // differs.
  EXPECT_EQ(inspection->summary.faultingModule, "Foo.exe");
  const auto marked = D3DMetalStartupCrashEvidence::attach({run}, at.prefix, *run.endedAt + std::chrono::seconds(5));
  // Comparing the optional with false also fails on nullopt, so the mark must have been decided.
  EXPECT_EQ(marked[0].d3dMetalD3D11StartupCrash, false);
}

}  // namespace
}  // namespace kelmar::outcomes
