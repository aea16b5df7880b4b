// The scoped update-policy cache on real files.
#include <gtest/gtest.h>

#include "account/AccountTestSupport.h"
#include "account/AppUpdatePolicyCache.h"
#include "core/AppPaths.h"

namespace kelmar::account {
namespace {

using namespace std::chrono_literals;

// Checks that a cached update policy comes back from disk only for the environment and service
// address it was saved under, and that a damaged file is told apart from a missing or unscoped
// one. The tests save through a store, or write the JSON by hand, and then load through a store
// whose scope may differ. A missing file, another scope or no scope gives no policy, while
// malformed content throws. The served sign-in project is read through the same store, and there a
// damaged file counts as nothing cached.
AppUpdatePolicyCacheScope scope(std::string environment, const char* url) {
  return {std::move(environment), *net::URL::parse(url)};
}

// Both optional parts, the release and the served project, are filled in so that a round trip
// covers them.
AppUpdatePolicy samplePolicy() {
  AppUpdatePolicy p;
  p.platform = "macos";
  p.channel = "stable";
  p.minimumSupportedVersion = "1.0";
  AppRelease r;
  r.id = "r1";
  r.platform = "macos";
  r.channel = "stable";
  r.version = "1.2.0";
  r.title = "t";
  r.notesMarkdown = "n";
  // A whole second, as the file keeps no fractions and the loaded policy could not be equal
  // otherwise.
  r.releasedAt = test::at(1'770'000'000);
  r.downloadURL = net::URL::parse("https://dl.example.com/a/b.dmg");
  r.sizeBytes = 1;
  p.latest = r;
  p.supabaseAuth = ServedSupabaseAuth{"prod", "https://a.supabase.co", "sb_publishable_abcdefgh"};
  return p;
}

class UpdatePolicyCacheTest : public ::testing::Test {
 protected:
  kelmar::testing::TempDir dir_;
  // Neither folder exists in the new temporary directory, so a save has to create two levels.
  std::filesystem::path file_ = dir_ / "updates/nested/update-policy-cache.json";
};

TEST_F(UpdatePolicyCacheTest, NoFileIsNoPolicy) {
  EXPECT_EQ(AppUpdatePolicyCacheStore(file_, scope("prod", "https://api.example.com")).loadPolicy(), std::nullopt);
}

TEST_F(UpdatePolicyCacheTest, SaveCreatesTheFolderAndReadsBackEqual) {
  AppUpdatePolicyCacheStore store(file_, scope("prod", "https://api.example.com/"));
  store.savePolicy(samplePolicy(), test::at(1'780'000'000));
  EXPECT_EQ(store.loadPolicy(), samplePolicy());

  auto text = kelmar::testing::readFile(file_);
  // 1'780'000'000 seconds after 1970 is 2026-05-28 20:26:40 UTC. The search text also fixes the
  // space before the colon.
  EXPECT_NE(text.find("\"fetchedAt\" : \"2026-05-28T"), std::string::npos) << text;
  // Slashes are written escaped in the file, as a backslash and a slash.
  EXPECT_NE(text.find("https:\\/\\/dl.example.com"), std::string::npos) << text;

  // The optional parts are unset here. Their keys must be left out, and nothing of the fuller
  // policy saved before may remain.
  AppUpdatePolicy bare;
  bare.platform = "macos";
  bare.channel = "stable";
  store.savePolicy(bare, test::at(1'780'000'000));
  text = kelmar::testing::readFile(file_);
  EXPECT_EQ(text.find("latest"), std::string::npos);
  EXPECT_EQ(text.find("supabaseAuth"), std::string::npos);
  EXPECT_EQ(store.loadPolicy(), bare);

  // A fraction of a second is not kept.
  auto fractional = samplePolicy();
  // The time becomes 1'770'000'000.25 and is read back as 1'770'000'000.
  fractional.latest->releasedAt += 250ms;
  store.savePolicy(fractional, test::at(1'780'000'000));
  EXPECT_EQ(store.loadPolicy()->latest->releasedAt, test::at(1'770'000'000));
}

TEST_F(UpdatePolicyCacheTest, ScopeMatching) {
  // The fetch time is one second after 1970, so the matches below also show that age does not rule
  // a policy out.
  AppUpdatePolicyCacheStore(file_, scope("Staging", "https://api.example.com/v1")).savePolicy(samplePolicy(), test::at(1));
  const auto before = kelmar::testing::readFile(file_);
  struct Case {
    std::string environment;
    const char* url;
    bool matches;
  };
  // Environments match whatever their case or outer white space. For the address, trailing
  // slashes, the query and the fragment do not count, but the case of the host and any further
  // path do.
  const Case cases[] = {
      {" STAGING\n", "https://api.example.com/v1", true},
      {"staging", "https://api.example.com/v1///", true},
      {"staging", "https://api.example.com/v1/?x=1#frag", true},
      {"staging", "https://API.example.com/v1", false},
      {"staging", "https://api.example.com/v1/extra", false},
      {"prod", "https://api.example.com/v1", false},
  };
  for (const auto& c : cases) {
    AppUpdatePolicyCacheStore store(file_, scope(c.environment, c.url));
    EXPECT_EQ(store.loadPolicy().has_value(), c.matches) << c.environment << " " << c.url;
  }
  // Years old is still returned; reading never changes the file.
  EXPECT_EQ(kelmar::testing::readFile(file_), before);
}

TEST_F(UpdatePolicyCacheTest, DamagedOrUnscopedFiles) {
  AppUpdatePolicyCacheStore store(file_, scope("prod", "https://api.example.com"));
  // Starting from a valid encoding means that a failure below comes from the one part that was
  // changed.
  const auto policyJSON = AppUpdatePolicyStoredForm::encode(samplePolicy());
  auto write = [&](const nlohmann::json& doc) { kelmar::testing::writeFile(file_, doc.dump()); };

  write({{"policy", policyJSON}, {"fetchedAt", "2020-01-01T00:00:00Z"}});
  EXPECT_EQ(store.loadPolicy(), std::nullopt);  // no scope: not used, not an error

  // A scope that is present but lacks its address is damage, so this throws where a file with no
  // scope does not.
  write({{"policy", policyJSON}, {"fetchedAt", "2020-01-01T00:00:00Z"}, {"scope", {{"appEnvironment", "prod"}}}});
  EXPECT_ANY_THROW(store.loadPolicy());

  auto badServed = policyJSON;
  // One missing field in the served project spoils the whole policy, not just that part.
  badServed["supabaseAuth"].erase("url");
  nlohmann::json goodScope = {{"appEnvironment", "prod"}, {"apiBaseURL", "https://api.example.com"}};
  write({{"policy", badServed}, {"fetchedAt", "2020-01-01T00:00:00Z"}, {"scope", goodScope}});
  EXPECT_ANY_THROW(store.loadPolicy());
  EXPECT_EQ(ServedSupabaseAuth::cached(store), std::nullopt);

  // The fetch time must be in whole seconds: half a second makes the file unreadable.
  write({{"policy", policyJSON}, {"fetchedAt", "2020-01-01T00:00:00.5Z"}, {"scope", goodScope}});
  EXPECT_ANY_THROW(store.loadPolicy());
  kelmar::testing::writeFile(file_, "not json");
  EXPECT_ANY_THROW(store.loadPolicy());

  // The same scope with an intact policy loads, which shows that the scope was not what failed
  // above.
  write({{"policy", policyJSON}, {"fetchedAt", "2001-01-01T00:00:00Z"}, {"scope", goodScope}});
  EXPECT_EQ(ServedSupabaseAuth::cached(store), samplePolicy().supabaseAuth);
}

TEST(UpdatePolicyCacheStandard, UsesTheApplicationsCacheFile) {
  EXPECT_EQ(AppUpdatePolicyCacheStore::standard().cacheURL(), core::AppPaths::appUpdatePolicyCacheURL());
}

}  // namespace
}  // namespace kelmar::account
