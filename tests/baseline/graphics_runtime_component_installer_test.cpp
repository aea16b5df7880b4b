// Installing a runtime's graphics components from real tar archives (xz and gzip, with
// and without a wrapping folder) made in the test with digests from the lock entries,
// the order and error rules of the one-call install, and the Wine Mono link with
// Debian's own mscoree.dll.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "ComponentArchives.h"
#include "support/WineMetalGLTree.h"
#include "base/Sha256.h"
#include "baseline/SteamBaselineRuntime.h"
#include "baseline/winemono/WineMonoComponent.h"
#include "components/RuntimeComponentLock.h"
#include "graphics/installers/GraphicsRuntimeComponentInstaller.h"
#include "graphics/installers/WineMetalGLComponent.h"
#include "platform/SystemLog.h"
#include "support/TestSupport.h"

namespace kelmar::graphics::installers {
namespace {

namespace fs = std::filesystem;
namespace Tree = testing::WineMetalGLTree;
using components::RuntimeComponentID;
using components::RuntimeComponentLockEntry;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using Error = BundledGraphicsComponentInstallerError;
using namespace kelmar::testing::ComponentArchives;

class RuntimeComponentInstallTest : public RuntimeFolderTest {
 protected:
  // The Wine Mono install records its calls; DXVK is staged in its installed layout (the
  // 64-bit DLLs at the top, the 32-bit ones in x32); DXMT is never staged here.
  GraphicsRuntimeComponentInstaller::ComponentSteps steps() {
    return {
        .installWineMono = [this](const auto&, const auto& release, auto) { wineMonoCalls.push_back(release.has_value()); },
        .stageDXMT = [](const fs::path&, const fs::path&) { throw std::logic_error("DXMT staged"); },
        .stageDXVK =
            [](const fs::path& release, const fs::path& staging) {
              for (const char* name : {"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"}) {
                BundledGraphicsComponentInstaller::copyReplacing(release / "x64" / name, staging / name);
                fs::create_directories(staging / "x32");
                BundledGraphicsComponentInstaller::copyReplacing(release / "x32" / name, staging / "x32" / name);
              }
            },
    };
  }
  void install(const GraphicsRuntimeComponentInstaller::LockEntries& entries) {
    GraphicsRuntimeComponentInstaller::installAvailable(runtime, entries, steps(), now);
  }

  std::vector<bool> wineMonoCalls;
};

TEST_F(RuntimeComponentInstallTest, NoEntriesChangeNothing) {
  LogCapture log;
  install({});
  EXPECT_EQ(wineMonoCalls, std::vector<bool>{false});
  EXPECT_FALSE(fs::exists(runtimeRoot / "components"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(RuntimeComponentInstallTest, DXMTAndDXVKAreBothAttemptedAndTheFirstErrorWins) {
  const fs::path dxvk = temp / "dxvk-release/dxvk-2.7.1";
  dxvkRelease(dxvk);
  writeFile(dxvk / "x64/dxvk-extra.dll", "not staged");
  const auto goodDXVK = entry(RuntimeComponentID::dxvk, "2.7.1", archive(dxvk, temp / "dxvk-2.7.1.tar.gz", "czf", true));
  const fs::path dxmtArchive = temp / "dxmt-v0.80-builtin.tar.gz";
  writeFile(dxmtArchive, "not the archive the lock names");
  const auto badDXMT = entry(RuntimeComponentID::dxmt, "0.80", dxmtArchive, std::string(64, 'b'));
  const auto badDXVK = entry(RuntimeComponentID::dxvk, "2.7.1", dxmtArchive, std::string(64, 'c'));

  // DXMT fails its digest check, DXVK still installs, and DXMT's error reaches the caller.
  try {
    install({.dxmt = badDXMT, .dxvk = goodDXVK});
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error, Error::archiveHashMismatch("DXMT", std::string(64, 'b'), Sha256::hexOfFile(dxmtArchive)));
  }
  EXPECT_EQ(visible(components("dxvk")), (std::vector<std::string>{"2.7.1"}));
  EXPECT_EQ(visible(components("dxvk") / "2.7.1"),
            (std::vector<std::string>{"d3d10core.dll", "d3d11.dll", "d3d8.dll", "d3d9.dll", "dxgi.dll",
                                      "manifest.json", "x32"}));

  // Both fail: DXMT's error.
  fs::remove_all(components("dxvk"));
  try {
    install({.dxmt = badDXMT, .dxvk = badDXVK});
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.displayName(), "DXMT");
  }
  // Only DXVK fails: its error, after DXMT (no entry) was attempted.
  try {
    install({.dxvk = badDXVK});
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.displayName(), "DXVK");
  }
}

TEST_F(RuntimeComponentInstallTest, WineMonoAndWineMetalGLFailuresAreLoggedAndTheRestStillRuns) {
  const fs::path dxvk = temp / "dxvk-release";
  dxvkRelease(dxvk);
  const auto goodDXVK = entry(RuntimeComponentID::dxvk, "2.7.1", archive(dxvk, temp / "dxvk.tar.gz", "czf", false));
  const fs::path broken = temp / "x86_64-module.tar.xz";
  writeFile(broken, "broken");
  const auto badWineMetalGL = entry(RuntimeComponentID::winemetalgl, "4.4.1-kelmar.1", broken, std::string(64, 'd'));

  LogCapture log;
  auto failingMono = steps();
  failingMono.installWineMono = [](const auto&, const auto&, auto) {
    throw std::runtime_error("Wine Mono archive unreadable");
  };
  GraphicsRuntimeComponentInstaller::installAvailable(runtime, {.dxvk = goodDXVK, .wineMetalGL = badWineMetalGL},
                                                      failingMono, now);
  EXPECT_TRUE(log.count("Install Wine Mono component failed: ")) << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(log.count("Install WineMetalGL component failed: WineMetalGL runtime component archive hash mismatch."))
      << ::testing::PrintToString(log.lines());
  EXPECT_EQ(visible(components("dxvk")), (std::vector<std::string>{"2.7.1"}));

  // The installed version short-cuts the next call: the archive is not read again.
  fs::remove(goodDXVK.localPath);
  install({.dxvk = goodDXVK});
  EXPECT_EQ(visible(components("dxvk")), (std::vector<std::string>{"2.7.1"}));
}

TEST_F(RuntimeComponentInstallTest, WineMonoLinkOutcomesAreLogged) {
  const fs::path wineRoot = runtimeRoot / "wine";
  const fs::path slot = wineRoot / "share/wine/mono";
  const auto installMono = [&](const std::string& version) {
    fs::remove_all(components("winemono"));
    for (const char* name : {"bin/libmono-2.0-x86.dll", "bin/libmono-2.0-x86_64.dll"}) {
      writeFile(components("winemono") / version / ("wine-mono-" + version) / name, "mono");
    }
  };
  const auto linkLines = [&] {
    LogCapture log;
    GraphicsRuntimeComponentInstaller::linkWineMono(runtime);
    return log.lines();
  };

  // No Wine Mono installed: nothing to say.
  EXPECT_TRUE(linkLines().empty());

  installMono("7.4.0");
  EXPECT_EQ(linkLines(), (std::vector<std::string>{"Link Wine Mono into runtime: skipped: Wine expects unknown"}));

  // Debian's mscoree.dll asks for 7.4.0.
  Tree::copyReal(Tree::kDebianX64 / "mscoree.dll", wineRoot / "lib/wine/x86_64-windows/mscoree.dll");
  EXPECT_EQ(linkLines(), (std::vector<std::string>{"Link Wine Mono into runtime: linked"}));
  EXPECT_EQ(fs::read_symlink(slot), components("winemono") / "7.4.0");
  EXPECT_TRUE(linkLines().empty());  // already linked

  installMono("9.0.0");
  EXPECT_EQ(linkLines(), (std::vector<std::string>{"Link Wine Mono into runtime: skipped: Wine expects 7.4.0"}));

  installMono("7.4.0");
  fs::remove(slot);
  writeFile(slot / "someone-elses", "mono");
  EXPECT_EQ(linkLines(), (std::vector<std::string>{"Link Wine Mono into runtime: skipped: share/wine/mono is not ours"}));
  EXPECT_TRUE(fs::exists(slot / "someone-elses"));

  // The one-call install runs the link step too.
  fs::remove_all(slot);
  LogCapture log;
  install({});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"Link Wine Mono into runtime: linked"}));
}

}  // namespace
}  // namespace kelmar::graphics::installers
