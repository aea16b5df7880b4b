#pragma once
// The notification names the shell declares for the whole application, and the store
// that holds a sign-in link from the moment the link handler receives it until the
// routing state takes it over. Every one of the names is posted on the main thread.
#include <mutex>
#include <optional>

#include "account/ServiceHTTPTransport.h"
#include "net/URL.h"

namespace kelmar::app::ShellNotification {

// Posted by the link handler; no object.
inline constexpr const char* kelmarAuthEmailChangeReturn = "KelmarAuthEmailChangeReturn";
// Posted by the link handler after it stored the link; the object is the link's text.
inline constexpr const char* kelmarAuthRecoveryReturn = "KelmarAuthRecoveryReturn";
inline constexpr const char* kelmarAuthRecoveryRejected = "KelmarAuthRecoveryRejected";
inline constexpr const char* kelmarAuthConfirmationReturn = "KelmarAuthConfirmationReturn";
inline constexpr const char* kelmarAuthConfirmationRejected = "KelmarAuthConfirmationRejected";
// Posted by the service transport for every HTTP 426 answer; declared there.
inline constexpr const char* kelmarAppUpdateRequired = account::kAppUpdateRequiredNotification;
// Posted after a recipe catalog refresh and after an install-advisory scan; no object.
inline constexpr const char* compatibilityRecipeCatalogDidRefresh = "CompatibilityRecipeCatalogDidRefresh";
inline constexpr const char* steamLibraryDidChange = "SteamLibraryDidChange";
// Asks the application to bring its main window forward; no object.
inline constexpr const char* kelmarShowMainWindow = "KelmarShowMainWindow";

}  // namespace kelmar::app::ShellNotification

namespace kelmar::app {

// At most one link at a time: every store replaces whatever link was held, of any kind.
// Safe from any thread.
class KelmarPendingDeepLinkStore {
 public:
  static KelmarPendingDeepLinkStore& shared();
  KelmarPendingDeepLinkStore() = default;
  KelmarPendingDeepLinkStore(const KelmarPendingDeepLinkStore&) = delete;
  KelmarPendingDeepLinkStore& operator=(const KelmarPendingDeepLinkStore&) = delete;

  void storeRecoveryURL(net::URL url);
  void storeRejectedRecoveryURL(net::URL url);
  void storeConfirmationURL(net::URL url);
  void storeRejectedConfirmationURL(net::URL url);

  // The slot's link, which the store then forgets; the other slots stay.
  std::optional<net::URL> consumeRecoveryURL();
  std::optional<net::URL> consumeRejectedRecoveryURL();
  std::optional<net::URL> consumeConfirmationURL();
  std::optional<net::URL> consumeRejectedConfirmationURL();

 private:
  enum Slot { recovery, rejectedRecovery, confirmation, rejectedConfirmation, slotCount };
  void store(Slot slot, net::URL url);
  std::optional<net::URL> consume(Slot slot);

  std::mutex mutex_;
  std::optional<net::URL> slots_[slotCount];
};

}  // namespace kelmar::app
