// The forced-update gate and the release notes against a loopback service, over the
// real update client and service transport (with its live 426 reaction).
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "async/MainThread.h"
#include "account/AppUpdatePolicyCache.h"
#include "account/AppUpdatesClient.h"
#include "account/KelmarServiceConfiguration.h"
#include "account/ServiceHTTPTransport.h"
#include "app/shell/AppForceUpdateModel.h"
#include "app/shell/AppUpdatesViewModel.h"
#include "support/LoopbackServer.h"
#include "support/TestSupport.h"

namespace kelmar::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Phase = AppForceUpdatePhase::Case;

json releaseJSON(const std::string& version, bool isLatest) {
  return {{"id", "r-" + version}, {"platform", "macos"},     {"channel", "stable"},
          {"version", version},   {"buildNumber", "300"},    {"title", "Kelmar " + version},
          {"notesMarkdown", "- fixes"}, {"releasedAt", "2026-03-14T09:15:02Z"}, {"isCurrent", false},
          {"isLatest", isLatest}, {"isCritical", false},      {"downloadURL", "https://dl.example.com/Kelmar.dmg"},
          {"sizeBytes", 123000000}};
}

// The offered release stays 1.5.2 and only the minimum varies. Against the installed 1.4.0 that
// gate() uses, a minimum of "1.0" lets the start pass and "1.5" requires the update.
json policyJSON(const char* minimum) {
  return {{"platform", "macos"}, {"channel", "stable"}, {"minimumSupportedVersion", minimum},
          {"latestRelease", releaseJSON("1.5.2", true)}};
}

// The handlers run on the server's threads while the test body runs on its own, so recorded
// queries and answer settings are touched in the handlers only under mutex_.
class ShellService : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.server().Get("/api/v1/app/update-policy", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      // Taken before the push, so the first request sees 0 and is the only one that can be held.
      const size_t index = policyQueries_.size();
      policyQueries_.push_back(req.params);
      cv_.notify_all();
      // The wait gives up the mutex while it sleeps. That lets a second policy request be recorded
      // and answered while the first is still held, and lets the test read the queries meanwhile.
      if (index == 0 && holdFirstPolicyAnswer_) {
        // Answered only after the client's time-out (or when the test ends).
        cv_.wait_for(lock, 20s, [&] { return released_; });
      }
      res.status = policyStatus_;
      res.set_content(policyBody_.dump(), "application/json");
    });
    server_.server().Get("/api/v1/app/releases", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      releaseQueries_.push_back(req.params);
      res.status = releasesStatus_;
      res.set_content(releasesBody_.dump(), "application/json");
    });
    server_.start();
    // Must be set before client(), cache() or gate() is called, since they read the current
    // configuration for the service address and the cache scope.
    account::KelmarServiceConfiguration::setCurrentForTesting(account::KelmarServiceConfiguration{
        "prod", *net::URL::parse(server_.baseURL() + "api/"), *net::URL::parse("https://kelmar.app/"),
        "no-reply@mail.kelmar.app", std::nullopt, std::nullopt});
  }
  void TearDown() override {
    {
      // Changed under the mutex so that a handler cannot test the flag, miss the notification and
      // then sleep out its 20 s.
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    cv_.notify_all();
    // A held answer may still be on its way out: the server's threads read the
    // fixture's members, so they end before any member does.
    server_.stop();
  }

  std::shared_ptr<account::AppUpdatesClient> client() {
    return std::make_shared<account::AppUpdatesClient>(account::KelmarServiceConfiguration::current().apiBaseURL,
                                                       std::make_shared<account::ServiceHTTPTransport>());
  }
  // Each call makes a new store over the same file and scope, so a test can read what the gate
  // saved, or plant a policy for the gate to find.
  account::AppUpdatePolicyCacheStore cache() {
    return {dir_ / "update-policy-cache.json",
            account::AppUpdatePolicyCacheScope::of(account::KelmarServiceConfiguration::current())};
  }
  std::unique_ptr<AppForceUpdateModel> gate() {
    return std::make_unique<AppForceUpdateModel>(client(), cache(), InstalledAppVersion{"1.4.0", "200"}, "stable");
  }
  // Counts requests as they arrive, not as they are answered, so a held request is included.
  size_t policyRequests() {
    std::lock_guard lock(mutex_);
    return policyQueries_.size();
  }
  // Runs main-thread work while it waits, which lets the models' callbacks and phase changes
  // happen. The result must be checked, as the wait can end with the condition unmet.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    return kelmar::testing::testMainThread().runUntil(done, timeout);
  }

  kelmar::testing::TempDir dir_;
  kelmar::testing::LoopbackServer server_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool holdFirstPolicyAnswer_ = false;
  bool released_ = false;
  int policyStatus_ = 200;
  json policyBody_ = policyJSON("1.0");
  std::vector<httplib::Params> policyQueries_;
  int releasesStatus_ = 200;
  json releasesBody_ = json::object();
  std::vector<httplib::Params> releaseQueries_;
};

TEST_F(ShellService, ASlowPolicyPassesAfterTheForegroundTimeoutThenTheBackgroundFetchBlocks) {
  holdFirstPolicyAnswer_ = true;
  policyBody_ = policyJSON("1.5");
  auto model = gate();
  bool started = false;
  model->start([&] { started = true; });
  // The 2 s time-out of the foreground fetch ends start-up while the service still
  // holds its answer.
  ASSERT_TRUE(pumpUntil([&] { return started; }));
  EXPECT_EQ(model->phase(), AppForceUpdatePhase::passed());
  {
    std::lock_guard lock(mutex_);
    // Still false, so the start ended without the service having let its first answer go.
    EXPECT_FALSE(released_);
    // At least one, not exactly one: the background fetch may already have arrived by now.
    ASSERT_GE(policyQueries_.size(), 1u);
    EXPECT_EQ(policyQueries_[0].find("platform")->second, "macos");
    EXPECT_EQ(policyQueries_[0].find("channel")->second, "stable");
  }
  // The background fetch is answered at once and blocks the window.
  ASSERT_TRUE(pumpUntil([&] { return model->phase().kase == Phase::required; }));
  EXPECT_EQ(model->requiredUpdate()->minimumSupportedVersion, "1.5");
  EXPECT_EQ(model->requiredUpdate()->displayVersion(), "1.5.2.300");
  // The held foreground fetch and the background one, with no further retry.
  EXPECT_EQ(policyRequests(), 2u);
  EXPECT_TRUE(cache().loadPolicy().has_value());
}

TEST_F(ShellService, A426FromThePolicyEndpointItselfIsDroppedWhileTheReactionRuns) {
  policyStatus_ = 426;
  releasesStatus_ = 426;
  auto model = gate();
  auto token = model->observe([] {});
  // Any service call answered with 426 starts the reaction.
  auto releases = client();
  // The call fails on this thread, while the reaction shows only once the main thread is pumped.
  // It is a releases request, so it adds nothing to policyRequests().
  EXPECT_THROW(releases->fetchReleases("macos", "stable", "en", 10), account::AppUpdatesClientError);
  ASSERT_TRUE(pumpUntil([&] { return model->isHandlingUpdateRequired(); }));
  // Its own fetch is answered 426 too: that announcement arrives while it runs.
  ASSERT_TRUE(pumpUntil([&] { return !model->isHandlingUpdateRequired(); }));
  // Runs whatever is still queued, so a second reaction started by the policy endpoint's own 426
  // would show in the two checks below.
  kelmar::testing::testMainThread().drain();
  EXPECT_FALSE(model->isHandlingUpdateRequired());
  EXPECT_EQ(policyRequests(), 1u);
  // No policy anywhere: a 426 on its own never blocks.
  EXPECT_EQ(model->phase().kase, Phase::checking);

  // With a cached requiring policy the failed fetch falls back to it.
  cache().savePolicy(account::AppUpdatesClient::decodePolicyAnswer(policyJSON("1.5")), async::SystemClock::shared().now());
  EXPECT_THROW(releases->fetchReleases("macos", "stable", "en", 10), account::AppUpdatesClientError);
  ASSERT_TRUE(pumpUntil([&] { return model->phase().kase == Phase::required; }));
  ASSERT_TRUE(pumpUntil([&] { return !model->isHandlingUpdateRequired(); }));
  kelmar::testing::testMainThread().drain();
  // One policy fetch for each of the two reactions.
  EXPECT_EQ(policyRequests(), 2u);
}

TEST_F(ShellService, ReleaseNotesFromTheService) {
  json releases = json::array();
  // Twelve releases, 1.20 down to 1.9, with only the first marked latest. The handler ignores the
  // requested limit and sends them all, so the ten expected below come from a cut on the client's
  // side.
  for (int i = 0; i < 12; ++i) releases.push_back(releaseJSON("1." + std::to_string(20 - i), i == 0));
  releasesBody_ = {{"platform", "macos"}, {"channel", "stable"}, {"releases", releases}};
  kelmar::testing::TempDir home;
  platform::UserDefaults defaults(home / "defaults.json");
  AppUpdatesViewModel model(client(), InstalledAppVersion{"1.4.0", "200"}, "stable", defaults, [] { return true; });
  bool done = false;
  model.refresh("fr", [&] { done = true; });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  ASSERT_EQ(model.releases().size(), 10u);
  EXPECT_EQ(model.latestRelease()->version, "1.20");
  // 1.20 has to count as newer than the installed 1.4.0, which holds when the parts are compared
  // as numbers (20 over 4) but not as text.
  EXPECT_EQ(model.status(*model.latestRelease()), AppUpdateReleaseStatus::available);
  EXPECT_TRUE(model.showsNewBadge());
  {
    std::lock_guard lock(mutex_);
    ASSERT_EQ(releaseQueries_.size(), 1u);
    EXPECT_EQ(releaseQueries_[0].find("locale")->second, "fr");
    EXPECT_EQ(releaseQueries_[0].find("limit")->second, "10");
  }

  releasesStatus_ = 500;
  // Reset first, or the wait below would end at once on the earlier refresh's result.
  done = false;
  model.refresh("fr", [&] { done = true; });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(model.errorMessage(), "Update check failed with HTTP 500.");
  // A failed refresh sets the message but keeps the releases already loaded.
  EXPECT_EQ(model.releases().size(), 10u);
}

}  // namespace
}  // namespace kelmar::app
