// Whether a crash dump belongs to a run, by its times and its executable modules.
#include <gtest/gtest.h>

#include "diagnostics/DiagnosticsCrashOwnership.h"

namespace kelmar::diagnostics {
namespace {

using Date = std::chrono::system_clock::time_point;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A whole second with no fraction, so the 700 ms start in ownershipRun is the only sub-second part
// and shows the flooring.
const Date kNoon = Date(seconds(1'700'006'400));
const std::string kGameExe = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\Game.exe";

DiagnosticsCompatibilityRunSnapshot ownershipRun() {
  DiagnosticsCompatibilityRunSnapshot run;
  run.executablePath = kGameExe;
  run.startedAt = kNoon + milliseconds(700);
  run.endedAt = kNoon + seconds(600);
  return run;
}

// The default modules, the run's own executable and one from the Windows folder, pass the module
// check, so the time tests vary times alone. An empty started means the dump gives no process
// start time.
MinidumpReader::Inspection ownershipDump(Date created, std::optional<Date> started = std::nullopt,
                                         std::vector<std::string> modules = {kGameExe,
                                                                             "C:\\windows\\system32\\rundll32.exe"}) {
  MinidumpReader::Inspection inspection;
  inspection.createdAt = created;
  inspection.processStartedAt = started;
  inspection.modulePaths = std::move(modules);
  return inspection;
}

// The default now lies far past the run's end at 600 seconds, so it matters only to runs left
// open.
bool ownedBy(const MinidumpReader::Inspection& dump, const DiagnosticsCompatibilityRunSnapshot* run,
             Date now = kNoon + seconds(5000)) {
  return DiagnosticsCrashOwnership::belongs(dump, run, "/prefix", now);
}

TEST(DiagnosticsCrashOwnership, TimesOfTheDumpAgainstTheRun) {
  const auto run = ownershipRun();
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon + seconds(10)), nullptr));
  EXPECT_TRUE(ownedBy(ownershipDump(kNoon), &run));  // the start is floored to its second
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon - seconds(1)), &run));
  // Thirty seconds past the end is refused when the dump gives no process start; the next line
  // adds a start inside the run and is accepted. At 661 even that fails, so the allowance is at
  // least 30 and under 61 seconds.
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon + seconds(630)), &run));
  EXPECT_TRUE(ownedBy(ownershipDump(kNoon + seconds(630), kNoon + seconds(1)), &run));
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon + seconds(661), kNoon + seconds(1)), &run));
  // A process start later than the dump itself (31 against 30) is contradictory, and one before
  // the floored run start belongs to something else.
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
  // The dump at 300 is before endedAt at 600 but after this limit at 100, so the earlier end
  // decides.
  attributed.attributionEndedAt = kNoon + seconds(100);
  EXPECT_FALSE(ownedBy(ownershipDump(kNoon + seconds(300)), &attributed));
}

TEST(DiagnosticsCrashOwnership, ExecutableModulesAgainstTheRunsInstallation) {
  const auto run = ownershipRun();
  const auto at = kNoon + seconds(10);
  EXPECT_TRUE(ownedBy(ownershipDump(at), &run));
  // One executable from another game's folder refuses the dump, even beside the run's own.
  EXPECT_FALSE(ownedBy(ownershipDump(at, std::nullopt,
                                     {kGameExe, "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Other\\Other.exe"}),
                       &run));
  // A Windows system executable is tolerated next to the game's but proves nothing by itself.
  EXPECT_FALSE(ownedBy(ownershipDump(at, std::nullopt, {"C:\\windows\\system32\\rundll32.exe"}), &run));
  // The text begins with the game's folder, yet the dot-dot climbs out of it, so a plain prefix
  // comparison would wrongly accept it.
  EXPECT_FALSE(ownedBy(ownershipDump(at, std::nullopt,
                                     {kGameExe, "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Game\\..\\x.exe"}),
                       &run));
  EXPECT_FALSE(ownedBy(ownershipDump(at, std::nullopt, {"C:\\Steam\\steamapps\\common\\Game\\lib.dll"}), &run));

  auto nwjs = ownershipRun();
  nwjs.executablePath = "C:\\kelmar-managed-nwjs\\sdk\\nw.exe";
  // Slash direction and letter case differ from the run's path and must not matter.
  EXPECT_TRUE(ownedBy(ownershipDump(at, std::nullopt, {"c:/kelmar-managed-nwjs/sdk/NW.exe"}), &nwjs));
  EXPECT_FALSE(ownedBy(ownershipDump(at, std::nullopt, {"c:/kelmar-managed-nwjs/sdk/nw.exe", kGameExe}), &nwjs));
}

}  // namespace
}  // namespace kelmar::diagnostics
