/*
 * Talks to the sign-in project over HTTP and turns its answers into sessions. A request is built
 * by prepare() or readUser(), goes out through send(), and a status outside 200 to 299 becomes an
 * error with the project's message or a fixed text. Password sign-in, sign-up and code exchange
 * share passwordGrant() and get a new session from sessionFrom(), while a refresh builds on the
 * previous one in refreshedSession(). Sessions are returned and not stored here, so the caller
 * must save them. A client keeps the project it was made with; live() has to run again to pick up
 * another.
 */
#include "account/SupabaseAuthClient.h"

#include "account/AppUpdatePolicyCache.h"
#include "account/KelmarServiceConfiguration.h"
#include "account/ServedSupabaseAuth.h"
#include "net/URLSession.h"
#include "async/Cancellation.h"
#include "core/AppPaths.h"
#include "base/Json.h"
#include "platform/Bundle.h"

namespace kelmar::account {

using nlohmann::json;

namespace {

constexpr const char* kAuthRequestFailed = "Supabase Auth request failed.";
constexpr double kRequestTimeout = 20;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

std::optional<SupabaseAuthErrorResponse> decodeErrorBody(const std::string& body) {
  // With exceptions turned off, a body that is not JSON, such as a proxy's HTML page, gives a
  // discarded value, and the caller falls back to its fixed text.
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  try {
    return SupabaseAuthErrorResponse::fromJSON(value);
  } catch (const Json::DecodingError&) {
    return std::nullopt;
  }
}

// Nothing is caught here: a successful status with an unreadable session is an error for the
// caller.
SupabaseAuthResponse decodeTokenAnswer(const std::string& body) {
  return SupabaseAuthResponse::fromJSON(Json::parse(body));
}

std::string providerName(KelmarAccountProvider provider) {
  switch (provider) {
    case KelmarAccountProvider::apple: return "apple";
    case KelmarAccountProvider::google: return "google";
    // E-mail has no provider page to open, so it leaves the switch and is refused below.
    case KelmarAccountProvider::email: break;
  }
  throw SupabaseAuthClientError(SupabaseAuthClientError::Case::invalidOAuthCallback);
}

}  // namespace

SupabaseAuthClient::SupabaseAuthClient(SupabaseAuthConfiguration configuration,
                                       std::shared_ptr<const SupabaseAuthHTTPTransport> transport)
    : configuration_(std::move(configuration)), transport_(std::move(transport)) {}

SupabaseAuthClient SupabaseAuthClient::live() {
  auto service = KelmarServiceConfiguration::current();
  // The scope comes from the same service configuration that ServedSupabaseAuth::recheck() uses,
  // so a policy saved there is found here. This reads the cache only and makes no network call.
  AppUpdatePolicyCacheStore store(core::AppPaths::appUpdatePolicyCacheURL(), AppUpdatePolicyCacheScope::of(service));
  auto served = ServedSupabaseAuth::cached(store);
  auto overrides = KelmarServiceConfiguration::processOverrides();  // empty in release builds
  auto configuration = SupabaseAuthConfiguration::current(overrides, platform::Bundle::main(), served);
  if (!configuration) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::missingConfiguration);
  return SupabaseAuthClient(*configuration, std::make_shared<URLSessionSupabaseAuthHTTPTransport>());
}

SupabaseAuthHTTPResponse URLSessionSupabaseAuthHTTPTransport::data(const net::URLRequest& request,
                                                                   std::stop_token stop) const {
  net::URLSessionResponse answer = session_->data(request, stop);
  // An answer with any HTTP status is passed on; only one that is not HTTP at all fails here.
  if (!answer.http) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::invalidResponse);
  return {std::move(answer.body), std::move(*answer.http)};
}

// The project's address with "auth" and "v1" added; prepare() appends the endpoint, so "token"
// ends up under auth/v1.
net::URL SupabaseAuthClient::authBaseURL() const {
  return configuration_.supabaseURL.appendingPathComponent("auth", true).appendingPathComponent("v1", true);
}

void SupabaseAuthClient::applyRequestDefaults(net::URLRequest& request, const std::optional<std::string>& bearerToken) const {
  request.timeoutInterval = kRequestTimeout;
  // Sign-in answers are small documents (a session, a user).
  request.maxBodyBytes = 1024 * 1024;
  request.headers.set("Accept", "application/json");
  request.headers.set("Content-Type", "application/json");
  request.headers.set("apikey", configuration_.publishableKey);
  // Without a signed-in user the publishable key serves as the bearer too. Changing a password and
  // reading the user pass the session's access token instead, since they act for that user.
  request.headers.set("Authorization", "Bearer " + (bearerToken ? *bearerToken : configuration_.publishableKey));
}

// Gives a complete request except for the body, which the caller adds. Query items replace the
// address's query; with none, the address is used as built.
net::URLRequest SupabaseAuthClient::prepare(const std::string& method, const std::string& path,
                                       const std::vector<std::pair<std::string, std::string>>& queryItems,
                                       const std::optional<std::string>& bearerToken) const {
  net::URL address = authBaseURL().appendingPathComponent(path);
  if (!queryItems.empty()) {
    auto reparsed = net::URL::parse(address.absoluteString());
    if (!reparsed) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::invalidResponse);
    address = reparsed->replacingQueryItems(queryItems);
  }
  net::URLRequest request;
  request.url = address.absoluteString();
  request.method = method;
  request.cachePolicy = net::URLRequest::CachePolicy::useProtocolCachePolicy;
  applyRequestDefaults(request, bearerToken);
  return request;
}

// An error status is not thrown here, so that each caller can add its own fallback text.
SupabaseAuthClient::Answer SupabaseAuthClient::send(const net::URLRequest& request, std::stop_token stop) const {
  auto answer = transport_->data(request, stop);
  return {answer.response.statusCode, std::move(answer.body)};
}

// Absent both for a body that is no error document and for one without a text to show, so one
// value_or() in the caller covers the two.
std::optional<std::string> SupabaseAuthClient::errorMessage(const std::string& body) {
  auto decoded = decodeErrorBody(body);
  return decoded ? decoded->displayMessage() : std::nullopt;
}

// Carries sign-up and the code exchange as well as the password sign-in; they differ only in path,
// query, body and the provider recorded in the session.
AuthSession SupabaseAuthClient::passwordGrant(const std::string& path,
                                              const std::vector<std::pair<std::string, std::string>>& queryItems,
                                              const json& body, KelmarAccountProvider provider, async::WallTime now,
                                              std::stop_token stop) const {
  net::URLRequest request = prepare("POST", path, queryItems, std::nullopt);
  request.body = body.dump();
  Answer answer = send(request, stop);
  if (!isSuccess(answer.status)) {
    auto decoded = decodeErrorBody(answer.body);
    // Lets a caller tell an unconfirmed address from a wrong password. Both the status and the
    // body must say so: the same body under a 422 stays a plain HTTP error.
    if (answer.status == 400 && decoded && decoded->isEmailNotConfirmed())
      throw SupabaseAuthClientError(SupabaseAuthClientError::Case::emailNotConfirmed);
    auto message = decoded ? decoded->displayMessage() : std::nullopt;
    throw SupabaseAuthClientError::httpStatus(answer.status, message.value_or(kAuthRequestFailed));
  }
  return sessionFrom(decodeTokenAnswer(answer.body), provider, now);
}

AuthSession SupabaseAuthClient::sessionFrom(const SupabaseAuthResponse& answer, KelmarAccountProvider provider,
                                            async::WallTime now) {
  auto accessToken = trimmedNonEmpty(answer.accessToken);
  // A successful answer without an access token is what a sign-up gives while the address awaits
  // confirmation. refreshedSession() reports the same gap as missingSessionToken, which the token
  // provider takes for a dead session.
  if (!accessToken) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::confirmationRequired);
  auto refreshToken = trimmedNonEmpty(answer.refreshToken);
  if (!refreshToken) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::missingRefreshToken);
  std::optional<std::string> userID;
  if (answer.user) userID = trimmedNonEmpty(std::string_view(answer.user->id));
  // The subject claim of the access token stands in when the answer has no user or a blank id. A
  // session without a user id is not created, because later refreshes are matched to the signed-in
  // user by it.
  if (!userID) userID = JWTClaimsParser::subject(*accessToken);
  if (!userID) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::missingUserID);
  AuthSession session;
  session.userID = *userID;
  if (answer.user) {
    session.email = trimmedNonEmpty(answer.user->email);
    session.displayName = answer.user->displayName();
    session.emailConfirmedAt = answer.user->emailConfirmedAt;
    session.pendingEmail = answer.user->newEmail;
  }
  session.provider = provider;
  session.accessToken = *accessToken;
  session.refreshToken = *refreshToken;
  // The issue time and the expiry are both worked out from the same `now`.
  session.issuedAt = now;
  session.expiresAt = answer.expirationDate(now);
  return session;
}

AuthSession SupabaseAuthClient::refreshedSession(const SupabaseAuthResponse& answer, const AuthSession& previous,
                                                 async::WallTime now) {
  auto accessToken = trimmedNonEmpty(answer.accessToken);
  if (!accessToken) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::missingSessionToken);
  auto refreshToken = trimmedNonEmpty(answer.refreshToken);
  if (!refreshToken) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::missingRefreshToken);
  std::optional<std::string> userID;
  if (answer.user) userID = trimmedNonEmpty(std::string_view(answer.user->id));
  if (!userID) userID = JWTClaimsParser::subject(*accessToken);
  // One more fallback than at sign-in: an answer with only tokens, and no subject in them, keeps
  // the previous user.
  if (!userID) userID = trimmedNonEmpty(std::string_view(previous.userID));
  if (!userID) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::missingUserID);
  // Starting from a copy keeps what the answer does not mention, such as the provider and, when no
  // user is sent, the e-mail and name.
  AuthSession session = previous;
  session.userID = *userID;
  if (answer.user) {
    // The address, its confirmation and the pending address are taken over even when absent, so a
    // pending change that has ended disappears. The name is replaced only by a present one.
    session.email = trimmedNonEmpty(answer.user->email);
    if (auto name = answer.user->displayName()) session.displayName = name;
    session.emailConfirmedAt = answer.user->emailConfirmedAt;
    session.pendingEmail = answer.user->newEmail;
  }
  session.accessToken = *accessToken;
  session.refreshToken = *refreshToken;
  session.issuedAt = now;
  session.expiresAt = answer.expirationDate(now);
  return session;
}

AuthSession SupabaseAuthClient::refreshSession(const AuthSession& session, async::WallTime now, std::stop_token stop) const {
  net::URLRequest request = prepare("POST", "token", {{"grant_type", "refresh_token"}}, std::nullopt);
  request.body = RefreshTokenGrantBody{session.refreshToken}.toJSON().dump();
  Answer answer = send(request, stop);
  // The status must survive in the error: StoredAuthSessionTokenProvider ends the stored session
  // on a 400 and keeps it on other statuses.
  if (!isSuccess(answer.status))
    throw SupabaseAuthClientError::httpStatus(answer.status,
                                              errorMessage(answer.body).value_or("Supabase session refresh failed."));
  return refreshedSession(decodeTokenAnswer(answer.body), session, now);
}

AuthSession SupabaseAuthClient::signInWithPassword(const std::string& email, const std::string& password,
                                                   async::WallTime now, std::stop_token stop) const {
  return passwordGrant("token", {{"grant_type", "password"}}, PasswordGrantBody{email, password}.toJSON(),
                       KelmarAccountProvider::email, now, stop);
}

AuthSession SupabaseAuthClient::signUpWithPassword(const std::string& email, const std::string& password,
                                                   async::WallTime now, std::stop_token stop) const {
  // A sign-up that was accepted but brought no access token ends in confirmationRequired, so that
  // error does not mean the request failed. The redirect address is where the link in the
  // confirmation mail leads.
  return passwordGrant("signup", {{"redirect_to", configuration_.emailConfirmationRedirectURL.absoluteString()}},
                       PasswordGrantBody{email, password}.toJSON(), KelmarAccountProvider::email, now, stop);
}

AuthSession SupabaseAuthClient::exchangeOAuthCode(const std::string& code, const std::string& codeVerifier,
                                                  KelmarAccountProvider provider, async::WallTime now,
                                                  std::stop_token stop) const {
  // The verifier must be the one whose challenge went into oauthAuthorizationURL(); with another,
  // the project refuses the code.
  return passwordGrant("token", {{"grant_type", "pkce"}}, OAuthCodeExchangeBody{code, codeVerifier}.toJSON(), provider,
                       now, stop);
}

// Called after the project has accepted a change, so an empty or unreadable body gives no user
// instead of an error that would make the change look failed.
std::optional<SupabaseUser> SupabaseAuthClient::updatedUser(const std::string& body) {
  if (body.empty()) return std::nullopt;
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  try {
    // Two shapes are tried: an envelope around the user, then the whole document as the user. An
    // envelope that decodes but holds no user falls through to the second attempt as well.
    if (auto envelope = SupabaseUserUpdateResponse::fromJSON(value); envelope.user) return envelope.user;
  } catch (const Json::DecodingError&) {
  }
  try {
    return SupabaseUser::fromJSON(value);
  } catch (const Json::DecodingError&) {
    return std::nullopt;
  }
}

AuthSession SupabaseAuthClient::updatePassword(const std::string& password, const AuthSession& session,
                                               async::WallTime now, std::stop_token stop) const {
  net::URLRequest request = prepare("PUT", "user", {}, session.accessToken);
  request.body = UpdateUserPasswordBody{password}.toJSON().dump();
  Answer answer = send(request, stop);
  if (!isSuccess(answer.status))
    throw SupabaseAuthClientError::httpStatus(
        answer.status, errorMessage(answer.body).value_or("Supabase could not update the password."));
  auto user = updatedUser(answer.body);
  AuthSession updated = session;
  // Only values that are present are copied, so a partial answer does not erase what the session
  // already knew.
  if (user) {
    if (auto id = trimmedNonEmpty(std::string_view(user->id))) updated.userID = *id;
    if (auto email = trimmedNonEmpty(user->email)) updated.email = email;
    if (auto name = user->displayName()) updated.displayName = name;
    if (user->emailConfirmedAt) updated.emailConfirmedAt = user->emailConfirmedAt;
  }
  // A session that names no provider counts as an e-mail one from here on; an Apple or Google
  // session keeps its provider.
  if (!updated.provider) updated.provider = KelmarAccountProvider::email;
  // Cleared whatever the answer says. The tokens and the expiry stay those of the old session;
  // only the issue time moves.
  updated.pendingEmail.reset();
  updated.issuedAt = now;
  return updated;
}

void SupabaseAuthClient::sendEmailConfirmation(const std::string& email, std::stop_token stop) const {
  net::URLRequest request = prepare("POST", "resend", {}, std::nullopt);
  // Asks for the sign-up mail once more. Here the redirect address travels in the body, while
  // sign-up and password recovery put it in the query.
  request.body = EmailConfirmationResendRequestBody{
      "signup", email, {configuration_.emailConfirmationRedirectURL.absoluteString()}}
                     .toJSON()
                     .dump();
  Answer answer = send(request, stop);
  if (!isSuccess(answer.status))
    throw SupabaseAuthClientError::httpStatus(
        answer.status, errorMessage(answer.body).value_or("Supabase could not send the verification email."));
}

void SupabaseAuthClient::sendPasswordRecovery(const std::string& email, std::stop_token stop) const {
  net::URLRequest request =
      prepare("POST", "recover", {{"redirect_to", configuration_.recoveryRedirectURL.absoluteString()}}, std::nullopt);
  request.body = PasswordRecoveryRequestBody{email}.toJSON().dump();
  // A 2xx status is the whole result; the body is read only for an error message.
  Answer answer = send(request, stop);
  if (!isSuccess(answer.status))
    throw SupabaseAuthClientError::httpStatus(
        answer.status, errorMessage(answer.body).value_or("Supabase could not send the password reset email."));
}

// Sends nothing: the address is meant for a browser, which comes back to the redirect address with
// the code for exchangeOAuthCode().
net::URL SupabaseAuthClient::oauthAuthorizationURL(KelmarAccountProvider provider, std::string_view codeChallenge) const {
  std::string name = providerName(provider);
  auto address = net::URL::parse(authBaseURL().appendingPathComponent("authorize").absoluteString());
  if (!address) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::invalidOAuthCallback);
  // With "s256" the challenge has to be the base64url form of the verifier's SHA-256 hash; the
  // verifier itself stays with the caller until the exchange.
  net::URL result = address->replacingQueryItems({{"provider", name},
                                             {"redirect_to", configuration_.redirectURL.absoluteString()},
                                             {"flow_type", "pkce"},
                                             {"code_challenge", std::string(codeChallenge)},
                                             {"code_challenge_method", "s256"}});
  // Parsed once more, so that an address spoiled by the added values is refused here and not
  // handed out.
  if (!net::URL::parse(result.absoluteString()))
    throw SupabaseAuthClientError(SupabaseAuthClientError::Case::invalidOAuthCallback);
  return result;
}

// The e-mail argument chooses the operation: absent, the user is read with GET; present, a PUT
// asks for the change to that address. Both act on the user who owns the session's token.
SupabaseUser SupabaseAuthClient::readUser(const AuthSession& session, const std::optional<std::string>& email,
                                          const std::string& fallbackMessage, std::stop_token stop) const {
  net::URL address = configuration_.supabaseURL.appendingPathComponent("auth/v1/user");
  if (email) {
    auto reparsed = net::URL::parse(address.absoluteString());
    if (!reparsed) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::invalidResponse);
    // Only a change of address needs a redirect, for the link in the mail that confirms it.
    address = reparsed->replacingQueryItems({{"redirect_to", emailChangeRedirectURL().absoluteString()}});
  }
  net::URLRequest request;
  request.url = address.absoluteString();
  request.method = email ? "PUT" : "GET";
  applyRequestDefaults(request, session.accessToken);
  if (email) request.body = json{{"email", *email}}.dump();
  Answer answer = send(request, stop);
  if (!isSuccess(answer.status))
    throw SupabaseAuthClientError::httpStatus(answer.status, errorMessage(answer.body).value_or(fallbackMessage));
  // Unlike updatedUser(), an unreadable body is an error here, because the user is what the caller
  // asked for.
  return SupabaseUser::fromJSON(Json::parse(answer.body));
}

AuthSession SupabaseAuthClient::verifiedLinkSession(const AuthSession& linkSession, std::stop_token stop) const {
  // Asks the project who owns the link's access token instead of relying on the identity in the
  // link session; a refused token throws before any session is returned.
  SupabaseUser user = readUser(linkSession, std::nullopt, kAuthRequestFailed, stop);
  auto id = trimmedNonEmpty(std::string_view(user.id));
  if (!id) throw SupabaseAuthClientError(SupabaseAuthClientError::Case::missingUserID);
  AuthSession verified = linkSession;
  verified.userID = *id;
  // Address, confirmation and pending address follow the project even when absent; the link
  // session's name survives if the project has none.
  verified.email = trimmedNonEmpty(user.email);
  verified.emailConfirmedAt = user.emailConfirmedAt;
  verified.pendingEmail = user.newEmail;
  if (auto name = user.displayName()) verified.displayName = name;
  return verified;
}

bool SupabaseAuthClient::isProjectUnavailable(const std::exception_ptr& error) {
  // rethrow_exception() must not be given a null pointer, and no error means nothing is
  // unavailable.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const net::URLError&) {
    // A cancelled load surfaces as CancellationError, never as a URLError.
    return true;
  } catch (const SupabaseAuthClientError& e) {
    if (e.kase() != SupabaseAuthClientError::Case::httpStatus) return false;
    // A 401, 403 or 503 gives true; a 400, 404 or 429 gives false, as the project is there and has
    // judged the request.
    return e.statusCode() == 401 || e.statusCode() == 403 || e.statusCode() >= 500;
  } catch (...) {
    return false;
  }
}

SupabaseAuthClient::Resolve SupabaseAuthClient::defaultResolve() {
  // live() runs on each call of the returned function, so a call made after a recheck reads the
  // cache again and may give a client for another project.
  return [] { return live(); };
}

SupabaseAuthClient::Recheck SupabaseAuthClient::defaultRecheck() {
  // Blocks until the fetch it starts or joins has ended, so a resolve that follows can see the
  // saved policy. Within 30 seconds of the last start it returns at once and the cache stays as it
  // was.
  return [] { ServedSupabaseAuth::recheck(async::SystemClock::shared().now()); };
}

}  // namespace kelmar::account
