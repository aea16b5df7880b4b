#pragma once
// The one entry point for requests of the sign-in screens: the service carries the
// request out, the coordinator stores the session it returns. Store access runs on the
// main thread; the network work blocks the calling worker thread.
#include <memory>
#include <optional>
#include <string>
#include <stop_token>

#include "account/AuthSessionStore.h"
#include "account/KelmarAccountProfile.h"
#include "account/KelmarAuthService.h"

namespace kelmar::account {

// Who a sign-in link is for, as the sign-in service named it, or the text that says why
// that is not known.
struct LinkAccountAnswer {
  std::optional<KelmarAccountProfile> account;
  std::string failure;
};

class KelmarAuthCoordinating {
 public:
  virtual ~KelmarAuthCoordinating() = default;
  virtual void authenticate(const KelmarAuthRequest& request, async::WallTime now, std::stop_token stop = {}) = 0;
  // Who a recovery or confirmation link signs in, asked of the sign-in service; the
  // stored session stays as it is.
  virtual KelmarAccountProfile linkAccount(const net::URL& link, async::WallTime now, std::stop_token stop = {}) = 0;
};

class KelmarAuthCoordinator final : public KelmarAuthCoordinating {
 public:
  // An absent service: a KelmarAuthService that resolves the current project per request.
  KelmarAuthCoordinator(std::shared_ptr<KelmarAuthServicing> authService, std::shared_ptr<AuthSessionStoring> authSessionStore);

  // Returns normally on success. Only a confirmed-e-mail sign-in honours `stop`: it
  // then throws CancellationError and leaves (or puts back) the store as it was.
  void authenticate(const KelmarAuthRequest& request, async::WallTime now, std::stop_token stop = {}) override;
  KelmarAccountProfile linkAccount(const net::URL& link, async::WallTime now, std::stop_token stop = {}) override;

 private:
  std::shared_ptr<KelmarAuthServicing> authService_;
  std::shared_ptr<AuthSessionStoring> authSessionStore_;
};

}  // namespace kelmar::account
