// The managed NW.js executables that get the high-performance GPU preference before a
// Steam start: one per component folder of the bottle's managed root.
#include <gtest/gtest.h>

#include "launch/LaunchRegistryDefaults.h"
#include "nwjs/NWJSRuntimeProfile.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// Builds one folder for each reason to be listed or left out, then compares the whole result, so
// an extra entry fails as surely as a missing one.
TEST(NWJSGpuPreferenceExecutables, EveryComponentFolderWithTheExecutableSorted) {
  TempDir temp;
  const fs::path bottle = temp / "bottle";
  const fs::path root = kelmar::nwjs::NWJSRuntimeProfile::Layout{bottle}.rootURL();
  EXPECT_TRUE(kelmar::launch::NWJSGpuPreference::executables(bottle).empty()) << "no managed root";

  // Has an nw.exe, yet profiles is not a component folder and must not be listed.
  writeFile(root / "profiles/nw.exe", "MZ");
  writeFile(root / "nwjs-win-x64-0.112.0-sdk/nw.exe", "MZ");
  writeFile(root / "nwjs-0123abcd/nw.exe", "MZ");
  writeFile(root / "nwjs-missing/other.exe", "MZ");
  // From here on come near misses: a directory named nw.exe, a link to a real nw.exe, a linked
  // component folder and a loose file. None of them may appear.
  fs::create_directories(root / "nwjs-folder/nw.exe");
  fs::create_directories(root / "nwjs-linked");
  fs::create_symlink(root / "nwjs-0123abcd/nw.exe", root / "nwjs-linked/nw.exe");
  writeFile(temp / "outside/nw.exe", "MZ");
  fs::create_directory_symlink(temp / "outside", root / "nwjs-outside");
  writeFile(root / "loose-file", "not a folder");

  // The entries are Windows paths in sorted order, so nwjs-0123abcd leads although it was created
  // after the sdk folder.
  EXPECT_EQ(kelmar::launch::NWJSGpuPreference::executables(bottle),
            (std::vector<std::string>{R"(C:\kelmar-managed-nwjs\nwjs-0123abcd\nw.exe)",
                                      R"(C:\kelmar-managed-nwjs\nwjs-win-x64-0.112.0-sdk\nw.exe)"}));
}
