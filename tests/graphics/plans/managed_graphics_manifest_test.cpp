// The bottle's managed-graphics manifest reader: missing, damaged and present files,
// each told apart the same way, and the file never touched.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "base/Json.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "support/TestSupport.h"

namespace managed_graphics_manifest_test {

using namespace kelmar::graphics::plans;
namespace Installer = GraphicsBackendInstaller;
using kelmar::testing::TempDir;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;

namespace {

// The damaged variants below are all made by editing this text, so it has to stay decodable
// itself. PresentManifestDecodes also searches it for "09:15:02" to build a manifest that differs
// by one second.
const char* kValid = R"({
  "schemaVersion": 1,
  "updatedAt": "2026-03-14T09:15:02Z",
  "managedFiles": ["drive_c/windows/system32/d3d11.dll"],
  "appDefaults": [
    {"executableName": "Game.exe", "backend": "dxmt", "dllOverrides": ["d3d11", "dxgi"], "steamAppID": 620}
  ]
})";

}  // namespace

TEST(ManagedGraphicsManifest, NameAndLocation) {
  EXPECT_EQ(Installer::manifestName, ".kelmar-managed-graphics.json");
  // The argument is the folder that directly holds the manifest. The path is only put together:
  // nothing exists at /b here.
  EXPECT_EQ(Installer::managedManifestURL("/b/drive_c/windows/system32"),
            std::filesystem::path("/b/drive_c/windows/system32/.kelmar-managed-graphics.json"));
  // Wine tries the kinds in the order listed, so WineMetal prefers Wine's own build of the DLL,
  // while d3d11 prefers the native file placed in the prefix.
  EXPECT_EQ(Installer::registryOverrideValue("WineMetal"), "builtin,native");
  EXPECT_EQ(Installer::registryOverrideValue("d3d11"), "native,builtin");
}

TEST(ManagedGraphicsManifest, PresentManifestDecodes) {
  TempDir dir;
  writeFile(Installer::managedManifestURL(dir.path()), kValid);
  const auto state = Installer::readManagedManifestState(dir.path());
  // Stops the test before the next line dereferences a manifest that is not there.
  ASSERT_TRUE(state.isPresent());
  const auto& manifest = *state.manifest();
  EXPECT_EQ(manifest.schemaVersion, 1);
  EXPECT_EQ(kelmar::Json::iso8601(manifest.updatedAt), "2026-03-14T09:15:02Z");
  ASSERT_EQ(manifest.appDefaults.size(), 1u);
  EXPECT_EQ(manifest.appDefaults[0].backend, GraphicsBackend::dxmt);
  EXPECT_EQ(manifest.appDefaults[0].dllOverrides, (std::vector<std::string>{"d3d11", "dxgi"}));
  EXPECT_EQ(manifest.appDefaults[0].steamAppID, 620u);
  EXPECT_EQ(Installer::readManagedManifest(dir.path()), manifest);
  EXPECT_EQ(decodeManagedGraphicsManifest(encode(manifest)), manifest);

  TempDir other;
  writeFile(Installer::managedManifestURL(other.path()), kValid);
  // Equality of states rests on the content, not the folder: the same bytes under another path
  // compare equal, and a change of one second in updatedAt makes them differ.
  EXPECT_EQ(Installer::readManagedManifestState(other.path()), state);
  std::string later = kValid;
  // Both times are 8 characters long, so the replacement leaves the rest of the JSON as it was.
  later.replace(later.find("09:15:02"), 8, "09:15:03");
  writeFile(Installer::managedManifestURL(other.path()), later);
  EXPECT_NE(Installer::readManagedManifestState(other.path()), state);
}

// readManagedManifestState tells three cases apart: none, unreadable and present.
// readManagedManifest gives no value for both of the first two, so a caller that must tell a
// damaged file from a missing one needs the state.
TEST(ManagedGraphicsManifest, MissingAndDamagedFiles) {
  TempDir dir;
  EXPECT_TRUE(Installer::readManagedManifestState(dir.path()).isNone());
  EXPECT_FALSE(Installer::readManagedManifest(dir.path()));

  const auto valid = nlohmann::json::parse(kValid);
  // Edits a copy, so each variant carries its own damage only, and returns text because the reader
  // works from a file.
  auto change = [&](auto edit) {
    auto copy = valid;
    edit(copy);
    return copy.dump();
  };
  // Unlike the optional fields of launch records, nothing here is tolerated: one bad field in one
  // row makes the whole manifest unreadable. The app id "620" fails although the text is a number.
  const std::pair<const char*, std::string> damaged[] = {
      {"empty file", ""},
      {"not JSON", "schemaVersion=1"},
      {"no appDefaults", change([](auto& j) { j.erase("appDefaults"); })},
      {"empty managedFiles, no appDefaults", change([](auto& j) {
         // An empty list does not excuse the missing one. Compare the last case of this test,
         // where both lists are empty but present and the manifest decodes.
         j["managedFiles"] = nlohmann::json::array();
         j.erase("appDefaults");
       })},
      {"row without dllOverrides", change([](auto& j) { j["appDefaults"][0].erase("dllOverrides"); })},
      {"app id as text", change([](auto& j) { j["appDefaults"][0]["steamAppID"] = "620"; })},
      {"numeric updatedAt", change([](auto& j) { j["updatedAt"] = 700000000; })},
      {"unknown backend", change([](auto& j) { j["appDefaults"][0]["backend"] = "metal"; })},
  };
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    const auto url = Installer::managedManifestURL(dir.path());
    writeFile(url, bytes);
    EXPECT_TRUE(Installer::readManagedManifestState(dir.path()).isUnreadable());
    EXPECT_FALSE(Installer::readManagedManifest(dir.path()));
    // The reader neither repairs a damaged file nor moves it away, unlike appendLaunchRecords,
    // which sets an undecodable document aside.
    EXPECT_EQ(readFile(url), bytes);  // left as it was
  }

  const auto empty = change([](auto& j) {
    j["managedFiles"] = nlohmann::json::array();
    j["appDefaults"] = nlohmann::json::array();
  });
  writeFile(Installer::managedManifestURL(dir.path()), empty);
  const auto state = Installer::readManagedManifestState(dir.path());
  // A manifest that manages nothing is still present; it must not be confused with having no
  // manifest.
  ASSERT_TRUE(state.isPresent());
  EXPECT_TRUE(state.manifest()->managedFiles.empty());
  EXPECT_TRUE(state.manifest()->appDefaults.empty());
}

TEST(ManagedGraphicsManifest, AFileThatCannotBeReadIsUnreadable) {
  TempDir dir;
  // A folder in the file's place: there is something, and it cannot be read as a file.
  std::filesystem::create_directories(Installer::managedManifestURL(dir.path()));
  // Reported as unreadable and not as none, so a caller can tell that the path is taken.
  EXPECT_TRUE(Installer::readManagedManifestState(dir.path()).isUnreadable());
}

TEST(ManagedGraphicsManifest, ALinkIsReadThroughToWhatItNames) {
  TempDir dir;
  const auto url = Installer::managedManifestURL(dir.path());
  // A dangling link names no file: no manifest, and the link is left alone.
  std::filesystem::create_symlink(dir.path() / "gone.json", url);
  EXPECT_TRUE(Installer::readManagedManifestState(dir.path()).isNone());
  // is_symlink looks at the link itself. exists would follow it and report false here even with
  // the link in place.
  EXPECT_TRUE(std::filesystem::is_symlink(url));

  // Only the target changes from here on, while the link stays the same. The state goes from none
  // to present to unreadable, so each call reads the file again.
  writeFile(dir.path() / "gone.json", kValid);
  EXPECT_TRUE(Installer::readManagedManifestState(dir.path()).isPresent());
  writeFile(dir.path() / "gone.json", "schemaVersion=1");
  EXPECT_TRUE(Installer::readManagedManifestState(dir.path()).isUnreadable());
}

}  // namespace managed_graphics_manifest_test
