#pragma once
// What the signed-out screen needs of the shell: one account request at a time,
// answered on the main thread, the sign-in links the shell holds, and the four calls
// that tell it a link was taken in or dismissed. The shell provides the one instance.
#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "account/KelmarAccountProfile.h"
#include "account/KelmarAuthCoordinator.h"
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
  // A link's account is read, shown, and accepted only by the user: a password reset or
  // an e-mail confirmation runs only for a link accepted here. `completion` as above.
  virtual void readLinkAccount(const net::URL& link, std::function<void(account::LinkAccountAnswer)> completion) = 0;
  virtual void acceptLinkAccount(const net::URL& link) = 0;
  // The account the window is signed in to, if any: a link for another one says so.
  virtual std::optional<account::KelmarAccountProfile> signedInAccount() const = 0;
  virtual AuthScreenLinks links() const = 0;
  // The sign-in service refused the pending link `link` with `message`: the shell keeps
  // it as a rejected link of its kind, shown until dismissed.
  virtual void recoveryRefused(const net::URL& link, const std::string& message) = 0;
  virtual void confirmationRefused(const net::URL& link, const std::string& message) = 0;
  virtual void recoveryConsumed() = 0;
  virtual void recoveryRejectedDismissed() = 0;
  virtual void confirmationConsumed() = 0;
  virtual void confirmationRejectedDismissed() = 0;

 signals:
  void linksChanged();
};

}  // namespace kelmar::ui
