// The Direct3D 10 bridge against Debian's real Wine "d3d10.dll" and "d3d10_1.dll" of
// both architectures, and against mingw-built libraries that reach
// D3D10CoreCreateDevice only through a delay-load or that call Wine's Unix side.
#include <gtest/gtest.h>

#include <algorithm>

#include "graphics/prefix/D3D10Bridge.h"
#include "library/PEImportAnalyzer.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::graphics::prefix {
namespace {

namespace fs = std::filesystem;
using GraphicsDLLArchitecture::Copy;
using kelmar::testing::TempDir;

enum class TestAPIKind { d3d10Or11, d3d9, d3d12, vulkan, openGL, unknown };
struct TestAnalysis {
  // The candidate() helper relies on this default and on observedAPIIsD3D11 being false; it sets
  // only isD3D10Only itself.
  TestAPIKind api = TestAPIKind::d3d10Or11;
  std::vector<std::string> executableNames;
  std::vector<std::string> executableRelativePaths;
  std::optional<bool> isD3D10Only;
};
// The bridge works on this local struct directly, so the member names and types must fit what it
// reads and writes.
struct TestPlan {
  std::optional<std::string> installRootPath;
  TestAnalysis analysis;
  bool observedAPIIsD3D11 = false;
  std::optional<bool> observedAPIIsD3D12;
  std::optional<bool> substitutesGameExecutable;
  std::optional<std::string> d3d10BridgeWineRootPath;
  // Three states: no value when no bridge is needed, false when one is needed but cannot be
  // served, true when it can.
  std::optional<bool> d3d10BridgeAvailable;
};

// Both architectures must be installed, since SetUp copies from these folders and fs::copy_file
// throws when a source is missing.
const fs::path kDebianX64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows";
const fs::path kDebianX86 = "/usr/lib/i386-linux-gnu/wine/i386-windows";

class D3D10BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!fs::exists(fixtures / "pe-gui.exe")) GTEST_SKIP() << "the Windows build is off";
    for (const char* name : {"d3d10.dll", "d3d10_1.dll"}) {
      runtimeDLL("x86_64-windows", name, kDebianX64 / name);
      runtimeDLL("i386-windows", name, kDebianX86 / name);
    }
    testing::writeFile(wineBinary, "#!/bin/sh\n");
  }
  // Overwriting is needed because the cases below replace a DLL and then run SetUp again; without
  // it the second copy to the same name would throw.
  void runtimeDLL(const std::string& arch, const std::string& name, const fs::path& source) {
    fs::create_directories(wineRoot / "lib/wine" / arch);
    fs::copy_file(source, wineRoot / "lib/wine" / arch / name, fs::copy_options::overwrite_existing);
  }
  // Takes the fixture's architecture names, "x86_64" and "i686", unlike runtimeDLL, which takes
  // Wine's folder names, "x86_64-windows" and "i386-windows".
  void place(const std::string& arch, const std::string& relative) {
    fs::create_directories((game / relative).parent_path());
    fs::copy_file(testing::WineTestKit::windowsFixtureDir(arch) / "pe-gui.exe", game / relative,
                  fs::copy_options::overwrite_existing);
  }
  TestPlan candidate(std::vector<std::string> paths) const {
    TestPlan p;
    p.installRootPath = game.string();
    p.analysis.executableRelativePaths = std::move(paths);
    p.analysis.isD3D10Only = true;
    return p;
  }

  TempDir temp;
  fs::path fixtures = testing::WineTestKit::windowsFixtureDir("x86_64");
  fs::path game = temp / "Game";
  fs::path wineRoot = temp / "runtime/wine";
  fs::path wineBinary = wineRoot / "bin/wine";
};

TEST_F(D3D10BridgeTest, RealWineBuildsServeEveryFolderInPathOrder) {
  // The plan lists b before a, so a result in plan order would differ from the expected path
  // order.
  place("x86_64", "b/Game.exe");
  place("i686", "a/Game32.exe");
  TestPlan p = candidate({"b/Game.exe", "a/Game32.exe"});

  // Targets come back with symbolic links resolved, so the expected paths must be canonical too,
  // while the sources keep wineRoot as it was passed.
  const fs::path a = fs::canonical(game / "a"), b = fs::canonical(game / "b");
  const auto copies = D3D10Bridge::copies(p, wineRoot);
  ASSERT_TRUE(copies);
  EXPECT_EQ(*copies, (std::vector<Copy>{
                         {wineRoot / "lib/wine/i386-windows/d3d10.dll", a / "d3d10.dll"},
                         {wineRoot / "lib/wine/i386-windows/d3d10_1.dll", a / "d3d10_1.dll"},
                         {wineRoot / "lib/wine/x86_64-windows/d3d10.dll", b / "d3d10.dll"},
                         {wineRoot / "lib/wine/x86_64-windows/d3d10_1.dll", b / "d3d10_1.dll"},
                     }));

  D3D10Bridge::refresh(p, wineBinary);
  // The root is two levels above the executable: runtime/wine/bin/wine gives runtime/wine.
  EXPECT_EQ(p.d3d10BridgeWineRootPath, wineRoot.string());
  EXPECT_EQ(p.d3d10BridgeAvailable, true);
}

TEST_F(D3D10BridgeTest, AnUnsuitableSourceMakesTheBridgeUnavailable) {
  place("x86_64", "x64/Game.exe");
  place("i686", "x86/Game.exe");
  struct Case {
    const char* name;
    const char* game;
    const char* arch;
    const char* dll;
    fs::path replacement;  // empty: the file is removed
  };
  // The fixtures carry the import each case is about.
  const auto imports = [](const fs::path& dll, library::PEImportKind kind, const std::string& function) {
    for (const auto& import : library::PEImportAnalyzer::analyze(dll).imports) {
      if (import.kind == kind && std::find(import.functions.begin(), import.functions.end(), function) !=
                                     import.functions.end()) {
        return true;
      }
    }
    return false;
  };
  // These checks guard the cases below. The delay fixture must lack the normal import, and the
  // Unix one must have it, so that its __wine_unix_call is what sets it apart.
  ASSERT_TRUE(imports(fixtures / "bridge-delay.dll", library::PEImportKind::delay, "D3D10CoreCreateDevice"));
  ASSERT_FALSE(imports(fixtures / "bridge-delay.dll", library::PEImportKind::normal, "D3D10CoreCreateDevice"));
  ASSERT_TRUE(imports(fixtures / "bridge-unix.dll", library::PEImportKind::normal, "D3D10CoreCreateDevice"));
  ASSERT_TRUE(imports(fixtures / "bridge-unix.dll", library::PEImportKind::normal, "__wine_unix_call"));

  const Case cases[] = {
      {"an x86-64 build in the 32-bit folder", "x86/Game.exe", "i386-windows", "d3d10.dll", kDebianX64 / "d3d10.dll"},
      {"D3D10CoreCreateDevice only delay-loaded", "x64/Game.exe", "x86_64-windows", "d3d10_1.dll",
       fixtures / "bridge-delay.dll"},
      {"a call into Wine's Unix side", "x64/Game.exe", "x86_64-windows", "d3d10.dll", fixtures / "bridge-unix.dll"},
      {"no d3d10core import", "x64/Game.exe", "x86_64-windows", "d3d10_1.dll", kDebianX64 / "dxgi.dll"},
      {"a missing source", "x64/Game.exe", "x86_64-windows", "d3d10_1.dll", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts back the runtime DLL that the previous case replaced or removed, so each case has just
    // one unsuitable source.
    SetUp();
    if (c.replacement.empty()) {
      fs::remove(wineRoot / "lib/wine" / c.arch / c.dll);
    } else {
      runtimeDLL(c.arch, c.dll, c.replacement);
    }
    TestPlan p = candidate({c.game});
    // One bad DLL is enough: the other one in that folder is still good, but no partial list comes
    // back.
    EXPECT_FALSE(D3D10Bridge::copies(p, wineRoot));
    D3D10Bridge::refresh(p, wineBinary);
    EXPECT_EQ(p.d3d10BridgeAvailable, false);
    // The root is recorded even when the bridge is unavailable.
    EXPECT_EQ(p.d3d10BridgeWineRootPath, wineRoot.string());
  }
}

TEST_F(D3D10BridgeTest, PlansThatNeedNoBridgeOrHaveNoRuntime) {
  place("x86_64", "Game.exe");

  // Not a D3D10-only candidate: nothing to copy, both fields cleared.
  for (int variant = 0; variant < 3; ++variant) {
    TestPlan p = candidate({"Game.exe"});
    if (variant == 0) p.analysis.isD3D10Only.reset();
    if (variant == 1) p.observedAPIIsD3D11 = true;
    if (variant == 2) p.analysis.api = TestAPIKind::d3d9;
    // Old values go in first, so that the checks below prove that refresh clears them.
    p.d3d10BridgeWineRootPath = "/old";
    p.d3d10BridgeAvailable = true;
    // An optional without a value would not equal this empty list, so the check tells "nothing to
    // copy" from "cannot be served".
    EXPECT_EQ(D3D10Bridge::copies(p, wineRoot), std::vector<Copy>{});
    D3D10Bridge::refresh(p, wineBinary);
    EXPECT_FALSE(p.d3d10BridgeWineRootPath);
    // This tests for the absence of a value; a stored false would fail here, whereas the candidate
    // further down must hold exactly that.
    EXPECT_FALSE(p.d3d10BridgeAvailable);
  }

  // A candidate without a Wine executable: no root recorded, unavailable.
  TestPlan p = candidate({"Game.exe"});
  p.d3d10BridgeWineRootPath = "/old";
  D3D10Bridge::refresh(p, std::nullopt);
  EXPECT_FALSE(p.d3d10BridgeWineRootPath);
  EXPECT_EQ(p.d3d10BridgeAvailable, false);

  // A candidate whose executables give no folder answer.
  TestPlan broken = candidate({"Missing.exe"});
  EXPECT_FALSE(D3D10Bridge::copies(broken, wineRoot));
}

}  // namespace
}  // namespace kelmar::graphics::prefix
