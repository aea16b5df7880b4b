// The token provider's refresh rules over a real session store (in-memory secret
// storage) and a scripted refresher, on a manual clock.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "account/AccountTestSupport.h"
#include "account/StoredAuthSessionTokenProvider.h"
#include "account/SupabaseAuthClientError.h"
#include "net/URLSession.h"
#include "async/Cancellation.h"
#include "platform/NotificationCenter.h"

namespace kelmar::account {
namespace {

using namespace std::chrono_literals;

// Checks when a token provider hands out the stored access token, when it refreshes first, and
// what a refresh's outcome leaves in the store. The store is real but sits on a string in memory,
// and the refresher plays back steps that a test queues, so a step can also change the store while
// a refresh is under way. The fixture wires these to a manual clock and counts the store's change
// notifications. A test saves a session, queues steps, calls token(), and then looks at the result
// and at the store.
class MemoryStorage final : public AuthSessionSecureStorage {
 public:
  std::optional<std::string> data;
  std::optional<std::string> read() override { return data; }
  void write(std::string_view d) override { data = std::string(d); }
  void deleteItem() override { data.reset(); }
};

class ScriptedRefresher final : public AuthSessionRefreshing {
 public:
  // Each call runs the next step; a step may change the store (as another caller would).
  std::deque<std::function<AuthSession(const AuthSession&)>> steps;
  std::vector<AuthSession> seen;
  AuthSession refresh(const AuthSession& session, async::WallTime, std::stop_token stop) override {
    // Cancellation is checked before the call is recorded or a step is taken, so a stopped call
    // changes neither list.
    async::throwIfCancelled(stop);
    seen.push_back(session);
    // A call beyond the queued steps throws instead of making up a session.
    if (steps.empty()) throw std::logic_error("unexpected refresh");
    // The step leaves the queue before it runs, so one that throws is used up too and the next
    // call gets the next step.
    auto step = std::move(steps.front());
    steps.pop_front();
    return step(session);
  }
};

class TokenProviderTest : public ::testing::Test {
 protected:
  TokenProviderTest() {
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        AuthSessionStore::changedNotification, [this](const platform::Notification&) { ++changes_; });
  }
  std::optional<std::string> token() { return provider_.accessToken(); }
  // The expiry is counted from the manual clock: 0s gives a session that ends at this very moment,
  // well inside the leeway.
  AuthSession expiringIn(std::chrono::seconds left, std::string access = "access-1", std::string refresh = "refresh-1") {
    return test::session("user-1", std::move(access), std::move(refresh), clock_.now() + left);
  }
  // An hour of life keeps the result far outside the leeway, so it can be used without another
  // refresh.
  AuthSession renewed(std::string suffix, std::string user = "user-1") {
    return test::session(std::move(user), "access-" + suffix, "refresh-" + suffix, clock_.now() + 3600s);
  }
  static std::function<AuthSession(const AuthSession&)> fail(SupabaseAuthClientError error) {
    // The return type is spelled out because a lambda that only throws would be deduced as void
    // and would not convert to the step type. The error is captured by value, as the step runs
    // after fail() has returned.
    return [error](const AuthSession&) -> AuthSession { throw error; };
  }

  async::ManualClock clock_;
  std::shared_ptr<MemoryStorage> storage_ = std::make_shared<MemoryStorage>();
  std::shared_ptr<AuthSessionStore> store_ = std::make_shared<AuthSessionStore>(storage_);
  std::shared_ptr<ScriptedRefresher> refresher_ = std::make_shared<ScriptedRefresher>();
  // Members are initialised in the order they are declared, so the clock, store and refresher must
  // stay above the provider built from them. The 60 is the leeway in seconds.
  StoredAuthSessionTokenProvider provider_{store_, refresher_, 60, clock_};
  int changes_ = 0;
  platform::NotificationCenter::Token token_;
};

TEST_F(TokenProviderTest, UsesTheStoredTokenWhileMoreThanTheLeewayIsLeft) {
  EXPECT_EQ(token(), std::nullopt);  // nothing stored
  // 61 seconds left is one more than the leeway of 60, the nearest whole second at which the
  // stored token is still used.
  store_->save(expiringIn(61s));
  EXPECT_EQ(token(), "access-1");
  EXPECT_TRUE(refresher_->seen.empty());
}

TEST_F(TokenProviderTest, RefreshesAtTheLeewayAndSavesTheNewSession) {
  // Exactly 60 seconds left already counts as too little.
  store_->save(expiringIn(60s));
  // The save above is a change of its own, so the count starts again to leave just the provider's
  // save.
  changes_ = 0;
  refresher_->steps.push_back([&](const AuthSession&) { return renewed("2"); });
  EXPECT_EQ(token(), "access-2");
  EXPECT_EQ(store_->load()->refreshToken, "refresh-2");
  EXPECT_EQ(changes_, 1);
}

TEST_F(TokenProviderTest, BlankTokensCountAsMissing) {
  // There is an hour left, so the blank access token alone causes the refresh.
  store_->save(expiringIn(3600s, "   "));
  refresher_->steps.push_back([&](const AuthSession&) { return renewed("2"); });
  EXPECT_EQ(token(), "access-2");

  // The refresh token is blank as well and no step is queued: the provider must give up without
  // calling the refresher.
  store_->save(expiringIn(3600s, " ", "\n"));
  EXPECT_EQ(token(), std::nullopt);
  EXPECT_TRUE(store_->load());  // nothing to refresh with, but nothing is removed either
}

TEST_F(TokenProviderTest, DeadRefreshTokenSignsOutLocally) {
  using Case = SupabaseAuthClientError::Case;
  // These four errors mean that the session cannot be renewed, so the answer is no token, not an
  // exception.
  for (auto error : {SupabaseAuthClientError::httpStatus(400, "invalid grant"), SupabaseAuthClientError(Case::missingSessionToken),
                     SupabaseAuthClientError(Case::missingRefreshToken), SupabaseAuthClientError(Case::missingUserID)}) {
    // The round before removed its session, so a new one is needed here.
    store_->save(expiringIn(0s));
    changes_ = 0;
    refresher_->steps.push_back(fail(error));
    EXPECT_EQ(token(), std::nullopt) << error.description();
    EXPECT_FALSE(store_->load()) << error.description();
    EXPECT_EQ(changes_, 1);
  }
}

TEST_F(TokenProviderTest, OtherRefreshFailuresAreThrownAndKeepTheSession) {
  // A 401 from the refresh is not read as a dead token, unlike a 400: it is thrown on and the
  // session stays for a later try.
  std::vector<std::function<AuthSession(const AuthSession&)>> failures = {
      fail(SupabaseAuthClientError::httpStatus(500, "down")),
      fail(SupabaseAuthClientError::httpStatus(401, "")),
      fail(SupabaseAuthClientError(SupabaseAuthClientError::Case::missingConfiguration)),
      [](const AuthSession&) -> AuthSession { throw net::URLError(net::URLError::Code::notConnectedToInternet); },
  };
  for (auto& failure : failures) {
    store_->save(expiringIn(0s));
    refresher_->steps.push_back(failure);
    EXPECT_ANY_THROW(token());
    EXPECT_TRUE(store_->load());
  }
  std::stop_source cancelled;
  cancelled.request_stop();
  // The last round left an expired session, so a refresh is due. The refresher tests the stop
  // before its empty queue, so a call that gets that far ends as cancelled and not as an unplanned
  // refresh.
  EXPECT_THROW(provider_.accessToken(clock_.now(), cancelled.get_token()), CancellationError);
  EXPECT_TRUE(store_->load());
}

TEST_F(TokenProviderTest, DeadTokenAfterAnotherCallerRenewedUsesTheRenewedSession) {
  store_->save(expiringIn(0s));
  // Another caller renews while this refresh runs, then this one hears 400.
  refresher_->steps.push_back([&](const AuthSession&) -> AuthSession {
    // The save must come before the throw, so that the store already holds another refresh token
    // when the provider handles the 400.
    store_->save(renewed("other"));
    throw SupabaseAuthClientError::httpStatus(400, "already used");
  });
  EXPECT_EQ(token(), "access-other");
  EXPECT_EQ(store_->load()->refreshToken, "refresh-other");

  // Renewed but itself near expiry: it is refreshed first.
  store_->save(expiringIn(0s));
  refresher_->steps.push_back([&](const AuthSession&) -> AuthSession {
    // 30 seconds is under the leeway of 60, so the other caller's session cannot be handed out as
    // it is.
    store_->save(test::session("user-1", "access-x", "refresh-x", clock_.now() + 30s));
    throw SupabaseAuthClientError::httpStatus(400, "already used");
  });
  refresher_->steps.push_back([&](const AuthSession& s) {
    // The second refresh must start from the stored session, not from the one that has just been
    // refused.
    EXPECT_EQ(s.refreshToken, "refresh-x");
    return renewed("y");
  });
  EXPECT_EQ(token(), "access-y");
  EXPECT_EQ(store_->load()->refreshToken, "refresh-y");
}

TEST_F(TokenProviderTest, RenewedSessionIsKeptWhenItsOwnRefreshFailsOffline) {
  store_->save(expiringIn(0s));
  refresher_->steps.push_back([&](const AuthSession&) -> AuthSession {
    store_->save(test::session("user-1", "access-x", "refresh-x", clock_.now() + 30s));
    throw SupabaseAuthClientError::httpStatus(400, "already used");
  });
  refresher_->steps.push_back(
      [](const AuthSession&) -> AuthSession { throw net::URLError(net::URLError::Code::notConnectedToInternet); });
  // The failure of the follow-up refresh gives no token, while the same network error on a first
  // refresh is thrown. The 400 belonged to the older session, so it must not remove this one.
  EXPECT_EQ(token(), std::nullopt);
  ASSERT_TRUE(store_->load());
  EXPECT_EQ(store_->load()->refreshToken, "refresh-x");
}

TEST_F(TokenProviderTest, SignOutOrAnotherUserDuringTheRefreshDropsTheResult) {
  store_->save(expiringIn(0s));
  refresher_->steps.push_back([&](const AuthSession&) {
    // The store is empty by the time the refresh succeeds. Saving its result would sign the user
    // in again.
    store_->clear();
    return renewed("2");
  });
  EXPECT_EQ(token(), std::nullopt);
  EXPECT_FALSE(store_->load());

  store_->save(expiringIn(0s));
  refresher_->steps.push_back([&](const AuthSession&) -> AuthSession {
    // The 400 is about user-1's token, but the store now holds user-2, whose token must be neither
    // returned nor removed.
    store_->save(renewed("b", "user-2"));
    throw SupabaseAuthClientError::httpStatus(400, "");
  });
  EXPECT_EQ(token(), std::nullopt);
  EXPECT_EQ(store_->load()->userID, "user-2");  // the other user's session is not removed
}

TEST_F(TokenProviderTest, RefreshedSessionOfAnotherUserIsRefused) {
  store_->save(expiringIn(0s));
  refresher_->steps.push_back([&](const AuthSession&) { return renewed("2", "user-9"); });
  try {
    token();
    // Reached only when token() returns. An exception of another type passes the handler and fails
    // the test as well.
    ADD_FAILURE() << "no error";
  } catch (const SupabaseAuthClientError& e) {
    EXPECT_EQ(e.kase(), SupabaseAuthClientError::Case::invalidResponse);
  }
  // The stored session is still the one from before the refresh, so user-9's tokens were not
  // saved.
  EXPECT_EQ(store_->load()->refreshToken, "refresh-1");
}

TEST_F(TokenProviderTest, RefreshedTokenThatIsAlreadyNearExpiryIsSavedButNotUsed) {
  store_->save(expiringIn(0s));
  refresher_->steps.push_back(
      [&](const AuthSession&) { return test::session("user-1", "access-2", "refresh-2", clock_.now() + 30s); });
  // With 30 seconds left the new token falls under the leeway too. The session is stored all the
  // same, so the next refresh starts from refresh-2.
  EXPECT_EQ(token(), std::nullopt);
  EXPECT_EQ(store_->load()->refreshToken, "refresh-2");
}

}  // namespace
}  // namespace kelmar::account
