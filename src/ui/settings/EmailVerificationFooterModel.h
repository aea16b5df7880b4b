#pragma once
// The e-mail verification sheet's footer, redrawn once a second: the countdown line and
// whether "Send verification email" is enabled at the tick's time. The remaining seconds
// come from the verification model's own rule, handed in by the gateway.
#include <chrono>
#include <functional>

#include <QObject>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include "async/Clock.h"

namespace kelmar::ui {

class EmailVerificationFooterModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY changed)
  Q_PROPERTY(bool isSending READ isSending WRITE setIsSending NOTIFY changed)
  // "" when no countdown shows.
  Q_PROPERTY(QString countdownText READ countdownText NOTIFY changed)
  Q_PROPERTY(bool canSend READ canSend NOTIFY changed)

 public:
  using SecondsRemaining = std::function<int(async::WallTime at)>;

  explicit EmailVerificationFooterModel(QObject* parent = nullptr);

  // The verification model's resendSecondsRemaining(at:), and the clock its ticks read.
  void setSecondsRemaining(SecondsRemaining secondsRemaining);
  void setClock(async::Clock& clock);

  QString email() const { return email_; }
  void setEmail(const QString& email);
  bool isSending() const { return isSending_; }
  void setIsSending(bool sending);
  QString countdownText() const;
  bool canSend() const;

  // Takes the clock's time as the footer's date (the 1 s timer calls it).
  Q_INVOKABLE void tick();

 signals:
  void changed();

 private:
  int remaining() const;
  QString email_;
  bool isSending_ = false;
  SecondsRemaining secondsRemaining_;
  async::Clock* clock_ = &async::SystemClock::shared();
  async::WallTime date_;
  QTimer timer_;
};

}  // namespace kelmar::ui
