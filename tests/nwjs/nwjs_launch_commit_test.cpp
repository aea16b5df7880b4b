// Committing a prepared managed NW.js launch over a fixture bottle: one installed NW.js
// game, a Steam account whose launch options are the recipe wrapper's, and the recipe
// manifest. Every refusal is checked to write nothing; the steps that do write are
// checked not to be undone by a later failure.
#include <gtest/gtest.h>

#include <chrono>

#include "base/AtomicFile.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/PlanFixtures.h"
#include "library/SteamGameFingerprints.h"
#include "library/SteamGameGraphicsAnalyzer.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/NWJSLaunchTestFixtures.h"
#include "nwjs/NWJSRuntimeLaunchCommit.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace Fx = kelmar::nwjs::testing::launchfixtures;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;
namespace Prep = kelmar::nwjs::NWJSRuntimeLaunchPreparation;
namespace PlanStore = kelmar::graphics::plans::GraphicsBackendPlanStore;
using kelmar::nwjs::RuntimeSelection;
using kelmar::recipes::CompatibilityRecipeManagedManifest;
using kelmar::recipes::ManagedRuntimeTrial;
using kelmar::testing::TempDir;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;
using Kind = kelmar::graphics::plans::GraphicsBackendLaunchRecord::Kind;

namespace {

// The same text goes into Steam's launch options and into the recipe manifest. The two have to
// agree for the launch to count as wrapped.
constexpr const char* kWrapped = "WRAPPED %command%";

// Goes through a double so that tests can give fractions of a second. The cast cuts to the clock's
// own tick.
Prep::Date seconds(double value) {
  return Prep::Date(std::chrono::duration_cast<Prep::Date::duration>(std::chrono::duration<double>(value)));
}

class NWJSLaunchCommit : public ::testing::Test {
 protected:
  // The two paths come first because the writers below build on them. The launch is prepared last,
  // since it takes the game's recorded facts from the files written before it. Tests that change a
  // file afterwards therefore act as if something had happened between preparation and commit.
  void SetUp() override {
    bottle = temp / "bottle";
    steam = bottle / "drive_c/Program Files (x86)/Steam";
    writeFile(steam / "steamapps/common/Tale/package.json", "{\"main\":\"index.html\"}");
    writeAppManifest("4", "1000");
    writeLaunchOptions(kWrapped);
    saveManifest(Fx::wrapperManifest(42, "5678", "recipe", kWrapped));
    launch = preparedLaunch();
  }

  // Without a size, the manifest has no record of the game's size on disk, which differs from a
  // recorded size that has changed.
  void writeAppManifest(const std::string& stateFlags, const std::optional<std::string>& sizeOnDisk) {
    Fx::writeAppManifest(steam, 42, stateFlags, sizeOnDisk);
  }
  void writeLaunchOptions(const std::string& options) { Fx::writeLaunchOptions(steam, "5678", 42, options); }

  void saveManifest(const CompatibilityRecipeManagedManifest& m) { Fx::saveManifest(manifestURL(), m); }
  fs::path manifestURL() const { return temp / "managed-launch-options.json"; }
  fs::path recordsURL() const { return temp / "compat/backend-launches.json"; }
  // A new executor is made for each use, over the same files, so what a test reads back after a
  // commit comes from disk and not from an object the commit used.
  kelmar::recipes::CompatibilityRecipeExecutor executor() const {
    return kelmar::recipes::CompatibilityRecipeExecutor(manifestURL(), temp / "backups", temp / "pending-transaction.json");
  }

  // The module evidence is set here so that the tests can see it carried into the prepared record
  // and left out of an observed one.
  Prep::Launch preparedLaunch() const {
    auto l = Fx::preparedLaunch(bottle, 42, "5678", Fx::builtInExecutable(), "MANAGED C:\\x\\Game.exe");
    l.approved.detection.nativeModules = kelmar::nwjs::NWJSRuntimeDetector::NativeModuleEvidence::possibleNodeAPI;
    return l;
  }

  // The app and account numbers match those the fixture writes to disk. The last value, false,
  // marks a launch that is not automatic; the automatic test flips it in a copy.
  const Prep::Request request{42, 5678, 5678, std::string(32, 'a'), R"(C:\x)", R"(C:\x\Game.exe)", false};

  // The default time ends in .9 so that rounding would show: a record ID has to end in 1700000000,
  // not 1700000001.
  void commit(const Prep::Launch& l, Prep::Date at = seconds(1700000000.9)) {
    Prep::commit(l, request, bottle, at, executor(), recordsURL());
  }

  // Turns the outcome into text so that one comparison covers refusal, success and surprise. Any
  // exception other than Failure gets the prefix "other: " and so cannot pass for an expected
  // refusal code.
  std::string failureCode(const Prep::Launch& l) {
    try {
      commit(l);
    } catch (const Prep::Failure& failure) {
      return std::string(failure.rawValue());
    } catch (const std::exception& error) {
      return std::string("other: ") + error.what();
    }
    return "committed";
  }

  TempDir temp;
  fs::path bottle;
  fs::path steam;
  Prep::Launch launch;
};

// A successful commit leaves three traces: the profile folder, a trial in the manifest that is
// pending, and one launch record. All are read back from disk.
TEST_F(NWJSLaunchCommit, WritesTheProfileFolderThePendingTrialAndThePreparedRecord) {
  commit(launch);

  EXPECT_TRUE(fs::is_directory(launch.approved.targets.front().profileURL));
  const auto manifest = executor().loadManifest();
  ASSERT_EQ(manifest.runtimeTrials.size(), 1u);
  EXPECT_EQ(manifest.runtimeTrials[0].identity, *launch.approved.trialToStart);
  EXPECT_EQ(manifest.runtimeTrials[0].state, ManagedRuntimeTrial::State::pending);
  // The wrapper flag is set because Steam's options are still the recipe's, and the automatic flag
  // is clear because the request was not automatic.
  EXPECT_TRUE(manifest.runtimeTrials[0].recipeWrapper);
  EXPECT_FALSE(manifest.runtimeTrials[0].automaticLaunch);

  const auto records = PlanStore::loadLaunches(recordsURL());
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  // The ID joins the app number, backend, kind and start time in seconds with hyphens.
  EXPECT_EQ(r.id, "42-unknown-prepared_profile-1700000000") << "the start time is cut to whole seconds";
  EXPECT_EQ(r.steamAppID, 42u);
  EXPECT_EQ(r.gameName, "Tale");
  EXPECT_EQ(r.executableNames, (std::vector<std::string>{"Game.exe", "nw.exe"}));
  EXPECT_EQ(r.backend, kelmar::graphics::plans::GraphicsBackend::unknown);
  EXPECT_EQ(r.reason, "managed_nwjs_runtime");
  EXPECT_EQ(r.kind, Kind::preparedProfile);
  EXPECT_EQ(r.runtimeSelection, launch.approved.runtimeSelection);
  EXPECT_EQ(r.nativeModules, kelmar::nwjs::NWJSRuntimeDetector::NativeModuleEvidence::possibleNodeAPI);
  EXPECT_FALSE(r.metalFX.has_value());
}

// Each case spoils either a file on disk or the launch in memory after it was prepared. Whatever
// the reason, the checks have to come before the first write, so the manifest, the records and the
// layout's root folder must all be as they were.
TEST_F(NWJSLaunchCommit, ARefusalWritesNothing) {
  struct Case {
    const char* name;
    std::function<void(Prep::Launch&)> change;
    const char* code;
  };
  // The state flags 6 and 1028 both still contain the 4 of the accepted state (4 + 2 and 1024 +
  // 4), so testing for that bit alone would let them through. A size that disappears after
  // preparation is refused just like one that grew from 1000 to 2000.
  const std::vector<Case> cases = {
      {"launch options edited in Steam", [&](Prep::Launch&) { writeLaunchOptions("WRAPPED %command% -edited"); },
       "authorization_changed"},
      {"no target", [](Prep::Launch& l) { l.approved.targets.clear(); }, "authorization_changed"},
      {"game grew on disk", [&](Prep::Launch&) { writeAppManifest("4", "2000"); }, "game_files_unavailable"},
      {"size on disk no longer recorded", [&](Prep::Launch&) { writeAppManifest("4", std::nullopt); },
       "game_files_unavailable"},
      {"game waiting for an update", [&](Prep::Launch&) { writeAppManifest("6", "1000"); }, "game_files_unavailable"},
      {"game changing on disk", [&](Prep::Launch&) { writeAppManifest("1028", "1000"); }, "game_files_unavailable"},
      {"game uninstalled", [&](Prep::Launch&) { fs::remove(steam / "steamapps/appmanifest_42.acf"); },
       "game_files_unavailable"},
      {"plan scan of another build", [](Prep::Launch& l) { l.plan.analysisFingerprint.reset(); },
       "game_files_unavailable"},
      {"plan without a protection scan", [](Prep::Launch& l) { l.plan.antiCheatFingerprint.reset(); },
       "game_files_unavailable"},
      {"profile beside the profiles folder",
       [&](Prep::Launch& l) { l.approved.targets.front().profileURL = nwprofile::Layout{bottle}.rootURL() / "escape"; },
       "authorization_changed"},
      {"profile climbing out of the layout",
       [&](Prep::Launch& l) {
         // As text, this path begins with the profiles folder. It leaves the folder only once the
         // dots are resolved, so a plain prefix comparison would accept it.
         l.approved.targets.front().profileURL = nwprofile::Layout{bottle}.profilesRootURL() / "../../../outside";
       },
       "authorization_changed"},
  };
  for (const auto& c : cases) {
    // Called again for every case to undo the files the previous one changed and to prepare a
    // fresh launch from the good state.
    SetUp();
    Prep::Launch l = launch;
    // Read before the change and the commit, so the later comparison covers both.
    const std::string manifestBefore = readFile(manifestURL());
    c.change(l);
    EXPECT_EQ(failureCode(l), c.code) << c.name;
    EXPECT_EQ(readFile(manifestURL()), manifestBefore) << c.name << ": the trial was not begun";
    EXPECT_FALSE(fs::exists(recordsURL())) << c.name;
    EXPECT_FALSE(fs::exists(nwprofile::Layout{bottle}.rootURL())) << c.name << ": no folder was made";
    EXPECT_FALSE(fs::exists(bottle / "drive_c/outside")) << c.name;
  }
}

// Here the profile's path is in order and the link in the middle of it leads away, so the check
// has to look at what is on disk and not only at the text.
TEST_F(NWJSLaunchCommit, AProfilesFolderLinkedOutOfTheLayoutIsRefused) {
  const fs::path outside = temp / "outside";
  fs::create_directories(outside);
  // The root has to exist before the link can be made in it.
  fs::create_directories(nwprofile::Layout{bottle}.rootURL());
  fs::create_directory_symlink(outside, nwprofile::Layout{bottle}.profilesRootURL());
  EXPECT_EQ(failureCode(launch), "authorization_changed");
  EXPECT_TRUE(fs::is_empty(outside)) << "no folder was made through the link";
  EXPECT_FALSE(fs::exists(recordsURL()));
}

// A missing size is no obstacle by itself: the launch is prepared again without one, and the
// commit finds none either, so the two agree. This is the counterpart of the refusal when a
// recorded size disappears.
TEST_F(NWJSLaunchCommit, AGameWhoseSizeWasNeverRecordedPasses) {
  writeAppManifest("4", std::nullopt);
  launch = preparedLaunch();
  ASSERT_FALSE(launch.game.sizeOnDisk.has_value());
  EXPECT_EQ(failureCode(launch), "committed");
}

TEST_F(NWJSLaunchCommit, WithoutATrialToStartTheManifestIsNotTouched) {
  launch.approved.trialToStart.reset();
  const std::string before = readFile(manifestURL());
  // The time is compared as well as the content, because rewriting the file with the same bytes
  // would pass the first check.
  const auto modified = fs::last_write_time(manifestURL());
  commit(launch);
  EXPECT_EQ(readFile(manifestURL()), before);
  EXPECT_EQ(fs::last_write_time(manifestURL()), modified);
  EXPECT_TRUE(fs::is_directory(launch.approved.targets.front().profileURL));
  EXPECT_EQ(PlanStore::loadLaunches(recordsURL()).size(), 1u);
}

// With a file in place of the records' folder, only the append can fail. The folder and the trial
// come before it and stay, so a trial can be pending without any record of its launch.
TEST_F(NWJSLaunchCommit, AFailingAppendLeavesTheTrialAndTheFolder) {
  writeFile(temp / "compat", "a file where the records' folder should be");
  EXPECT_THROW(commit(launch), std::exception);
  EXPECT_TRUE(fs::is_directory(launch.approved.targets.front().profileURL));
  const auto manifest = executor().loadManifest();
  ASSERT_EQ(manifest.runtimeTrials.size(), 1u);
  EXPECT_EQ(manifest.runtimeTrials[0].state, ManagedRuntimeTrial::State::pending);
}

// The manifest is replaced by an empty one and Steam's options are cleared, so no recipe wrapper
// is left to find. The trial then carries the automatic flag of the request and not the wrapper
// flag, the reverse of the ordinary commit.
TEST_F(NWJSLaunchCommit, AnAutomaticTrialIsMarkedAutomatic) {
  CompatibilityRecipeManagedManifest m;
  saveManifest(m);
  writeLaunchOptions("");
  auto automatic = request;
  automatic.automatic = true;
  Prep::commit(launch, automatic, bottle, seconds(1700000000), executor(), recordsURL());
  const auto manifest = executor().loadManifest();
  ASSERT_EQ(manifest.runtimeTrials.size(), 1u);
  EXPECT_TRUE(manifest.runtimeTrials[0].automaticLaunch);
  EXPECT_FALSE(manifest.runtimeTrials[0].recipeWrapper);
}

TEST_F(NWJSLaunchCommit, RecordsCutTheirTimeTowardZero) {
  const auto selection = launch.approved.runtimeSelection;
  EXPECT_EQ(Prep::record(launch, Kind::observedProcess, selection, seconds(1700000000.9)).id,
            "42-unknown-observed_process-1700000000");
  // A time before the epoch tells cutting from flooring: -5.5 gives -5, where flooring would give
  // -6. The two hyphens are the separator and the minus sign.
  EXPECT_EQ(Prep::record(launch, Kind::preparedProfile, selection, seconds(-5.5)).id,
            "42-unknown-prepared_profile--5");
  const auto observed = Prep::record(launch, Kind::observedProcess, selection, seconds(1700000000.9));
  EXPECT_EQ(observed.launchedAt, seconds(1700000000.9)) << "the record keeps the start time itself";
  // The launch does hold module evidence, but a record of an observed process leaves it out.
  EXPECT_FALSE(observed.nativeModules.has_value());
}

TEST_F(NWJSLaunchCommit, RecordObservedAppendsAndNeverThrows) {
  const auto selection = launch.approved.runtimeSelection;
  Prep::recordObserved(launch, selection, seconds(1700000001), recordsURL());
  const auto records = PlanStore::loadLaunches(recordsURL());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, Kind::observedProcess);
  EXPECT_EQ(records[0].runtimeSelection, selection);

  // The same obstacle that makes a commit throw is swallowed here, so failing to note an observed
  // process cannot disturb the caller.
  writeFile(temp / "blocked", "a file");
  EXPECT_NO_THROW(Prep::recordObserved(launch, selection, seconds(1700000002), temp / "blocked/backend-launches.json"));
}

// The managed program has to be the one the line starts, not merely be mentioned in it. Letter
// case and the direction of slashes do not matter, and a leading wine64 or a host path through
// drive_c is accepted.
TEST(NWJSManagedHostCommand, FirstProgramOfTheCommandLine) {
  const std::string exe = R"(C:\kelmar-managed-nwjs\nwjs-win-x64-0.112.0-sdk\nw.exe)";
  struct Case {
    std::string line;
    bool expected;
  };
  // The false cases mark the limits: the managed path as an argument of Game.exe, another folder
  // of the same root, another drive, and names that merely begin with nw.exe, such as nw.exe2. In
  // the Xnwjs line substr(3) cuts off C:\, leaving a path with neither a drive nor a drive_c
  // before it.
  const std::vector<Case> cases = {
      {exe, true},
      {exe + " --nwapp=\"C:\\Game\"", true},
      {"\"" + exe + "\" --user-data-dir=\"C:\\p\"", true},
      {R"(c:\KELMAR-MANAGED-NWJS\NWJS-WIN-X64-0.112.0-SDK\NW.EXE --x)", true},
      {R"(C:/kelmar-managed-nwjs/nwjs-win-x64-0.112.0-sdk/nw.exe --x)", true},
      {"wine64 " + exe + " --x", true},
      {R"(/home/u/Bottles/steam/drive_c/kelmar-managed-nwjs/nwjs-win-x64-0.112.0-sdk/nw.exe --x)", true},
      {R"(C:\Games\Tale\Game.exe --nwapp )" + exe, false},
      {R"("C:\Games\Tale\Game.exe" )" + exe, false},
      {R"(C:\kelmar-managed-nwjs\older\nw.exe --x)", false},
      {R"(C:\kelmar-managed-nwjs\nwjs-win-x64-0.112.0-sdk\nw.exe2 --x)", false},
      {R"(C:\kelmar-managed-nwjs\nwjs-win-x64-0.112.0-sdk\nw.exe.bak)", false},
      {R"(D:\kelmar-managed-nwjs\nwjs-win-x64-0.112.0-sdk\nw.exe)", false},
      {"Xnwjs " + exe.substr(3), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Prep::isManagedHostCommand(c.line, exe), c.expected) << c.line;
  // An empty text is a prefix of every line, so without a rule of its own an empty program path
  // would match anything.
  EXPECT_FALSE(Prep::isManagedHostCommand(exe, ""));
}

}  // namespace
