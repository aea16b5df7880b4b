// The backend environment's variables, and its memory of answers: an unchanged set of
// files is answered from memory; any change to a file, link, link target or the
// correction setting is seen at once.
#include <gtest/gtest.h>

#include "WiringFixtures.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "platform/UserDefaults.h"

namespace kelmar::graphics::wiring {
namespace {

namespace fs = std::filesystem;
namespace Routing = GraphicsBackendRouting;
namespace Wrapper = DXGIDriverVersionRuntimeInstaller;
namespace Fixtures = kelmar::testing::WiringFixtures;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;
using Variables = std::map<std::string, std::string>;

// Checks which variables Routing::environment returns for a Wine root, an optional DXMT component
// and the stored settings, and when it may answer from memory. The fixture lays out small marker
// files in a temporary folder, and the tests change one thing at a time and ask again. The
// difference in environmentComputations() tells a remembered answer from a computed one. How
// recently a file must have changed for its answer not to be kept is a setting outside the
// fixture, so tests that need remembered answers set it to zero and TearDown puts it back.
const std::vector<std::string> kEnvironmentMetalFXFiles = {
    "lib/kelmar-backends/d3dmetal/x86_64-windows/nvngx-on-metalfx.dll",
    "lib/kelmar-backends/d3dmetal-metalfx/x86_64-windows/nvngx.dll",
    "lib/kelmar-backends/d3dmetal-metalfx/x86_64-windows/_nvngx.dll",
    "lib/kelmar-backends/d3dmetal-metalfx/x86_64-unix/nvngx.so",
    "lib/kelmar-backends/d3dmetal-metalfx/x86_64-unix/_nvngx.so"};

class BackendEnvironment : public ::testing::Test {
 protected:
  // Must stay the first member: defaults, wine and dxmtRoot are built from its path, and dxmt from
  // dxmtRoot. Members are initialized in declaration order.
  kelmar::testing::TempDir temp;
  platform::UserDefaults defaults{temp / "defaults.json"};
  fs::path wine = temp / "wine";
  fs::path dxmtRoot = temp / "dxmt";
  prefix::DXMTComponent dxmt{"bundled", dxmtRoot};

  // The window outlives the fixture object. Left at zero, it would let the freshly changed files
  // test get its second answer from memory when run in the same process.
  void TearDown() override { Routing::setEnvironmentRecentChangeWindowForTesting(std::chrono::seconds(2)); }
  // Replaces the whole file with plain text, so markers from an earlier call are gone. The
  // protocol marker is there even when the argument is empty.
  void writeNtdll(const std::string& markers) {
    writeFile(wine / "lib/wine/x86_64-unix/ntdll.so", "ntdll kelmar-graphics-routes-protocol-1: " + markers);
  }
  void writeMetalFX() {
    for (const auto& file : kEnvironmentMetalFXFiles) writeFile(wine / file, "ngx\n");
  }
  // nvngx.dll is a copy of a real Wine builtin and so carries the builtin signature, while
  // dxgi.dll only needs its marker text.
  void writeDXMT() {
    Fixtures::copyInto(Fixtures::debianBuiltin("dxgi.dll"), dxmtRoot / "x86_64-windows/nvngx.dll");
    writeFile(dxmtRoot / "x86_64-windows/dxgi.dll", "dxgi kelmar-dxmt-nvext-ngx-path-1");
  }
  std::string plain() const { return (wine / "lib/kelmar-backends/d3dmetal").string(); }
  std::string metalFX() const { return (wine / "lib/kelmar-backends/d3dmetal-metalfx").string(); }
};

TEST_F(BackendEnvironment, VariablesFollowMarkersAndComponents) {
  writeMetalFX();
  writeDXMT();
  // missing is a path relative to the Wine root that is taken away for that case; nullptr leaves
  // the set complete.
  struct Case {
    const char* name;
    std::string markers;
    bool withDXMT;
    const char* missing;
    Variables expected;
  };
  const std::string dxmtDir = dxmtRoot.string();
  // The MetalFX pair needs both its marker and all five files. The DXMT directory needs only the
  // component, but its NGX path needs the DXMT marker as well: the last case has the component
  // without that marker and gets the directory alone.
  const Case cases[] = {
      {"no markers, no DXMT", "", false, nullptr, {{"KELMAR_GFX_DIR_D3DMETAL", plain()}}},
      {"both markers, no DXMT",
       "kelmar-graphics-routes-metalfx-1 kelmar-graphics-routes-dxmt-metalfx-1",
       false,
       nullptr,
       {{"KELMAR_GFX_DIR_D3DMETAL", plain()}, {"KELMAR_GFX_DIR_METALFX", metalFX()}, {"KELMAR_METALFX_NGX_PATH", "C:\\kelmar\\ngx"}}},
      {"only the DXMT marker",
       "kelmar-graphics-routes-dxmt-metalfx-1",
       true,
       nullptr,
       {{"KELMAR_GFX_DIR_D3DMETAL", plain()}, {"KELMAR_GFX_DIR_DXMT", dxmtDir}, {"KELMAR_DXMT_NGX_PATH", "C:\\kelmar\\ngx-dxmt"}}},
      {"one MetalFX file missing",
       "kelmar-graphics-routes-metalfx-1",
       true,
       "lib/kelmar-backends/d3dmetal-metalfx/x86_64-unix/_nvngx.so",
       {{"KELMAR_GFX_DIR_D3DMETAL", plain()}, {"KELMAR_GFX_DIR_DXMT", dxmtDir}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeNtdll(c.markers);
    // Moved aside and back rather than deleted, so a following case would find the full set.
    // EXPECT does not leave the loop, so the move back happens after a mismatch too.
    if (c.missing) fs::rename(wine / c.missing, temp / "aside");
    EXPECT_EQ(Routing::environment(wine, c.withDXMT ? std::optional(dxmt) : std::nullopt, defaults), c.expected);
    if (c.missing) fs::rename(temp / "aside", wine / c.missing);
  }
}

TEST_F(BackendEnvironment, UnchangedFilesAreAnsweredFromMemory) {
  // The files below are written moments before the first question; with the usual two seconds they
  // would count as fresh and no answer would be kept.
  Routing::setEnvironmentRecentChangeWindowForTesting(std::chrono::nanoseconds(0));
  writeNtdll("kelmar-graphics-routes-metalfx-1");
  writeMetalFX();
  const Variables full = {{"KELMAR_GFX_DIR_D3DMETAL", plain()}, {"KELMAR_GFX_DIR_METALFX", metalFX()},
                          {"KELMAR_METALFX_NGX_PATH", "C:\\kelmar\\ngx"}};
  const Variables bare = {{"KELMAR_GFX_DIR_D3DMETAL", plain()}};
  // The counter may already stand above zero from earlier tests in the process, so only the
  // difference is compared.
  const auto first = Routing::environmentComputations();
  EXPECT_EQ(Routing::environment(wine, std::nullopt, defaults), full);
  EXPECT_EQ(Routing::environment(wine, std::nullopt, defaults), full);
  EXPECT_EQ(Routing::environmentComputations(), first + 1);

  // A removed file, a link in its place, and that link's target going away.
  const fs::path bridge = wine / kEnvironmentMetalFXFiles[0];
  // The file leaves the Wine root but survives under temp, ready to be the target of the link made
  // next.
  fs::rename(bridge, temp / "bridge.dll");
  EXPECT_EQ(Routing::environment(wine, std::nullopt, defaults), bare);
  fs::create_symlink(temp / "bridge.dll", bridge);
  EXPECT_EQ(Routing::environment(wine, std::nullopt, defaults), full);
  EXPECT_EQ(Routing::environment(wine, std::nullopt, defaults), full);
  const auto beforeTargetGoes = Routing::environmentComputations();
  // The link itself does not change here, only its target vanishes, so a check of the link alone
  // would still return the full answer.
  fs::remove(temp / "bridge.dll");
  EXPECT_EQ(Routing::environment(wine, std::nullopt, defaults), bare);
  EXPECT_EQ(Routing::environmentComputations(), beforeTargetGoes + 1);

  // A rewritten ntdll.so without the marker.
  writeFile(temp / "bridge.dll", "back\n");
  EXPECT_EQ(Routing::environment(wine, std::nullopt, defaults), full);
  writeNtdll("");
  EXPECT_EQ(Routing::environment(wine, std::nullopt, defaults), bare);
}

// Relies on the two-second window. ntdll.so has just been written, so both calls compute and the
// count rises by 2. Writes close together can share a timestamp, and an answer kept between them
// could go stale.
TEST_F(BackendEnvironment, AnswersOverFreshlyChangedFilesAreNotKept) {
  writeNtdll("");
  const auto first = Routing::environmentComputations();
  Routing::environment(wine, std::nullopt, defaults);
  Routing::environment(wine, std::nullopt, defaults);
  EXPECT_EQ(Routing::environmentComputations(), first + 2);
}

TEST_F(BackendEnvironment, ReadyWrapperTreeAndTheSettingTakeEffectAtOnce) {
  Routing::setEnvironmentRecentChangeWindowForTesting(std::chrono::nanoseconds(0));
  const fs::path runtimeWine = Fixtures::wrapperRuntime(temp / "runtime-folder");
  // The later checks all compare against the derived tree, so the test stops here if it cannot be
  // built.
  ASSERT_TRUE(Wrapper::prepare(runtimeWine, defaults, Fixtures::builtD3D11Proxy()));
  const std::string tree = Wrapper::derivedDirectory(runtimeWine).string();
  const std::string d3dMetal = Routing::d3dMetalDirectory(runtimeWine).string();
  EXPECT_EQ(Routing::environment(runtimeWine, std::nullopt, defaults).at("KELMAR_GFX_DIR_D3DMETAL"), tree);
  // Switching the setting off leads back to D3DMetal's own directory, and switching it on selects
  // the tree again without another prepare().
  defaults.set(Wrapper::kEnabledDefaultsKey, false);
  EXPECT_EQ(Routing::environment(runtimeWine, std::nullopt, defaults).at("KELMAR_GFX_DIR_D3DMETAL"), d3dMetal);
  defaults.set(Wrapper::kEnabledDefaultsKey, true);
  EXPECT_EQ(Routing::environment(runtimeWine, std::nullopt, defaults).at("KELMAR_GFX_DIR_D3DMETAL"), tree);
  // The tree losing a provider's placeholder.
  fs::remove(Wrapper::placeholderURL(runtimeWine, "rxdg"));
  EXPECT_EQ(Routing::environment(runtimeWine, std::nullopt, defaults).at("KELMAR_GFX_DIR_D3DMETAL"), d3dMetal);
}

}  // namespace
}  // namespace kelmar::graphics::wiring
