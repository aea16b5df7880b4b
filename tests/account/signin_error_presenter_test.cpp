/*
 * Pins the sentences that KelmarAuthErrorPresenter shows for failed sign-ins. HTTP failures are
 * judged by status and service text through rules whose order matters, and both overloads of
 * message() must agree on them. Other errors get a sentence by their kind, and types without a
 * sentence of their own, such as std::runtime_error, end in the connection text.
 */
#include <gtest/gtest.h>

#include "account/KelmarAuthErrorPresenter.h"
#include "account/KelmarAuthService.h"
#include "net/URLSession.h"
#include "async/Cancellation.h"

namespace kelmar::account {
namespace {

using Case = SupabaseAuthClientError::Case;

// Several rows match more than one rule and so fix the order. A rate limit wins over a 503, and a
// 503 wins over wrong credentials. "Already exists; password" is a taken account, not a weak
// password, and "different from the old password" has its own sentence before the general password
// rule. "Password and email invalid" is about the password. Text is matched without regard to
// case.
TEST(SignInErrorPresenter, StatusRulesInOrder) {
  struct Row {
    // The text rules also work without a real status, as the row with 0 shows. A 499 without text
    // stays in the general case, since the unavailable sentence starts at 500.
    int status;
    // The service's own text, which is only searched and never shown. The word "email" alone is
    // not enough: "email is taken" gets the general sentence, while "Email address is INVALID"
    // asks for a valid address.
    const char* message;
    const char* sentence;
  } rows[] = {
      {429, "", "Too many attempts. Wait a few minutes and try again."},
      {400, "Email RATE LIMIT exceeded", "Too many attempts. Wait a few minutes and try again."},
      {503, "email rate limit", "Too many attempts. Wait a few minutes and try again."},
      {503, "Invalid login credentials", "The sign-in service is temporarily unavailable. Try again in a few minutes."},
      {500, "", "The sign-in service is temporarily unavailable. Try again in a few minutes."},
      {400, "Invalid login credentials (password)", "The email or password is incorrect."},
      {0, "invalid login credentials", "The email or password is incorrect."},
      {422, "User already registered", "An account with this email already exists."},
      {422, "A user with this email address already exists; password", "An account with this email already exists."},
      {422, "New password should be different from the old password.", "Choose a password different from your current one."},
      {400, "Invalid password: too short", "This password is too weak. Choose a longer or more complex password."},
      {400, "Password and email invalid", "This password is too weak. Choose a longer or more complex password."},
      {400, "Email address is INVALID", "Enter a valid email address."},
      {422, "email is taken", "Kelmar could not complete this request. Try again."},
      {499, "", "Kelmar could not complete this request. Try again."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(KelmarAuthErrorPresenter::message(row.status, row.message), row.sentence) << row.status << " " << row.message;
    // The same row wrapped in an exception must give the same sentence, so callers may use either
    // overload.
    EXPECT_EQ(KelmarAuthErrorPresenter::message(
                  std::make_exception_ptr(SupabaseAuthClientError::httpStatus(row.status, row.message))),
              row.sentence);
  }
}

TEST(SignInErrorPresenter, ErrorKinds) {
  // Also expected for a cancellation and a timeout, which have no sentence of their own.
  const std::string connection = "Kelmar could not complete sign-in. Check your connection and try again.";
  // Shared by the cases where an answer came but no session could be made from it, whichever part
  // was missing.
  const std::string session = "The sign-in service did not return a usable session. Try again.";
  // Sign-up waiting for confirmation and sign-in before confirmation need the same step from the
  // user, so they share one sentence.
  const std::string confirm = "Check your email to confirm the account, then sign in again.";
  const std::string callback = "Kelmar could not complete the browser sign-in callback. Try again.";
  struct Row {
    // An exception pointer, because the rows mix unrelated types: service errors, client errors,
    // network errors and a plain runtime_error.
    std::exception_ptr error;
    std::string sentence;
  } rows[] = {
      {std::make_exception_ptr(KelmarAuthServiceError(KelmarAuthServiceError::Case::passwordResetRequiresSeparateFlow)),
       "Open the reset link from your email to set a new password."},
      {std::make_exception_ptr(KelmarAuthServiceError(KelmarAuthServiceError::Case::emailConfirmationRequiresSeparateFlow)),
       "Open the verification link from your email to finish signing in."},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::missingConfiguration)),
       "Kelmar Auth is not configured in this build. Add the Supabase URL and publishable key before signing in."},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::invalidResponse)), session},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::missingSessionToken)), session},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::missingRefreshToken)), session},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::missingUserID)), session},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::confirmationRequired)), confirm},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::emailNotConfirmed)), confirm},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::invalidOAuthCallback)), callback},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::missingOAuthCode)), callback},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::oauthSessionInProgress)),
       "A browser sign-in is already in progress. Finish it or cancel it before trying again."},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::invalidRecoveryCallback)),
       "Kelmar could not read this reset link. Request a new password reset email and try again."},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::missingRecoveryToken)),
       "This reset link is missing a usable session. Request a new password reset email and try again."},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::invalidEmailConfirmationCallback)),
       "Kelmar could not verify this email link. Request a new verification email and try again."},
      {std::make_exception_ptr(SupabaseAuthClientError(Case::missingEmailConfirmationToken)),
       "This verification link is missing a usable session. Request a new verification email and try again."},
      {std::make_exception_ptr(CancellationError()), connection},
      {std::make_exception_ptr(net::URLError(net::URLError::Code::timedOut)), connection},
      {std::make_exception_ptr(std::runtime_error("x")), connection},
  };
  // No text or status is involved here, so the order of the rows does not matter.
  for (const auto& row : rows) EXPECT_EQ(KelmarAuthErrorPresenter::message(row.error), row.sentence);
}

}  // namespace
}  // namespace kelmar::account
