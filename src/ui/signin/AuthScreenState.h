#pragma once
// The position of the signed-out screen (form mode and step), the request in flight,
// the first position worked out from the links the shell holds, and the bookkeeping
// of the wait for a confirmed-e-mail sign-in. Pure rules, free of the user interface.
#include <optional>
#include <string>
#include <string_view>

#include "account/AuthFormValidator.h"
#include "async/Clock.h"
#include "net/URL.h"

namespace kelmar::ui {

using account::AuthFormMode;

enum class AuthStep {
  email, password, forgotRequest, forgotSent, resetForm, resetDone, recoveryInvalid, confirmationSent,
  confirmationChecking, confirmationDone, confirmationInvalid,
  // A recovery or confirmation link's account: being read, then shown to be accepted.
  linkAccountChecking, linkAccount,
};

enum class EmailConfirmationStep { sent, checking, done };

enum class BusyProvider { apple, google, email, forgotPassword, resetPassword, emailConfirmation, confirmedEmailSignIn };

std::string_view transitionKey(AuthFormMode mode);
std::string_view transitionKey(AuthStep step);
// Mode key, "-", step key: the identity of the form a pair shows.
std::string formTransitionID(AuthFormMode mode, AuthStep step);
EmailConfirmationStep emailConfirmationStep(AuthStep step);

// A link the shell refused; a fresh id for every refusal, so the same link refused
// again is shown again.
struct RejectedAuthLink {
  std::string id;
  net::URL url;
  // The sign-in service's answer when it refused the link; else the link's own says why.
  std::optional<std::string> message;
  bool operator==(const RejectedAuthLink&) const = default;
};

struct KelmarAuthInitialState {
  AuthFormMode mode = AuthFormMode::signIn;
  AuthStep step = AuthStep::email;
  std::optional<net::URL> pendingRecoveryURL;
  std::string recoveryEmail;
  std::optional<std::string> recoveryRejectionMessage;
  std::optional<net::URL> pendingConfirmationURL;
  std::string confirmationEmail;
  std::optional<std::string> confirmationRejectionMessage;

  static KelmarAuthInitialState make(const std::optional<net::URL>& recoveryURL,
                                     const std::optional<RejectedAuthLink>& rejectedRecoveryCallback,
                                     const std::optional<net::URL>& confirmationURL,
                                     const std::optional<RejectedAuthLink>& rejectedConfirmationCallback);
  bool operator==(const KelmarAuthInitialState&) const = default;
};

// The address a panel names: the link's, else the typed one, else fixed words (shown
// as they are). Emptiness is tested on the text unchanged.
namespace KelmarAuthDisplayEmail {
std::string recovery(const std::string& recoveryEmail, const std::string& fallbackEmail);
std::string confirmation(const std::string& confirmationEmail, const std::string& fallbackEmail);
}  // namespace KelmarAuthDisplayEmail

enum class ConfirmedEmailSignInOutcome { signedIn, awaitingConfirmation, retryLater, failed, cancelled };

namespace ConfirmedEmailSignInSchedule {
// Seconds until the next automatic attempt, or absent when waiting ends: 15 s in the
// first 5 minutes, 30 s after, doubled per answer to try later (at most eight times),
// none after three failures in a row or 30 minutes.
std::optional<double> nextDelay(double elapsed, int consecutiveFailures, int retryLaterStreak);
}  // namespace ConfirmedEmailSignInSchedule

struct ConfirmedEmailSignInWait {
  async::WallTime startedAt;
  int failures = 0;
  int retryLaterStreak = 0;

  explicit ConfirmedEmailSignInWait(async::WallTime started) : startedAt(started) {}
  // Counts one attempt's outcome; false when waiting ends.
  bool record(ConfirmedEmailSignInOutcome outcome);
  std::optional<double> nextDelay(async::WallTime now) const;
  bool allowsAutomaticAttempt(async::WallTime now) const;
  bool operator==(const ConfirmedEmailSignInWait&) const = default;
};

}  // namespace kelmar::ui
