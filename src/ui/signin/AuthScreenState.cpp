/*
 * Works out which form the signed-out screen opens on and when the next automatic sign-in attempt
 * may run. The opening position, the addresses and the rejection texts come in one pass from the
 * links handed in. Waiting is split in two: a wait object counts outcomes through `record`, and
 * the schedule turns those counts and the time passed into a delay. No timer runs here; the caller
 * passes in the current time and records an outcome before it asks for the next delay.
 */
#include "ui/signin/AuthScreenState.h"

#include <array>
#include <cmath>

#include "account/SupabaseAuthClient.h"

namespace kelmar::ui {

using account::SupabaseAuthClient;

// The enum's number is the index, so the keys must stand in the order in which AuthFormMode
// declares its values.
std::string_view transitionKey(AuthFormMode mode) {
  static constexpr std::array<std::string_view, 7> kKeys = {
      "sign-in", "create", "forgot", "reset", "recovery-invalid", "email-confirmation", "confirmation-invalid"};
  return kKeys[static_cast<std::size_t>(mode)];
}

// Indexed like the modes: a step added in the middle of AuthStep without its key here would shift
// the names of the steps after it.
std::string_view transitionKey(AuthStep step) {
  static constexpr std::array<std::string_view, 13> kKeys = {
      "email", "password", "forgot-request", "forgot-sent", "reset-form", "reset-done", "recovery-invalid",
      "confirmation-sent", "confirmation-checking", "confirmation-done", "confirmation-invalid",
      "link-account-checking", "link-account"};
  return kKeys[static_cast<std::size_t>(step)];
}

std::string formTransitionID(AuthFormMode mode, AuthStep step) {
  std::string id(transitionKey(mode));
  id += '-';
  id += transitionKey(step);
  return id;
}

// Steps that have no part in a confirmation also give `sent`, so the result means something only
// while a confirmation step is shown.
EmailConfirmationStep emailConfirmationStep(AuthStep step) {
  if (step == AuthStep::confirmationChecking) return EmailConfirmationStep::checking;
  if (step == AuthStep::confirmationDone) return EmailConfirmationStep::done;
  return EmailConfirmationStep::sent;
}

KelmarAuthInitialState KelmarAuthInitialState::make(const std::optional<net::URL>& recoveryURL,
                                                    const std::optional<RejectedAuthLink>& rejectedRecoveryCallback,
                                                    const std::optional<net::URL>& confirmationURL,
                                                    const std::optional<RejectedAuthLink>& rejectedConfirmationCallback) {
  const bool recoveryUsable = recoveryURL && SupabaseAuthClient::isUsableRecoveryCallback(*recoveryURL);
  const bool showsRejectedRecovery = !recoveryUsable && rejectedRecoveryCallback.has_value();
  // Tested whatever the recovery link was.
  const bool confirmationUsable = confirmationURL && SupabaseAuthClient::isUsableEmailConfirmationCallback(*confirmationURL);

  KelmarAuthInitialState state;
  // Recovery goes before confirmation, and a usable link before a rejected one of its kind. With a
  // rejected recovery and a usable confirmation, the screen opens on recoveryInvalid. With no
  // match the defaults stand: signIn and email.
  if (recoveryUsable) {
    state.mode = AuthFormMode::resetPassword;
    state.step = AuthStep::resetForm;
  } else if (showsRejectedRecovery) {
    state.mode = AuthFormMode::recoveryInvalid;
    state.step = AuthStep::recoveryInvalid;
  } else if (confirmationUsable) {
    state.mode = AuthFormMode::emailConfirmation;
    state.step = AuthStep::confirmationChecking;
  } else if (rejectedConfirmationCallback) {
    state.mode = AuthFormMode::confirmationInvalid;
    state.step = AuthStep::confirmationInvalid;
  }
  // The fields below are filled whichever position won, so a link that lost its turn is still at
  // hand. An unusable link is never pending, but its address is still read.
  if (recoveryUsable) state.pendingRecoveryURL = recoveryURL;
  if (recoveryURL) state.recoveryEmail = SupabaseAuthClient::recoveryEmail(*recoveryURL).value_or("");
  if (rejectedRecoveryCallback) {
    state.recoveryRejectionMessage = rejectedRecoveryCallback->message
                                         ? *rejectedRecoveryCallback->message
                                         : SupabaseAuthClient::recoveryCallbackErrorMessage(rejectedRecoveryCallback->url);
  }
  if (confirmationUsable) state.pendingConfirmationURL = confirmationURL;
  if (confirmationURL) state.confirmationEmail = SupabaseAuthClient::confirmationEmail(*confirmationURL).value_or("");
  if (rejectedConfirmationCallback) {
    state.confirmationRejectionMessage =
        rejectedConfirmationCallback->message
            ? *rejectedConfirmationCallback->message
            : SupabaseAuthClient::emailConfirmationCallbackErrorMessage(rejectedConfirmationCallback->url);
  }
  return state;
}

namespace KelmarAuthDisplayEmail {

std::string recovery(const std::string& recoveryEmail, const std::string& fallbackEmail) {
  if (!recoveryEmail.empty()) return recoveryEmail;
  if (!fallbackEmail.empty()) return fallbackEmail;
  return "your account";
}

std::string confirmation(const std::string& confirmationEmail, const std::string& fallbackEmail) {
  if (!confirmationEmail.empty()) return confirmationEmail;
  if (!fallbackEmail.empty()) return fallbackEmail;
  return "your email address";
}

}  // namespace KelmarAuthDisplayEmail

namespace ConfirmedEmailSignInSchedule {

// Examples: 299 s with no streak gives 15 s; 300 s with a streak of 2 gives 30 * 4 = 120 s; a
// streak of 5 stays at 30 * 8 = 240 s. The delay is not cut at the 1800 s limit.
std::optional<double> nextDelay(double elapsed, int consecutiveFailures, int retryLaterStreak) {
  if (consecutiveFailures > 2) return std::nullopt;
  // NaN fails every comparison, so without its own test it would pass the limit and get the 30 s
  // base.
  if (std::isnan(elapsed) || elapsed >= 1800) return std::nullopt;
  const double base = elapsed < 300 ? 15 : 30;
  const double multiplier = retryLaterStreak <= 0 ? 1 : retryLaterStreak >= 3 ? 8 : std::pow(2.0, retryLaterStreak);
  return base * multiplier;
}

}  // namespace ConfirmedEmailSignInSchedule

namespace {
double secondsBetween(async::WallTime from, async::WallTime to) {
  return std::chrono::duration<double>(to - from).count();
}
}  // namespace

bool ConfirmedEmailSignInWait::record(ConfirmedEmailSignInOutcome outcome) {
  switch (outcome) {
    case ConfirmedEmailSignInOutcome::awaitingConfirmation:
      failures = 0;
      retryLaterStreak = 0;
      return true;
    // Leaves `failures` as it is: failed, failed, try later, failed counts three.
    case ConfirmedEmailSignInOutcome::retryLater:
      retryLaterStreak += 1;
      return true;
    // The third failure still returns true; the limit is applied by nextDelay and
    // allowsAutomaticAttempt.
    case ConfirmedEmailSignInOutcome::failed:
      failures += 1;
      retryLaterStreak = 0;
      return true;
    case ConfirmedEmailSignInOutcome::signedIn:
    case ConfirmedEmailSignInOutcome::cancelled:
      return false;
  }
  return false;
}

std::optional<double> ConfirmedEmailSignInWait::nextDelay(async::WallTime now) const {
  return ConfirmedEmailSignInSchedule::nextDelay(secondsBetween(startedAt, now), failures, retryLaterStreak);
}

// Holds the same limits as the schedule, for an attempt that comes due after its delay: the time
// may have run out meanwhile.
bool ConfirmedEmailSignInWait::allowsAutomaticAttempt(async::WallTime now) const {
  if (failures > 2) return false;
  return secondsBetween(startedAt, now) < 1800;
}

}  // namespace kelmar::ui
