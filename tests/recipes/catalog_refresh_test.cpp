// The throttled catalog refresh and the generations that tell whether a reconciliation
// is owed, over a stand-in catalog source.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <latch>
#include <stdexcept>

#include "support/RecipeCatalogFixtures.h"
#include "async/Clock.h"
#include "base/AtomicFile.h"
#include "recipes/CompatibilityRecipeError.h"
#include "recipes/CompatibilityRecipeRefreshCoordinator.h"
#include "support/TestSupport.h"

using namespace kelmar::recipes;
using namespace kelmar::recipes::testing;
using json = nlohmann::json;
using Code = CompatibilityRecipeError::Code;
using kelmar::testing::TempDir;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

Date refreshAt(const char* iso) { return *kelmar::Json::parseISO8601(iso); }
const Date kStart = refreshAt("2026-03-15T00:00:00Z");

json refreshRevisionCatalog(std::int64_t revision) {
  json catalog = catalogJSON(revision, "2026-03-01T00:00:00Z", "2026-04-01T00:00:00Z");
  catalog["recipes"].push_back(recipeJSON("portal-two", "620", json::array({backendAction("dxmt")})));
  return catalog;
}

// Answers with whatever the test put in, counting the calls.
class StandInSource final : public CompatibilityRecipeCatalogFetching {
 public:
  std::optional<CompatibilityRecipeCatalogEnvelope> fetchCatalog(std::stop_token) const override {
    ++calls;
    if (gate) gate->get_future().wait();  // holds the fetch open until the test lets go
    if (failure) throw std::runtime_error("service unreachable");
    return answer;
  }
  std::optional<CompatibilityRecipeCatalogEnvelope> answer;
  bool failure = false;
  mutable std::atomic<int> calls = 0;
  std::promise<void>* gate = nullptr;
};

struct Fixture {
  TempDir dir;
  SigningKey key;
  CompatibilityRecipeCatalogVerifier verifier = verifierFor(key);
  kelmar::async::ManualClock clock{kStart};
  CompatibilityRecipeRefreshCoordinator coordinator{900, clock};
  StandInSource source;

  CompatibilityRecipeCatalogStore store() const { return CompatibilityRecipeCatalogStore(dir / "recipes"); }
  void refresh(bool force = false) { coordinator.refreshIfNeeded(force, source, verifier, store()); }
  std::int64_t cached() const {
    const auto catalog = store().loadCached(verifier, clock.now());
    return catalog ? catalog->revision : -1;
  }
};

}  // namespace

TEST(CatalogRefresh, ThrottledToOneAttemptPer900Seconds) {
  Fixture f;
  f.source.answer = signedEnvelope(f.key, refreshRevisionCatalog(3));
  f.refresh();
  EXPECT_EQ(f.source.calls, 1);
  EXPECT_EQ(f.coordinator.lastRefreshAttempt(), kStart);
  f.clock.advance(kelmar::async::Seconds(899));
  f.refresh();
  EXPECT_EQ(f.source.calls, 1);
  f.refresh(true);  // forced: fetches within the interval
  EXPECT_EQ(f.source.calls, 2);
  f.clock.advance(kelmar::async::Seconds(899));
  f.refresh();
  EXPECT_EQ(f.source.calls, 2);  // the forced attempt restarted the wait
  f.clock.advance(kelmar::async::Seconds(1));
  f.refresh();
  EXPECT_EQ(f.source.calls, 3);

  // A clock set back counts as within the interval.
  f.coordinator.refreshIfNeeded(false, f.source, f.verifier, f.store(), f.clock.now() - 3600s);
  EXPECT_EQ(f.source.calls, 3);

  // A failed fetch also starts the wait.
  Fixture g;
  g.source.failure = true;
  g.refresh();
  g.clock.advance(kelmar::async::Seconds(10));
  g.source.failure = false;
  g.refresh();
  EXPECT_EQ(g.source.calls, 1);
  EXPECT_EQ(g.coordinator.fetchGeneration(), 0);
}

TEST(CatalogRefresh, NeverTwoAtOnce) {
  Fixture f;
  f.source.answer = signedEnvelope(f.key, refreshRevisionCatalog(3));
  std::promise<void> letGo;
  f.source.gate = &letGo;
  auto first = std::async(std::launch::async, [&] { f.refresh(); });
  while (!f.coordinator.isRefreshing() || f.source.calls == 0) std::this_thread::yield();
  f.refresh(true);  // returns at once: no wait, no second fetch
  EXPECT_EQ(f.source.calls, 1);
  letGo.set_value();
  first.get();
  EXPECT_FALSE(f.coordinator.isRefreshing());
  EXPECT_EQ(f.coordinator.fetchGeneration(), 1);
}

TEST(CatalogRefresh, GenerationsCountAcceptedChanges) {
  Fixture f;
  EXPECT_FALSE(f.coordinator.reconcileIsPending());
  f.source.answer = signedEnvelope(f.key, refreshRevisionCatalog(7));
  f.refresh();
  EXPECT_EQ(f.cached(), 7);
  EXPECT_EQ(f.coordinator.fetchGeneration(), 1);
  EXPECT_TRUE(f.coordinator.reconcileIsPending());
  f.coordinator.markReconcileFinished(f.coordinator.fetchGeneration());
  EXPECT_FALSE(f.coordinator.reconcileIsPending());

  // Refused catalogs change nothing: a rollback, a bad signature, another environment.
  const std::string floor = kelmar::AtomicFile::read(f.store().trustedRevisionURL("prod"));
  auto forged = signedEnvelope(f.key, refreshRevisionCatalog(8));
  forged.keyID = "other";
  for (const auto& refused : {signedEnvelope(f.key, refreshRevisionCatalog(6)), forged}) {
    f.source.answer = refused;
    f.refresh(true);
    EXPECT_EQ(f.cached(), 7);
    EXPECT_EQ(kelmar::AtomicFile::read(f.store().trustedRevisionURL("prod")), floor);
    EXPECT_EQ(f.coordinator.fetchGeneration(), 1);
    EXPECT_FALSE(f.coordinator.reconcileIsPending());
  }

  // The same revision again is accepted and counts as a change.
  f.source.answer = signedEnvelope(f.key, refreshRevisionCatalog(7));
  f.refresh(true);
  EXPECT_EQ(f.coordinator.fetchGeneration(), 2);

  // No catalog: the cache goes, the floor stays, and a reconciliation is owed.
  f.source.answer.reset();
  f.refresh(true);
  EXPECT_FALSE(fs::exists(f.store().cacheURL("prod")));
  EXPECT_EQ(kelmar::AtomicFile::read(f.store().trustedRevisionURL("prod")), floor);
  EXPECT_EQ(f.coordinator.fetchGeneration(), 3);
  EXPECT_TRUE(f.coordinator.reconcileIsPending());
  f.refresh(true);  // nothing to remove is no failure
  EXPECT_EQ(f.coordinator.fetchGeneration(), 4);

  // The floor outlives the withdrawn catalog.
  f.source.answer = signedEnvelope(f.key, refreshRevisionCatalog(6));
  f.refresh(true);
  EXPECT_FALSE(fs::exists(f.store().cacheURL("prod")));
  EXPECT_EQ(f.coordinator.fetchGeneration(), 4);
}

TEST(CatalogRefresh, AFailedSaveLeavesTheFloorWithTheCache) {
  Fixture f;
  f.source.answer = signedEnvelope(f.key, refreshRevisionCatalog(6));
  f.refresh();
  ASSERT_EQ(f.cached(), 6);

  // The cache cannot be written (the trusted revision could): revision 7 is refused as a
  // whole, and revision 6 must still load rather than fail as a rollback.
  const CompatibilityRecipeCatalogStore failingCache(
      f.dir / "recipes", [&](const fs::path& path, std::string_view bytes) {
        if (path.filename().string().rfind("catalog-envelope", 0) == 0) throw std::runtime_error("disk full");
        kelmar::AtomicFile::write(path, bytes);
      });
  f.source.answer = signedEnvelope(f.key, refreshRevisionCatalog(7));
  f.coordinator.refreshIfNeeded(true, f.source, f.verifier, failingCache);
  EXPECT_EQ(f.cached(), 6);
  EXPECT_NE(kelmar::AtomicFile::read(f.store().trustedRevisionURL("prod")).find("\"revision\":6"), std::string::npos);
  EXPECT_EQ(f.coordinator.fetchGeneration(), 1);

  // The floor cannot be raised after the cache was saved: the new cache loads, and the
  // change is owed to a reconciliation.
  const CompatibilityRecipeCatalogStore failingFloor(
      f.dir / "recipes", [&](const fs::path& path, std::string_view bytes) {
        if (path.filename().string().rfind("trusted-revision", 0) == 0) throw std::runtime_error("disk full");
        kelmar::AtomicFile::write(path, bytes);
      });
  f.coordinator.refreshIfNeeded(true, f.source, f.verifier, failingFloor);
  EXPECT_EQ(f.cached(), 7);
  EXPECT_EQ(f.coordinator.fetchGeneration(), 2);
  f.refresh(true);  // the next refresh raises the floor
  EXPECT_NE(kelmar::AtomicFile::read(f.store().trustedRevisionURL("prod")).find("\"revision\":7"), std::string::npos);
}
