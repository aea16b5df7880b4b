// Each game's recipe presentation read from a bottle tree: a catalog signed by the test
// key, the executor's managed manifest, and two Steam accounts' localconfig.vdf. (The
// NW.js runtime recipes need a newer application than this build, so the launch-options
// reading of an NW.js game is covered by the rule's own test.)
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/compatibility/CompatibilityRecipeCatalogCache.h"
#include "app/compatibility/CompatibilityRecipePresentations.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "support/RecipeCatalogFixtures.h"
#include "support/TestSupport.h"

namespace kelmar::app::compatibility {
namespace {

namespace fs = std::filesystem;
namespace VM = CompatibilityRecipeViewModel;
using State = CompatibilityRecipePresentation::State;
using recipes::CompatibilityRecipeManagedEntry;

// Builds one launch-options action as catalog JSON. The arguments pass through unchanged, so a
// test can hand in spellings that differ only in case, such as -dx11 and -DX11, and see how they
// come out of the presentation.
nlohmann::json ensure(std::vector<std::string> arguments) {
  return nlohmann::json{{"type", "steam.launch_options.ensure"}, {"arguments", arguments}};
}

// Holds a signed catalog for games 10, 20, 30 and 60 and a bottle with two accounts. Tests vary
// the managed manifest, the account folders or the catalog, then call read() to get the resulting
// presentations.
class RecipePresentations : public ::testing::Test {
 protected:
  void SetUp() override {
    // Revision 7 is what a managed entry must carry to count as current; entries made with 6 are
    // stale. The expiry in 2099 keeps the catalog valid for tests that pass the current time.
    auto catalog = recipes::testing::catalogJSON(7, "2026-03-01T00:00:00Z", "2099-01-01T00:00:00Z");
    catalog["recipes"] = nlohmann::json::array({
        recipes::testing::recipeJSON("r-10", "10", nlohmann::json::array({ensure({"-dx11", "-DX11"})})),
        recipes::testing::recipeJSON("r-20", "20", nlohmann::json::array({ensure({"-dx11"})})),
        recipes::testing::recipeJSON("r-30", "30", nlohmann::json::array({ensure({"-dx11"})})),
        recipes::testing::recipeJSON("r-60", "60", nlohmann::json::array({ensure({"-dx11"})})),
    });
    // Signed with key_, so a verifier made from another key does not accept this stored catalog.
    recipes::testing::cache(store_, recipes::testing::signedEnvelope(key_, catalog));
    account("111", "\"run nwjs %command%\"");
    account("222", "\"other %command%\"");
  }
  // Creates a Steam account simply by giving it a folder under userdata. The launch options are
  // pasted into the VDF text as they stand, so the caller supplies the surrounding quotes. Only
  // game 50 gets options; the games with recipes have none in these files.
  void account(const std::string& id, const std::string& launchOptions50) {
    kelmar::testing::writeFile(bottle() / "drive_c/Program Files (x86)/Steam/userdata" / id / "config/localconfig.vdf",
                               "\"UserLocalConfigStore\"\n{\n \"Software\"\n {\n  \"Valve\"\n  {\n   \"Steam\"\n   {\n"
                               "    \"apps\"\n    {\n     \"50\"\n     {\n      \"LaunchOptions\" " +
                                   launchOptions50 + "\n     }\n    }\n   }\n  }\n }\n}\n");
  }
  fs::path bottle() const { return temp_ / "bottles/steam"; }
  // The recipe ID is derived from the game: 10 gives r-10, the ID SetUp uses in the catalog. A
  // game whose catalog ID did not follow this pattern would need its entry built by hand.
  static CompatibilityRecipeManagedEntry entry(uint64_t appID, const std::string& user, int64_t revision,
                                               std::vector<std::string> ensured) {
    CompatibilityRecipeManagedEntry e;
    e.appID = appID;
    e.steamUserID = user;
    e.recipeIDs = {"r-" + std::to_string(appID)};
    e.catalogRevision = revision;
    e.ensuredArguments = std::move(ensured);
    return e;
  }
  // Writes the manifest to disk and lets an executor on the same path read it back, so the codec
  // is exercised too. Each call replaces managed.json but leaves the catalog and accounts alone;
  // changes a test makes to those between calls therefore show up in the next result.
  VM::Presentations read(const recipes::CompatibilityRecipeManagedManifest& manifest) {
    kelmar::testing::writeFile(temp_ / "recipes/managed.json", recipes::CompatibilityRecipeManagedManifestCodec::encode(manifest));
    const recipes::CompatibilityRecipeExecutor executor(temp_ / "recipes/managed.json", temp_ / "recipes/backups",
                                                        temp_ / "recipes/pending-transaction.json");
    std::vector<library::SteamInstalledGame> inventory;
    // Game 50 is installed but has no recipe in the catalog, so it must be missing from the
    // result.
    for (uint64_t appID : {10, 20, 30, 50, 60}) {
      library::SteamInstalledGame game;
      game.appID = appID;
      game.name = "Game " + std::to_string(appID);
      inventory.push_back(game);
    }
    // The fixture creates none of these files, so the states come from the catalog, the manifest
    // and the accounts.
    const VM::PresentationSources sources{temp_ / "backend-plans.json", temp_ / "local-results.json", temp_ / "runtime",
                                          std::nullopt};
    return VM::presentations(inventory, bottle(), std::chrono::system_clock::now(),
                             recipes::testing::verifierFor(key_), store_, executor, false, sources);
  }

  // Must stay ahead of store_, whose initializer uses this directory. Members are initialized in
  // declaration order and destroyed in reverse, so the store is also gone before the directory is.
  kelmar::testing::TempDir temp_;
  recipes::testing::SigningKey key_;
  recipes::CompatibilityRecipeCatalogStore store_{temp_ / "catalog"};
};

TEST_F(RecipePresentations, EachGameShowsItsStandingAcrossBothAccounts) {
  recipes::CompatibilityRecipeManagedManifest manifest;
  // Game 30 gets no entries at all. Being disabled decides its state, so the missing entries
  // neither make it pending nor ask for a restart.
  manifest.disabledAppIDs = {30};
  for (const std::string user : {"111", "222"}) {
    // One ensured spelling satisfies a recipe that lists -dx11 and -DX11: game 10 is active below,
    // while its presentation still shows both arguments as the recipe has them.
    manifest.entries.push_back(entry(10, user, 7, {"-dx11"}));
    manifest.entries.push_back(entry(60, user, 7, {"-dx11"}));
  }
  // Account 111 is up to date for game 20 and account 222 is one revision behind. A single stale
  // account is enough to make the whole game pending.
  manifest.entries.push_back(entry(20, "111", 7, {"-dx11"}));
  manifest.entries.push_back(entry(20, "222", 6, {"-dx11"}));  // an older catalog revision
  // Game 60 has current entries in both accounts, so without this conflict it would meet the same
  // conditions as game 10. The conflict in one account outranks them.
  manifest.conflicts.push_back({60, "222", {"-dx11"}});

  const auto presentations = read(manifest);
  // Five games are installed and 50 has no recipe, which leaves four. The assertion ends the test
  // here on a mismatch, before the lookups by game ID.
  ASSERT_EQ(presentations.size(), 4u) << "games with an active recipe only";
  EXPECT_EQ(presentations.at(10), (CompatibilityRecipePresentation{State::active, {"-dx11", "-DX11"}, false}));
  EXPECT_EQ(presentations.at(20), (CompatibilityRecipePresentation{State::pending, {"-dx11"}, true}));
  EXPECT_EQ(presentations.at(30).state, State::disabled);
  EXPECT_FALSE(presentations.at(30).requiresSteamRestart);
  EXPECT_EQ(presentations.at(60).state, State::conflict);

  // A second account without its entry keeps the game waiting.
  account("333", "\"x\"");
  EXPECT_EQ(read(manifest).at(10), (CompatibilityRecipePresentation{State::pending, {"-dx11", "-DX11"}, true}));
  std::filesystem::remove_all(bottle() / "drive_c/Program Files (x86)/Steam/userdata/333");

  // The install candidates are the pending games that need a restart.
  std::vector<library::SteamInstalledGame> inventory(1);
  inventory[0].appID = 20;
  inventory[0].name = "Game 20";
  // These presentations were read before account 333 existed, so they still describe two accounts.
  // Game 20 is pending with a restart due and becomes a candidate, with its ID and name as in the
  // inventory.
  EXPECT_EQ(VM::advisoryCandidates(inventory, presentations),
            (std::vector<ui::CompatibilityRecipeAdvisoryCandidate>{{20, "Game 20", "", false}}));
}

TEST_F(RecipePresentations, NoCatalogOrNoManifestShowsNothing) {
  recipes::CompatibilityRecipeManagedManifest manifest;
  // An empty manifest still gives presentations. This baseline shows that the empty results below
  // come from the pending transaction and the missing catalog, not from the lack of entries.
  EXPECT_FALSE(read(manifest).empty());
  // An unfinished recipe transaction makes the manifest unreadable.
  kelmar::testing::writeFile(temp_ / "recipes/pending-transaction.json", "{}");
  EXPECT_TRUE(read(manifest).empty());
  // The transaction file has to go first, otherwise it alone would explain the last empty result.
  fs::remove(temp_ / "recipes/pending-transaction.json");
  fs::remove_all(temp_ / "catalog");
  EXPECT_TRUE(read(manifest).empty());
}

// With no account folder there is no entry that could be missing, yet the recipe must not count as
// applied: it stays pending and asks for a restart.
TEST_F(RecipePresentations, WithoutAccountsLaunchRecipesWaitForARestart) {
  fs::remove_all(bottle() / "drive_c/Program Files (x86)/Steam/userdata");
  const auto presentations = read({});
  EXPECT_EQ(presentations.at(10), (CompatibilityRecipePresentation{State::pending, {"-dx11", "-DX11"}, true}));
}

TEST_F(RecipePresentations, TheSignatureIsCheckedOncePerCatalogFileAndTheExpiryOnEveryCall) {
  auto& cache = CompatibilityRecipeCatalogCache::shared();
  // The cache is shared by the whole process and other tests add to its counter, so only
  // differences from this starting value mean anything.
  const int before = cache.verifications();
  EXPECT_FALSE(read({}).empty());
  EXPECT_FALSE(read({}).empty());
  // Both reads rewrote managed.json, but the catalog file stayed the same, so one signature check
  // served the two calls.
  EXPECT_EQ(cache.verifications(), before + 1);
  // Another trusted key is another verification, and fails.
  recipes::testing::SigningKey other;
  // read() always verifies with key_, so the calls with another key or another time need an
  // executor of their own, on the same paths.
  const recipes::CompatibilityRecipeExecutor executor(temp_ / "recipes/managed.json", temp_ / "recipes/backups",
                                                      temp_ / "recipes/pending-transaction.json");
  const VM::PresentationSources sources{temp_ / "plans.json", temp_ / "results.json", temp_ / "runtime", std::nullopt};
  EXPECT_TRUE(VM::presentations({}, bottle(), std::chrono::system_clock::now(), recipes::testing::verifierFor(other),
                                store_, executor, false, sources)
                  .empty());
  EXPECT_EQ(cache.verifications(), before + 2);
  // Past the catalog's expiry the cached catalog is refused without a new verification.
  EXPECT_TRUE(VM::presentations({}, bottle(), std::chrono::system_clock::now() + std::chrono::hours(24 * 365 * 100),
                                recipes::testing::verifierFor(key_), store_, executor, false, sources)
                  .empty());
  EXPECT_EQ(cache.verifications(), before + 2);
  // A catalog file written again is verified again.
  auto catalog = recipes::testing::catalogJSON(8, "2026-03-01T00:00:00Z", "2099-01-01T00:00:00Z");
  catalog["recipes"] = nlohmann::json::array({recipes::testing::recipeJSON("r-10", "10", nlohmann::json::array({ensure({"-dx12"})}))});
  recipes::testing::cache(store_, recipes::testing::signedEnvelope(key_, catalog));
  // Revision 8 holds only game 10 with -dx12. Finding one game with the new argument shows that
  // the rewritten file replaced the cached content as well as raising the counter.
  const auto presentations = read({});
  EXPECT_EQ(cache.verifications(), before + 3);
  ASSERT_EQ(presentations.size(), 1u);
  EXPECT_EQ(presentations.at(10).arguments, std::vector<std::string>{"-dx12"});
}

}  // namespace
}  // namespace kelmar::app::compatibility
