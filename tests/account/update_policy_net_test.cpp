// The update-policy client over the real transport and a loopback service, and the
// recheck of the served sign-in project that a 401 starts.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "account/AppUpdatePolicyCache.h"
#include "account/AppUpdatesClient.h"
#include "account/NetTestSupport.h"
#include "account/ServiceHTTPTransport.h"
#include "core/AppPaths.h"
#include "base/Json.h"
#include "support/TestSupport.h"

namespace kelmar::account {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Runs the update-policy client against a loopback HTTP service and follows what happens after a
// 401 from another route. The fixture serves a policy and a release feed, records the requests for
// them, and points the process's configuration at itself before a test makes a client. Two tests
// read the decoded answers and the query and headers that were sent. The last one sends a request
// that is refused, waits for the policy fetch this starts, and then reads the served project from
// the application's cache file.
json release(const char* releasedAt) {
  return {{"id", "r1"},          {"platform", "macos"},    {"channel", "stable"}, {"version", "1.3.0"},
          {"title", "Kelmar 1.3"}, {"notesMarkdown", "- fixes"}, {"releasedAt", releasedAt},
          {"isCurrent", false},  {"isLatest", true},       {"isCritical", true},
          {"downloadURL", "https://dl.example.com/Kelmar-1.3.dmg"}};
}

// One value serves as the policy's answer in two tests, so the fields checked there come from
// here.
const json kServed = {{"environment", "prod"}, {"url", "https://proj.supabase.co"}, {"publishableKey", "sb_publishable_abcdefgh"}};

class UpdatePolicyNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler runs on a thread of the server, so the list of requests is locked. The policy
    // itself is read without the lock: a test must change it only while no request is under way.
    service_.server().Get("/api/v1/app/update-policy", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        // The request is recorded before the answer is set, so it is in the list once a client has
        // its reply.
        requests_.push_back(req);
      }
      cv_.notify_all();
      res.set_content(policy_.dump(), "application/json");
    });
    service_.server().Get("/api/v1/app/releases", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      json feed = {{"platform", "macos"},
                   {"channel", "stable"},
                   {"releases", {release("2026-03-14T09:15:02.250Z"), release("2026-01-02T03:04:05Z")}}};
      res.set_content(feed.dump(), "application/json");
    });
    service_.start();
    // The address is known only once the service has started, so this comes last. The routes above
    // begin with /api/, which is why "api/" is added to the base.
    test::pointServiceAt(service_.baseURL() + "api/");
  }
  AppUpdatesClient client() {
    // The configuration is read at the time of the call, so a client must be made after SetUp has
    // pointed it at the loopback service.
    return AppUpdatesClient(KelmarServiceConfiguration::current().apiBaseURL, std::make_shared<ServiceHTTPTransport>());
  }

  kelmar::testing::LoopbackServer service_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<httplib::Request> requests_;
  json policy_ = {{"platform", "macos"}, {"channel", "stable"}, {"minimumSupportedVersion", "1.1"}};
};

TEST_F(UpdatePolicyNetTest, PolicyWithAndWithoutAServedProject) {
  auto without = client().fetchUpdatePolicy("macos", "stable", std::nullopt);
  EXPECT_EQ(without.minimumSupportedVersion, "1.1");
  EXPECT_FALSE(without.supabaseAuth);
  EXPECT_FALSE(without.latest);

  policy_["supabaseAuth"] = kServed;
  // The service names this key latestRelease, while the decoded policy holds it as latest.
  policy_["latestRelease"] = release("2026-03-14T09:15:02Z");
  auto with = client().fetchUpdatePolicy("macos", "stable", 10.0);
  ASSERT_TRUE(with.supabaseAuth);
  EXPECT_EQ(with.supabaseAuth->url, "https://proj.supabase.co");
  ASSERT_TRUE(with.latest);
  EXPECT_EQ(with.latest->downloadURL->absoluteString(), "https://dl.example.com/Kelmar-1.3.dmg");

  // Both fetches have returned, so no handler is adding to the list while it is read here.
  ASSERT_EQ(requests_.size(), 2u);
  const auto& sent = requests_[0];
  EXPECT_EQ(sent.get_param_value("platform"), "macos");
  EXPECT_EQ(sent.get_param_value("channel"), "stable");
  EXPECT_EQ(sent.get_header_value("Accept"), "application/json");
  // The policy is asked for without credentials, so it can be fetched when nobody is signed in.
  EXPECT_FALSE(sent.has_header("Authorization"));
  EXPECT_TRUE(sent.has_header(kAppVersionHeader));
}

TEST_F(UpdatePolicyNetTest, ReleaseFeedReadsBothDateForms) {
  auto feed = client().fetchReleases("macos", "stable", "de", 10);
  ASSERT_EQ(feed.releases.size(), 2u);
  // The quarter of a second must survive: 09:15:02.250 would not equal a time cut to 09:15:02.
  EXPECT_EQ(feed.releases[0].releasedAt, *Json::parseISO8601("2026-03-14T09:15:02.250Z"));
  EXPECT_EQ(feed.releases[1].releasedAt, *Json::parseISO8601("2026-01-02T03:04:05Z"));
  EXPECT_EQ(requests_.at(0).get_param_value("limit"), "10");
  EXPECT_EQ(requests_.at(0).get_param_value("locale"), "de");
}

TEST_F(UpdatePolicyNetTest, UnauthorisedServiceAnswerRechecksAndCachesTheServedProject) {
  policy_["supabaseAuth"] = kServed;
  // This route records nothing, so whatever appears in the list below is a policy fetch started by
  // the 401.
  service_.server().Get("/api/v1/runtime/components", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
  });
  net::URLRequest request;
  request.url = service_.baseURL() + "api/v1/runtime/components";
  request.headers.set("Authorization", "Bearer stale");
  // The caller still gets the 401 itself; the recheck does not replace or hide it.
  EXPECT_EQ(ServiceHTTPTransport().data(request).response.statusCode, 401);

  {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so a fetch that arrived before the lock was
    // taken is not missed.
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return !requests_.empty(); })) << "no recheck reached the service";
    // The stale token of the refused request must not be carried over to the recheck.
    EXPECT_FALSE(requests_[0].has_header("Authorization"));
  }
  // The cache is written right after the answer.
  const auto& cacheFile = core::AppPaths::appUpdatePolicyCacheURL();
  // The file may appear a little after the request was recorded, so it is polled up to 500 times
  // with 10 ms between, about five seconds in all.
  for (int i = 0; i < 500 && !std::filesystem::exists(cacheFile); ++i) std::this_thread::sleep_for(10ms);
  auto served = ServedSupabaseAuth::cached(AppUpdatePolicyCacheStore::standard());
  ASSERT_TRUE(served);
  EXPECT_EQ(served->publishableKey, "sb_publishable_abcdefgh");

  // A second 401 within 30 seconds costs no further fetch.
  ServiceHTTPTransport().data(request);
  // A direct call is held back in the same way as one started by a 401, so both leave the count at
  // one.
  ServedSupabaseAuth::recheck(async::SystemClock::shared().now());
  std::lock_guard lock(mutex_);
  EXPECT_EQ(requests_.size(), 1u);
}

}  // namespace
}  // namespace kelmar::account
