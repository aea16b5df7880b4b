/*
 * Checks how the client reads the links that come back from e-mails and from the browser: which
 * ones it recognises, what session or error text it takes from them, and which error it throws for
 * the others. Recognition and error texts are static and need only the link, while sessions and
 * the e-mail change link also depend on the client's configuration. The session checks pass in a
 * fixed time, so the expected expiry can be computed exactly.
 */
#include <gtest/gtest.h>

#include "signin_support.h"

namespace kelmar::account {
namespace {

using kelmar::testing::SignInService;
using test::url;
using Case = SupabaseAuthClientError::Case;

// The user ID, e-mail and name expected of the sessions below come from this token's claims.
const std::string kToken = SignInService::unsignedToken({{"sub", "user-1"}, {"email", "ada@example.com"}, {"name", "Ada"}});

// Has no leading "&", so each row has to supply one when other items come first.
std::string tokens() { return "access_token=" + kToken + "&refresh_token=r1"; }

TEST(SignInCallbackLinks, RecoveryRecognition) {
  struct Row {
    std::string link;
    bool usable;
  } rows[] = {
      {"kelmar://auth/recovery#type=recovery&" + tokens(), true},
      {"KELMAR://AUTH/recovery#type=recovery&" + tokens(), true},
      {"kelmar://auth/Recovery#type=recovery&" + tokens(), false},
      {"kelmar://auth/recovery#type=signup&" + tokens(), false},
      // Values stay percent-encoded: "%20" is not blank.
      {"kelmar://auth/recovery#type=recovery&access_token=%20&refresh_token=r1", true},
      {"kelmar://auth/recovery#type=recovery&access_token=&refresh_token=r1", false},
      {"kelmar://auth/recovery#type=recovery&" + tokens() + "&error_description=Link+expired", false},
      {"kelmar://auth/recovery#type=recovery&" + tokens() + "&access_token", false},
      {"kelmar://auth/recovery#type=email&type=recovery&" + tokens(), true},
      {"kelmar://other/recovery#type=recovery&" + tokens(), false},
      {"kelmar:/recovery#type=recovery&" + tokens(), false},
  };
  // Scheme and host are compared without regard to case, the path with it. When an item repeats,
  // the last one counts: "type=email&type=recovery" passes, while a bare "access_token" after a
  // good one leaves the token without a value and the link is refused. An error item refuses the
  // link even when both tokens are there.
  for (const auto& row : rows) EXPECT_EQ(SupabaseAuthClient::isUsableRecoveryCallback(url(row.link)), row.usable) << row.link;
}

TEST(SignInCallbackLinks, ConfirmationRecognition) {
  struct Row {
    std::string link;
    // Weaker than usable: at the callback address, an error or a type without tokens is enough. A
    // link with only a code is not a candidate, which keeps a browser sign-in's return apart from
    // confirmation links.
    bool candidate;
    bool usable;
  } rows[] = {
      {"kelmar://auth/callback#type=signup&" + tokens(), true, true},
      {"kelmar://auth/callback#type=email&" + tokens(), true, true},
      {"kelmar://auth/callback#type=recovery&" + tokens(), true, false},
      {"kelmar://auth/callback#error=access_denied", true, false},
      {"kelmar://auth/callback#type=signup", true, false},
      {"kelmar://auth/callback?code=abc", false, false},
      {"kelmar://auth/recovery#type=signup&" + tokens(), false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SupabaseAuthClient::isEmailConfirmationCallbackCandidate(url(row.link)), row.candidate) << row.link;
    EXPECT_EQ(SupabaseAuthClient::isUsableEmailConfirmationCallback(url(row.link)), row.usable) << row.link;
  }
}

TEST(SignInCallbackLinks, ErrorTextAndEmail) {
  struct Row {
    std::string fragment;
    // The description goes before the error. A "+" stands for a blank, so "+++" is blank text and
    // the error "access_denied" is used instead. Without an error item there is no text.
    std::optional<std::string> text;
  } rows[] = {
      {"error_description=Email+link+is+invalid&error=access_denied", "Email link is invalid"},
      {"error_description=+++&error=access_denied", "access_denied"},
      {"error_code=otp_expired", "otp_expired"},
      {"type=recovery", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(SupabaseAuthClient::recoveryCallbackErrorMessage(url("kelmar://auth/recovery#" + row.fragment)), row.text);
    EXPECT_EQ(SupabaseAuthClient::emailConfirmationCallbackErrorMessage(url("kelmar://auth/callback#" + row.fragment)),
              row.text);
  }
  EXPECT_EQ(SupabaseAuthClient::recoveryEmail(url("kelmar://auth/recovery#type=recovery&" + tokens())), "ada@example.com");
  // The token names the same address as before, but with the type of another kind of link, or with
  // no type as in the last check, none is returned.
  EXPECT_FALSE(SupabaseAuthClient::recoveryEmail(url("kelmar://auth/recovery#type=signup&" + tokens())));
  EXPECT_EQ(SupabaseAuthClient::confirmationEmail(url("kelmar://auth/callback#type=email&" + tokens())), "ada@example.com");
  EXPECT_FALSE(SupabaseAuthClient::confirmationEmail(url("kelmar://auth/callback#" + tokens())));
}

TEST(SignInCallbackLinks, LinkSessions) {
  SupabaseAuthClient client(test::configuration("https://proj.supabase.co/"), test::loopbackTransport());
  const auto now = test::at(1'000'000);
  auto session = client.recoverySession(url("kelmar://auth/recovery#type=recovery&" + tokens() + "&expires_in=60"), now);
  EXPECT_EQ(session.userID, "user-1");
  EXPECT_EQ(session.email, "ada@example.com");
  EXPECT_EQ(session.displayName, "Ada");
  EXPECT_EQ(session.provider, KelmarAccountProvider::email);
  EXPECT_EQ(session.emailConfirmedAt, now);
  EXPECT_EQ(session.expiresAt, now + std::chrono::seconds(60));

  // The expiry follows three rules in turn: a usable expires_at, else expires_in counted from now,
  // else now plus 1800 seconds. So "expires_at=0&expires_in=3600" gives now plus 3600, because 0
  // is not accepted as a time. A negative expires_in is accepted and gives a session that has
  // already expired. Numbers are decimal, with an exponent allowed: 2e6 is 2,000,000, but 0x10
  // falls to the next rule.
  struct Expiry {
    std::string items;
    async::WallTime expected;
  } expiries[] = {
      {"&expires_at=0&expires_in=3600", now + std::chrono::seconds(3600)},
      {"", now + std::chrono::seconds(1800)},
      {"&expires_in=-30", now - std::chrono::seconds(30)},
      {"&expires_at=soon", now + std::chrono::seconds(1800)},
      {"&expires_at=%201", now + std::chrono::seconds(1800)},
      {"&expires_at=2000000", test::at(2'000'000)},
      {"&expires_at=%2B2000000", now + std::chrono::seconds(1800)},  // "+" arrives encoded: not a number
      {"&expires_at=+2000000", test::at(2'000'000)},
      {"&expires_at=2e6", test::at(2'000'000)},
      {"&expires_at=0x10", now + std::chrono::seconds(1800)},
      {"&expires_at=inf", now + std::chrono::seconds(1800)},
      {"&expires_at=--5&expires_in=5", now + std::chrono::seconds(5)},
      // Beyond what the clock can hold: refused, the next rule applies.
      {"&expires_at=1e300", now + std::chrono::seconds(1800)},
      {"&expires_at=1e300&expires_in=60", now + std::chrono::seconds(60)},
      {"&expires_at=9.3e9", now + std::chrono::seconds(1800)},
      {"&expires_in=1e300", now + std::chrono::seconds(1800)},
      {"&expires_in=-1e300", now + std::chrono::seconds(1800)},
  };
  for (const auto& row : expiries)
    EXPECT_EQ(client.confirmationSession(url("kelmar://auth/callback#type=signup&" + tokens() + row.items), now).expiresAt,
              row.expected)
        << row.items;

  // The e-mail claim is optional: without it the session is still made, and marked as confirmed at
  // the time passed in.
  auto noEmail = SignInService::unsignedToken({{"sub", "u2"}});
  auto bare = client.confirmationSession(url("kelmar://auth/callback#type=email&access_token=" + noEmail + "&refresh_token=r"), now);
  EXPECT_FALSE(bare.email);
  EXPECT_EQ(bare.emailConfirmedAt, now);

  struct Failure {
    std::string link;
    bool recovery;
    Case expected;
  } failures[] = {
      {"kelmar://auth/other#type=recovery&" + tokens(), true, Case::invalidRecoveryCallback},
      {"kelmar://auth/recovery#type=signup&" + tokens(), true, Case::invalidRecoveryCallback},
      {"kelmar://auth/recovery#type=recovery&refresh_token=r1", true, Case::missingRecoveryToken},
      {"kelmar://auth/recovery#type=recovery&access_token=" + kToken, true, Case::missingRefreshToken},
      {"kelmar://auth/recovery#type=recovery&access_token=abc&refresh_token=r", true, Case::missingUserID},
      {"kelmar://auth/callback#type=signup&" + tokens() + "&error=denied", false, Case::invalidEmailConfirmationCallback},
      {"kelmar://auth/callback#type=recovery&" + tokens(), false, Case::invalidEmailConfirmationCallback},
      {"kelmar://auth/callback#type=signup&refresh_token=r", false, Case::missingEmailConfirmationToken},
      {"kelmar://auth:9/callback#type=signup&" + tokens(), false, Case::invalidEmailConfirmationCallback},
  };
  // A wrong address, a wrong type or an error item gives the invalid case, and a lacking token
  // gives a case of its own. The token "abc" is present but no user ID can be read from it, hence
  // missingUserID. A port makes the address a different one.
  for (const auto& row : failures) {
    auto error = test::captured<SupabaseAuthClientError>([&] {
      row.recovery ? client.recoverySession(url(row.link), now) : client.confirmationSession(url(row.link), now);
    });
    EXPECT_EQ(error.kase(), row.expected) << row.link;
  }

  // Confirmation links are checked against the browser sign-in's redirect, not the
  // configured confirmation redirect.
  SupabaseAuthClient separate(SupabaseAuthConfiguration(url("https://proj.supabase.co/"), "k", url("kelmar://auth/callback"),
                                                        url("kelmar://auth/recovery"), url("kelmar://auth/confirmed")),
                              test::loopbackTransport());
  // The link matches the configured confirmation redirect in full and is still refused.
  EXPECT_EQ(test::captured<SupabaseAuthClientError>([&] {
              separate.confirmationSession(url("kelmar://auth/confirmed#type=signup&" + tokens()), now);
            }).kase(),
            Case::invalidEmailConfirmationCallback);
}

TEST(SignInCallbackLinks, OAuthReturnRefusedBeforeAnyRequest) {
  SupabaseAuthClient client(test::configuration("http://127.0.0.1:9/"), test::loopbackTransport());
  struct Row {
    std::string link;
    Case expected;
  } rows[] = {
      {"kelmar://auth/callback?code=abc#access_token=x", Case::invalidOAuthCallback},
      {"kelmar://auth/callback?code=abc#provider_token", Case::invalidOAuthCallback},
      {"kelmar://auth/elsewhere?code=abc", Case::invalidOAuthCallback},
      {"kelmar://auth/callback?code=", Case::missingOAuthCode},
      {"kelmar://auth/callback?error=access_denied&error_description=x", Case::missingOAuthCode},
  };
  // A token item in the fragment refuses the link even with a good code, and provider_token does
  // so without a value. An empty code and an error return without a code both give
  // missingOAuthCode.
  for (const auto& row : rows)
    EXPECT_EQ(test::captured<SupabaseAuthClientError>([&] { client.session(url(row.link), "v", KelmarAccountProvider::google, {}); })
                  .kase(),
              row.expected)
        << row.link;
}

TEST(SignInCallbackLinks, EmailChangeReturnLink) {
  SupabaseAuthClient client(test::configuration("https://Proj.supabase.co/"), test::loopbackTransport());
  // The service's host becomes the last part of the path, with its capital kept, which ties the
  // link to one project.
  EXPECT_EQ(client.emailChangeRedirectURL().absoluteString(), "kelmar://auth/email-change/Proj.supabase.co");
  struct Row {
    std::string link;
    bool accepted;
  } rows[] = {
      {"kelmar://auth/email-change/Proj.supabase.co", true},
      {"KELMAR://AUTH/email-change/Proj.supabase.co?x=1#y", true},
      {"kelmar://auth/email-change/proj.supabase.co", false},
      {"kelmar://auth/email-change/other.supabase.co", false},
      {"kelmar://auth/email-change", false},
      {"kelmar://auth:1/email-change/Proj.supabase.co", false},
      {"kelmar://me@auth/email-change/Proj.supabase.co", false},
  };
  // Scheme and host ignore case but the path does not, so "proj" is refused for "Proj". A query
  // and a fragment are ignored, while a port or a user name refuses the link.
  for (const auto& row : rows) EXPECT_EQ(client.isEmailChangeCallback(url(row.link)), row.accepted) << row.link;
  // A service address without a host still gives a complete return link, with a fixed word in the
  // host's place.
  SupabaseAuthClient hostless(test::configuration("file:///x"), test::loopbackTransport());
  EXPECT_EQ(hostless.emailChangeRedirectURL().absoluteString(), "kelmar://auth/email-change/invalid");
}

}  // namespace
}  // namespace kelmar::account
