// The bundled prepare script (the seed as a raw tar under its usual name, the rest xz), run for real through the runner on small archives made
// from the stand-in runtime kit: the locator accepts what it publishes, a refresh leaves
// the replaced runtime at <root>.previous, and a broken archive changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/BaselineRuntimeKit.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "baseline/SteamBaselineRuntimePrepareScript.h"
#include "components/RuntimeComponentLock.h"
#include "graphics/wiring/SteamBaselineGPTKOverlayCache.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
namespace locator = kelmar::baseline::SteamBaselineRuntimeLocator;
namespace preparer = kelmar::baseline::SteamBaselineRuntimePreparer;
using kelmar::baseline::SteamBaselineRuntimeFingerprint;
using kelmar::baseline::SteamBaselineRuntimePreparationProgress;
using kelmar::components::RuntimeComponentID;
using kelmar::components::RuntimeComponentLockEntry;
using kelmar::components::RuntimeComponentResolvedSet;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// The command goes through the shell, so callers put paths in single quotes. On a nonzero status
// ASSERT_EQ fails the test but returns from this helper alone; the caller carries on with its next
// line.
void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class PrepareScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KELMAR_STEAM_BASELINE_ROOT");
    const fs::path stand = dir_.path() / "stand-in";
    kit::assemble(stand);
    const fs::path archives = dir_.path() / "archives";
    fs::create_directories(archives);
    const std::string s = stand.string(), a = archives.string();
    // The framework is left out of the seed and packed by itself below, so it can reach the
    // runtime through its own archive alone. -C makes the entry names start at wine/ and not at
    // the temporary folder.
    run("bsdtar -cf '" + a + "/seed.tar.xz' -C '" + s + "' --exclude 'wine/lib/GStreamer.framework' wine");
    run("bsdtar -cf '" + a + "/gstreamer.tar' -C '" + s + "/wine/lib' GStreamer.framework");
    writeFile(archives / "dxmt/lib/dxmt.txt", "dxmt\n");
    writeFile(archives / "dxvk/lib/dxvk.txt", "dxvk\n");
    // Each of these two archives keeps its top folder, which is why its name appears twice after
    // unpacking: prepared-components/dxmt/0.90/dxmt/lib/dxmt.txt.
    run("bsdtar -cJf '" + a + "/dxmt.tar.xz' -C '" + a + "' dxmt");
    run("bsdtar -cJf '" + a + "/dxvk.tar.xz' -C '" + a + "' dxvk");
    const std::pair<RuntimeComponentID, const char*> files[] = {{RuntimeComponentID::steamBaselineSeed, "seed.tar.xz"},
                                                                {RuntimeComponentID::gstreamer, "gstreamer.tar"},
                                                                {RuntimeComponentID::dxmt, "dxmt.tar.xz"},
                                                                {RuntimeComponentID::dxvk, "dxvk.tar.xz"}};
    for (const auto& [id, name] : files) {
      RuntimeComponentLockEntry entry;
      entry.componentID = id;
      // The entry holds a path, not contents, so a test can rewrite or repack the file there and
      // the next run uses it without a change to set_.
      entry.localPath = archives / name;
      set_.components[id] = entry;
    }
  }
  // Returns the script's status: 0 for a published runtime, and 2, 4 or 5 for the refusals the
  // tests below provoke. Steps are cleared first, so steps_ describes the last run alone. With
  // refresh false the run fails if a runtime is already there, so a test that prepares again
  // either passes true or deletes the old one first.
  int32_t prepare(const SteamBaselineRuntimeFingerprint& f, bool refresh) {
    steps_.clear();
    return preparer::runPrepareScript(script(), runtimeDir(), runtimeDir() / "logs/prepare.log", {}, f, set_, refresh,
                                      [this](const SteamBaselineRuntimePreparationProgress& p) { steps_.push_back(p.currentStep); });
  }
  static fs::path script() { return kelmar::testing::sourceDir() / "resources/prepare_steam_baseline_runtime.sh"; }
  fs::path runtimeDir() const { return dir_.path() / "runtime"; }
  fs::path root() const { return runtimeDir() / "steam-baseline"; }
  TempDir dir_;
  RuntimeComponentResolvedSet set_{"macos", "stable", {}};
  std::vector<int64_t> steps_;
};

}  // namespace

TEST_F(PrepareScriptTest, PublishesARuntimeTheLocatorAccepts) {
  // The digests are plain repeated letters, not computed from the archives. What counts is that
  // the fingerprint given to the script is the one the locator later matches.
  const SteamBaselineRuntimeFingerprint f{4, std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'),
                                          "0.90", "2.8", std::nullopt, std::nullopt};
  ASSERT_EQ(prepare(f, false), 0) << readFile(runtimeDir() / "logs/prepare.log");
  // Comparing the whole vector means a skipped, repeated or out-of-order step fails here.
  EXPECT_EQ(steps_, (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
  const auto found = locator::preferred(runtimeDir(), f);
  ASSERT_TRUE(found) << readFile(root() / "manifest.json");
  EXPECT_EQ(found->rootURL(), root());
  EXPECT_TRUE(fs::exists(root() / "prepared-components/dxmt/0.90/dxmt/lib/dxmt.txt"));
  EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.tmp"));
  EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.previous"));

  // Without refresh an existing runtime is never replaced.
  EXPECT_NE(prepare(f, false), 0);

  // A refresh for new component versions leaves the replaced runtime for the
  // application to commit or roll back.
  SteamBaselineRuntimeFingerprint next = f;
  next.dxvkVersion = "2.9";
  ASSERT_EQ(prepare(next, true), 0);
  EXPECT_TRUE(locator::preferred(runtimeDir(), next));
  // The old runtime still lies in steam-baseline.previous, yet asking for 2.8 must find nothing: a
  // copy that was set aside is not offered as a runtime.
  EXPECT_FALSE(locator::preferred(runtimeDir(), f));
  EXPECT_TRUE(fs::exists(runtimeDir() / "steam-baseline.previous/manifest.json"));
}

TEST_F(PrepareScriptTest, ABrokenArchiveFailsWithAMessageAndChangesNothing) {
  const SteamBaselineRuntimeFingerprint f{4, std::string(64, 'a'), std::nullopt, std::nullopt, "0.90", "2.8",
                                          std::nullopt, std::nullopt};
  ASSERT_EQ(prepare(f, false), 0);
  const std::string manifest = readFile(root() / "manifest.json");
  writeFile(set_.components[RuntimeComponentID::gstreamer].localPath, "not an archive");
  SteamBaselineRuntimeFingerprint next = f;
  // A new manifest would carry this version, so the unchanged manifest below shows that the 0.90
  // runtime is still the published one.
  next.dxmtVersion = "0.91";
  EXPECT_NE(prepare(next, true), 0);
  EXPECT_NE(readFile(runtimeDir() / "logs/prepare.log").find("error: cannot unpack"), std::string::npos);
  EXPECT_EQ(readFile(root() / "manifest.json"), manifest);
  EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.tmp"));
  // A leftover previous folder would matter later, because recovery takes it as the sign of an
  // open publish and rolls back to it.
  EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.previous"));
}

TEST_F(PrepareScriptTest, LinksThatLeaveTheirArchiveAreRefused) {
  const SteamBaselineRuntimeFingerprint f{4, std::string(64, 'a'), std::nullopt, std::nullopt, "0.90", "2.8",
                                          std::nullopt, std::nullopt};
  struct Case {
    const char* what;
    // A relative target is resolved from dxmt/lib, two levels below the archive's top. So ../.. is
    // the top itself and still allowed, while ../../.. is one level above it and refused.
    std::vector<std::pair<std::string, std::string>> links;  // inside dxmt/lib: name -> target
    bool accepted;
  };
  // Leaving the archive is the reason for refusal, not dangling: "missing" has no file behind it
  // but stays inside dxmt/lib, so it is accepted. "through" climbs to the top and comes down again
  // to the real file. In the last case "hop" names a mere neighbour, and it is "far" that points
  // above the top.
  const Case cases[] = {
      {"links that stay inside",
       {{"up", "../lib/dxmt.txt"}, {"top", "../.."}, {"through", "top/dxmt/lib/dxmt.txt"}, {"dangling", "missing"}},
       true},
      {"absolute", {{"abs", "/etc/passwd"}}, false},
      {"relative, above the archive", {{"escape", "../../../wine/bin/wine"}}, false},
      // Lexically "dxmt/x", but "top" is the archive's top, so ".." leaves it.
      {"through a link to the top", {{"top", "../.."}, {"trick", "top/../../../x"}}, false},
      {"a link to a link that leaves", {{"hop", "far"}, {"far", "../../.."}}, false},
  };
  const fs::path archives = dir_.path() / "archives";
  for (const auto& c : cases) {
    // Without this, the runtime accepted in the first case would make the next run fail because
    // one already exists. The log lives in this folder too, so an earlier case's message cannot
    // satisfy a later check.
    fs::remove_all(dir_.path() / "runtime");
    fs::remove_all(archives / "dxmt");
    writeFile(archives / "dxmt/lib/dxmt.txt", "dxmt\n");
    for (const auto& [name, target] : c.links) fs::create_symlink(target, archives / "dxmt/lib" / name);
    fs::remove(archives / "dxmt.tar.xz");
    run("bsdtar -cJf '" + archives.string() + "/dxmt.tar.xz' -C '" + archives.string() + "' dxmt");
    const int32_t status = prepare(f, false);
    const std::string log = readFile(runtimeDir() / "logs/prepare.log");
    if (c.accepted) {
      EXPECT_EQ(status, 0) << c.what << "\n" << log;
      // is_symlink does not follow the link, so this tells a kept link from a copy of the file it
      // leads to.
      EXPECT_TRUE(fs::is_symlink(root() / "prepared-components/dxmt/0.90/dxmt/lib/through")) << c.what;
    } else {
      // The exact status matters: 4 is a link refused in an archive, while the same kind of link
      // in the overlay cache gives 5.
      EXPECT_EQ(status, 4) << c.what << "\n" << log;
      EXPECT_NE(log.find("symbolic link that leaves it"), std::string::npos) << c.what << "\n" << log;
      EXPECT_FALSE(fs::exists(root())) << c.what;
      EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.tmp")) << c.what;
    }
  }
}

// The overlay cache the preparer identified is laid over the runtime's Wine tree, and
// the manifest records that identity, so the locator accepts the runtime for the
// fingerprint that requires it.
TEST_F(PrepareScriptTest, BuildsTheRequiredAppleGraphicsOverlayInAndRecordsItsIdentity) {
  const fs::path cache = kit::writeCachedAppleGraphicsSource(runtimeDir());
  // These texts differ from the seed's placeholder contents, so the checks below can tell which
  // tree a file came from.
  kit::replaceFile(cache / "lib/external/D3DMetal.framework/D3DMetal", "overlay D3DMetal\n");
  kit::replaceFile(cache / "lib/wine/x86_64-windows/d3d11.dll", "overlay d3d11\n");
  fs::create_directories(cache / "lib/wine/x86_64-unix");
  // From lib/wine/x86_64-unix, ../.. is lib, so the target is lib/external/libd3dshared.dylib. The
  // same relative path holds once the tree is laid over Wine's lib, so the link can be carried
  // over as it is.
  fs::create_symlink("../../external/libd3dshared.dylib", cache / "lib/wine/x86_64-unix/d3d11.so");
  kit::replaceFile(cache / "manifest.json", "{}");
  // Taken after the edits above, so that the identity belongs to the cache the script will read.
  const auto identity = kelmar::graphics::wiring::SteamBaselineGPTKOverlayCache::identity(std::nullopt, runtimeDir());
  ASSERT_TRUE(identity);
  const SteamBaselineRuntimeFingerprint plain{4, std::string(64, 'a'), std::nullopt, std::nullopt, "0.90", "2.8",
                                              std::nullopt, std::nullopt};
  const auto required = plain.requiringAppleGraphics(identity);

  ASSERT_EQ(prepare(required, false), 0) << readFile(runtimeDir() / "logs/prepare.log");
  const auto found = locator::preferred(runtimeDir(), required);
  ASSERT_TRUE(found) << readFile(root() / "manifest.json");
  const auto manifest = kelmar::baseline::SteamBaselineRuntimeCurrentness::manifest(root());
  ASSERT_TRUE(manifest && manifest->appleGraphics);
  EXPECT_EQ(manifest->appleGraphics->version, "3.0");
  EXPECT_EQ(manifest->appleGraphics->sourceFingerprintSHA256, identity->sourceFingerprintSHA256);
  const fs::path lib = kit::wineRoot(root()) / "lib";
  EXPECT_EQ(readFile(lib / "external/D3DMetal.framework/D3DMetal"), "overlay D3DMetal\n");
  EXPECT_EQ(readFile(lib / "wine/x86_64-windows/d3d11.dll"), "overlay d3d11\n");
  // Compares the link's own text: the target must arrive unchanged, neither resolved nor made
  // absolute.
  EXPECT_EQ(fs::read_symlink(lib / "wine/x86_64-unix/d3d11.so"), "../../external/libd3dshared.dylib");
  // The seed's own files beside the overlay stay, and the overlay's manifest is not taken.
  EXPECT_TRUE(fs::exists(lib / "wine/x86_64-windows/dxgi.dll"));
  EXPECT_FALSE(fs::exists(kit::wineRoot(root()) / "manifest.json"));
  // A fingerprint without the Apple graphics requirement builds nothing of the cache in.
  fs::remove_all(root());
  // The cache is still in the runtime folder here, so the return of the seed's placeholder shows
  // that the fingerprint decides, not the presence of a cache.
  ASSERT_EQ(prepare(plain, false), 0);
  EXPECT_EQ(readFile(lib / "external/D3DMetal.framework/D3DMetal"), "placeholder D3DMetal\n");
  EXPECT_FALSE(kelmar::baseline::SteamBaselineRuntimeCurrentness::manifest(root())->appleGraphics);
}

TEST_F(PrepareScriptTest, AnUnusableAppleGraphicsOverlayFailsAndPublishesNothing) {
  // This identity is invented, not taken from the cache. The expected messages concern the cache's
  // contents, so those must be what stops each run.
  const SteamBaselineRuntimeFingerprint required{4, std::string(64, 'a'), std::nullopt, std::nullopt, "0.90", "2.8",
                                                 "3.0", std::string(64, 'd')};
  struct Case {
    const char* what;
    std::function<void(const fs::path& cache)> spoil;
    int32_t status;
    const char* message;
  };
  // Status 2 means a needed file is absent; 5 means an entry that must not be laid over the Wine
  // tree. Opening a pipe for reading waits for a writer, so a plain copy of one could hang.
  const Case cases[] = {
      {"no shared library", [](const fs::path& cache) { fs::remove(cache / "lib/external/libd3dshared.dylib"); }, 2,
       "holds no lib/external/libd3dshared.dylib"},
      {"a link that leaves it",
       [](const fs::path& cache) {
         fs::create_directories(cache / "lib/wine/x86_64-unix");
         // Three levels up from x86_64-unix is the cache folder itself; the fourth leaves it, so
         // the link would end beside the cache.
         fs::create_symlink("../../../../steam-baseline.previous", cache / "lib/wine/x86_64-unix/d3d11.so");
       },
       5, "symbolic link that leaves it"},
      {"a pipe", [](const fs::path& cache) { ASSERT_EQ(::mkfifo((cache / "lib/pipe").c_str(), 0644), 0); }, 5,
       "neither file nor folder"},
  };
  for (const auto& c : cases) {
    // Drops the spoilt cache and the log of the case before. The next line writes a fresh cache,
    // so each case has a single defect.
    fs::remove_all(runtimeDir());
    c.spoil(kit::writeCachedAppleGraphicsSource(runtimeDir()));
    EXPECT_EQ(prepare(required, false), c.status) << c.what;
    const std::string log = readFile(runtimeDir() / "logs/prepare.log");
    EXPECT_NE(log.find(c.message), std::string::npos) << c.what << "\n" << log;
    EXPECT_FALSE(fs::exists(root())) << c.what;
    EXPECT_FALSE(fs::exists(runtimeDir() / "steam-baseline.tmp")) << c.what;
  }
}
