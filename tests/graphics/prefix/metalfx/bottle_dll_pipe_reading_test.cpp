// The DLL checks over a bottle's system32 and the NGX hive clean-up: a named pipe in the
// place of a file never stalls them and answers as a file that is not there to be used.
#include <gtest/gtest.h>

#include <functional>

#include "graphics/prefix/metalfx/MetalFXSupport.h"
#include "graphics/wiring/GraphicsBackendPlaceholderInstaller.h"
#include "graphics/wiring/WinePEMarks.h"
#include "support/PipeFiles.h"
#include "support/TestSupport.h"

namespace kelmar::graphics {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::expectReturnsWithoutAWriter;
using kelmar::testing::makePipe;
using kelmar::testing::TempDir;

// Opening a named pipe for reading normally blocks until some process opens it for writing, so a
// check that simply opens the path would hang here.
TEST(BottleDLLPipeReading, PipesInPlaceOfBottleDLLsAndHivesAnswerWithoutWaiting) {
  TempDir temp;
  const fs::path bottle = temp / "bottle";
  const fs::path system32 = bottle / "drive_c/windows/system32";
  namespace Routing = wiring::GraphicsBackendRouting;
  namespace Placeholders = wiring::GraphicsBackendPlaceholderInstaller;
  // Names the same system32/winemetal.dll that the fourth case turns into a pipe, so the status
  // call meets the pipe at the placeholder's own path.
  const Placeholders::Placeholder entry{"system32", "winemetal.dll", "x86_64-windows"};

  // Each check captures the locals by reference, which holds because the table and the loop end
  // before those locals do.
  const struct {
    fs::path pipe;
    const char* what;
    std::function<void()> check;
  } cases[] = {
      {system32 / "d3d11.dll", "the Wine mark check",
       [&] { EXPECT_FALSE(Routing::hasPEMark(Routing::builtinMark(), system32 / "d3d11.dll")); }},
      {system32 / "winemetal.so", "the Mach-O check",
       [&] { EXPECT_FALSE(Routing::isX86_64MachO(system32 / "winemetal.so")); }},
      {system32 / "libgallium_wgl.dll", "the retired Mesa check",
       [&] { EXPECT_FALSE(Placeholders::hasWineMark(system32 / "libgallium_wgl.dll")); }},
      {system32 / "winemetal.dll", "the placeholder status",
       [&] { EXPECT_EQ(Placeholders::status(entry, temp / "component", bottle).state, "unreadable"); }},
      {bottle / "system.reg", "the NGX clean-up's hive read",
       [&] {
         // Both registry callbacks are harmless stubs, one finding no key and one reporting
         // success, so the expected filesystem_error comes from reading the hive and not from
         // them.
         const auto exportKey = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
         const auto importer = [](const std::string&) { return std::int32_t{0}; };
         EXPECT_THROW(prefix::MetalFXSupport::clearNGXCorePath(bottle, exportKey, importer), fs::filesystem_error);
       }},
  };
  // Pipes are made one case at a time and stay in place, so the later checks run with the earlier
  // pipes still in the bottle.
  for (const auto& item : cases) {
    makePipe(item.pipe);
    expectReturnsWithoutAWriter(item.pipe, item.what, item.check);
  }
}

}  // namespace
}  // namespace kelmar::graphics
