#pragma once
// The client of the sign-in service: the Supabase Auth REST interface of the
// configured project (paths under auth/v1/). An immutable value built on demand;
// every request blocks the calling worker thread and sends exactly one request.
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/AuthSession.h"
#include "account/SupabaseAuthClientError.h"
#include "account/SupabaseAuthConfiguration.h"
#include "account/SupabaseAuthWire.h"
#include "net/URL.h"
#include "net/URLSession.h"
#include "async/Clock.h"

namespace kelmar::account {

struct SupabaseAuthHTTPResponse {
  std::string body;
  net::HTTPURLResponse response;
};

// Sends one prepared request to the sign-in project. A non-HTTP answer is thrown as
// SupabaseAuthClientError::invalidResponse; network failures, time-outs and
// cancellation pass unchanged. Every status is returned as a result.
class SupabaseAuthHTTPTransport {
 public:
  virtual ~SupabaseAuthHTTPTransport() = default;
  virtual SupabaseAuthHTTPResponse data(const net::URLRequest& request, std::stop_token stop = {}) const = 0;
};

// The sign-in project's own road, apart from the service transport: its requests never
// get the service's version headers, and its 401 answers never start a project recheck,
// even when the project and the service share a host.
class URLSessionSupabaseAuthHTTPTransport final : public SupabaseAuthHTTPTransport {
 public:
  explicit URLSessionSupabaseAuthHTTPTransport(net::URLSession& session = net::URLSession::shared())
      : session_(&session) {}
  SupabaseAuthHTTPResponse data(const net::URLRequest& request, std::stop_token stop = {}) const override;
  net::URLSession& session() const { return *session_; }

 private:
  net::URLSession* session_;
};

// Item name to value, read from one part of a link; values stay percent-encoded.
using CallbackValues = std::map<std::string, std::string>;

class SupabaseAuthClient {
 public:
  SupabaseAuthClient(SupabaseAuthConfiguration configuration, std::shared_ptr<const SupabaseAuthHTTPTransport> transport);

  const SupabaseAuthConfiguration& configuration() const { return configuration_; }
  const std::shared_ptr<const SupabaseAuthHTTPTransport>& transport() const { return transport_; }

  // A client for the current project (served project in the policy cache, else the
  // bundle's settings). Throws missingConfiguration when there is none.
  static SupabaseAuthClient live();

  AuthSession refreshSession(const AuthSession& session, async::WallTime now, std::stop_token stop = {}) const;
  AuthSession signInWithPassword(const std::string& email, const std::string& password, async::WallTime now,
                                 std::stop_token stop = {}) const;
  AuthSession signUpWithPassword(const std::string& email, const std::string& password, async::WallTime now,
                                 std::stop_token stop = {}) const;
  AuthSession exchangeOAuthCode(const std::string& code, const std::string& codeVerifier, KelmarAccountProvider provider,
                                async::WallTime now, std::stop_token stop = {}) const;
  // Uses the session's access token as stored, expired or not.
  AuthSession updatePassword(const std::string& password, const AuthSession& session, async::WallTime now,
                             std::stop_token stop = {}) const;
  void sendEmailConfirmation(const std::string& email, std::stop_token stop = {}) const;
  void sendPasswordRecovery(const std::string& email, std::stop_token stop = {}) const;
  // The browser authorisation address; nothing is sent.
  net::URL oauthAuthorizationURL(KelmarAccountProvider provider, std::string_view codeChallenge) const;

  // A session made from a link's tokens, confirmed by the service: the account is read
  // with the session's access token and the user's identity, address and confirmation
  // time are taken from that answer, never from the unverified token payload.
  AuthSession verifiedLinkSession(const AuthSession& linkSession, std::stop_token stop = {}) const;

  // --- Callback links (pure; no client needed) ---
  static bool isUsableRecoveryCallback(const net::URL& url);
  static bool isEmailConfirmationCallbackCandidate(const net::URL& url);
  static bool isUsableEmailConfirmationCallback(const net::URL& url);
  static std::optional<std::string> recoveryEmail(const net::URL& url);
  static std::optional<std::string> confirmationEmail(const net::URL& url);
  static std::optional<std::string> recoveryCallbackErrorMessage(const net::URL& url);
  static std::optional<std::string> emailConfirmationCallbackErrorMessage(const net::URL& url);
  static CallbackValues fragmentValues(const net::URL& url);
  static CallbackValues callbackQueryValues(const net::URL& url);

  // Session from a link; nothing is sent. Such a session is not trusted until
  // verifiedLinkSession has confirmed it.
  AuthSession recoverySession(const net::URL& url, async::WallTime now) const;
  AuthSession confirmationSession(const net::URL& url, async::WallTime now) const;
  // The browser's return link: checked, then the code is exchanged.
  AuthSession session(const net::URL& oauthCallbackURL, const std::string& codeVerifier, KelmarAccountProvider provider,
                      async::WallTime now, std::stop_token stop = {}) const;

  // --- E-mail change of Apple accounts ---
  // "kelmar://auth/email-change/<project host>" ("invalid" without a host).
  net::URL emailChangeRedirectURL() const;
  bool isEmailChangeCallback(const net::URL& url) const;
  AuthSession currentEmailChangeSession(const AuthSession& session, std::stop_token stop = {}) const;
  AuthSession requestEmailChange(const std::string& email, const AuthSession& session, std::stop_token stop = {}) const;

  // --- Project recheck ---
  using Resolve = std::function<SupabaseAuthClient()>;
  using Recheck = std::function<void()>;
  static bool isProjectUnavailable(const std::exception_ptr& error);
  // Runs `body` with a resolved client; after a failure that suggests the project moved,
  // rechecks the served project and, if the project changed, runs it once more.
  template <class Body>
  static auto withCurrentProject(const Resolve& resolve, const Recheck& recheck, Body&& body)
      -> decltype(body(std::declval<const SupabaseAuthClient&>()));
  template <class Body>
  static auto withCurrentProject(Body&& body) -> decltype(body(std::declval<const SupabaseAuthClient&>())) {
    return withCurrentProject(Resolve{}, Recheck{}, std::forward<Body>(body));
  }
  static Resolve defaultResolve();
  static Recheck defaultRecheck();

 private:
  struct Answer {
    int status;
    std::string body;
  };
  net::URL authBaseURL() const;
  net::URLRequest prepare(const std::string& method, const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& queryItems,
                     const std::optional<std::string>& bearerToken) const;
  void applyRequestDefaults(net::URLRequest& request, const std::optional<std::string>& bearerToken) const;
  Answer send(const net::URLRequest& request, std::stop_token stop) const;
  AuthSession passwordGrant(const std::string& path, const std::vector<std::pair<std::string, std::string>>& queryItems,
                            const nlohmann::json& body, KelmarAccountProvider provider, async::WallTime now,
                            std::stop_token stop) const;
  static AuthSession sessionFrom(const SupabaseAuthResponse& answer, KelmarAccountProvider provider, async::WallTime now);
  static AuthSession refreshedSession(const SupabaseAuthResponse& answer, const AuthSession& previous, async::WallTime now);
  static std::optional<SupabaseUser> updatedUser(const std::string& body);
  static std::optional<std::string> errorMessage(const std::string& body);
  SupabaseUser readUser(const AuthSession& session, const std::optional<std::string>& email, const std::string& fallbackMessage,
                        std::stop_token stop) const;
  AuthSession linkSession(const CallbackValues& values, const std::string& accessToken, const std::string& refreshToken,
                          async::WallTime now) const;

  SupabaseAuthConfiguration configuration_;
  std::shared_ptr<const SupabaseAuthHTTPTransport> transport_;
};

template <class Body>
auto SupabaseAuthClient::withCurrentProject(const Resolve& resolve, const Recheck& recheck, Body&& body)
    -> decltype(body(std::declval<const SupabaseAuthClient&>())) {
  const Resolve& resolver = resolve ? resolve : defaultResolve();
  SupabaseAuthClient first = resolver();
  std::exception_ptr firstError;
  try {
    return body(first);
  } catch (...) {
    firstError = std::current_exception();
  }
  if (!isProjectUnavailable(firstError)) std::rethrow_exception(firstError);
  (recheck ? recheck : defaultRecheck())();
  std::optional<SupabaseAuthClient> second;
  try {
    second.emplace(resolver());
  } catch (...) {
    std::rethrow_exception(firstError);
  }
  if (second->configuration() == first.configuration()) std::rethrow_exception(firstError);
  return body(*second);
}

}  // namespace kelmar::account
