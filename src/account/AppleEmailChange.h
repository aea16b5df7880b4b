#pragma once
// The e-mail change of an Apple account that has no usable address: the service mails
// a confirmation link to the new address, and a later re-read stores what the service
// then reports. Nothing is locked; after every network step the stored session is read
// again and the work ends with CancellationError rather than overwrite a newer one.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "account/AuthSessionStore.h"
#include "account/SupabaseAuthClient.h"

namespace kelmar::account {

class AppleEmailChangeService {
 public:
  AppleEmailChangeService(std::shared_ptr<AuthSessionStoring> store,
                          std::optional<SupabaseAuthClient> configuredClient = std::nullopt);

  // Blocks a worker thread; store reads and writes run on the main thread. True when
  // a change was requested and the pending session stored, false when the re-read
  // session was stored. CancellationError when there is no Apple session or the
  // stored session changed meanwhile.
  bool update(const std::optional<std::string>& email, async::WallTime now, std::stop_token stop = {});

 private:
  std::shared_ptr<AuthSessionStoring> store_;
  std::optional<SupabaseAuthClient> configuredClient_;
};

}  // namespace kelmar::account
