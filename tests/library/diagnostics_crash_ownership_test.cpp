// Whether a crash dump belongs to a run or a game scope, by its times and its executable
// modules.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "diagnostics/DiagnosticsCrashOwnership.h"
#include "library/BottleDrives.h"
#include "TestSupport.h"

namespace kelmar::diagnostics {
namespace {
namespace diagnostics_crash_ownership_test {

using Date = std::chrono::system_clock::time_point;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The base is a whole second, so a start of kNoon + 700 ms floors back to exactly kNoon, and the
// cases below can be read as offsets in seconds from it.
const Date kNoon = Date(seconds(1'700'006'400));
const std::string kGameExe = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\Game.exe";

// The window runs from 0.7 s to 600 s after kNoon. The 700 ms make the flooring of the start
// visible: with a whole second, a dump at kNoon would lie inside the window anyway.
DiagnosticsCompatibilityRunSnapshot ownershipRun() {
  DiagnosticsCompatibilityRunSnapshot run;
  run.executablePath = kGameExe;
  run.startedAt = kNoon + milliseconds(700);
  run.endedAt = kNoon + seconds(600);
  return run;
}

// By default the dump matches the run through its own executable, and the second one under
// C:\windows does not count against it, so tests of times can leave the modules alone.
MinidumpReader::Inspection ownershipDump(Date created, std::optional<Date> started = std::nullopt,
                                         std::vector<std::string> modules = {kGameExe,
                                                                             "C:\\windows\\system32\\rundll32.exe"}) {
  MinidumpReader::Inspection inspection;
  inspection.createdAt = created;
  inspection.processStartedAt = started;
  inspection.modulePaths = std::move(modules);
  return inspection;
}

// The null scope leaves the verdict to the run. The default now is 5000 s after kNoon, far past
// the run's end, so it cuts no window short.
bool ownedBy(const MinidumpReader::Inspection& dump, const DiagnosticsCompatibilityRunSnapshot* run,
             Date now = kNoon + seconds(5000)) {
  return DiagnosticsCrashOwnership::belongs(dump, run, nullptr, "/prefix", now);
}

TEST(DiagnosticsCrashOwnership, TimesOfTheDumpAgainstTheRun) {
  const auto run = ownershipRun();
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon + seconds(10)), nullptr));
  EXPECT_TRUE(ownedBy(ownershipDump(kNoon), &run));  // the start is floored to its second
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon - seconds(1)), &run));
  // A dump 30 s past the end needs a process start inside the run: without one it is refused, with
  // a start at 1 s it is owned. At 61 s past the end even that start no longer helps.
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon + seconds(630)), &run));
  EXPECT_TRUE(ownedBy(ownershipDump(kNoon + seconds(630), kNoon + seconds(1)), &run));
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon + seconds(661), kNoon + seconds(1)), &run));
  // A process cannot start after its own dump, and one that started before the run's floored start
  // is not the run's.
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon + seconds(30), kNoon + seconds(31)), &run));
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon + seconds(30), kNoon - seconds(1)), &run));
  MinidumpReader::Inspection timeless = ownershipDump(kNoon + seconds(10));
  timeless.createdAt.reset();
  EXPECT_FALSE(ownedBy(timeless, &run));
  auto truncated = ownershipDump(kNoon + seconds(10));
  truncated.summary.truncated = true;
  EXPECT_FALSE(ownedBy(truncated, &run));

  // A run without an end is judged up to now.
  auto open = ownershipRun();
  open.endedAt.reset();
  EXPECT_TRUE(ownedBy(ownershipDump(kNoon + seconds(900)), &open, kNoon + seconds(1000)));
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon + seconds(900)), &open, kNoon + seconds(800)));
  // The attribution end shortens the window.
  auto attributed = ownershipRun();
  // 300 s lies inside the run's 600 s but past the attribution end at 100 s, so the dump is
  // refused.
  attributed.attributionEndedAt = kNoon + seconds(100);
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon + seconds(300)), &attributed));
}

TEST(DiagnosticsCrashOwnership, ExecutableModulesAgainstTheRunsInstallation) {
  const auto run = ownershipRun();
  const auto at = kNoon + seconds(10);
  EXPECT_TRUE(ownedBy(ownershipDump(at), &run));
  // One executable from another game's folder is enough to refuse, even with the run's own
  // executable in the list.
  EXPECT_FALSE(ownedBy(ownershipDump(at, std::nullopt,
                                     {kGameExe, "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Other\\Other.exe"}),
                       &run));
  EXPECT_FALSE(ownedBy(ownershipDump(at, std::nullopt, {"C:\\windows\\system32\\rundll32.exe"}), &run));
  // As plain text this path begins with the run's folder, yet the ".." leads out of it, so a bare
  // prefix test would accept it.
  EXPECT_FALSE(ownedBy(ownershipDump(at, std::nullopt,
                                     {kGameExe, "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\..\\x.exe"}),
                       &run));
  EXPECT_FALSE(ownedBy(ownershipDump(at, std::nullopt, {"C:\\Steam\\steamapps\\common\\Game\\lib.dll"}), &run));

  auto nwjs = ownershipRun();
  // This executable lies outside steamapps/common, so there is no install folder to compare and
  // the whole path has to match, whatever its letter case and slashes. The game's executable
  // beside it then counts as foreign.
  nwjs.executablePath = "C:\\kelmar-managed-nwjs\\sdk\\nw.exe";
  EXPECT_TRUE(ownedBy(ownershipDump(at, std::nullopt, {"c:/kelmar-managed-nwjs/sdk/NW.exe"}), &nwjs));
  EXPECT_FALSE(ownedBy(ownershipDump(at, std::nullopt, {"c:/kelmar-managed-nwjs/sdk/nw.exe", kGameExe}), &nwjs));
}

DiagnosticsGameLogScope ownershipScope(std::optional<std::filesystem::path> installation) {
  DiagnosticsGameLogScope scope;
  scope.startedAt = kNoon + milliseconds(700);
  scope.endedAt = kNoon + seconds(600);
  scope.installationURL = std::move(installation);
  return scope;
}

TEST(DiagnosticsCrashOwnership, AGameScopeDecidesWithoutARun) {
  const std::filesystem::path prefix = "/bottles/one";
  const auto scope = ownershipScope(prefix / "drive_c/Program Files (x86)/Steam/steamapps/common/Game");
  const auto belongs = [&](const MinidumpReader::Inspection& dump, const DiagnosticsGameLogScope& s) {
    return DiagnosticsCrashOwnership::belongs(dump, nullptr, &s, prefix, kNoon + seconds(5000));
  };
  const auto at = kNoon + seconds(10);
  EXPECT_TRUE(belongs(ownershipDump(at), scope));
  EXPECT_TRUE(belongs(ownershipDump(kNoon), scope));  // floored start
  // The 30 s past the end work for a scope as for a run: they need a process start inside the
  // window.
  EXPECT_FALSE(belongs(ownershipDump(kNoon + seconds(630)), scope));
  EXPECT_TRUE(belongs(ownershipDump(kNoon + seconds(630), kNoon + seconds(1)), scope));
  EXPECT_FALSE(belongs(ownershipDump(at, std::nullopt, {"C:\\Other\\Game.exe"}), scope));
  // The times fit here, but without an installation folder there is nothing to match the modules
  // against.
  EXPECT_FALSE(belongs(ownershipDump(at), ownershipScope(std::nullopt)));
  // A run whose executable names no Steam library leaves the decision to the scope.
  auto nwjs = ownershipRun();
  nwjs.executablePath = "C:\\kelmar-managed-nwjs\\sdk\\nw.exe";
  const auto dump = ownershipDump(at, std::nullopt, {"c:/kelmar-managed-nwjs/sdk/nw.exe", kGameExe});
  // The game's executable is foreign to this run, so the run alone refuses the dump. With the
  // scope added, the same module lies in the scope's folder and the dump is owned.
  EXPECT_FALSE(DiagnosticsCrashOwnership::belongs(dump, &nwjs, nullptr, prefix, kNoon + seconds(5000)));
  EXPECT_TRUE(DiagnosticsCrashOwnership::belongs(dump, &nwjs, &scope, prefix, kNoon + seconds(5000)));
}

TEST(DiagnosticsCrashOwnership, TheScopeFolderThroughTheDriveMapping) {
  struct Case {
    std::filesystem::path installation;
    std::optional<std::string> mapped;
    std::string root;
  };
  // The trailing slash here, and the "./" and "//" in the second case, must not stop the folder
  // from being recognised as lying under drive_c.
  const std::filesystem::path prefix = "/bottles/one/";
  const std::vector<Case> cases = {
      {"/bottles/one/drive_c/Steam/steamapps/common/Game/", std::nullopt, "c:/steam/steamapps/common/game/"},
      {"/bottles/one/./drive_c//Games/X", std::nullopt, "c:/games/x/"},
      {"/mnt/lib/steamapps/common/Game", "D:\\steamapps\\common\\Game", "d:/steamapps/common/game/"},
      {"/mnt/lib/steamapps/common/Game", std::nullopt, "z:/mnt/lib/steamapps/common/game/"},
  };
  for (const auto& c : cases) {
    // The stub ignores the folder and returns the case's answer. With no answer a folder outside
    // the prefix falls back to z: plus its full host path.
    const auto mapping = [&](const std::filesystem::path&) { return c.mapped; };
    EXPECT_EQ(DiagnosticsCrashOwnership::scopeInstallationRoot(ownershipScope(c.installation), prefix, mapping), c.root)
        << c.installation;
  }
}

TEST(DiagnosticsCrashOwnership, AScopeOnAMappedDriveOfARealBottle) {
  const kelmar::testing::TempDir work;
  const auto prefix = work.path() / "bottle";
  const auto library = work.path() / "games";
  std::filesystem::create_directories(prefix / "dosdevices");
  std::filesystem::create_directories(library / "steamapps/common/Game");
  // Z: maps the work folder, not the host's root.
  std::filesystem::create_directory_symlink(work.path(), prefix / "dosdevices/z:");
  const auto scope = ownershipScope(library / "steamapps/common/Game");
  const DiagnosticsCrashOwnership::WindowsDirectoryOf mapping = [&](const std::filesystem::path& folder) {
    return library::BottleDrives::windowsDirectory(folder, library::BottleDrives::drives(prefix));
  };
  // Z: stands for the work folder, so the host path of that folder is dropped and the root begins
  // at /games.
  EXPECT_EQ(DiagnosticsCrashOwnership::scopeInstallationRoot(scope, prefix, mapping), "z:/games/steamapps/common/game/");
  const auto dump = ownershipDump(kNoon + seconds(10), std::nullopt, {"Z:\\games\\steamapps\\common\\Game\\Game.exe"});
  EXPECT_TRUE(DiagnosticsCrashOwnership::belongs(dump, nullptr, &scope, prefix, kNoon + seconds(5000), mapping));
  // Without the mapping the scope's root would be z: plus the full host path, which the module's
  // Z:\games does not match.
  EXPECT_FALSE(DiagnosticsCrashOwnership::belongs(dump, nullptr, &scope, prefix, kNoon + seconds(5000)));
}

}  // namespace diagnostics_crash_ownership_test
}  // namespace
}  // namespace kelmar::diagnostics
