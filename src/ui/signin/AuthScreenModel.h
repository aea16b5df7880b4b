#pragma once
// The signed-out screen's state and actions: one form mode and step, the texts the
// user typed, the request in flight, the links taken in, the resend countdown and the
// wait for a confirmed-e-mail sign-in. Every account request goes through the shell's
// AuthScreenRequests; nothing is stored outside this object. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "account/KelmarAuthService.h"
#include "async/Clock.h"
#include "ui/signin/AuthScreenRequests.h"
#include "ui/signin/AuthScreenState.h"

namespace kelmar::ui {

class AuthScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // "signedOut", "recovery", "recoveryRejected", "confirmation" or "confirmationRejected":
  // which of the shell's links this screen takes, and which callbacks it makes.
  Q_PROPERTY(QString route READ route WRITE setRoute NOTIFY changed)
  Q_PROPERTY(kelmar::ui::AuthScreenRequests* requests READ requests WRITE setRequests NOTIFY changed)
  Q_PROPERTY(QString mode READ modeName NOTIFY changed)
  Q_PROPERTY(QString step READ stepName NOTIFY changed)
  Q_PROPERTY(QString formTransitionID READ formTransitionIDText NOTIFY changed)
  Q_PROPERTY(QString panel READ panel NOTIFY changed)
  Q_PROPERTY(QString email READ emailText WRITE setEmail NOTIFY changed)
  Q_PROPERTY(QString password READ passwordText WRITE setPassword NOTIFY changed)
  Q_PROPERTY(QString confirmPassword READ confirmPasswordText WRITE setConfirmPassword NOTIFY changed)
  Q_PROPERTY(bool showsPassword READ showsPassword WRITE setShowsPassword NOTIFY changed)
  Q_PROPERTY(bool isModeActionHovered READ isModeActionHovered WRITE setModeActionHovered NOTIFY changed)
  Q_PROPERTY(QString busyProvider READ busyProviderName NOTIFY changed)
  Q_PROPERTY(QString notice READ noticeText NOTIFY changed)
  Q_PROPERTY(bool hasNotice READ hasNotice NOTIFY changed)
  Q_PROPERTY(int resendIn READ resendIn NOTIFY changed)
  Q_PROPERTY(bool isCreateAccount READ isCreateAccount NOTIFY changed)
  Q_PROPERTY(bool validEmail READ validEmail NOTIFY changed)
  Q_PROPERTY(bool canSubmitPassword READ canSubmitPassword NOTIFY changed)
  Q_PROPERTY(QString submitTitle READ submitTitle NOTIFY changed)
  Q_PROPERTY(QString resetDisplayEmail READ resetDisplayEmail NOTIFY changed)
  Q_PROPERTY(QString confirmationDisplayEmail READ confirmationDisplayEmail NOTIFY changed)
  Q_PROPERTY(QString emailConfirmationStep READ emailConfirmationStepName NOTIFY changed)
  Q_PROPERTY(QString recoveryRejectionMessage READ recoveryRejectionMessage NOTIFY changed)
  Q_PROPERTY(QString confirmationRejectionMessage READ confirmationRejectionMessage NOTIFY changed)
  Q_PROPERTY(bool isAwaitingEmailConfirmation READ isAwaitingEmailConfirmation NOTIFY changed)
  // The link-account step: whose account the link signs in (read from the sign-in
  // service), and whether that is another account than the window's.
  Q_PROPERTY(bool hasLinkAccount READ hasLinkAccount NOTIFY changed)
  Q_PROPERTY(QString linkAccountLabel READ linkAccountLabel NOTIFY changed)
  Q_PROPERTY(QString linkAccountTitle READ linkAccountTitle NOTIFY changed)
  Q_PROPERTY(QString linkAccountMessage READ linkAccountMessage NOTIFY changed)
  Q_PROPERTY(bool isLinkForAnotherAccount READ isLinkForAnotherAccount NOTIFY changed)
  // The reset form's way back (Escape as well): to the account signed in underneath,
  // or to the sign-in; its title's key.
  Q_PROPERTY(bool canCancelReset READ canCancelReset NOTIFY changed)
  Q_PROPERTY(QString resetCancelTitle READ resetCancelTitle NOTIFY changed)
  Q_PROPERTY(QString invalidLinkBackTitle READ invalidLinkBackTitle NOTIFY changed)
  Q_PROPERTY(QString appVersionLabel READ appVersionLabel CONSTANT)

 public:
  using Delay = std::function<void(async::Seconds, std::function<void()>)>;

  static constexpr double brandWidth = 520;
  static constexpr double formBoxWidth = 428;
  static constexpr double formContentWidth = 380;
  static constexpr int emailConfirmationResendCooldown = 60;
  static constexpr int passwordResetResendCooldown = 45;
  static constexpr int resetLinkMinutesLeft = 27;

  // `delay` runs its continuation on the main thread after the duration (default:
  // the main thread's timer); `clock` dates the confirmed-e-mail wait.
  explicit AuthScreenModel(QObject* parent = nullptr);
  AuthScreenModel(Delay delay, async::Clock& clock, QObject* parent = nullptr);
  ~AuthScreenModel() override;

  QString route() const { return route_; }
  void setRoute(const QString& route);
  AuthScreenRequests* requests() const { return requests_; }
  void setRequests(AuthScreenRequests* requests);

  // The screen came on screen: its first state from the route's links, then the
  // first-showing rule for those links. Later link changes follow the change rules.
  Q_INVOKABLE void appear();

  // The actions the panels call.
  Q_INVOKABLE void switchMode();
  Q_INVOKABLE void openForgotPassword();
  Q_INVOKABLE void goBackToEmail();
  Q_INVOKABLE void returnToSignIn();
  Q_INVOKABLE void continueToPassword();
  // "apple", "google" or "email"; any other provider does nothing.
  Q_INVOKABLE void start(const QString& provider);
  void start(BusyProvider provider);
  Q_INVOKABLE void sendPasswordReset() { performPasswordResetRequest(); }
  Q_INVOKABLE void resendPasswordReset() { performPasswordResetRequest(); }
  Q_INVOKABLE void submitNewPassword();
  Q_INVOKABLE void resendEmailConfirmation();
  Q_INVOKABLE void requestConfirmedEmailSignIn();
  Q_INVOKABLE void returnToSignInFromInvalidLink();
  Q_INVOKABLE void returnToSignInFromInvalidConfirmationLink();
  Q_INVOKABLE void toggleShowsPassword() { setShowsPassword(!showsPassword_); }
  // The link-account step's two buttons: accept the account and go on to the reset form
  // or the confirmation, or let go of the link without touching any account.
  Q_INVOKABLE void continueWithLinkAccount();
  // Also from the reset form, which it leaves for the account signed in underneath or,
  // signed out, for the sign-in (the panel's Cancel or "Back to sign in", and Escape).
  Q_INVOKABLE void cancelLinkAccount();
  bool canCancelReset() const;
  QString resetCancelTitle() const;
  // The rejected-link panels' way back: as the reset form's, "Cancel" to the account
  // signed in underneath, "Back to sign in" signed out.
  QString invalidLinkBackTitle() const { return resetCancelTitle(); }

  // The deep-link operations.
  void applyRecoveryURL(const net::URL& url);
  // `message`: the service's answer when it refused the link, else the link's own.
  void applyRejectedRecoveryURL(const net::URL& url, const std::optional<std::string>& message = std::nullopt);
  void applyConfirmationURL(const net::URL& url);
  void applyRejectedConfirmationURL(const net::URL& url, const std::optional<std::string>& message = std::nullopt);

  // Texts the panels show that depend on rules: the strength of `password`
  // ({score, label, style}); "Resend link" or "Resend in %d:%02d".
  Q_INVOKABLE QVariantMap passwordStrength(const QString& password) const;
  Q_INVOKABLE QString resendLabel(bool ready) const;

  // State, for the view and the tests.
  AuthFormMode mode() const { return mode_; }
  AuthStep step() const { return step_; }
  const std::string& email() const { return email_; }
  const std::string& password() const { return password_; }
  const std::string& confirmPassword() const { return confirmPassword_; }
  const std::string& confirmationPassword() const { return confirmationPassword_; }
  std::optional<BusyProvider> busy() const { return busyProvider_; }
  const std::optional<std::string>& notice() const { return notice_; }
  const std::optional<net::URL>& pendingRecoveryURL() const { return pendingRecoveryURL_; }
  const std::optional<net::URL>& pendingConfirmationURL() const { return pendingConfirmationURL_; }
  const std::string& recoveryEmail() const { return recoveryEmail_; }
  const std::string& confirmationEmail() const { return confirmationEmail_; }
  const std::optional<ConfirmedEmailSignInWait>& confirmationWait() const { return confirmationWait_; }
  bool hasAttemptInFlight() const { return confirmedSignInAttemptID_.has_value(); }
  const std::optional<account::KelmarAccountProfile>& linkAccount() const { return linkAccount_; }

  QString modeName() const;
  QString stepName() const;
  QString formTransitionIDText() const { return QString::fromStdString(formTransitionID(mode_, step_)); }
  // "email", "password", "forgot", "reset", "recoveryInvalid", "confirmation" or
  // "confirmationInvalid": the panel for the mode and step.
  QString panel() const;
  QString emailText() const { return QString::fromStdString(email_); }
  QString passwordText() const { return QString::fromStdString(password_); }
  QString confirmPasswordText() const { return QString::fromStdString(confirmPassword_); }
  bool showsPassword() const { return showsPassword_; }
  bool isModeActionHovered() const { return isModeActionHovered_; }
  QString busyProviderName() const;
  QString noticeText() const { return notice_ ? QString::fromStdString(*notice_) : QString(); }
  bool hasNotice() const { return notice_.has_value(); }
  int resendIn() const { return resendIn_; }
  bool isCreateAccount() const { return mode_ == AuthFormMode::createAccount; }
  bool validEmail() const;
  bool canSubmitPassword() const;
  QString submitTitle() const;
  QString resetDisplayEmail() const;
  QString confirmationDisplayEmail() const;
  QString emailConfirmationStepName() const;
  QString recoveryRejectionMessage() const;
  QString confirmationRejectionMessage() const;
  bool isAwaitingEmailConfirmation() const;
  QString appVersionLabel() const;
  bool hasLinkAccount() const { return linkAccount_.has_value(); }
  QString linkAccountLabel() const;
  QString linkAccountTitle() const;
  QString linkAccountMessage() const;
  bool isLinkForAnotherAccount() const;

  void setEmail(const QString& email);
  void setPassword(const QString& password);
  void setConfirmPassword(const QString& confirm);
  void setShowsPassword(bool shows);
  void setModeActionHovered(bool hovered);

 signals:
  void changed();

 private:
  struct TaskKey {
    bool isAwaiting = false;
    int request = 0;
    bool operator==(const TaskKey&) const = default;
  };

  AuthScreenLinks routeLinks() const;
  void linksChanged();
  void clearForm();
  void setResendIn(int seconds);
  void startRequest(BusyProvider provider, account::KelmarAuthRequest request,
                    std::function<void(const account::KelmarAuthResult&)> handle);
  void performPasswordResetRequest();
  void presentEmailConfirmationSent(const std::string& address);
  void confirmEmailCallback();
  // The pending link of the link-account step's mode.
  std::optional<net::URL> linkAccountURL() const;
  bool isLinkAccountStep() const;
  // Whether this screen makes the callbacks of `route`'s links.
  bool takesLinksOf(const char* route) const;
  void readLinkAccount(const net::URL& link);
  void refuseLink(const std::string& message);
  // Publishes a change and restarts the waiting task when its identity changed.
  void update();
  void runConfirmedEmailSignIn(std::uint64_t generation);
  void waitForNextAttempt(std::uint64_t generation);
  void attemptConfirmedEmailSignIn(std::uint64_t generation, bool showsFeedback,
                                   std::function<void(ConfirmedEmailSignInOutcome)> done);
  bool recordOutcome(std::uint64_t generation, ConfirmedEmailSignInOutcome outcome);
  void countDown();
  bool isCurrent(std::uint64_t generation) const { return generation == waitGeneration_; }

  Delay delay_;
  async::Clock* clock_;
  QString route_ = QStringLiteral("signedOut");
  QPointer<AuthScreenRequests> requests_;
  QMetaObject::Connection linksConnection_;
  bool appeared_ = false;
  AuthScreenLinks seenLinks_;

  AuthFormMode mode_ = AuthFormMode::signIn;
  AuthStep step_ = AuthStep::email;
  std::string email_;
  std::string password_;
  std::string confirmPassword_;
  bool showsPassword_ = false;
  std::optional<BusyProvider> busyProvider_;
  std::optional<std::string> notice_;
  bool isModeActionHovered_ = false;
  std::optional<net::URL> pendingRecoveryURL_;
  std::string recoveryEmail_;
  std::optional<std::string> recoveryRejectionMessage_;
  std::optional<net::URL> pendingConfirmationURL_;
  std::string confirmationEmail_;
  std::optional<std::string> confirmationRejectionMessage_;
  std::optional<account::KelmarAccountProfile> linkAccount_;
  int resendIn_ = 0;
  std::string confirmationPassword_;
  std::optional<ConfirmedEmailSignInWait> confirmationWait_;
  int confirmedSignInRequest_ = 0;
  bool pendingManualConfirmedSignIn_ = false;
  std::optional<std::uint64_t> confirmedSignInAttemptID_;

  TaskKey taskKey_;
  std::uint64_t waitGeneration_ = 0;
  std::uint64_t countdownGeneration_ = 0;
  std::uint64_t nextAttemptID_ = 0;
  bool updating_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelmar::ui
