/*
 * Forwards the sign-in screen's requests to the root routing and builds its account and link
 * values from the routing on each read. Nothing is cached here, so linksChanged is only a prompt
 * to read again.
 */
#include "app/SignInScreenRequests.h"

#include <utility>

namespace kelmar::app {

using account::KelmarAuthRequest;

SignInScreenRequests::SignInScreenRequests(RuntimeBootstrapRouting& routing, QObject* parent)
    : ui::AuthScreenRequests(parent), routing_(routing) {
  // Passes on each routing notification without comparing links, so a listener may find the same
  // links as before.
  observation_ = routing_.observe([this] { emit linksChanged(); });
}

void SignInScreenRequests::perform(const KelmarAuthRequest& request, Completion completion) {
  routing_.handleAuthRequest(request, std::move(completion));
}

void SignInScreenRequests::readLinkAccount(const net::URL& link,
                                           std::function<void(account::LinkAccountAnswer)> completion) {
  routing_.readLinkAccount(link, std::move(completion));
}

std::optional<account::KelmarAccountProfile> SignInScreenRequests::signedInAccount() const {
  const account::KelmarAccountProfile* profile = routing_.accountSnapshot().profile();
  return profile ? std::optional(*profile) : std::nullopt;
}

ui::AuthScreenLinks SignInScreenRequests::links() const {
  auto rejected = [](const auto& callback) -> std::optional<ui::RejectedAuthLink> {
    if (!callback) return std::nullopt;
    return ui::RejectedAuthLink{callback->id, callback->url, callback->message};
  };
  // Filled by position: pending recovery, rejected recovery, pending confirmation, rejected
  // confirmation. An absent rejected callback stays nullopt.
  return {routing_.pendingRecoveryURL(), rejected(routing_.rejectedRecoveryCallback()), routing_.pendingConfirmationURL(),
          rejected(routing_.rejectedConfirmationCallback())};
}

}  // namespace kelmar::app
