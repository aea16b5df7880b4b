// The graphics components' readers of a bottle's files: a named pipe in the place of a
// registry hive, a DLL or one of our manifests never stalls them, and reads as a file
// that cannot be read.
#include <gtest/gtest.h>

#include "graphics/installers/DirectXRedistInstaller.h"
#include "graphics/installers/WineMetalGLPrefix.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "support/PipeFiles.h"
#include "support/TestSupport.h"

namespace kelmar::graphics {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::expectReturnsWithoutAWriter;
using kelmar::testing::makePipe;
using kelmar::testing::TempDir;

// Opening a named pipe for reading normally blocks until some process opens it for writing, and
// nothing here opens one. The pipes pile up in a single bottle, so the later reads run with the
// earlier pipes still in place.
TEST(BottlePipeReading, PipesInPlaceOfABottlesFilesReadAsUnreadableWithoutWaiting) {
  TempDir temp;
  const fs::path bottle = temp / "bottle";
  const fs::path system32 = bottle / "drive_c/windows/system32";

  const fs::path systemRegistry = bottle / "system.reg";
  makePipe(systemRegistry);
  // The snapshot must carry the marker value for an unreadable hive, which keeps this case apart
  // from a hive that was read and lacked the marker.
  expectReturnsWithoutAWriter(systemRegistry, "the DirectX diagnostics' registry read", [&] {
    EXPECT_EQ(installers::DirectXRedistInstaller::diagnosticsSnapshot(bottle).steamMarker,
              installers::DirectXRedistInstaller::SteamMarker::unreadable);
  });

  const fs::path redistState = installers::DirectXRedistInstaller::stateURL(bottle);
  makePipe(redistState);
  // The same snapshot call now meets two pipes, because system.reg is still one.
  expectReturnsWithoutAWriter(redistState, "the DirectX installer's record",
                              [&] { EXPECT_FALSE(installers::DirectXRedistInstaller::diagnosticsSnapshot(bottle).kelmarAttempts); });

  const fs::path managed = plans::GraphicsBackendInstaller::managedManifestURL(system32);
  makePipe(managed);
  // An unreadable manifest is a state of its own here, so a caller can tell it from the other
  // states.
  expectReturnsWithoutAWriter(managed, "the managed graphics manifest", [&] {
    EXPECT_EQ(plans::GraphicsBackendInstaller::readManagedManifestState(system32),
              plans::GraphicsBackendInstaller::ManagedManifestState::unreadable());
  });

  const fs::path userRegistry = bottle / "user.reg";
  makePipe(userRegistry);
  // This reader returns plain text and has no unreadable state, so a pipe comes back as the empty
  // string.
  expectReturnsWithoutAWriter(userRegistry, "the WineMetalGL registry read",
                              [&] { EXPECT_EQ(installers::WineMetalGLPrefix::userRegistry(bottle), ""); });
  const fs::path manifest = installers::WineMetalGLPrefix::manifestURL(bottle);
  makePipe(manifest);
  // The load still hands back a manifest object, with neither of its two parts set.
  expectReturnsWithoutAWriter(manifest, "the WineMetalGL manifest", [&] {
    const auto loaded = installers::WineMetalGLPrefix::loadManifest(manifest);
    EXPECT_FALSE(loaded.global);
    EXPECT_FALSE(loaded.executables);
  });
}

}  // namespace
}  // namespace kelmar::graphics
