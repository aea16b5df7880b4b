/*
 * Maps a failed sign-in step to one localized sentence. The exception overload rethrows the stored
 * error to find its type, hands client errors to clientMessage, and otherwise falls back to a
 * general connection sentence. A client error that carries an HTTP status goes on to the status
 * overload, which looks at the number and at phrases in the server's text. That text only steers
 * the choice and is not shown itself.
 */
#include "account/KelmarAuthErrorPresenter.h"

#include "account/KelmarAuthService.h"
#include "account/SupabaseAuthClientError.h"
#include "base/Text.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::account::KelmarAuthErrorPresenter {

namespace {

std::string clientMessage(const SupabaseAuthClientError& error) {
  using Case = SupabaseAuthClientError::Case;
  switch (error.kase()) {
    case Case::httpStatus: return message(error.statusCode(), error.message());
    case Case::missingConfiguration:
      return L10n::tr(
          "Kelmar Auth is not configured in this build. Add the Supabase URL and publishable key before signing in.");
    case Case::invalidResponse:
    case Case::missingSessionToken:
    case Case::missingRefreshToken:
    case Case::missingUserID: return L10n::tr("The sign-in service did not return a usable session. Try again.");
    case Case::confirmationRequired:
    case Case::emailNotConfirmed: return L10n::tr("Check your email to confirm the account, then sign in again.");
    case Case::invalidOAuthCallback:
    case Case::missingOAuthCode: return L10n::tr("Kelmar could not complete the browser sign-in callback. Try again.");
    case Case::oauthSessionInProgress:
      return L10n::tr("A browser sign-in is already in progress. Finish it or cancel it before trying again.");
    case Case::invalidRecoveryCallback:
      return L10n::tr("Kelmar could not read this reset link. Request a new password reset email and try again.");
    case Case::missingRecoveryToken:
      return L10n::tr("This reset link is missing a usable session. Request a new password reset email and try again.");
    case Case::invalidEmailConfirmationCallback:
      return L10n::tr("Kelmar could not verify this email link. Request a new verification email and try again.");
    case Case::missingEmailConfirmationToken:
      return L10n::tr(
          "This verification link is missing a usable session. Request a new verification email and try again.");
  }
  // The switch has no default label, so a compiler can warn about an unhandled Case; a value
  // outside the list ends here.
  return L10n::tr("Kelmar could not complete sign-in. Check your connection and try again.");
}

}  // namespace

std::string message(const std::exception_ptr& error) {
  try {
    // Rethrowing is how the type behind an exception_ptr is reached. Rethrowing null is undefined,
    // so a null pointer skips this and gets the general sentence at the end.
    if (error) std::rethrow_exception(error);
  } catch (const KelmarAuthServiceError& e) {
    if (e.kase() == KelmarAuthServiceError::Case::passwordResetRequiresSeparateFlow)
      return L10n::tr("Open the reset link from your email to set a new password.");
    return L10n::tr("Open the verification link from your email to finish signing in.");
  } catch (const SupabaseAuthClientError& e) {
    return clientMessage(e);
  } catch (...) {
  }
  return L10n::tr("Kelmar could not complete sign-in. Check your connection and try again.");
}

std::string message(int status, std::string_view serverMessage) {
  // The phrases below are in lower case, so the text is lowered once to match "Invalid login
  // credentials" too.
  const std::string text = Text::lowercased(serverMessage);
  auto contains = [&](const char* part) { return text.find(part) != std::string::npos; };
  // The first hit wins from here down. Status 429 needs no text, and a 503 that mentions "rate
  // limit" is still reported as too many attempts.
  if (status == 429 || contains("rate limit")) return L10n::tr("Too many attempts. Wait a few minutes and try again.");
  if (status >= 500) return L10n::tr("The sign-in service is temporarily unavailable. Try again in a few minutes.");
  if (contains("invalid login credentials")) return L10n::tr("The email or password is incorrect.");
  if (contains("already registered") || contains("already exists"))
    return L10n::tr("An account with this email already exists.");
  // This must stay above the plain "password" test, which also matches that phrase and would call
  // the new password too weak.
  if (contains("different from the old password")) return L10n::tr("Choose a password different from your current one.");
  if (contains("password")) return L10n::tr("This password is too weak. Choose a longer or more complex password.");
  // Both words are needed, in any order: "Email address is invalid" matches, while "Email not
  // found" gets the general sentence.
  if (contains("email") && contains("invalid")) return L10n::tr("Enter a valid email address.");
  return L10n::tr("Kelmar could not complete this request. Try again.");
}

}  // namespace kelmar::account::KelmarAuthErrorPresenter
