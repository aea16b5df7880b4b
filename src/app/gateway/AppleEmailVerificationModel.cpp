/*
 * Keeps the state of the sheet that adds and confirms an e-mail address for an Apple session, and
 * notifies observers after changing it. send() and refresh() check their guards on the main
 * thread, hand the blocking request to a worker and apply the outcome in a handler. Both copy
 * generation_ first and compare it in the handler, so an answer from before invalidate() no longer
 * alters the sheet's text or visibility. The worker lambdas hold copies of the store pointer and
 * the update function, not the model.
 */
#include "app/gateway/AppleEmailVerificationModel.h"

#include <cmath>
#include <exception>
#include <utility>

#include "account/AppleEmailChange.h"
#include "account/AuthFormValidator.h"
#include "account/KelmarAuthErrorPresenter.h"
#include "async/Cancellation.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {

// The service and the model share one store, so a session the service saves is the one read here
// afterwards. The lambda owns the service, which keeps it alive for a worker holding a copy of
// update_.
AppleEmailVerificationModel::AppleEmailVerificationModel(std::shared_ptr<account::AuthSessionStoring> store,
                                                         std::optional<account::SupabaseAuthClient> configuredClient,
                                                         async::Clock& clock)
    : AppleEmailVerificationModel(
          store,
          [service = std::make_shared<account::AppleEmailChangeService>(store, std::move(configuredClient))](
              const std::optional<std::string>& email, Date now) { return service->update(email, now); },
          clock) {}

// The clock is kept by reference and must outlive the model.
AppleEmailVerificationModel::AppleEmailVerificationModel(std::shared_ptr<account::AuthSessionStoring> store, Update update,
                                                         async::Clock& clock)
    : store_(std::move(store)), update_(std::move(update)), clock_(clock), generation_(Uuid::random()) {}

AppleEmailVerificationModel::~AppleEmailVerificationModel() = default;

void AppleEmailVerificationModel::setEmail(std::string email) {
  email_ = std::move(email);
  changed();
}

void AppleEmailVerificationModel::setPresented(bool presented) {
  isPresented_ = presented;
  changed();
}

int AppleEmailVerificationModel::resendSecondsRemaining(Date at) const {
  // Returns before the subtraction because retryAt_ is Date::min() when no cooldown runs, and that
  // minus a current time would overflow.
  if (retryAt_ <= at) return 0;
  // With 0.2 s left this gives 1, so the countdown does not reach 0 while send() still refuses.
  return static_cast<int>(std::ceil(std::chrono::duration<double>(retryAt_ - at).count()));
}

namespace {

// The Apple session `store` holds, or absent (also when loading fails).
std::optional<account::AuthSession> appleSessionIn(account::AuthSessionStoring& store) {
  try {
    auto session = store.load();
    if (session && session->provider == account::KelmarAccountProvider::apple) return session;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<account::AuthSession> AppleEmailVerificationModel::storedAppleSession() const {
  return appleSessionIn(*store_);
}

// Leaves retryAt_ alone, so closing and reopening the sheet does not shorten a running cooldown.
// Without an Apple session nothing changes and observers are not told.
void AppleEmailVerificationModel::present() {
  const auto session = storedAppleSession();
  if (!session) return;
  email_ = session->pendingEmail.value_or("");
  isError_ = false;
  message_ = session->pendingEmail ? std::optional<std::string>(L10n::tr("Email not verified yet.")) : std::nullopt;
  isPresented_ = true;
  changed();
}

void AppleEmailVerificationModel::send(std::function<void()> onRefresh, std::function<void()> done) {
  // Holds `done` by reference, so it serves only the early returns, before `done` is moved into
  // the handler below.
  auto finish = [&done] {
    if (done) done();
  };
  // 1, 2. No message: the sheet shows the countdown.
  if (isSending_ || clock_.now() < retryAt_) return finish();
  // 3.
  if (!account::AuthFormValidator::isValidEmail(email_)) {
    isError_ = true;
    message_ = L10n::tr("Enter a valid email address.");
    changed();
    return finish();
  }
  // 4, 5. The cooldown starts now and stays when the request fails.
  const std::string generation = generation_;
  // The request gets the trimmed copy; the field keeps what the user typed.
  const std::string email = Text::trimmed(email_);
  isSending_ = true;
  isError_ = false;
  message_.reset();
  const Date now = clock_.now();
  // A send at 12:00:00 blocks others until 12:01:00, when the guard's `<` no longer holds.
  retryAt_ = now + kResendCooldown;
  changed();
  // 6 to 9.
  runOffMainThread<bool>(
      alive_, [update = update_, email, now] { return update(email, now); },
      [this, generation, email, onRefresh = std::move(onRefresh), done = std::move(done)](ShellOutcome<bool> outcome) {
        // invalidate() has already cleared isSending_, and a newer send may have set it again, so
        // a stale answer must not touch it.
        if (generation == generation_) {
          if (outcome.value) {
            if (*outcome.value) {
              message_ = L10n::format("Open the link we sent to %@ to confirm this email address.", {email});
              // isSending_ is still true here, so a refresh() started from inside onRefresh would
              // end at its guard.
              if (onRefresh) onRefresh();
            } else {
              if (onRefresh) onRefresh();
              isPresented_ = false;
            }
          } else {
            isError_ = true;
            message_ = async::isCancellation(outcome.error) ? L10n::tr("Verification unavailable")
                                                     : account::KelmarAuthErrorPresenter::message(outcome.error);
          }
          isSending_ = false;
          changed();
        }
        if (done) done();
      });
}

AppleEmailVerificationModel::StoredSession AppleEmailVerificationModel::read(account::AuthSessionStoring& store) {
  StoredSession stored;
  try {
    stored.session = store.load();
  } catch (...) {
    // Kept as a value, so a failed read can travel from the worker to the main thread like a
    // successful one.
    stored.error = std::current_exception();
  }
  return stored;
}

void AppleEmailVerificationModel::refresh(std::function<void(const StoredSession&)> onRefresh,
                                          std::function<void()> done) {
  auto finish = [&done] {
    if (done) done();
  };
  // 1.
  if (isRefreshing_ || isSending_) return finish();
  // 2 to 4. Every read of the stored session runs on the worker: a keyring read takes a
  // bus round trip or more, and the window shows Home only once its appearance has run.
  // Without an Apple session the worker answers nothing and nothing else happens; after
  // the request it reads the session once more, for the account card and for this sheet.
  const std::string generation = generation_;
  isRefreshing_ = true;
  runOffMainThread<std::optional<StoredSession>>(
      alive_,
      [store = store_, update = update_, now = clock_.now()]() -> std::optional<StoredSession> {
        if (!appleSessionIn(*store)) return std::nullopt;
        // The result is dropped because the read that follows shows where the address stands. If
        // this throws, that read is skipped and the handler gets the error.
        update(std::nullopt, now);
        return read(*store);
      },
      [this, generation, onRefresh = std::move(onRefresh),
       done = std::move(done)](ShellOutcome<std::optional<StoredSession>> outcome) {
        std::exception_ptr error = outcome.error;
        // Two levels of optional: the outer one says the worker returned, the inner one is empty
        // when it found no Apple session.
        if (!error && outcome.value && !*outcome.value) {
          isRefreshing_ = false;
          if (done) done();
          return;
        }
        if (!error && generation == generation_) {
          // 5.
          const StoredSession& stored = **outcome.value;
          if (onRefresh) onRefresh(stored);
          if (stored.error) {
            // A failed read after a successful request is then reported by step 6 like a failed
            // request.
            error = stored.error;
          } else if (const auto& session = stored.session; session && session->email &&
                                                           !Text::trimmed(*session->email).empty() &&
                                                           !session->pendingEmail && session->isEmailVerified()) {
            // Closes only when the session has a non-blank, verified address and no change
            // pending; otherwise an open sheet says the address is still unverified.
            isPresented_ = false;
          } else if (isPresented_) {
            isError_ = false;
            message_ = L10n::tr("Email not verified yet.");
          }
        }
        // 6. A cancellation says nothing; other errors only while the sheet is shown.
        if (error && !async::isCancellation(error) && generation == generation_ && isPresented_) {
          isError_ = true;
          message_ = account::KelmarAuthErrorPresenter::message(error);
        }
        // 7.
        isRefreshing_ = false;
        changed();
        if (done) done();
      });
}

// The new generation cuts off running requests. Clearing retryAt_ and isSending_ lets the next
// account send at once instead of inheriting this one's cooldown.
void AppleEmailVerificationModel::invalidate() {
  generation_ = Uuid::random();
  isPresented_ = false;
  email_.clear();
  message_.reset();
  retryAt_ = Date::min();
  isSending_ = false;
  changed();
}

}  // namespace kelmar::app::gateway
