#pragma once
// A loopback stand-in for the sign-in service's auth/v1 endpoints, answering in the
// service's wire formats (token answers, user objects, error bodies):
//   POST auth/v1/token?grant_type=password|refresh_token|pkce
//   POST auth/v1/signup, auth/v1/recover, auth/v1/resend
//   GET/PUT auth/v1/user
//   GET  auth/v1/authorize   (answers 302 to redirect_to with a one-time code)
//   GET  auth/v1/verify      (the link of a mail: 303 to its redirect_to with the
//                             session, or the error, in the fragment)
// Accounts are seeded by the test; scripted answers replace the next answer of a path.
// Mails are not sent: signup, resend and recover put the link the mail would carry
// into the outbox, where tests read it and its owner is told of each one.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/LoopbackServer.h"

namespace kelmar::testing {

class SignInService {
 public:
  struct Answer {
    int status = 200;
    std::string body;
  };
  struct Request {
    std::string method;
    std::string path;      // "/auth/v1/token"
    std::string rawQuery;  // as sent
    std::map<std::string, std::string> query;
    httplib::Headers headers;
    std::string body;
    std::optional<std::string> header(const std::string& name) const;
  };
  struct Account {
    std::string id{};
    std::string email{};
    std::string password{};
    bool confirmed = true;
    std::optional<std::string> newEmail{};
    nlohmann::json metadata = nlohmann::json::object();
    std::string confirmedAt = "2026-01-02T03:04:05.123456Z";
  };

  // A mail the service would have sent.
  struct MailedLink {
    std::string email;
    std::string type;  // "signup" or "recovery"
    std::string link;  // <project>auth/v1/verify?token=...&type=...&redirect_to=...
  };

  explicit SignInService(std::string publishableKey = "sb_publishable_test");
  ~SignInService();

  // "http://127.0.0.1:<port>/"
  std::string projectURL() const;
  const std::string& publishableKey() const { return publishableKey_; }

  void addAccount(Account account);
  std::optional<Account> account(const std::string& id) const;
  // The account a browser sign-in with that provider ("apple", "google") signs into.
  void setOAuthAccount(const std::string& provider, const std::string& accountID);
  // Sign-ups are confirmed at once and answered with a session, as a project without
  // e-mail confirmation does (the local run's service); off by default.
  void confirmSignUpsAtOnce(bool confirm);
  // The next answer to `path` (such as "token", "user") is this one instead.
  void queue(const std::string& path, Answer answer);
  std::vector<Request> requests() const;
  std::vector<Request> requests(const std::string& path) const;

  // The links mailed so far, oldest first.
  std::vector<MailedLink> outbox() const;
  // Called with each link as it is recorded, on the server's thread, outside its lock.
  void onMailedLink(std::function<void(const MailedLink&)> callback);
  // How long a mailed link works (one hour unless set; zero: expired at once). Each
  // link works once.
  void setMailedLinkLifetime(std::chrono::seconds lifetime);

  // A fresh session of the account, as the service would put it into a mailed link.
  std::pair<std::string, std::string> issueTokens(const std::string& accountID);
  // A token of the same shape the service never issued.
  static std::string unsignedToken(const nlohmann::json& claims);

 private:
  void install();
  nlohmann::json userJSON(const Account& account) const;
  nlohmann::json tokenAnswer(const std::string& accountID);
  // Records a mail for the account (mutex held); the callback runs after the lock.
  MailedLink mail(const Account& account, const std::string& type, const std::string& redirectTo);
  void announce(const std::optional<MailedLink>& link);

  LoopbackServer server_;
  std::string publishableKey_;
  mutable std::mutex mutex_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> accessTokens_;   // token -> account ID
  std::map<std::string, std::string> refreshTokens_;  // token -> account ID
  struct Grant {
    std::string accountID;
    std::string challenge;
  };
  std::map<std::string, Grant> codes_;
  std::map<std::string, std::string> oauthAccounts_;
  std::map<std::string, std::deque<Answer>> scripted_;
  struct MailToken {
    std::string accountID;
    std::string type;
    std::chrono::steady_clock::time_point issuedAt;
    bool used = false;
  };
  std::map<std::string, MailToken> mailTokens_;
  std::vector<MailedLink> outbox_;
  std::function<void(const MailedLink&)> onMailedLink_;
  std::chrono::seconds mailedLinkLifetime_{3600};
  std::vector<Request> requests_;
  int counter_ = 0;
  bool confirmSignUps_ = false;
};

}  // namespace kelmar::testing
