// The bottle's baseline DLL sync on a real prefix from the template and the stand-in
// runtime: the commit and its manifest, roll-back through injected failures, files the
// sync never placed, the app-managed refusal, the web caches and the update check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/BaselineRuntimeKit.h"
#include "baseline/SteamBaselinePrefixBaselineSynchronizer.h"
#include "baseline/SteamBaselineRuntimeLocator.h"
#include "core/AppPaths.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;
namespace wine = kelmar::testing::WineTestKit;
namespace syncer = kelmar::baseline::SteamBaselinePrefixBaselineSynchronizer;
using kelmar::baseline::SteamBaselinePrefixBaselineSyncError;
using kelmar::baseline::SteamBaselinePrefixBaselineSyncHooks;
using kelmar::baseline::SteamBaselineRuntime;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using Case = SteamBaselinePrefixBaselineSyncError::Case;

namespace {

// Gives each test its own runtime and bottle below one temporary folder, so a test may delete or
// replace files in either. The runtime is looked up once; a later sync still sees changes made to
// its library files, which the removal and refusal tests rely on.
class PrefixSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("KELMAR_STEAM_BASELINE_ROOT");
    // The runtime must be on disk before the locator looks for it on the next line.
    kit::assemble(runtimeDir() / "steam-baseline");
    runtime_ = kelmar::baseline::SteamBaselineRuntimeLocator::runtime(runtimeDir() / "steam-baseline");
    // A fatal failure in SetUp keeps the test body from running, so the tests can dereference
    // runtime_ without a check.
    ASSERT_TRUE(runtime_);
    wine::copyTemplatePrefix(bottle());
  }
  fs::path runtimeDir() const { return dir_.path() / "runtime"; }
  fs::path bottle() const { return dir_.path() / "bottle"; }
  fs::path system32() const { return bottle() / "drive_c/windows/system32"; }
  fs::path syswow64() const { return bottle() / "drive_c/windows/syswow64"; }
  // Syncs this fixture's bottle with its runtime. An empty fingerprint means the caller has none
  // to record; a refusal or a failed commit arrives as an exception.
  kelmar::baseline::SteamBaselinePrefixBaselineSyncResult sync(
      const std::optional<kelmar::baseline::SteamBaselineRuntimeFingerprint>& f, SteamBaselinePrefixBaselineSyncHooks hooks = {}) {
    return syncer::sync(*runtime_, bottle(), f, hooks, kelmar::platform::UserDefaults::standard(), false);
  }
  TempDir dir_;
  std::optional<SteamBaselineRuntime> runtime_;
};

}  // namespace

TEST_F(PrefixSyncTest, CommitsTheRuntimeLibrariesAndRecordsThem) {
  // The cache has to exist before the first sync, which is expected to clear it and to report its
  // folder relative to the bottle.
  writeFile(bottle() / "drive_c/users/steamuser/AppData/Local/Steam/htmlcache/index", "cache");
  const auto result = sync(kit::sampleFingerprint());
  const fs::path wineLibs = kit::wineRoot(runtimeDir() / "steam-baseline") / "lib/wine";
  // On 64-bit Windows system32 holds the 64-bit libraries and syswow64 the 32-bit ones, so
  // x86_64-windows goes to the first and i386-windows to the second.
  EXPECT_EQ(readFile(system32() / "dxgi.dll"), readFile(wineLibs / "x86_64-windows/dxgi.dll"));
  EXPECT_EQ(readFile(syswow64() / "d2d1.dll"), readFile(wineLibs / "i386-windows/d2d1.dll"));
  EXPECT_TRUE(std::is_sorted(result.copiedFiles.begin(), result.copiedFiles.end()));
  EXPECT_NE(std::find(result.copiedFiles.begin(), result.copiedFiles.end(), "drive_c/windows/system32/dxgi.dll"),
            result.copiedFiles.end());
  EXPECT_EQ(result.clearedCachePaths, (std::vector<std::string>{"drive_c/users/steamuser/AppData/Local/Steam/htmlcache"}));
  const auto manifest = syncer::readManifest(bottle() / syncer::kManifestRelativePath);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->managedFiles, result.copiedFiles);
  EXPECT_EQ(manifest->runtimeFingerprint, kit::sampleFingerprint());
  // Offset 4 leaves room for the opening brace, a line break and two spaces, so managedFiles has
  // to be the first key, with a space on both sides of its colon.
  EXPECT_EQ(readFile(bottle() / syncer::kManifestRelativePath).find("\"managedFiles\" : ["), 4u);
  // The staging folders carry this prefix inside drive_c/windows, and a finished sync must leave
  // none behind.
  for (const auto& entry : fs::directory_iterator(bottle() / "drive_c/windows"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".kelmar-baseline-staging-"));

  // The same fingerprint again clears nothing; no fingerprint keeps the recorded one.
  writeFile(bottle() / "drive_c/users/steamuser/AppData/Local/Steam/htmlcache/index", "cache");
  // The cache was filled again just above, so an empty list means it was left alone, not that
  // there was nothing to clear.
  EXPECT_TRUE(sync(kit::sampleFingerprint()).clearedCachePaths.empty());
  EXPECT_TRUE(sync(std::nullopt).clearedCachePaths.empty());
  EXPECT_EQ(syncer::readManifest(bottle() / syncer::kManifestRelativePath)->runtimeFingerprint, kit::sampleFingerprint());
}

TEST_F(PrefixSyncTest, AFailedCommitPutsEveryReplacedFileBack) {
  const std::string before = readFile(system32() / "d2d1.dll");
  // This old manifest lacks the fields a sync writes, so getting back exactly this text shows that
  // the file itself was restored.
  writeFile(bottle() / syncer::kManifestRelativePath, "{\"old\": true}");
  SteamBaselinePrefixBaselineSyncHooks hooks;
  // Throwing at index 3 and not at the first call lets some replacements happen, so that there is
  // something to roll back.
  hooks.beforeCommit = [](size_t index) {
    if (index == 3) throw std::runtime_error("injected");
  };
  try {
    sync(kit::sampleFingerprint(), hooks);
    ADD_FAILURE() << "the commit should fail";
  } catch (const SteamBaselinePrefixBaselineSyncError& error) {
    // The hook's plain runtime_error comes out as the sync's own error type, with the original
    // message kept as its text.
    EXPECT_EQ(error.kase(), Case::transactionFailed);
    EXPECT_EQ(error.text(), "injected");
  }
  EXPECT_EQ(readFile(system32() / "d2d1.dll"), before);
  EXPECT_EQ(readFile(bottle() / syncer::kManifestRelativePath), "{\"old\": true}");
}

TEST_F(PrefixSyncTest, RemovesOnlyLibrariesItPlacedItself) {
  // The bottle's own rx11.dll was never placed by a sync: it stays.
  writeFile(system32() / "rx11.dll", "the user's own file");
  sync(kit::sampleFingerprint());
  EXPECT_EQ(readFile(system32() / "rx11.dll"), "the user's own file");

  // A library the runtime stopped carrying is removed once a sync had placed it.
  const fs::path wineLibs = kit::wineRoot(runtimeDir() / "steam-baseline") / "lib/wine";
  // The sync above has placed and recorded this library, which is what permits the next one to
  // delete it. Compare rx11.dll, which is in no record and stays.
  fs::remove(wineLibs / "i386-windows/d3d10.dll");
  // Without this check the test could pass on a bottle that never had the file.
  ASSERT_TRUE(fs::exists(syswow64() / "d3d10.dll"));
  const auto result = sync(kit::sampleFingerprint());
  EXPECT_FALSE(fs::exists(syswow64() / "d3d10.dll"));
  // The name must also leave the result, since the manifest's managedFiles equals that list.
  EXPECT_EQ(std::find(result.copiedFiles.begin(), result.copiedFiles.end(), "drive_c/windows/syswow64/d3d10.dll"),
            result.copiedFiles.end());
}

TEST_F(PrefixSyncTest, RefusesAWrapperDXGIAndForeignRuntimesForTheAppBottle) {
  const fs::path wineLibs = kit::wineRoot(runtimeDir() / "steam-baseline") / "lib/wine";
  // 0x8664 is the PE machine number for x86-64, so the replacement suits its folder; the appended
  // marker is what identifies it as the wrapper.
  kit::replaceFile(wineLibs / "x86_64-windows/dxgi.dll",
                   kit::peImage(0x8664) + kelmar::graphics::wiring::DXGIDriverVersionRuntimeInstaller::marker);
  try {
    sync(std::nullopt);
    ADD_FAILURE();
  } catch (const SteamBaselinePrefixBaselineSyncError& error) {
    // The error gives the path relative to the Wine root, not the full one.
    EXPECT_EQ(error, SteamBaselinePrefixBaselineSyncError(Case::invalidManagedDLL, "lib/wine/x86_64-windows/dxgi.dll"));
  }

  // The application's own Steam bottle takes no runtime from outside its runtime folder.
  const fs::path appBottle = kelmar::core::AppPaths::bottlesDir() / "steam";
  // This bottle lies at the application's path and not in the fixture's folder, so it may exist
  // already and is created only when absent.
  if (!fs::exists(appBottle)) fs::create_directories(appBottle / "drive_c");
  try {
    // The runtime still holds the marked dxgi.dll, yet the error expected here is about the
    // runtime's location: that check comes before the one on the libraries.
    syncer::sync(*runtime_, appBottle, std::nullopt, {}, kelmar::platform::UserDefaults::standard(), false);
    ADD_FAILURE();
  } catch (const SteamBaselinePrefixBaselineSyncError& error) {
    EXPECT_EQ(error.kase(), Case::externalRuntimeCannotWriteManagedPrefix);
  }
  // The refusal has to come before anything is recorded in the bottle.
  EXPECT_FALSE(fs::exists(appBottle / syncer::kManifestRelativePath));
}

TEST_F(PrefixSyncTest, WebCacheCandidatesAndTheUpdateCheck) {
  const fs::path driveC = bottle() / "drive_c";
  // Three profiles that belong to no person, in mixed case, beside one ordinary user.
  for (const char* user : {"Public", "DEFAULT", "Default User", "gamer"}) fs::create_directories(driveC / "users" / user);
  fs::create_directories(driveC / "Program Files (x86)/Steam/shader_cache_temp_dir_d3d9");
  writeFile(driveC / "Program Files (x86)/Steam/shader_cache_temp_dir_file", "not a folder");
  const auto candidates = syncer::steamWebCacheCandidates(driveC);
  // Only the gamer folder was created, not the path below it: a candidate is worked out from the
  // user's name and need not exist.
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), driveC / "users/gamer/AppData/Local/Steam/htmlcache"), candidates.end());
  for (const auto& c : candidates) {
    const std::string text = c.string();
    EXPECT_EQ(text.find("/Public/"), std::string::npos);
    EXPECT_EQ(text.find("shader_cache_temp_dir_file"), std::string::npos);
  }
  // Clearing returns paths relative to the bottle, and the temporary shader cache folder comes
  // last.
  EXPECT_EQ(syncer::clearSteamWebCaches(driveC).back(), "drive_c/Program Files (x86)/Steam/shader_cache_temp_dir_d3d9");

  // The template was made by a real wineboot with Debian's Wine: the stand-in runtime
  // gets a wine.inf, and the bottle's timestamp decides.
  const fs::path inf = kit::wineRoot(runtimeDir() / "steam-baseline") / "share/wine/wine.inf";
  EXPECT_FALSE(syncer::wineUpdatePending(*runtime_, bottle()));  // no wine.inf: no update
  writeFile(inf, "[Version]\n");
  struct stat info {};
  ASSERT_EQ(::stat(inf.c_str(), &info), 0);
  // The stamp is compared in whole seconds. The time is read back from the file because the test
  // does not choose it.
  const std::string seconds = std::to_string(info.st_mtim.tv_sec);
  struct Case {
    std::optional<std::string> stamp;
    bool pending;
  };
  // With a wine.inf time of 1000, "1000" and a line break means up to date, while "999" means an
  // update is due. Text that begins with "disable" turns the update off, so "disabled" does too,
  // but a leading space defeats it. An empty or absent stamp counts as due.
  const Case cases[] = {{seconds + "\n", false}, {std::to_string(info.st_mtim.tv_sec - 1), true}, {"disable\n", false},
                        {"disabled", false},     {" disable", true},                              {"", true},
                        {std::nullopt, true}};
  for (const auto& c : cases) {
    std::error_code ec;
    // The stamp of the previous case, or the template's own, must go first, or the case without a
    // stamp would read it.
    fs::remove(bottle() / ".update-timestamp", ec);
    if (c.stamp) writeFile(bottle() / ".update-timestamp", *c.stamp);
    EXPECT_EQ(syncer::wineUpdatePending(*runtime_, bottle()), c.pending) << c.stamp.value_or("(none)");
  }
}
