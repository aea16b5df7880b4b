/*
 * Makes the client's errors and gives each case one technical sentence. Both the one-argument
 * constructor and the HTTP factory end in the private three-argument constructor, which hands the
 * base class a fixed name and the case as a number. Only the HTTP case works its status and
 * message into the sentence; the other sentences are constant.
 */
#include "account/SupabaseAuthClientError.h"

namespace kelmar::account {

// The number given to the base is the enumerator's position: httpStatus is 0, missingConfiguration
// 1, invalidResponse 2.
SupabaseAuthClientError::SupabaseAuthClientError(Case c, int statusCode, std::string message)
    : Error("Kelmar.SupabaseAuthClientError", static_cast<long>(c)),
      case_(c),
      statusCode_(statusCode),
      message_(std::move(message)) {}

SupabaseAuthClientError::SupabaseAuthClientError(Case c) : SupabaseAuthClientError(c, 0, {}) {}

SupabaseAuthClientError SupabaseAuthClientError::httpStatus(int statusCode, std::string message) {
  // The braced return needs the three-argument constructor to stay non-explicit.
  return {Case::httpStatus, statusCode, std::move(message)};
}

std::string SupabaseAuthClientError::description() const {
  switch (case_) {
    case Case::httpStatus: return "Supabase Auth answered " + std::to_string(statusCode_) + ": " + message_;
    case Case::missingConfiguration: return "Supabase Auth is not configured.";
    case Case::invalidResponse: return "Supabase Auth sent an unusable answer.";
    case Case::missingSessionToken: return "Supabase Auth returned no access token.";
    case Case::missingRefreshToken: return "Supabase Auth returned no refresh token.";
    case Case::missingUserID: return "Supabase Auth returned no user ID.";
    case Case::confirmationRequired: return "The account waits for e-mail confirmation.";
    case Case::emailNotConfirmed: return "The e-mail address is not confirmed.";
    case Case::invalidOAuthCallback: return "The browser sign-in callback is not usable.";
    case Case::oauthSessionInProgress: return "A browser sign-in is already running.";
    case Case::missingOAuthCode: return "The browser sign-in callback carries no code.";
    case Case::invalidRecoveryCallback: return "The password-recovery link is not usable.";
    case Case::missingRecoveryToken: return "The password-recovery link carries no access token.";
    case Case::invalidEmailConfirmationCallback: return "The confirmation link is not usable.";
    case Case::missingEmailConfirmationToken: return "The confirmation link carries no access token.";
  }
  // Reached only with a value outside the enum. The switch has no default label, so a compiler can
  // warn when a new case lacks its sentence.
  return {};
}

}  // namespace kelmar::account
