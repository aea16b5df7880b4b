#pragma once
// A web-authentication session over the system browser: the address opens in the
// user's default browser (sharing its sign-ins and cookies) and the session ends when a
// link of the callback scheme comes back through URL-scheme forwarding. A system
// browser never reports that the user gave up, so the session also ends on cancel()
// and after a time limit, both as the user's cancellation. Main thread only.
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Error.h"

namespace kelmar::platform {

class BrowserAuthSessionError : public Error {
 public:
  enum class Case : long { canceledLogin = 1, presentationContextNotProvided = 2, presentationContextInvalid = 3 };
  static constexpr const char* domain = "com.apple.AuthenticationServices.WebAuthenticationSession";
  explicit BrowserAuthSessionError(Case c);
  Case kase() const { return case_; }
  std::string description() const override;
  bool operator==(const BrowserAuthSessionError& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

class BrowserAuthSession : public std::enable_shared_from_this<BrowserAuthSession> {
 public:
  // Exactly one of the two is set. Called once, on the main thread.
  using Completion = std::function<void(std::optional<std::string> callbackURL, std::exception_ptr error)>;
  // Which returning links belong to this session; by default any of the callback scheme.
  using Matcher = std::function<bool(const std::string& url)>;

  static constexpr std::chrono::minutes defaultTimeLimit{10};

  static std::shared_ptr<BrowserAuthSession> create(std::string url, std::string callbackScheme, Completion completion,
                                                    Matcher matcher = {},
                                                    std::chrono::milliseconds timeLimit = defaultTimeLimit);

  // Opens the browser. False when another session is waiting or the browser could not
  // be opened; the session then never completes.
  bool start();
  // Completes with canceledLogin unless already completed.
  void cancel();

  // Ends the waiting session, if any, as the user's cancellation. The application calls
  // it when it quits, so no sign-in waits past the event loop.
  static void cancelWaiting();

  // Offers a link that came into the application. True when a waiting session took it;
  // a link that no session waits for is left to the application's link handler.
  static bool handleOpenURL(const std::string& url);

 private:
  BrowserAuthSession(std::string url, std::string callbackScheme, Completion completion, Matcher matcher,
                     std::chrono::milliseconds timeLimit);
  void finish(std::optional<std::string> url, std::exception_ptr error);
  bool accepts(const std::string& url) const;

  std::string url_;
  std::string callbackScheme_;
  Completion completion_;
  Matcher matcher_;
  std::chrono::milliseconds timeLimit_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace kelmar::platform
