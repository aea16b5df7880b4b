#pragma once
// The state behind the sheet in which a user who signed in with Apple adds and
// confirms an e-mail address. Main thread only; the service request runs on a worker
// and its answer applies only while the generation it started under is current, so
// invalidate() (at sign-out) makes every request still in flight harmless. The resend
// cooldown starts before the request and lives in memory only.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/AuthSessionStore.h"
#include "account/SupabaseAuthClient.h"
#include "app/shell/ShellChangeObservers.h"
#include "async/Clock.h"

namespace kelmar::app::gateway {

class AppleEmailVerificationModel {
 public:
  static constexpr std::chrono::seconds kResendCooldown{60};
  using Date = std::chrono::system_clock::time_point;
  // The e-mail change request (AppleEmailChangeService::update), blocking, on a worker.
  using Update = std::function<bool(const std::optional<std::string>& email, Date now)>;
  // The stored session as read once, on a worker: the session (absent when none is
  // stored) or the read's error.
  struct StoredSession {
    std::optional<account::AuthSession> session;
    std::exception_ptr error;
  };
  static StoredSession read(account::AuthSessionStoring& store);

  // The service over `store` and `configuredClient` (absent: the configuration's live client).
  explicit AppleEmailVerificationModel(std::shared_ptr<account::AuthSessionStoring> store,
                                       std::optional<account::SupabaseAuthClient> configuredClient = std::nullopt,
                                       async::Clock& clock = async::SystemClock::shared());
  AppleEmailVerificationModel(std::shared_ptr<account::AuthSessionStoring> store, Update update, async::Clock& clock);
  ~AppleEmailVerificationModel();
  AppleEmailVerificationModel(const AppleEmailVerificationModel&) = delete;
  AppleEmailVerificationModel& operator=(const AppleEmailVerificationModel&) = delete;

  bool isPresented() const { return isPresented_; }
  const std::string& email() const { return email_; }
  bool isSending() const { return isSending_; }
  const std::optional<std::string>& message() const { return message_; }
  bool isError() const { return isError_; }
  Date retryAt() const { return retryAt_; }
  bool isRefreshing() const { return isRefreshing_; }

  // The sheet's field and its closing by the user.
  void setEmail(std::string email);
  void setPresented(bool presented);

  // Whole seconds until the next send is accepted, rounded up; 0 from retryAt on.
  int resendSecondsRemaining(Date at) const;
  // Opens the sheet for a stored Apple session, with its pending address.
  void present();
  // Sends the address; `onRefresh` runs after a successful request, `done` when the
  // send has ended (also when it did nothing or was dropped).
  void send(std::function<void()> onRefresh, std::function<void()> done = {});
  // Re-checks a pending address in the background; `onRefresh` gets the session the
  // worker read after the request, so the main thread never waits on the keyring.
  void refresh(std::function<void(const StoredSession&)> onRefresh, std::function<void()> done = {});
  // A new generation, and the sheet closed and empty.
  void invalidate();

  [[nodiscard]] platform::NotificationCenter::Token observe(std::function<void()> onChange) {
    return observers_.add(std::move(onChange));
  }

 private:
  // The stored Apple session, or absent (also when loading fails).
  std::optional<account::AuthSession> storedAppleSession() const;
  void changed() { observers_.notify(); }

  std::shared_ptr<account::AuthSessionStoring> store_;
  Update update_;
  async::Clock& clock_;
  bool isPresented_ = false;
  std::string email_;
  bool isSending_ = false;
  std::optional<std::string> message_;
  bool isError_ = false;
  Date retryAt_ = Date::min();
  bool isRefreshing_ = false;
  std::string generation_;
  ShellChangeObservers observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelmar::app::gateway
