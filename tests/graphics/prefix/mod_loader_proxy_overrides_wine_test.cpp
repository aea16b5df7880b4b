// Proxy rows in a real copied prefix through Wine's own reg import and export: rows
// added and owned, a row the user set beforehand and a row the user changed left
// alone, an unchanged owned row taken back, each read back with reg export.
#include <gtest/gtest.h>

#include <fstream>

#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistryFile.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/prefix/ModLoaderProxyOverrides.h"
#include "graphics/prefix/RegistryDefaults.h"
#include "library/SteamLibraryInventory.h"
#include "base/Text.h"
#include "recipes/CompatibilityRecipe.h"
#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace kelmar::graphics {
namespace {

namespace fs = std::filesystem;
namespace Kit = kelmar::testing::WineTestKit;
namespace Proxies = prefix::ModLoaderProxyOverrides;
namespace WineRunner = core::WineRunner;
using Proxies::Proxy;

// Holds one copied prefix and the inputs for a run over it. addGame() grows inventory and plans in
// step, apply() hands both to the code under test, live() reads the outcome through Wine's export,
// and setRow() plays the user by importing a row of its own.
class ProxyRowsInPrefix : public ::testing::Test {
 protected:
  const std::string id = "proxy-rows";
  fs::path prefix;
  core::RuntimeLocator runtime{Kit::standInRuntimeRoot(), core::RuntimeManifest::runtime01()};
  std::vector<library::SteamInstalledGame> inventory;
  std::vector<plans::GraphicsBackendPlan> plans;
  Kit::RunLogs wineLogs{core::AppPaths::logsDir()};

  void SetUp() override {
    ::setenv("WINEDEBUG", kelmar::testing::WineTestKit::kWineDebug, 1);
    prefix = core::BottleManager::bottleURL(id);
    fs::create_directories(prefix.parent_path());
    Kit::copyTemplatePrefix(prefix);
  }
  void TearDown() override { Kit::stopServer(prefix); }

  // The folder lies under drive_c so that it has a C: path. addGame(10, "Alpha") creates
  // C:\Steam\steamapps\common\Alpha\winmm.dll, and the row expected for it is that path without
  // ".dll".
  void addGame(std::uint64_t appID, const std::string& folder) {
    library::SteamInstalledGame game;
    game.appID = appID;
    game.installDir = folder;
    game.libraryURL = prefix / "drive_c" / "Steam";
    // installationURL() is dereferenced at once, so the folder and library must be set before this
    // line.
    const fs::path dll = *game.installationURL() / "winmm.dll";
    fs::create_directories(dll.parent_path());
    std::string bytes(128, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    std::ofstream(dll, std::ios::binary) << bytes;
    inventory.push_back(game);
    plans.emplace_back().steamAppID = appID;
  }
  std::vector<Proxy> apply() {
    return Proxies::apply(id, prefix, inventory, plans, Proxies::Recipes{}, runtime, std::nullopt);
  }
  // Names come back lower-cased and data keeps its quotes, so lookups go through
  // Text::lowercased() and expect text such as "native" with the quote marks included.
  std::map<std::string, std::string> live() {
    const std::string key(Proxies::kDllOverridesKeyPath);
    return prefix::RegistryDefaults::data(WineRunner::exportRegistryKey(key, id, runtime), key);
  }
  void setRow(const std::string& name, const std::string& data) {
    const std::string content = core::WineRegistryFile::content(
        {{std::string(Proxies::kDllOverridesKeyPath), {core::WineRegistryValue(name, data)}}});
    // A failed assertion leaves only this helper; the calling test carries on.
    ASSERT_EQ(WineRunner::importRegistryContent(content, id, runtime), 0) << wineLogs;
  }
};

TEST_F(ProxyRowsInPrefix, AddsOwnsAndTakesBackRowsThroughWine) {
  addGame(10, "Alpha");
  addGame(20, "Beta");
  addGame(30, "Gamma");
  const std::string alpha = "C:\\Steam\\steamapps\\common\\Alpha\\winmm";
  const std::string beta = "C:\\Steam\\steamapps\\common\\Beta\\winmm";
  const std::string gamma = "C:\\Steam\\steamapps\\common\\Gamma\\winmm";
  setRow(gamma, "builtin");  // the user's own row

  // Gamma has the same DLL but is missing from the result: a row that already exists is neither
  // rewritten nor claimed as owned.
  EXPECT_EQ(apply(), (std::vector<Proxy>{{10, alpha}, {20, beta}}));
  EXPECT_EQ(Proxies::loadOwned(prefix / Proxies::kManifestRelativePath),
            (std::vector<Proxy>{{10, alpha}, {20, beta}}));
  auto rows = live();
  EXPECT_EQ(rows[Text::lowercased(alpha)], "\"native,builtin\"");
  EXPECT_EQ(rows[Text::lowercased(beta)], "\"native,builtin\"");
  EXPECT_EQ(rows[Text::lowercased(gamma)], "\"builtin\"");

  // Written to disk, user.reg confirms the rows without Wine.
  Kit::stopServer(prefix);
  EXPECT_EQ(Proxies::configured(prefix),
            (std::map<std::uint64_t, Proxies::ConfiguredDLLs>{{10, {{"winmm.dll"}, {}}}, {20, {{"winmm.dll"}, {}}}}));
  // The result names only rows added by this call, so a repeat with the same games is empty.
  EXPECT_TRUE(apply().empty());

  // The user changes Beta's row; then every game is uninstalled.
  setRow(beta, "native");
  // With no games left no row is wanted, and the owned list decides: Alpha still holds the data
  // that was written and is removed, Beta holds other data and stays.
  inventory.clear();
  plans.clear();
  EXPECT_TRUE(apply().empty());
  rows = live();
  // contains() is used because operator[] would insert the missing name.
  EXPECT_FALSE(rows.contains(Text::lowercased(alpha)));
  EXPECT_EQ(rows[Text::lowercased(beta)], "\"native\"");
  EXPECT_EQ(rows[Text::lowercased(gamma)], "\"builtin\"");
  // Beta's row survives but is no longer listed as owned.
  EXPECT_TRUE(Proxies::loadOwned(prefix / Proxies::kManifestRelativePath).empty());
}

}  // namespace
}  // namespace kelmar::graphics
