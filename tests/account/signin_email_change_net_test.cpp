/*
 * Runs AppleEmailChangeService between a session store and a test sign-in service that keeps
 * accounts and records requests. signIn() registers an account and stores a matching session, then
 * update() on a service from changer() reads the account, may request a new address and saves what
 * it learned. The tests compare its result, which is true when a change was requested, with the
 * stored session and the recorded requests. One test swaps in the real AuthSessionStore over bytes
 * in memory, because its encoding drops fractions of a second.
 */
#include <gtest/gtest.h>

#include "account/AppleEmailChange.h"
#include "async/Cancellation.h"
#include "signin_support.h"

namespace kelmar::account {
namespace {

using kelmar::testing::SignInService;

const auto kEmailChangeNow = test::at(1'900'000'000);

struct EmailChangeFixture : ::testing::Test {
  SignInService service;
  // Shared with the services built by changer(), so tests see their writes and can change the
  // session under them.
  std::shared_ptr<test::MemorySessionStore> store = std::make_shared<test::MemorySessionStore>();

  // An Apple account as the service reports it, and a stored session of it.
  AuthSession signIn(SignInService::Account account, async::WallTime expiresAt = kEmailChangeNow + std::chrono::hours(1)) {
    // Registered first, because the tokens below are issued for its ID.
    service.addAccount(account);
    auto [access, refresh] = service.issueTokens(account.id);
    AuthSession session = test::session(account.id, access, refresh, expiresAt);
    session.provider = KelmarAccountProvider::apple;
    // A marker: it shows whether a later read kept the stored name or replaced it with one from
    // the service.
    session.displayName = "Kept Name";
    store->stored = session;
    return session;
  }
  // Builds a new service per call, so two updates in one test share nothing but the store and the
  // sign-in service.
  AppleEmailChangeService changer() { return AppleEmailChangeService(store, test::client(service)); }
};

TEST_F(EmailChangeFixture, RequestsTheChangeForAnAccountWithoutAddress) {
  auto start = signIn({.id = "u-apple", .email = "", .confirmed = false});
  EXPECT_TRUE(changer().update(std::string("new@example.com"), kEmailChangeNow));
  auto puts = service.requests("user");
  // The account is read first and the change is sent second, so the PUT is at index 1.
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1].method, "PUT");
  EXPECT_EQ(puts[1].query.at("redirect_to"), "kelmar://auth/email-change/127.0.0.1");
  EXPECT_EQ(nlohmann::json::parse(puts[1].body), nlohmann::json({{"email", "new@example.com"}}));
  ASSERT_TRUE(store->stored);
  // The new address is only pending until it is confirmed and must not appear as the account's
  // email yet.
  EXPECT_FALSE(store->stored->email);
  EXPECT_EQ(store->stored->pendingEmail, "new@example.com");
  EXPECT_EQ(store->stored->accessToken, start.accessToken);

  // Re-reading while the change is still pending keeps it pending.
  EXPECT_FALSE(changer().update(std::nullopt, kEmailChangeNow));
  EXPECT_EQ(store->stored->pendingEmail, "new@example.com");
  EXPECT_FALSE(store->stored->isEmailVerified());
}

TEST_F(EmailChangeFixture, ReadsWhatTheServiceReports) {
  struct Row {
    const char* name;
    SignInService::Account account;
    std::optional<std::string> requested;
    std::optional<std::string> email;
    std::optional<std::string> pending;
    std::string displayName;
  } rows[] = {
      {"confirmed address: no request", {.id = "u1", .email = "a@example.com"}, "other@example.com", "a@example.com", std::nullopt, "Kept Name"},
      {"confirmed but pending same", {.id = "u2", .email = "A@example.com", .newEmail = "a@EXAMPLE.com"}, std::nullopt, std::nullopt, "a@EXAMPLE.com", "Kept Name"},
      {"unconfirmed address", {.id = "u3", .email = "b@example.com", .confirmed = false}, std::nullopt, std::nullopt, std::nullopt, "Kept Name"},
      {"metadata name", {.id = "u4", .email = "c@example.com", .metadata = {{"full_name", "Meta"}}}, std::nullopt, "c@example.com", std::nullopt, "Meta"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    signIn(row.account);
    EXPECT_FALSE(changer().update(row.requested, kEmailChangeNow));
    EXPECT_EQ(store->stored->email, row.email);
    // Address and confirmation time go together: one without the other would be a half-verified
    // session.
    EXPECT_EQ(store->stored->emailConfirmedAt.has_value(), row.email.has_value());
    EXPECT_EQ(store->stored->pendingEmail, row.pending);
    EXPECT_EQ(store->stored->displayName, row.displayName);
  }
  // Covers all rows at once: none of them may send a change, not even the first, which asks for
  // one.
  for (const auto& r : service.requests("user")) EXPECT_EQ(r.method, "GET");
}

TEST_F(EmailChangeFixture, AbortsRatherThanOverwriteANewerSession) {
  signIn({.id = "u-apple", .email = "", .confirmed = false});
  const AuthSession replacement = test::session("someone-else", "a9", "r9");
  // The session is replaced while the account is being read.
  store->onLoad = [&](int load) {
    if (load == 3) store->stored = replacement;
  };
  EXPECT_THROW(changer().update(std::string("new@example.com"), kEmailChangeNow), CancellationError);
  EXPECT_EQ(store->stored, replacement);
  for (const auto& r : service.requests("user")) EXPECT_EQ(r.method, "GET");

  // No session, or another provider: nothing is sent.
  store->onLoad = nullptr;
  auto before = service.requests().size();
  store->stored.reset();
  EXPECT_THROW(changer().update(std::nullopt, kEmailChangeNow), CancellationError);
  store->stored = test::session();
  store->stored->provider = KelmarAccountProvider::google;
  EXPECT_THROW(changer().update(std::nullopt, kEmailChangeNow), CancellationError);
  EXPECT_EQ(service.requests().size(), before);
}

// The session has 30 seconds left, which is close enough to its end to be refreshed first. The new
// tokens must be saved before the account is read; otherwise the 502 would lose them and leave the
// store with the refresh token that was already exchanged.
TEST_F(EmailChangeFixture, RefreshedSessionStaysSavedWhenTheReadFails) {
  auto start = signIn({.id = "u-apple", .email = "", .confirmed = false}, kEmailChangeNow + std::chrono::seconds(30));
  service.queue("user", {502, "<html>bad gateway</html>"});
  auto error = test::captured<SupabaseAuthClientError>([&] { changer().update(std::nullopt, kEmailChangeNow); });
  // The HTML body has no usable message, so the error carries the read's own text.
  EXPECT_EQ(error, SupabaseAuthClientError::httpStatus(502, "Verification unavailable"));
  ASSERT_EQ(service.requests("token").size(), 1u);
  EXPECT_NE(store->stored->refreshToken, start.refreshToken);
  EXPECT_EQ(store->stored->expiresAt, kEmailChangeNow + std::chrono::seconds(3600));
}

// The secret store's place for the real store: bytes in memory.
class ByteStorage final : public AuthSessionSecureStorage {
 public:
  std::optional<std::string> read() override { return bytes; }
  void write(std::string_view data) override { bytes = std::string(data); }
  void deleteItem() override { bytes.reset(); }
  std::optional<std::string> bytes;
};

TEST_F(EmailChangeFixture, SucceedsAfterARefreshThroughTheStoresOwnEncoding) {
  // Whole seconds in the store, a fraction in the clock and microseconds in the
  // service's confirmation time: the run must still see its own writes as its own.
  auto bytes = std::make_shared<ByteStorage>();
  auto realStore = std::make_shared<AuthSessionStore>(bytes);
  // The quarter second is lost in the store: 1,900,000,000.25 is read back as 1,900,000,000.
  // Comparing a session in memory with its stored copy must not mistake that for a replacement and
  // cancel the run.
  const auto now = kEmailChangeNow + std::chrono::milliseconds(250);
  for (bool wantsChange : {false, true}) {
    SCOPED_TRACE(wantsChange ? "change requested" : "re-read");
    SignInService::Account account{.id = "u-apple", .email = wantsChange ? "" : "kept@example.com",
                                   .confirmed = !wantsChange};
    // signIn() also fills the fixture's in-memory store, but this run uses only the real one.
    realStore->save(signIn(account, now + std::chrono::seconds(30)));
    AppleEmailChangeService change(realStore, test::client(service));
    // Both passes share one service, so refreshes are counted from here; exactly one more is
    // expected.
    const size_t refreshes = service.requests("token").size();
    EXPECT_EQ(change.update(wantsChange ? std::optional<std::string>("new@example.com") : std::nullopt, now),
              wantsChange);
    EXPECT_EQ(service.requests("token").size(), refreshes + 1);
    auto stored = realStore->load();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->issuedAt, kEmailChangeNow);
    if (wantsChange) {
      EXPECT_EQ(stored->pendingEmail, "new@example.com");
    } else {
      EXPECT_EQ(stored->email, "kept@example.com");
      EXPECT_TRUE(stored->emailConfirmedAt);
    }
  }
}

TEST_F(EmailChangeFixture, ChangeRequestChecks) {
  auto start = signIn({.id = "u-apple", .email = "", .confirmed = false});
  auto client = test::client(service);
  AuthSession google = start;
  google.provider = KelmarAccountProvider::google;
  // Each pair breaks one condition: a malformed address with an Apple session, then a valid
  // address with a Google session.
  for (const auto& entry : {std::pair{std::string("not-an-address"), start}, std::pair{std::string("x@y.io"), google}}) {
    const auto& email = entry.first;
    const auto& session = entry.second;
    EXPECT_EQ(test::captured<SupabaseAuthClientError>([&] { client.requestEmailChange(email, session); }).kase(),
              SupabaseAuthClientError::Case::invalidResponse);
  }
  // Both were refused before anything was sent.
  EXPECT_TRUE(service.requests("user").empty());
  AuthSession other = start;
  // The access token still belongs to u-apple. A session that names another user must be refused,
  // or it would take over u-apple's details.
  other.userID = "not-u-apple";
  EXPECT_EQ(test::captured<SupabaseAuthClientError>([&] { client.currentEmailChangeSession(other); }).kase(),
            SupabaseAuthClientError::Case::invalidResponse);
}

}  // namespace
}  // namespace kelmar::account
