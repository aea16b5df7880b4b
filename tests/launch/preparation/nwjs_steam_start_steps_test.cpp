// What a Steam start does for the managed NW.js runtime: the executables that get the
// high-performance GPU preference (one per component folder of the bottle's managed
// root), and the revert of the runtime trials the last session left unsettled.
#include <gtest/gtest.h>

#include "base/AtomicFile.h"
#include "core/AppPaths.h"
#include "launch/preparation/LaunchPreparationSteps.h"
#include "launch/preparation/LaunchRegistryDefaults.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// Builds one folder for each way an entry can qualify or fail, then compares the whole list, so an
// extra entry fails the test as much as a missing one.
TEST(NWJSGpuPreferenceExecutables, EveryComponentFolderWithTheExecutableSorted) {
  TempDir temp;
  const fs::path bottle = temp / "bottle";
  const fs::path root = kelmar::nwjs::NWJSRuntimeProfile::Layout{bottle}.rootURL();
  EXPECT_TRUE(kelmar::launch::NWJSGpuPreference::executables(bottle).empty()) << "no managed root";

  // Has a real executable yet is absent from the expected list, so holding nw.exe is not enough;
  // the folder's name counts too.
  writeFile(root / "profiles/nw.exe", "MZ");
  // Written before nwjs-0123abcd but expected after it, because '0' sorts before 'w'.
  writeFile(root / "nwjs-win-x64-0.112.0-sdk/nw.exe", "MZ");
  writeFile(root / "nwjs-0123abcd/nw.exe", "MZ");
  writeFile(root / "nwjs-missing/other.exe", "MZ");
  // Here nw.exe is itself a directory, so a check for mere existence would wrongly accept it.
  fs::create_directories(root / "nwjs-folder/nw.exe");
  fs::create_directories(root / "nwjs-linked");
  // The link leads to a genuine executable inside the root and is still left out.
  fs::create_symlink(root / "nwjs-0123abcd/nw.exe", root / "nwjs-linked/nw.exe");
  writeFile(temp / "outside/nw.exe", "MZ");
  // Here the component folder is the link, and it leads outside the managed root.
  fs::create_directory_symlink(temp / "outside", root / "nwjs-outside");
  writeFile(root / "loose-file", "not a folder");

  EXPECT_EQ(kelmar::launch::NWJSGpuPreference::executables(bottle),
            (std::vector<std::string>{R"(C:\kelmar-managed-nwjs\nwjs-0123abcd\nw.exe)",
                                      R"(C:\kelmar-managed-nwjs\nwjs-win-x64-0.112.0-sdk\nw.exe)"}));
}

// Seeds a manifest on disk, runs a single step of the standard set, and reads the manifest back to
// see what the step saved.
TEST(NWJSSteamStartSteps, TheStandardStepRevertsTheLastSessionsUnsettledTrials) {
  TempDir temp;
  using kelmar::recipes::ManagedRuntimeTrial;
  kelmar::recipes::CompatibilityRecipeManagedManifest manifest;
  ManagedRuntimeTrial trial;
  trial.identity = ManagedRuntimeTrial::Identity{42, "1", std::string(64, 'b'),
                                                 kelmar::nwjs::NWJSRuntimeProfile::PolicyID::nwjsSDK0112().rawValue,
                                                 std::string(64, 'c'), std::nullopt};
  // Pending is the unsettled state the step looks for; the trial is expected to end as rejected,
  // not to disappear.
  trial.state = ManagedRuntimeTrial::State::pending;
  trial.automaticLaunch = true;
  manifest.runtimeTrials = {trial};
  const fs::path manifestURL = kelmar::core::AppPaths::compatibilityRecipeManifestURL();
  // Written to the application's own path, not under temp, because neither the step nor the
  // default-constructed executor below is told another location.
  kelmar::AtomicFile::write(manifestURL, kelmar::recipes::CompatibilityRecipeManagedManifestCodec::encode(manifest));

  kelmar::launch::LaunchPreparation preparation;
  preparation.bottleURL = temp / "bottle";
  kelmar::launch::LaunchPreparationSteps::standard().revertFailedRuntimeTrials(preparation);

  const auto after = kelmar::recipes::CompatibilityRecipeExecutor().loadManifest();
  // Removed before the assertions, since a failing ASSERT returns at once and would leave the
  // manifest behind for other tests.
  fs::remove(manifestURL);
  ASSERT_EQ(after.runtimeTrials.size(), 1u);
  EXPECT_EQ(after.runtimeTrials[0].state, ManagedRuntimeTrial::State::rejected);
}
