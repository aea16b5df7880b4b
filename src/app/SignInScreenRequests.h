#pragma once
// The shell's side of the signed-out screen: its requests run through the root
// routing's sign-in handling, its links are the routing's pending and rejected links,
// and its four link calls clear the routing's copies. Main thread only.
#include "app/shell/RuntimeBootstrapRouting.h"
#include "platform/NotificationCenter.h"
#include "ui/signin/AuthScreenRequests.h"

namespace kelmar::app {

class SignInScreenRequests final : public ui::AuthScreenRequests {
  Q_OBJECT

 public:
  explicit SignInScreenRequests(RuntimeBootstrapRouting& routing, QObject* parent = nullptr);

  // A password reset or an e-mail confirmation from this screen redeems the link the
  // screen took in: the reset form names its account before the user saves, and on the
  // signed-out screen nobody's account is switched by a confirmation.
  void perform(const account::KelmarAuthRequest& request, Completion completion) override;
  ui::AuthScreenLinks links() const override;
  void recoveryConsumed() override { routing_.recoveryConsumed(); }
  void recoveryRejectedDismissed() override { routing_.recoveryRejectedDismissed(); }
  void confirmationConsumed() override { routing_.confirmationConsumed(); }
  void confirmationRejectedDismissed() override { routing_.confirmationRejectedDismissed(); }

 private:
  RuntimeBootstrapRouting& routing_;
  platform::NotificationCenter::Token observation_;
};

}  // namespace kelmar::app
