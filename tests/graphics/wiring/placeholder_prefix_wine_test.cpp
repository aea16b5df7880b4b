// Placeholders in a real prefix made by wineboot: its system32 DLLs are Wine builtins
// (the builtin mark, never the placeholder mark) and serve as the templates of a
// stand-in DXMT root; install writes the placeholders into the prefix's own folders.
#include <gtest/gtest.h>

#include "WiringFixtures.h"
#include "core/BottleManager.h"
#include "graphics/wiring/GraphicsBackendPlaceholderInstaller.h"
#include "graphics/wiring/GraphicsBackendRouting.h"

namespace kelmar::graphics::wiring {
namespace {

namespace fs = std::filesystem;
namespace Installer = GraphicsBackendPlaceholderInstaller;
namespace Routing = GraphicsBackendRouting;
namespace WineKit = kelmar::testing::WineTestKit;
namespace Fixtures = kelmar::testing::WiringFixtures;

TEST(PlaceholderPrefix, FreshPrefixHoldsBuiltinsAndTakesThePlaceholders) {
  kelmar::testing::TempDir temp;
  const fs::path prefix = core::BottleManager::bottleURL("placeholders");
  fs::create_directories(prefix.parent_path());
  WineKit::copyTemplatePrefix(prefix);
  const fs::path system32 = prefix / "drive_c/windows/system32";

  int builtins = 0;
  for (const auto& entry : fs::directory_iterator(system32)) {
    if (entry.path().extension() != ".dll" || !entry.is_regular_file()) continue;
    EXPECT_FALSE(Routing::hasPEMark(Routing::placeholderMark(), entry.path())) << entry.path();
    if (Routing::isBuiltinPE(entry.path(), Routing::kMachineAMD64)) ++builtins;
  }
  EXPECT_GT(builtins, 100);

  const fs::path component = temp / "dxmt";
  Fixtures::writeDXMTTemplates(component, system32 / "d3d11.dll", system32 / "dxgi.dll");
  const prefix::DXMTComponent dxmt{"bundled", component};
  EXPECT_FALSE(Installer::isReady(dxmt, prefix));
  EXPECT_TRUE(Installer::installIfNeeded(dxmt, prefix));
  EXPECT_TRUE(Installer::isReady(dxmt, prefix));
  for (const auto& entry : Installer::placeholders()) {
    const auto status = Installer::status(entry, component, prefix);
    EXPECT_TRUE(status.state == "current" || (entry.directory == "syswow64" && status.state == "directoryMissing"))
        << status.file << " " << status.state;
  }
  EXPECT_TRUE(Routing::hasPEMark(Routing::placeholderMark(), system32 / "winemetal.dll"));
  EXPECT_FALSE(Installer::installIfNeeded(dxmt, prefix));
}

}  // namespace
}  // namespace kelmar::graphics::wiring
