// Installing WineMetalGL from real tar archives (xz and gzip, with and without a
// wrapping folder) made in the test, with digests from the lock entries.
#include <gtest/gtest.h>

#include <unistd.h>

#include "ComponentArchives.h"
#include "support/WineMetalGLTree.h"
#include "base/Sha256.h"
#include "baseline/SteamBaselineRuntime.h"
#include "graphics/installers/WineMetalGLComponent.h"
#include "support/TestSupport.h"

namespace kelmar::graphics::installers {
namespace {

namespace fs = std::filesystem;
namespace Tree = testing::WineMetalGLTree;
using components::RuntimeComponentID;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using Error = BundledGraphicsComponentInstallerError;
using namespace kelmar::testing::ComponentArchives;

using WineMetalGLInstallTest = RuntimeFolderTest;

TEST_F(WineMetalGLInstallTest, WineMetalGLFromTheLockedArchiveInEitherLayout) {
  struct Case {
    const char* name;
    const char* flags;
    bool wrapper;
    bool licenses;
  };
  const Case cases[] = {
      {"xz, release at the top", "cJf", false, true},
      {"xz, wrapped in one folder", "cJf", true, true},
      {"gzip, without LICENSES", "czf", true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string version = "4.4." + std::to_string(++n) + "-kelmar.1";
    const fs::path release = temp / ("release-" + version) / "winemetalgl-4.4.1";
    Tree::make(release, c.licenses);
    writeFile(release / "README.md", "not staged");
    const auto lock = entry(RuntimeComponentID::winemetalgl, version,
                            archive(release, temp / "cache" / version / "x86_64-module.tar.xz", c.flags, c.wrapper));

    const auto installed = WineMetalGLBundledComponentInstaller::installIfAvailable(runtime, lock, now);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->version, version);
    EXPECT_EQ(installed->rootURL, components("winemetalgl") / version);
    // Only this version is left, with what was staged and the provenance record.
    EXPECT_EQ(visible(components("winemetalgl")), (std::vector<std::string>{version}));
    std::vector<std::string> staged = {"forwarder", "lib", "manifest.json"};
    if (c.licenses) staged.insert(staged.begin(), "LICENSES");
    EXPECT_EQ(visible(installed->rootURL), staged);
    const auto manifest = BundledComponentInstallManifest::decode(testing::readFile(installed->rootURL / "manifest.json"));
    EXPECT_EQ(manifest.version, version);
    EXPECT_EQ(manifest.sha256, lock.checksumSHA256);
    EXPECT_EQ(manifest.assetName, "x86_64-module.tar.xz");
    EXPECT_EQ(manifest.assetURL, lock.artifactKey);
  }

  // The locked version is installed: the archive is not even opened.
  const std::string current = "4.4.3-kelmar.1";
  auto lock = entry(RuntimeComponentID::winemetalgl, current, temp / "cache" / current / "x86_64-module.tar.xz");
  fs::remove(lock.localPath);
  const auto again = WineMetalGLBundledComponentInstaller::installIfAvailable(runtime, lock, now);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->version, current);
}

TEST_F(WineMetalGLInstallTest, WineMetalGLIsNeverInstalledUnverified) {
  const fs::path release = temp / "release/winemetalgl";
  Tree::make(release);
  const fs::path xz = archive(release, temp / "x86_64-module.tar.xz", "cJf", false);

  // No entry and no variable: nothing happens.
  EXPECT_FALSE(WineMetalGLBundledComponentInstaller::installIfAvailable(runtime, std::nullopt, now));
  EXPECT_FALSE(fs::exists(components("winemetalgl")));

  // The variable's archive with no digest from anywhere: refused, with the digest it has.
  ::setenv("KELMAR_WINEMETALGL_COMPONENT_ARCHIVE", xz.c_str(), 1);
  try {
    WineMetalGLBundledComponentInstaller::installIfAvailable(runtime, std::nullopt, now);
    ADD_FAILURE() << "installed without a digest";
  } catch (const Error& error) {
    EXPECT_EQ(error, Error::archiveHashMismatch("WineMetalGL", "", Sha256::hexOfFile(xz)));
  }
  ::unsetenv("KELMAR_WINEMETALGL_COMPONENT_ARCHIVE");

  // A locked digest the archive does not have, or one in upper case.
  for (const std::string& digest : {std::string(64, 'a'), [&] {
         std::string upper = Sha256::hexOfFile(xz);
         for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
         return upper;
       }()}) {
    EXPECT_THROW(WineMetalGLBundledComponentInstaller::installIfAvailable(
                     runtime, entry(RuntimeComponentID::winemetalgl, "4.4.1-kelmar.1", xz, digest), now),
                 Error);
  }
  EXPECT_TRUE(visible(components("winemetalgl")).empty());

  // A release without "forwarder" fails the layout check; nothing is published.
  fs::remove_all(release / "forwarder");
  const fs::path partial = archive(release, temp / "partial.tar.xz", "cJf", false);
  EXPECT_THROW(WineMetalGLBundledComponentInstaller::installIfAvailable(
                   runtime, entry(RuntimeComponentID::winemetalgl, "4.4.1-kelmar.1", partial), now),
               std::exception);
  EXPECT_TRUE(visible(components("winemetalgl")).empty());
}

}  // namespace
}  // namespace kelmar::graphics::installers
