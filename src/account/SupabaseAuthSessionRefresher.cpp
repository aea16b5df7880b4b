/*
 * Renews a session through a fixed client if one was given, else through whichever project is
 * current.
 */
#include "account/SupabaseAuthSessionRefresher.h"

namespace kelmar::account {

SupabaseAuthSessionRefresher::SupabaseAuthSessionRefresher(std::optional<SupabaseAuthClient> configuredClient,
                                                           SupabaseAuthClient::Resolve resolve,
                                                           SupabaseAuthClient::Recheck recheck)
    : configuredClient_(std::move(configuredClient)), resolve_(std::move(resolve)), recheck_(std::move(recheck)) {}

AuthSession SupabaseAuthSessionRefresher::refresh(const AuthSession& session, async::WallTime now, std::stop_token stop) {
  // A second run after a project change sends the same session and uses the same time and stop
  // token as the first.
  auto body = [&](const SupabaseAuthClient& client) { return client.refreshSession(session, now, stop); };
  // With a fixed client there is no recheck or retry; its error goes straight to the caller.
  if (configuredClient_) return body(*configuredClient_);
  return SupabaseAuthClient::withCurrentProject(resolve_, recheck_, body);
}

}  // namespace kelmar::account
