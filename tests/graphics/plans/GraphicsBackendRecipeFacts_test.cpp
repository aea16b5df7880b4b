// Recipe facts from real signed catalogs in a real cache folder, their copy into plans,
// whether a preferred backend can serve a plan, and the per-game recipe switch.
#include <gtest/gtest.h>

#include <functional>

#include "PlanFixtures.h"
#include "graphics/plans/GraphicsBackendRecipeFacts.h"
#include "support/RecipeCatalogFixtures.h"
#include "support/TestSupport.h"

namespace graphics_backend_recipe_facts_test {

using namespace kelmar::graphics::plans;
using namespace kelmar::graphics::plans::testing;
namespace Store = GraphicsBackendPlanStore;
namespace rcp = kelmar::recipes;
namespace rt = kelmar::recipes::testing;
using json = nlohmann::json;
using B = GraphicsBackend;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

// Falls inside the standard catalog's life (1 March to 1 April) and before the 20 March expiry of
// the 730 recipe, so a case goes stale only when it asks for an earlier date or for this exact
// moment.
const Date kNow = at("2026-03-15T00:00:00Z");
// Must name the same instant as the default expiresAt of standardCatalog, because the expected
// facts for recipes without an expiry of their own are compared with it.
const Date kCatalogExpiry = at("2026-04-01T00:00:00Z");

// Writes the app manifest to disk as well as filling in the struct, so the game record points at a
// real file under the temporary folder whose build ID can be read back.
kelmar::library::SteamInstalledGame installed(const TempDir& dir, std::uint64_t appID, const std::string& build) {
  kelmar::library::SteamInstalledGame game;
  game.appID = appID;
  game.name = "Game " + std::to_string(appID);
  game.manifestURL = dir / ("steamapps/appmanifest_" + std::to_string(appID) + ".acf");
  writeFile(game.manifestURL, "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(appID) + "\"\n\t\"buildid\"\t\t\"" +
                                  build + "\"\n}\n");
  return game;
}

// 620: DXMT and WebView2; 730: the OpenGL recipe backend, with an expiry of its own
// before the catalog's; 440: D3DMetal, but the game is not installed.
json standardCatalog(const std::string& expiresAt = "2026-04-01T00:00:00Z") {
  json catalog = rt::catalogJSON(7, "2026-03-01T00:00:00Z", expiresAt);
  catalog["recipes"].push_back(rt::recipeJSON("portal-two", "620", json::array({rt::backendAction("dxmt"), rt::webView2Action()})));
  // The recipe word "mesagl" is expected to come out as B::wineMetalGL, not B::mesaGL; the
  // recommendation test below never accepts the latter.
  json gl = rt::recipeJSON("counter-gl", "730", json::array({rt::backendAction("mesagl")}));
  gl["expiresAt"] = "2026-03-20T00:00:00Z";
  catalog["recipes"].push_back(gl);
  catalog["recipes"].push_back(rt::recipeJSON("not-here", "440", json::array({rt::backendAction("d3dmetal")})));
  return catalog;
}

// Everything one case needs, rooted in a folder of its own. The order of members matters: dir
// comes first because the store, the executor and the games are initialised from it, and it is
// destroyed last, after the objects that use its paths.
struct World {
  TempDir dir;
  rt::SigningKey key;
  rcp::CompatibilityRecipeCatalogStore store{dir / "recipes"};
  rcp::CompatibilityRecipeExecutor executor{dir / "recipes/managed-launch-options.json", dir / "recipes/backups",
                                            dir / "recipes/pending-transaction.json"};
  std::vector<kelmar::library::SteamInstalledGame> games{installed(dir, 620, "100"), installed(dir, 730, "200")};
};

// Two kinds of "nothing" are kept apart in expected: std::nullopt means the desired recipes could
// not be determined, while an empty RecipeFacts means it is known that there are none. The arrange
// step also receives the verifier, so that a case can change what is accepted.
struct FactsCase {
  const char* name;
  std::function<void(World&, rcp::CompatibilityRecipeCatalogVerifier&)> arrange;
  std::optional<Store::RecipeFacts> expected;
};

}  // namespace

TEST(RecipeFacts, FromTheCachedSignedCatalog) {
  // The first part maps a game to its backend and expiry, the second holds the games that need
  // WebView2. Game 620 inherits the catalog's 1 April, 730 keeps its own 20 March, and 440 is in
  // the catalog but missing here because World does not install it.
  const Store::RecipeFacts full{{{620, {B::dxmt, kCatalogExpiry}}, {730, {B::wineMetalGL, at("2026-03-20T00:00:00Z")}}},
                                {620}};
  const std::vector<FactsCase> cases{
      {"preferences of installed games; a recipe's own earlier expiry wins; an absent game gets none",
       [](World& w, auto&) { rt::cache(w.store, rt::signedEnvelope(w.key, standardCatalog())); }, full},
      {"a game the user switched recipes off for contributes nothing",
       [](World& w, auto&) {
         rt::cache(w.store, rt::signedEnvelope(w.key, standardCatalog()));
         // Switching 620 off has to remove it from both halves of the facts: its DXMT preference
         // and its WebView2 entry. 730 is untouched.
         writeFile(w.executor.manifestURL(), R"({"disabledAppIDs":[620]})");
       },
       Store::RecipeFacts{{{730, {B::wineMetalGL, at("2026-03-20T00:00:00Z")}}}, {}}},
      {"an expired catalog is no catalog: known and empty",
       [](World& w, auto&) {
         // Ends on 10 March, five days before kNow. The signature is still good, so the result is
         // a known empty set, unlike the rejected catalogs below.
         rt::cache(w.store, rt::signedEnvelope(w.key, standardCatalog("2026-03-10T00:00:00Z")));
       },
       Store::RecipeFacts{}},
      {"no cached catalog: known and empty", [](World&, auto&) {}, Store::RecipeFacts{}},
      {"a catalog signed by another key leaves the desired set unknown",
       [](World& w, auto&) {
         // The verifier was built from w.key before this runs, so an envelope signed with a fresh
         // key cannot pass. Giving empty facts here would make applyRecipeFacts clear stored
         // preferences on the strength of a bad file.
         rt::SigningKey other;
         rt::cache(w.store, rt::signedEnvelope(other, standardCatalog()));
       },
       std::nullopt},
      {"a catalog for another environment leaves the desired set unknown",
       [](World& w, rcp::CompatibilityRecipeCatalogVerifier& verifier) {
         // The file has to be found for this case to mean anything: a catalog that is simply
         // absent yields empty facts, not std::nullopt.
         rt::cache(w.store, rt::signedEnvelope(w.key, standardCatalog()), "staging");
         verifier.expectedEnvironment = "Staging";  // shares the file name, not the environment
       },
       std::nullopt},
      {"a cached catalog behind the trusted revision leaves the desired set unknown",
       [](World& w, auto&) {
         json newer = standardCatalog();
         newer["revision"] = 8;
         // The trusted and the cached envelope are saved separately because they must differ.
         // Revision 8 is recorded as trusted, then the older standard catalog is put in the cache;
         // both are correctly signed, so only the revision can cause the refusal.
         w.store.saveTrustedRevision(rt::signedEnvelope(w.key, newer), "prod");
         w.store.save(rt::signedEnvelope(w.key, standardCatalog()), "prod");
       },
       std::nullopt},
      {"an unreadable managed manifest leaves the desired set unknown",
       [](World& w, auto&) {
         rt::cache(w.store, rt::signedEnvelope(w.key, standardCatalog()));
         // Without a readable manifest it cannot be told which games the user switched off, so the
         // facts are unknown instead of treating every game as switched on.
         writeFile(w.executor.manifestURL(), "{not json");
       },
       std::nullopt},
      {"the second game not installed: only the first keeps its preference",
       [](World& w, auto&) {
         rt::cache(w.store, rt::signedEnvelope(w.key, standardCatalog()));
         // Removes 730, the last entry of World::games. The catalog still carries its recipe,
         // which shows that the installed list decides and not the catalog.
         w.games.pop_back();
       },
       Store::RecipeFacts{{{620, {B::dxmt, kCatalogExpiry}}}, {620}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new World for each case keeps cached files, trusted revisions and the manifest of one case
    // from reaching the next.
    World world;
    auto verifier = rt::verifierFor(world.key);
    c.arrange(world, verifier);
    const auto facts = Store::recipeFacts(world.games, kNow, verifier, world.store, world.executor);
    // Compares the optionals themselves, so std::nullopt and an empty RecipeFacts do not pass for
    // each other.
    EXPECT_EQ(facts, c.expected);
  }
}

TEST(RecipeFacts, LaterRecipeOfTheSameGameReplacesTheEarlierAndEitherDeclaresWebView2) {
  World world;
  json catalog = rt::catalogJSON(3, "2026-03-01T00:00:00Z", "2026-04-01T00:00:00Z");
  // Only this recipe declares WebView2. If the later one overwrote that requirement together with
  // the backend, 620 would be missing from webView2AppIDs at the end.
  catalog["recipes"].push_back(rt::recipeJSON("first-one", "620", json::array({rt::webView2Action(), rt::backendAction("dxmt")})));
  catalog["recipes"].push_back(rt::recipeJSON("second-one", "+620", json::array({rt::backendAction("dxmt")})));
  rt::cache(world.store, rt::signedEnvelope(world.key, catalog));
  const auto facts = Store::recipeFacts(world.games, kNow, rt::verifierFor(world.key), world.store, world.executor);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->preferences.at(620).backend, B::dxmt);
  EXPECT_EQ(facts->webView2AppIDs, std::set<std::uint64_t>{620});
}

TEST(RecipeFacts, ApplyingFactsToPlans) {
  struct Case {
    const char* name;
    std::function<void(GraphicsBackendPlan&)> before;
    std::optional<Store::RecipeFacts> facts;
    std::function<void(const GraphicsBackendPlan&)> check;
  };
  const Store::RecipeFacts d3dMetal{{{620, {B::d3DMetal, kCatalogExpiry}}}, {620}};
  // Fills each field that applying facts may clear with a value that is not its default, so that
  // both clearing and keeping show. The expiry of 20 March differs from kCatalogExpiry, which
  // makes a refreshed expiry visible as well.
  auto withDXMTPreference = [](GraphicsBackendPlan& p) {
    p.recipeBackendPreference = B::dxmt;
    p.recipeBackendExpiresAt = at("2026-03-20T00:00:00Z");
    p.recipeBackendFailed = true;
    p.recipeRequiresWebView2 = true;
    p.userBackendPreference = ForcedBackendPreference::dxmtOff;
    p.dxmt.userOptOut = true;
  };
  const std::vector<Case> cases{
      {"unknown facts change nothing", withDXMTPreference, std::nullopt,
       [](const GraphicsBackendPlan& p) {
         EXPECT_EQ(p.recipeBackendPreference, B::dxmt);
         EXPECT_EQ(p.recipeBackendFailed, true);
         EXPECT_EQ(p.recipeRequiresWebView2, true);
       }},
      {"a changed backend clears the failure, the forced choice and the opt-out", withDXMTPreference, d3dMetal,
       [](const GraphicsBackendPlan& p) {
         // The recorded failure, the forced choice and the opt-out were made while the recipe
         // named DXMT. Once it names D3DMetal they are dropped, whereas the WebView2 flag stays
         // because 620 is also in the second set of the facts.
         EXPECT_EQ(p.recipeBackendPreference, B::d3DMetal);
         EXPECT_EQ(p.recipeBackendExpiresAt, kCatalogExpiry);
         EXPECT_FALSE(p.recipeBackendFailed);
         EXPECT_FALSE(p.userBackendPreference);
         EXPECT_FALSE(p.dxmt.userOptOut);
         EXPECT_EQ(p.recipeRequiresWebView2, true);
       }},
      {"the same backend with a new expiry changes only the expiry", withDXMTPreference,
       Store::RecipeFacts{{{620, {B::dxmt, kCatalogExpiry}}}, {}},
       [](const GraphicsBackendPlan& p) {
         // The expiry moves from 20 March to 1 April. As the backend is the same, its failure and
         // the user's choice still apply and must survive the refresh.
         EXPECT_EQ(p.recipeBackendExpiresAt, kCatalogExpiry);
         EXPECT_EQ(p.recipeBackendFailed, true);
         EXPECT_EQ(p.userBackendPreference, ForcedBackendPreference::dxmtOff);
         EXPECT_TRUE(p.dxmt.userOptOut);
         // The WebView2 flag follows its own set, which is empty here, so it clears although the
         // backend preference stays.
         EXPECT_FALSE(p.recipeRequiresWebView2);
       }},
      {"known facts without the game clear its preference and failure but keep the user's choice",
       withDXMTPreference, Store::RecipeFacts{},
       [](const GraphicsBackendPlan& p) {
         // An empty but known result withdraws the recipe, in contrast to std::nullopt in the
         // first case, which leaves the same fields alone.
         EXPECT_FALSE(p.recipeBackendPreference);
         EXPECT_FALSE(p.recipeBackendExpiresAt);
         EXPECT_FALSE(p.recipeBackendFailed);
         EXPECT_FALSE(p.recipeRequiresWebView2);
         EXPECT_EQ(p.userBackendPreference, ForcedBackendPreference::dxmtOff);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsBackendPlan plan = minimalPlan(620);
    c.before(plan);
    Store::applyRecipeFacts(c.facts, plan);
    c.check(plan);
  }
}

TEST(RecipeFacts, RecipeRecommendationCountsOnlyABackendThatCanServeThePlan) {
  struct Case {
    const char* name;
    B preferred;
    std::function<void(GraphicsBackendPlan&)> arrange;
    bool serves;
  };
  // The cases build on minimalPlan: a D3D10/11 game, an available component, D3DMetal as stable
  // backend and no baseline route set. Each arrange step changes only what its own case is about.
  const std::vector<Case> cases{
      {"D3DMetal for a D3D11 game with the baseline route", B::d3DMetal,
       [](GraphicsBackendPlan& p) { p.baselineGraphicsAvailable = true; }, true},
      {"D3DMetal when the baseline route is not known", B::d3DMetal, [](GraphicsBackendPlan&) {}, false},
      {"D3DMetal for a D3D9 game without an observed D3D11 device", B::d3DMetal,
       [](GraphicsBackendPlan& p) {
         // The baseline route is present, so the D3D9 API alone is what rules D3DMetal out.
         p.baselineGraphicsAvailable = true;
         p.analysis.api = GraphicsAPIKind::d3d9;
       },
       false},
      {"D3DMetal for a D3D9 game that created a D3D11 device", B::d3DMetal,
       [](GraphicsBackendPlan& p) {
         p.baselineGraphicsAvailable = true;
         p.analysis.api = GraphicsAPIKind::d3d9;
         // A device the game was seen to create outweighs the D3D9 result of the file analysis.
         p.observedAPIIsD3D11 = true;
       },
       true},
      {"DXMT for a D3D11 game with the component", B::dxmt, [](GraphicsBackendPlan&) {}, true},
      {"DXMT resting on a D3D9 hint", B::dxmt,
       [](GraphicsBackendPlan& p) {
         p.analysis.api = GraphicsAPIKind::d3d9;
         // This is a weaker sign than observedAPIIsD3D11: a name found in the importer does not
         // make a D3D9 game eligible for DXMT.
         p.d3d9ImporterNamesD3D11 = true;
       },
       false},
      {"DXVK never", B::dxvk, [](GraphicsBackendPlan& p) { p.analysis.api = GraphicsAPIKind::d3d9; }, false},
      {"Wine builtin only when it is the stable backend", B::wineBuiltin, [](GraphicsBackendPlan&) {}, false},
      {"Wine builtin as the stable backend", B::wineBuiltin,
       [](GraphicsBackendPlan& p) { p.stableBackend = B::wineBuiltin; }, true},
      {"WineMetalGL with its component", B::wineMetalGL,
       [](GraphicsBackendPlan& p) { p.wineMetalGLComponent = GraphicsComponentSnapshot{true, "1.2", "/rt/wmgl", {}}; },
       true},
      {"WineMetalGL without its component", B::wineMetalGL, [](GraphicsBackendPlan&) {}, false},
      {"Mesa GL never", B::mesaGL, [](GraphicsBackendPlan&) {}, false},
      {"a preference expiring exactly now", B::dxmt,
       [](GraphicsBackendPlan& p) { p.recipeBackendExpiresAt = kNow; }, false},
      {"a protected game never follows a recipe", B::dxmt,
       [](GraphicsBackendPlan& p) { p.overridePolicy = GraphicsOverridePolicy::blockedProtectedGame; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GraphicsBackendPlan plan = minimalPlan(620);
    plan.recipeBackendPreference = c.preferred;
    // One second after kNow, so the preference is barely live by default. The case that sets the
    // expiry to kNow itself gets no recommendation, which fixes the limit as exclusive.
    plan.recipeBackendExpiresAt = at("2026-03-15T00:00:01Z");
    // Has to run after the preference and expiry are set, since a case may replace them.
    c.arrange(plan);
    EXPECT_EQ(Store::recipeRecommendation(plan, kNow), c.serves ? std::optional<B>(c.preferred) : std::nullopt);
  }
}

TEST(RecipeFacts, RecipeControlSwitchesOnAndOff) {
  TempDir dir;
  const auto url = dir / "backend-plans.json";
  GraphicsBackendPlan plan = minimalPlan(620);
  plan.userBackendPreference = ForcedBackendPreference::dxmt;
  plan.dxmt.userOptOut = true;
  plan.recipeBackendFailed = true;
  plan.recipeRequiresWebView2 = true;
  Store::save({plan, minimalPlan(730, "Other")}, url, kNow);

  // No clock is passed in, so the expiry lies far ahead to keep the preference live whenever the
  // test runs.
  Store::setRecipeControl(620, Store::RecipePreference{B::wineBuiltin, at("2099-01-01T00:00:00Z")}, url);
  auto stored = Store::load(url);
  // Captures stored by reference and so sees the list reloaded further down. It dereferences the
  // search result directly; ask only for an ID that is in the list.
  auto find = [&](std::uint64_t id) {
    return *std::find_if(stored.begin(), stored.end(), [&](const auto& p) { return p.steamAppID == id; });
  };
  EXPECT_EQ(find(620).recipeBackendPreference, B::wineBuiltin);
  EXPECT_FALSE(find(620).userBackendPreference);
  EXPECT_FALSE(find(620).dxmt.userOptOut);
  // Switching recipes on drops the user's forced choice and opt-out, but the recorded failure and
  // the WebView2 flag remain.
  EXPECT_EQ(find(620).recipeBackendFailed, true);
  EXPECT_EQ(find(620).recipeRequiresWebView2, true);
  // The stored reason must match one computed afresh from the stored plan, so the text cannot lag
  // behind the new preference.
  EXPECT_EQ(find(620).reason, Store::recommendationReason(find(620)));
  // The other game's plan has to come through the save and the switch for 620 unchanged.
  EXPECT_EQ(find(730), minimalPlan(730, "Other"));

  // std::nullopt switches recipes off: preference, expiry and WebView2 flag go, the failure record
  // stays, and the recommendation has to agree with the plan that is left.
  Store::setRecipeControl(620, std::nullopt, url);
  stored = Store::load(url);
  EXPECT_FALSE(find(620).recipeBackendPreference);
  EXPECT_FALSE(find(620).recipeBackendExpiresAt);
  EXPECT_FALSE(find(620).recipeRequiresWebView2);
  EXPECT_EQ(find(620).recipeBackendFailed, true);
  EXPECT_EQ(find(620).recommendedBackend, Store::recommendation(find(620)));

  Store::setRecipeControl(999, std::nullopt, url);  // no plan: nothing written
  EXPECT_EQ(Store::load(url).size(), 2u);
}

}  // namespace graphics_backend_recipe_facts_test
