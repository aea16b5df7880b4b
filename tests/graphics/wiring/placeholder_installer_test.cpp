// Placeholder DLLs written from real Wine builtins (Debian's, copied into a stand-in
// DXMT root as winemetal.dll and nvngx.dll; an i686 mingw build stamped with the
// builtin mark for i386-windows), their states, and the retired Mesa clean-up.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "WiringFixtures.h"
#include "graphics/wiring/GraphicsBackendPlaceholderInstaller.h"
#include "graphics/wiring/GraphicsBackendRouting.h"
#include "support/LogLines.h"

namespace kelmar::graphics::wiring {
namespace {

namespace fs = std::filesystem;
namespace Installer = GraphicsBackendPlaceholderInstaller;
namespace Fixtures = kelmar::testing::WiringFixtures;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

class PlaceholderBottle : public ::testing::Test {
 protected:
  kelmar::testing::TempDir temp;
  fs::path component = temp / "dxmt";
  fs::path bottle = temp / "bottle";
  fs::path system32 = bottle / "drive_c/windows/system32";
  fs::path syswow64 = bottle / "drive_c/windows/syswow64";

  void SetUp() override {
    Fixtures::writeDXMTTemplates(component, Fixtures::debianBuiltin("d3d11.dll"), Fixtures::debianBuiltin("dxgi.dll"));
    fs::create_directories(system32);
    fs::create_directories(syswow64);
  }
  // The index follows the order of placeholders(), which these tests rely on: 0 is
  // system32/winemetal.dll, 1 is system32/nvngx.dll and 2 is syswow64/winemetal.dll.
  std::string state(std::size_t index) const {
    return Installer::status(Installer::placeholders()[index], component, bottle).state;
  }
  // Derives the expected bytes from the template through the same placeholder() call that install
  // is checked against. The result is dereferenced unchecked, so the template at this
  // component-relative path must carry the builtin mark.
  std::string expectedPlaceholder(const std::string& relative) const {
    return *Installer::placeholder(readFile(component / relative));
  }
};

TEST_F(PlaceholderBottle, InstallWritesPlaceholdersOnceAndTheyAreCurrent) {
  EXPECT_FALSE(Installer::isReady(Installer::placeholders(), component, bottle));
  EXPECT_EQ(state(0), "missing");
  EXPECT_TRUE(Installer::install(Installer::placeholders(), component, bottle));
  const std::string written = readFile(system32 / "winemetal.dll");
  const std::string source = readFile(component / "x86_64-windows/winemetal.dll");
  // Only the 32 bytes at offsets 64 to 95 may differ from the template. The first 64 bytes and
  // everything from 96 on must be carried over unchanged, so the size stays equal too.
  ASSERT_EQ(written.size(), source.size());
  EXPECT_EQ(written.substr(0, 64), source.substr(0, 64));
  EXPECT_EQ(written.substr(64, 32), std::string(GraphicsBackendRouting::placeholderMark().data(), 32));
  EXPECT_EQ(written.substr(96), source.substr(96));
  EXPECT_TRUE(GraphicsBackendRouting::hasPEMark(GraphicsBackendRouting::placeholderMark(), syswow64 / "winemetal.dll"));
  // Both marks share the same slot, so writing the placeholder mark removes the builtin one.
  EXPECT_FALSE(GraphicsBackendRouting::hasPEMark(GraphicsBackendRouting::builtinMark(), system32 / "nvngx.dll"));
  EXPECT_TRUE(Installer::isReady(Installer::placeholders(), component, bottle));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(state(i), "current");
  // The result says whether anything was written, so a second run over three current files returns
  // false.
  EXPECT_FALSE(Installer::install(Installer::placeholders(), component, bottle));

  const auto status = Installer::status(Installer::placeholders()[1], component, bottle);
  // Both sides are compared as parsed JSON, so key order and spacing don't matter. The sizes are
  // read from disk rather than fixed, because they depend on the installed Wine build.
  EXPECT_EQ(nlohmann::json(status), nlohmann::json::parse(
      "{\"file\":\"system32/nvngx.dll\",\"state\":\"current\",\"size\":" + std::to_string(fs::file_size(system32 / "nvngx.dll")) +
      ",\"templateSize\":" + std::to_string(fs::file_size(component / "x86_64-windows/nvngx.dll")) + "}"));
  EXPECT_EQ(nlohmann::json(status).get<Installer::Status>(), status);
}

TEST_F(PlaceholderBottle, BottleWithoutSyswow64OrSystem32) {
  fs::remove_all(syswow64);
  EXPECT_TRUE(Installer::installIfNeeded(prefix::DXMTComponent{"bundled", component}, bottle));
  EXPECT_TRUE(Installer::isReady(prefix::DXMTComponent{"bundled", component}, bottle));
  // A missing syswow64 doesn't block readiness: its entry reports directoryMissing and is passed
  // over. A missing system32, below, does make the bottle not ready.
  EXPECT_EQ(state(2), "directoryMissing");
  EXPECT_FALSE(Installer::installIfNeeded(std::nullopt, bottle));
  fs::remove_all(system32);
  EXPECT_FALSE(Installer::isReady(Installer::placeholders(), component, bottle));
}

TEST_F(PlaceholderBottle, ReplacesOnlyWhatItCanProveItsOwn) {
  kelmar::testing::LogLines log;
  // This is a genuine Wine builtin, but its content matches neither template. The builtin mark
  // alone therefore must not be enough for a file to be replaced.
  const std::string foreign = readFile(Fixtures::debianBuiltin("d3d9.dll"));
  writeFile(system32 / "winemetal.dll", foreign);                                               // foreign
  fs::copy_file(component / "x86_64-windows/nvngx.dll", system32 / "nvngx.dll");                // component copy
  std::string stale = expectedPlaceholder("i386-windows/winemetal.dll");
  // The mark at offset 64 survives, so the file is still recognised as a placeholder. The flipped
  // last byte and the 11 appended bytes make it differ from the expected one in content and in
  // size.
  stale[stale.size() - 1] ^= 0x5A;
  stale += "older build";
  writeFile(syswow64 / "winemetal.dll", stale);                                                  // stale placeholder
  EXPECT_EQ(state(0), "foreign");
  EXPECT_EQ(state(1), "componentCopy");
  EXPECT_EQ(state(2), "stalePlaceholder");

  // True here means that something was written, not that all is well: two files are replaced while
  // the foreign one stays, so isReady is still false at the end.
  EXPECT_TRUE(Installer::install(Installer::placeholders(), component, bottle));
  EXPECT_EQ(readFile(system32 / "winemetal.dll"), foreign);
  EXPECT_EQ(readFile(system32 / "nvngx.dll"), expectedPlaceholder("x86_64-windows/nvngx.dll"));
  EXPECT_EQ(readFile(syswow64 / "winemetal.dll"), expectedPlaceholder("i386-windows/winemetal.dll"));
  EXPECT_TRUE(log.contains("Keep prefix graphics DLL") && log.contains("system32/winemetal.dll is not Kelmar's"));
  EXPECT_FALSE(Installer::isReady(Installer::placeholders(), component, bottle));
}

TEST_F(PlaceholderBottle, SameSizeAndHeadCountsAsCurrent) {
  ASSERT_TRUE(Installer::install(Installer::placeholders(), component, bottle));
  std::string bytes = readFile(system32 / "winemetal.dll");
  // Guards the offset used next: with more than 8192 bytes, size - 100 is at least 8093, well past
  // the compared head of 4096.
  ASSERT_GT(bytes.size(), 8192u);
  bytes[bytes.size() - 100] ^= 0x01;  // beyond the first 4096 bytes
  writeFile(system32 / "winemetal.dll", bytes);
  EXPECT_EQ(state(0), "current");
  // The changed byte goes unseen, so install writes nothing and the altered file stays byte for
  // byte as it was.
  EXPECT_FALSE(Installer::install(Installer::placeholders(), component, bottle));
  EXPECT_EQ(readFile(system32 / "winemetal.dll"), bytes);
}

TEST_F(PlaceholderBottle, LinksAreReportedAndOnlyOursReplaced) {
  kelmar::testing::LogLines log;
  // One link leads to the component's own template, the other to a file that doesn't exist. Both
  // report symlink, and only install tells them apart.
  fs::create_symlink(component / "x86_64-windows/winemetal.dll", system32 / "winemetal.dll");
  fs::create_symlink(temp / "nowhere.dll", system32 / "nvngx.dll");
  EXPECT_EQ(state(0), "symlink");
  EXPECT_EQ(state(1), "symlink");
  Installer::install(Installer::placeholders(), component, bottle);
  EXPECT_FALSE(fs::is_symlink(system32 / "winemetal.dll"));
  EXPECT_EQ(readFile(system32 / "winemetal.dll"), expectedPlaceholder("x86_64-windows/winemetal.dll"));
  // The link itself has to be replaced by a regular file. Writing through it would have
  // overwritten the template in the component.
  EXPECT_EQ(readFile(component / "x86_64-windows/winemetal.dll"), readFile(Fixtures::debianBuiltin("d3d11.dll")));
  // is_symlink looks at the link itself, whereas exists would follow it to the absent target and
  // return false.
  EXPECT_TRUE(fs::is_symlink(system32 / "nvngx.dll"));
  EXPECT_TRUE(log.contains("system32/nvngx.dll is unreadable"));
}

TEST_F(PlaceholderBottle, TemplatesWithoutTheBuiltinMarkMakeNothing) {
  // 2 + 94 = 96 bytes, just long enough to contain the mark's slot, but the slot holds only zeros.
  writeFile(component / "x86_64-windows/winemetal.dll", std::string("MZ") + std::string(94, '\0'));
  // Must be computed before the next line overwrites the template, since a template that is
  // already a placeholder yields nothing to dereference.
  const std::string placeholderTemplate = expectedPlaceholder("x86_64-windows/nvngx.dll");
  writeFile(component / "x86_64-windows/nvngx.dll", placeholderTemplate);  // a placeholder is no template
  Installer::install(Installer::placeholders(), component, bottle);
  EXPECT_FALSE(fs::exists(system32 / "winemetal.dll"));
  EXPECT_FALSE(fs::exists(system32 / "nvngx.dll"));
  EXPECT_FALSE(Installer::isReady(Installer::placeholders(), component, bottle));
  // One byte short of the 96 needed to hold the whole mark.
  EXPECT_FALSE(Installer::isPlaceholder(std::string(95, '\0')));
}

TEST(RetiredMesaCleanUp, RemovesOnlyWineMarkedCopiesAndTheLeftovers) {
  kelmar::testing::TempDir temp;
  kelmar::testing::LogLines log;
  const fs::path bottle = temp / "bottle";
  const fs::path runtime = temp / "runtime";
  const std::string builtin = readFile(Fixtures::debianBuiltin("opengl32.dll"));
  // The two folders get opposite cases: a DLL with a Wine mark, which may be removed, and one
  // without, which must be kept as the user's.
  writeFile(bottle / "drive_c/windows/system32/libgallium_wgl.dll", *Installer::placeholder(builtin));
  writeFile(bottle / "drive_c/windows/syswow64/libgallium_wgl.dll", "MZ a real Mesa build the user put here");
  writeFile(runtime / "components/mesagl/1/lib.dylib", "mesa\n");
  writeFile(temp / "cache/mesagl/archive", "mesa\n");
  writeFile(temp / "compat/mesa-recovery.json", "{}");
  // The caller names these extra paths, and they may be directories or single files. The mesagl
  // folder under the runtime's components is not listed, because it is found from the runtime
  // path.
  const std::vector<fs::path> leftovers = {temp / "cache/mesagl", temp / "compat/mesa-recovery.json"};

  Installer::removeRetiredMesaGL(runtime, bottle, leftovers);
  EXPECT_FALSE(fs::exists(bottle / "drive_c/windows/system32/libgallium_wgl.dll"));
  EXPECT_TRUE(fs::exists(bottle / "drive_c/windows/syswow64/libgallium_wgl.dll"));
  EXPECT_FALSE(fs::exists(runtime / "components/mesagl"));
  EXPECT_FALSE(fs::exists(temp / "cache/mesagl"));
  EXPECT_FALSE(fs::exists(temp / "compat/mesa-recovery.json"));
  EXPECT_TRUE(log.contains("system32/libgallium_wgl.dll"));
  EXPECT_TRUE(log.contains("syswow64/libgallium_wgl.dll is not Kelmar's"));

  // A builtin copy goes too; with nothing left only the kept DLL is logged again.
  fs::copy_file(Fixtures::debianBuiltin("opengl32.dll"), bottle / "drive_c/windows/system32/libgallium_wgl.dll");
  // The leftovers and the component folder are already gone by now, so this run also covers absent
  // paths.
  Installer::removeRetiredMesaGL(runtime, bottle, leftovers);
  EXPECT_FALSE(fs::exists(bottle / "drive_c/windows/system32/libgallium_wgl.dll"));
  // Without this removal the kept DLL would be logged again and the checks for silence below would
  // fail.
  fs::remove(bottle / "drive_c/windows/syswow64/libgallium_wgl.dll");
  kelmar::testing::LogLines quiet;
  Installer::removeRetiredMesaGL(runtime, bottle, leftovers);
  EXPECT_FALSE(quiet.contains("Mesa"));
  EXPECT_FALSE(quiet.contains("Keep prefix graphics DLL"));
}

}  // namespace
}  // namespace kelmar::graphics::wiring
