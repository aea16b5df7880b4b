/*
 * Checks how the sign-in code reads and writes the service's JSON and tokens, without any network.
 * Most tests walk a table of bodies, decode each one and compare the outcome. Across them runs one
 * distinction: a field of the wrong JSON type is usually an error, while an absent, null or blank
 * one counts as no value.
 */
#include <gtest/gtest.h>

#include "account/SupabaseAuthWire.h"
#include "base/Json.h"
#include "support/SignInService.h"

namespace kelmar::account {
namespace {

using nlohmann::json;
using kelmar::testing::SignInService;

// Goes through a double so that rows can use fractions such as 5000.5; the cast then cuts to the
// clock's own resolution.
async::WallTime wireTime(double seconds) {
  return async::WallTime(std::chrono::duration_cast<async::WallTime::duration>(std::chrono::duration<double>(seconds)));
}

TEST(SignInWire, TokenAnswerExpiry) {
  const auto now = wireTime(1'000);
  // A positive expires_at wins, then expires_in is added to now, then 3600 seconds is the default.
  // With now at 1000, an expires_at of -5 is passed over and expires_in of 120 gives 1120. Zero or
  // negative expires_in is still used, so -10 gives 990, a token that has already expired.
  struct Row {
    json body;
    double expected;
  } rows[] = {
      {json::object(), 1'000 + 3600},
      {{{"expires_at", 0}, {"expires_in", 120}}, 1'120},
      {{{"expires_at", -5}, {"expires_in", 120}}, 1'120},
      {{{"expires_at", 5'000.5}, {"expires_in", 120}}, 5'000.5},
      {{{"expires_in", 0}}, 1'000},
      {{{"expires_in", -10}}, 990},
      // Beyond what the clock can hold: refused, the next rule applies.
      {{{"expires_at", 1e300}, {"expires_in", 120}}, 1'120},
      {{{"expires_at", 1e300}}, 1'000 + 3600},
      {{{"expires_in", 1e300}}, 1'000 + 3600},
      {{{"expires_in", -1e300}}, 1'000 + 3600},
  };
  for (const auto& row : rows) {
    auto answer = SupabaseAuthResponse::fromJSON(row.body);
    EXPECT_EQ(answer.expirationDate(now), wireTime(row.expected)) << row.body.dump();
  }
}

TEST(SignInWire, TokenAnswerRejectsWrongTypes) {
  // Nothing is converted: "60" is not taken for 60, nor true for a time.
  const json bad[] = {
      {{"expires_in", "60"}},
      {{"expires_at", true}},
      {{"access_token", 5}},
      {{"user", "someone"}},
      {{"user", {{"email", "a@b.c"}}}},  // a user without "id"
      json::array(),
  };
  for (const auto& body : bad) EXPECT_THROW(SupabaseAuthResponse::fromJSON(body), Json::DecodingError) << body.dump();
  // An explicit null is read like a missing key, not as a wrong type.
  auto nulls = SupabaseAuthResponse::fromJSON({{"access_token", nullptr}, {"user", nullptr}});
  EXPECT_FALSE(nulls.accessToken);
  EXPECT_FALSE(nulls.user);
}

TEST(SignInWire, UserDecoding) {
  auto only = SupabaseUser::fromJSON({{"id", "u1"}});
  EXPECT_EQ(only.id, "u1");
  EXPECT_FALSE(only.email || only.emailConfirmedAt || only.newEmail || only.userMetadata);
  EXPECT_THROW(SupabaseUser::fromJSON({{"id", 7}}), Json::DecodingError);
  EXPECT_THROW(SupabaseUser::fromJSON({{"id", "u"}, {"email_confirmed_at", 5}}), Json::DecodingError);
  EXPECT_THROW(SupabaseUser::fromJSON({{"id", "u"}, {"user_metadata", "x"}}), Json::DecodingError);

  // The email is kept exactly as sent, even when blank, but new_email is trimmed and dropped if
  // nothing remains.
  auto spaces = SupabaseUser::fromJSON({{"id", "u"}, {"email", "  "}, {"new_email", "   "}});
  EXPECT_EQ(spaces.email, "  ");
  EXPECT_FALSE(spaces.newEmail);
  EXPECT_EQ(SupabaseUser::fromJSON({{"id", "u"}, {"new_email", " n@x.io "}}).newEmail, "n@x.io");

  // Text that is no full timestamp gives no date and does not throw, unlike the number 5 above,
  // which has the wrong type.
  struct Row {
    const char* text;
    bool hasDate;
  } dates[] = {
      {"2026-01-02T03:04:05.123456Z", true}, {"2026-01-02T03:04:05Z", true}, {"2026-01-02T05:04:05+02:00", true},
      {"2026-01-02", false},                 {"   ", false},                  {"yesterday", false},
  };
  for (const auto& row : dates) {
    auto user = SupabaseUser::fromJSON({{"id", "u"}, {"email_confirmed_at", row.text}});
    EXPECT_EQ(user.emailConfirmedAt.has_value(), row.hasDate) << row.text;
  }
  // 05:04:05 at +02:00 is 03:04:05 in UTC, so both must be the same instant. A reader that ignored
  // the offset would differ by two hours.
  EXPECT_EQ(*SupabaseUser::fromJSON({{"id", "u"}, {"email_confirmed_at", "2026-01-02T05:04:05+02:00"}}).emailConfirmedAt,
            *SupabaseUser::fromJSON({{"id", "u"}, {"email_confirmed_at", "2026-01-02T03:04:05Z"}}).emailConfirmedAt);
}

TEST(SignInWire, UserDisplayName) {
  // The order is full_name, name, display_name, and the first usable text wins. Here a wrong type
  // is skipped instead of refused: full_name 5 falls through to name, which is trimmed to "Ada".
  // Other keys are not consulted.
  struct Row {
    json metadata;
    std::optional<std::string> expected;
  } rows[] = {
      {{{"full_name", 5}, {"name", "  Ada  "}}, "Ada"},
      {{{"display_name", "Dee"}}, "Dee"},
      {{{"full_name", "  "}, {"name", nullptr}, {"display_name", "Dee"}}, "Dee"},
      {{{"full_name", "Full"}, {"name", "Name"}}, "Full"},
      {{{"nickname", "x"}}, std::nullopt},
  };
  for (const auto& row : rows) {
    auto user = SupabaseUser::fromJSON({{"id", "u"}, {"user_metadata", row.metadata}});
    EXPECT_EQ(user.displayName(), row.expected) << row.metadata.dump();
  }
  EXPECT_FALSE(SupabaseUser::fromJSON({{"id", "u"}}).displayName());
}

TEST(SignInWire, ErrorBodyRules) {
  // The code must match exactly, including its case. The msg text is compared trimmed and without
  // regard to case, but as a whole, so a sentence that merely contains the words does not count,
  // nor does the same text under "error". For display, error_description comes before message and
  // message before msg, skipping blanks.
  struct Row {
    json body;
    bool notConfirmed;
    std::optional<std::string> message;
  } rows[] = {
      {{{"error_code", "email_not_confirmed"}}, true, std::nullopt},
      {{{"error_code", "EMAIL_NOT_CONFIRMED"}}, false, std::nullopt},
      {{{"msg", "  Email Not Confirmed \n"}}, true, "Email Not Confirmed"},
      {{{"message", "Your email not confirmed yet"}}, false, "Your email not confirmed yet"},
      {{{"error", "email not confirmed"}}, false, "email not confirmed"},
      {{{"error_description", "Desc"}, {"msg", "Msg"}}, false, "Desc"},
      {{{"error_description", "  "}, {"message", "Mess"}, {"msg", "Msg"}}, false, "Mess"},
      {{{"extra", {1, 2}}, {"msg", "ok"}}, false, "ok"},
  };
  for (const auto& row : rows) {
    auto body = SupabaseAuthErrorResponse::fromJSON(row.body);
    EXPECT_EQ(body.isEmailNotConfirmed(), row.notConfirmed) << row.body.dump();
    EXPECT_EQ(body.displayMessage(), row.message) << row.body.dump();
  }
  EXPECT_THROW(SupabaseAuthErrorResponse::fromJSON({{"msg", 5}}), Json::DecodingError);
}

TEST(SignInWire, JWTClaims) {
  const std::string token = SignInService::unsignedToken({{"sub", "user-9"}, {"email", " a@b.io "}, {"n", 3}, {"blank", "  "}});
  EXPECT_EQ(JWTClaimsParser::subject(token), "user-9");
  EXPECT_EQ(JWTClaimsParser::email(token), "a@b.io");
  // The signature is not needed to read claims, so header and payload are enough; the header
  // alone, checked next, is not.
  auto twoSegments = token.substr(0, token.rfind('.'));
  EXPECT_EQ(JWTClaimsParser::subject(twoSegments), "user-9");
  EXPECT_FALSE(JWTClaimsParser::subject(token.substr(0, token.find('.'))));
  EXPECT_FALSE(JWTClaimsParser::subject("." + token.substr(token.find('.') + 1)));  // signature read as payload
  EXPECT_FALSE(JWTClaimsParser::subject("a.!!!!.c"));
  EXPECT_FALSE(JWTClaimsParser::subject("a." + std::string("WzFd") + ".c"));  // [1]: not an object

  // Payload lengths leaving remainders of 2 and 3 decode after padding.
  for (const std::string sub : {"a", "ab", "abc", "abcd"}) {
    // As compact JSON, {"sub":"a"} is 11 bytes, or 15 base64url characters, which leaves a
    // remainder of 3 when divided by 4. One letter more gives 16 and remainder 0, the next 18 and
    // remainder 2.
    auto t = SignInService::unsignedToken({{"sub", sub}});
    EXPECT_EQ(JWTClaimsParser::subject(t), sub);
  }
  auto named = SignInService::unsignedToken({{"full_name", "Full"}, {"name", "Name"}});
  // In a token, name comes before full_name, the reverse of the order for user metadata above.
  EXPECT_EQ(JWTClaimsParser::displayName(named), "Name");
  EXPECT_EQ(JWTClaimsParser::displayName(SignInService::unsignedToken({{"name", 1}, {"display_name", "D"}})), "D");
}

TEST(SignInWire, RequestBodiesAlwaysCarryEveryKey) {
  // Empty strings must still be written with their keys, not left out.
  EXPECT_EQ(EmailConfirmationResendRequestBody({"signup", "a@b.c", {""}}).toJSON(),
            json({{"type", "signup"}, {"email", "a@b.c"}, {"options", {{"email_redirect_to", ""}}}}));
  EXPECT_EQ(OAuthCodeExchangeBody({"", ""}).toJSON(), json({{"auth_code", ""}, {"code_verifier", ""}}));
}

TEST(SignInWire, TrimmedNonEmpty) {
  // The no-break space here and the em space below count as blanks too, so trimming only ASCII
  // whitespace would fail. Inner spaces stay.
  EXPECT_EQ(trimmedNonEmpty(" \u00a0x y\n"), "x y");
  EXPECT_FALSE(trimmedNonEmpty(" \t\n\u2003"));
  EXPECT_FALSE(trimmedNonEmpty(std::optional<std::string>()));
}

}  // namespace
}  // namespace kelmar::account
