/*
 * Defines the request, result and error types of the sign-in flow and the interface that carries
 * requests out. A caller builds a KelmarAuthRequest with a factory, and the coordinator passes it
 * to a KelmarAuthServicing, which answers with a KelmarAuthServiceResult or throws.
 * KelmarAuthResult is a separate outcome type whose text changes meaning with its case.
 * KelmarAuthService implements the interface, either with a fixed client or with a project
 * resolved for each operation.
 */
#pragma once
// What the sign-in screens can ask of the account layer, and the service that carries
// out one request against the current sign-in project. The service never stores a
// session; the coordinator does.
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <variant>

#include "account/AuthSession.h"
#include "account/SupabaseAuthClient.h"
#include "account/SupabaseOAuthAuthenticator.h"
#include "net/URL.h"
#include "async/MainThread.h"
#include "base/Error.h"

namespace kelmar::account {

// Holds one kind of request at a time. A default-made value is Apple with isCreateAccount false,
// because Apple is the first alternative in the variant.
struct KelmarAuthRequest {
  struct Apple {
    bool isCreateAccount;
    bool operator==(const Apple&) const = default;
  };
  // Has the same field as Apple; being its own type is what tells the two apart in the variant.
  struct Google {
    bool isCreateAccount;
    bool operator==(const Google&) const = default;
  };
  struct Email {
    std::string email;
    std::string password;
    // True signs up with the address and password, false signs in with them.
    bool isCreateAccount;
    bool operator==(const Email&) const = default;
  };
  // Goes to sendPasswordReset; handing it to KelmarAuthService::authenticate throws.
  struct ForgotPassword {
    std::string email;
    bool operator==(const ForgotPassword&) const = default;
  };
  struct ResetPassword {
    // The recovery link, whose session is verified before newPassword is set.
    net::URL callbackURL;
    std::string newPassword;
    bool operator==(const ResetPassword&) const = default;
  };
  // Goes to sendEmailConfirmation. KelmarAuthService::authenticate would request the mail too, but
  // then throw.
  struct ResendEmailConfirmation {
    std::string email;
    bool operator==(const ResendEmailConfirmation&) const = default;
  };
  struct ConfirmEmail {
    net::URL callbackURL;
    bool operator==(const ConfirmEmail&) const = default;
  };
  // Carries the same address and password as an Email sign-in but is kept apart: the coordinator
  // lets the caller stop it, and shouldDelayRouteAfterHandling is true for it.
  struct ConfirmedEmailSignIn {
    std::string email;
    std::string password;
    bool operator==(const ConfirmedEmailSignIn&) const = default;
  };
  using Value = std::variant<Apple, Google, Email, ForgotPassword, ResetPassword, ResendEmailConfirmation, ConfirmEmail,
                             ConfirmedEmailSignIn>;
  Value value;

  // The factories name the alternative in the inner braces, since several share a shape:
  // ForgotPassword and ResendEmailConfirmation both hold just one address.
  static KelmarAuthRequest apple(bool isCreateAccount) { return {Apple{isCreateAccount}}; }
  static KelmarAuthRequest google(bool isCreateAccount) { return {Google{isCreateAccount}}; }
  static KelmarAuthRequest email(std::string email, std::string password, bool isCreateAccount) {
    return {Email{std::move(email), std::move(password), isCreateAccount}};
  }
  static KelmarAuthRequest forgotPassword(std::string email) { return {ForgotPassword{std::move(email)}}; }
  static KelmarAuthRequest resetPassword(net::URL callbackURL, std::string newPassword) {
    return {ResetPassword{std::move(callbackURL), std::move(newPassword)}};
  }
  static KelmarAuthRequest resendEmailConfirmation(std::string email) { return {ResendEmailConfirmation{std::move(email)}}; }
  static KelmarAuthRequest confirmEmail(net::URL callbackURL) { return {ConfirmEmail{std::move(callbackURL)}}; }
  static KelmarAuthRequest confirmedEmailSignIn(std::string email, std::string password) {
    return {ConfirmedEmailSignIn{std::move(email), std::move(password)}};
  }

  // False for the two mail requests, which leave no session to store.
  bool establishesSession() const;
  // True for both link requests and for the confirmed-e-mail sign-in, false for the rest.
  bool shouldDelayRouteAfterHandling() const;
  bool operator==(const KelmarAuthRequest&) const = default;
};

// Read kase before text: the factories put an address there for emailConfirmationRequired, a
// message for retryLater and failed, and nothing for handled.
struct KelmarAuthResult {
  enum class Case { emailConfirmationRequired, retryLater, failed, handled };
  Case kase = Case::handled;
  std::string text;  // the address, or the message to show

  static KelmarAuthResult emailConfirmationRequired(std::string email) { return {Case::emailConfirmationRequired, std::move(email)}; }
  static KelmarAuthResult retryLater(std::string message) { return {Case::retryLater, std::move(message)}; }
  static KelmarAuthResult failed(std::string message) { return {Case::failed, std::move(message)}; }
  static KelmarAuthResult handled() { return {Case::handled, {}}; }
  bool operator==(const KelmarAuthResult&) const = default;
};

struct KelmarAuthServiceResult {
  AuthSession session;
  bool operator==(const KelmarAuthServiceResult&) const = default;
};

// Says that a request has no session to give, rather than that the sign-in service failed.
class KelmarAuthServiceError : public Error {
 public:
  enum class Case { passwordResetRequiresSeparateFlow, emailConfirmationRequiresSeparateFlow };
  explicit KelmarAuthServiceError(Case c);
  Case kase() const { return case_; }
  std::string description() const override;
  bool operator==(const KelmarAuthServiceError& other) const { return case_ == other.case_; }

 private:
  Case case_;
};

class KelmarAuthServicing {
 public:
  virtual ~KelmarAuthServicing() = default;
  // The result has no empty form, so the mail requests have methods of their own below.
  virtual KelmarAuthServiceResult authenticate(const KelmarAuthRequest& request, async::WallTime now,
                                               std::stop_token stop = {}) = 0;
  virtual void sendPasswordReset(const std::string& email, async::WallTime now, std::stop_token stop = {}) = 0;
  virtual void sendEmailConfirmation(const std::string& email, async::WallTime now, std::stop_token stop = {}) = 0;
  // The account a usable recovery or confirmation link is for, as the sign-in service
  // names it when asked with the link's own token. Nothing is stored or changed.
  virtual AuthSession linkAccount(const net::URL& link, async::WallTime now, std::stop_token stop = {}) = 0;
};

// Every operation blocks the calling worker thread.
class KelmarAuthService final : public KelmarAuthServicing {
 public:
  // An absent client: each operation resolves the current project when it runs, and
  // the password sign-in, sign-up and mail requests retry once after a project change.
  // `resolve` and `recheck` replace live() and the served-project recheck (tests).
  explicit KelmarAuthService(std::optional<SupabaseAuthClient> configuredClient = std::nullopt,
                             std::shared_ptr<SupabaseOAuthAuthenticating> oauthAuthenticator = nullptr,
                             SupabaseAuthClient::Resolve resolve = {}, SupabaseAuthClient::Recheck recheck = {});

  KelmarAuthServiceResult authenticate(const KelmarAuthRequest& request, async::WallTime now,
                                       std::stop_token stop = {}) override;
  void sendPasswordReset(const std::string& email, async::WallTime now, std::stop_token stop = {}) override;
  void sendEmailConfirmation(const std::string& email, async::WallTime now, std::stop_token stop = {}) override;
  AuthSession linkAccount(const net::URL& link, async::WallTime now, std::stop_token stop = {}) override;

 private:
  // Runs as the body of withProject, so for a retried request it can run twice with different
  // clients.
  KelmarAuthServiceResult dispatch(const SupabaseAuthClient& client, const KelmarAuthRequest& request,
                                   async::WallTime now, std::stop_token stop);
  // Defined in the .cpp, so only code there can instantiate it.
  template <class Body>
  auto withProject(bool retriesAfterProjectChange, Body&& body) -> decltype(body(std::declval<const SupabaseAuthClient&>()));

  // When set, it serves every operation, and resolve_ and recheck_ are not consulted.
  std::optional<SupabaseAuthClient> configuredClient_;
  std::shared_ptr<SupabaseOAuthAuthenticating> oauthAuthenticator_;
  SupabaseAuthClient::Resolve resolve_;
  SupabaseAuthClient::Recheck recheck_;
};

}  // namespace kelmar::account
