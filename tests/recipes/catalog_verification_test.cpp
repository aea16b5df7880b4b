// Verification of signed catalog envelopes, the cache's rollback floor, matching and
// the build IDs read from app manifests.
#include <gtest/gtest.h>

#include <functional>

#include "support/RecipeCatalogFixtures.h"
#include "account/KelmarServiceConfiguration.h"
#include "recipes/CompatibilityRecipeAppPolicyInstaller.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeInventory.h"
#include "recipes/CompatibilityRecipeLaunchCoordinator.h"
#include "support/TestSupport.h"

using namespace kelmar::recipes;
using namespace kelmar::recipes::testing;
using json = nlohmann::json;
using Code = CompatibilityRecipeError::Code;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

namespace {

Date verificationAt(const char* iso) { return *kelmar::Json::parseISO8601(iso); }
// Equal to the expiry in "expired exactly now" and "expires-now", which puts both on the boundary.
// Moving this date means moving those too.
const Date verificationNow = verificationAt("2026-03-15T00:00:00Z");

// A valid base at revision 5 with one "mesagl" recipe for game 620. Each case below departs from
// it in one respect, so it must verify when unchanged.
json oneRecipeCatalog() {
  json catalog = catalogJSON(5, "2026-03-01T00:00:00Z", "2026-04-01T00:00:00Z");
  catalog["recipes"].push_back(recipeJSON("portal-two", "620", json::array({backendAction("mesagl")})));
  return catalog;
}

}  // namespace

TEST(CatalogVerification, RefusesEveryUntrustedEnvelope) {
  struct Case {
    const char* name;
    // A function and not a finished envelope, so the table can be written before the key exists
    // and each case builds its own copy.
    std::function<CompatibilityRecipeCatalogEnvelope(const SigningKey&)> envelope;
    std::optional<Code> expected;  // absent: verifies
  };
  // Cases that edit the envelope after signing test the envelope's checks. Those that edit the
  // catalog sign it afterwards, so digest and signature hold and the refusal has to come from the
  // catalog's own rules.
  const std::vector<Case> cases{
      {"a canonical signed catalog", [](const SigningKey& k) { return signedEnvelope(k, oneRecipeCatalog()); },
       std::nullopt},
      {"an upper-case digest", [](const SigningKey& k) {
         auto e = signedEnvelope(k, oneRecipeCatalog());
         for (auto& c : e.payloadSHA256) c = static_cast<char>(std::toupper(c));
         return e;
       }, std::nullopt},
      {"schema 3", [](const SigningKey& k) {
         auto e = signedEnvelope(k, oneRecipeCatalog());
         // Changed on the envelope only; the payload inside keeps its own schema version and its
         // signature.
         e.schemaVersion = 3;
         return e;
       }, Code::invalidEnvelope},
      {"a payload with a character outside base64", [](const SigningKey& k) {
         auto e = signedEnvelope(k, oneRecipeCatalog());
         // Index 4 falls between two complete base64 groups. A lenient decoder would skip the line
         // break and recover the same payload; this one has to refuse it.
         e.payloadBase64.insert(4, "\n");
         return e;
       }, Code::invalidEnvelope},
      {"an unknown key ID", [](const SigningKey& k) {
         auto e = signedEnvelope(k, oneRecipeCatalog());
         // With no trusted key under this ID there is nothing to check the signature against, so
         // the case has its own code.
         e.keyID = "TEST-KEY-1";
         return e;
       }, Code::missingTrustedKey},
      {"a digest of other bytes", [](const SigningKey& k) {
         auto e = signedEnvelope(k, oneRecipeCatalog());
         // Payload and signature still belong together, so the digest is reported as a fault of
         // its own.
         e.payloadSHA256 = kelmar::Sha256::hexOf("other");
         return e;
       }, Code::invalidDigest},
      {"a signature by another key", [](const SigningKey&) {
         SigningKey other;
         // The key ID is still one the verifier knows, so the result is invalidSignature and not
         // missingTrustedKey.
         return signedEnvelope(other, oneRecipeCatalog());
       }, Code::invalidSignature},
      {"a correctly signed payload that is not in canonical form", [](const SigningKey& k) {
         // The revision passed is the catalog's own 5, which leaves the indented layout as the
         // only fault.
         return envelopeFor(k, oneRecipeCatalog().dump(1), 5);
       }, Code::invalidCatalog},
      {"a key outside the allowed set", [](const SigningKey& k) {
         json c = oneRecipeCatalog();
         // Signed and canonical, yet refused: unknown keys are not ignored in a catalog, although
         // they are in a floor file.
         c["recipes"][0]["notes"] = "x";
         return signedEnvelope(k, c);
       }, Code::invalidCatalog},
      {"envelope and catalog revisions differ", [](const SigningKey& k) {
         const std::string payload = CompatibilityRecipeCanonicalJSON::data(oneRecipeCatalog());
         // The payload says 5 and the envelope says 6. The store's floor works on the envelope's
         // number, so it has to agree with the signed one.
         return envelopeFor(k, payload, 6);
       }, Code::invalidCatalog},
      {"two backend actions in one recipe", [](const SigningKey& k) {
         json c = oneRecipeCatalog();
         // The base recipe already has a backend action, so this makes "mesagl" and "dxmt" compete
         // within one recipe.
         c["recipes"][0]["actions"].push_back(backendAction("dxmt"));
         return signedEnvelope(k, c);
       }, Code::invalidCatalog},
      {"two recipes of one game preferring different backends", [](const SigningKey& k) {
         json c = oneRecipeCatalog();
         // Each recipe is valid alone; the conflict shows only when the recipes of game 620 are
         // compared with each other.
         c["recipes"].push_back(recipeJSON("portal-dxmt", "620", json::array({backendAction("dxmt")})));
         return signedEnvelope(k, c);
       }, Code::invalidCatalog},
      {"an action type this build does not know", [](const SigningKey& k) {
         json c = oneRecipeCatalog();
         // One unknown action refuses the whole catalog; the recipe is not skipped.
         c["recipes"][0]["actions"] = json::array({json{{"type", "steam.launch_options.set"}}});
         return signedEnvelope(k, c);
       }, Code::invalidCatalog},
      {"another environment", [](const SigningKey& k) {
         json c = oneRecipeCatalog();
         c["environment"] = "Prod";
         return signedEnvelope(k, c);
       }, Code::environmentMismatch},
      {"expired exactly now", [](const SigningKey& k) {
         json c = oneRecipeCatalog();
         // The expiry instant itself is already too late: a catalog holds only while the present
         // time is before expiresAt.
         c["expiresAt"] = "2026-03-15T00:00:00Z";
         return signedEnvelope(k, c);
       }, Code::expired},
  };
  SigningKey key;
  const auto verifier = verifierFor(key);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto envelope = c.envelope(key);
    if (!c.expected) {
      const auto catalog = verifier.verify(envelope, verificationNow);
      // Stops the test if the count is wrong, since the next line indexes the first recipe.
      ASSERT_EQ(catalog.recipes.size(), 1u);
      EXPECT_EQ(catalog.recipes[0].actions[0].backend, CompatibilityRecipeAction::GraphicsPreference::mesagl);
      continue;
    }
    try {
      verifier.verify(envelope, verificationNow);
      ADD_FAILURE() << "verified";
    } catch (const CompatibilityRecipeError& error) {
      EXPECT_EQ(error.diagnosticsLabel(), CompatibilityRecipeError(*c.expected).diagnosticsLabel());
    }
  }
}

TEST(CatalogVerification, ConfiguredKeyMustBeStandardBase64) {
  // Starts from the current configuration and sets the fields this test relies on, so their
  // configured values do not matter.
  auto configuration = kelmar::account::KelmarServiceConfiguration::current();
  configuration.appEnvironment = "prod";
  configuration.compatibilityRecipeKeyID = "k";
  configuration.compatibilityRecipePublicKeyBase64 = base64(std::string(32, 'a'));
  EXPECT_EQ(CompatibilityRecipeCatalogVerifier::current(configuration).trustedPublicKeys.at("k").size(), 32u);
  // A key that does not decode leaves the map empty and throws nothing here. An envelope checked
  // with such a verifier then meets an unknown key ID.
  configuration.compatibilityRecipePublicKeyBase64 = "not base64!";
  EXPECT_TRUE(CompatibilityRecipeCatalogVerifier::current(configuration).trustedPublicKeys.empty());
  configuration.compatibilityRecipePublicKeyBase64.reset();
  EXPECT_TRUE(CompatibilityRecipeCatalogVerifier::current(configuration).trustedPublicKeys.empty());
}

TEST(CatalogStore, TheTrustedRevisionIsAFloorAndTheCacheIsKept) {
  TempDir dir;
  SigningKey key;
  const CompatibilityRecipeCatalogStore store(dir / "recipes");
  const auto verifier = verifierFor(key);
  // Nothing saved yet is an ordinary state, answered with no catalog and no error.
  EXPECT_FALSE(store.loadCached(verifier, verificationNow));

  json seven = oneRecipeCatalog();
  seven["revision"] = 7;
  cache(store, signedEnvelope(key, seven));
  EXPECT_TRUE(store.loadCached(verifier, verificationNow));
  EXPECT_EQ(store.cacheURL("prod").filename(), "catalog-envelope-prod.json");

  json six = oneRecipeCatalog();
  six["revision"] = 6;
  store.save(signedEnvelope(key, six), "prod");
  // The inner handler looks at the error and throws it again; without that, EXPECT_THROW would see
  // no exception.
  EXPECT_THROW(
      try { store.loadCached(verifier, verificationNow); } catch (const CompatibilityRecipeError& e) {
        EXPECT_EQ(e.recipeCode(), Code::catalogRollback);
        EXPECT_TRUE(e.leavesDesiredSetUnknown());
        throw;
      },
      CompatibilityRecipeError);

  // The floor of 7 is still in place, but text that does not decode offers no revision to compare
  // with it, so the code is invalidEnvelope and not catalogRollback.
  writeFile(store.cacheURL("prod"), "not json");
  try {
    store.loadCached(verifier, verificationNow);
    ADD_FAILURE();
  } catch (const CompatibilityRecipeError& e) {
    EXPECT_EQ(e.recipeCode(), Code::invalidEnvelope);
  }
  EXPECT_TRUE(std::filesystem::exists(store.cacheURL("prod")));

  // A floor that no longer decodes is dropped.
  writeFile(store.trustedRevisionURL("prod"), R"({"revision":"7"})");
  // The same revision 6 that was refused above loads now, because the floor that stood against it
  // is dropped.
  store.save(signedEnvelope(key, six), "prod");
  EXPECT_TRUE(store.loadCached(verifier, verificationNow));
  EXPECT_FALSE(std::filesystem::exists(store.trustedRevisionURL("prod")));
  EXPECT_EQ(CompatibilityRecipeCatalogStore::fileSafe("Pre/Prod"), "preprod");
  EXPECT_EQ(CompatibilityRecipeCatalogStore::fileSafe("//"), "unknown");
}

TEST(CatalogMatching, ReconciliationRecipes) {
  // Filled in directly, without signature or verifier, so only the matching is under test.
  CompatibilityRecipeCatalog catalog;
  catalog.schemaVersion = 2;
  catalog.environment = "prod";
  catalog.platform = "macos";
  catalog.channel = "stable";
  catalog.expiresAt = verificationAt("2026-04-01T00:00:00Z");
  auto recipe = [](std::string id, std::string app, auto change) {
    CompatibilityRecipe r;
    r.id = id;
    r.steamAppID = app;
    change(r);
    return r;
  };
  auto none = [](CompatibilityRecipe&) {};
  // All but the preinstall and not-installed recipes are for game 620, the only one installed.
  // Each differs from "plain" in the one condition its ID names.
  catalog.recipes = {
      recipe("plain", "620", none),
      recipe("not-installed", "440", none),
      recipe("preinstall", "440", [](auto& r) { r.applicationPolicy = CompatibilityRecipe::ApplicationPolicy::preinstallSafe; }),
      recipe("build-match", "620", [](auto& r) { r.gameBuildIDs = std::vector<std::string>{"123"}; }),
      recipe("build-zero-padded", "620", [](auto& r) { r.gameBuildIDs = std::vector<std::string>{"0123"}; }),
      recipe("paused", "620", [](auto& r) { r.status = CompatibilityRecipe::Status::paused; }),
      recipe("expires-now", "620", [](auto& r) { r.expiresAt = verificationAt("2026-03-15T00:00:00Z"); }),
      recipe("min-build-refines", "620", [](auto& r) {
        // Even with 1.4 read as equal to 1.4.0, the app's build 119 is below the required 120, so
        // the recipe is left out.
        r.appMinVersion = "1.4.0";
        r.appMinBuild = "120";
      }),
      recipe("max-version", "620", [](auto& r) { r.appMaxVersion = "1.3.9"; }),
      recipe("bad-id", "620x", none),
  };
  // App version 1.4, build 119, and game 620 at build "123". Build IDs are compared as text, so
  // "0123" does not match although it is the same number.
  const CompatibilityRecipeMatchContext context{"prod", "1.4", "119", {{620, "123"}}, verificationNow};
  std::vector<std::string> ids;
  for (const auto& r : catalog.reconciliationRecipes(context, {620})) ids.push_back(r.id);
  // Recipes come back in catalog order. "preinstall" appears although game 440 is not installed,
  // while "not-installed" for the same game does not: only the policy separates them.
  EXPECT_EQ(ids, (std::vector<std::string>{"plain", "preinstall", "build-match"}));

  auto other = context;
  other.environment = "Prod";
  // An environment that differs in case matches nothing and raises no error.
  EXPECT_TRUE(catalog.reconciliationRecipes(other, {620}).empty());
}

TEST(CatalogMatching, BuildIDsAndPolicyRecipes) {
  TempDir dir;
  auto game = [&](std::uint64_t id, const std::string& text) {
    kelmar::library::SteamInstalledGame g;
    g.appID = id;
    // The text length is part of the name because game 440 occurs twice: its texts have 13 and 14
    // characters, so the second does not overwrite the first.
    g.manifestURL = dir / ("appmanifest_" + std::to_string(id) + "_" + std::to_string(text.size()) + ".acf");
    writeFile(g.manifestURL, text);
    return g;
  };
  std::vector<kelmar::library::SteamInstalledGame> games{
      game(620, "\"buildid\"\t\"11\"\n\"buildid\" \"12\""), game(730, "\"BuildID\" \"5\""), game(440, "\"buildid\" \"7\""),
      game(440, "\"buildid\"\n\t\"8\"")};
  kelmar::library::SteamInstalledGame missing;
  missing.appID = 9;
  missing.manifestURL = dir / "absent.acf";
  games.push_back(missing);
  // The first "buildid" in a file wins, so 620 gets 11 and not 12. The key is matched with its
  // case, so 730 has no entry. For a game listed twice the later manifest wins, giving 8 for 440,
  // and an absent manifest is passed over.
  EXPECT_EQ(CompatibilityRecipeInventory::buildIDs(games), (std::map<std::uint64_t, std::string>{{620, "11"}, {440, "8"}}));

  std::vector<CompatibilityRecipe> recipes(3);
  recipes[0].steamAppID = "+620";
  recipes[1].steamAppID = "730";
  recipes[2].steamAppID = "";
  const CompatibilityRecipeExecutor executor(dir / "m.json", dir / "backups", dir / "pending.json");
  // A disabled ID listed twice is accepted and still removes the recipe of 730.
  writeFile(executor.manifestURL(), R"({"disabledAppIDs":[730,730]})");
  auto kept = CompatibilityRecipeLaunchCoordinator::policyRecipes(recipes, executor);
  ASSERT_TRUE(kept);
  // The empty ID is dropped as well, while "+620" is kept with its text unchanged.
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].steamAppID, "+620");
  // While a transaction file exists there is no answer at all, which is different from an empty
  // list of recipes.
  writeFile(executor.transactionURL(), "{}");
  EXPECT_FALSE(CompatibilityRecipeLaunchCoordinator::policyRecipes(recipes, executor));
}

TEST(CatalogMatching, ExecutablePaths) {
  struct Case {
    const char* path;
    bool valid;
  };
  // A piece may begin with a space or a period, but not end with one: Windows drops
  // such trailing characters, so the piece would name another file.
  const std::vector<Case> cases{{"bin/Game.EXE", true},     {"a.exe", true},           {".exe", false},
                                {"bin/../Game.exe", false}, {"bin//Game.exe", false},  {"/bin/Game.exe", false},
                                {" bin/Game.exe", true},    {"bin/.Game.exe", true},   {"bin /Game.exe", false},
                                {"bin./Game.exe", false},   {"bin/./Game.exe", false}, {"bin/Ga:me.exe", false},
                                {"bin/Ga=me.exe", false},   {"bin/Ga\x7fme.exe", false}, {"bin/Ga\x1fme.exe", false},
                                {"bin/Game,1.exe", true},   {"bin/Gäme.exe", true},    {"bin\\Game.exe", false},
                                {"bin/Game.dll", false},    {"C:/Game.exe", false}};
  // The suffix is matched without regard to case, so "Game.EXE" passes, but ".exe" alone lacks a
  // name before it. Control characters (0x1f, 0x7f), colon, equals sign and backslash are refused;
  // comma and non-ASCII letters pass.
  for (const auto& c : cases)
    EXPECT_EQ(CompatibilityRecipeAppPolicyInstaller::isValidExecutablePath(c.path, ".exe"), c.valid) << c.path;
}
