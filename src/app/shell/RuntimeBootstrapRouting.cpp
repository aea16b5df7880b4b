/*
 * Chooses what the main window shows from the account snapshot and up to one link of each kind,
 * pending or rejected. Links come in from the pending-link store or a notification, and the
 * consume methods put them into fields that routeDecision() ranks. A pending link is first read
 * with readLinkAccount(), then accepted by the user through acceptLinkAccount(), and only then
 * does handleAuthRequest() let a request carrying it through. Network work runs off the main
 * thread, and its results come back to change the same fields.
 */
#include "app/shell/RuntimeBootstrapRouting.h"

#include <utility>

#include "account/KelmarAuthErrorPresenter.h"
#include "account/SupabaseAuthClient.h"
#include "account/SupabaseAuthClientError.h"
#include "async/MainThread.h"
#include "base/Uuid.h"
#include "core/KelmarLog.h"
#include "localization/L10n.h"
#include "net/URLSession.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app {

using account::KelmarAccountSnapshot;
using account::KelmarAuthRequest;
using account::KelmarAuthResult;
using account::SupabaseAuthClient;
using account::SupabaseAuthClientError;

namespace {

constexpr double kSessionLeeway = 60;
// Applies only to requests that ask for a delay; the others change the route on the next
// main-thread task.
constexpr async::Seconds kRouteDelayAfterHandling{1.1};

// Gives nullopt for any other exception type, which compares unequal to each case tested in
// failureResult(). The pointer must not be null.
std::optional<SupabaseAuthClientError::Case> authClientCase(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SupabaseAuthClientError& e) {
    return e.kase();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

KelmarRejectedRecoveryCallback KelmarRejectedRecoveryCallback::make(net::URL url, std::optional<std::string> id,
                                                                    std::optional<std::string> message) {
  // Without a given id each rejection gets a fresh one, so the same link rejected twice still
  // yields two distinguishable values.
  return {id ? std::move(*id) : Uuid::random(), std::move(url), std::move(message)};
}
KelmarRejectedConfirmationCallback KelmarRejectedConfirmationCallback::make(net::URL url,
                                                                            std::optional<std::string> id,
                                                                            std::optional<std::string> message) {
  return {id ? std::move(*id) : Uuid::random(), std::move(url), std::move(message)};
}

// The snapshot is read through the members, as the parameter has been moved from by then; the
// store and clock members must therefore be declared before accountSnapshot_. The session store
// must not be null, and an empty delay is replaced by the main-thread one.
RuntimeBootstrapRouting::RuntimeBootstrapRouting(std::shared_ptr<account::AuthSessionStoring> authSessionStore,
                                                 std::shared_ptr<account::KelmarAuthCoordinating> authCoordinator,
                                                 async::Clock& clock, ShellDelay delay,
                                                 KelmarPendingDeepLinkStore& linkStore)
    : authSessionStore_(std::move(authSessionStore)),
      authCoordinator_(std::move(authCoordinator)),
      clock_(clock),
      delay_(delay ? std::move(delay) : mainThreadDelay()),
      linkStore_(linkStore),
      accountSnapshot_(cachedAccountSnapshot(*authSessionStore_, clock_.now())) {}

RuntimeBootstrapRouting::~RuntimeBootstrapRouting() = default;

KelmarAccountSnapshot RuntimeBootstrapRouting::cachedAccountSnapshot(account::AuthSessionStoring& store,
                                                                     async::WallTime now) {
  std::optional<account::AuthSession> session;
  try {
    session = store.load();
  } catch (...) {
    // An unreadable store is a signed-out window; the sign-in screen is the way on.
    return KelmarAccountSnapshot::signedOut();
  }
  // Judged from the stored session alone: none stored, or one that can no longer be resumed at
  // this time, both mean signed out.
  if (!session || !session->canResumeStoredSession(now, kSessionLeeway)) return KelmarAccountSnapshot::signedOut();
  return KelmarAccountSnapshot::signedIn(account::KelmarAccountProfile(*session));
}

void RuntimeBootstrapRouting::refreshAccountSnapshot() {
  auto snapshot = cachedAccountSnapshot(*authSessionStore_, clock_.now());
  // An equal snapshot stops here, so refreshing without a difference does not stir the observers.
  if (snapshot == accountSnapshot_) return;
  accountSnapshot_ = std::move(snapshot);
  changed();
}

// The order of the tests is the ranking: recovery before confirmation, pending before rejected
// within a kind, and the account last. A signed-in user with a rejected confirmation and a usable
// recovery link gets the recovery screen. A pending link that is not usable is passed over and the
// next test decides.
RuntimeBootstrapRouteDecision RuntimeBootstrapRouting::routeDecision(
    const KelmarAccountSnapshot& accountSnapshot, const std::optional<net::URL>& pendingRecoveryURL,
    const std::optional<KelmarRejectedRecoveryCallback>& rejectedRecoveryCallback,
    const std::optional<net::URL>& pendingConfirmationURL,
    const std::optional<KelmarRejectedConfirmationCallback>& rejectedConfirmationCallback) {
  using D = RuntimeBootstrapRouteDecision;
  if (pendingRecoveryURL && SupabaseAuthClient::isUsableRecoveryCallback(*pendingRecoveryURL))
    return {D::Recovery{*pendingRecoveryURL}};
  if (rejectedRecoveryCallback) return {D::RecoveryRejected{*rejectedRecoveryCallback}};
  if (pendingConfirmationURL && SupabaseAuthClient::isUsableEmailConfirmationCallback(*pendingConfirmationURL))
    return {D::Confirmation{*pendingConfirmationURL}};
  if (rejectedConfirmationCallback) return {D::ConfirmationRejected{*rejectedConfirmationCallback}};
  if (!accountSnapshot.isSignedIn()) return {D::SignedOut{}};
  return {D::SignedIn{}};
}

RuntimeBootstrapRouteDecision RuntimeBootstrapRouting::routeDecision() const {
  return routeDecision(accountSnapshot_, pendingRecoveryURL_, rejectedRecovery_, pendingConfirmationURL_,
                       rejectedConfirmation_);
}

void RuntimeBootstrapRouting::consumePendingRecoveryDeepLink(const std::optional<net::URL>& fallbackURL) {
  // The store is emptied of its link even when a fallback was given; the fallback counts only if
  // the store had none.
  std::optional<net::URL> url = linkStore_.consumeRecoveryURL();
  if (!url) url = fallbackURL;
  if (!url) return;
  if (SupabaseAuthClient::isUsableRecoveryCallback(*url)) {
    // A link taken in, even one accepted before, waits for the user again.
    acceptedLink_.reset();
    pendingRecoveryURL_ = *url;
    rejectedRecovery_.reset();
    pendingConfirmationURL_.reset();
    rejectedConfirmation_.reset();
  } else {
    // An unusable link clears just the pending one of its kind; an earlier rejection stays and can
    // still be shown.
    pendingRecoveryURL_.reset();
  }
  changed();
}

void RuntimeBootstrapRouting::consumePendingConfirmationDeepLink(const std::optional<net::URL>& fallbackURL) {
  std::optional<net::URL> url = linkStore_.consumeConfirmationURL();
  if (!url) url = fallbackURL;
  if (!url) return;
  if (SupabaseAuthClient::isUsableEmailConfirmationCallback(*url)) {
    // Acceptance belongs to one arrival of a link, so a newly taken one needs acceptLinkAccount()
    // again before a request may use it.
    acceptedLink_.reset();
    pendingConfirmationURL_ = *url;
    // The newest usable link replaces whatever was waiting, of either kind; a recovery link left
    // here would outrank it in routeDecision().
    pendingRecoveryURL_.reset();
    rejectedRecovery_.reset();
    rejectedConfirmation_.reset();
  } else {
    pendingConfirmationURL_.reset();
  }
  changed();
}

void RuntimeBootstrapRouting::consumeRejectedRecoveryDeepLink(const std::optional<net::URL>& fallbackURL) {
  std::optional<net::URL> url = linkStore_.consumeRejectedRecoveryURL();
  if (!url) url = fallbackURL;
  // A usable link is not turned into a rejection, whichever way it was announced; in that case the
  // fields stay as they are.
  if (!url || SupabaseAuthClient::isUsableRecoveryCallback(*url)) return;
  pendingRecoveryURL_.reset();
  pendingConfirmationURL_.reset();
  rejectedConfirmation_.reset();
  rejectedRecovery_ = KelmarRejectedRecoveryCallback::make(*url);
  changed();
}

void RuntimeBootstrapRouting::consumeRejectedConfirmationDeepLink(const std::optional<net::URL>& fallbackURL) {
  std::optional<net::URL> url = linkStore_.consumeRejectedConfirmationURL();
  if (!url) url = fallbackURL;
  if (!url || SupabaseAuthClient::isUsableEmailConfirmationCallback(*url)) return;
  // The pending links have to go, since a usable recovery link would hide this rejection behind
  // its own screen.
  pendingRecoveryURL_.reset();
  rejectedRecovery_.reset();
  pendingConfirmationURL_.reset();
  rejectedConfirmation_ = KelmarRejectedConfirmationCallback::make(*url);
  changed();
}

// Order matters, because a later step that finds a link clears the earlier ones. With a usable
// recovery and a usable confirmation link both stored, the first step sets the recovery and the
// third replaces it, so the confirmation is shown.
void RuntimeBootstrapRouting::consumeAllPendingDeepLinks() {
  consumePendingRecoveryDeepLink();
  consumeRejectedRecoveryDeepLink();
  consumePendingConfirmationDeepLink();
  consumeRejectedConfirmationDeepLink();
}

platform::NotificationCenter::Token RuntimeBootstrapRouting::listenForDeepLinks(platform::NotificationCenter& center) {
  // Pairs each notification with the method that takes its kind of link; the method pointer
  // travels with the link until the pass calls it.
  const std::pair<const char*, LinkOperation> routes[] = {
      {ShellNotification::kelmarAuthRecoveryReturn, &RuntimeBootstrapRouting::consumePendingRecoveryDeepLink},
      {ShellNotification::kelmarAuthRecoveryRejected, &RuntimeBootstrapRouting::consumeRejectedRecoveryDeepLink},
      {ShellNotification::kelmarAuthConfirmationReturn, &RuntimeBootstrapRouting::consumePendingConfirmationDeepLink},
      {ShellNotification::kelmarAuthConfirmationRejected,
       &RuntimeBootstrapRouting::consumeRejectedConfirmationDeepLink},
  };
  auto tokens = std::make_shared<std::vector<platform::NotificationCenter::Token>>();
  std::weak_ptr<int> alive = alive_;
  for (const auto& route : routes) {
    const LinkOperation operation = route.second;
    tokens->push_back(center.addObserver(route.first, [this, alive, operation](const platform::Notification& note) {
      ArrivedLink link{operation, std::nullopt};
      // Without an object the fallback stays empty, and then only the store can supply the link.
      if (note.object) link.fallback = net::URL::parse(*note.object);
      if (async::mainThread().isCurrent()) {
        if (!alive.expired()) linkArrived(std::move(link));
        return;
      }
      // The test for a living model is left to the posted task: made on the posting thread, it
      // could be outdated by the time the task runs.
      async::mainThread().post([this, alive, link = std::move(link)]() mutable {
        if (!alive.expired()) linkArrived(std::move(link));
      });
    }));
  }
  // One token stands for the four observers: its function empties the shared vector and so drops
  // their tokens together.
  return platform::NotificationCenter::Token([tokens] { tokens->clear(); });
}

// Gathers links that come close together into one pass. Of three arriving before the queued task
// runs, the first posts it and the other two only join the list.
void RuntimeBootstrapRouting::linkArrived(ArrivedLink link) {
  arrivedLinks_.push_back(std::move(link));
  if (arrivedLinks_.size() > 1) return;  // the pass is queued already
  std::weak_ptr<int> alive = alive_;
  async::mainThread().post([this, alive] {
    if (!alive.expired()) takeArrivedLinks();
  });
}

void RuntimeBootstrapRouting::takeArrivedLinks() {
  // Each link as if it had come alone: the store's link of its kind, else its own.
  const std::vector<ArrivedLink> arrived = std::exchange(arrivedLinks_, {});
  takingArrivals_ = true;
  changedInPass_ = false;
  for (const ArrivedLink& link : arrived) (this->*link.operation)(link.fallback);
  takingArrivals_ = false;
  // However many links the pass took, changed() is called here at most once. The flag is reset
  // first, so that call starts from a clean state.
  if (std::exchange(changedInPass_, false)) changed();
}

// Looks up whose account a pending link is for, without accepting it. Completion must hold a
// function, as it is called unchecked on each path.
void RuntimeBootstrapRouting::readLinkAccount(const net::URL& link, std::function<void(account::LinkAccountAnswer)> completion) {
  if (!isPendingLink(link)) {
    std::string failure = SupabaseAuthClient::isUsableRecoveryCallback(link)
                              ? L10n::tr("This reset link is no longer available. Request a new one.")
                              : L10n::tr("Kelmar could not verify this email link. Request a new verification email and try again.");
    // Posted rather than called, so the caller is never answered while still inside its own call.
    async::mainThread().post([completion = std::move(completion), failure = std::move(failure)] {
      completion({std::nullopt, failure});
    });
    return;
  }
  auto coordinator = authCoordinator_;
  const async::WallTime now = clock_.now();
  runOffMainThread<account::KelmarAccountProfile>(
      alive_, [coordinator, link, now] { return coordinator->linkAccount(link, now); },
      [completion = std::move(completion)](ShellOutcome<account::KelmarAccountProfile> outcome) {
        // An error is handed over as text in the second field with no profile in the first; on
        // success the profile is filled and the text empty.
        if (outcome.error) {
          completion({std::nullopt, account::KelmarAuthErrorPresenter::message(outcome.error)});
          return;
        }
        core::KelmarLog::info("Sign-in link", "the link's account is shown; nothing changes until the user continues");
        completion({std::move(outcome.value), {}});
      });
}

// Records the user's consent for exactly this link. False means the link is not pending, and an
// earlier acceptance is then left untouched.
bool RuntimeBootstrapRouting::acceptLinkAccount(const net::URL& link) {
  if (!isPendingLink(link)) return false;
  acceptedLink_ = link;
  return true;
}

// Runs a sign-in request and answers through completion. Requests without a link go straight
// through; a password reset or e-mail confirmation must carry the accepted link.
void RuntimeBootstrapRouting::handleAuthRequest(const KelmarAuthRequest& request,
                                                std::function<void(KelmarAuthResult)> completion) {
  const net::URL* link = nullptr;
  if (const auto* reset = std::get_if<KelmarAuthRequest::ResetPassword>(&request.value)) link = &reset->callbackURL;
  if (const auto* confirm = std::get_if<KelmarAuthRequest::ConfirmEmail>(&request.value)) link = &confirm->callbackURL;
  // Both tests are needed: the link must be the one accepted, and it must still be pending, as it
  // may have been consumed or replaced since. An empty acceptedLink_ compares unequal to every
  // link.
  if (link && (acceptedLink_ != *link || !isPendingLink(*link))) {
    // Answered on a later turn, as every request is.
    if (completion) {
      async::mainThread().post([completion = std::move(completion)] {
        completion(KelmarAuthResult::failed(L10n::tr("Confirm the account this link is for first.")));
      });
    }
    return;
  }
  auto coordinator = authCoordinator_;
  const async::WallTime now = clock_.now();
  runOffMainThread<bool>(
      alive_,
      [coordinator, request, now] {
        coordinator->authenticate(request, now);
        // A placeholder value: failure is told by an exception, and success carries nothing else.
        return true;
      },
      [this, request, completion = std::move(completion)](ShellOutcome<bool> outcome) {
        KelmarAuthResult result = KelmarAuthResult::handled();
        if (outcome.error) {
          result = failureResult(request, outcome.error);
        } else if (request.establishesSession()) {
          // Only schedules the route change, so the completion below still runs first.
          afterSessionEstablished(request);
        }
        if (completion) completion(std::move(result));
      });
}

void RuntimeBootstrapRouting::afterSessionEstablished(const KelmarAuthRequest& request) {
  std::weak_ptr<int> alive = alive_;
  auto followUp = [this, alive, request] {
    // Tested before any member is touched, because the model may be destroyed during the delay or
    // while the task waits.
    if (alive.expired()) return;
    refreshAccountSnapshot();
    bool cleared = false;
    // Only the link the request carried: one that arrived while it ran waits on.
    const auto* reset = std::get_if<KelmarAuthRequest::ResetPassword>(&request.value);
    if (reset && pendingRecoveryURL_ == reset->callbackURL) {
      pendingRecoveryURL_.reset();
      cleared = true;
    }
    const auto* confirm = std::get_if<KelmarAuthRequest::ConfirmEmail>(&request.value);
    if (confirm && pendingConfirmationURL_ == confirm->callbackURL) {
      pendingConfirmationURL_.reset();
      cleared = true;
    }
    if (cleared) changed();
  };
  if (request.shouldDelayRouteAfterHandling()) {
    // The screen that sent the request stays for the pause before the route changes.
    delay_(kRouteDelayAfterHandling, std::move(followUp));
  } else {
    // A task of its own: the screen hears "handled" before the route moves.
    async::mainThread().post(std::move(followUp));
  }
}

bool RuntimeBootstrapRouting::isRetryLater(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const net::URLError&) {
    return true;
  } catch (const SupabaseAuthClientError& e) {
    // Too many requests and server failures may pass by themselves: 429 and 503 give true, while
    // 400 and 404 are final.
    return e.kase() == SupabaseAuthClientError::Case::httpStatus && (e.statusCode() == 429 || e.statusCode() >= 500);
  } catch (...) {
    return false;
  }
}

// Sorts a failure into what the screen can do next. Asking for e-mail confirmation is kept for a
// confirmed sign-in or an account creation, and "retry later" for a confirmed sign-in: a 503 there
// gives retryLater, while the same 503 on a password reset gives failed.
KelmarAuthResult RuntimeBootstrapRouting::failureResult(const KelmarAuthRequest& request,
                                                       const std::exception_ptr& error) {
  const auto kase = authClientCase(error);
  const auto* confirmedSignIn = std::get_if<KelmarAuthRequest::ConfirmedEmailSignIn>(&request.value);
  if (kase == SupabaseAuthClientError::Case::emailNotConfirmed) {
    if (confirmedSignIn) return KelmarAuthResult::emailConfirmationRequired(confirmedSignIn->email);
    return KelmarAuthResult::failed(account::KelmarAuthErrorPresenter::message(error));
  }
  if (kase == SupabaseAuthClientError::Case::confirmationRequired) {
    const auto* email = std::get_if<KelmarAuthRequest::Email>(&request.value);
    // An ordinary sign-in shares this request type, so the flag is what tells the creation of an
    // account apart.
    if (email && email->isCreateAccount) return KelmarAuthResult::emailConfirmationRequired(email->email);
    return KelmarAuthResult::failed(account::KelmarAuthErrorPresenter::message(error));
  }
  if (confirmedSignIn && isRetryLater(error))
    return KelmarAuthResult::retryLater(account::KelmarAuthErrorPresenter::message(error));
  return KelmarAuthResult::failed(account::KelmarAuthErrorPresenter::message(error));
}

void RuntimeBootstrapRouting::recoveryRefused(const net::URL& link, std::string message) {
  // A refusal can arrive after another link has taken the place; it must not wipe out the newer
  // one. No pending link at all also compares unequal and ends here.
  if (pendingRecoveryURL_ != link) return;
  acceptedLink_.reset();
  pendingRecoveryURL_.reset();
  pendingConfirmationURL_.reset();
  rejectedConfirmation_.reset();
  rejectedRecovery_ = KelmarRejectedRecoveryCallback::make(link, std::nullopt, std::move(message));
  changed();
}

void RuntimeBootstrapRouting::confirmationRefused(const net::URL& link, std::string message) {
  if (pendingConfirmationURL_ != link) return;
  // The acceptance goes with the link, so the same link opened again has to be confirmed anew.
  acceptedLink_.reset();
  pendingRecoveryURL_.reset();
  rejectedRecovery_.reset();
  pendingConfirmationURL_.reset();
  // Keeps the link with the message of this refusal, whereas a link rejected on arrival is stored
  // without one.
  rejectedConfirmation_ = KelmarRejectedConfirmationCallback::make(link, std::nullopt, std::move(message));
  changed();
}

// Clears its own field alone, so routeDecision() moves on to the next link in rank or, with none
// left, to the account. The three methods that follow do the same for their fields.
void RuntimeBootstrapRouting::recoveryConsumed() {
  pendingRecoveryURL_.reset();
  changed();
}
void RuntimeBootstrapRouting::recoveryRejectedDismissed() {
  rejectedRecovery_.reset();
  changed();
}
void RuntimeBootstrapRouting::confirmationConsumed() {
  pendingConfirmationURL_.reset();
  changed();
}
void RuntimeBootstrapRouting::confirmationRejectedDismissed() {
  rejectedConfirmation_.reset();
  changed();
}
void RuntimeBootstrapRouting::setAccountSnapshot(KelmarAccountSnapshot snapshot) {
  // Setting an equal snapshot has no effect and brings no notification.
  if (snapshot == accountSnapshot_) return;
  accountSnapshot_ = std::move(snapshot);
  changed();
}

}  // namespace kelmar::app
