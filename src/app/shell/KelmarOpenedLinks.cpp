/*
 * Goes over the opened links once for each kind: e-mail change, recovery, confirmation. Each pass
 * acts on its first match and stops, so one call can announce up to three links. Recovery and
 * confirmation links travel through the store and the notification, while an e-mail change is only
 * announced.
 */
#include "app/shell/KelmarOpenedLinks.h"

#include <exception>

namespace kelmar::app::KelmarOpenedLinks {
namespace {

// Exact, letter-case-sensitive comparisons; a link without scheme or host never matches.
bool isAuthLink(const net::URL& url, const char* path) {
  return url.scheme() == "kelmar" && url.host() == "auth" && url.path() == path;
}

}  // namespace

void open(const std::vector<net::URL>& urls, const std::function<void()>& showMainWindow,
          const ClientFactory& makeClient, KelmarPendingDeepLinkStore& store, platform::NotificationCenter& center) {
  std::optional<account::SupabaseAuthClient> client;
  try {
    client = makeClient ? makeClient() : account::SupabaseAuthClient::live();
  } catch (const std::exception&) {
    // Not configured: e-mail change links are ignored; the other kinds need no client.
  }
  // Without a client just this pass is skipped; the tests in the two below are static.
  if (client) {
    for (const auto& url : urls) {
      if (!client->isEmailChangeCallback(url)) continue;
      showMainWindow();
      center.post(ShellNotification::kelmarAuthEmailChangeReturn);
      break;
    }
  }

  for (const auto& url : urls) {
    if (!isAuthLink(url, "/recovery")) continue;
    showMainWindow();
    if (account::SupabaseAuthClient::isUsableRecoveryCallback(url)) {
      // Stored before the post, because an observer may run during it and look in the store at
      // once.
      store.storeRecoveryURL(url);
      center.post(ShellNotification::kelmarAuthRecoveryReturn, url.absoluteString());
    } else {
      store.storeRejectedRecoveryURL(url);
      center.post(ShellNotification::kelmarAuthRecoveryRejected, url.absoluteString());
    }
    break;
  }

  for (const auto& url : urls) {
    // A callback link that is no candidate is passed over, not rejected, and the search goes on to
    // the next link.
    if (!isAuthLink(url, "/callback") || !account::SupabaseAuthClient::isEmailConfirmationCallbackCandidate(url)) continue;
    showMainWindow();
    if (account::SupabaseAuthClient::isUsableEmailConfirmationCallback(url)) {
      store.storeConfirmationURL(url);
      center.post(ShellNotification::kelmarAuthConfirmationReturn, url.absoluteString());
    } else {
      store.storeRejectedConfirmationURL(url);
      center.post(ShellNotification::kelmarAuthConfirmationRejected, url.absoluteString());
    }
    break;
  }
}

}  // namespace kelmar::app::KelmarOpenedLinks
