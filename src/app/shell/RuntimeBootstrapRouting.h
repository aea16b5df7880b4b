#pragma once
// The routing state of the main window's root: the account it shows, the sign-in
// links it holds, which of the six routes that makes, and the handling of the sign-in
// screens' requests. The view draws it; everything here runs on the main thread.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "account/AuthSessionStore.h"
#include "account/KelmarAccountProfile.h"
#include "account/KelmarAuthCoordinator.h"
#include "account/KelmarAuthService.h"
#include "app/shell/ShellChangeObservers.h"
#include "app/shell/ShellNotifications.h"
#include "async/Clock.h"
#include "net/URL.h"
#include "platform/NotificationCenter.h"

namespace kelmar::app {

// A refused recovery or confirmation link. Every link taken in gets a new id, so the
// same link refused twice is shown twice. `message` is the sign-in service's answer
// when the service refused the link; a link refused by its form alone has none.
struct KelmarRejectedRecoveryCallback {
  std::string id;
  net::URL url;
  std::optional<std::string> message;
  static KelmarRejectedRecoveryCallback make(net::URL url, std::optional<std::string> id = std::nullopt,
                                             std::optional<std::string> message = std::nullopt);
  bool operator==(const KelmarRejectedRecoveryCallback&) const = default;
};
struct KelmarRejectedConfirmationCallback {
  std::string id;
  net::URL url;
  std::optional<std::string> message;
  static KelmarRejectedConfirmationCallback make(net::URL url, std::optional<std::string> id = std::nullopt,
                                                 std::optional<std::string> message = std::nullopt);
  bool operator==(const KelmarRejectedConfirmationCallback&) const = default;
};

struct RuntimeBootstrapRouteDecision {
  struct Recovery {
    net::URL url;
    bool operator==(const Recovery&) const = default;
  };
  struct RecoveryRejected {
    KelmarRejectedRecoveryCallback callback;
    bool operator==(const RecoveryRejected&) const = default;
  };
  struct Confirmation {
    net::URL url;
    bool operator==(const Confirmation&) const = default;
  };
  struct ConfirmationRejected {
    KelmarRejectedConfirmationCallback callback;
    bool operator==(const ConfirmationRejected&) const = default;
  };
  struct SignedOut {
    bool operator==(const SignedOut&) const = default;
  };
  struct SignedIn {
    bool operator==(const SignedIn&) const = default;
  };
  std::variant<Recovery, RecoveryRejected, Confirmation, ConfirmationRejected, SignedOut, SignedIn> value;
  bool operator==(const RuntimeBootstrapRouteDecision&) const = default;
};

class RuntimeBootstrapRouting {
 public:
  // `delay` runs the sign-in follow-up's pause (default: the main thread's timer).
  RuntimeBootstrapRouting(std::shared_ptr<account::AuthSessionStoring> authSessionStore,
                          std::shared_ptr<account::KelmarAuthCoordinating> authCoordinator,
                          async::Clock& clock = async::SystemClock::shared(), ShellDelay delay = mainThreadDelay(),
                          KelmarPendingDeepLinkStore& linkStore = KelmarPendingDeepLinkStore::shared());
  ~RuntimeBootstrapRouting();
  RuntimeBootstrapRouting(const RuntimeBootstrapRouting&) = delete;
  RuntimeBootstrapRouting& operator=(const RuntimeBootstrapRouting&) = delete;

  // Signed in when the stored session can be resumed (a usable access token with more
  // than 60 s left, or a refresh token). A store that cannot be read reads as signed
  // out. No network.
  static account::KelmarAccountSnapshot cachedAccountSnapshot(account::AuthSessionStoring& store, async::WallTime now);
  // Reads the snapshot again; publishes only when it changed.
  void refreshAccountSnapshot();

  // A link outranks the account; an unusable pending link is passed over.
  static RuntimeBootstrapRouteDecision routeDecision(
      const account::KelmarAccountSnapshot& accountSnapshot, const std::optional<net::URL>& pendingRecoveryURL,
      const std::optional<KelmarRejectedRecoveryCallback>& rejectedRecoveryCallback,
      const std::optional<net::URL>& pendingConfirmationURL,
      const std::optional<KelmarRejectedConfirmationCallback>& rejectedConfirmationCallback);
  RuntimeBootstrapRouteDecision routeDecision() const;

  // Take a link in: the store's link of the kind, else `fallbackURL`. A link takes the
  // route but never the account: a signed-in window stays signed in until the user
  // accepts the link's account, and comes back as it was when the link is dismissed.
  void consumePendingRecoveryDeepLink(const std::optional<net::URL>& fallbackURL = std::nullopt);
  void consumeRejectedRecoveryDeepLink(const std::optional<net::URL>& fallbackURL = std::nullopt);
  void consumePendingConfirmationDeepLink(const std::optional<net::URL>& fallbackURL = std::nullopt);
  void consumeRejectedConfirmationDeepLink(const std::optional<net::URL>& fallbackURL = std::nullopt);
  // All four, as the route content does when it comes on screen.
  void consumeAllPendingDeepLinks();
  // Takes links in on the four link notifications (the object, when it is a URL, is
  // the fallback) for as long as the token lives. The links that arrived by a turn of
  // the main thread are taken in on the next one, in arrival order, with one change
  // published at the end: a burst of links makes the sign-in screen once, not per link.
  [[nodiscard]] platform::NotificationCenter::Token listenForDeepLinks(
      platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter());

  // Who a pending recovery or confirmation link signs in, as the sign-in service names
  // it (off the main thread; `completion` on the main thread). The account shown and
  // the stored session stay as they are. Anything else than a pending link fails at once.
  void readLinkAccount(const net::URL& link, std::function<void(account::LinkAccountAnswer)> completion);
  // The user has seen the account a pending recovery or confirmation link names (and,
  // while signed in, agreed to switch to it). False, and nothing accepted, when `link`
  // is not the pending link of its kind.
  bool acceptLinkAccount(const net::URL& link);

  // Runs the request through the coordinator off the main thread; `completion` gets the
  // screen's result on the main thread. A password reset or an e-mail confirmation puts
  // the link's session in place, so it runs only for a pending link whose account was
  // accepted; otherwise it fails at once and the link stays pending (any local program
  // can open a link, and must not sign the user in to another account unasked). A request that establishes a session re-reads
  // the account afterwards (after 1.1 s for a password reset or an e-mail confirmation).
  void handleAuthRequest(const account::KelmarAuthRequest& request,
                         std::function<void(account::KelmarAuthResult)> completion);
  // A URL-loading failure, or the sign-in service answering 429 or 5xx.
  static bool isRetryLater(const std::exception_ptr& error);
  // The screen's result for a failed request.
  static account::KelmarAuthResult failureResult(const account::KelmarAuthRequest& request,
                                                 const std::exception_ptr& error);

  // The sign-in service refused the pending link `link` (its account could not be read,
  // or its confirmation failed): the link becomes a rejected one of its kind with the
  // service's message, shown until dismissed. A link that is no longer the pending one
  // (a newer link came meanwhile) changes nothing.
  void recoveryRefused(const net::URL& link, std::string message);
  void confirmationRefused(const net::URL& link, std::string message);

  // The screens' callbacks.
  void recoveryConsumed();
  void recoveryRejectedDismissed();
  void confirmationConsumed();
  void confirmationRejectedDismissed();
  // The signed-in side writes the account back (a sign-out).
  void setAccountSnapshot(account::KelmarAccountSnapshot snapshot);

  const account::KelmarAccountSnapshot& accountSnapshot() const { return accountSnapshot_; }
  const std::optional<net::URL>& pendingRecoveryURL() const { return pendingRecoveryURL_; }
  const std::optional<KelmarRejectedRecoveryCallback>& rejectedRecoveryCallback() const { return rejectedRecovery_; }
  const std::optional<net::URL>& pendingConfirmationURL() const { return pendingConfirmationURL_; }
  const std::optional<KelmarRejectedConfirmationCallback>& rejectedConfirmationCallback() const {
    return rejectedConfirmation_;
  }

  [[nodiscard]] platform::NotificationCenter::Token observe(std::function<void()> onChange) {
    return observers_.add(std::move(onChange));
  }

 private:
  void afterSessionEstablished(const account::KelmarAuthRequest& request);
  bool isPendingLink(const net::URL& link) const { return link == pendingRecoveryURL_ || link == pendingConfirmationURL_; }
  // Inside a pass over arrived links the change is published once, at its end.
  void changed() {
    if (takingArrivals_) {
      changedInPass_ = true;
      return;
    }
    observers_.notify();
  }
  using LinkOperation = void (RuntimeBootstrapRouting::*)(const std::optional<net::URL>&);
  struct ArrivedLink {
    LinkOperation operation;
    std::optional<net::URL> fallback;
  };
  // Main thread: queues the link, and the pass that takes it in when none is queued.
  void linkArrived(ArrivedLink link);
  void takeArrivedLinks();

  std::shared_ptr<account::AuthSessionStoring> authSessionStore_;
  std::shared_ptr<account::KelmarAuthCoordinating> authCoordinator_;
  async::Clock& clock_;
  ShellDelay delay_;
  KelmarPendingDeepLinkStore& linkStore_;

  account::KelmarAccountSnapshot accountSnapshot_;
  std::optional<net::URL> pendingRecoveryURL_;
  std::optional<KelmarRejectedRecoveryCallback> rejectedRecovery_;
  std::optional<net::URL> pendingConfirmationURL_;
  std::optional<KelmarRejectedConfirmationCallback> rejectedConfirmation_;
  std::optional<net::URL> acceptedLink_;

  std::vector<ArrivedLink> arrivedLinks_;
  bool takingArrivals_ = false;
  bool changedInPass_ = false;

  ShellChangeObservers observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelmar::app
