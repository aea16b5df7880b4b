/*
 * Checks how RuntimeLocator finds Wine, the DXVK libraries and MoltenVK below a runtime folder,
 * and what it reports when they are missing. Each test builds a small tree of dummy files in a
 * temporary folder and compares the chosen paths or the thrown error. The files hold no real
 * content, so names, places, file kinds and permissions alone decide. Most tests use the fixture's
 * locator, and the last one builds its own from a changed manifest.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/RuntimeLocator.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using kelmar::core::MoltenVKRuntime;
using kelmar::core::RuntimeLocator;
using kelmar::core::RuntimeLocatorError;
using kelmar::core::RuntimeManifest;
using kelmar::testing::TempDir;

namespace {

class RuntimeLocatorTest : public ::testing::Test {
 protected:
  TempDir temp;
  // Built from temp, so temp must stay declared first. The folder 0.1 in the paths below comes
  // from the manifest's id.
  RuntimeLocator locator{temp / "runtime", RuntimeManifest::runtime01()};
  fs::path wineRoot = temp / "runtime/0.1/wine";
  fs::path dxvkRoot = temp / "runtime/0.1/dxvk";
  fs::path mvkRoot = temp / "runtime/0.1/moltenvk";

  // Files are not executable unless asked for, which matters only for the Wine search.
  static void file(const fs::path& path, bool executable = false) {
    kelmar::testing::writeFile(path, "x");
    if (executable) fs::permissions(path, fs::perms::owner_all);
  }

  // Runs the body and hands back its locator error for comparison. If nothing is thrown, the test
  // is marked as failed and a dummy error is returned, so the caller can go on. Exceptions of
  // other types are not caught here.
  template <class Body>
  static RuntimeLocatorError failure(Body body) {
    try {
      body();
    } catch (const RuntimeLocatorError& error) {
      return error;
    }
    ADD_FAILURE() << "no RuntimeLocatorError";
    return RuntimeLocatorError::wineBinaryNotFound({});
  }
};

}  // namespace

TEST_F(RuntimeLocatorTest, FixedLocationWinsOverBundle) {
  file(wineRoot / "bin/wine", true);
  file(wineRoot / "Wine.app/Contents/Resources/wine/bin/wine", true);
  EXPECT_EQ(locator.wineBinary(), wineRoot / "bin/wine");
}

// The command-line wine inside a bundle wins over the launcher in Contents/MacOS. In the second
// half no such program exists, so any other executable named wine is taken, but still not the
// launcher.
TEST_F(RuntimeLocatorTest, BundleCommandLineWineThenAnyWineOutsideBundleLaunchers) {
  file(wineRoot / "Wine Devel.app/Contents/MacOS/wine", true);
  file(wineRoot / "Wine Devel.app/Contents/Resources/wine/bin/wine", true);
  EXPECT_EQ(locator.wineBinary(), wineRoot / "Wine Devel.app/Contents/Resources/wine/bin/wine");

  fs::remove_all(wineRoot);
  file(wineRoot / "Other.app/Contents/MacOS/wine", true);
  file(wineRoot / "opt/x/wine", true);
  EXPECT_EQ(locator.wineBinary(), wineRoot / "opt/x/wine");
}

// Each entry is a near miss for one rule of the search, so the locator must refuse them all. The
// error then lists the three patterns tried, in search order.
TEST_F(RuntimeLocatorTest, NoUsableWineListsTheThreeSearches) {
  file(wineRoot / "Wine.app/Contents/MacOS/wine", true);
  file(wineRoot / "bin/wine", false);       // exists but is not executable
  file(wineRoot / ".hidden/wine", true);    // hidden folders are not searched
  fs::create_directories(wineRoot / "lib/wine/x86_64-windows");  // a folder is no program
  const auto error = failure([&] { locator.wineBinary(); });
  const std::string p = wineRoot.string();
  EXPECT_EQ(error, RuntimeLocatorError::wineBinaryNotFound(
                       {p + "/bin/wine", p + "/**/*.app/Contents/Resources/wine/bin/wine",
                        p + "/**/wine (excluding .app/Contents/MacOS/wine)"}));
  EXPECT_EQ(error.description(), "Wine binary not found. Searched: " + p + "/bin/wine, " + p +
                                     "/**/*.app/Contents/Resources/wine/bin/wine, " + p +
                                     "/**/wine (excluding .app/Contents/MacOS/wine)");
}

// A root that does not exist gives the same errors as an empty one, not a file system exception.
TEST_F(RuntimeLocatorTest, MissingRuntimeFailsEverySearch) {
  EXPECT_EQ(failure([&] { locator.wineBinary(); }).kase(), RuntimeLocatorError::Case::wineBinaryNotFound);
  EXPECT_EQ(failure([&] { locator.dxvkDLLs(); }),
            RuntimeLocatorError::dxvkDLLsNotFound({dxvkRoot.string() + "/**/d3d11.dll"}));
  EXPECT_EQ(failure([&] { locator.moltenVKRuntime(); }),
            RuntimeLocatorError::moltenVKRuntimeNotFound(
                {mvkRoot.string() + "/**/libMoltenVK.dylib", mvkRoot.string() + "/**/MoltenVK_icd.json"}));
  EXPECT_FALSE(fs::exists(temp / "runtime"));  // nothing is created
}

// Only regular, visible .dll files directly in a 64-bit folder count, with case ignored. The x32,
// i386 and top-level files, the text file, the hidden file, the folder and the link are all left
// out.
TEST_F(RuntimeLocatorTest, DxvkTakes64BitDllsInNumericOrder) {
  for (const char* name : {"x64/d3d11.dll", "x64/dxgi.dll", "x64/d3d9.dll", "x64/d3d10core.dll", "x64/readme.txt",
                           "x32/d3d11.dll", "i386/dxgi.dll", "loose.dll", "X64/D3D12.DLL", "x64/.hidden.dll"}) {
    file(dxvkRoot / name);
  }
  fs::create_directories(dxvkRoot / "x64/folder.dll");
  fs::create_symlink(dxvkRoot / "x64/dxgi.dll", dxvkRoot / "x64/linked.dll");

  std::vector<std::string> names;
  for (const auto& path : locator.dxvkDLLs()) {
    names.push_back(fs::relative(path, dxvkRoot).string());
  }
  // Numbers in names compare as numbers, so d3d9 comes before d3d10core, where plain text order
  // would reverse them. Case is ignored too, which puts D3D12 between d3d11 and dxgi.
  EXPECT_EQ(names, (std::vector<std::string>{"x64/d3d9.dll", "x64/d3d10core.dll", "x64/d3d11.dll", "X64/D3D12.DLL",
                                             "x64/dxgi.dll"}));
}

// A 64-bit dxgi.dll is present, but d3d11.dll exists only in 32-bit folders. The set is useless
// without it, so the search fails and names that file alone.
TEST_F(RuntimeLocatorTest, DxvkWithoutA64BitD3D11Fails) {
  file(dxvkRoot / "x32/d3d11.dll");
  file(dxvkRoot / "i386/d3d11.dll");
  file(dxvkRoot / "x64/dxgi.dll");
  const auto error = failure([&] { locator.dxvkDLLs(); });
  EXPECT_EQ(error.description(), "DXVK DLLs not found. Searched: " + dxvkRoot.string() + "/**/d3d11.dll");
}

// The library and the driver description are looked for separately and may lie in different
// folders. The description sits in a/b, a place found only by walking the tree.
TEST_F(RuntimeLocatorTest, MoltenVKCandidatesThenWalk) {
  file(mvkRoot / "MoltenVK/dylib/macOS/libMoltenVK.dylib");
  file(mvkRoot / "a/b/MoltenVK_icd.json");
  fs::create_directories(mvkRoot / "libMoltenVK.dylib");  // a folder of that name is not taken
  EXPECT_EQ(locator.moltenVKRuntime(),
            (MoltenVKRuntime{mvkRoot / "MoltenVK/dylib/macOS/libMoltenVK.dylib", mvkRoot / "a/b/MoltenVK_icd.json"}));
}

// Both files are required. The error lists both patterns even though the library was found, so it
// does not tell which one is missing.
TEST_F(RuntimeLocatorTest, MoltenVKWithoutDriverDescriptionFailsWithBothEntries) {
  file(mvkRoot / "libMoltenVK.dylib");
  const auto error = failure([&] { locator.moltenVKRuntime(); });
  EXPECT_EQ(error.description(), "MoltenVK runtime not found. Searched: " + mvkRoot.string() +
                                     "/**/libMoltenVK.dylib, " + mvkRoot.string() + "/**/MoltenVK_icd.json");
}

TEST_F(RuntimeLocatorTest, OwnManifestLayoutAndOverrides) {
  RuntimeManifest manifest = RuntimeManifest::runtime01();
  // The id names the folder below the root and unpackPath the Wine folder in it, which gives
  // rt/custom/engine.
  manifest.id = "custom";
  manifest.wine.unpackPath = "engine";
  RuntimeLocator custom(temp / "rt", manifest);
  file(temp / "rt/custom/engine/bin/wine", true);
  EXPECT_EQ(custom.wineBinary(), temp / "rt/custom/engine/bin/wine");

  const auto overrides = custom.wineEnvironmentOverrides();
  // Compares the whole map, so an additional variable would fail the test as well.
  EXPECT_EQ(overrides, (std::map<std::string, std::string>{{"KELMAR_STEAM_RUNTIME", "Kelmar Managed"}}));
  // A clone must keep the root and the manifest, since it has to find the same program.
  auto copy = custom.clone();
  EXPECT_EQ(copy->wineBinary(), custom.wineBinary());
}
