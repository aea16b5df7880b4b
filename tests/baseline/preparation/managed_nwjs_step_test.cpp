// The preparer's managed NW.js step: a missing runtime is installed only while nothing
// of Steam runs, a present one is always handed to its installer, and the step never
// fails the preparation.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "baseline/SteamBaselineRuntime.h"
#include "baseline/preparation/SteamBaselineRuntimePreparation.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"
#include "support/LogLines.h"

namespace fs = std::filesystem;
using kelmar::testing::LogLines;
namespace preparer = kelmar::baseline::SteamBaselineRuntimePreparer;
namespace profile = kelmar::nwjs::NWJSRuntimeProfile;
using kelmar::baseline::SteamBaselineRuntime;
using kelmar::testing::TempDir;

namespace {

// Compared with whole log lines, so it has to match the step's message to the letter, prefix
// included.
const char* kDeferred = "Install the managed NW.js runtime: deferred: Steam or a game is still running";

}  // namespace

// Runs the step over all four combinations of component folder and running Steam. Both outside
// effects are replaced by callbacks that record their calls, so the table can tell "not asked"
// from "asked and answered no".
TEST(ManagedNWJSStep, RoadsByComponentFolderAndRunningSteam) {
  struct Case {
    const char* name;
    bool folderExists;
    bool steamRunning;
    // False for both present cases: when the component folder exists, the question about Steam
    // must not be put at all, whatever the answer would be.
    bool asksSteam;
    bool installs;
    bool logsDeferral;
  };
  const std::vector<Case> cases = {
      {"present while Steam runs", true, true, false, true, false},
      {"present while nothing runs", true, false, false, true, false},
      {"missing while Steam runs", false, true, true, false, true},
      {"missing while nothing runs", false, false, true, true, false},
  };
  for (const auto& c : cases) {
    // A fresh folder for each case, so a component made for one case cannot count as present in
    // the next.
    TempDir dir;
    const SteamBaselineRuntime runtime(dir / "runtime", dir / "runtime/wine/bin/wine",
                                       dir / "runtime/wine/lib/external/D3DMetal.framework/D3DMetal",
                                       dir / "runtime/wine/lib/GStreamer.framework");
    const fs::path prefix = dir / "bottles/steam";
    // The path comes from the same layout and policy identifier that the product code offers, so
    // the test has no folder name of its own to keep in step.
    const fs::path component = profile::Layout{prefix}.componentURL(profile::PolicyID::current());
    // A missing component still needs a bottle with drive_c. Without it the step would take the
    // road of a bottle not made yet and neither ask nor install, and both "missing" cases would
    // fail.
    fs::create_directories(c.folderExists ? component : prefix / "drive_c");

    int asked = 0;
    std::vector<fs::path> installedInto;
    LogLines log;
    preparer::installManagedMiddlewareRuntimeIfAvailable(
        runtime, prefix,
        [&](const fs::path& root, const std::optional<fs::path>& askedPrefix) {
          ++asked;
          EXPECT_EQ(root, runtime.rootURL());
          // An optional equals a plain path only when it holds that path, so this also fails if
          // the step passes no prefix.
          EXPECT_EQ(askedPrefix, prefix);
          return c.steamRunning;
        },
        [&](const SteamBaselineRuntime& given, const fs::path& bottle) {
          EXPECT_EQ(given.rootURL(), runtime.rootURL());
          // Only records the bottle. Nothing is installed, so what the case expects depends on the
          // call alone.
          installedInto.push_back(bottle);
        });
    EXPECT_EQ(asked, c.asksSteam ? 1 : 0) << c.name;
    // Comparing the whole list checks the number of calls and the bottle together: a second
    // install of the same prefix would fail too.
    EXPECT_EQ(installedInto, c.installs ? std::vector<fs::path>{prefix} : std::vector<fs::path>{}) << c.name;
    const auto lines = log.lines();
    // Counts rather than searches, so a deferral logged twice fails as well as one logged in a
    // case that installs.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kDeferred), c.logsDeferral ? 1 : 0) << c.name;
  }
}

// A runtime prepared before the first start, when the bottle's folder is absent or
// holds no drive_c yet: nothing is asked, installed or created there, so the next start
// still finds no bottle and the prefix sync nothing to fill.
TEST(ManagedNWJSStep, ABottleNotMadeYetGetsNothing) {
  for (const bool folderExists : {false, true}) {
    TempDir dir;
    const SteamBaselineRuntime runtime(dir / "runtime", dir / "runtime/wine/bin/wine",
                                       dir / "runtime/wine/lib/external/D3DMetal.framework/D3DMetal",
                                       dir / "runtime/wine/lib/GStreamer.framework");
    const fs::path prefix = dir / "bottles/steam";
    if (folderExists) fs::create_directories(prefix);
    // One counter serves both callbacks, because neither may run here.
    int calls = 0;
    preparer::installManagedMiddlewareRuntimeIfAvailable(
        runtime, prefix,
        [&](const fs::path&, const std::optional<fs::path>&) {
          ++calls;
          // Answers that nothing runs, so a deferral cannot be the reason why the installer stays
          // uncalled.
          return false;
        },
        [&](const SteamBaselineRuntime&, const fs::path&) { ++calls; });
    EXPECT_EQ(calls, 0) << folderExists;
    EXPECT_FALSE(fs::exists(prefix / "drive_c")) << folderExists;
    // The prefix has to stay as the case set it up: an absent folder is not created and an
    // existing one is not removed.
    EXPECT_EQ(fs::exists(prefix), folderExists);
  }
}

// Two separate promises: without a prefix neither callback runs, and an exception from the
// installer ends in the log instead of reaching the caller.
TEST(ManagedNWJSStep, WithoutPrefixNothingIsAskedAndAFailingInstallerIsOnlyLogged) {
  TempDir dir;
  const SteamBaselineRuntime runtime(dir / "runtime", dir / "runtime/wine/bin/wine",
                                     dir / "runtime/wine/lib/external/D3DMetal.framework/D3DMetal",
                                     dir / "runtime/wine/lib/GStreamer.framework");
  int calls = 0;
  // The comma operator counts the call first and then returns false, the answer that would let an
  // install go ahead.
  preparer::installManagedMiddlewareRuntimeIfAvailable(
      runtime, std::nullopt, [&](const fs::path&, const std::optional<fs::path>&) { return ++calls, false; },
      [&](const SteamBaselineRuntime&, const fs::path&) { ++calls; });
  EXPECT_EQ(calls, 0);

  LogLines log;
  // With drive_c present, the component missing and Steam reported as stopped, the step does reach
  // the installer, which is needed for the throw below to happen.
  fs::create_directories(dir / "bottles/steam/drive_c");
  EXPECT_NO_THROW(preparer::installManagedMiddlewareRuntimeIfAvailable(
      runtime, dir / "bottles/steam", [](const fs::path&, const std::optional<fs::path>&) { return false; },
      [](const SteamBaselineRuntime&, const fs::path&) { throw std::runtime_error("disk full"); }));
  const auto lines = log.lines();
  // The line is the step's name, "failed: " and the exception's own text, so the reason "disk
  // full" must survive the catch unchanged.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Install the managed NW.js runtime failed: disk full"), lines.end());
}

// Passes neither callback, so the step's default installer does the work on a real folder. The
// component is present, which is the case where Steam is not asked about.
TEST(ManagedNWJSStep, DefaultInstallerSetsAsideAPresentComponentThatIsNotThePolicys) {
  TempDir dir;
  const SteamBaselineRuntime runtime(dir / "runtime", dir / "runtime/wine/bin/wine",
                                     dir / "runtime/wine/lib/external/D3DMetal.framework/D3DMetal",
                                     dir / "runtime/wine/lib/GStreamer.framework");
  const fs::path prefix = dir / "bottles/steam";
  const fs::path component = profile::Layout{prefix}.componentURL(profile::PolicyID::current());
  // An empty folder in the component's place is no copy of the policy's tree: it is
  // set aside, and the installer goes on to install, here without a component lock.
  fs::create_directories(component);
  LogLines log;
  preparer::installManagedMiddlewareRuntimeIfAvailable(runtime, prefix);
  const auto outcome = kelmar::nwjs::NWJSRuntimeComponentInstaller::lastOutcome(prefix);
  // Stops the test here when no outcome was recorded for this prefix, since the next line
  // dereferences it.
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->result, "lock_unreadable");
  // Matches only up to the hyphen, leaving the rest of the new folder name open.
  EXPECT_TRUE(log.contains("set aside a damaged component as .damaged-"));
  // Setting aside has to move the folder away. As the install then ends without a lock, nothing
  // takes its place and the path stays empty.
  EXPECT_FALSE(fs::exists(component));
}
