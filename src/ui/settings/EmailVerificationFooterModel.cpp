/*
 * Derives the countdown and the send state from one sampled time, date_, so both agree between
 * ticks. The timer and a change of clock take a new sample through tick, and one shared signal
 * makes QML read every property again.
 */
#include "ui/settings/EmailVerificationFooterModel.h"

#include <string>
#include <utility>

#include "account/AuthFormValidator.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

EmailVerificationFooterModel::EmailVerificationFooterModel(QObject* parent) : QObject(parent) {
  date_ = clock_->now();
  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &EmailVerificationFooterModel::tick);
  timer_.start();
}

void EmailVerificationFooterModel::setSecondsRemaining(SecondsRemaining secondsRemaining) {
  // A std::function can't be compared with another, so the signal goes out even for an equal rule.
  secondsRemaining_ = std::move(secondsRemaining);
  emit changed();
}

void EmailVerificationFooterModel::setClock(async::Clock& clock) {
  // Only the address is kept, so the clock must outlive its use here.
  clock_ = &clock;
  tick();
}

void EmailVerificationFooterModel::setEmail(const QString& email) {
  if (email == email_) return;
  email_ = email;
  emit changed();
}

void EmailVerificationFooterModel::setIsSending(bool sending) {
  if (sending == isSending_) return;
  isSending_ = sending;
  emit changed();
}

void EmailVerificationFooterModel::tick() {
  date_ = clock_->now();
  emit changed();
}

// Until a rule is set the answer is 0: no countdown, and no wait before sending.
int EmailVerificationFooterModel::remaining() const { return secondsRemaining_ ? secondsRemaining_(date_) : 0; }

QString EmailVerificationFooterModel::countdownText() const {
  const int seconds = remaining();
  if (isSending_ || seconds < 1) return {};
  return QString::fromStdString(L10n::format("You can resend in %d seconds.", {seconds}));
}

bool EmailVerificationFooterModel::canSend() const {
  // Before retryAt the remaining seconds, rounded up, are at least 1.
  if (isSending_ || remaining() >= 1) return false;
  return account::AuthFormValidator::isValidEmail(email_.toStdString());
}

}  // namespace kelmar::ui
