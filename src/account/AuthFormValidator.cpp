/*
 * Judges typed e-mail addresses and passwords for the account forms, holding no state between
 * calls. Pattern checks go through one ICU helper, and canSubmitPassword reuses the score from
 * passwordStrength, so changing a scoring rule also changes which new passwords may be submitted.
 */
#include "account/AuthFormValidator.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

#include "base/Text.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::account::AuthFormValidator {
namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// A search for `pattern` anywhere in `text` (ICU, the platform's regular expressions).
bool contains(const char* pattern, std::string_view text) {
  // The pattern is compiled on every call, and a compile or search failure counts as no match, so
  // callers can't tell it from a real miss.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(new icu::RegexMatcher(icu::UnicodeString(pattern), 0, status));
  if (U_FAILURE(status)) return false;
  icu::UnicodeString input = unicode(text);
  // The matcher refers to this string without copying it, so input must stay a named local that
  // outlives find().
  matcher->reset(input);
  bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

}  // namespace

bool isValidEmail(std::string_view text) {
  std::string value = Text::trimmed(text);
  if (value.find('@') == std::string::npos || value.find('.') == std::string::npos) return false;
  // Requires a dot after an @: "a.b@c" gets past the check above but fails here.
  return contains("^\\S+@\\S+\\.\\S+$", value);
}

AuthPasswordStrength passwordStrength(std::string_view password) {
  if (password.empty()) return {0, L10n::tr("Set a password"), AuthPasswordStrength::Style::empty};
  size_t length = Text::characterCount(password);
  int score = 0;
  if (length >= 8) score += 1;
  if (length >= 12) score += 1;
  if (contains("[A-Z]", password) && contains("[a-z]", password)) score += 1;
  // A space or an accented letter also counts as the symbol.
  if (contains("\\d", password) && contains("[^A-Za-z0-9]", password)) score += 1;
  // Caps short passwords whatever they mix: "Aa1!" earns 2 points but ends at 1, while "Passw0rd!"
  // (9 characters) keeps its 3.
  if (length <= 5) score = std::min(score, 1);
  switch (score) {
    case 0: return {0, L10n::tr("Too short"), AuthPasswordStrength::Style::danger};
    case 1: return {1, L10n::tr("Weak"), AuthPasswordStrength::Style::danger};
    case 2: return {2, L10n::tr("Fair"), AuthPasswordStrength::Style::warn};
    case 3: return {3, L10n::tr("Good"), AuthPasswordStrength::Style::accent};
    default: return {4, L10n::tr("Strong"), AuthPasswordStrength::Style::ok};
  }
}

bool canSubmitPassword(AuthFormMode mode, std::string_view password, std::string_view confirm) {
  switch (mode) {
    case AuthFormMode::signIn: return !password.empty();
    case AuthFormMode::createAccount:
    // The two entries must match byte for byte; twelve lowercase letters score only 2 and are
    // refused.
    case AuthFormMode::resetPassword: return passwordStrength(password).score >= 3 && confirm == password;
    default: return false;
  }
}

}  // namespace kelmar::account::AuthFormValidator
