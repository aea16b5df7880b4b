#pragma once
// A bottle in which the NW.js launch preparation finds everything it needs for
// a recipe launch of app 42 ("Tale") by account 5678: the game in the Steam
// library (a 64-bit nw.dll older than the managed runtime, a Game.exe importing
// nw_elf.dll), the account's launch options as the recipe wrote them, the
// managed component the runtime lock names, sealed by its mode bits, the
// application's recipe manifest and its cached catalog, signed with a key of
// the test's own that the configured environment trusts, and a bundle of a
// release new enough for managed runtimes.
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/KelmarServiceConfiguration.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "components/ComponentTestKit.h"
#include "components/RuntimeComponentLock.h"
#include "core/AppPaths.h"
#include "core/SealedFolder.h"
#include "library/SyntheticPE.h"
#include "nwjs/NWJSLaunchTestFixtures.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "platform/Bundle.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/RecipeCatalogFixtures.h"
#include "support/TestSupport.h"

namespace kelmar::nwjs::testing {

namespace preparedbottle {

namespace fs = std::filesystem;
namespace nwprofile = kelmar::nwjs::NWJSRuntimeProfile;
namespace Catalogs = kelmar::recipes::testing;
using kelmar::testing::writeFile;
using namespace std::chrono_literals;

inline constexpr const char* kWrapped = "WRAPPED %command%";
inline const std::string kInstall = R"(C:\Program Files (x86)\Steam\steamapps\common\Tale)";

inline std::string image(const kelmar::library::fixture::SyntheticPE& pe) {
  const auto bytes = pe.build();
  return std::string(bytes.begin(), bytes.end());
}

// A 64-bit nw.dll carrying the version signature NW.js builds have.
inline std::string bundledDLL(const std::string& version) {
  kelmar::library::fixture::SyntheticPE pe;
  const std::string signature = std::string("\0%ver\0", 6) + version + std::string("\0%nwver\0", 8);
  pe.put(signature.data(), signature.size());
  return image(pe);
}

// A 64-bit program importing nw_elf.dll, as an NW.js game's own executable
// does.
inline std::string gameProgram() {
  kelmar::library::fixture::SyntheticPE pe;
  kelmar::library::fixture::addImports(pe, {{"KERNEL32.dll", {"ExitProcess"}}, {"nw_elf.dll", {"Start"}}});
  return image(pe);
}

inline std::string isoDate(std::chrono::system_clock::time_point at) {
  return kelmar::Json::iso8601(std::chrono::floor<std::chrono::seconds>(at));
}

// Lays the bottle out in SetUp-time calls; `restore` puts the process-wide
// configuration and bundle back and removes the sealed component.
struct PreparedBottle {
  fs::path temp;  // scratch space of the test's own
  fs::path bottle;
  fs::path component;
  nwprofile::PolicyID policy;
  Catalogs::SigningKey key;

  // `runtime` is the managed component's nw.exe (a synthetic image when empty).
  void lay(const fs::path& scratch, const fs::path& bottleURL, const fs::path& runtime = {}) {
    temp = scratch;
    bottle = bottleURL;
    writeGame();
    useReleaseBundle();
    writeComponentAndLock(runtime);
    writeRecipeManifest();
    writeCatalog();
  }
  void restore() {
    kelmar::account::KelmarServiceConfiguration::setCurrentForTesting(std::nullopt);
    kelmar::platform::Bundle::setMainForTesting(std::nullopt);
    std::error_code ec;
    if (!component.empty() && fs::exists(component, ec)) kelmar::core::SealedFolder::removeSealed(component);
  }
  fs::path steam() const { return bottle / "drive_c/Program Files (x86)/Steam"; }

  void writeGame() {
    const fs::path game = steam() / "steamapps/common/Tale";
    writeFile(game / "package.json", R"({"name": "tale", "main": "index.html"})");
    writeFile(game / "index.html", "<html><script src=\"js/main.js\"></script></html>");
    writeFile(game / "nw.dll", bundledDLL("0.90.0"));
    writeFile(game / "Game.exe", gameProgram());
    launchfixtures::writeAppManifest(steam(), 42);
    launchfixtures::writeLaunchOptions(steam(), "5678", 42, kWrapped);
    fs::create_directories(bottle / "drive_c/kelmar-input-source");
  }

  // A bundle of a later release (1.9.0 build 9, its resources the built ones)
  // stands in for the build's own, so these tests do not hang on the version the
  // build carries staying at or above the catalog's floor for managed runtimes.
  void useReleaseBundle() {
    const fs::path built = kelmar::testing::bundleDir();
    const fs::path release = temp / "Release.app";
    fs::create_directories(release / "Contents");
    for (const auto& entry : fs::directory_iterator(built / "Contents")) {
      if (entry.path().filename() != "Info.json")
        fs::create_directory_symlink(entry.path(), release / "Contents" / entry.path().filename());
    }
    auto info = nlohmann::json::parse(kelmar::testing::readFile(built / "Contents/Info.json"));
    info["CFBundleShortVersionString"] = "1.9.0";
    info["CFBundleVersion"] = "9";
    writeFile(release / "Contents/Info.json", info.dump(2));
    kelmar::platform::Bundle::setMainForTesting(release);
  }

  // The managed runtime as the component store leaves it: the lock names the
  // release, whose tree the bottle's sealed component folder holds.
  void writeComponentAndLock(const fs::path& runtime) {
    const fs::path scratch = temp / "component";
    if (runtime.empty()) {
      writeFile(scratch / "nw.exe", gameProgram());
    } else {
      fs::create_directories(scratch);
      fs::copy_file(runtime, scratch / "nw.exe");
    }
    const std::string tree = kelmar::baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(scratch);
    const std::string exe = kelmar::baseline::SteamBaselineRuntimeCurrentness::sha256Hex(scratch / "nw.exe");
    const kelmar::components::NWJSRuntimeReleaseMetadata release{"0.120.0", tree, exe};
    policy = *nwprofile::PolicyID::fromRelease(release);

    namespace Kit = kelmar::components::testkit;
    std::vector<kelmar::components::RuntimeComponentLockEntry> entries;
    for (const auto id : kelmar::components::RuntimeComponentID::requiredCases()) {
      auto entry = Kit::paperEntry(id);
      if (id == kelmar::components::RuntimeComponentID::nwjs) {
        entry.version = release.version;
        entry.nwjsRuntime = release;
      }
      entries.push_back(entry);
    }
    const fs::path lockURL = kelmar::core::AppPaths::runtimeComponentLockURL();
    fs::create_directories(lockURL.parent_path());
    kelmar::AtomicFile::write(lockURL, kelmar::components::RuntimeComponentLockCoding::encode(Kit::lockOf(entries)));

    component = nwprofile::Layout{bottle}.componentURL(policy);
    fs::create_directories(component.parent_path());
    fs::copy(scratch, component, fs::copy_options::recursive);
    kelmar::nwjs::NWJSRuntimeComponentInstaller::seal(component, true);
  }

  void writeRecipeManifest() {
    launchfixtures::saveManifest(kelmar::core::AppPaths::compatibilityRecipeManifestURL(),
                                 launchfixtures::wrapperManifest(42, "5678", "tale-runtime", kWrapped));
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
    kelmar::account::KelmarServiceConfiguration::setCurrentForTesting(configuration);

    const auto now = std::chrono::system_clock::now();
    auto catalog = Catalogs::catalogJSON(3, isoDate(now - 24h), isoDate(now + 24h * 20), configuration.appEnvironment);
    auto recipe = Catalogs::recipeJSON(
        "tale-runtime", "42",
        nlohmann::json::array({{{"type", "steam.launch_options.ensure"}, {"arguments", {"--kelmar-runtime=nwjs"}}}}));
    recipe["applicationPolicy"] = "preinstallSafe";
    recipe["preinstallApproval"] = {
        {"evidenceID", "ev:1234"}, {"approvedAt", isoDate(now - 48h)}, {"approvedBy", "reviewer.one"}};
    recipe["appMinVersion"] = "1.9";
    recipe["appMinBuild"] = "9";
    catalog["recipes"].push_back(recipe);
    const kelmar::recipes::CompatibilityRecipeCatalogStore store(kelmar::core::AppPaths::compatibilityRecipesDir());
    Catalogs::cache(store, Catalogs::signedEnvelope(key, catalog), configuration.appEnvironment);
  }
};

}  // namespace preparedbottle

using preparedbottle::PreparedBottle;

}  // namespace kelmar::nwjs::testing
