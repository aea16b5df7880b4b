/*
 * Runs a small sign-in service over HTTP whose accounts, tokens, codes and mailed links live in
 * memory. A request passes through the wrapper made in install(), which records it, gives a queued
 * answer if there is one, checks the publishable key and then calls the endpoint's handler.
 * Handlers and the setup calls share their state under mutex_; mail() and tokenAnswer() expect it
 * to be held, while issueTokens() and announce() take it themselves. A mailed link leads to a
 * session through the verify endpoint, and an OAuth sign-in goes from authorize to the token
 * endpoint by a one-time code.
 */
#include "support/SignInService.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <functional>

namespace kelmar::testing {

using nlohmann::json;

namespace {

// Standard base64 with the two characters that are special in URLs replaced and the padding
// dropped. A 32-byte digest gives 44 characters ending in one '=', so 43 remain.
std::string base64url(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

// The PKCE challenge for a verifier: base64url over the raw digest bytes, not over their hex text.
// mail() also uses it to derive part of its tokens.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(std::string(reinterpret_cast<const char*>(digest), sizeof(digest)));
}

void reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

std::string percentEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: bytes above 0x7F would be negative as plain char on many platforms,
  // which is invalid for isalnum and as an index into `hex`. ':' is 0x3A, so it becomes "%3A".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

// An absent header is nullopt and so differs from an empty one. The key check in install() relies
// on this: nullopt equals no string, so a request without the header is refused.
std::optional<std::string> SignInService::Request::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

SignInService::SignInService(std::string publishableKey) : publishableKey_(std::move(publishableKey)) {
  // The routes go in before the server starts, so that no request can arrive ahead of its handler.
  install();
  server_.start();
}

// The handlers capture `this`, so the server is stopped here, before the members they use are
// destroyed.
SignInService::~SignInService() { server_.stop(); }

// mail() appends "auth/v1/verify" directly, so the base URL has to end in a slash.
std::string SignInService::projectURL() const { return server_.baseURL(); }

void SignInService::addAccount(Account account) {
  std::lock_guard lock(mutex_);
  accounts_[account.id] = std::move(account);
}

std::optional<SignInService::Account> SignInService::account(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = accounts_.find(id);
  if (it == accounts_.end()) return std::nullopt;
  return it->second;
}

// Authorize signs in as this account without asking for a login. The account must exist by the
// time the code is exchanged, since tokenAnswer() looks it up with at(), which throws for an
// unknown id.
void SignInService::setOAuthAccount(const std::string& provider, const std::string& accountID) {
  std::lock_guard lock(mutex_);
  oauthAccounts_[provider] = accountID;
}

void SignInService::confirmSignUpsAtOnce(bool confirm) {
  std::lock_guard lock(mutex_);
  confirmSignUps_ = confirm;
}

// `path` is relative to "/auth/v1/", such as "token". Each queued answer serves one request, in
// order; once they are used up, the endpoint's own handler answers again.
void SignInService::queue(const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  scripted_[path].push_back(std::move(answer));
}

std::vector<SignInService::Request> SignInService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<SignInService::Request> SignInService::requests(const std::string& path) const {
  std::vector<Request> out;
  for (auto& r : requests())
    if (r.path == "/auth/v1/" + path) out.push_back(r);
  return out;
}

std::vector<SignInService::MailedLink> SignInService::outbox() const {
  std::lock_guard lock(mutex_);
  return outbox_;
}

void SignInService::onMailedLink(std::function<void(const MailedLink&)> callback) {
  std::lock_guard lock(mutex_);
  onMailedLink_ = std::move(callback);
}

void SignInService::setMailedLinkLifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(mutex_);
  // Read when a link is opened, not when it is mailed, so a change also applies to links already
  // in the outbox.
  mailedLinkLifetime_ = lifetime;
}

// Call with the mutex held. The serial makes each token distinct, so a second link for the same
// account and type does not replace the first, and both stay usable.
SignInService::MailedLink SignInService::mail(const Account& account, const std::string& type,
                                              const std::string& redirectTo) {
  const std::string serial = std::to_string(++counter_);
  const std::string token = "mail-" + serial + "-" + s256(account.id + type + serial).substr(0, 16);
  mailTokens_[token] = {account.id, type, std::chrono::steady_clock::now(), false};
  std::string link = projectURL() + "auth/v1/verify?token=" + percentEncode(token) + "&type=" + type;
  if (!redirectTo.empty()) link += "&redirect_to=" + percentEncode(redirectTo);
  outbox_.push_back({account.email, type, link});
  return outbox_.back();
}

// Call without the mutex. The callback is copied under the lock but run outside it, so it may call
// back into this service. It runs inside the request's handler, before the answer is sent to the
// client.
void SignInService::announce(const std::optional<MailedLink>& link) {
  if (!link) return;
  std::function<void(const MailedLink&)> callback;
  {
    std::lock_guard lock(mutex_);
    callback = onMailedLink_;
  }
  if (callback) callback(*link);
}

// Has the three dot-separated parts of a JWT, but the last is a constant. The user endpoint looks
// the whole string up in accessTokens_ instead of checking a signature.
std::string SignInService::unsignedToken(const json& claims) {
  return base64url(json{{"alg", "HS256"}, {"typ", "JWT"}}.dump()) + "." + base64url(claims.dump()) + ".c2lnbmF0dXJl";
}

// Starts a session without any request. It makes the same pair as tokenAnswer() but takes the lock
// itself, so it is not for callers that already hold it.
std::pair<std::string, std::string> SignInService::issueTokens(const std::string& accountID) {
  std::lock_guard lock(mutex_);
  const Account& a = accounts_.at(accountID);
  ++counter_;
  std::string access = unsignedToken({{"sub", a.id}, {"email", a.email}, {"n", counter_}});
  std::string refresh = "refresh-" + std::to_string(counter_) + "-" + a.id;
  accessTokens_[access] = a.id;
  refreshTokens_[refresh] = a.id;
  return {access, refresh};
}

json SignInService::userJSON(const Account& a) const {
  json user{{"id", a.id}, {"email", a.email}, {"user_metadata", a.metadata}, {"aud", "authenticated"}};
  if (a.confirmed) user["email_confirmed_at"] = a.confirmedAt;
  else user["email_confirmed_at"] = nullptr;
  if (a.newEmail) user["new_email"] = *a.newEmail;
  return user;
}

json SignInService::tokenAnswer(const std::string& accountID) {
  // Called with the mutex held.
  const Account& a = accounts_.at(accountID);
  // One counter numbers users, mails, codes and tokens. The value in the claims keeps two access
  // tokens of one account distinct. With the counter at 3, a sign-up confirmed at once creates
  // "user-4" and gets "refresh-5-user-4".
  ++counter_;
  std::string access = unsignedToken({{"sub", a.id}, {"email", a.email}, {"n", counter_}});
  std::string refresh = "refresh-" + std::to_string(counter_) + "-" + a.id;
  accessTokens_[access] = a.id;
  refreshTokens_[refresh] = a.id;
  return {{"access_token", access}, {"refresh_token", refresh}, {"token_type", "bearer"},
          {"expires_in", 3600},     {"user", userJSON(a)}};
}

void SignInService::install() {
  // Every endpoint first records the request (the body is read by then), then gives a
  // scripted answer or checks the publishable key.
  auto route = [this](std::function<void(const httplib::Request&, httplib::Response&)> handler) {
    // `handler` is captured by value because the parameter is gone once `route` returns, while the
    // server keeps this lambda.
    return [this, handler](const httplib::Request& in, httplib::Response& res) {
      Request r;
      r.method = in.method;
      r.path = in.path;
      if (auto q = in.target.find('?'); q != std::string::npos) r.rawQuery = in.target.substr(q + 1);
      // A name given twice keeps the value seen last; rawQuery still holds both, undecoded.
      for (const auto& [name, value] : in.params) r.query[name] = value;
      r.headers = in.headers;
      r.body = in.body;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(r);
        const std::string prefix = "/auth/v1/";
        std::string path = in.path.rfind(prefix, 0) == 0 ? in.path.substr(prefix.size()) : in.path;
        // Looked up before the key check, so a queued answer is given even to a request without a
        // valid key.
        if (auto it = scripted_.find(path); it != scripted_.end() && !it->second.empty()) {
          Answer answer = it->second.front();
          it->second.pop_front();
          res.status = answer.status;
          res.set_content(answer.body, "application/json");
          return;
        }
        // The two addresses a browser opens carry no key.
        if (path != "authorize" && path != "verify" && r.header("apikey") != publishableKey_) {
          return reply(res, 401, {{"message", "Invalid API key"}});
        }
      }
      // The lock's block has ended here because the handlers lock the same mutex themselves.
      handler(in, res);
    };
  };

  auto& s = server_.server();
  s.Post("/auth/v1/token", route([this](const httplib::Request& in, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    json body = json::parse(in.body, nullptr, false);
    std::string grant = in.get_param_value("grant_type");
    // With exceptions switched off, a failed parse gives a discarded value. Both it and valid JSON
    // that is not an object must stop here, as value() throws on anything but an object.
    if (body.is_discarded() || !body.is_object()) return reply(res, 400, {{"error_code", "bad_json"}, {"msg", "Bad JSON"}});
    if (grant == "password") {
      for (auto& [id, a] : accounts_) {
        if (a.email != body.value("email", "") || a.password != body.value("password", "")) continue;
        // Reached only when the password matched too, so a wrong password on an unconfirmed
        // account gets the invalid_grant answer below.
        if (!a.confirmed)
          return reply(res, 400, {{"code", 400}, {"error_code", "email_not_confirmed"}, {"msg", "Email not confirmed"}});
        return reply(res, 200, tokenAnswer(id));
      }
      return reply(res, 400, {{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}});
    }
    if (grant == "refresh_token") {
      auto it = refreshTokens_.find(body.value("refresh_token", ""));
      if (it == refreshTokens_.end())
        return reply(res, 400, {{"error_code", "refresh_token_not_found"}, {"msg", "Invalid Refresh Token: Refresh Token Not Found"}});
      // Copied before the erase, which invalidates the iterator. Refresh tokens work once: the
      // answer carries a new one, and repeating the old one gives refresh_token_not_found.
      std::string id = it->second;
      refreshTokens_.erase(it);
      return reply(res, 200, tokenAnswer(id));
    }
    if (grant == "pkce") {
      auto it = codes_.find(body.value("auth_code", ""));
      if (it == codes_.end() || s256(body.value("code_verifier", "")) != it->second.challenge) {
        // A wrong verifier uses the code up as well, so a second try with the right one also
        // fails.
        if (it != codes_.end()) codes_.erase(it);
        return reply(res, 400, {{"error_code", "bad_code_verifier"}, {"msg", "code challenge does not match previously saved code verifier"}});
      }
      std::string id = it->second.accountID;
      codes_.erase(it);
      return reply(res, 200, tokenAnswer(id));
    }
    reply(res, 400, {{"error_code", "unsupported_grant_type"}, {"msg", "Unsupported grant type"}});
  }));

  s.Post("/auth/v1/signup", route([this](const httplib::Request& in, httplib::Response& res) {
    // Declared outside the locked block so that announce() can run after the unlock. It stays
    // empty when the sign-up is refused or confirmed at once, and those paths return early.
    std::optional<MailedLink> mailed;
    {
      std::lock_guard lock(mutex_);
      json body = json::parse(in.body, nullptr, false);
      std::string email = body.is_object() ? body.value("email", "") : "";
      for (auto& [id, a] : accounts_) {
        if (a.email == email) {
          return reply(res, 422, {{"code", 422}, {"error_code", "user_already_exists"}, {"msg", "User already registered"}});
        }
      }
      Account a;
      a.id = "user-" + std::to_string(++counter_);
      a.email = email;
      a.password = body.value("password", "");
      a.confirmed = confirmSignUps_;
      accounts_[a.id] = a;
      if (confirmSignUps_) return reply(res, 200, tokenAnswer(a.id));
      mailed = mail(a, "signup", in.get_param_value("redirect_to"));
      // A new account waits for its confirmation: the answer is the bare user, no session.
      reply(res, 200, userJSON(a));
    }
    announce(mailed);
  }));

  // Both answer alike whether or not the address has an account, as the service does.
  s.Post("/auth/v1/recover", route([this](const httplib::Request& in, httplib::Response& res) {
    std::optional<MailedLink> mailed;
    {
      std::lock_guard lock(mutex_);
      json body = json::parse(in.body, nullptr, false);
      const std::string email = body.is_object() ? body.value("email", "") : "";
      for (auto& [id, a] : accounts_) {
        if (a.email == email) mailed = mail(a, "recovery", in.get_param_value("redirect_to"));
      }
      reply(res, 200, json::object());
    }
    announce(mailed);
  }));
  s.Post("/auth/v1/resend", route([this](const httplib::Request& in, httplib::Response& res) {
    std::optional<MailedLink> mailed;
    {
      std::lock_guard lock(mutex_);
      json body = json::parse(in.body, nullptr, false);
      const std::string email = body.is_object() ? body.value("email", "") : "";
      std::string redirectTo;
      if (body.is_object() && body.contains("options") && body["options"].is_object()) {
        redirectTo = body["options"].value("email_redirect_to", "");
      }
      for (auto& [id, a] : accounts_) {
        // Only an account still waiting for confirmation gets another link. The redirect comes
        // from the body's options here, whereas signup and recover read it from the query.
        if (a.email == email && !a.confirmed) mailed = mail(a, "signup", redirectTo);
      }
      reply(res, 200, json::object());
    }
    announce(mailed);
  }));

  // The mailed link, opened in a browser: once, before it expires.
  s.Get("/auth/v1/verify", route([this](const httplib::Request& in, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const std::string type = in.get_param_value("type");
    std::string redirectTo = in.get_param_value("redirect_to");
    if (redirectTo.empty()) redirectTo = type == "recovery" ? "kelmar://auth/recovery" : "kelmar://auth/callback";
    auto it = mailTokens_.find(in.get_param_value("token"));
    // The type in the link must match the one the token was mailed for, so a recovery token does
    // not pass as a signup. The time comparison is strict: with a lifetime of 0 a link has expired
    // as soon as it is mailed.
    const bool usable = it != mailTokens_.end() && !it->second.used && it->second.type == type &&
                        std::chrono::steady_clock::now() < it->second.issuedAt + mailedLinkLifetime_;
    // Success and failure both redirect; the outcome is told in the URL fragment. Unknown, used,
    // expired and mistyped tokens share one error.
    res.status = 303;
    if (!usable) {
      res.set_header("Location", redirectTo +
                                     "#error=access_denied&error_code=otp_expired&error_description=Email+link+is+invalid+or+has+expired");
      return;
    }
    it->second.used = true;
    Account& account = accounts_.at(it->second.accountID);
    // A recovery link gives a session too but leaves the confirmed flag as it was.
    if (type == "signup") account.confirmed = true;
    const json session = tokenAnswer(account.id);
    res.set_header("Location", redirectTo + "#access_token=" + percentEncode(session["access_token"].get<std::string>()) +
                                   "&expires_in=3600&refresh_token=" + percentEncode(session["refresh_token"].get<std::string>()) +
                                   "&token_type=bearer&type=" + type);
  }));

  // Serves both GET and PUT: a PUT applies its changes first, then both answer with the user as it
  // now stands.
  auto user = [this](const httplib::Request& in, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    std::string auth = in.get_header_value("Authorization");
    // "Bearer " is 7 characters long. Any other scheme leaves an empty token, which is looked up
    // like the rest.
    std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
    auto it = accessTokens_.find(token);
    if (it == accessTokens_.end())
      return reply(res, 403, {{"code", 403}, {"error_code", "bad_jwt"}, {"msg", "invalid JWT: unable to parse or verify signature"}});
    Account& a = accounts_.at(it->second);
    if (in.method == "PUT") {
      json body = json::parse(in.body, nullptr, false);
      if (!body.is_object()) return reply(res, 400, {{"msg", "Bad JSON"}});
      if (body.contains("password")) {
        if (body["password"] == a.password)
          return reply(res, 422, {{"error_code", "same_password"}, {"msg", "New password should be different from the old password."}});
        a.password = body["password"];
      }
      // The new address is only noted as pending and shown as new_email; signing in still goes by
      // the old one.
      if (body.contains("email")) a.newEmail = body["email"].get<std::string>();
    }
    reply(res, 200, userJSON(a));
  };
  s.Get("/auth/v1/user", route(user));
  s.Put("/auth/v1/user", route(user));

  s.Get("/auth/v1/authorize", route([this](const httplib::Request& in, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto provider = oauthAccounts_.find(in.get_param_value("provider"));
    if (provider == oauthAccounts_.end() || in.get_param_value("flow_type") != "pkce" ||
        in.get_param_value("code_challenge_method") != "s256")
      return reply(res, 400, {{"error_code", "validation_failed"}, {"msg", "Unsupported provider"}});
    std::string code = "code-" + std::to_string(++counter_);
    // The challenge is kept with the code, and the pkce grant of the token endpoint compares it
    // with the hash of the verifier sent there.
    codes_[code] = {provider->second, in.get_param_value("code_challenge")};
    res.status = 302;
    res.set_header("Location", in.get_param_value("redirect_to") + "?code=" + percentEncode(code));
  }));
}

}  // namespace kelmar::testing
