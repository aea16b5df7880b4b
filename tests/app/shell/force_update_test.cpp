// The forced-update gate over a policy fetcher that records each request's time-out
// and answers or fails on cue, and a real policy cache in a temporary folder.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>

#include "async/MainThread.h"
#include "account/ServiceHTTPTransport.h"
#include "app/shell/AppForceUpdateModel.h"
#include "app/shell/ShellNotifications.h"
#include "support/TestSupport.h"

namespace kelmar::app {
namespace {

using namespace std::chrono_literals;
using account::AppRelease;
using account::AppUpdatePolicy;
using account::AppUpdatePolicyCacheScope;
using account::AppUpdatePolicyCacheStore;
using Phase = AppForceUpdatePhase::Case;

// Each request waits for the test to answer it.
class CuedFetcher : public account::AppUpdatePolicyFetching {
 public:
  // Copies of a request share one promise through the pointer, so an answer given through the copy
  // that `request()` returns still reaches the waiting fetch.
  struct Request {
    std::string platform;
    std::string channel;
    double timeout;
    std::shared_ptr<std::promise<std::optional<AppUpdatePolicy>>> answer;
  };

  // Blocks its caller until the test answers, so it must run off the test's thread: a fetch made
  // directly inside `start()` would never return. The stop token is ignored, so a stop request
  // does not end the wait; only `answer`, `fail` or the destructor does.
  AppUpdatePolicy fetchUpdatePolicy(const std::string& platform, const std::string& channel,
                                    std::optional<double> timeout, std::stop_token) const override {
    auto answer = std::make_shared<std::promise<std::optional<AppUpdatePolicy>>>();
    auto future = answer->get_future();
    {
      std::lock_guard lock(mutex_);
      // An absent time-out is stored as -1, which keeps it distinct from the 2 and 15 the tests
      // expect.
      requests_.push_back({platform, channel, timeout.value_or(-1), answer});
    }
    cv_.notify_all();
    // The wait happens outside the lock. `request()`, and through it `answer()` and `fail()`,
    // takes the same mutex, so holding it here would deadlock the test with the fetch.
    auto policy = future.get();
    // An empty answer is the cue for failure and reaches the gate as an HTTP 503 error, not as an
    // empty policy.
    if (!policy) throw account::AppUpdatesClientError::httpStatus(503);
    return *policy;
  }

  // Waits until `count` requests have arrived.
  bool waitForRequests(size_t count) const {
    // Gives false after ten seconds instead of hanging. The count is a lower bound, so true does
    // not show that no further request came; tests that need an exact number also check `count()`.
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return requests_.size() >= count; });
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // Indexes follow arrival order and start at 0, so after `waitForRequests(2)` the newest request
  // is index 1. An index that has not arrived throws `std::out_of_range`.
  Request request(size_t index) const {
    std::lock_guard lock(mutex_);
    return requests_.at(index);
  }
  std::vector<double> timeouts() const {
    std::lock_guard lock(mutex_);
    std::vector<double> out;
    for (const auto& r : requests_) out.push_back(r.timeout);
    return out;
  }
  // Each request can be answered or failed once; a second `set_value` on the same promise throws
  // `std::future_error`.
  void answer(size_t index, AppUpdatePolicy policy) const { request(index).answer->set_value(std::move(policy)); }
  void fail(size_t index) const { request(index).answer->set_value(std::nullopt); }
  ~CuedFetcher() override {
    // Release any request still waiting, so no worker blocks past the test.
    std::lock_guard lock(mutex_);
    for (auto& r : requests_) {
      // Requests the test has already answered throw here. Catching inside the loop lets the
      // remaining ones still be released, and an exception leaving the destructor would end the
      // process.
      try {
        r.answer->set_value(std::nullopt);
      } catch (const std::future_error&) {
      }
    }
  }

 private:
  // The fetching interface is const, so the state that records requests has to be mutable.
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  mutable std::vector<Request> requests_;
};

// The defaults describe a release that can be offered: newer than the installed version and with a
// download address. Passing `std::nullopt` as the address gives a release that cannot be
// downloaded, which must never cause a block.
AppRelease latest(const char* version, std::optional<std::string> build = "300",
                  std::optional<const char*> downloadURL = "https://dl.example.com/Kelmar.dmg") {
  AppRelease r;
  r.id = "r";
  r.platform = "macos";
  r.channel = "stable";
  r.version = version;
  r.buildNumber = std::move(build);
  r.isLatest = true;
  if (downloadURL) r.downloadURL = net::URL::parse(*downloadURL);
  r.sizeBytes = 123'000'000;
  return r;
}

// With the default release in place, the minimum version and build alone decide the outcome.
// Passing `std::nullopt` as the release takes away what the user could update to.
AppUpdatePolicy policy(std::optional<std::string> minimum, std::optional<std::string> minimumBuild = std::nullopt,
                       std::optional<AppRelease> release = latest("1.5.2")) {
  AppUpdatePolicy p;
  p.platform = "macos";
  p.channel = "stable";
  p.minimumSupportedVersion = std::move(minimum);
  p.minimumSupportedBuild = std::move(minimumBuild);
  p.latest = std::move(release);
  return p;
}

// The test minimums sit closely around this value: 1.3.9 and build 199 fall below it, 1.5 and
// build 201 above it.
const InstalledAppVersion kInstalled{"1.4.0", "200"};

TEST(AppForceUpdateRule, DecidesOnMinimumVersionAndBuild) {
  struct Case {
    const char* name;
    AppUpdatePolicy policy;
    bool required;
  } cases[] = {
      {"minimum above", policy("1.5"), true},
      {"minimum below", policy("1.3.9"), false},
      {"equal after trimming, no build rule", policy(" 1.4\n"), false},
      {"equal numerically, build above", policy("1.4", "201"), true},
      {"equal, build equal", policy("1.4", "200"), false},
      {"equal, build below", policy("1.4", "199"), false},
      {"equal, blank build", policy("1.4", " \t"), false},
      {"equal, build above after trimming", policy("1.4.0", " 201 "), true},
      {"minimum above, build lower", policy("1.5", "1"), true},
      {"no latest release", policy("1.5", std::nullopt, std::nullopt), false},
      {"latest without download address", policy("1.5", std::nullopt, latest("1.5.2", "300", std::nullopt)), false},
      {"empty minimum", policy(""), false},
      {"blank minimum", policy(" \n"), false},
      {"absent minimum", policy(std::nullopt), false},
      {"beta minimum compares numerically", policy("1.4-beta2"), true},  // 1.4.2, above 1.4.0
      {"beta minimum below", policy("1.3-beta9"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AppForceUpdateModel::requirement(c.policy, kInstalled).has_value(), c.required);
  }
  // The requirement carries the trimmed minimum, not the text from the policy, and takes the rest
  // from the latest release. The display version joins version and build with a dot: 1.5.2 and 300
  // give 1.5.2.300.
  const auto r = AppForceUpdateModel::requirement(policy(" 1.5 "), kInstalled);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->minimumSupportedVersion, "1.5");
  EXPECT_EQ(r->releaseVersion, "1.5.2");
  EXPECT_EQ(r->releaseBuild, "300");
  EXPECT_EQ(r->downloadURL.absoluteString(), "https://dl.example.com/Kelmar.dmg");
  EXPECT_EQ(r->sizeBytes, 123'000'000);
  EXPECT_EQ(r->displayVersion(), "1.5.2.300");
  // The build rule triggers, the requirement still names the minimum version.
  EXPECT_EQ(AppForceUpdateModel::requirement(policy("1.4", "201"), kInstalled)->minimumSupportedVersion, "1.4");
}

// The fetcher, cache and clock outlive the individual gates, so a test can create several gates in
// a row. Request indexes then run on across gates, and a policy saved by one gate is found by the
// next.
class ForceUpdate : public ::testing::Test {
 protected:
  kelmar::testing::TempDir dir;
  AppUpdatePolicyCacheScope scope{"prod", *net::URL::parse("https://api.kelmar.app/")};
  // Built from `dir` and `scope`, which must stay declared above it because members are
  // initialised in declaration order.
  AppUpdatePolicyCacheStore cache{dir / "updates" / "update-policy-cache.json", scope};
  std::shared_ptr<CuedFetcher> fetcher = std::make_shared<CuedFetcher>();
  async::ManualClock clock;
  platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
  // Set by the completion callback of `start()`. A test that starts a second gate must clear it
  // first, or its wait ends at once on the earlier gate's result.
  bool started = false;

  // The gate listens for update-required notifications from construction on, not from `start()`;
  // one test relies on this by posting to a gate it never started.
  std::unique_ptr<AppForceUpdateModel> make() {
    return std::make_unique<AppForceUpdateModel>(fetcher, cache, kInstalled, "stable", clock, center);
  }
  void start(AppForceUpdateModel& model) { model.start([this] { started = true; }); }
  // Results reach the gate through the main thread's queue, which runs only while the test pumps
  // it. Waiting on the fetcher alone would never show a changed phase.
  bool pumpUntil(const std::function<bool()>& done) {
    return kelmar::testing::testMainThread().runUntil(done, 10s);
  }
  void post426() { center.post(ShellNotification::kelmarAppUpdateRequired); }
};

TEST_F(ForceUpdate, ForegroundSuccessDecidesAndIsCached) {
  auto model = make();
  EXPECT_EQ(model->phase().kase, Phase::checking);
  start(*model);
  ASSERT_TRUE(fetcher->waitForRequests(1));
  EXPECT_EQ(fetcher->request(0).platform, "macos");
  EXPECT_EQ(fetcher->request(0).channel, "stable");
  fetcher->answer(0, policy("1.5"));
  ASSERT_TRUE(pumpUntil([&] { return started; }));
  EXPECT_EQ(model->phase().kase, Phase::required);
  EXPECT_EQ(model->requiredUpdate()->releaseVersion, "1.5.2");
  EXPECT_EQ(fetcher->timeouts(), std::vector<double>{2});
  // The policy is already stored when the completion callback has run, so the cache can be read
  // without a further wait.
  EXPECT_EQ(cache.loadPolicy(), policy("1.5"));

  // Only the first start counts.
  model->start();
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(fetcher->count(), 1u);
}

TEST_F(ForceUpdate, ForegroundPassingPolicyPasses) {
  auto model = make();
  start(*model);
  ASSERT_TRUE(fetcher->waitForRequests(1));
  fetcher->answer(0, policy("1.5", std::nullopt, std::nullopt));  // no latest release: never blocks
  ASSERT_TRUE(pumpUntil([&] { return started; }));
  EXPECT_EQ(model->phase(), AppForceUpdatePhase::passed());
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(fetcher->count(), 1u);  // no background refresh after a success
}

// A failed foreground fetch lets the user in and completes the start. A second fetch with the
// longer time-out follows, and its answer may still block the running window.
TEST_F(ForceUpdate, FailedForegroundPassesThenTheBackgroundFetchMayBlock) {
  auto model = make();
  start(*model);
  ASSERT_TRUE(fetcher->waitForRequests(1));
  fetcher->fail(0);
  ASSERT_TRUE(pumpUntil([&] { return started; }));
  EXPECT_EQ(model->phase(), AppForceUpdatePhase::passed());
  ASSERT_TRUE(fetcher->waitForRequests(2));
  EXPECT_EQ(fetcher->timeouts(), (std::vector<double>{2, 15}));
  fetcher->answer(1, policy("1.5"));
  // `started` is already true here, so only the phase can show that the background answer was
  // handled.
  ASSERT_TRUE(pumpUntil([&] { return model->phase().kase == Phase::required; }));
  EXPECT_EQ(cache.loadPolicy(), policy("1.5"));
}

TEST_F(ForceUpdate, BackgroundPassingPolicyChangesNothing) {
  auto model = make();
  start(*model);
  ASSERT_TRUE(fetcher->waitForRequests(1));
  fetcher->fail(0);
  ASSERT_TRUE(pumpUntil([&] { return started; }));
  ASSERT_TRUE(fetcher->waitForRequests(2));
  int changes = 0;
  // Observing begins after the start has settled, so a counted change could only come from the
  // background answer.
  auto token = model->observe([&] { ++changes; });
  fetcher->answer(1, policy("1.0"));
  // The phase is expected to stay the same, so the stored policy is the visible sign that the
  // answer was processed. The drain then runs whatever is still queued before the phase is
  // checked.
  ASSERT_TRUE(pumpUntil([&] { return cache.loadPolicy().has_value(); }));
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(model->phase(), AppForceUpdatePhase::passed());
  EXPECT_EQ(changes, 0);
}

TEST_F(ForceUpdate, CachedRequirementBlocksAtOnceAndOnlyAFetchLiftsIt) {
  cache.savePolicy(policy("1.5"), clock.now() - std::chrono::hours(24 * 400));  // of any age
  auto model = make();
  start(*model);
  // Nothing has been pumped or answered yet, so the block must come from the cache during
  // `start()` itself. An age of 400 days does not weaken it.
  EXPECT_EQ(model->phase().kase, Phase::required);  // before any answer
  ASSERT_TRUE(fetcher->waitForRequests(1));
  // With a cached requirement there is no short foreground fetch; the first request is already the
  // one with the time-out of 15.
  EXPECT_EQ(fetcher->timeouts(), std::vector<double>{15});
  fetcher->fail(0);
  ASSERT_TRUE(pumpUntil([&] { return started; }));
  EXPECT_EQ(model->phase().kase, Phase::required);
  kelmar::testing::testMainThread().drain();
  // Unlike a failed foreground fetch, a failed revalidation is not followed by another request;
  // the block simply stays.
  EXPECT_EQ(fetcher->count(), 1u);

  // A later start of a new gate revalidates and a passing policy lifts the block.
  started = false;
  // The failed fetch stored nothing, so this gate finds the same cached 1.5 and starts blocked
  // too. The answer 1.4 equals the installed 1.4.0 and has no build rule, so it passes and lifts
  // the block.
  auto second = make();
  start(*second);
  ASSERT_TRUE(fetcher->waitForRequests(2));
  fetcher->answer(1, policy("1.4"));
  ASSERT_TRUE(pumpUntil([&] { return started; }));
  EXPECT_EQ(second->phase(), AppForceUpdatePhase::passed());
}

TEST_F(ForceUpdate, UnusableCachesCountAsNone) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"other environment",
       [&] {
         // Writes to the same file under a different scope, so the entry is well formed and only
         // the scope check can reject it.
         AppUpdatePolicyCacheStore(cache.cacheURL(), {"staging", scope.apiBaseURL}).savePolicy(policy("1.5"), clock.now());
       }},
      {"other API base",
       [&] {
         AppUpdatePolicyCacheStore(cache.cacheURL(), {"prod", *net::URL::parse("https://other.example/")})
             .savePolicy(policy("1.5"), clock.now());
       }},
      {"corrupt file", [&] { kelmar::testing::writeFile(cache.cacheURL(), "{not json"); }},
      {"entry without a scope",
       [&] {
         auto entry = AppUpdatePolicyCacheStore::encode({policy("1.5"), clock.now(), std::nullopt});
         kelmar::testing::writeFile(cache.cacheURL(), entry.dump());
       }},
  };
  // Counts requests over the whole loop because the fetcher is shared: the first case waits for 1
  // and answers index 0, the fourth waits for 4 and answers index 3.
  size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    started = false;
    auto model = make();
    start(*model);
    // Each prepared entry holds a minimum of 1.5 or is unreadable. Had one been accepted, the
    // phase would be required at this point, so checking shows it was ignored.
    EXPECT_EQ(model->phase().kase, Phase::checking);
    ASSERT_TRUE(fetcher->waitForRequests(++requests));
    EXPECT_EQ(fetcher->request(requests - 1).timeout, 2);  // the foreground fetch, not a revalidation
    fetcher->answer(requests - 1, policy("1.0"));
    ASSERT_TRUE(pumpUntil([&] { return started; }));
    EXPECT_EQ(model->phase(), AppForceUpdatePhase::passed());
  }
}

TEST_F(ForceUpdate, AFailedCacheWriteStillDecides) {
  // The cache's folder is a file: every write fails.
  kelmar::testing::writeFile(dir / "updates", "in the way");
  auto model = make();
  start(*model);
  ASSERT_TRUE(fetcher->waitForRequests(1));
  fetcher->answer(0, policy("1.5"));
  ASSERT_TRUE(pumpUntil([&] { return started; }));
  // The decision comes from the fetched policy itself and not from reading it back out of the
  // cache.
  EXPECT_EQ(model->phase().kase, Phase::required);
}

TEST_F(ForceUpdate, UpdateRequiredAnswersFetchOnceAndMayBlock) {
  auto model = make();
  start(*model);
  ASSERT_TRUE(fetcher->waitForRequests(1));
  fetcher->answer(0, policy("1.0"));
  ASSERT_TRUE(pumpUntil([&] { return started; }));
  ASSERT_EQ(model->phase(), AppForceUpdatePhase::passed());

  // Two 426 answers in quick succession: one fetch.
  post426();
  post426();
  kelmar::testing::testMainThread().drain();
  ASSERT_TRUE(fetcher->waitForRequests(2));
  EXPECT_TRUE(model->isHandlingUpdateRequired());
  // The flag stays set from the first 426 until its fetch has been handled, and further
  // notifications in that time are dropped rather than queued.
  post426();
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(fetcher->count(), 2u);
  EXPECT_EQ(fetcher->request(1).timeout, 15);

  fetcher->answer(1, policy("1.5"));
  // The flag clears only once the reaction is over, so the phase can be checked straight after
  // this wait.
  ASSERT_TRUE(pumpUntil([&] { return !model->isHandlingUpdateRequired(); }));
  EXPECT_EQ(model->phase().kase, Phase::required);

  // Blocked already: a 426 causes no fetch.
  post426();
  kelmar::testing::testMainThread().drain();
  EXPECT_FALSE(model->isHandlingUpdateRequired());
  EXPECT_EQ(fetcher->count(), 2u);
}

// A 426 alone is no proof that an update is required. The gate asks for the policy, uses the
// cached one if the fetch fails, and leaves its phase alone if there is neither.
TEST_F(ForceUpdate, UpdateRequiredFallsBackToTheCacheAndNeverBlocksOnItsOwn) {
  auto model = make();  // not started: still checking
  post426();
  ASSERT_TRUE(fetcher->waitForRequests(1));
  fetcher->fail(0);
  ASSERT_TRUE(pumpUntil([&] { return !model->isHandlingUpdateRequired(); }));
  EXPECT_EQ(model->phase().kase, Phase::checking);  // no policy at all: unchanged

  cache.savePolicy(policy("1.5"), clock.now());
  post426();
  ASSERT_TRUE(fetcher->waitForRequests(2));
  fetcher->fail(1);
  ASSERT_TRUE(pumpUntil([&] { return !model->isHandlingUpdateRequired(); }));
  EXPECT_EQ(model->phase().kase, Phase::required);  // the cached policy decided
}

// Only a fetched policy lifts a block: a foreground fetch that fails after a 426
// reaction blocked the window leaves it blocked, and so does a passing background answer.
TEST_F(ForceUpdate, TheFetchThatEndsLastDecides) {
  auto model = make();
  start(*model);
  ASSERT_TRUE(fetcher->waitForRequests(1));  // foreground
  post426();
  ASSERT_TRUE(fetcher->waitForRequests(2));  // reaction
  fetcher->answer(1, policy("1.5"));
  ASSERT_TRUE(pumpUntil([&] { return model->phase().kase == Phase::required; }));
  // Keeps the whole phase, so the later comparisons also notice a changed requirement and not just
  // a changed case.
  const auto blocked = model->phase();
  fetcher->fail(0);
  ASSERT_TRUE(pumpUntil([&] { return started; }));
  EXPECT_EQ(model->phase(), blocked);
  ASSERT_TRUE(fetcher->waitForRequests(3));  // the background refresh only ever blocks
  fetcher->answer(2, policy("1.0"));
  // The reaction has already stored 1.5, so checking only that a policy exists would succeed at
  // once. Waiting for the content 1.0 shows that the background answer was handled.
  ASSERT_TRUE(pumpUntil([&] { return cache.loadPolicy() == policy("1.0"); }));
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(model->phase(), blocked);

  // A foreground answer that ends last decides either way.
  auto lifted = make();
  start(*lifted);
  ASSERT_TRUE(fetcher->waitForRequests(4));
  // The first gate is still alive and hears this too, but it is blocked and so fetches nothing.
  // Request index 4 therefore belongs to the new gate.
  post426();
  ASSERT_TRUE(fetcher->waitForRequests(5));
  fetcher->answer(4, policy("1.5"));
  ASSERT_TRUE(pumpUntil([&] { return lifted->phase().kase == Phase::required; }));
  fetcher->answer(3, policy("1.0"));
  ASSERT_TRUE(pumpUntil([&] { return lifted->phase().kase == Phase::passed; }));
}

TEST_F(ForceUpdate, AReleasedGateIgnoresLateAnswers) {
  auto model = make();
  start(*model);
  ASSERT_TRUE(fetcher->waitForRequests(1));
  // The gate is destroyed while its fetch is still waiting. The answer at the end lets that fetch
  // finish with no gate left to receive it.
  model.reset();
  post426();  // no longer subscribed
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(fetcher->count(), 1u);
  fetcher->answer(0, policy("1.5"));
}

}  // namespace
}  // namespace kelmar::app
