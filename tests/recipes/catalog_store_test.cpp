// The per-environment catalog cache, its rollback floor and the takeover of the older
// environment-less files.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/RecipeCatalogFixtures.h"
#include "base/AtomicFile.h"
#include "recipes/CompatibilityRecipeError.h"
#include "support/TestSupport.h"

using namespace kelmar::recipes;
using namespace kelmar::recipes::testing;
using json = nlohmann::json;
using Code = CompatibilityRecipeError::Code;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
namespace fs = std::filesystem;

namespace {

Date storeAt(const char* iso) { return *kelmar::Json::parseISO8601(iso); }
// Lies between the two expiry dates used here, 2026-03-10 for expired catalogs and 2026-04-01 for
// those in force.
const Date storeNow = storeAt("2026-03-15T00:00:00Z");

// The environment goes into the signed catalog. The name given to the store is separate and only
// picks the files, so a test can make the two differ.
json storeRevisionCatalog(std::int64_t revision, const std::string& environment = "prod",
                     const char* expiresAt = "2026-04-01T00:00:00Z") {
  json catalog = catalogJSON(revision, "2026-03-01T00:00:00Z", expiresAt, environment);
  catalog["recipes"].push_back(recipeJSON("portal-two", "620", json::array({backendAction("dxmt")})));
  return catalog;
}

// nullopt covers both a loaded catalog and an empty cache; use cachedRevision to tell these apart.
std::optional<Code> loadError(const CompatibilityRecipeCatalogStore& store, const CompatibilityRecipeCatalogVerifier& verifier) {
  try {
    store.loadCached(verifier, storeNow);
    return std::nullopt;
  } catch (const CompatibilityRecipeError& error) {
    return error.recipeCode();
  }
}

// -1 means no catalog. A refusal is not caught, so it fails the calling test instead of passing
// for an empty cache.
std::int64_t cachedRevision(const CompatibilityRecipeCatalogStore& store, const CompatibilityRecipeCatalogVerifier& verifier) {
  const auto catalog = store.loadCached(verifier, storeNow);
  return catalog ? catalog->revision : -1;
}

}  // namespace

TEST(CatalogStoreFiles, NamesAndForms) {
  TempDir dir;
  const CompatibilityRecipeCatalogStore store(dir / "recipes");
  // A name with no usable character, empty or slashes only, falls back to "unknown", so there is
  // always a file name.
  EXPECT_EQ(store.cacheURL("").filename(), "catalog-envelope-unknown.json");
  EXPECT_EQ(store.trustedRevisionURL("//").filename(), "trusted-revision-unknown.json");
  EXPECT_EQ(store.cacheURL("Pre/Prod").filename(), "catalog-envelope-preprod.json");
  // Only the ASCII capital is lowered: "S" becomes "s", while the non-ASCII letter, digit,
  // underscore and hyphen pass unchanged.
  EXPECT_EQ(CompatibilityRecipeCatalogStore::fileSafe("Stäging_2-b"), "stäging_2-b");
  EXPECT_FALSE(fs::exists(dir / "recipes"));  // construction touches nothing

  SigningKey key;
  const auto envelope = signedEnvelope(key, storeRevisionCatalog(7));
  auto upper = envelope;
  for (auto& c : upper.payloadSHA256) c = static_cast<char>(std::toupper(c));
  // Writes both the envelope and its floor; the two checks below read one file each.
  cache(store, upper);
  // The floor is compact with sorted keys and a lower-case digest; the cache decodes back.
  EXPECT_EQ(kelmar::AtomicFile::read(store.trustedRevisionURL("prod")),
            "{\"payloadSHA256\":\"" + envelope.payloadSHA256 + "\",\"revision\":7}");
  // The cache keeps the digest in upper case as it was received; only the floor normalizes it.
  EXPECT_EQ(decodeCompatibilityRecipeCatalogEnvelope(kelmar::Json::parse(kelmar::AtomicFile::read(store.cacheURL("prod")))),
            upper);
}

TEST(CatalogStoreFiles, TheFloorOnlyRises) {
  TempDir dir;
  SigningKey key;
  const CompatibilityRecipeCatalogStore store(dir / "recipes");
  const auto verifier = verifierFor(key);
  EXPECT_EQ(cachedRevision(store, verifier), -1);
  // Writes the floor alone, so the next load has something to compare with but nothing to return.
  store.saveTrustedRevision(signedEnvelope(key, storeRevisionCatalog(7)), "prod");
  EXPECT_EQ(cachedRevision(store, verifier), -1);  // a floor without a cache is no catalog

  const auto seven = signedEnvelope(key, storeRevisionCatalog(7));
  // Writes the cache alone and does not consult the floor. The comparison happens on load, which
  // is how the older revision 6 below can be saved and is then refused.
  store.save(seven, "prod");
  EXPECT_EQ(cachedRevision(store, verifier), 7);

  // Revision 6 after 7 is a rollback even correctly signed; so is 7 with another digest.
  store.save(signedEnvelope(key, storeRevisionCatalog(6)), "prod");
  EXPECT_EQ(loadError(store, verifier), Code::catalogRollback);
  EXPECT_THROW(store.enforceMonotonic(signedEnvelope(key, storeRevisionCatalog(6)), "prod"), CompatibilityRecipeError);
  // Still revision 7, but a changed recipe ID gives the payload another digest. An equal revision
  // passes only with the digest the floor recorded, so one number cannot stand for two contents.
  json otherSeven = storeRevisionCatalog(7);
  otherSeven["recipes"][0]["id"] = "portal-three";
  EXPECT_THROW(store.enforceMonotonic(signedEnvelope(key, otherSeven), "prod"), CompatibilityRecipeError);
  // The floor holds the digest in lower case, so the comparison has to ignore case or the same
  // envelope would count as a rollback.
  auto sevenUpper = seven;
  for (auto& c : sevenUpper.payloadSHA256) c = static_cast<char>(std::toupper(c));
  EXPECT_NO_THROW(store.enforceMonotonic(sevenUpper, "prod"));

  // An equal or lower revision leaves the file untouched.
  const std::string floor = kelmar::AtomicFile::read(store.trustedRevisionURL("prod"));
  // 7 is not above 7, so the digest already on record wins over the new one.
  store.saveTrustedRevision(signedEnvelope(key, otherSeven), "prod");
  store.saveTrustedRevision(signedEnvelope(key, storeRevisionCatalog(3)), "prod");
  EXPECT_EQ(kelmar::AtomicFile::read(store.trustedRevisionURL("prod")), floor);
  // 8 is above 7, so the floor moves up; this needs no cached envelope of revision 8.
  store.saveTrustedRevision(signedEnvelope(key, storeRevisionCatalog(8)), "prod");
  EXPECT_NE(kelmar::AtomicFile::read(store.trustedRevisionURL("prod")).find("\"revision\":8"), std::string::npos);
}

TEST(CatalogStoreFiles, TheReadingCheckJudgesAlikeAndChangesNothing) {
  TempDir dir;
  SigningKey key;
  const CompatibilityRecipeCatalogStore store(dir / "recipes");
  const auto seven = signedEnvelope(key, storeRevisionCatalog(7));
  // The floor is 7 for every case below: 6 is under it, the other 7 has a different digest, the
  // same 7 matches and 8 is above.
  store.saveTrustedRevision(seven, "prod");
  json otherSeven = storeRevisionCatalog(7);
  otherSeven["recipes"][0]["id"] = "portal-three";
  struct Case {
    CompatibilityRecipeCatalogEnvelope envelope;
    bool rollback;
  };
  for (const Case& c : std::vector<Case>{{signedEnvelope(key, storeRevisionCatalog(6)), true},
                                         {signedEnvelope(key, otherSeven), true},
                                         {seven, false},
                                         {signedEnvelope(key, storeRevisionCatalog(8)), false}}) {
    // Yields true only for catalogRollback. A different recipe error yields false and would fail
    // the two rollback cases.
    EXPECT_EQ([&] {
      try {
        store.checkMonotonic(c.envelope, "prod");
        return false;
      } catch (const CompatibilityRecipeError& error) {
        return error.recipeCode() == Code::catalogRollback;
      }
    }(), c.rollback) << c.envelope.revision;
  }
  // A floor that does not decode counts as none and stays as it is.
  kelmar::AtomicFile::write(store.trustedRevisionURL("prod"), "not json");
  // Revision 1 passes, although it is far below the earlier 7, because the damaged text gives
  // nothing to compare with.
  EXPECT_NO_THROW(store.checkMonotonic(signedEnvelope(key, storeRevisionCatalog(1)), "prod"));
  // A load deletes such a floor, as the test of damaged files shows; this check must leave it byte
  // for byte.
  EXPECT_EQ(kelmar::AtomicFile::read(store.trustedRevisionURL("prod")), "not json");
}

TEST(CatalogStoreFiles, DamagedFiles) {
  TempDir dir;
  SigningKey key;
  const CompatibilityRecipeCatalogStore store(dir / "recipes");
  const auto verifier = verifierFor(key);
  cache(store, signedEnvelope(key, storeRevisionCatalog(7)));

  // A floor that no longer decodes is deleted on the next load, and its floor is gone.
  for (const char* text : {"not json", R"({"revision":"7","payloadSHA256":"ab"})", R"({"revision":7})",
                           R"({"revision":9223372036854775808,"payloadSHA256":"ab"})", "[]"}) {
    // Written anew in each round, since the load of the round before has deleted it.
    writeFile(store.trustedRevisionURL("prod"), text);
    // Revision 6 would be a rollback against the 7 cached above, so loading it proves that no
    // floor was applied. The load does not write a new floor for it either.
    store.save(signedEnvelope(key, storeRevisionCatalog(6)), "prod");
    EXPECT_EQ(cachedRevision(store, verifier), 6) << text;
    EXPECT_FALSE(fs::exists(store.trustedRevisionURL("prod"))) << text;
  }
  // The cache still holds revision 6 from the loop, and 6 is below 9. Had the extra key spoiled
  // the decoding, the floor would have been dropped and 6 would have loaded.
  writeFile(store.trustedRevisionURL("prod"), R"({"revision":9,"payloadSHA256":"ab","extra":true})");
  EXPECT_EQ(loadError(store, verifier), Code::catalogRollback);  // extra keys are ignored
  // Removed so that the failures below come from the cache file and not from the floor.
  fs::remove(store.trustedRevisionURL("prod"));

  writeFile(store.cacheURL("prod"), "not json");
  EXPECT_EQ(loadError(store, verifier), Code::invalidEnvelope);
  // Valid JSON this time, but without the rest of an envelope; it gets the same code as text that
  // does not parse.
  writeFile(store.cacheURL("prod"), R"({"schemaVersion":2})");
  EXPECT_EQ(loadError(store, verifier), Code::invalidEnvelope);
  // Unlike a damaged floor, a damaged cache is not deleted by the load that refuses it.
  EXPECT_TRUE(fs::exists(store.cacheURL("prod")));

  // An expired cache keeps failing and stays.
  cache(store, signedEnvelope(key, storeRevisionCatalog(8, "prod", "2026-03-10T00:00:00Z")));
  EXPECT_EQ(loadError(store, verifier), Code::expired);
  EXPECT_TRUE(fs::exists(store.cacheURL("prod")));

  // A key that is not an Ed25519 key reaches the cache's reader as invalidEnvelope.
  CompatibilityRecipeCatalogVerifier shortKey{"prod", {{kKeyID, std::vector<unsigned char>(31, 1)}}};
  EXPECT_EQ(loadError(store, shortKey), Code::invalidEnvelope);
}

TEST(CatalogStoreFiles, EnvironmentsShareFilesOnlyByTheirSafeName) {
  TempDir dir;
  SigningKey key;
  const CompatibilityRecipeCatalogStore store(dir / "recipes");
  // Here the catalog and the store are given the same name, "Prod", though its file is named in
  // lower case.
  cache(store, signedEnvelope(key, storeRevisionCatalog(7, "Prod")), "Prod");
  EXPECT_EQ(store.cacheURL("Prod"), store.cacheURL("prod"));
  // The shared file is found, but the signed environment is compared with its case: "Prod" is not
  // "prod". Sharing a file therefore does not let one environment use another's catalog.
  EXPECT_EQ(loadError(store, verifierFor(key, "prod")), Code::environmentMismatch);
  EXPECT_EQ(cachedRevision(store, verifierFor(key, "Prod")), 7);
  // "staging" has a file name of its own, so it finds nothing and gets no error.
  EXPECT_EQ(cachedRevision(store, verifierFor(key, "staging")), -1);
}

TEST(CatalogStoreLegacy, TakesOverOnlyAVerifyingLegacyEnvelope) {
  SigningKey key;
  const auto verifier = verifierFor(key);
  // Writes the older files directly under their fixed names. The envelope is indented on purpose:
  // the canonical form is demanded of the signed payload, not of the file around it. Without
  // `trusted` no legacy floor is written.
  auto legacyFiles = [](const CompatibilityRecipeCatalogStore& store, const CompatibilityRecipeCatalogEnvelope& envelope,
                        std::optional<std::string> trusted) {
    writeFile(store.directory() / "catalog-envelope.json", encode(envelope).dump(2));
    if (trusted) writeFile(store.directory() / "trusted-revision.json", *trusted);
  };
  // Spells out the form in which the store writes a floor, compact with sorted keys, so a floor
  // that was taken over can be compared as text.
  auto floorOf = [](const CompatibilityRecipeCatalogEnvelope& e) {
    return "{\"payloadSHA256\":\"" + e.payloadSHA256 + "\",\"revision\":" + std::to_string(e.revision) + "}";
  };
  // Both files must be absent, whether they were removed or never written. Every case ends with
  // this, taken over or not.
  auto gone = [](const CompatibilityRecipeCatalogStore& store) {
    return !fs::exists(store.directory() / "catalog-envelope.json") &&
           !fs::exists(store.directory() / "trusted-revision.json");
  };

  {
    SCOPED_TRACE("a verifying legacy envelope with its floor, nothing cached yet");
    TempDir dir;
    const CompatibilityRecipeCatalogStore store(dir / "recipes");
    const auto legacy = signedEnvelope(key, storeRevisionCatalog(4));
    legacyFiles(store, legacy, floorOf(legacy));
    EXPECT_EQ(cachedRevision(store, verifier), 4);
    EXPECT_TRUE(gone(store));
    // The floor moves along with the envelope, now under the environment's name.
    EXPECT_EQ(kelmar::AtomicFile::read(store.trustedRevisionURL("prod")), floorOf(legacy));
  }
  {
    SCOPED_TRACE("an unverified legacy envelope over a cache that verifies");
    TempDir dir;
    const CompatibilityRecipeCatalogStore store(dir / "recipes");
    cache(store, signedEnvelope(key, storeRevisionCatalog(7)));
    auto forged = signedEnvelope(key, storeRevisionCatalog(9));
    SigningKey other;
    // Another key signs the same payload bytes, so digest, revision and key ID stay right and only
    // the signature is wrong.
    forged.signatureBase64 = base64(other.sign(*decodeStrictBase64(forged.payloadBase64)));
    legacyFiles(store, forged, floorOf(forged));
    EXPECT_EQ(cachedRevision(store, verifier), 7);
    EXPECT_TRUE(gone(store));
    // The forged floor of 9 must not be adopted: the good cache at 7 would then be refused as a
    // rollback on later loads.
    EXPECT_NE(kelmar::AtomicFile::read(store.trustedRevisionURL("prod")).find("\"revision\":7"), std::string::npos);
  }
  {
    SCOPED_TRACE("a verifying legacy envelope while the cache verifies too");
    TempDir dir;
    const CompatibilityRecipeCatalogStore store(dir / "recipes");
    // Saved without a floor, so nothing but the verifying cache itself stands in the way of the
    // legacy revision 9.
    store.save(signedEnvelope(key, storeRevisionCatalog(7)), "prod");
    legacyFiles(store, signedEnvelope(key, storeRevisionCatalog(9)), std::nullopt);
    // A cache that verifies is preferred even to a higher legacy revision, 7 over 9.
    EXPECT_EQ(cachedRevision(store, verifier), 7);
    EXPECT_TRUE(gone(store));
  }
  {
    SCOPED_TRACE("a verifying legacy envelope over an expired cache; a floor that does not match it");
    TempDir dir;
    const CompatibilityRecipeCatalogStore store(dir / "recipes");
    store.save(signedEnvelope(key, storeRevisionCatalog(3, "prod", "2026-03-10T00:00:00Z")), "prod");
    // The legacy floor belongs to revision 6 and the envelope is revision 5. Adopting both would
    // make the envelope a rollback against its own floor, so the envelope is taken and the floor
    // is dropped.
    legacyFiles(store, signedEnvelope(key, storeRevisionCatalog(5)), floorOf(signedEnvelope(key, storeRevisionCatalog(6))));
    EXPECT_EQ(cachedRevision(store, verifier), 5);
    EXPECT_TRUE(gone(store));
    EXPECT_FALSE(fs::exists(store.trustedRevisionURL("prod")));
  }
  {
    SCOPED_TRACE("a legacy envelope below the environment's floor");
    TempDir dir;
    const CompatibilityRecipeCatalogStore store(dir / "recipes");
    store.saveTrustedRevision(signedEnvelope(key, storeRevisionCatalog(8)), "prod");
    legacyFiles(store, signedEnvelope(key, storeRevisionCatalog(5)), std::nullopt);
    // The legacy envelope verifies, but 5 is below 8. That reads as no catalog and not as an
    // error, and the legacy files still go.
    EXPECT_EQ(cachedRevision(store, verifier), -1);
    EXPECT_TRUE(gone(store));
  }
  {
    SCOPED_TRACE("only a legacy floor");
    TempDir dir;
    const CompatibilityRecipeCatalogStore store(dir / "recipes");
    // A floor without its envelope has nothing to be matched against, so it is removed and not
    // carried over.
    writeFile(store.directory() / "trusted-revision.json", R"({"payloadSHA256":"ab","revision":9})");
    EXPECT_EQ(cachedRevision(store, verifier), -1);
    EXPECT_TRUE(gone(store));
    EXPECT_FALSE(fs::exists(store.trustedRevisionURL("prod")));
  }
  {
    SCOPED_TRACE("a legacy file that is not an envelope");
    TempDir dir;
    const CompatibilityRecipeCatalogStore store(dir / "recipes");
    cache(store, signedEnvelope(key, storeRevisionCatalog(7)));
    // The unreadable legacy file is cleared away without disturbing the cached revision 7.
    writeFile(store.directory() / "catalog-envelope.json", "not json");
    EXPECT_EQ(cachedRevision(store, verifier), 7);
    EXPECT_TRUE(gone(store));
  }
}
