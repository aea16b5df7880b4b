/*
 * Carries a failure as a case plus an HTTP status and message, which the factory for answered
 * requests fills in. Catching code tells failures apart by the case and reads the other two for
 * HTTP failures.
 */
#pragma once
// Errors of the sign-in service client. The sentences users see come from the sign-in
// error presenter; the descriptions here are technical.
#include <string>

#include "base/Error.h"

namespace kelmar::account {

class SupabaseAuthClientError : public Error {
 public:
  // The position of a case is also its number in the base class, so inserting or reordering cases
  // renumbers those after it.
  enum class Case {
    httpStatus,
    missingConfiguration,
    invalidResponse,
    missingSessionToken,
    missingRefreshToken,
    missingUserID,
    confirmationRequired,
    emailNotConfirmed,
    invalidOAuthCallback,
    oauthSessionInProgress,
    missingOAuthCode,
    invalidRecoveryCallback,
    missingRecoveryToken,
    invalidEmailConfirmationCallback,
    missingEmailConfirmationToken,
  };

  static SupabaseAuthClientError httpStatus(int statusCode, std::string message);
  explicit SupabaseAuthClientError(Case c);

  Case kase() const { return case_; }
  int statusCode() const { return statusCode_; }
  const std::string& message() const { return message_; }
  std::string description() const override;
  // Two HTTP errors with status 400 but different messages are unequal.
  bool operator==(const SupabaseAuthClientError& other) const {
    return case_ == other.case_ && statusCode_ == other.statusCode_ && message_ == other.message_;
  }

 private:
  SupabaseAuthClientError(Case c, int statusCode, std::string message);
  Case case_;
  int statusCode_ = 0;
  std::string message_;
};

}  // namespace kelmar::account
