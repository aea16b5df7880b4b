// The session's derived values, its provider and its stored form.
#include <gtest/gtest.h>

#include "account/AccountTestSupport.h"
#include "account/AuthSession.h"
#include "base/Json.h"

namespace kelmar::account {
namespace {

using namespace std::chrono_literals;
using test::at;

// The second argument of hasUsableAccessToken is a leeway in seconds and the comparison is strict:
// with 60, a token that has 61 seconds left passes and one with exactly 60 does not. A blank token
// fails even with an hour left.
TEST(AuthSession, TokenIsUsableOnlyWithMoreThanTheLeewayLeft) {
  const auto now = at(1'900'000'000);
  struct Case {
    std::string accessToken;
    std::chrono::seconds left;
    bool usable;
  };
  for (const auto& c : {Case{"t", 61s, true}, Case{"t", 60s, false}, Case{"t", -5s, false}, Case{"  \n", 3600s, false},
                        Case{"", 3600s, false}}) {
    auto s = test::session("u", c.accessToken, "r", now + c.left);
    EXPECT_EQ(s.hasUsableAccessToken(now, 60), c.usable) << c.accessToken << " " << c.left.count();
  }
  // The access token runs out at now itself, so only the refresh token can carry the session on.
  // Once that is blank too, nothing is left to resume with; a lone space counts as no refresh
  // token.
  auto expired = test::session("u", "t", "r", now);
  EXPECT_TRUE(expired.canResumeStoredSession(now, 60));
  expired.refreshToken = " ";
  EXPECT_FALSE(expired.hasRefreshToken());
  EXPECT_FALSE(expired.canResumeStoredSession(now, 60));
}

TEST(AuthSession, EmailVerification) {
  struct Case {
    const char* name;
    std::optional<std::string> email;
    std::optional<KelmarAccountProvider> provider;
    bool confirmed;
    std::optional<std::string> pending;
    bool verified;
  };
  // The rows pin down how the rules combine. A missing or blank address is not verified even with
  // a confirmation date. Apple and Google accounts need no such date, an email account does. A
  // pending change to the same address, compared without regard to case, withdraws the
  // verification, while a pending change to another address leaves the current one verified.
  const Case cases[] = {
      {"email account without confirmation", "a@b.co", KelmarAccountProvider::email, false, std::nullopt, false},
      {"email account confirmed", "a@b.co", KelmarAccountProvider::email, true, std::nullopt, true},
      {"no provider, confirmed", "a@b.co", std::nullopt, true, std::nullopt, true},
      {"apple without confirmation", "a@b.co", KelmarAccountProvider::apple, false, std::nullopt, true},
      {"google without confirmation", "a@b.co", KelmarAccountProvider::google, false, std::nullopt, true},
      {"pending same address in other case", "a@b.co", KelmarAccountProvider::google, true, "A@B.CO", false},
      {"pending another address", "a@b.co", KelmarAccountProvider::email, true, "new@b.co", true},
      {"blank address", "  ", KelmarAccountProvider::apple, true, std::nullopt, false},
      {"no address", std::nullopt, KelmarAccountProvider::apple, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto s = test::session();
    s.email = c.email;
    s.provider = c.provider;
    if (c.confirmed) s.emailConfirmedAt = at(1'800'000'000);
    s.pendingEmail = c.pending;
    EXPECT_EQ(s.isEmailVerified(), c.verified) << c.name;
  }
}

TEST(AuthSession, ProviderRawValuesAreExact) {
  EXPECT_EQ(AccountProvider::fromRawValue("apple"), KelmarAccountProvider::apple);
  EXPECT_EQ(AccountProvider::fromRawValue("google"), KelmarAccountProvider::google);
  EXPECT_EQ(AccountProvider::fromRawValue("email"), KelmarAccountProvider::email);
  // Raw values are case-sensitive, so the display name "Apple" cannot be read back as a provider.
  EXPECT_FALSE(AccountProvider::fromRawValue("Apple"));
  EXPECT_EQ(AccountProvider::displayName(KelmarAccountProvider::apple), "Apple");
  EXPECT_EQ(AccountProvider::displayName(KelmarAccountProvider::email), "email");
}

TEST(AuthSession, StoredFormRoundTripsAndIsStrict) {
  auto s = test::session();
  s.email = "a@b.co";
  s.provider = KelmarAccountProvider::google;
  s.emailConfirmedAt = at(1'700'000'000);
  auto json = s.toJSON();
  EXPECT_EQ(json["expiresAt"], "2033-05-18T03:33:20Z");
  EXPECT_FALSE(json.contains("displayName"));
  EXPECT_EQ(AuthSession::fromJSON(json), s);

  // Each edit gets its own copy of a readable form, so the one broken field is the only cause of
  // the throw.
  auto unreadable = [&](auto edit) {
    auto copy = json;
    edit(copy);
    EXPECT_THROW(AuthSession::fromJSON(copy), Json::DecodingError) << copy.dump();
  };
  unreadable([](auto& j) { j["provider"] = "Apple"; });
  unreadable([](auto& j) { j.erase("refreshToken"); });
  unreadable([](auto& j) { j.erase("issuedAt"); });
  unreadable([](auto& j) { j["expiresAt"] = "2033-05-18T03:33:20.500Z"; });
  unreadable([](auto& j) { j["expiresAt"] = 7; });

  // A fraction of a second is not kept.
  auto fractional = s;
  // The reader refuses a fractional second, so the writer has to drop it, or a session saved with
  // one could not be loaded again. Here 2'000'000'000.4 seconds comes back as 2'000'000'000.
  fractional.expiresAt = at(2'000'000'000) + 400ms;
  EXPECT_EQ(AuthSession::fromJSON(fractional.toJSON()).expiresAt, at(2'000'000'000));
}

}  // namespace
}  // namespace kelmar::account
