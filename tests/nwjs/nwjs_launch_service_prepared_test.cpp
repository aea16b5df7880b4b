// The NW.js launch service end to end with every step its own: a writer drops a
// recipe request into a fixture bottle, and the real preparation answers it.
// The bottle holds an NW.js game of the Steam library (a 64-bit nw.dll older
// than the managed runtime, a Game.exe importing nw_elf.dll), the account's
// launch options as the recipe wrote them, the managed component the runtime
// lock names, sealed by its mode bits, and the application's recipe manifest
// and cached catalog, signed with a key of the test's own. Only the configured
// environment's recipe key stands for what lies outside.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "account/KelmarServiceConfiguration.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "baseline/SteamBaselineRuntimeCurrentness.h"
#include "components/ComponentTestKit.h"
#include "components/RuntimeComponentLock.h"
#include "core/AppPaths.h"
#include "core/SealedFolder.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "library/SyntheticPE.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/NWJSRuntimeLaunchPipeline.h"
#include "nwjs/NWJSRuntimeLaunchService.h"
#include "nwjs/NWJSRuntimeProfile.h"
#include "platform/Bundle.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "recipes/RecipeCatalogFixtures.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;
namespace PlanStore = kelmar::graphics::plans::GraphicsBackendPlanStore;
namespace Catalogs = kelmar::recipes::testing;
using kelmar::nwjs::NWJSRuntimeLaunchService;
using kelmar::recipes::ManagedRuntimeTrial;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using namespace std::chrono_literals;
using Kind = kelmar::graphics::plans::GraphicsBackendLaunchRecord::Kind;

constexpr const char *kWrapped = "WRAPPED %command%";
const std::string kToken =
    "89abcdef0123456789abcdef0123456789abcdef0123456789abcdef01234567";
const std::string kNonce = "ffeeddccbbaa99887766554433221100";
const std::string kInstall =
    R"(C:\Program Files (x86)\Steam\steamapps\common\Tale)";

std::string image(const kelmar::library::fixture::SyntheticPE &pe) {
  const auto bytes = pe.build();
  return std::string(bytes.begin(), bytes.end());
}

// A 64-bit nw.dll carrying the version signature NW.js builds have.
std::string bundledDLL(const std::string &version) {
  kelmar::library::fixture::SyntheticPE pe;
  const std::string signature =
      std::string("\0%ver\0", 6) + version + std::string("\0%nwver\0", 8);
  pe.put(signature.data(), signature.size());
  return image(pe);
}

// A 64-bit program importing nw_elf.dll, as an NW.js game's own executable
// does.
std::string gameProgram() {
  kelmar::library::fixture::SyntheticPE pe;
  kelmar::library::fixture::addImports(
      pe, {{"KERNEL32.dll", {"ExitProcess"}}, {"nw_elf.dll", {"Start"}}});
  return image(pe);
}

std::string isoDate(std::chrono::system_clock::time_point at) {
  return kelmar::Json::iso8601(std::chrono::floor<std::chrono::seconds>(at));
}

class NWJSServicePrepared : public ::testing::Test {
protected:
  void SetUp() override {
    bottle = temp / "bottle";
    steam = bottle / "drive_c/Program Files (x86)/Steam";
    const fs::path game = steam / "steamapps/common/Tale";
    writeFile(game / "package.json",
              R"({"name": "tale", "main": "index.html"})");
    writeFile(game / "index.html",
              "<html><script src=\"js/main.js\"></script></html>");
    writeFile(game / "nw.dll", bundledDLL("0.90.0"));
    writeFile(game / "Game.exe", gameProgram());
    writeFile(steam / "steamapps/appmanifest_42.acf",
              "\"AppState\"\n{"
              "\n\t\"appid\"\t\t\"42\"\n\t\"name\"\t\t\"Tale\"\n\t\"StateFlags"
              "\"\t\t\"4\"\n"
              "\t\"installdir\"\t\t\"Tale\"\n\t\"buildid\"\t\t\"9\"\n\t\"SizeOn"
              "Disk\"\t\t\"1000\"\n}\n");
    writeFile(
        steam / "userdata/5678/config/localconfig.vdf",
        std::string("\"UserLocalConfigStore\"\n{\n\t\"Software\"\n\t{"
                    "\n\t\t\"Valve\"\n\t\t{\n\t\t\t\"Steam\"\n\t\t\t{\n"
                    "\t\t\t\t\"apps\"\n\t\t\t\t{\n\t\t\t\t\t\"42\"\n\t\t\t\t\t{"
                    "\n\t\t\t\t\t\t\"LaunchOptions\"\t\t\"") +
            kWrapped + "\"\n\t\t\t\t\t}\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n");
    fs::create_directories(bottle / "drive_c/kelmar-input-source");

    useReleaseBundle();
    writeComponentAndLock();
    writeRecipeManifest();
    writeCatalog();
  }
  void TearDown() override {
    if (service)
      service->stop();
    kelmar::testing::testMainThread().drain();
    kelmar::account::KelmarServiceConfiguration::setCurrentForTesting(
        std::nullopt);
    kelmar::platform::Bundle::setMainForTesting(std::nullopt);
    kelmar::core::SealedFolder::removeSealed(temp.path());
  }

  // The development bundle calls itself 1.0.0, older than any application the
  // catalog lets manage a runtime; the bundle of a release that may (its
  // resources the built ones) stands in for it.
  void useReleaseBundle() {
    const fs::path built = kelmar::testing::bundleDir();
    const fs::path release = temp / "Release.app";
    fs::create_directories(release / "Contents");
    for (const auto &entry : fs::directory_iterator(built / "Contents")) {
      if (entry.path().filename() != "Info.json")
        fs::create_directory_symlink(entry.path(), release / "Contents" /
                                                       entry.path().filename());
    }
    auto info = nlohmann::json::parse(
        kelmar::testing::readFile(built / "Contents/Info.json"));
    info["CFBundleShortVersionString"] = "1.9.0";
    info["CFBundleVersion"] = "9";
    writeFile(release / "Contents/Info.json", info.dump(2));
    kelmar::platform::Bundle::setMainForTesting(release);
  }

  // The managed runtime as the component store leaves it: the lock names the
  // release, whose tree the bottle's sealed component folder holds.
  void writeComponentAndLock() {
    const fs::path scratch = temp / "component";
    writeFile(scratch / "nw.exe", gameProgram());
    const std::string tree = kelmar::baseline::SteamBaselineRuntimeCurrentness::
        strictDirectorySHA256Hex(scratch);
    const std::string exe =
        kelmar::baseline::SteamBaselineRuntimeCurrentness::sha256Hex(scratch /
                                                                     "nw.exe");
    const kelmar::components::NWJSRuntimeReleaseMetadata release{"0.120.0",
                                                                 tree, exe};
    policy = *nwprofile::PolicyID::fromRelease(release);

    namespace Kit = kelmar::components::testkit;
    std::vector<kelmar::components::RuntimeComponentLockEntry> entries;
    for (const auto id :
         kelmar::components::RuntimeComponentID::requiredCases()) {
      auto entry = Kit::paperEntry(id);
      if (id == kelmar::components::RuntimeComponentID::nwjs) {
        entry.version = release.version;
        entry.nwjsRuntime = release;
      }
      entries.push_back(entry);
    }
    const fs::path lockURL = kelmar::core::AppPaths::runtimeComponentLockURL();
    fs::create_directories(lockURL.parent_path());
    kelmar::AtomicFile::write(
        lockURL, kelmar::components::RuntimeComponentLockCoding::encode(
                     Kit::lockOf(entries)));

    component = nwprofile::Layout{bottle}.componentURL(policy);
    fs::create_directories(component.parent_path());
    fs::copy(scratch, component, fs::copy_options::recursive);
    kelmar::nwjs::NWJSRuntimeComponentInstaller::seal(component, true);
  }

  void writeRecipeManifest() {
    kelmar::recipes::CompatibilityRecipeManagedEntry entry;
    entry.appID = 42;
    entry.steamUserID = "5678";
    entry.recipeIDs = {"tale-runtime"};
    entry.lastAppliedLaunchOptions = kWrapped;
    entry.backupFileName = "backup.vdf";
    entry.nwjsRuntimeWrapper = true;
    kelmar::recipes::CompatibilityRecipeManagedManifest manifest;
    manifest.entries = {entry};
    const fs::path manifestURL =
        kelmar::core::AppPaths::compatibilityRecipeManifestURL();
    fs::create_directories(manifestURL.parent_path());
    kelmar::AtomicFile::write(
        manifestURL,
        kelmar::recipes::CompatibilityRecipeManagedManifestCodec::encode(
            manifest));
  }

  // The catalog the refresh would have cached: one preinstall-safe recipe
  // ensuring the NW.js runtime marker for the game, signed with the key the
  // configuration trusts.
  void writeCatalog() {
    auto configuration = kelmar::account::KelmarServiceConfiguration::current();
    configuration.compatibilityRecipeKeyID = Catalogs::kKeyID;
    const auto publicKey = key.publicKey();
    configuration.compatibilityRecipePublicKeyBase64 =
        Catalogs::base64(std::string(publicKey.begin(), publicKey.end()));
    kelmar::account::KelmarServiceConfiguration::setCurrentForTesting(
        configuration);

    const auto now = std::chrono::system_clock::now();
    auto catalog =
        Catalogs::catalogJSON(3, isoDate(now - 24h), isoDate(now + 24h * 20),
                              configuration.appEnvironment);
    auto recipe = Catalogs::recipeJSON(
        "tale-runtime", "42",
        nlohmann::json::array({{{"type", "steam.launch_options.ensure"},
                                {"arguments", {"--kelmar-runtime=nwjs"}}}}));
    recipe["applicationPolicy"] = "preinstallSafe";
    recipe["preinstallApproval"] = {{"evidenceID", "ev:1234"},
                                    {"approvedAt", isoDate(now - 48h)},
                                    {"approvedBy", "reviewer.one"}};
    recipe["appMinVersion"] = "1.9";
    recipe["appMinBuild"] = "9";
    catalog["recipes"].push_back(recipe);
    const kelmar::recipes::CompatibilityRecipeCatalogStore store(
        kelmar::core::AppPaths::compatibilityRecipesDir());
    Catalogs::cache(store, Catalogs::signedEnvelope(key, catalog),
                    configuration.appEnvironment);
  }

  std::optional<ManagedRuntimeTrial::State> trialState() const {
    for (const auto &trial : kelmar::recipes::CompatibilityRecipeExecutor()
                                 .loadManifest()
                                 .runtimeTrials) {
      if (trial.identity.appID == 42)
        return trial.state;
    }
    return std::nullopt;
  }

  TempDir temp;
  fs::path bottle;
  fs::path steam;
  fs::path component;
  nwprofile::PolicyID policy;
  Catalogs::SigningKey key;
  std::unique_ptr<NWJSRuntimeLaunchService> service;
};

TEST_F(NWJSServicePrepared,
       ARecipeRequestIsPreparedForRealAnsweredOkAndSettled) {
  ASSERT_EQ(nwprofile::PolicyID::current(), policy)
      << "the runtime lock names the managed release";
  service = std::make_unique<NWJSRuntimeLaunchService>(
      std::make_shared<NWJSRuntimeLaunchService::Dependencies>(
          NWJSRuntimeLaunchService::Dependencies::standard()));
  auto &main = kelmar::testing::testMainThread();
  service->activate({bottle.string(), std::nullopt, kToken});
  ASSERT_TRUE(service->isPolling());
  const fs::path folder =
      kelmar::nwjs::NWJSRuntimeLaunchWrapper::directory(bottle);
  const fs::path ack = folder / (kNonce + ".ack");
  const auto since = std::chrono::system_clock::now();

  const auto before = service->passCount();
  const auto written = std::chrono::steady_clock::now();
  writeFile(folder / (kNonce + ".tmp"),
            kToken + "\n42\n" + kNonce + "\n5678\n5678\n" + kInstall + "\n\"" +
                kInstall + "\\Game.exe\"\n");
  fs::rename(folder / (kNonce + ".tmp"), folder / (kNonce + ".req"));
  ASSERT_TRUE(main.runUntil(
      [&] {
        return service->isHandled(kNonce) || service->passCount() > before + 2;
      },
      10s));
  EXPECT_TRUE(service->isHandled(kNonce)) << "taken up within two passes";
  ASSERT_TRUE(main.runUntil(
      [&] { return fs::exists(ack) || service->launchCount() == 0; }, 45s));
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - written);
  const auto failures = kelmar::nwjs::NWJSRuntimeLaunchFailureLog::entries(
      since, std::chrono::system_clock::now());
  ASSERT_TRUE(failures.empty())
      << failures.front().reason << " " << failures.front().detail.value_or("");
  ASSERT_TRUE(fs::exists(ack));
  std::cout << "NW.js recipe request prepared and answered ok "
            << latency.count() << " ms after it was written" << std::endl;
  EXPECT_LT(latency, 45s);

  // The answer starts the sealed component's nw.exe with the profile's options.
  const std::string answer = kelmar::testing::readFile(ack);
  const std::string executable =
      nwprofile::guestPath(component / "nw.exe", bottle);
  ASSERT_EQ(answer.rfind("ok\n" + executable + "\n", 0), 0u) << answer;
  const fs::path profile =
      nwprofile::Layout{bottle}.profileURL(5678, 42, policy);
  EXPECT_NE(answer.find(nwprofile::guestPath(profile, bottle)),
            std::string::npos)
      << answer;

  // The commit: the profile folder, the trial of this game, runtime and
  // component, the prepared record.
  EXPECT_TRUE(fs::is_directory(profile));
  EXPECT_EQ(trialState(), ManagedRuntimeTrial::State::pending);
  const auto records = PlanStore::loadLaunches(
      kelmar::core::AppPaths::compatibilityBackendLaunchesURL());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, Kind::preparedProfile);

  // No managed process runs, so nothing is observed; the completion settles the
  // recipe launch's trial as waiting for its launch options to be restored.
  fs::remove(ack);
  writeFile(folder / (kNonce + ".tmp"),
            kToken + "\n" + kNonce + "\nchild_exit\n0\n");
  fs::rename(folder / (kNonce + ".tmp"), folder / (kNonce + ".done"));
  ASSERT_TRUE(main.runUntil([&] { return service->launchCount() == 0; }, 10s));
  EXPECT_EQ(trialState(), ManagedRuntimeTrial::State::restorePending);
  EXPECT_FALSE(fs::exists(folder / (kNonce + ".done")));
}

} // namespace
