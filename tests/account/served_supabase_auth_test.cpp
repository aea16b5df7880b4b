// Acceptance of a served sign-in project, its lenient reading, and the recheck throttle.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "account/ServedSupabaseAuth.h"
#include "async/Clock.h"

namespace kelmar::account {
namespace {

using namespace std::chrono_literals;

// The length counts only the characters after the prefix, which is how the limits below are meant:
// key(8) is 23 characters long in all.
std::string key(size_t length) { return "sb_publishable_" + std::string(length, 'a'); }

TEST(ServedSupabaseAuthValidation, AcceptsOnlyAPlainHostedProject) {
  struct Case {
    std::string environment, url, key;
    std::optional<std::string> accepted;  // the resulting URL
  };
  // The environment is trimmed and compared without regard to case, and an accepted URL comes back
  // with a lowercase host and no trailing slash. Anything beyond scheme and host is refused even
  // when it changes nothing, such as the default port 443 or a bare "?" or "#". The key needs 8 to
  // 200 characters after its prefix, so 7 and 201 mark the two edges; it is neither trimmed nor
  // folded to lowercase.
  const Case cases[] = {
      {"prod", "https://abc.supabase.co", key(8), "https://abc.supabase.co"},
      {"  PROD \n", "https://abc.supabase.co", key(8), "https://abc.supabase.co"},
      {"dev", "https://abc.supabase.co", key(8), std::nullopt},
      {"prod", "https://ABC.Supabase.CO", key(8), "https://abc.supabase.co"},
      {"prod", "https://abc.supabase.co/", key(8), "https://abc.supabase.co"},
      {"prod", "https://abc.supabase.co/rest", key(8), std::nullopt},
      {"prod", "http://abc.supabase.co", key(8), std::nullopt},
      {"prod", "https://abc.supabase.co:443", key(8), std::nullopt},
      {"prod", "https://user@abc.supabase.co", key(8), std::nullopt},
      {"prod", "https://user:pw@abc.supabase.co", key(8), std::nullopt},
      {"prod", "https://abc.supabase.co?x=1", key(8), std::nullopt},
      {"prod", "https://abc.supabase.co?", key(8), std::nullopt},
      {"prod", "https://abc.supabase.co#", key(8), std::nullopt},
      {"prod", "https://supabase.co", key(8), std::nullopt},
      {"prod", "https://.supabase.co", key(8), std::nullopt},
      {"prod", "https://abc.supabase.co.evil.example", key(8), std::nullopt},
      {"prod", "https://abcsupabase.co", key(8), std::nullopt},
      // Host characters the URL grammar allows but a DNS name never has.
      {"prod", "https://ev%69l.supabase.co", key(8), std::nullopt},
      {"prod", "https://a!b.supabase.co", key(8), std::nullopt},
      {"prod", "https://a_b.supabase.co", key(8), std::nullopt},
      {"prod", "https://-abc.supabase.co", key(8), std::nullopt},
      {"prod", "https://abc..supabase.co", key(8), std::nullopt},
      {"prod", "https://[::1].supabase.co", key(8), std::nullopt},
      {"prod", "not a url", key(8), std::nullopt},
      {"prod", "https://abc.supabase.co", key(7), std::nullopt},
      {"prod", "https://abc.supabase.co", key(200), "https://abc.supabase.co"},
      {"prod", "https://abc.supabase.co", key(201), std::nullopt},
      {"prod", "https://abc.supabase.co", key(8) + " ", std::nullopt},
      {"prod", "https://abc.supabase.co", key(8) + "\n", std::nullopt},
      {"prod", "https://abc.supabase.co", "SB_PUBLISHABLE_aaaaaaaa", std::nullopt},
      {"prod", "https://abc.supabase.co", "sb_publishable_aaaa-_09Z", "https://abc.supabase.co"},
      {"prod", "https://abc.supabase.co", "sb_publishable_aaaa.aaaa", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = ServedSupabaseAuth{c.environment, c.url, c.key}.validated("prod");
    SCOPED_TRACE(c.environment + " " + c.url + " " + c.key);
    // This has to be an ASSERT: once both sides agree, a result implies an expected URL, so
    // reading c.accepted below cannot hit an empty optional.
    ASSERT_EQ(result.has_value(), c.accepted.has_value());
    if (result) {
      EXPECT_EQ(result->url.absoluteString(), *c.accepted);
      EXPECT_EQ(result->publishableKey, c.key);
    }
  }
}

// The lenient reader turns a malformed value into an empty optional, while the strict one throws
// for the same input. The last entry of the bad list is a JSON null, so a field that is present
// but null is covered as well as an object with missing or mistyped members.
TEST(ServedSupabaseAuthDecoding, LenientReadingNeverFailsStrictReadingDoes) {
  const nlohmann::json good = {{"environment", "prod"}, {"url", "https://a.supabase.co"}, {"publishableKey", "k"}};
  EXPECT_EQ(LenientServedSupabaseAuth::fromJSON(good).value,
            (ServedSupabaseAuth{"prod", "https://a.supabase.co", "k"}));
  EXPECT_EQ(ServedSupabaseAuth::fromJSON(good).toJSON(), good);

  nlohmann::json missingKey = good;
  missingKey.erase("publishableKey");
  nlohmann::json wrongKind = good;
  wrongKind["url"] = 5;
  for (const auto& bad : {missingKey, wrongKind, nlohmann::json::object(), nlohmann::json("text"), nlohmann::json()}) {
    EXPECT_FALSE(LenientServedSupabaseAuth::fromJSON(bad).value) << bad.dump();
    EXPECT_ANY_THROW(ServedSupabaseAuth::fromJSON(bad)) << bad.dump();
  }
}

// The window is measured from the start of the last fetch. With the first at T, a call at T+10 is
// skipped, one at T-50 is skipped although its time lies before the fetch, and one at T+30 runs,
// so the bound itself is already outside the window.
TEST(RecheckThrottle, SpacesFetchesThirtySecondsFromTheStartOfTheLast) {
  ServedSupabaseAuth::RecheckThrottle throttle;
  async::ManualClock clock;
  int fetches = 0;
  auto count = [&] { ++fetches; };
  auto failing = [&] {
    ++fetches;
    throw std::runtime_error("offline");
  };

  // The exception must stay inside run, since one that escaped would end this test here.
  throttle.run(clock.now(), failing);  // a failed check counts like a successful one
  EXPECT_EQ(fetches, 1);
  clock.advance(10s);
  throttle.run(clock.now(), count);
  EXPECT_EQ(fetches, 1);
  throttle.run(clock.now() - 60s, count);  // a time before the last check is inside the window
  EXPECT_EQ(fetches, 1);
  clock.advance(20s);  // exactly 30 seconds after the first start
  throttle.run(clock.now(), count);
  EXPECT_EQ(fetches, 2);
}

TEST(RecheckThrottle, ConcurrentCallersShareOneFetchAndAllWaitForIt) {
  ServedSupabaseAuth::RecheckThrottle throttle;
  async::ManualClock clock;
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> fetches{0};
  std::atomic<int> returned{0};

  auto fetch = [&] {
    // Counting before blocking lets the main thread see that the fetch is under way, so the
    // joiners start only while it is running.
    ++fetches;
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return release; });
  };
  std::vector<std::thread> callers;
  callers.emplace_back([&] {
    throttle.run(clock.now(), fetch);
    ++returned;
  });
  while (fetches.load() == 0) std::this_thread::yield();
  // A joiner arrives even 40 seconds later: a running fetch is joined, not repeated.
  for (int i = 0; i < 2; ++i)
    callers.emplace_back([&] {
      // At 40 seconds the 30-second window is already over, so only the running fetch can keep
      // this call from starting another.
      throttle.run(clock.now() + 40s, fetch);
      ++returned;
    });
  // Give the joiners time to (wrongly) return or start a second fetch.
  std::this_thread::sleep_for(100ms);
  // Nothing may have returned yet: a joiner waits for the shared fetch and is not turned away at
  // once like a caller inside the window. These checks are EXPECTs because leaving the test early
  // would destroy joinable threads, which terminates the process.
  EXPECT_EQ(returned.load(), 0);
  EXPECT_EQ(fetches.load(), 1);
  {
    // The flag changes under the mutex so that the waiting fetch cannot test it, miss the change
    // and then sleep through the notification.
    std::lock_guard lock(mutex);
    release = true;
  }
  cv.notify_all();
  for (auto& t : callers) t.join();
  EXPECT_EQ(returned.load(), 3);
}

}  // namespace
}  // namespace kelmar::account
