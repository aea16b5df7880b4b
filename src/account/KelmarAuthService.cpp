/*
 * Carries out sign-in requests by turning each into calls on a SupabaseAuthClient. The public
 * operations go through withProject, which supplies the client, and authenticate hands that client
 * to dispatch, where each request type has its own branch. Branches that end in a session return
 * it; the two mail requests throw a KelmarAuthServiceError instead. Sessions read from a link pass
 * through verifiedLinkSession before anything else uses them.
 */
#include "account/KelmarAuthService.h"

namespace kelmar::account {

namespace {

// A link's tokens are only a claim until the service has named their account.
AuthSession verifiedRecovery(const SupabaseAuthClient& client, const net::URL& link, async::WallTime now,
                             std::stop_token stop) {
  return client.verifiedLinkSession(client.recoverySession(link, now), stop);
}
AuthSession verifiedConfirmation(const SupabaseAuthClient& client, const net::URL& link, async::WallTime now,
                                 std::stop_token stop) {
  return client.verifiedLinkSession(client.confirmationSession(link, now), stop);
}

// Inherits the call operators of all its lambdas so that std::visit can pick one by request type.
// An alternative without a matching lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;
}  // namespace

// The two excluded types are those that dispatch answers with an exception and the coordinator
// handles without a save.
bool KelmarAuthRequest::establishesSession() const {
  return !std::holds_alternative<ForgotPassword>(value) && !std::holds_alternative<ResendEmailConfirmation>(value);
}

bool KelmarAuthRequest::shouldDelayRouteAfterHandling() const {
  return std::holds_alternative<ResetPassword>(value) || std::holds_alternative<ConfirmEmail>(value) ||
         std::holds_alternative<ConfirmedEmailSignIn>(value);
}

// The error code is the enum position, 0 for passwordResetRequiresSeparateFlow and 1 for the
// other, so reordering the cases changes the codes.
KelmarAuthServiceError::KelmarAuthServiceError(Case c) : Error("Kelmar.KelmarAuthServiceError", static_cast<long>(c)), case_(c) {}

std::string KelmarAuthServiceError::description() const {
  switch (case_) {
    case Case::passwordResetRequiresSeparateFlow: return "The password is reset through the e-mailed link.";
    case Case::emailConfirmationRequiresSeparateFlow: return "The account is confirmed through the e-mailed link.";
  }
  return {};
}

// Null or empty arguments other than the client are replaced with defaults here, so the other
// methods use those members without checking them.
KelmarAuthService::KelmarAuthService(std::optional<SupabaseAuthClient> configuredClient,
                                     std::shared_ptr<SupabaseOAuthAuthenticating> oauthAuthenticator,
                                     SupabaseAuthClient::Resolve resolve, SupabaseAuthClient::Recheck recheck)
    : configuredClient_(std::move(configuredClient)),
      oauthAuthenticator_(oauthAuthenticator ? std::move(oauthAuthenticator) : std::make_shared<SupabaseOAuthAuthenticator>()),
      resolve_(resolve ? std::move(resolve) : SupabaseAuthClient::defaultResolve()),
      recheck_(recheck ? std::move(recheck) : SupabaseAuthClient::defaultRecheck()) {}

template <class Body>
auto KelmarAuthService::withProject(bool retriesAfterProjectChange, Body&& body)
    -> decltype(body(std::declval<const SupabaseAuthClient&>())) {
  // A configured client is used as it is: no project is resolved and nothing is retried here,
  // whatever the flag says.
  if (configuredClient_) return body(*configuredClient_);
  // The body may run a second time on this path, so one passed with true must bear being repeated.
  if (retriesAfterProjectChange) return SupabaseAuthClient::withCurrentProject(resolve_, recheck_, std::forward<Body>(body));
  SupabaseAuthClient client = resolve_();
  return body(client);
}

KelmarAuthServiceResult KelmarAuthService::authenticate(const KelmarAuthRequest& request, async::WallTime now,
                                                        std::stop_token stop) {
  // The other request types run once against one resolved project, so a project change does not
  // start a browser sign-in or submit a link a second time.
  const bool retries = std::holds_alternative<KelmarAuthRequest::Email>(request.value) ||
                       std::holds_alternative<KelmarAuthRequest::ConfirmedEmailSignIn>(request.value);
  return withProject(retries, [&](const SupabaseAuthClient& client) { return dispatch(client, request, now, stop); });
}

KelmarAuthServiceResult KelmarAuthService::dispatch(const SupabaseAuthClient& client, const KelmarAuthRequest& request,
                                                    async::WallTime now, std::stop_token stop) {
  using R = KelmarAuthRequest;
  return std::visit(
      Overloaded{
          [&](const R::Apple&) {
            return KelmarAuthServiceResult{oauthAuthenticator_->authenticate(KelmarAccountProvider::apple, client, now, stop)};
          },
          [&](const R::Google&) {
            return KelmarAuthServiceResult{oauthAuthenticator_->authenticate(KelmarAccountProvider::google, client, now, stop)};
          },
          [&](const R::Email& r) {
            return KelmarAuthServiceResult{r.isCreateAccount ? client.signUpWithPassword(r.email, r.password, now, stop)
                                                             : client.signInWithPassword(r.email, r.password, now, stop)};
          },
          [&](const R::ForgotPassword&) -> KelmarAuthServiceResult {
            // No session can come of this request; sendPasswordReset is the method that sends the
            // mail.
            throw KelmarAuthServiceError(KelmarAuthServiceError::Case::passwordResetRequiresSeparateFlow);
          },
          [&](const R::ResetPassword& r) {
            // The service confirms the account before the new password is set with them.
            AuthSession verified = verifiedRecovery(client, r.callbackURL, now, stop);
            // If the verification above throws, this line is not reached and no password update is
            // requested.
            return KelmarAuthServiceResult{client.updatePassword(r.newPassword, verified, now, stop)};
          },
          [&](const R::ResendEmailConfirmation& r) -> KelmarAuthServiceResult {
            client.sendEmailConfirmation(r.email, stop);
            // The mail request has returned by now; the exception only says that there is no
            // session to hand back.
            throw KelmarAuthServiceError(KelmarAuthServiceError::Case::emailConfirmationRequiresSeparateFlow);
          },
          [&](const R::ConfirmEmail& r) { return KelmarAuthServiceResult{verifiedConfirmation(client, r.callbackURL, now, stop)}; },
          [&](const R::ConfirmedEmailSignIn& r) {
            // Makes the same call as a plain e-mail sign-in; the separate type matters to the
            // coordinator, which lets only this one be stopped.
            return KelmarAuthServiceResult{client.signInWithPassword(r.email, r.password, now, stop)};
          },
      },
      request.value);
}

AuthSession KelmarAuthService::linkAccount(const net::URL& link, async::WallTime now, std::stop_token stop) {
  return withProject(false, [&](const SupabaseAuthClient& client) {
    // Recovery is tested first, and any link that is not a usable recovery link is left to the
    // confirmation path to accept or reject.
    if (SupabaseAuthClient::isUsableRecoveryCallback(link)) return verifiedRecovery(client, link, now, stop);
    return verifiedConfirmation(client, link, now, stop);
  });
}

void KelmarAuthService::sendPasswordReset(const std::string& email, async::WallTime, std::stop_token stop) {
  withProject(true, [&](const SupabaseAuthClient& client) { client.sendPasswordRecovery(email, stop); });
}

void KelmarAuthService::sendEmailConfirmation(const std::string& email, async::WallTime, std::stop_token stop) {
  withProject(true, [&](const SupabaseAuthClient& client) { client.sendEmailConfirmation(email, stop); });
}

}  // namespace kelmar::account
