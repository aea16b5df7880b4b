#include <gtest/gtest.h>

#include "account/KelmarAuthCoordinator.h"
#include "account/NetTestSupport.h"
#include "account/KelmarAuthErrorPresenter.h"
#include "async/Cancellation.h"
#include "base/Json.h"
#include "signin_support.h"

namespace kelmar::account {
namespace {
namespace signin_service_net_test {

using kelmar::testing::SignInService;
using test::url;
using Case = SupabaseAuthClientError::Case;

const auto kServiceNow = test::at(1'900'000'000);

// Browser sign-in must not be reached by these tests.
class NoBrowser final : public SupabaseOAuthAuthenticating {
 public:
  // The failure alone would not stop the caller, so the throw ends the attempt.
  AuthSession authenticate(KelmarAccountProvider, const SupabaseAuthClient&, async::WallTime, std::stop_token) override {
    ADD_FAILURE() << "browser sign-in started";
    throw CancellationError();
  }
};

// Ada can sign in at once, while Bob has a valid password but an unconfirmed address. Each test
// builds its own fixture, so recorded requests and queued answers do not leak between tests.
struct Fixture {
  SignInService service;
  Fixture() {
    service.addAccount({.id = "u-ada", .email = "ada@example.com", .password = "correct horse"});
    service.addAccount({.id = "u-bob", .email = "bob@example.com", .password = "pw", .confirmed = false});
  }
  // Binds the service to one client, without a resolver or recheck callback, so a failed request
  // is not tried against another project.
  KelmarAuthService fixed() { return KelmarAuthService(test::client(service), std::make_shared<NoBrowser>()); }
};

TEST(SignInService, PasswordSignInAgainstTheService) {
  Fixture f;
  auto auth = f.fixed();
  auto result = auth.authenticate(KelmarAuthRequest::email("ada@example.com", "correct horse", false), kServiceNow);
  EXPECT_EQ(result.session.userID, "u-ada");
  EXPECT_EQ(result.session.email, "ada@example.com");
  EXPECT_TRUE(result.session.emailConfirmedAt);
  // The expiry is counted from the time passed in, not from the machine's clock.
  EXPECT_EQ(result.session.expiresAt, kServiceNow + std::chrono::seconds(3600));

  // The password is right, so the refusal can only come from the missing confirmation, and it must
  // stay distinguishable from a wrong password.
  auto unconfirmed = test::captured<SupabaseAuthClientError>(
      [&] { auth.authenticate(KelmarAuthRequest::confirmedEmailSignIn("bob@example.com", "pw"), kServiceNow); });
  EXPECT_EQ(unconfirmed.kase(), Case::emailNotConfirmed);
  // The presenter takes an exception_ptr, so the captured copy is wrapped again before it is
  // shown.
  EXPECT_EQ(KelmarAuthErrorPresenter::message(std::make_exception_ptr(unconfirmed)),
            "Check your email to confirm the account, then sign in again.");

  auto wrong = test::captured<SupabaseAuthClientError>(
      [&] { auth.authenticate(KelmarAuthRequest::email("ada@example.com", "nope", false), kServiceNow); });
  EXPECT_EQ(wrong, SupabaseAuthClientError::httpStatus(400, "Invalid login credentials"));
  EXPECT_EQ(KelmarAuthErrorPresenter::message(std::make_exception_ptr(wrong)), "The email or password is incorrect.");

  // The first sign-up creates the account but yields no session, which the client reports as
  // confirmationRequired. The identical second call finds the address taken and must lead to a
  // different message.
  auto created = test::captured<SupabaseAuthClientError>(
      [&] { auth.authenticate(KelmarAuthRequest::email("new@example.com", "pw", true), kServiceNow); });
  EXPECT_EQ(created.kase(), Case::confirmationRequired);
  auto again = test::captured<SupabaseAuthClientError>(
      [&] { auth.authenticate(KelmarAuthRequest::email("new@example.com", "pw", true), kServiceNow); });
  EXPECT_EQ(KelmarAuthErrorPresenter::message(std::make_exception_ptr(again)), "An account with this email already exists.");
}

TEST(SignInService, RequestsTakeTheirOwnRoadWhenTheProjectSharesTheServicesHost) {
  Fixture f;
  // The service's API on the project's own host and port.
  test::pointServiceAt(f.service.projectURL() + "api/");
  SupabaseAuthClient client(test::configuration(f.service.projectURL(), f.service.publishableKey()),
                            std::make_shared<URLSessionSupabaseAuthHTTPTransport>());
  // One accepted and one refused sign-in, so the header check below covers both outcomes. Sharing
  // host and port with the service's API must not make token requests pick up the app's version
  // headers.
  client.signInWithPassword("ada@example.com", "correct horse", kServiceNow);
  EXPECT_THROW(client.signInWithPassword("ada@example.com", "nope", kServiceNow), SupabaseAuthClientError);
  auto sent = f.service.requests("token");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    EXPECT_FALSE(request.header("X-Kelmar-App-Version"));
    EXPECT_FALSE(request.header("X-Kelmar-App-Build"));
  }
}

TEST(SignInService, MailRequestsAndSeparateFlows) {
  Fixture f;
  auto auth = f.fixed();
  // A forgotten password cannot produce a session, so authenticate refuses it before sending
  // anything; sendPasswordReset below is the call that mails.
  auto separate = test::captured<KelmarAuthServiceError>(
      [&] { auth.authenticate(KelmarAuthRequest::forgotPassword("ada@example.com"), kServiceNow); });
  EXPECT_EQ(separate.kase(), KelmarAuthServiceError::Case::passwordResetRequiresSeparateFlow);
  EXPECT_TRUE(f.service.requests().empty());

  // Unlike the reset, this request does send its mail first. The error only says that no session
  // comes out of it, so it must not be read as a failed mail.
  auto resent = test::captured<KelmarAuthServiceError>(
      [&] { auth.authenticate(KelmarAuthRequest::resendEmailConfirmation("bob@example.com"), kServiceNow); });
  EXPECT_EQ(resent.kase(), KelmarAuthServiceError::Case::emailConfirmationRequiresSeparateFlow);
  EXPECT_EQ(f.service.requests("resend").size(), 1u);

  // The queued answer takes the place of the normal one. A real failure must surface as itself and
  // not be hidden by the separate-flow error seen above.
  f.service.queue("resend", {429, R"({"msg":"email rate limit exceeded"})"});
  EXPECT_EQ(test::captured<SupabaseAuthClientError>(
                [&] { auth.authenticate(KelmarAuthRequest::resendEmailConfirmation("bob@example.com"), kServiceNow); }),
            SupabaseAuthClientError::httpStatus(429, "email rate limit exceeded"));

  auth.sendPasswordReset("ada@example.com", kServiceNow);
  auto recover = f.service.requests("recover");
  ASSERT_EQ(recover.size(), 1u);
  // The configuration holds two return addresses; a reset has to use the recovery one, not the
  // confirmation callback.
  EXPECT_EQ(recover[0].query.at("redirect_to"), "kelmar://auth/recovery");
}

TEST(SignInService, ProjectChangeBetweenTwoAttempts) {
  // The two keys differ so that the apikey header shows which project a request was meant for.
  SignInService oldProject("sb_publishable_old"), newProject("sb_publishable_new");
  for (auto* s : {&oldProject, &newProject}) s->addAccount({.id = "u-ada", .email = "ada@example.com", .password = "pw"});
  oldProject.queue("token", {503, R"({"msg":"project paused"})"});
  bool moved = false;
  int rechecks = 0;
  // No fixed client is given, so the client comes from the first lambda. The first attempt
  // resolves to the old project and gets the 503, the recheck sets moved, and the second attempt
  // resolves to the new project and succeeds.
  KelmarAuthService auth(std::nullopt, std::make_shared<NoBrowser>(),
                         [&] { return test::client(moved ? newProject : oldProject); },
                         [&] {
                           ++rechecks;
                           moved = true;
                         });
  auto result = auth.authenticate(KelmarAuthRequest::confirmedEmailSignIn("ada@example.com", "pw"), kServiceNow);
  EXPECT_EQ(rechecks, 1);
  // One request each: the old project is not tried again after the move, and the new one is not
  // asked twice.
  EXPECT_EQ(oldProject.requests("token").size(), 1u);
  ASSERT_EQ(newProject.requests("token").size(), 1u);
  EXPECT_EQ(newProject.requests("token")[0].header("apikey"), "sb_publishable_new");
  EXPECT_EQ(result.session.userID, "u-ada");

  // The same project after the recheck: the first 401 stands and nothing is repeated.
  SignInService only;
  only.queue("token", {401, R"({"msg":"Invalid API key"})"});
  // Reset so that the next part counts its own rechecks.
  rechecks = 0;
  KelmarAuthService unchanged(std::nullopt, std::make_shared<NoBrowser>(), [&] { return test::client(only); },
                              [&] { ++rechecks; });
  EXPECT_EQ(test::captured<SupabaseAuthClientError>(
                [&] { unchanged.authenticate(KelmarAuthRequest::email("a@b.c", "pw", false), kServiceNow); }),
            SupabaseAuthClientError::httpStatus(401, "Invalid API key"));
  // The recheck did run, but it led to the same project, so repeating the request could not help
  // and the token count stays at 1.
  EXPECT_EQ(rechecks, 1);
  EXPECT_EQ(only.requests("token").size(), 1u);

  // A fixed client never rechecks; link requests resolve once and never retry.
  only.queue("token", {401, R"({"msg":"Invalid API key"})"});
  // A recheck callback is passed on purpose, to show that it is not used when the client is fixed.
  KelmarAuthService fixed(test::client(only), std::make_shared<NoBrowser>(), nullptr, [&] { ++rechecks; });
  EXPECT_THROW(fixed.authenticate(KelmarAuthRequest::email("a@b.c", "pw", false), kServiceNow), SupabaseAuthClientError);
  // Still the 1 left by the part before; a recheck here would make it 2.
  EXPECT_EQ(rechecks, 1);
}

TEST(SignInService, LinkSessionsAreConfirmedByTheService) {
  Fixture f;
  auto auth = f.fixed();
  // These tokens come from the service itself, so it recognises them when the client asks whose
  // they are.
  auto [access, refresh] = f.service.issueTokens("u-ada");
  auto link = url("kelmar://auth/callback#type=signup&access_token=" + access + "&refresh_token=" + refresh);
  auto result = auth.authenticate(KelmarAuthRequest::confirmEmail(link), kServiceNow);
  auto reads = f.service.requests("user");
  // The account is read once from the service with the link's own access token, so the session
  // rests on that answer and not on what the link says.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].method, "GET");
  EXPECT_EQ(reads[0].header("Authorization"), "Bearer " + access);
  EXPECT_EQ(result.session.userID, "u-ada");
  // The confirmation time is the service's, not the moment the link was opened.
  EXPECT_NE(result.session.emailConfirmedAt, kServiceNow);
  EXPECT_EQ(result.session.emailConfirmedAt, kelmar::Json::parseISO8601("2026-01-02T03:04:05.123456Z"));

  // A link whose token claims another account but that the service never issued.
  auto forged = SignInService::unsignedToken({{"sub", "u-bob"}, {"email", "bob@example.com"}});
  auto forgedLink = url("kelmar://auth/callback#type=email&access_token=" + forged + "&refresh_token=r");
  EXPECT_EQ(test::captured<SupabaseAuthClientError>([&] { auth.authenticate(KelmarAuthRequest::confirmEmail(forgedLink), kServiceNow); })
                .statusCode(),
            403);

  // A reset link is confirmed before the new password is set; a rejected link sends nothing.
  auto before = f.service.requests().size();
  EXPECT_EQ(test::captured<SupabaseAuthClientError>([&] {
              auth.authenticate(KelmarAuthRequest::resetPassword(url("kelmar://auth/callback#type=recovery"), "new"), kServiceNow);
            }).kase(),
            Case::invalidRecoveryCallback);
  EXPECT_EQ(f.service.requests().size(), before);
  // A new pair of tokens for the reset, separate from the one used in the confirmation link.
  auto [rAccess, rRefresh] = f.service.issueTokens("u-ada");
  auto reset = url("kelmar://auth/recovery#type=recovery&access_token=" + rAccess + "&refresh_token=" + rRefresh);
  auto changed = auth.authenticate(KelmarAuthRequest::resetPassword(reset, "a new password"), kServiceNow);
  EXPECT_EQ(changed.session.userID, "u-ada");
  EXPECT_EQ(f.service.account("u-ada")->password, "a new password");
  auto after = f.service.requests("user");
  // The count covers the whole test: one read for the confirmation link, one for the forged link,
  // then the read and the write of this reset. The tokenless link added none, so indexes 2 and 3
  // belong to the reset, and the read must come first.
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[2].method, "GET");
  EXPECT_EQ(after[3].method, "PUT");
}

// A service that hands back a fixed session and can cancel its caller meanwhile.
class ScriptedAuthService final : public KelmarAuthServicing {
 public:
  std::optional<AuthSession> session = test::session("u1", "a1", "r1");
  // Runs inside authenticate before it returns, which places a cancellation after the service was
  // called but before the coordinator saves.
  std::function<void()> during;
  int mails = 0;
  bool failMail = false;
  // The stop token is ignored and the session is returned regardless, so noticing a cancellation
  // is left entirely to the coordinator.
  KelmarAuthServiceResult authenticate(const KelmarAuthRequest&, async::WallTime, std::stop_token) override {
    if (during) during();
    return {*session};
  }
  void sendPasswordReset(const std::string&, async::WallTime, std::stop_token) override { mail(); }
  void sendEmailConfirmation(const std::string&, async::WallTime, std::stop_token) override { mail(); }
  AuthSession linkAccount(const net::URL&, async::WallTime, std::stop_token) override { return *session; }

 private:
  void mail() {
    // Counted before the throw, so a failed mail still shows that it was asked for.
    ++mails;
    if (failMail) throw SupabaseAuthClientError::httpStatus(500, "down");
  }
};

TEST(SignInCoordinator, MailRequestsNeverTouchTheStore) {
  // Run with working and failing mail, because an error must not cost the user the stored session
  // either.
  for (bool fail : {false, true}) {
    auto service = std::make_shared<ScriptedAuthService>();
    service->failMail = fail;
    auto store = std::make_shared<test::MemorySessionStore>();
    store->stored = test::session("kept");
    KelmarAuthCoordinator coordinator(service, store);
    for (const auto& request : {KelmarAuthRequest::forgotPassword("a@b.c"), KelmarAuthRequest::resendEmailConfirmation("a@b.c")}) {
      if (fail) EXPECT_THROW(coordinator.authenticate(request, kServiceNow), SupabaseAuthClientError);
      else coordinator.authenticate(request, kServiceNow);
    }
    EXPECT_EQ(service->mails, 2);
    // Both counters only go up, so a sum of 0 means neither a save nor a clear happened.
    EXPECT_EQ(store->saves + store->clears, 0);
    EXPECT_EQ(store->stored->userID, "kept");
  }
}

TEST(SignInCoordinator, CancellationOfTheConfirmedEmailSignIn) {
  const auto confirmed = KelmarAuthRequest::confirmedEmailSignIn("a@b.c", "pw");
  // One row places the stop before or during the save and names the refresh token that must
  // remain. An empty expectedStoredRefresh means the store must end up empty. Cancelled during its
  // save, the coordinator has to remove the session it just wrote (r1), but not one that somebody
  // else stored meanwhile. The r9 row has the same user as r1, so comparing users alone would
  // wrongly delete it.
  struct Row {
    const char* name;
    KelmarAuthRequest request;
    bool cancelDuringService;
    bool cancelDuringSave;
    std::optional<AuthSession> replacement;  // stored by someone else during the save
    bool expectCancellation;
    std::optional<std::string> expectedStoredRefresh;
  } rows[] = {
      {"before save", confirmed, true, false, std::nullopt, true, "r-old"},
      {"during save", confirmed, false, true, std::nullopt, true, std::nullopt},
      {"during save, other user", confirmed, false, true, test::session("u2", "a2", "r2"), true, "r2"},
      {"during save, same user new token", confirmed, false, true, test::session("u1", "a1", "r9"), true, "r9"},
      {"not cancelled", confirmed, false, false, std::nullopt, false, "r1"},
      {"email ignores it", KelmarAuthRequest::email("a@b.c", "pw", false), true, true, std::nullopt, false, "r1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto service = std::make_shared<ScriptedAuthService>();
    auto store = std::make_shared<test::MemorySessionStore>();
    // The session from before the request. A stop before the save must leave it in place, while a
    // stop during the save does not bring it back.
    store->stored = test::session("u0", "a0", "r-old");
    std::stop_source stop;
    if (row.cancelDuringService) service->during = [&] { stop.request_stop(); };
    if (row.cancelDuringSave)
      store->duringSave = [&] {
        stop.request_stop();
        if (row.replacement) store->stored = row.replacement;
      };
    KelmarAuthCoordinator coordinator(service, store);
    if (row.expectCancellation) EXPECT_THROW(coordinator.authenticate(row.request, kServiceNow, stop.get_token()), CancellationError);
    else coordinator.authenticate(row.request, kServiceNow, stop.get_token());
    // Each session in the table has its own refresh token, so this value alone tells which one
    // survived.
    EXPECT_EQ(store->stored ? std::optional<std::string>(store->stored->refreshToken) : std::nullopt,
              row.expectedStoredRefresh);
  }
}

TEST(SignInCoordinator, SaveFailureFailsTheRequest) {
  auto service = std::make_shared<ScriptedAuthService>();
  auto store = std::make_shared<test::MemorySessionStore>();
  // The store throws before it writes anything, and the caller must see that store error instead
  // of a session that was never kept.
  store->failSave = true;
  KelmarAuthCoordinator coordinator(service, store);
  // The scripted service ignores the request, so any kind that establishes a session would serve
  // here.
  EXPECT_THROW(coordinator.authenticate(KelmarAuthRequest::apple(false), kServiceNow), AuthSessionStoreError);
}

TEST(SignInRequests, FlagsAndEquality) {
  auto link = url("kelmar://auth/callback");
  // The two mail requests establish no session. Only the link requests and the sign-in after a
  // confirmation delay the route.
  struct Row {
    KelmarAuthRequest request;
    bool establishes;
    bool delays;
  } rows[] = {
      {KelmarAuthRequest::apple(true), true, false},
      {KelmarAuthRequest::google(false), true, false},
      {KelmarAuthRequest::email("a", "b", true), true, false},
      {KelmarAuthRequest::forgotPassword("a"), false, false},
      {KelmarAuthRequest::resetPassword(link, "p"), true, true},
      {KelmarAuthRequest::resendEmailConfirmation("a"), false, false},
      {KelmarAuthRequest::confirmEmail(link), true, true},
      {KelmarAuthRequest::confirmedEmailSignIn("a", "b"), true, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.request.establishesSession(), row.establishes);
    EXPECT_EQ(row.request.shouldDelayRouteAfterHandling(), row.delays);
  }
  // The flag is part of a request's identity, so two requests that differ only in it must not
  // compare equal.
  EXPECT_NE(KelmarAuthRequest::apple(true), KelmarAuthRequest::apple(false));
  EXPECT_NE(KelmarAuthRequest::email("a", "b", true), KelmarAuthRequest::email("a", "b", false));
  // The second link is parsed separately, so equality has to go by the URL's value.
  EXPECT_EQ(KelmarAuthRequest::confirmEmail(link), KelmarAuthRequest::confirmEmail(url("kelmar://auth/callback")));
}

}  // namespace signin_service_net_test
}  // namespace
}  // namespace kelmar::account

#include "account/StoredAuthSessionTokenProvider.h"
#include "account/SupabaseAuthSessionRefresher.h"

namespace kelmar::account {
namespace {
namespace signin_service_net_test {

TEST(SignInRefresher, TokenProviderRefreshesThroughTheService) {
  SignInService oldProject("sb_publishable_old"), newProject("sb_publishable_new");
  for (auto* s : {&oldProject, &newProject}) s->addAccount({.id = "u-ada", .email = "ada@example.com", .password = "pw"});
  // Only the new project issued this refresh token, so the refresh can succeed there and nowhere
  // else.
  auto [access, refresh] = newProject.issueTokens("u-ada");
  // The old project no longer knows the application's key.
  oldProject.queue("token", {401, R"({"message":"Invalid API key"})"});
  bool moved = false;
  // The same resolve and recheck pair as for sign-in: the 401 from the old project triggers the
  // recheck, which switches the resolver to the new one.
  auto refresher = std::make_shared<SupabaseAuthSessionRefresher>(
      std::nullopt, [&] { return test::client(moved ? newProject : oldProject); }, [&] { moved = true; });
  auto store = std::make_shared<test::MemorySessionStore>();
  // Expired one second before the time asked for, so the provider cannot hand out the stored token
  // and must refresh.
  store->stored = test::session("u-ada", access, refresh, kServiceNow - std::chrono::seconds(1));
  StoredAuthSessionTokenProvider provider(store, refresher);
  auto token = provider.accessToken(kServiceNow);
  ASSERT_TRUE(token);
  EXPECT_NE(*token, access);
  // The renewed session must be saved as well as returned, or the next call would start again from
  // the expired one.
  EXPECT_EQ(store->stored->accessToken, *token);
  EXPECT_EQ(store->stored->expiresAt, kServiceNow + std::chrono::seconds(3600));
  ASSERT_EQ(newProject.requests("token").size(), 1u);
  // Compared as parsed JSON, so key order does not matter but an extra field would fail.
  EXPECT_EQ(nlohmann::json::parse(newProject.requests("token")[0].body), nlohmann::json({{"refresh_token", refresh}}));
}

}  // namespace signin_service_net_test
}  // namespace
}  // namespace kelmar::account
