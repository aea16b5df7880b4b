/*
 * Checks the rules behind the account forms: the shape of an email address, the score and label of
 * a password, and whether a form may submit. The submit rule depends on the mode, and for new
 * passwords it needs both a sufficient score and a matching confirmation. The passwords in the
 * last test reuse entries of the strength table, so a change in scoring can alter both.
 */
#include <gtest/gtest.h>

#include "account/AuthFormValidator.h"

namespace kelmar::account {
namespace {

using Style = AuthPasswordStrength::Style;

TEST(AuthFormValidator, EmailShape) {
  // Surrounding blanks are trimmed, and a doubled @ passes.
  for (const char* good : {"a@b.co", "  first.last@example.org \n", "a@@b.co"}) EXPECT_TRUE(AuthFormValidator::isValidEmail(good)) << good;
  // Inner blanks fail, and the dot after the @ needs text on both sides: "a@b." and "a@.co" each
  // lack one.
  for (const char* bad : {"a@bco", "ab.co", "a b@c.co", "", "a@b.", "@.", "a@.co"})
    EXPECT_FALSE(AuthFormValidator::isValidEmail(bad)) << bad;
}

TEST(AuthFormValidator, PasswordStrength) {
  struct Case {
    const char* password;
    int score;
    const char* label;
    Style style;
  };
  // "abcdEFGH" gets 2 for its eight characters and mixed case, a digit with a symbol raises
  // "abcdEF1!xy" to 3, and twelve characters bring 4. Shortness holds "aB1!" at 1 despite its mix.
  // In the last case, eight letters with combining accents are 16 code points but count as 8
  // characters.
  const Case cases[] = {
      {"", 0, "Set a password", Style::empty},
      {"abc", 0, "Too short", Style::danger},
      {"aB1!", 1, "Weak", Style::danger},
      {"abcdefgh", 1, "Weak", Style::danger},
      {"abcdEFGH", 2, "Fair", Style::warn},
      {"abcdEF1!xy", 3, "Good", Style::accent},
      {"abcdEF1!xyzw", 4, "Strong", Style::ok},
      {"abcdef", 0, "Too short", Style::danger},
      {"abCD1 ", 2, "Fair", Style::warn},  // 6 characters: the sum stands (case pair, digit and a space)
      // Lengths count what the user sees: seven family emoji are 7 characters, not 8.
      {"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
       "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",
       0, "Too short", Style::danger},
      {"e\xCC\x81""e\xCC\x81""e\xCC\x81""e\xCC\x81""e\xCC\x81""e\xCC\x81""e\xCC\x81""e\xCC\x81", 1, "Weak", Style::danger},
  };
  for (const auto& c : cases) {
    auto s = AuthFormValidator::passwordStrength(c.password);
    EXPECT_EQ(s, (AuthPasswordStrength{c.score, c.label, c.style})) << c.password;
  }
}

TEST(AuthFormValidator, WhenAPasswordFormMaySubmit) {
  EXPECT_TRUE(AuthFormValidator::canSubmitPassword(AuthFormMode::createAccount, "abcdEF1!xy", "abcdEF1!xy"));
  EXPECT_FALSE(AuthFormValidator::canSubmitPassword(AuthFormMode::createAccount, "abcdEF1!xy", "abcdEF1!xz"));
  // A matching confirmation is not enough: this password scores 2 and is refused, while the 3
  // above passes for a new account.
  EXPECT_FALSE(AuthFormValidator::canSubmitPassword(AuthFormMode::resetPassword, "abcdEFGH", "abcdEFGH"));
  EXPECT_TRUE(AuthFormValidator::canSubmitPassword(AuthFormMode::resetPassword, "abcdEF1!xyzw", "abcdEF1!xyzw"));
  // Signing in applies no strength rule and ignores the confirmation. The password is not trimmed,
  // so a single space counts as entered.
  EXPECT_TRUE(AuthFormValidator::canSubmitPassword(AuthFormMode::signIn, " ", ""));
  EXPECT_FALSE(AuthFormValidator::canSubmitPassword(AuthFormMode::signIn, "", ""));
  // These modes refuse even a strong, confirmed password.
  for (auto mode : {AuthFormMode::forgotPassword, AuthFormMode::recoveryInvalid, AuthFormMode::emailConfirmation,
                    AuthFormMode::confirmationInvalid})
    EXPECT_FALSE(AuthFormValidator::canSubmitPassword(mode, "abcdEF1!xyzw", "abcdEF1!xyzw"));
}

}  // namespace
}  // namespace kelmar::account
