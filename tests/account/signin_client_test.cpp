/*
 * Drives SupabaseAuthClient over an in-memory transport and checks both what it sends and how it
 * judges the answers. Most tests build a Fixture, queue answers, call the client with the fixed
 * clock kNow, and then look at the returned session, the captured error or the list of sent
 * requests. Answers are used up in the order they were queued, so one has to be queued before the
 * call that consumes it. The last test sends nothing: it runs the static helper withCurrentProject
 * with two clients for different projects and counts rechecks and runs.
 */
#include <gtest/gtest.h>

#include <deque>

#include "async/Cancellation.h"
#include "base/Json.h"
#include "signin_support.h"

namespace kelmar::account {
namespace {

using nlohmann::json;
using kelmar::testing::SignInService;
using test::url;
using Case = SupabaseAuthClientError::Case;

// Records requests and answers with scripted statuses and bodies.
class ScriptedTransport final : public SupabaseAuthHTTPTransport {
 public:
  // Both lists are mutable because data() is const in the interface, yet it has to record the
  // request and use up an answer.
  mutable std::vector<net::URLRequest> sent;
  mutable std::deque<std::pair<int, std::string>> answers;
  SupabaseAuthHTTPResponse data(const net::URLRequest& request, std::stop_token) const override {
    sent.push_back(request);
    // An empty queue answers 200 with an empty object, so calls whose answer does not matter need
    // no script. The front entry is copied here, which keeps status and body valid after the pop
    // below.
    auto [status, body] = answers.empty() ? std::pair<int, std::string>{200, "{}"} : answers.front();
    if (!answers.empty()) answers.pop_front();
    net::HTTPURLResponse response;
    response.statusCode = status;
    response.url = request.url;
    return {body, response};
  }
};

// The transport is declared before the client because members are initialised in that order and
// the client's constructor takes it. The fixture keeps its own pointer so that tests can read the
// sent requests afterwards.
struct Fixture {
  std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
  SupabaseAuthClient client;
  explicit Fixture(const std::string& project = "https://proj.supabase.co/")
      : client(test::configuration(project, "sb_publishable_k"), transport) {}
  void answer(int status, std::string body) { transport->answers.emplace_back(status, std::move(body)); }
};

// Handed to the client as the current time, so expiries can be compared exactly: expires_in 120
// must give kNow plus 120 seconds.
const auto kNow = test::at(1'900'000'000);
// The subject in this token is the only user ID in a plain tokenAnswer(), so a session with userID
// "token-subject" shows that the client read it from the token.
const std::string kClientToken = SignInService::unsignedToken({{"sub", "token-subject"}});

// The spaces around both tokens are deliberate: tests compare against the bare values and so prove
// that the client trims them. Keys in extra are added at the top level or replace the defaults,
// for example {"expires_in", 0} replaces 120.
std::string tokenAnswer(json extra = json::object()) {
  json body{{"access_token", " " + kClientToken + " "}, {"refresh_token", " r2 "}, {"expires_in", 120}};
  body.update(extra);
  return body.dump();
}

TEST(SignInClient, RequestAddressesAndHeaders) {
  // The project has a path and no trailing slash, while the fixture's default ends in a slash.
  // Both must lead to a single slash before auth/v1, and the path "base" must survive.
  Fixture f("https://proj.supabase.co/base");
  f.answer(200, tokenAnswer());
  auto stored = test::session("u1", "old-access", "r1");
  f.client.refreshSession(stored, kNow);
  // An empty body is enough for a successful password change. The two mails that follow run on the
  // transport's default answer.
  f.answer(200, "");
  f.client.updatePassword("pw", stored, kNow);
  f.client.sendEmailConfirmation("a@b.c");
  f.client.sendPasswordRecovery("a@b.c");
  // Queued only now, because either of the two mail calls above would have consumed it if it had
  // been queued earlier.
  f.answer(200, R"({"id":"u1"})");
  // A new account waits for its confirmation: no session yet.
  EXPECT_EQ(test::captured<SupabaseAuthClientError>([&] { f.client.signUpWithPassword("A@B.c ", "pw", kNow); }).kase(),
            Case::confirmationRequired);

  // Must be an ASSERT: the lines below index five entries and would read past the end if a request
  // were missing.
  ASSERT_EQ(f.transport->sent.size(), 5u);
  const auto& s = f.transport->sent;
  EXPECT_EQ(s[0].url, "https://proj.supabase.co/base/auth/v1/token?grant_type=refresh_token");
  EXPECT_EQ(s[0].method, "POST");
  EXPECT_EQ(json::parse(s[0].body), json({{"refresh_token", "r1"}}));
  EXPECT_EQ(s[1].url, "https://proj.supabase.co/base/auth/v1/user");
  EXPECT_EQ(s[1].method, "PUT");
  EXPECT_EQ(s[2].url, "https://proj.supabase.co/base/auth/v1/resend");
  EXPECT_EQ(json::parse(s[2].body),
            json({{"type", "signup"}, {"email", "a@b.c"}, {"options", {{"email_redirect_to", "kelmar://auth/callback"}}}}));
  // The redirect address is expected with its colon and slashes unescaped in the query.
  EXPECT_EQ(s[3].url, "https://proj.supabase.co/base/auth/v1/recover?redirect_to=kelmar://auth/recovery");
  EXPECT_EQ(s[4].url, "https://proj.supabase.co/base/auth/v1/signup?redirect_to=kelmar://auth/callback");
  // The address goes out exactly as typed, with its capitals and trailing space.
  EXPECT_EQ(json::parse(s[4].body), json({{"email", "A@B.c "}, {"password", "pw"}}));
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].headers.value("apikey"), "sb_publishable_k");
    EXPECT_EQ(s[i].headers.value("Accept"), "application/json");
    EXPECT_EQ(s[i].headers.value("Content-Type"), "application/json");
    EXPECT_EQ(s[i].timeoutInterval, 20.0);
    // Only the password change carries the user's token, expired or not.
    EXPECT_EQ(s[i].headers.value("Authorization"), i == 1 ? "Bearer old-access" : "Bearer sb_publishable_k");
  }
}

// Success means 200 to 299, probed on both sides with 199 and 300. The code email_not_confirmed
// has its own error only with status 400; with 401 the service's text is passed on. A msg that is
// not a string, such as 7, gives the general text. In a successful answer a missing or blank
// access token means confirmation is pending, and a blank refresh token is reported ahead of a
// missing user ID.
TEST(SignInClient, StatusJudgement) {
  struct Row {
    int status;
    std::string body;
    // Empty for rows that must sign in; otherwise the exact error the client has to throw.
    std::optional<SupabaseAuthClientError> expected;
  } rows[] = {
      {201, tokenAnswer(), std::nullopt},
      {204, tokenAnswer(), std::nullopt},
      {199, "", SupabaseAuthClientError::httpStatus(199, "Supabase Auth request failed.")},
      {300, "", SupabaseAuthClientError::httpStatus(300, "Supabase Auth request failed.")},
      {500, "<html>", SupabaseAuthClientError::httpStatus(500, "Supabase Auth request failed.")},
      {400, R"({"error_code":"email_not_confirmed"})", SupabaseAuthClientError(Case::emailNotConfirmed)},
      {401, R"({"error_code":"email_not_confirmed","msg":"Email not confirmed"})",
       SupabaseAuthClientError::httpStatus(401, "Email not confirmed")},
      {422, R"({"msg":"Email not confirmed"})", SupabaseAuthClientError::httpStatus(422, "Email not confirmed")},
      {400, R"({"msg":7})", SupabaseAuthClientError::httpStatus(400, "Supabase Auth request failed.")},
      {200, R"({"user":{"id":"u"}})", SupabaseAuthClientError(Case::confirmationRequired)},
      {200, R"({"access_token":"  ","refresh_token":"r"})", SupabaseAuthClientError(Case::confirmationRequired)},
      {200, R"({"access_token":"a.b","refresh_token":" "})", SupabaseAuthClientError(Case::missingRefreshToken)},
      {200, R"({"access_token":"no-subject","refresh_token":"r"})", SupabaseAuthClientError(Case::missingUserID)},
  };
  for (const auto& row : rows) {
    // A fresh fixture per row keeps answers and sent requests from carrying over into the next
    // row.
    Fixture f;
    f.answer(row.status, row.body);
    try {
      auto session = f.client.signInWithPassword("a@b.c", "pw", kNow);
      // Reaching this line means that sign-in succeeded, so a row that expects an error fails
      // here.
      EXPECT_FALSE(row.expected) << row.status << " " << row.body;
      EXPECT_EQ(session.userID, "token-subject");
      EXPECT_EQ(session.accessToken, kClientToken);
      EXPECT_EQ(session.refreshToken, "r2");
      EXPECT_EQ(session.provider, KelmarAccountProvider::email);
      EXPECT_EQ(session.expiresAt, kNow + std::chrono::seconds(120));
    } catch (const SupabaseAuthClientError& e) {
      // Has to stop the test when no error was expected, since the next line dereferences the
      // optional.
      ASSERT_TRUE(row.expected) << row.status << " " << row.body << ": " << e.description();
      EXPECT_EQ(e, *row.expected) << row.status << " " << row.body << ": " << e.description();
    }
  }
  // The same answer that sign-in turns into emailNotConfirmed stays a plain status error on
  // refresh, with the refresh call's own text because the body has no msg.
  Fixture refresh;
  refresh.answer(400, R"({"error_code":"email_not_confirmed"})");
  EXPECT_EQ(test::captured<SupabaseAuthClientError>([&] { refresh.client.refreshSession(test::session(), kNow); }),
            SupabaseAuthClientError::httpStatus(400, "Supabase session refresh failed."));
  // A field of the wrong type is a decoding error. It wins over the missing access token, which
  // would otherwise read as confirmationRequired.
  Fixture undecodable;
  undecodable.answer(200, R"({"expires_in":"60"})");
  EXPECT_THROW(undecodable.client.signInWithPassword("a", "b", kNow), kelmar::Json::DecodingError);
}

// Shows which fields of the previous session survive a refresh, depending on whether the answer
// describes the user.
TEST(SignInClient, RefreshMergesIntoPreviousSession) {
  auto previous = test::session("u-prev", "a1", "r1");
  previous.email = "old@example.com";
  previous.displayName = "Old";
  previous.provider = KelmarAccountProvider::google;
  previous.pendingEmail = "p@example.com";
  {
    // Neither a user object nor a subject in the token: identity, address and provider all come
    // from the previous session. Without any expiry in the answer the session lasts 3600 seconds.
    Fixture f;
    f.answer(200, json({{"access_token", "no-sub"}, {"refresh_token", "r2"}}).dump());
    auto s = f.client.refreshSession(previous, kNow);
    EXPECT_EQ(s.userID, "u-prev");
    EXPECT_EQ(s.email, "old@example.com");
    EXPECT_EQ(s.pendingEmail, "p@example.com");
    EXPECT_EQ(s.provider, KelmarAccountProvider::google);
    EXPECT_EQ(s.expiresAt, kNow + std::chrono::seconds(3600));
  }
  {
    // A user object without an address clears both email and pendingEmail, while the display name
    // is kept. An expires_in of 0 counts as given, so the session ends at kNow and not at kNow
    // plus 3600, and expires_at 0 is not taken as a point in time.
    Fixture f;
    f.answer(200, tokenAnswer({{"user", {{"id", "u-new"}}}, {"expires_at", 0}, {"expires_in", 0}}));
    auto s = f.client.refreshSession(previous, kNow);
    EXPECT_EQ(s.userID, "u-new");
    EXPECT_FALSE(s.email);
    EXPECT_FALSE(s.pendingEmail);
    EXPECT_EQ(s.displayName, "Old");
    EXPECT_EQ(s.expiresAt, kNow);
  }
  {
    // A blank access token is missingSessionToken here, unlike in sign-in, where it means that
    // confirmation is pending.
    Fixture f;
    f.answer(200, json({{"access_token", " "}, {"refresh_token", "r2"}}).dump());
    EXPECT_EQ(test::captured<SupabaseAuthClientError>([&] { f.client.refreshSession(previous, kNow); }).kase(),
              Case::missingSessionToken);
  }
}

TEST(SignInClient, PasswordChangeAnswers) {
  auto stored = test::session("u1", "a1", "r1");
  stored.pendingEmail = "p@example.com";
  {
    Fixture f;
    // With nothing to read in the body, the result is built from the stored session: it is issued
    // now, keeps its expiry and loses the pending address.
    f.answer(200, "");
    auto s = f.client.updatePassword("pw", stored, kNow);
    EXPECT_EQ(s.issuedAt, kNow);
    EXPECT_EQ(s.expiresAt, stored.expiresAt);
    EXPECT_FALSE(s.pendingEmail);
    EXPECT_EQ(s.provider, KelmarAccountProvider::email);
  }
  // The user may come wrapped in a "user" key or as the top-level object, and both shapes must
  // yield the address.
  for (const std::string body : {R"({"user":{"id":"u1","email":"e@x.io"}})", R"({"id":"u1","email":"e@x.io"})"}) {
    Fixture f;
    f.answer(200, body);
    EXPECT_EQ(f.client.updatePassword("pw", stored, kNow).email, "e@x.io") << body;
  }
  Fixture refused;
  refused.answer(422, "");
  EXPECT_EQ(test::captured<SupabaseAuthClientError>([&] { refused.client.updatePassword("pw", stored, kNow); }),
            SupabaseAuthClientError::httpStatus(422, "Supabase could not update the password."));
}

TEST(SignInClient, AuthorizationAddress) {
  Fixture f;
  EXPECT_EQ(f.client.oauthAuthorizationURL(KelmarAccountProvider::google, "chal").absoluteString(),
            "https://proj.supabase.co/auth/v1/authorize?provider=google&redirect_to=kelmar://auth/callback"
            "&flow_type=pkce&code_challenge=chal&code_challenge_method=s256");
  // The email provider has no browser sign-in, so asking for its address is an error.
  EXPECT_EQ(test::captured<SupabaseAuthClientError>([&] { f.client.oauthAuthorizationURL(KelmarAccountProvider::email, "c"); })
                .kase(),
            Case::invalidOAuthCallback);
  // The address is only built, never requested.
  EXPECT_TRUE(f.transport->sent.empty());
}

// A 401, 403, 503 or failed connection may mean that the project has moved, so the configuration
// is rechecked once, and the operation runs again only if the project really changed. A 400, a
// missing token or a cancellation says nothing about the project and goes straight to the caller.
TEST(SignInClient, CurrentProjectRetriesOnlyAfterAProjectChange) {
  auto a = std::make_shared<ScriptedTransport>();
  SupabaseAuthClient first(test::configuration("https://a.supabase.co/"), a);
  SupabaseAuthClient second(test::configuration("https://b.supabase.co/"), a);
  struct Row {
    std::exception_ptr failure;
    bool projectMoves;
    int expectedRechecks;
    int expectedRuns;
  } rows[] = {
      {std::make_exception_ptr(SupabaseAuthClientError::httpStatus(401, "x")), false, 1, 1},
      {std::make_exception_ptr(SupabaseAuthClientError::httpStatus(401, "x")), true, 1, 2},
      {std::make_exception_ptr(SupabaseAuthClientError::httpStatus(503, "x")), true, 1, 2},
      {std::make_exception_ptr(SupabaseAuthClientError::httpStatus(403, "x")), true, 1, 2},
      {std::make_exception_ptr(net::URLError(net::URLError::Code::cannotConnectToHost)), true, 1, 2},
      {std::make_exception_ptr(SupabaseAuthClientError::httpStatus(400, "x")), true, 0, 1},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::missingRefreshToken)), true, 0, 1},
      {std::make_exception_ptr(CancellationError()), true, 0, 1},
  };
  for (const auto& row : rows) {
    int rechecks = 0, runs = 0, resolves = 0;
    bool moved = false;
    // Asked again after a recheck; it then hands out the second client if the row lets the project
    // move.
    auto resolve = [&] {
      ++resolves;
      return moved ? second : first;
    };
    auto recheck = [&] {
      ++rechecks;
      moved = row.projectMoves;
    };
    std::string outcome;
    try {
      outcome = SupabaseAuthClient::withCurrentProject(resolve, recheck, [&](const SupabaseAuthClient& c) {
        ++runs;
        // Only the first run fails, so a retry always succeeds and its outcome can be compared.
        if (runs == 1) std::rethrow_exception(row.failure);
        // Returns the address of the client it was given, which proves that the retry used the new
        // project and not the old client again.
        return c.configuration().supabaseURL.absoluteString();
      });
    } catch (...) {
      // The first failure is what the caller sees whenever no retry ran.
      EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(rechecks, row.expectedRechecks);
    EXPECT_EQ(runs, row.expectedRuns);
    if (row.expectedRuns == 2) {
      EXPECT_EQ(outcome, "https://b.supabase.co/");
    }
  }

  // A second resolution that fails leaves the first error.
  int resolves = 0;
  // The first call works and the second throws. The caller must still get the 500, since
  // missingConfiguration would hide why the operation failed.
  auto failingSecond = [&]() -> SupabaseAuthClient {
    if (++resolves == 2) throw SupabaseAuthClientError(Case::missingConfiguration);
    return first;
  };
  EXPECT_EQ(test::captured<SupabaseAuthClientError>([&] {
              SupabaseAuthClient::withCurrentProject(failingSecond, [] {}, [](const SupabaseAuthClient&) -> int {
                throw SupabaseAuthClientError::httpStatus(500, "down");
              });
            }),
            SupabaseAuthClientError::httpStatus(500, "down"));
}

}  // namespace
}  // namespace kelmar::account
