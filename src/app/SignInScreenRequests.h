#pragma once
// The shell's side of the signed-out screen: its requests run through the root
// routing's sign-in handling, its links are the routing's pending and rejected links,
// and its four link calls clear the routing's copies. A link's account is accepted only
// through the screen's own call, never because a request names the link. Main thread only.
#include "app/shell/RuntimeBootstrapRouting.h"
#include "platform/NotificationCenter.h"
#include "ui/signin/AuthScreenRequests.h"

namespace kelmar::app {

class SignInScreenRequests final : public ui::AuthScreenRequests {
  Q_OBJECT

 public:
  explicit SignInScreenRequests(RuntimeBootstrapRouting& routing, QObject* parent = nullptr);

  void perform(const account::KelmarAuthRequest& request, Completion completion) override;
  void readLinkAccount(const net::URL& link, std::function<void(account::LinkAccountAnswer)> completion) override;
  void acceptLinkAccount(const net::URL& link) override { routing_.acceptLinkAccount(link); }
  std::optional<account::KelmarAccountProfile> signedInAccount() const override;
  ui::AuthScreenLinks links() const override;
  void recoveryRefused(const net::URL& link, const std::string& message) override {
    routing_.recoveryRefused(link, message);
  }
  void confirmationRefused(const net::URL& link, const std::string& message) override {
    routing_.confirmationRefused(link, message);
  }
  void recoveryConsumed() override { routing_.recoveryConsumed(); }
  void recoveryRejectedDismissed() override { routing_.recoveryRejectedDismissed(); }
  void confirmationConsumed() override { routing_.confirmationConsumed(); }
  void confirmationRejectedDismissed() override { routing_.confirmationRejectedDismissed(); }

 private:
  RuntimeBootstrapRouting& routing_;
  platform::NotificationCenter::Token observation_;
};

}  // namespace kelmar::app
