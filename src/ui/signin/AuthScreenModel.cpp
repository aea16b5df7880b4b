/*
 * Drives the sign-in screen as a state machine of a mode and a step, from which QML reads the
 * panel, titles and messages. User actions, links and answers change the fields and then call
 * update(), which notifies QML and restarts the waiting task when its key has changed. Requests go
 * out through requests_, and their callbacks check alive_ before they touch the model. A usable
 * link is first checked, then its account is read and shown, and it is redeemed after the user
 * continues. The sign-in wait and the resend countdown stamp their delayed steps with a generation
 * number, so a step from an older state ends without effect.
 */
#include "ui/signin/AuthScreenModel.h"

#include <chrono>
#include <utility>

#include "account/AuthFormValidator.h"
#include "account/SupabaseAuthClient.h"
#include "async/MainThread.h"
#include "base/AppVersionFormatter.h"
#include "localization/L10n.h"
#include "platform/Bundle.h"
#include "ui/presentation/DisplayNames.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

namespace AuthFormValidator = account::AuthFormValidator;
using account::KelmarAuthRequest;
using account::KelmarAuthResult;
using account::SupabaseAuthClient;
using Result = KelmarAuthResult::Case;

namespace {

// The cast to whole milliseconds cuts off any smaller fraction of the delay.
AuthScreenModel::Delay mainThreadDelay() {
  return [](async::Seconds duration, std::function<void()> next) {
    async::mainThread().postAfter(std::chrono::duration_cast<std::chrono::milliseconds>(duration), std::move(next));
  };
}

QString text(const std::string& value) { return QString::fromStdString(value); }

// These words are what QML compares against. The switch has no default, so a compiler can warn
// about a provider added without a name; the empty string after it covers a value outside the
// enum.
const char* providerName(BusyProvider provider) {
  switch (provider) {
    case BusyProvider::apple: return "apple";
    case BusyProvider::google: return "google";
    case BusyProvider::email: return "email";
    case BusyProvider::forgotPassword: return "forgotPassword";
    case BusyProvider::resetPassword: return "resetPassword";
    case BusyProvider::emailConfirmation: return "emailConfirmation";
    case BusyProvider::confirmedEmailSignIn: return "confirmedEmailSignIn";
  }
  return "";
}

const char* styleName(account::AuthPasswordStrength::Style style) {
  using Style = account::AuthPasswordStrength::Style;
  switch (style) {
    case Style::empty: return "empty";
    case Style::danger: return "danger";
    case Style::warn: return "warn";
    case Style::accent: return "accent";
    case Style::ok: return "ok";
  }
  return "empty";
}

// The fixed link a confirmation is refused with when no link was ever given.
constexpr const char* kMissingConfirmationLink = "kelmar://auth/callback#error=missing_link";

}  // namespace

AuthScreenModel::AuthScreenModel(QObject* parent)
    : AuthScreenModel(mainThreadDelay(), async::SystemClock::shared(), parent) {}

// The delay and the clock are passed in, so waiting and countdown can run on another source of
// time. The clock is kept as a pointer and must outlive the model.
AuthScreenModel::AuthScreenModel(Delay delay, async::Clock& clock, QObject* parent)
    : QObject(parent), delay_(std::move(delay)), clock_(&clock) {}

AuthScreenModel::~AuthScreenModel() = default;

// The route decides which of the shell's links this screen takes, so a new route is followed by a
// fresh look at the links.
void AuthScreenModel::setRoute(const QString& route) {
  if (route == route_) return;
  route_ = route;
  emit changed();
  linksChanged();
}

// The connection to the former object is cut first, so its later link changes no longer reach this
// screen. The new object may already hold links, hence the direct call to linksChanged().
void AuthScreenModel::setRequests(AuthScreenRequests* requests) {
  if (requests == requests_) return;
  if (linksConnection_) disconnect(linksConnection_);
  requests_ = requests;
  if (requests) linksConnection_ = connect(requests, &AuthScreenRequests::linksChanged, this, [this] { linksChanged(); });
  emit changed();
  linksChanged();
}

// Narrows the shell's links to the one kind the current route stands for. A route such as the
// plain sign-in gets an empty set, so links meant for another screen are not applied here.
AuthScreenLinks AuthScreenModel::routeLinks() const {
  if (!requests_) return {};
  AuthScreenLinks all = requests_->links();
  // "links": every link the shell holds, as a screen built with all four inputs.
  if (route_ == QLatin1String("links")) return all;
  AuthScreenLinks mine;
  if (route_ == QLatin1String("recovery")) mine.recoveryURL = all.recoveryURL;
  if (route_ == QLatin1String("recoveryRejected")) mine.rejectedRecoveryCallback = all.rejectedRecoveryCallback;
  if (route_ == QLatin1String("confirmation")) mine.confirmationURL = all.confirmationURL;
  if (route_ == QLatin1String("confirmationRejected")) {
    mine.rejectedConfirmationCallback = all.rejectedConfirmationCallback;
  }
  return mine;
}

// Sets up the first state from the links present, once; later calls do nothing. Changes after that
// come in through linksChanged().
void AuthScreenModel::appear() {
  if (appeared_) return;
  appeared_ = true;
  const AuthScreenLinks links = routeLinks();
  // Recorded before anything is applied, so a linksChanged() that comes during the work below does
  // not apply the same links again.
  seenLinks_ = links;
  const KelmarAuthInitialState initial = KelmarAuthInitialState::make(
      links.recoveryURL, links.rejectedRecoveryCallback, links.confirmationURL, links.rejectedConfirmationCallback);
  mode_ = initial.mode;
  step_ = initial.step;
  pendingRecoveryURL_ = initial.pendingRecoveryURL;
  recoveryEmail_ = initial.recoveryEmail;
  recoveryRejectionMessage_ = initial.recoveryRejectionMessage;
  pendingConfirmationURL_ = initial.pendingConfirmationURL;
  confirmationEmail_ = initial.confirmationEmail;
  confirmationRejectionMessage_ = initial.confirmationRejectionMessage;

  // The waiting task starts with the first showing; it ends at once unless awaiting.
  taskKey_ = {isAwaitingEmailConfirmation(), confirmedSignInRequest_};
  // The key is set just before the task starts. Otherwise the first update() would see a changed
  // key and could start the task a second time.
  runConfirmedEmailSignIn(++waitGeneration_);

  // One link is applied at first showing, in this order of preference: recovery, rejected
  // recovery, confirmation, rejected confirmation. Under the "links" route the others count as
  // seen and are applied only once they change.
  if (links.recoveryURL) {
    applyRecoveryURL(*links.recoveryURL);
  } else if (links.rejectedRecoveryCallback) {
    applyRejectedRecoveryURL(links.rejectedRecoveryCallback->url, links.rejectedRecoveryCallback->message);
  } else if (links.confirmationURL) {
    applyConfirmationURL(*links.confirmationURL);
  } else if (links.rejectedConfirmationCallback) {
    applyRejectedConfirmationURL(links.rejectedConfirmationCallback->url, links.rejectedConfirmationCallback->message);
  }
  update();
}

// Compares the links now offered with those last seen and applies the ones that are new. If
// several changed at once, they are applied in the order below and the last one decides the panel.
void AuthScreenModel::linksChanged() {
  if (!appeared_) return;
  const AuthScreenLinks links = routeLinks();
  // The new links become the seen ones before any is applied, because applying can call back into
  // the shell, which may announce another change. A link that vanishes is recorded as absent, so
  // the same link given again later is applied again.
  const AuthScreenLinks seen = std::exchange(seenLinks_, links);
  auto textOf = [](const std::optional<net::URL>& url) {
    return url ? std::optional<std::string>(url->absoluteString()) : std::nullopt;
  };
  // Rejected links are compared by id and not by address, so a second refusal of the same address
  // under a new id is shown again.
  auto idOf = [](const std::optional<RejectedAuthLink>& link) {
    return link ? std::optional<std::string>(link->id) : std::nullopt;
  };
  // A change to no value does nothing.
  if (links.recoveryURL && textOf(links.recoveryURL) != textOf(seen.recoveryURL)) applyRecoveryURL(*links.recoveryURL);
  if (links.confirmationURL && textOf(links.confirmationURL) != textOf(seen.confirmationURL)) {
    applyConfirmationURL(*links.confirmationURL);
  }
  if (links.rejectedRecoveryCallback && idOf(links.rejectedRecoveryCallback) != idOf(seen.rejectedRecoveryCallback)) {
    applyRejectedRecoveryURL(links.rejectedRecoveryCallback->url, links.rejectedRecoveryCallback->message);
  }
  if (links.rejectedConfirmationCallback &&
      idOf(links.rejectedConfirmationCallback) != idOf(seen.rejectedConfirmationCallback)) {
    applyRejectedConfirmationURL(links.rejectedConfirmationCallback->url, links.rejectedConfirmationCallback->message);
  }
}

// Every change that can affect isAwaitingEmailConfirmation() or confirmedSignInRequest_ has to end
// here, since this is where the waiting task is started or replaced.
void AuthScreenModel::update() {
  emit changed();
  if (!appeared_) return;
  // The key holds whether the screen awaits a confirmation and how often the user asked to sign in
  // by hand. Typing in a field changes neither, so the task keeps its schedule; going from {true,
  // 0} to {true, 1} restarts it.
  const TaskKey key{isAwaitingEmailConfirmation(), confirmedSignInRequest_};
  if (key == taskKey_) return;
  taskKey_ = key;
  // The running task, if any, is cancelled by the new generation.
  runConfirmedEmailSignIn(++waitGeneration_);
}

// Forgets what was typed as passwords and the feedback shown, but keeps email_ so the next panel
// starts with it. confirmationPassword_ also stays; callers that end the confirmation wait clear
// it themselves. It does not notify QML, so callers follow it with update().
void AuthScreenModel::clearForm() {
  password_.clear();
  confirmPassword_.clear();
  showsPassword_ = false;
  busyProvider_.reset();
  notice_.reset();
}

// Moves between modes and steps.

void AuthScreenModel::switchMode() {
  // Any mode other than createAccount turns into createAccount, not just signIn.
  mode_ = mode_ == AuthFormMode::createAccount ? AuthFormMode::signIn : AuthFormMode::createAccount;
  step_ = AuthStep::email;
  clearForm();
  update();
}

void AuthScreenModel::openForgotPassword() {
  mode_ = AuthFormMode::forgotPassword;
  step_ = AuthStep::forgotRequest;
  clearForm();
  update();
}

// The mode stays, so someone creating an account goes back to the e-mail step of creating one.
void AuthScreenModel::goBackToEmail() {
  step_ = AuthStep::email;
  clearForm();
  update();
}

// Leaves every link and confirmation flow. With the step changed and the saved password cleared,
// the screen no longer awaits a confirmation, so the final update() sees a new key and the old
// generation's steps stop. email_ and the resend countdown are left as they are.
void AuthScreenModel::returnToSignIn() {
  mode_ = AuthFormMode::signIn;
  step_ = AuthStep::email;
  clearForm();
  pendingRecoveryURL_.reset();
  pendingConfirmationURL_.reset();
  linkAccount_.reset();
  confirmationPassword_.clear();
  confirmationWait_.reset();
  confirmedSignInAttemptID_.reset();
  pendingManualConfirmedSignIn_ = false;
  update();
}

void AuthScreenModel::continueToPassword() {
  step_ = AuthStep::password;
  update();
}

// The model is back at sign-in before the shell hears of it, so a route change made in response
// meets a settled state. Other routes do not report, because the rejected link is not theirs.
void AuthScreenModel::returnToSignInFromInvalidLink() {
  returnToSignIn();
  if (requests_ && (route_ == QLatin1String("recoveryRejected") || route_ == QLatin1String("links"))) {
    requests_->recoveryRejectedDismissed();
  }
}

void AuthScreenModel::returnToSignInFromInvalidConfirmationLink() {
  returnToSignIn();
  if (requests_ && (route_ == QLatin1String("confirmationRejected") || route_ == QLatin1String("links"))) {
    requests_->confirmationRejectedDismissed();
  }
}

// Requests.

void AuthScreenModel::startRequest(BusyProvider provider, KelmarAuthRequest request,
                                   std::function<void(const KelmarAuthResult&)> handle) {
  // The busy state is published before the request goes out, so the panel shows it while the
  // answer is pending.
  busyProvider_ = provider;
  notice_.reset();
  update();
  if (!requests_) return;
  std::weak_ptr<int> alive = alive_;
  requests_->perform(request, [this, alive, handle = std::move(handle)](KelmarAuthResult result) {
    // The callback holds a plain pointer to the model, and the answer can arrive after the model
    // is gone. The weak pointer has to be tested before any member is touched.
    if (alive.expired()) return;
    // Cleared before the handler runs, so the handler sees an idle screen and may show a new
    // state. The update() after it publishes fields the handler merely set.
    busyProvider_.reset();
    handle(result);
    update();
  });
}

// Accepts the three providers a button can start by name; any other string is ignored.
void AuthScreenModel::start(const QString& provider) {
  if (provider == QLatin1String("apple")) start(BusyProvider::apple);
  else if (provider == QLatin1String("google")) start(BusyProvider::google);
  else if (provider == QLatin1String("email")) start(BusyProvider::email);
}

void AuthScreenModel::start(BusyProvider provider) {
  const bool create = isCreateAccount();
  KelmarAuthRequest request;
  switch (provider) {
    case BusyProvider::apple: request = KelmarAuthRequest::apple(create); break;
    case BusyProvider::google: request = KelmarAuthRequest::google(create); break;
    case BusyProvider::email: request = KelmarAuthRequest::email(email_, password_, create); break;
    // The other busy states belong to requests with their own methods and arguments, so they start
    // nothing here.
    default: return;
  }
  startRequest(provider, std::move(request), [this](const KelmarAuthResult& result) {
    switch (result.kase) {
      case Result::retryLater:
      // Both outcomes only show the message. Mode, step and typed fields stay, so the user can try
      // again from the same panel.
      case Result::failed: notice_ = result.text; break;
      // For this outcome the result's text is the address awaiting confirmation, not a message.
      case Result::emailConfirmationRequired: presentEmailConfirmationSent(result.text); break;
      case Result::handled: break;  // a stored session makes the shell leave this screen
    }
  });
}

// Switches to the "link sent" panel and starts the wait that signs in by itself. The fields are
// all set before update(), which starts the waiting task from them.
void AuthScreenModel::presentEmailConfirmationSent(const std::string& address) {
  email_ = address;
  confirmationEmail_ = address;
  // Kept in memory only, for the sign-in once the address is confirmed.
  confirmationPassword_ = password_;
  // A new wait replaces any left from an earlier sign-up, so its timing counts from now.
  // runConfirmedEmailSignIn() would otherwise go on with the old one.
  confirmationWait_.emplace(clock_->now());
  // Forgets an attempt made for an earlier sign-up, so a press of the sign-in button starts a new
  // attempt and does not attach itself to the old one.
  confirmedSignInAttemptID_.reset();
  pendingConfirmationURL_.reset();
  mode_ = AuthFormMode::emailConfirmation;
  step_ = AuthStep::confirmationSent;
  // The form's copy goes only after confirmationPassword_ has taken it above; in the other order
  // the wait would have no password and would not start.
  password_.clear();
  confirmPassword_.clear();
  showsPassword_ = false;
  notice_.reset();
  update();
  setResendIn(emailConfirmationResendCooldown);
}

void AuthScreenModel::performPasswordResetRequest() {
  // An address that fails the check costs no request: the notice is set and the step stays.
  if (!AuthFormValidator::isValidEmail(email_)) {
    notice_ = L10n::tr("Enter a valid email address.");
    update();
    return;
  }
  startRequest(BusyProvider::forgotPassword, KelmarAuthRequest::forgotPassword(email_),
               [this](const KelmarAuthResult& result) {
                 switch (result.kase) {
                   case Result::retryLater:
                   case Result::failed: notice_ = result.text; break;
                   case Result::handled:
                     step_ = AuthStep::forgotSent;
                     update();
                     // The countdown starts only once the request was handled, so a failed one can
                     // be repeated at once.
                     setResendIn(passwordResetResendCooldown);
                     break;
                   case Result::emailConfirmationRequired: break;
                 }
               });
}

// Checks the passwords first and the link second, so the user hears about a missing link only when
// the form itself is in order. A failed request keeps pendingRecoveryURL_ and the step, which
// allows another try with the same link.
void AuthScreenModel::submitNewPassword() {
  if (!canSubmitPassword()) {
    notice_ = L10n::tr("Use at least 8 characters and confirm the same password.");
    update();
    return;
  }
  if (!pendingRecoveryURL_) {
    notice_ = L10n::tr("This reset link is no longer available. Request a new one.");
    update();
    return;
  }
  startRequest(BusyProvider::resetPassword, KelmarAuthRequest::resetPassword(*pendingRecoveryURL_, password_),
               [this](const KelmarAuthResult& result) {
                 switch (result.kase) {
                   case Result::retryLater:
                   case Result::failed: notice_ = result.text; break;
                   case Result::handled: step_ = AuthStep::resetDone; break;
                   case Result::emailConfirmationRequired: break;
                 }
               });
}

// Links.

void AuthScreenModel::applyRecoveryURL(const net::URL& url) {
  // This test looks at the link alone. A link that passes is not redeemed yet; readLinkAccount()
  // first asks whose it is.
  if (SupabaseAuthClient::isUsableRecoveryCallback(url)) {
    const std::string address = SupabaseAuthClient::recoveryEmail(url).value_or("");
    pendingRecoveryURL_ = url;
    recoveryEmail_ = address;
    // The address in the link is only its own claim. It fills the form until the service names the
    // account, and a link without one leaves the typed address in place.
    if (!address.empty()) email_ = address;
    mode_ = AuthFormMode::resetPassword;
    step_ = AuthStep::linkAccountChecking;
    clearForm();
    update();
    // Called last, because the answer is accepted only if the mode, step and pending link set
    // above still match.
    readLinkAccount(url);
    return;
  }
  // The rejection is shown first and the shell is then told that the link is used up, so dropping
  // it there does not remove the message here.
  applyRejectedRecoveryURL(url);
  if (requests_ && (route_ == QLatin1String("recovery") || route_ == QLatin1String("links"))) {
    requests_->recoveryConsumed();
  }
}

void AuthScreenModel::applyRejectedRecoveryURL(const net::URL& url, const std::optional<std::string>& message) {
  pendingRecoveryURL_.reset();
  recoveryEmail_.clear();
  // A message given by the caller wins; without one, the text is derived from the error carried in
  // the link.
  recoveryRejectionMessage_ = message ? *message : SupabaseAuthClient::recoveryCallbackErrorMessage(url);
  mode_ = AuthFormMode::recoveryInvalid;
  step_ = AuthStep::recoveryInvalid;
  clearForm();
  update();
}

// Takes the same path as a recovery link, but for the confirmation mode, and it also ends the
// automatic sign-in.
void AuthScreenModel::applyConfirmationURL(const net::URL& url) {
  if (SupabaseAuthClient::isUsableEmailConfirmationCallback(url)) {
    const std::string address = SupabaseAuthClient::confirmationEmail(url).value_or("");
    pendingConfirmationURL_ = url;
    confirmationEmail_ = address;
    if (!address.empty()) email_ = address;
    mode_ = AuthFormMode::emailConfirmation;
    step_ = AuthStep::linkAccountChecking;
    // The saved password belongs to the sign-up made on this screen, while the link may be for
    // another account. Clearing it means that a later sign-in asks for the password again.
    confirmationPassword_.clear();
    clearForm();
    update();
    readLinkAccount(url);
    return;
  }
  applyRejectedConfirmationURL(url);
  if (requests_ && (route_ == QLatin1String("confirmation") || route_ == QLatin1String("links"))) {
    requests_->confirmationConsumed();
  }
}

void AuthScreenModel::applyRejectedConfirmationURL(const net::URL& url, const std::optional<std::string>& message) {
  pendingConfirmationURL_.reset();
  // Unlike its recovery twin, the known address stays when the link names none.
  if (auto address = SupabaseAuthClient::confirmationEmail(url)) confirmationEmail_ = *address;
  confirmationRejectionMessage_ = message ? *message : SupabaseAuthClient::emailConfirmationCallbackErrorMessage(url);
  mode_ = AuthFormMode::confirmationInvalid;
  step_ = AuthStep::confirmationInvalid;
  confirmationPassword_.clear();
  clearForm();
  update();
}

// A link's account: nothing is redeemed until the user has seen whose it is.

std::optional<net::URL> AuthScreenModel::linkAccountURL() const {
  // The mode picks which pending link is meant. In other modes there is none, so an answer that
  // arrives after the user has left matches nothing.
  if (mode_ == AuthFormMode::resetPassword) return pendingRecoveryURL_;
  if (mode_ == AuthFormMode::emailConfirmation) return pendingConfirmationURL_;
  return std::nullopt;
}

// The "links" route takes every kind of link, so it counts as the route of each.
bool AuthScreenModel::takesLinksOf(const char* route) const {
  return route_ == QLatin1String(route) || route_ == QLatin1String("links");
}

void AuthScreenModel::readLinkAccount(const net::URL& link) {
  // Dropping the former account makes linkAccountTitle() say that it is checking until the answer
  // arrives, and not name the previous link's account.
  linkAccount_.reset();
  if (!requests_) return;
  std::weak_ptr<int> alive = alive_;
  requests_->readLinkAccount(link, [this, alive, link](account::LinkAccountAnswer answer) {
    // A later link, or the user leaving, makes the answer stale.
    if (alive.expired() || step_ != AuthStep::linkAccountChecking || linkAccountURL() != link) return;
    if (!answer.account) {
      refuseLink(answer.failure);
      return;
    }
    linkAccount_ = std::move(answer.account);
    step_ = AuthStep::linkAccount;
    update();
  });
}

void AuthScreenModel::refuseLink(const std::string& message) {
  // Mode and link are read up front, because the branches below change the mode and clear the
  // pending link from which both are derived.
  const bool recovery = mode_ == AuthFormMode::resetPassword;
  const std::optional<net::URL> link = linkAccountURL();
  linkAccount_.reset();
  if (recovery) {
    pendingRecoveryURL_.reset();
    recoveryRejectionMessage_ = message;
    mode_ = AuthFormMode::recoveryInvalid;
    step_ = AuthStep::recoveryInvalid;
  } else {
    pendingConfirmationURL_.reset();
    confirmationRejectionMessage_ = message;
    mode_ = AuthFormMode::confirmationInvalid;
    step_ = AuthStep::confirmationInvalid;
  }
  clearForm();
  update();
  // The shell keeps the refusal as a rejected link, so the new route still shows it.
  if (!requests_ || !link) return;
  // The shell is told last, with the link and message kept in locals, so a route change in
  // response finds the invalid panel already set.
  if (recovery && takesLinksOf("recovery")) requests_->recoveryRefused(*link, message);
  if (!recovery && takesLinksOf("confirmation")) requests_->confirmationRefused(*link, message);
}

// The user's consent to the account shown. It does nothing unless the account has been read and
// its link is still pending.
void AuthScreenModel::continueWithLinkAccount() {
  const std::optional<net::URL> link = linkAccountURL();
  if (step_ != AuthStep::linkAccount || !linkAccount_ || !link || !requests_) return;
  // Consent is reported before any request that redeems the link: the reset form comes later, and
  // the confirmation request starts at the end of this method.
  requests_->acceptLinkAccount(*link);
  // From here the forms name the account the service named, not the link's claim.
  if (!linkAccount_->email.empty()) email_ = linkAccount_->email;
  if (mode_ == AuthFormMode::resetPassword) {
    if (!linkAccount_->email.empty()) recoveryEmail_ = linkAccount_->email;
    // A recovery link still needs a new password from the user, so it stops at the form. A
    // confirmation needs nothing more and goes straight to its request.
    step_ = AuthStep::resetForm;
    update();
    return;
  }
  if (!linkAccount_->email.empty()) confirmationEmail_ = linkAccount_->email;
  step_ = AuthStep::confirmationChecking;
  update();
  confirmEmailCallback();
}

bool AuthScreenModel::canCancelReset() const {
  // While the reset request runs there is no way back, so its answer cannot land on a panel the
  // user has left.
  return mode_ == AuthFormMode::resetPassword && step_ == AuthStep::resetForm && !busyProvider_;
}

QString AuthScreenModel::resetCancelTitle() const {
  // Signed in, the way back keeps the account underneath; signed out, it is the sign-in.
  return QString::fromLatin1(requests_ && requests_->signedInAccount() ? "Cancel" : "Back to sign in");
}

void AuthScreenModel::cancelLinkAccount() {
  // Cancelling is possible while the account is being read, while it is shown, and on the idle
  // reset form that follows for a recovery link.
  if (!isLinkAccountStep() && !canCancelReset()) return;
  // Read before returnToSignIn(), which sets the mode to signIn and would make every link look
  // like a confirmation.
  const bool recovery = mode_ == AuthFormMode::resetPassword;
  returnToSignIn();
  // The shell lets go of the link: a signed-in window comes back as it was.
  if (!requests_) return;
  if (recovery && takesLinksOf("recovery")) requests_->recoveryConsumed();
  if (!recovery && takesLinksOf("confirmation")) requests_->confirmationConsumed();
}

bool AuthScreenModel::isLinkAccountStep() const {
  return step_ == AuthStep::linkAccountChecking || step_ == AuthStep::linkAccount;
}

// Accounts are compared by user id, so a changed or hidden address does not make the same account
// look like another. With nobody signed in the answer is false.
bool AuthScreenModel::isLinkForAnotherAccount() const {
  if (!linkAccount_ || !requests_) return false;
  const std::optional<account::KelmarAccountProfile> signedIn = requests_->signedInAccount();
  return signedIn && signedIn->userID != linkAccount_->userID;
}

namespace {
// An account as the panels name it: its address, or its name when the address is hidden,
// both as the sign-in service gives them.
DisplayText accountLabel(const account::KelmarAccountProfile& account) {
  return DisplayNames::line(account.email.empty() ? account.name : account.email);
}
}  // namespace

QString AuthScreenModel::linkAccountLabel() const {
  return linkAccount_ ? text(accountLabel(*linkAccount_).str()) : QString();
}

QString AuthScreenModel::linkAccountTitle() const {
  if (!linkAccount_) return text(L10n::tr("Checking which account this link is for…"));
  return text(L10n::format("This link is for %@", {L10n::Arg(accountLabel(*linkAccount_).str())}));
}

QString AuthScreenModel::linkAccountMessage() const {
  if (!linkAccount_) return {};
  // This return also guards the line below: past it, requests_ is set and an account is signed in,
  // so dereferencing both is valid.
  if (!isLinkForAnotherAccount()) return text(L10n::tr("Continue only if this is your account."));
  const std::string signedIn = accountLabel(*requests_->signedInAccount()).str();
  return text(L10n::format(
      "This link is for another account. You are signed in as %@; Continue signs you out of it and into this one, Cancel keeps you signed in as you are.",
      {L10n::Arg(signedIn)}));
}

// Redeems the pending confirmation link. Without one it shows a rejection built from the route's
// link or, failing that, from the fixed missing-link address, which must stay parseable because
// the result is dereferenced unchecked.
void AuthScreenModel::confirmEmailCallback() {
  if (!pendingConfirmationURL_) {
    const AuthScreenLinks links = routeLinks();
    const net::URL fallback = links.confirmationURL ? *links.confirmationURL : *net::URL::parse(kMissingConfirmationLink);
    applyRejectedConfirmationURL(fallback);
    return;
  }
  // The link is copied, as the pending one can be cleared or replaced before the answer comes, and
  // the callback has to report the link it was sent for.
  const net::URL link = *pendingConfirmationURL_;
  startRequest(BusyProvider::emailConfirmation, KelmarAuthRequest::confirmEmail(link),
               [this, link](const KelmarAuthResult& result) {
                 switch (result.kase) {
                   case Result::handled: step_ = AuthStep::confirmationDone; break;
                   // Here retryLater ends on the invalid panel just like a failure, unlike the
                   // sign-in and reset requests, which stay on their step and show a notice.
                   case Result::retryLater:
                   case Result::failed:
                     confirmationRejectionMessage_ = result.text;
                     mode_ = AuthFormMode::confirmationInvalid;
                     step_ = AuthStep::confirmationInvalid;
                     update();
                     if (requests_ && takesLinksOf("confirmation")) requests_->confirmationRefused(link, result.text);
                     break;
                   case Result::emailConfirmationRequired: applyRejectedConfirmationURL(link); break;
                 }
               });
}

void AuthScreenModel::resendEmailConfirmation() {
  // The address of the confirmation comes first and the typed one is the fallback. The callback
  // keeps this copy, so an edit made while the request runs does not change which address is
  // recorded as the target.
  const std::string target = confirmationEmail_.empty() ? email_ : confirmationEmail_;
  if (!AuthFormValidator::isValidEmail(target)) {
    notice_ = L10n::tr("Enter a valid email address.");
    update();
    return;
  }
  startRequest(BusyProvider::emailConfirmation, KelmarAuthRequest::resendEmailConfirmation(target),
               [this, target](const KelmarAuthResult& result) {
                 switch (result.kase) {
                   case Result::handled:
                     confirmationEmail_ = target;
                     email_ = target;
                     notice_ = L10n::tr("Verification email sent.");
                     setResendIn(emailConfirmationResendCooldown);
                     break;
                   // Treated as a success without a notice: the address is recorded and the
                   // cooldown starts. Neither this case nor the one above restarts the automatic
                   // wait.
                   case Result::emailConfirmationRequired:
                     confirmationEmail_ = target;
                     email_ = target;
                     setResendIn(emailConfirmationResendCooldown);
                     break;
                   case Result::retryLater:
                   case Result::failed: notice_ = result.text; break;
                 }
               });
}

// The confirmed-e-mail sign-in.

void AuthScreenModel::requestConfirmedEmailSignIn() {
  // Without the saved password there is nothing to sign in with, so the user is asked for it.
  // returnToSignIn() sets the e-mail step, so the password step has to be set after it; email_ is
  // kept.
  if (confirmationPassword_.empty()) {
    returnToSignIn();
    step_ = AuthStep::password;
    update();
    return;
  }
  if (!confirmedSignInAttemptID_) {
    // The flag must be set before update(), which starts the new task at once; that task reads it
    // to skip the first pause.
    pendingManualConfirmedSignIn_ = true;
    confirmedSignInRequest_ += 1;  // the new identity restarts the task, which tries at once
    update();
    return;
  }
  // The running attempt reports its answer as if started by hand.
  busyProvider_ = BusyProvider::confirmedEmailSignIn;
  notice_.reset();
  update();
}

// Start of one waiting task. The generation goes into each of its callbacks, so that those of a
// replaced task can tell they are out of date.
void AuthScreenModel::runConfirmedEmailSignIn(std::uint64_t generation) {
  if (!isAwaitingEmailConfirmation()) return;
  if (!confirmationWait_) confirmationWait_.emplace(clock_->now());
  if (pendingManualConfirmedSignIn_) {
    // Cleared as it is used, so a later restart of the task begins with the normal pause and not
    // with another immediate attempt.
    pendingManualConfirmedSignIn_ = false;
    attemptConfirmedEmailSignIn(generation, true, [this, generation](ConfirmedEmailSignInOutcome outcome) {
      // After a manual attempt the automatic ones resume, provided the recorded outcome allows
      // more.
      if (recordOutcome(generation, outcome)) waitForNextAttempt(generation);
    });
    return;
  }
  waitForNextAttempt(generation);
}

void AuthScreenModel::waitForNextAttempt(std::uint64_t generation) {
  if (!confirmationWait_) return;
  // The wait decides how long to pause; no value means that the automatic attempts are over, and
  // nothing more is scheduled.
  const std::optional<double> pause = confirmationWait_->nextDelay(clock_->now());
  if (!pause) return;
  std::weak_ptr<int> alive = alive_;
  delay_(async::Seconds(*pause), [this, alive, generation] {
    if (alive.expired() || !isCurrent(generation)) return;
    // All conditions are tested again because they may have changed during the pause: the user can
    // have left, or the time for automatic attempts can have run out.
    if (!isAwaitingEmailConfirmation() || !confirmationWait_ || !confirmationWait_->allowsAutomaticAttempt(clock_->now())) {
      return;
    }
    // Two requests at once would compete for the same busy state and notice. No outcome is
    // recorded for the skipped attempt; the next pause is simply asked for.
    if (busyProvider_) {
      // Another request is in flight: skip this attempt.
      waitForNextAttempt(generation);
      return;
    }
    attemptConfirmedEmailSignIn(generation, false, [this, generation](ConfirmedEmailSignInOutcome outcome) {
      if (recordOutcome(generation, outcome)) waitForNextAttempt(generation);
    });
  });
}

// Feeds the outcome to the wait and answers whether to schedule another attempt. An outcome from a
// replaced task is not recorded, so it cannot alter the new task's schedule.
bool AuthScreenModel::recordOutcome(std::uint64_t generation, ConfirmedEmailSignInOutcome outcome) {
  if (!isCurrent(generation) || !confirmationWait_) return false;
  const bool goesOn = confirmationWait_->record(outcome);
  update();
  return goesOn;
}

void AuthScreenModel::attemptConfirmedEmailSignIn(std::uint64_t generation, bool showsFeedback,
                                                  std::function<void(ConfirmedEmailSignInOutcome)> done) {
  const std::string target = confirmationEmail_.empty() ? email_ : confirmationEmail_;
  // Numbers are not reused, so the callback can tell its own attempt from a later one.
  const std::uint64_t attempt = ++nextAttemptID_;
  confirmedSignInAttemptID_ = attempt;
  // An automatic attempt runs silently: no busy state and no loss of a notice the user may still
  // be reading.
  if (showsFeedback) {
    busyProvider_ = BusyProvider::confirmedEmailSignIn;
    notice_.reset();
  }
  update();
  if (!requests_) return;
  std::weak_ptr<int> alive = alive_;
  requests_->perform(
      KelmarAuthRequest::confirmedEmailSignIn(target, confirmationPassword_),
      [this, alive, generation, showsFeedback, attempt, done = std::move(done)](KelmarAuthResult result) {
        if (alive.expired()) return;
        // Stays the outcome when the task was replaced meanwhile. The answer then changes neither
        // the step nor the notice.
        ConfirmedEmailSignInOutcome outcome = ConfirmedEmailSignInOutcome::cancelled;
        if (isCurrent(generation)) {
          // Has to be read before the next line clears the busy state, since that state is how a
          // press during a silent attempt asks for feedback.
          const bool feedback = showsFeedback || busyProvider_ == BusyProvider::confirmedEmailSignIn;
          if (busyProvider_ == BusyProvider::confirmedEmailSignIn) busyProvider_.reset();
          switch (result.kase) {
            case Result::handled:
              // With the password gone and the step moved on, the screen awaits nothing. The
              // update() below therefore starts a new generation, which ends at once, and
              // recordOutcome() rejects this one, so no further attempt follows.
              confirmationPassword_.clear();
              step_ = AuthStep::confirmationDone;
              outcome = ConfirmedEmailSignInOutcome::signedIn;
              break;
            case Result::emailConfirmationRequired:
              if (feedback) notice_ = L10n::tr("Your email isn't confirmed yet. Open the link we sent, then try again.");
              outcome = ConfirmedEmailSignInOutcome::awaitingConfirmation;
              break;
            case Result::retryLater:
              if (feedback) notice_ = result.text;
              outcome = ConfirmedEmailSignInOutcome::retryLater;
              break;
            case Result::failed:
              if (feedback) notice_ = result.text;
              outcome = ConfirmedEmailSignInOutcome::failed;
              break;
          }
        }
        // Clears just its own number. If attempt 1 answers after attempt 2 has begun, the number
        // held is 2 and stays, so attempt 2 still counts as running.
        if (confirmedSignInAttemptID_ == attempt) confirmedSignInAttemptID_.reset();
        update();
        done(outcome);
      });
}

// The resend countdown: one step a second while above 0; a new value starts afresh.

void AuthScreenModel::setResendIn(int seconds) {
  // Setting the value already shown does not restart the running second. The countdown is no part
  // of the task key, so a plain changed() is enough here.
  if (seconds == resendIn_) return;
  resendIn_ = seconds;
  emit changed();
  countDown();
}

void AuthScreenModel::countDown() {
  // Raised even when the countdown is at 0, so a tick still pending from an older value is void.
  // If 45 seconds remain and the value is set to 60, the old tick finds a newer generation and
  // does not take off an extra second.
  const std::uint64_t generation = ++countdownGeneration_;
  if (resendIn_ < 1) return;
  std::weak_ptr<int> alive = alive_;
  delay_(async::Seconds(1), [this, alive, generation] {
    if (alive.expired() || generation != countdownGeneration_) return;
    // Each tick goes through setResendIn(), which schedules the next: from 2 it goes to 1, then to
    // 0, where countDown() returns without another delay.
    if (resendIn_ > 0) setResendIn(resendIn_ - 1);
  });
}

// Fields the panels edit.

void AuthScreenModel::setEmail(const QString& email) {
  const std::string value = email.toStdString();
  // An unchanged value returns early, so a field that writes back what it was just given does not
  // set off another round of notifications. The setters below do the same.
  if (value == email_) return;
  email_ = value;
  update();
}

void AuthScreenModel::setPassword(const QString& password) {
  const std::string value = password.toStdString();
  if (value == password_) return;
  password_ = value;
  update();
}

void AuthScreenModel::setConfirmPassword(const QString& confirm) {
  const std::string value = confirm.toStdString();
  if (value == confirmPassword_) return;
  confirmPassword_ = value;
  update();
}

void AuthScreenModel::setShowsPassword(bool shows) {
  if (shows == showsPassword_) return;
  showsPassword_ = shows;
  update();
}

void AuthScreenModel::setModeActionHovered(bool hovered) {
  if (hovered == isModeActionHovered_) return;
  isModeActionHovered_ = hovered;
  update();
}

// Derived values.

QString AuthScreenModel::modeName() const {
  // Indexed by the enum's number, so the names must stay in the order of AuthFormMode. A mode
  // added without a name here would read past the array.
  static const char* const kNames[] = {"signIn",        "createAccount",     "forgotPassword",     "resetPassword",
                                       "recoveryInvalid", "emailConfirmation", "confirmationInvalid"};
  return QString::fromLatin1(kNames[static_cast<int>(mode_)]);
}

QString AuthScreenModel::stepName() const {
  // Follows the order of AuthStep in the same way; a step inserted in the middle shifts every name
  // after it.
  static const char* const kNames[] = {"email",           "password",         "forgotRequest",        "forgotSent",
                                       "resetForm",       "resetDone",        "recoveryInvalid",      "confirmationSent",
                                       "confirmationChecking", "confirmationDone", "confirmationInvalid",
                                       "linkAccountChecking",  "linkAccount"};
  return QString::fromLatin1(kNames[static_cast<int>(step_)]);
}

QString AuthScreenModel::panel() const {
  // Tested before the mode, because while a link's account is read or shown the mode is already
  // resetPassword or emailConfirmation, and their own panels must not appear yet.
  if (isLinkAccountStep()) return QStringLiteral("linkAccount");
  switch (mode_) {
    case AuthFormMode::forgotPassword: return QStringLiteral("forgot");
    case AuthFormMode::resetPassword: return QStringLiteral("reset");
    case AuthFormMode::recoveryInvalid: return QStringLiteral("recoveryInvalid");
    case AuthFormMode::emailConfirmation: return QStringLiteral("confirmation");
    case AuthFormMode::confirmationInvalid: return QStringLiteral("confirmationInvalid");
    case AuthFormMode::signIn:
    // Signing in and creating an account share these panels; any step other than email shows the
    // password panel.
    case AuthFormMode::createAccount: return step_ == AuthStep::email ? QStringLiteral("email") : QStringLiteral("password");
  }
  return QStringLiteral("email");
}

QString AuthScreenModel::busyProviderName() const {
  return busyProvider_ ? QString::fromLatin1(providerName(*busyProvider_)) : QString();
}

bool AuthScreenModel::validEmail() const { return AuthFormValidator::isValidEmail(email_); }

bool AuthScreenModel::canSubmitPassword() const {
  // The mode goes along because one check serves signing in, creating an account and setting a new
  // password. submitNewPassword() relies on it too.
  return AuthFormValidator::canSubmitPassword(mode_, password_, confirmPassword_);
}

QString AuthScreenModel::submitTitle() const {
  // An empty busyProvider_ equals no provider, so the idle screen gets the plain titles.
  if (busyProvider_ == BusyProvider::email) {
    return isCreateAccount() ? QStringLiteral("Creating account…") : QStringLiteral("Signing in…");
  }
  return isCreateAccount() ? QStringLiteral("Create account") : QStringLiteral("Sign in");
}

QString AuthScreenModel::resetDisplayEmail() const {
  return text(KelmarAuthDisplayEmail::recovery(recoveryEmail_, email_));
}

QString AuthScreenModel::confirmationDisplayEmail() const {
  return text(KelmarAuthDisplayEmail::confirmation(confirmationEmail_, email_));
}

QString AuthScreenModel::emailConfirmationStepName() const {
  switch (emailConfirmationStep(step_)) {
    case EmailConfirmationStep::sent: return QStringLiteral("sent");
    case EmailConfirmationStep::checking: return QStringLiteral("checking");
    case EmailConfirmationStep::done: return QStringLiteral("done");
  }
  return QStringLiteral("sent");
}

QString AuthScreenModel::recoveryRejectionMessage() const {
  // QML gets an empty string where no rejection has been recorded.
  return recoveryRejectionMessage_ ? text(*recoveryRejectionMessage_) : QString();
}

QString AuthScreenModel::confirmationRejectionMessage() const {
  return confirmationRejectionMessage_ ? text(*confirmationRejectionMessage_) : QString();
}

bool AuthScreenModel::isAwaitingEmailConfirmation() const {
  // All three parts are needed: on the "link sent" panel without a saved password, an attempt
  // could not sign in, so no waiting task runs.
  return mode_ == AuthFormMode::emailConfirmation && step_ == AuthStep::confirmationSent &&
         !confirmationPassword_.empty();
}

QString AuthScreenModel::appVersionLabel() const {
  return QStringLiteral("v") + text(AppVersionFormatter::fullBundleVersion(platform::Bundle::main().info()));
}

// Rates the password passed in, not the stored one, so the answer depends on the argument alone.
QVariantMap AuthScreenModel::passwordStrength(const QString& password) const {
  const account::AuthPasswordStrength strength = AuthFormValidator::passwordStrength(password.toStdString());
  return {{QStringLiteral("score"), strength.score},
          {QStringLiteral("label"), text(strength.label)},
          {QStringLiteral("style"), QString::fromLatin1(styleName(strength.style))}};
}

// With 60 seconds left the label reads 1:00, and with 45 it reads 0:45; the seconds are padded to
// two digits.
QString AuthScreenModel::resendLabel(bool ready) const {
  if (ready) return text(L10n::tr("Resend link"));
  // Minutes and seconds: the confirmation's wait begins at a full minute.
  return text(L10n::format("Resend in %d:%02d", {L10n::Arg(resendIn_ / 60), L10n::Arg(resendIn_ % 60)}));
}

}  // namespace kelmar::ui
