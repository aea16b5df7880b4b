/*
 * Holds one waiting link in an array with a place for each kind, all under one mutex. The public
 * methods only choose the slot, while store() and consume() do the locking and moving.
 */
#include "app/shell/ShellNotifications.h"

namespace kelmar::app {

KelmarPendingDeepLinkStore& KelmarPendingDeepLinkStore::shared() {
  static auto* store = new KelmarPendingDeepLinkStore();  // never released
  return *store;
}

void KelmarPendingDeepLinkStore::store(Slot slot, net::URL url) {
  std::lock_guard lock(mutex_);
  // Emptying the slots under the same lock as the write means two links are never held together: a
  // confirmation link stored after a recovery link leaves consumeRecoveryURL() with nothing.
  for (auto& held : slots_) held.reset();
  slots_[slot] = std::move(url);
}

std::optional<net::URL> KelmarPendingDeepLinkStore::consume(Slot slot) {
  std::lock_guard lock(mutex_);
  std::optional<net::URL> taken = std::move(slots_[slot]);
  // Moving out of an optional leaves it engaged, so without this reset a second consume would
  // return a moved-from URL instead of nothing.
  slots_[slot].reset();
  return taken;
}

void KelmarPendingDeepLinkStore::storeRecoveryURL(net::URL url) { store(recovery, std::move(url)); }
void KelmarPendingDeepLinkStore::storeRejectedRecoveryURL(net::URL url) { store(rejectedRecovery, std::move(url)); }
void KelmarPendingDeepLinkStore::storeConfirmationURL(net::URL url) { store(confirmation, std::move(url)); }
void KelmarPendingDeepLinkStore::storeRejectedConfirmationURL(net::URL url) {
  store(rejectedConfirmation, std::move(url));
}
std::optional<net::URL> KelmarPendingDeepLinkStore::consumeRecoveryURL() { return consume(recovery); }
std::optional<net::URL> KelmarPendingDeepLinkStore::consumeRejectedRecoveryURL() { return consume(rejectedRecovery); }
std::optional<net::URL> KelmarPendingDeepLinkStore::consumeConfirmationURL() { return consume(confirmation); }
std::optional<net::URL> KelmarPendingDeepLinkStore::consumeRejectedConfirmationURL() {
  return consume(rejectedConfirmation);
}

}  // namespace kelmar::app
