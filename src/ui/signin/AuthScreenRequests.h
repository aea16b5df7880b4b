#pragma once
// What the signed-out screen needs of the shell: one account request at a time,
// answered on the main thread, the sign-in links the shell holds, and the four calls
// that tell it a link was taken in or dismissed. The shell provides the one instance.
#include <functional>
#include <optional>

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "account/KelmarAuthService.h"
#include "net/URL.h"
#include "ui/signin/AuthScreenState.h"

namespace kelmar::ui {

struct AuthScreenLinks {
  std::optional<net::URL> recoveryURL;
  std::optional<RejectedAuthLink> rejectedRecoveryCallback;
  std::optional<net::URL> confirmationURL;
  std::optional<RejectedAuthLink> rejectedConfirmationCallback;
  bool operator==(const AuthScreenLinks&) const = default;
};

class AuthScreenRequests : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The shell provides it.")

 public:
  using Completion = std::function<void(account::KelmarAuthResult)>;
  explicit AuthScreenRequests(QObject* parent = nullptr) : QObject(parent) {}

  // Never fails: every request ends in exactly one call of `completion`, on a later
  // turn of the main thread.
  virtual void perform(const account::KelmarAuthRequest& request, Completion completion) = 0;
  virtual AuthScreenLinks links() const = 0;
  virtual void recoveryConsumed() = 0;
  virtual void recoveryRejectedDismissed() = 0;
  virtual void confirmationConsumed() = 0;
  virtual void confirmationRejectedDismissed() = 0;

 signals:
  void linksChanged();
};

}  // namespace kelmar::ui
