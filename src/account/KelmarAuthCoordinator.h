#pragma once
// The one entry point for requests of the sign-in screens: the service carries the
// request out, the coordinator stores the session it returns. Store access runs on the
// main thread; the network work blocks the calling worker thread.
#include <memory>
#include <stop_token>

#include "account/AuthSessionStore.h"
#include "account/KelmarAuthService.h"

namespace kelmar::account {

class KelmarAuthCoordinating {
 public:
  virtual ~KelmarAuthCoordinating() = default;
  virtual void authenticate(const KelmarAuthRequest& request, async::WallTime now, std::stop_token stop = {}) = 0;
};

class KelmarAuthCoordinator final : public KelmarAuthCoordinating {
 public:
  // An absent service: a KelmarAuthService that resolves the current project per request.
  KelmarAuthCoordinator(std::shared_ptr<KelmarAuthServicing> authService, std::shared_ptr<AuthSessionStoring> authSessionStore);

  // Returns normally on success. Only a confirmed-e-mail sign-in honours `stop`: it
  // then throws CancellationError and leaves (or puts back) the store as it was.
  void authenticate(const KelmarAuthRequest& request, async::WallTime now, std::stop_token stop = {}) override;

 private:
  std::shared_ptr<KelmarAuthServicing> authService_;
  std::shared_ptr<AuthSessionStoring> authSessionStore_;
};

}  // namespace kelmar::account
