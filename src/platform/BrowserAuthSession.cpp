/*
 * Runs one browser sign-in at a time. start opens the address and records the session in a
 * process-wide slot; a matching link, cancel or the time limit then leads to finish, which calls
 * the completion at most once. The slot and the timer hold weak references, so the caller must
 * keep the session alive: if the last owner drops it, the completion is never called.
 */
#include "platform/BrowserAuthSession.h"

#include "async/MainThread.h"
#include "platform/Workspace.h"

namespace kelmar::platform {

namespace {

// The one waiting session; main thread only.
std::weak_ptr<BrowserAuthSession>& waiting() {
  static std::weak_ptr<BrowserAuthSession>& session = *new std::weak_ptr<BrowserAuthSession>();
  return session;
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

BrowserAuthSessionError::BrowserAuthSessionError(Case c) : Error(domain, static_cast<long>(c)), case_(c) {}

std::string BrowserAuthSessionError::description() const {
  switch (case_) {
    case Case::canceledLogin: return "The browser sign-in was cancelled.";
    case Case::presentationContextNotProvided: return "The browser sign-in has no presentation context.";
    case Case::presentationContextInvalid: return "The browser sign-in's presentation context is not usable.";
  }
  return {};
}

std::shared_ptr<BrowserAuthSession> BrowserAuthSession::create(std::string url, std::string callbackScheme,
                                                               Completion completion, Matcher matcher,
                                                               std::chrono::milliseconds timeLimit) {
  // The constructor is private, which rules out make_shared; shared ownership is needed for
  // weak_from_this in start.
  return std::shared_ptr<BrowserAuthSession>(
      new BrowserAuthSession(std::move(url), std::move(callbackScheme), std::move(completion), std::move(matcher), timeLimit));
}

BrowserAuthSession::BrowserAuthSession(std::string url, std::string callbackScheme, Completion completion, Matcher matcher,
                                       std::chrono::milliseconds timeLimit)
    : url_(std::move(url)),
      callbackScheme_(lower(std::move(callbackScheme))),
      completion_(std::move(completion)),
      matcher_(std::move(matcher)),
      timeLimit_(timeLimit) {}

bool BrowserAuthSession::start() {
  if (started_ || finished_) return false;
  if (auto other = waiting().lock(); other && !other->finished_) return false;
  // Nothing is recorded until the browser has opened, so a failure leaves the slot free and start
  // may be called again.
  if (!Workspace::shared().openURL(url_)) return false;
  started_ = true;
  waiting() = weak_from_this();
  std::weak_ptr<BrowserAuthSession> weak = weak_from_this();
  // The timer is not withdrawn when the session ends earlier; its late cancel does nothing because
  // finish checks finished_.
  async::mainThread().postAfter(timeLimit_, [weak] {
    if (auto self = weak.lock()) self->cancel();
  });
  return true;
}

void BrowserAuthSession::cancel() {
  finish(std::nullopt, std::make_exception_ptr(BrowserAuthSessionError(BrowserAuthSessionError::Case::canceledLogin)));
}

bool BrowserAuthSession::accepts(const std::string& url) const {
  auto colon = url.find(':');
  // Both sides are lower-cased, so "MyApp:/done" fits the callback scheme "myapp".
  if (colon == std::string::npos || lower(url.substr(0, colon)) != callbackScheme_) return false;
  return !matcher_ || matcher_(url);
}

void BrowserAuthSession::finish(std::optional<std::string> url, std::exception_ptr error) {
  if (finished_) return;
  finished_ = true;
  // A session cancelled before it started must not clear the slot of another one that is waiting.
  if (waiting().lock().get() == this) waiting().reset();
  // The flag, the slot and the completion are settled before the call, so the completion may start
  // a new session or call cancel on this one.
  auto completion = std::move(completion_);
  if (completion) completion(std::move(url), error);
}

void BrowserAuthSession::cancelWaiting() {
  if (auto session = waiting().lock()) session->cancel();
}

bool BrowserAuthSession::handleOpenURL(const std::string& url) {
  // The local shared pointer keeps the session alive while its completion runs. A link it does not
  // accept leaves it waiting.
  auto session = waiting().lock();
  if (!session || session->finished_ || !session->accepts(url)) return false;
  session->finish(url, nullptr);
  return true;
}

}  // namespace kelmar::platform
