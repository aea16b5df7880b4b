// The account card's actions: the verification mail, the Apple e-mail re-check and
// signing out.
#include "app/gateway/RuntimeGatewayAccountActions.h"

#include <exception>
#include <utility>

#include "account/KelmarAuthErrorPresenter.h"
#include "account/KelmarAuthService.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "base/Uuid.h"
#include "core/KelmarLog.h"
#include "localization/L10n.h"
#include "webview2/WebView2InstallCoordinator.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {

// Shows a stored session as the account snapshot, sends the verification mail and signs out, all
// on the gateway model. The snapshot is replaced from the session store either at once or after
// the Apple e-mail refresh, and a read that fails or finds no session leaves it as it was. The
// mail is sent by a worker whose outcome comes back as a notice built here, while a flag in the
// state keeps a second send from starting. Signing out empties the store before the snapshot
// changes, so a refused delete can keep the user signed in.
ui::RuntimeAccountActionNotice accountActionNotice(std::string_view titleKey, std::string_view messageKey) {
  return {Uuid::random(), L10n::tr(titleKey), L10n::tr(messageKey)};
}

void RuntimeGatewayModel::refreshAccountSnapshot() {
  showStoredAccount(AppleEmailVerificationModel::read(*services_.authSessionStore));
}

// A stored read error is rethrown so that it is logged in the same place as a failure to build the
// profile. Without a session nothing is updated, so an empty store does not sign the user out
// here.
void RuntimeGatewayModel::showStoredAccount(const AppleEmailVerificationModel::StoredSession& stored) {
  try {
    if (stored.error) std::rethrow_exception(stored.error);
    if (stored.session)
      updateAccountSnapshot(account::KelmarAccountSnapshot::signedIn(account::KelmarAccountProfile(*stored.session)));
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Refresh account from stored session", error);
  }
}

void RuntimeGatewayModel::refreshAppleAccountEmail() {
  std::weak_ptr<int> alive = alive_;
  appleEmailVerification_->refresh([this, alive](const AppleEmailVerificationModel::StoredSession& stored) {
    if (!alive.expired()) showStoredAccount(stored);
  });
}

void RuntimeGatewayModel::verifyEmail(std::function<void()> done) {
  // Holds `done` by reference, so it may be called only before this method returns; the worker's
  // completion takes `done` itself by move.
  auto finish = [&done] {
    if (done) done();
  };
  // 1.
  const account::KelmarAccountProfile* profile = state_.accountSnapshot().profile();
  if (state_.isSendingEmailVerification() || !profile) return finish();
  // 2.
  if (profile->needsAppleEmail()) {
    appleEmailVerification_->present();
    return finish();
  }
  // 3.
  if (profile->provider != account::KelmarAccountProvider::email || profile->isEmailVerified || profile->email.empty())
    return finish();
  set(&RuntimeGatewayState::isSendingEmailVerification, true);
  set(&RuntimeGatewayState::accountActionNotice, std::optional<ui::RuntimeAccountActionNotice>());
  // Copied because `profile` points into the state, which may change before the worker is done.
  const std::string email = profile->email;
  runOffMainThread<bool>(
      std::weak_ptr<int>(alive_),
      [service = services_.authService, email, now = clock_.now()] {
        service->sendEmailConfirmation(email, now);
        return true;
      },
      [this, email, done = std::move(done)](ShellOutcome<bool> outcome) {
        set(&RuntimeGatewayState::accountActionNotice,
            std::optional<ui::RuntimeAccountActionNotice>(
                outcome.error ? accountActionNotice("Verification unavailable",
                                                                 account::KelmarAuthErrorPresenter::message(outcome.error))
                              : accountActionNotice(
                                    "Verification email sent",
                                    L10n::format("Open the link we sent to %@ to confirm this email address.", {email}))));
        set(&RuntimeGatewayState::isSendingEmailVerification, false);
        if (done) done();
      });
}

void RuntimeGatewayModel::signOut() {
  // 1, 2.
  appleEmailVerification_->invalidate();
  if (services_.webView2InstallCoordinator) services_.webView2InstallCoordinator->clearIntent();
  // 3. A delete the keyring refuses is recorded and the sign-out holds; when the store
  // still reads a session afterwards, it would come back at the next start, so the
  // user stays signed in.
  try {
    services_.authSessionStore->clear();
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Clear auth session on sign-out", error);
    // Assumed true, so a store that cannot be read after the refused delete counts as still
    // holding the session; only a read that succeeds and finds none lets the sign-out go on.
    bool stillStored = true;
    try {
      stillStored = services_.authSessionStore->load().has_value();
    } catch (const std::exception& readError) {
      core::KelmarLog::failure("Clear auth session on sign-out", readError);
    }
    if (stillStored) {
      set(&RuntimeGatewayState::accountActionNotice,
          std::optional<ui::RuntimeAccountActionNotice>(accountActionNotice(
              "Sign-out unavailable", L10n::tr("Kelmar could not sign you out. Try again."))));
      return;
    }
  }
  // 4, 5.
  set(&RuntimeGatewayState::accountSnapshot, account::KelmarAccountSnapshot::signedOut());
  // Called after the snapshot is set, so the listener receives the signed-out one.
  if (services_.onAccountStateChange) services_.onAccountStateChange(state_.accountSnapshot());
}

}  // namespace kelmar::app::gateway
