#include "app/SignInScreenRequests.h"

#include <utility>
#include <variant>

namespace kelmar::app {

using account::KelmarAuthRequest;

SignInScreenRequests::SignInScreenRequests(RuntimeBootstrapRouting& routing, QObject* parent)
    : ui::AuthScreenRequests(parent), routing_(routing) {
  observation_ = routing_.observe([this] { emit linksChanged(); });
}

void SignInScreenRequests::perform(const KelmarAuthRequest& request, Completion completion) {
  if (const auto* reset = std::get_if<KelmarAuthRequest::ResetPassword>(&request.value)) {
    routing_.acceptLinkAccount(reset->callbackURL);
  } else if (const auto* confirm = std::get_if<KelmarAuthRequest::ConfirmEmail>(&request.value)) {
    routing_.acceptLinkAccount(confirm->callbackURL);
  }
  routing_.handleAuthRequest(request, std::move(completion));
}

ui::AuthScreenLinks SignInScreenRequests::links() const {
  auto rejected = [](const auto& callback) -> std::optional<ui::RejectedAuthLink> {
    if (!callback) return std::nullopt;
    return ui::RejectedAuthLink{callback->id, callback->url};
  };
  return {routing_.pendingRecoveryURL(), rejected(routing_.rejectedRecoveryCallback()), routing_.pendingConfirmationURL(),
          rejected(routing_.rejectedConfirmationCallback())};
}

}  // namespace kelmar::app
