/*
 * Runs one sign-in request through the service and saves the session that comes back. The two mail
 * requests return early because they yield no session. For a confirmed-e-mail sign-in the stop
 * token is checked before and after the save, so a late stop can still take the new session out
 * again.
 */
#include "account/KelmarAuthCoordinator.h"

#include "async/Cancellation.h"

namespace kelmar::account {

// The store has no default and must not be null: authenticate dereferences it for each session it
// receives.
KelmarAuthCoordinator::KelmarAuthCoordinator(std::shared_ptr<KelmarAuthServicing> authService,
                                             std::shared_ptr<AuthSessionStoring> authSessionStore)
    : authService_(authService ? std::move(authService) : std::make_shared<KelmarAuthService>()),
      authSessionStore_(std::move(authSessionStore)) {}

void KelmarAuthCoordinator::authenticate(const KelmarAuthRequest& request, async::WallTime now, std::stop_token stop) {
  if (auto* forgot = std::get_if<KelmarAuthRequest::ForgotPassword>(&request.value)) {
    authService_->sendPasswordReset(forgot->email, now, stop);
    return;
  }
  if (auto* resend = std::get_if<KelmarAuthRequest::ResendEmailConfirmation>(&request.value)) {
    authService_->sendEmailConfirmation(resend->email, now, stop);
    return;
  }
  // Only the confirmed-e-mail sign-in is abandoned by its caller; every other request
  // keeps what the service issued.
  const bool cancellable = std::holds_alternative<KelmarAuthRequest::ConfirmedEmailSignIn>(request.value);
  std::stop_token serviceStop = cancellable ? stop : std::stop_token{};
  KelmarAuthServiceResult result = authService_->authenticate(request, now, serviceStop);

  async::answeredOnMainThread([&] {
    if (cancellable && stop.stop_requested()) throw CancellationError();
    authSessionStore_->save(result.session);
    if (!(cancellable && stop.stop_requested())) return;
    std::optional<AuthSession> stored;
    // A failed load or clear is swallowed so that the caller still gets CancellationError.
    try {
      stored = authSessionStore_->load();
    } catch (...) {
    }
    // Only the session just saved is cleared; if the user ID or refresh token differs, the store
    // holds another session, which stays.
    if (stored && stored->userID == result.session.userID && stored->refreshToken == result.session.refreshToken) {
      try {
        authSessionStore_->clear();
      } catch (...) {
      }
    }
    throw CancellationError();
  });
}

KelmarAccountProfile KelmarAuthCoordinator::linkAccount(const net::URL& link, async::WallTime now, std::stop_token stop) {
  return KelmarAccountProfile(authService_->linkAccount(link, now, stop));
}

}  // namespace kelmar::account
