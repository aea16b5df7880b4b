// The release notes: each release's standing against the running build, the seen
// marker and its first-run rule, the "New" badge, and when the feed is fetched.
#include <gtest/gtest.h>

#include <mutex>

#include "async/MainThread.h"
#include "app/shell/AppUpdatesViewModel.h"
#include "support/TestSupport.h"

namespace kelmar::app {
namespace {

using namespace std::chrono_literals;
using account::AppRelease;
using account::AppReleaseFeed;

AppRelease release(std::string version, std::optional<std::string> build, bool isLatest = false) {
  AppRelease r;
  // The id has to be built before `version` and `build` are moved from. Build 112 of 1.4.0 gives
  // "1.4.0-112", and a release without a build ends in "-none".
  r.id = version + "-" + build.value_or("none");
  r.version = std::move(version);
  r.buildNumber = std::move(build);
  r.isLatest = isLatest;
  return r;
}

// Gives the same scripted result to every call until the test changes it. `feed` and `failure` are
// set without the lock, so change them only while no request is running.
class ScriptedFeed : public account::AppReleaseFetching {
 public:
  struct Request {
    std::string platform, channel, locale;
    int limit;
  };
  AppReleaseFeed fetchReleases(const std::string& platform, const std::string& channel, const std::string& locale,
                               int limit, std::stop_token) const override {
    std::lock_guard lock(mutex_);
    // Recorded before a possible throw, so failed requests count as well.
    requests.push_back({platform, channel, locale, limit});
    if (failure) std::rethrow_exception(failure);
    return feed;
  }
  size_t count() const {
    std::lock_guard lock(mutex_);
    return requests.size();
  }
  mutable std::vector<Request> requests;
  AppReleaseFeed feed;
  // Null means that requests succeed and return `feed`.
  std::exception_ptr failure;

 private:
  mutable std::mutex mutex_;
};

class ReleaseNotes : public ::testing::Test {
 protected:
  kelmar::testing::TempDir dir;
  platform::UserDefaults defaults{dir / "defaults.json"};
  std::shared_ptr<ScriptedFeed> fetcher = std::make_shared<ScriptedFeed>();
  async::ManualClock clock;
  InstalledAppVersion installed{"1.4.0", "112"};

  // The model receives `installed` when it is made, so a test that changes the build makes a new
  // model afterwards. `usedBefore` stands for whether the application had been used before this
  // start.
  std::unique_ptr<AppUpdatesViewModel> make(bool usedBefore = true) {
    return std::make_unique<AppUpdatesViewModel>(fetcher, installed, "stable", defaults,
                                                 [usedBefore] { return usedBefore; }, clock);
  }
  // The callback also runs when the model decides that no fetch is needed, so this returns in both
  // cases; `count()` tells them apart.
  void load(AppUpdatesViewModel& model, std::optional<std::string> locale, std::optional<double> maxAge) {
    bool done = false;
    model.loadIfNeeded(std::move(locale), maxAge, clock.now(), [&] { done = true; });
    ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return done; }, 10s));
  }
};

// Installed needs the exact version and build text. Otherwise the version is compared before the
// build: 1.3.9 with build 999 is previous although 999 is above 112. A higher release is available
// if it is marked latest, and merely newer if not.
TEST_F(ReleaseNotes, StatusAgainstTheRunningBuild) {
  auto model = make();
  struct Case {
    AppRelease release;
    AppUpdateReleaseStatus expected;
  } cases[] = {
      {release("1.4.0", "112"), AppUpdateReleaseStatus::installed},
      {release("1.4.0", std::nullopt), AppUpdateReleaseStatus::previous},  // the empty build is lower
      {release("1.4.1", "1", true), AppUpdateReleaseStatus::available},
      {release("1.4.1", "1", false), AppUpdateReleaseStatus::newer},
      {release("1.4", "112"), AppUpdateReleaseStatus::previous},  // the same by comparison, written differently
      {release("1.4.0", "113"), AppUpdateReleaseStatus::newer},
      {release("1.3.9", "999", true), AppUpdateReleaseStatus::previous},
      {release("1.4.0-beta2", "1"), AppUpdateReleaseStatus::newer},  // 1.4.0.2
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release.version + " " + c.release.buildNumber.value_or("(none)"));
    EXPECT_EQ(model->status(c.release), c.expected);
  }
  EXPECT_EQ(title(AppUpdateReleaseStatus::installed), "Installed");
  EXPECT_EQ(title(AppUpdateReleaseStatus::available), "Available");
  EXPECT_EQ(title(AppUpdateReleaseStatus::newer), "Newer");
  EXPECT_EQ(title(AppUpdateReleaseStatus::previous), "Previous");
  EXPECT_EQ(model->title(release("1.4.0", "112")), "Kelmar 1.4.0.112");
  // Without a build the title ends after the version, with no trailing dot.
  EXPECT_EQ(model->title(release("1.5", std::nullopt)), "Kelmar 1.5");
}

TEST_F(ReleaseNotes, SeenMarkerAndFirstRun) {
  // A first start (never used before): the running build counts as seen.
  {
    auto model = make(false);
    EXPECT_FALSE(model->hasUnseenReleaseNotes());
    EXPECT_FALSE(model->showsNewBadge());
    EXPECT_EQ(defaults.string(AppUpdatesViewModel::kSeenReleaseNotesVersionKey), "1.4.0.112");
  }
  // Removing the marker recreates the state of a user who ran the application before markers were
  // stored.
  defaults.remove(AppUpdatesViewModel::kSeenReleaseNotesVersionKey);
  // Used before without a marker: unseen, nothing stored.
  {
    auto model = make(true);
    EXPECT_TRUE(model->hasUnseenReleaseNotes());
    EXPECT_TRUE(model->showsNewBadge());
    EXPECT_FALSE(defaults.string(AppUpdatesViewModel::kSeenReleaseNotesVersionKey));
    model->markReleaseNotesSeen();
    EXPECT_FALSE(model->showsNewBadge());
  }
  // The marker names the running build: off until the build changes.
  EXPECT_FALSE(make(true)->hasUnseenReleaseNotes());
  installed.build = "113";
  EXPECT_TRUE(make(false)->hasUnseenReleaseNotes());  // a stored marker wins over the first-run rule
}

TEST_F(ReleaseNotes, BadgeForAnAvailableUpdate) {
  // A first run counts the running build as seen, which keeps the badge off at first. When it
  // appears later, only the update can be the cause.
  auto model = make(false);
  fetcher->feed.releases = {release("1.4.0", "112")};
  load(*model, "en", std::nullopt);
  EXPECT_FALSE(model->hasAvailableUpdate());
  EXPECT_FALSE(model->showsNewBadge());
  fetcher->feed.latest = release("1.4.1", "1", true);
  bool done = false;
  // A plain load would be skipped here, because "en" has already been loaded and no maximum age is
  // given; `refresh` fetches regardless.
  model->refresh("en", [&] { done = true; });
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return done; }, 10s));
  EXPECT_TRUE(model->hasAvailableUpdate());
  EXPECT_TRUE(model->showsNewBadge());
  model->markReleaseNotesSeen();
  EXPECT_TRUE(model->showsNewBadge());  // the update itself still shows it
}

TEST_F(ReleaseNotes, FeedIsCutToTenAndItsLatestDefaultsToTheFirst) {
  auto model = make();
  // Builds 25 releases from 1.30 down to 1.6. The scripted feed ignores the requested limit, so
  // the model itself must cut the list to ten, 1.30 to 1.21. With no latest release set in the
  // feed, the first one stands in.
  for (int i = 0; i < 25; ++i) fetcher->feed.releases.push_back(release("1." + std::to_string(30 - i), "1"));
  load(*model, "de", std::nullopt);
  ASSERT_EQ(fetcher->requests.size(), 1u);
  EXPECT_EQ(fetcher->requests[0].platform, "macos");
  EXPECT_EQ(fetcher->requests[0].channel, "stable");
  EXPECT_EQ(fetcher->requests[0].locale, "de");
  EXPECT_EQ(fetcher->requests[0].limit, 10);
  ASSERT_EQ(model->releases().size(), 10u);
  EXPECT_EQ(model->releases().front().version, "1.30");
  EXPECT_EQ(model->releases().back().version, "1.21");
  EXPECT_EQ(model->latestRelease()->version, "1.30");
  EXPECT_FALSE(model->isLoading());
}

TEST_F(ReleaseNotes, LoadIfNeededByLocaleAndAge) {
  auto model = make();
  fetcher->feed.releases = {release("1.4.0", "112")};
  load(*model, "en", std::nullopt);
  load(*model, "en", std::nullopt);
  EXPECT_EQ(fetcher->count(), 1u);  // once per locale without a maximum age
  load(*model, "fr", std::nullopt);
  EXPECT_EQ(fetcher->count(), 2u);

  clock.advance(29s);
  load(*model, "fr", 30);
  EXPECT_EQ(fetcher->count(), 2u);
  // This brings the age to exactly 30 seconds. The limit is inclusive: 29 still uses the loaded
  // feed, 30 fetches again.
  clock.advance(1s);
  load(*model, "fr", 30);  // 30 s after the last success
  EXPECT_EQ(fetcher->count(), 3u);

  // A failure keeps the releases, shows its message, and the next call tries again.
  fetcher->failure = std::make_exception_ptr(account::AppUpdatesClientError::httpStatus(503));
  // The new locale forces the fourth request, which fails. The failure does not mark "it" as
  // loaded, so the same call below makes the fifth, and its success clears the message.
  load(*model, "it", std::nullopt);
  EXPECT_EQ(model->errorMessage(), "Update check failed with HTTP 503.");
  EXPECT_EQ(model->releases().size(), 1u);
  fetcher->failure = nullptr;
  load(*model, "it", std::nullopt);
  EXPECT_EQ(fetcher->count(), 5u);
  EXPECT_FALSE(model->errorMessage());
}

TEST_F(ReleaseNotes, AFailedFirstRequestIsRetried) {
  auto model = make();
  fetcher->failure = std::make_exception_ptr(account::AppUpdatesClientError::invalidResponse());
  load(*model, "en", 3600);
  EXPECT_EQ(model->errorMessage(), "Kelmar could not read the update response.");
  // A failed attempt still counts as loaded in this flag, so it does not tell whether any releases
  // are present. The retry below goes ahead regardless.
  EXPECT_TRUE(model->hasLoaded());
  fetcher->failure = nullptr;
  load(*model, "en", std::nullopt);
  EXPECT_EQ(fetcher->count(), 2u);
}

TEST_F(ReleaseNotes, OneRequestAtATime) {
  auto model = make();
  int completions = 0;
  model->refresh("en", [&] { ++completions; });
  EXPECT_TRUE(model->isLoading());
  // The second callback runs inside this call, so the count is 1 while the first request is still
  // open. A caller cannot take its callback as a sign that new data arrived.
  model->refresh("en", [&] { ++completions; });  // dropped: over at once
  EXPECT_EQ(completions, 1);
  EXPECT_TRUE(model->isLoading());
  ASSERT_TRUE(kelmar::testing::testMainThread().runUntil([&] { return !model->isLoading(); }, 10s));
  // Runs anything still queued once loading has ended, so the first callback is sure to be counted
  // before the check for 2.
  kelmar::testing::testMainThread().drain();
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(fetcher->count(), 1u);
}

TEST_F(ReleaseNotes, ErrorMessages) {
  EXPECT_EQ(AppUpdatesViewModel::errorMessage(std::make_exception_ptr(account::AppUpdatesClientError::httpStatus(404))),
            "Update check failed with HTTP 404.");
  // An error with its own message is shown unchanged, while an HTTP status is put into a sentence.
  EXPECT_EQ(AppUpdatesViewModel::errorMessage(std::make_exception_ptr(Error("test", 1, "The network is down."))),
            "The network is down.");
}

}  // namespace
}  // namespace kelmar::app
