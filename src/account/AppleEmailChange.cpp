/*
 * Changes the e-mail address of an Apple account and reconciles the stored session with what the
 * service reports. AppleEmailChangeService::update loads the session, renews it if needed,
 * re-reads the user through SupabaseAuthClient, and then either requests the change or stores the
 * re-read session. Network calls run on the calling thread, while store access goes to the main
 * thread. Each write first checks that the store still holds the session the work was based on.
 */
#include "account/AppleEmailChange.h"

#include "account/AuthFormValidator.h"
#include "account/KelmarAuthService.h"
#include "base/Text.h"
#include "async/Cancellation.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::account {

using Case = SupabaseAuthClientError::Case;

net::URL SupabaseAuthClient::emailChangeRedirectURL() const {
  auto base = net::URL::parse("kelmar://auth/email-change");
  auto host = configuration_.supabaseURL.host();
  return base->appendingPathComponent(host ? *host : std::string("invalid"));
}

bool SupabaseAuthClient::isEmailChangeCallback(const net::URL& url) const {
  return url.sameEndpoint(emailChangeRedirectURL()) && !url.port() && !url.user() && !url.password();
}

// Reads the user without asking for a change and copies the address state into the session. The
// tokens and the expiry stay those of the session passed in.
AuthSession SupabaseAuthClient::currentEmailChangeSession(const AuthSession& session, std::stop_token stop) const {
  SupabaseUser user = readUser(session, std::nullopt, L10n::tr("Verification unavailable"), stop);
  if (user.id != session.userID) throw SupabaseAuthClientError(Case::invalidResponse);
  auto candidate = trimmedNonEmpty(user.email);
  // An address counts only when it is confirmed and is not the one still awaiting confirmation,
  // compared without regard to case. Otherwise it is dropped, which lets update request a change.
  if (candidate && (!user.emailConfirmedAt || (user.newEmail && Text::lowercased(*candidate) == Text::lowercased(*user.newEmail))))
    candidate.reset();
  AuthSession result = session;
  result.email = candidate;
  if (auto name = user.displayName()) result.displayName = name;
  result.emailConfirmedAt = candidate ? user.emailConfirmedAt : std::nullopt;
  result.pendingEmail = user.newEmail;
  return result;
}

AuthSession SupabaseAuthClient::requestEmailChange(const std::string& email, const AuthSession& session,
                                                   std::stop_token stop) const {
  // Both conditions are checked before the network is touched, so a bad address or another
  // provider sends nothing.
  if (!AuthFormValidator::isValidEmail(email) || session.provider != KelmarAccountProvider::apple)
    throw SupabaseAuthClientError(Case::invalidResponse);
  SupabaseUser user = readUser(session, email, L10n::tr("Verification unavailable"), stop);
  if (user.id != session.userID) throw SupabaseAuthClientError(Case::invalidResponse);
  AuthSession pending = session;
  pending.provider = KelmarAccountProvider::apple;
  // The service's own spelling of the pending address is preferred; the requested text is the
  // fallback when it reports none.
  pending.pendingEmail = user.newEmail ? *user.newEmail : email;
  return pending;
}

AppleEmailChangeService::AppleEmailChangeService(std::shared_ptr<AuthSessionStoring> store,
                                                 std::optional<SupabaseAuthClient> configuredClient)
    : store_(std::move(store)), configuredClient_(std::move(configuredClient)) {}

bool AppleEmailChangeService::update(const std::optional<std::string>& email, async::WallTime now,
                                     std::stop_token stop) {
  auto load = [&] { return async::answeredOnMainThread([&] { return store_->load(); }); };
  // The store keeps whole seconds while a refreshed session and the service's times
  // carry fractions, so a session in hand is compared in its stored form.
  auto stillStored = [&](const AuthSession& expected) { return store_->load() == expected.asStored(); };
  // The compare and the write run in one main-thread step, so no other main-thread
  // work can slip between them.
  auto saveIfStill = [&](const AuthSession& expected, const AuthSession& replacement) {
    async::answeredOnMainThread([&] {
      if (!stillStored(expected)) throw CancellationError();
      store_->save(replacement);
    });
  };

  auto stored = load();
  if (!stored || stored->provider != KelmarAccountProvider::apple) throw CancellationError();
  const AuthSession start = *stored;
  SupabaseAuthClient client = configuredClient_ ? *configuredClient_ : SupabaseAuthClient::live();

  AuthSession working = start.hasUsableAccessToken(now, 60) ? start : client.refreshSession(start, now, stop);
  // A renewal must not switch accounts; a session for another user is discarded before it reaches
  // the store.
  if (working.userID != start.userID) throw CancellationError();
  if (working != start) {
    // The renewed session is stored before the next network call, so its tokens are kept even if a
    // later step fails.
    saveIfStill(start, working);
  } else if (!async::answeredOnMainThread([&] { return stillStored(start); })) {
    throw CancellationError();
  }

  AuthSession current = client.currentEmailChangeSession(working, stop);
  if (!async::answeredOnMainThread([&] { return stillStored(working); })) throw CancellationError();

  // An address is requested only when the account has no usable one. If it has one, the given
  // email is ignored, the re-read session is stored and the result is false.
  if (email && !current.email) {
    AuthSession pending = client.requestEmailChange(*email, current, stop);
    // The comparison is with working, not current, because current has not been written to the
    // store.
    saveIfStill(working, pending);
    return true;
  }
  saveIfStill(working, current);
  return false;
}

}  // namespace kelmar::account
