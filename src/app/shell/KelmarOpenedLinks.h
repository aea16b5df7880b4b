#pragma once
// What the application does with links it is asked to open: each kelmar://auth link
// of a kind it knows goes into the pending-link store, then its notification is posted,
// after the main window has been shown. Main thread.
#include <functional>
#include <optional>
#include <vector>

#include "account/SupabaseAuthClient.h"
#include "app/shell/ShellNotifications.h"
#include "net/URL.h"
#include "platform/NotificationCenter.h"

namespace kelmar::app::KelmarOpenedLinks {

// Builds the sign-in client for the e-mail change test; throws when the service is not
// configured (default: SupabaseAuthClient::live()).
using ClientFactory = std::function<account::SupabaseAuthClient()>;

// In the order given: an e-mail change (any link the client takes for one), the first
// kelmar://auth/recovery link and the first kelmar://auth/callback link that is an
// e-mail-confirmation candidate; an unusable recovery or confirmation link is stored
// and announced as rejected. Links of no kind are ignored and show no window.
void open(const std::vector<net::URL>& urls, const std::function<void()>& showMainWindow,
          const ClientFactory& makeClient = {},
          KelmarPendingDeepLinkStore& store = KelmarPendingDeepLinkStore::shared(),
          platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

}  // namespace kelmar::app::KelmarOpenedLinks
