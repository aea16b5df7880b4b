// The recipe catalog's state in a package, over a real store folder and signed
// catalogs: each state word, the revisions reported beside it, and a capture that
// leaves every file of the trust store as it found it.
#include <gtest/gtest.h>

#include <filesystem>

#include "RecipeCatalogFixtures.h"
#include "TestSupport.h"
#include "base/Json.h"
#include "diagnosticsources/DiagnosticsRecipeCatalogSnapshot.h"

namespace kelmar::diagnostics {
namespace {
namespace diagnostics_recipe_catalog_snapshot_test {

namespace fs = std::filesystem;
using namespace kelmar::recipes;
using namespace kelmar::recipes::testing;
using kelmar::testing::TempDir;
using kelmar::testing::readFile;
using kelmar::testing::writeFile;
using Date = std::chrono::system_clock::time_point;

// Lies between the two expiry dates used below: after 2 March, so that catalog has expired, and
// before 1 April, the default, so the others are still valid.
const Date kNow = *Json::parseISO8601("2026-03-05T14:07:09Z");

// Members are initialised in the order they are declared, so dir has to come before store and key
// before verifier. Each fixture has its own folder and key.
struct StoreFixture {
  TempDir dir;
  CompatibilityRecipeCatalogStore store{dir / "recipes"};
  SigningKey key;
  CompatibilityRecipeCatalogVerifier verifier = verifierFor(key);

  // Signs with the key the verifier was built from, so an envelope passes the signature check
  // unless a test alters it afterwards.
  CompatibilityRecipeCatalogEnvelope envelope(std::int64_t revision, const std::string& expiresAt = "2026-04-01T00:00:00Z") {
    return signedEnvelope(key, catalogJSON(revision, "2026-03-01T00:00:00Z", expiresAt));
  }
};

TEST(DiagnosticsRecipeCatalogSnapshot, StateWords) {
  struct Case {
    const char* label;
    std::function<void(StoreFixture&)> arrange;
    const char* state;
    bool desiredSetUnknown;
    std::optional<std::int64_t> cachedRevision;
    std::optional<std::int64_t> trustedRevision;
    // Also stands for the expiry date: both are reported only for an active catalog, even though
    // an expired one has a readable date.
    std::optional<std::int64_t> recipeCount;
  };
  // A cache that is not valid JSON, or one lying under the old file name, counts as no catalog
  // instead of an error. A trusted revision is reported even when nothing is cached.
  const std::vector<Case> cases = {
      {"no cache", [](StoreFixture&) {}, "noCatalog", false, {}, {}, {}},
      {"no cache, trusted record",
       [](StoreFixture& f) { f.store.saveTrustedRevision(f.envelope(4), "prod"); }, "noCatalog", false, {}, 4, {}},
      {"invalid JSON cache", [](StoreFixture& f) { writeFile(f.store.cacheURL("prod"), "{nope"); }, "noCatalog", false, {}, {}, {}},
      {"legacy names only", [](StoreFixture& f) { writeFile(f.store.directory() / "catalog-envelope.json", nlohmann::json(encode(f.envelope(3))).dump()); },
       "noCatalog", false, {}, {}, {}},
      {"active", [](StoreFixture& f) { cache(f.store, f.envelope(5)); }, "active", false, 5, 5, 0},
      {"rolled back",
       [](StoreFixture& f) {
         // Cached 3 is lower than trusted 7, which makes it a rollback. Both numbers are reported,
         // but the desired set counts as unknown.
         f.store.save(f.envelope(3), "prod");
         f.store.saveTrustedRevision(f.envelope(7), "prod");
       },
       "catalogRollback", true, 3, 7, {}},
      {"expired", [](StoreFixture& f) { cache(f.store, f.envelope(5, "2026-03-02T00:00:00Z")); }, "expired", false, 5, 5, {}},
      {"bad signature",
       [](StoreFixture& f) {
         // Only the signature is replaced, after signing. The cached revision 5 is still reported,
         // and as save alone writes no trust record, the trusted one stays empty.
         auto envelope = f.envelope(5);
         envelope.signatureBase64 = base64(std::string(64, 'x'));
         f.store.save(envelope, "prod");
       },
       "invalidSignature", true, 5, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new fixture for each row, so no cache or trust record carries over from the row before.
    StoreFixture f;
    c.arrange(f);
    const auto snapshot = diagnosticsources::DiagnosticsRecipeCatalogSnapshot::capture("prod", f.store, f.verifier, kNow);
    EXPECT_EQ(snapshot.state, c.state);
    EXPECT_EQ(snapshot.environment, "prod");
    EXPECT_EQ(snapshot.desiredSetUnknown, c.desiredSetUnknown);
    EXPECT_EQ(snapshot.cachedRevision, c.cachedRevision);
    EXPECT_EQ(snapshot.trustedRevision, c.trustedRevision);
    EXPECT_EQ(snapshot.recipeCount, c.recipeCount);
    EXPECT_EQ(snapshot.expiresAt.has_value(), c.recipeCount.has_value());
    if (snapshot.cachedRevision) {
      EXPECT_EQ(snapshot.cachedEnvironment, std::optional<std::string>("prod"));
    }
    const nlohmann::json out = encode(snapshot);
    EXPECT_EQ(out.contains("recipeCount"), c.recipeCount.has_value());
    EXPECT_EQ(diagnosticsources::decodeRecipeCatalogSnapshot(out), snapshot);
  }
}

// The record is valid JSON, but its revision is text where a number belongs. The capture treats it
// as no trusted revision, so the catalog stays active, and must leave the file's bytes as they
// were.
TEST(DiagnosticsRecipeCatalogSnapshot, AnUndecodableTrustRecordSurvivesACapture) {
  StoreFixture f;
  f.store.save(f.envelope(5), "prod");
  writeFile(f.store.trustedRevisionURL("prod"), "{\"revision\":\"five\"}");
  const auto snapshot = diagnosticsources::DiagnosticsRecipeCatalogSnapshot::capture("prod", f.store, f.verifier, kNow);
  EXPECT_EQ(snapshot.state, "active");
  EXPECT_FALSE(snapshot.trustedRevision.has_value());
  ASSERT_TRUE(fs::exists(f.store.trustedRevisionURL("prod")));
  EXPECT_EQ(readFile(f.store.trustedRevisionURL("prod")), "{\"revision\":\"five\"}");
  // The refresh's check still clears it.
  f.store.enforceMonotonic(f.envelope(5), "prod");
  EXPECT_FALSE(fs::exists(f.store.trustedRevisionURL("prod")));
}

// Differs from the undecodable record above: there the catalog stayed active, but when the record
// cannot be read at all, the state is unreadable and the desired set unknown, even with a valid
// catalog in the cache.
TEST(DiagnosticsRecipeCatalogSnapshot, AnUnreadableTrustRecordIsUnreadable) {
  StoreFixture f;
  f.store.save(f.envelope(5), "prod");
  fs::create_directories(f.store.trustedRevisionURL("prod"));  // a folder cannot be read as a file
  const auto snapshot = diagnosticsources::DiagnosticsRecipeCatalogSnapshot::capture("prod", f.store, f.verifier, kNow);
  EXPECT_EQ(snapshot.state, "unreadable");
  EXPECT_TRUE(snapshot.desiredSetUnknown);
}

}  // namespace diagnostics_recipe_catalog_snapshot_test
}  // namespace
}  // namespace kelmar::diagnostics
