// Wine's PE marks on real Debian builtins and mingw fixtures, the runtime's routing
// readiness on the suite's stand-in runtime (positive) and on Debian's Wine as it is
// (negative), and the MetalFX route support tests.
#include <gtest/gtest.h>

#include "WiringFixtures.h"
#include "graphics/wiring/GraphicsBackendPlaceholderInstaller.h"
#include "graphics/wiring/GraphicsBackendRouting.h"

namespace kelmar::graphics::wiring {
namespace {

namespace fs = std::filesystem;
namespace Routing = GraphicsBackendRouting;
namespace Fixtures = kelmar::testing::WiringFixtures;
namespace Kit = kelmar::testing::BaselineRuntimeKit;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

// Checks one table of files against both marks and both machine types. The mark test needs the MZ
// signature and all 32 mark bytes at offset 64, while isBuiltinPE also needs a readable PE header
// with the requested machine.
TEST(WinePEMarks, RealBuiltinsShortFilesAndPlaceholders) {
  kelmar::testing::TempDir temp;
  const std::string builtin = readFile(Fixtures::debianBuiltin("dxgi.dll"));
  writeFile(temp / "placeholder.dll", *GraphicsBackendPlaceholderInstaller::placeholder(builtin));
  // The mark ends at byte 95, so 95 bytes cut off its last byte and 96 are the least that can hold
  // it.
  writeFile(temp / "short.dll", builtin.substr(0, 95));
  writeFile(temp / "exactly96.dll", builtin.substr(0, 96));
  // Only the two signature letters are swapped and the mark stays in place, so a false result can
  // come only from the signature check.
  writeFile(temp / "not-mz.dll", "ZM" + builtin.substr(2));
  fs::copy_file(Fixtures::wiringDLL("winemetal", "i686"), temp / "i386.dll");
  struct Case {
    fs::path file;
    bool builtinMark, placeholderMark, builtinX64, builtinI386;
  };
  // The placeholder keeps the x64 header of its source, yet both machine columns are false,
  // because isBuiltinPE asks for the builtin mark first of all.
  const Case cases[] = {
      {Fixtures::debianBuiltin("dxgi.dll"), true, false, true, false},
      {temp / "placeholder.dll", false, true, false, false},
      {temp / "short.dll", false, false, false, false},
      {temp / "exactly96.dll", true, false, false, false},  // the mark, but no PE header to read
      {temp / "not-mz.dll", false, false, false, false},
      {temp / "i386.dll", true, false, false, true},
      {temp / "absent.dll", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.string());
    EXPECT_EQ(Routing::hasPEMark(Routing::builtinMark(), c.file), c.builtinMark);
    EXPECT_EQ(Routing::hasPEMark(Routing::placeholderMark(), c.file), c.placeholderMark);
    EXPECT_EQ(Routing::isBuiltinPE(c.file, Routing::kMachineAMD64), c.builtinX64);
    EXPECT_EQ(Routing::isBuiltinPE(c.file, Routing::kMachineI386), c.builtinI386);
  }
  // The length is passed explicitly because a string built from the pointer alone would stop at
  // the first zero. The texts are 16 and 20 characters long, so 16 and 12 zeros pad them to 32.
  EXPECT_EQ(std::string(Routing::builtinMark().data(), 32), std::string("Wine builtin DLL") + std::string(16, '\0'));
  EXPECT_EQ(std::string(Routing::placeholderMark().data(), 32), std::string("Wine placeholder DLL") + std::string(12, '\0'));
}

// Each row spoils one thing in a freshly assembled runtime. The row named none must come out
// ready, otherwise the false results of the others would prove nothing.
TEST(RuntimeRoutingReadiness, StandInRuntimeIsReadyAndEachFlawMakesItNot) {
  struct Flaw {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; all they need
    // arrives through the two paths.
    void (*apply)(const fs::path& root, const fs::path& wine);
  };
  const Flaw flaws[] = {
      {"none", [](const fs::path&, const fs::path&) {}},
      {"manifest without routing",
       [](const fs::path& root, const fs::path&) {
         auto text = readFile(root / "manifest.json");
         const auto at = text.find("\"graphicsBackendRouting\"");
         // A failed ASSERT leaves only this lambda, not the test, so the loop would still go on to
         // the readiness check.
         ASSERT_NE(at, std::string::npos);
         // Renaming the key keeps the manifest valid JSON, so the result depends on the missing
         // setting and not on a parse error.
         text.replace(at, std::string("\"graphicsBackendRouting\"").size(), "\"otherSetting\"");
         writeFile(root / "manifest.json", text);
       }},
      {"ntdll without the protocol marker",
       [](const fs::path&, const fs::path& wine) {
         Kit::replaceFile(wine / "lib/wine/x86_64-unix/ntdll.so", readFile(Fixtures::kDebianUnix64 / "ntdll.so"));
       }},
      {"dxgi.so a copy instead of a link",
       [](const fs::path&, const fs::path& wine) {
         const fs::path so = wine / "lib/kelmar-backends/d3dmetal/x86_64-unix/dxgi.so";
         // The link has to go first, since copy_file without options refuses an existing
         // destination. Afterwards dxgi.so is a regular file, and readiness must notice that it is
         // no longer a link.
         fs::remove(so);
         fs::copy_file(wine / "lib/external/libd3dshared.dylib", so);
       }},
      {"i386 d3d12.dll",
       [](const fs::path&, const fs::path& wine) {
         // The call name is appended so that this DLL passes the search for a Unix side call and
         // fails on its machine type. The next row is the reverse: an x64 builtin without that
         // call.
         std::string bytes = readFile(Fixtures::wiringDLL("winemetal", "i686")) + "__wine_unix_call";
         Kit::replaceFile(wine / "lib/kelmar-backends/d3dmetal/x86_64-windows/d3d12.dll", bytes);
       }},
      {"d3d11.dll without a Unix side call",
       [](const fs::path&, const fs::path& wine) {
         Fixtures::copyInto(Fixtures::debianBuiltin("d3d11.dll"), wine / "lib/kelmar-backends/d3dmetal/x86_64-windows/d3d11.dll");
       }},
  };
  for (const Flaw& flaw : flaws) {
    SCOPED_TRACE(flaw.name);
    kelmar::testing::TempDir temp;
    const fs::path root = Kit::assemble(temp / "runtime");
    const fs::path wine = Kit::wineRoot(root);
    flaw.apply(root, wine);
    EXPECT_EQ(Routing::isReady(root, wine), std::string(flaw.name) == "none");
  }
}

TEST(RuntimeRoutingReadiness, DebiansWineAsItIsSupportsNoRouting) {
  kelmar::testing::TempDir temp;
  const fs::path wine = temp / "wine";
  fs::create_directories(wine / "lib/wine");
  fs::create_directory_symlink(Fixtures::kDebianUnix64, wine / "lib/wine/x86_64-unix");
  fs::create_directory_symlink(Fixtures::kDebianWindows64, wine / "lib/wine/x86_64-windows");
  // The manifest claims routing, which shows that the setting alone isn't enough when the Wine
  // tree lacks the rest.
  writeFile(temp / "manifest.json", "{\"graphicsBackendRouting\": true}");
  EXPECT_FALSE(Routing::isReady(temp.path(), wine));
  EXPECT_EQ(Routing::metalFXRouteMarkers(wine), (Routing::MetalFXRouteMarkers{false, false}));
  EXPECT_FALSE(Routing::supportsMetalFX(wine));
  // The path is only composed from the root; the folder doesn't exist in this tree.
  EXPECT_EQ(Routing::d3dMetalDirectory(wine), wine / "lib/kelmar-backends/d3dmetal");
}

TEST(MetalFXRouteSupport, MarkersComponentsAndDXMT) {
  kelmar::testing::TempDir temp;
  const fs::path wine = temp / "wine";
  const fs::path ntdll = wine / "lib/wine/x86_64-unix/ntdll.so";
  const std::string debianNtdll = readFile(Fixtures::kDebianUnix64 / "ntdll.so");
  // Neither marker text contains the other, so a plain search can tell them apart. Each write
  // replaces the whole file, which leaves one marker at a time.
  writeFile(ntdll, debianNtdll + "kelmar-graphics-routes-dxmt-metalfx-1");
  EXPECT_EQ(Routing::metalFXRouteMarkers(wine), (Routing::MetalFXRouteMarkers{false, true}));
  writeFile(ntdll, debianNtdll + "kelmar-graphics-routes-metalfx-1");
  EXPECT_EQ(Routing::metalFXRouteMarkers(wine), (Routing::MetalFXRouteMarkers{true, false}));

  const std::vector<std::string> files = {"lib/kelmar-backends/d3dmetal/x86_64-windows/nvngx-on-metalfx.dll",
                                          "lib/kelmar-backends/d3dmetal-metalfx/x86_64-windows/nvngx.dll",
                                          "lib/kelmar-backends/d3dmetal-metalfx/x86_64-windows/_nvngx.dll",
                                          "lib/kelmar-backends/d3dmetal-metalfx/x86_64-unix/nvngx.so",
                                          "lib/kelmar-backends/d3dmetal-metalfx/x86_64-unix/_nvngx.so"};
  // The content is arbitrary, as only the presence of these five files counts. The positive result
  // below also relies on the marker written to ntdll.so just above.
  for (const auto& file : files) writeFile(wine / file, "ngx\n");
  EXPECT_TRUE(Routing::supportsMetalFX(wine));
  for (const auto& file : files) {
    SCOPED_TRACE(file);
    fs::rename(wine / file, wine / (file + ".away"));
    EXPECT_FALSE(Routing::metalFXComponentsPresent(wine));
    // Put back before the next round, so that each false result is caused by exactly one missing
    // file.
    fs::rename(wine / (file + ".away"), wine / file);
  }

  const fs::path dxmt = temp / "dxmt";
  EXPECT_FALSE(Routing::dxmtComponentSupportsMetalFX(dxmt));
  // A text file will do here, because this check looks for the marker string and not for a PE
  // image.
  writeFile(dxmt / "x86_64-windows/dxgi.dll", "dxgi kelmar-dxmt-nvext-ngx-path-1");
  EXPECT_FALSE(Routing::dxmtComponentSupportsMetalFX(dxmt));  // no nvngx.dll
  fs::copy_file(Fixtures::debianBuiltin("d3d11.dll"), dxmt / "x86_64-windows/nvngx.dll");
  EXPECT_TRUE(Routing::dxmtComponentSupportsMetalFX(dxmt));
  EXPECT_FALSE(Routing::supportsDXMTMetalFX(wine, dxmt));  // ntdll lacks the DXMT marker
  // Replaces the other marker rather than adding to it, so the DXMT route is shown to work without
  // the plain MetalFX marker.
  writeFile(ntdll, debianNtdll + "kelmar-graphics-routes-dxmt-metalfx-1");
  EXPECT_TRUE(Routing::supportsDXMTMetalFX(wine, dxmt));
  // Without a DXMT component the answer is false, even though ntdll.so now has the right marker.
  EXPECT_FALSE(Routing::supportsDXMTMetalFX(wine, std::nullopt));
}

}  // namespace
}  // namespace kelmar::graphics::wiring
