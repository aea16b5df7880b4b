#pragma once
// The rules the sign-in screens share about what the user typed.
#include <string>
#include <string_view>

namespace kelmar::account {

enum class AuthFormMode { signIn, createAccount, forgotPassword, resetPassword, recoveryInvalid, emailConfirmation, confirmationInvalid };

struct AuthPasswordStrength {
  enum class Style { empty, danger, warn, accent, ok };
  int score = 0;
  std::string label;
  Style style = Style::empty;
  bool operator==(const AuthPasswordStrength& other) const = default;
};

namespace AuthFormValidator {
bool isValidEmail(std::string_view text);
// Lengths count the characters the user sees.
AuthPasswordStrength passwordStrength(std::string_view password);
bool canSubmitPassword(AuthFormMode mode, std::string_view password, std::string_view confirm);
}  // namespace AuthFormValidator

}  // namespace kelmar::account
