/*
 * Turns the stored session into a bearer token, refreshing it when the stored token no longer
 * serves. No lock is held during a refresh; the store is read again afterwards, and the result is
 * saved only if the same user is still signed in. accessToken() picks the path, refreshStored()
 * handles the refresh and its failure, and accessTokenFromCurrentSession() is the one further
 * attempt, made with a session renewed in the meantime.
 */
#include "account/StoredAuthSessionTokenProvider.h"

#include "account/SupabaseAuthClientError.h"

namespace kelmar::account {

StoredAuthSessionTokenProvider::StoredAuthSessionTokenProvider(std::shared_ptr<AuthSessionStoring> store,
                                                               std::shared_ptr<AuthSessionRefreshing> refresher,
                                                               double expirationLeeway, async::Clock& clock)
    : store_(std::move(store)), refresher_(std::move(refresher)), expirationLeeway_(expirationLeeway), clock_(&clock) {}

std::optional<std::string> StoredAuthSessionTokenProvider::accessToken(async::WallTime now, std::stop_token stop) {
  auto session = store_->load();
  if (!session) return std::nullopt;
  if (session->hasUsableAccessToken(now, expirationLeeway_)) return session->accessToken;
  if (session->hasRefreshToken()) return refreshStored(*session, now, stop);
  // Without a refresh token nothing can be renewed; the session stays stored and the caller gets
  // no token.
  return std::nullopt;
}

bool StoredAuthSessionTokenProvider::shouldClearStoredSession(const std::exception_ptr& refreshError) {
  try {
    // Rethrowing is the way to learn the type inside the pointer, which must not be null.
    std::rethrow_exception(refreshError);
  } catch (const SupabaseAuthClientError& e) {
    switch (e.kase()) {
      // Only a 400 condemns the token; after a 401, 429 or 500 the session stays for a later try.
      case SupabaseAuthClientError::Case::httpStatus: return e.statusCode() == 400;
      // SupabaseAuthClient throws these three when a successful refresh answer lacks what a
      // session needs.
      case SupabaseAuthClientError::Case::missingSessionToken:
      case SupabaseAuthClientError::Case::missingRefreshToken:
      case SupabaseAuthClientError::Case::missingUserID: return true;
      default: return false;
    }
  } catch (...) {
    return false;
  }
}

// For use once the refresh token is known to be dead: an unreadable store then counts as empty,
// and the caller gets no token instead of a store error.
std::optional<AuthSession> StoredAuthSessionTokenProvider::loadIgnoringFailure() {
  try {
    return store_->load();
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> StoredAuthSessionTokenProvider::refreshStored(const AuthSession& session,
                                                                         async::WallTime now, std::stop_token stop) {
  std::optional<AuthSession> refreshed;
  std::exception_ptr failure;
  try {
    refreshed = refresher_->refresh(session, now, stop);
  } catch (...) {
    // Kept rather than rethrown, because the store's present state decides first whether the
    // failure still matters.
    failure = std::current_exception();
  }

  if (refreshed) {
    // The user may have signed out, or another user signed in, while the refresh ran.
    auto current = store_->load();
    if (!current || current->userID != session.userID) return std::nullopt;
    // Tested after the sign-out check, so a user who left gets no token rather than an error.
    // Nothing is saved for a mismatched user.
    if (refreshed->userID != session.userID)
      throw SupabaseAuthClientError(SupabaseAuthClientError::Case::invalidResponse);
    store_->save(*refreshed);
    // A new token that does not outlast the leeway is stored but not handed out.
    if (refreshed->hasUsableAccessToken(now, expirationLeeway_)) return refreshed->accessToken;
    return std::nullopt;
  }

  auto current = store_->load();
  // A failed refresh no longer concerns a user who has signed out or changed, so it is not
  // reported.
  if (!current || current->userID != session.userID) return std::nullopt;
  if (!shouldClearStoredSession(failure)) std::rethrow_exception(failure);

  // The refresh token is dead. A session renewed meanwhile answers instead.
  if (auto latest = loadIgnoringFailure(); latest && latest->refreshToken != session.refreshToken) {
    try {
      if (auto token = accessTokenFromCurrentSession(*latest, now, stop)) return token;
    } catch (...) {
    }
  }
  // Only the session that holds the dead token is removed: a renewed one whose refresh
  // merely failed (offline, say) keeps the user signed in for a later try.
  if (auto latest = loadIgnoringFailure();
      latest && latest->userID == session.userID && latest->refreshToken == session.refreshToken) {
    try {
      store_->clear();
    } catch (...) {
    }
  }
  return std::nullopt;
}

// Does not go back to refreshStored(), so sessions that keep being replaced cannot cause an
// endless chain of refreshes. What it throws is dropped there.
std::optional<std::string> StoredAuthSessionTokenProvider::accessTokenFromCurrentSession(const AuthSession& latest,
                                                                                         async::WallTime now,
                                                                                         std::stop_token stop) {
  if (latest.hasUsableAccessToken(now, expirationLeeway_)) return latest.accessToken;
  if (!latest.hasRefreshToken()) return std::nullopt;
  AuthSession refreshed = refresher_->refresh(latest, now, stop);
  auto current = store_->load();
  if (!current || current->userID != latest.userID) return std::nullopt;
  if (refreshed.userID != latest.userID) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::invalidResponse);
  store_->save(refreshed);
  if (refreshed.hasUsableAccessToken(now, expirationLeeway_)) return refreshed.accessToken;
  return std::nullopt;
}

}  // namespace kelmar::account
