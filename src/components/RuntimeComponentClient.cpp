/*
 * Talks to the component service through the injected transport: one call fetches the feed,
 * another requests a download ticket for a release. A feed fetch obtains a token, sends a GET and
 * repeats it only after a 429 with a usable Retry-After; other failing statuses, or running out of
 * attempts, throw. A ticket request is sent once, with a token and identity supplied by the
 * caller, and a failing status is thrown together with any Retry-After so that the caller can
 * decide. Successful bodies go to RuntimeComponentWire for decoding.
 */
#include "components/RuntimeComponentClient.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "base/Text.h"
#include "async/Cancellation.h"
#include "components/RuntimeComponentStoreError.h"
#include "base/Json.h"
#include "platform/Bundle.h"

namespace kelmar::components {

using nlohmann::json;

namespace {

constexpr const char* kFeedPath = "v1/runtime/components";
constexpr const char* kTicketPath = "v1/runtime/components/download-ticket";

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

// ---- wire formats

json RuntimeComponentDownloadTicketRequest::encode() const {
  return json{{"deviceIdHash", deviceIdHash},
              {"componentID", componentID},
              {"artifactKey", artifactKey},
              {"checksumSHA256", checksumSHA256}};
}

// The base class is initialised before the members, so the message is built from componentID
// before it is moved away. The HTTP status also serves as the error code.
RuntimeComponentTicketHTTPError::RuntimeComponentTicketHTTPError(int statusCode, std::string componentID,
                                                                 std::optional<long long> retryAfter)
    : Error("Kelmar.RuntimeComponentTicketHTTPError", statusCode,
            componentID + ": ticket HTTP " + std::to_string(statusCode)),
      statusCode_(statusCode),
      componentID_(std::move(componentID)),
      retryAfter_(retryAfter) {}

// ---- the client

RuntimeComponentClient::RuntimeComponentClient(net::URL baseURL,
                                               std::shared_ptr<account::ServiceHTTPTransporting> transport,
                                               std::shared_ptr<account::AccessTokenProviding> tokenProvider,
                                               std::shared_ptr<DeviceIdentityProviding> deviceIdentityProvider,
                                               AppIdentityProvider appIdentityProvider, double stallLimit, Now now,
                                               Sleep sleep)
    : baseURL_(std::move(baseURL)),
      transport_(std::move(transport)),
      tokenProvider_(std::move(tokenProvider)),
      deviceIdentityProvider_(deviceIdentityProvider ? std::move(deviceIdentityProvider)
                                                     : std::make_shared<MachineDeviceIdentityProvider>()),
      appIdentityProvider_(appIdentityProvider
                               ? std::move(appIdentityProvider)
                               : AppIdentityProvider([] { return RuntimeComponentAppIdentity::current(platform::Bundle::main()); })),
      stallLimit_(stallLimit),
      now_(now ? std::move(now) : Now([] { return async::SystemClock::shared().now(); })),
      sleep_(sleep ? std::move(sleep) : sleepOn(async::SystemClock::shared())) {
  // The parameters have been moved from by now, so the members are tested. These two have no
  // default, unlike the identity providers, the clock function and the sleep.
  if (!tokenProvider_) throw std::invalid_argument("RuntimeComponentClient needs a token provider");
  if (!transport_) throw std::invalid_argument("RuntimeComponentClient needs a transport");
}

// The clock is captured by reference and must outlive the returned function. A false result from
// its sleep becomes an exception, so a cancelled wait leaves the retry loop instead of sending
// another request.
RuntimeComponentClient::Sleep RuntimeComponentClient::sleepOn(async::Clock& clock) {
  return [&clock](async::Seconds duration, std::stop_token stop) {
    if (!clock.sleep(duration, stop)) throw CancellationError();
  };
}

RuntimeComponentFeed RuntimeComponentClient::fetchComponents(const std::string& platform, const std::string& channel,
                                                             std::stop_token stop) const {
  // The loop needs no condition: each pass returns, continues after a wait, or throws.
  for (int attempt = 1;; ++attempt) {
    account::ServiceHTTPResponse answer = requestFeed(platform, channel, stop);
    const int status = answer.response.statusCode;
    // A body that fails to decode throws straight out of the loop; it is not fetched again.
    if (isSuccess(status)) return RuntimeComponentWire::decodeFeed(answer.body);
    // The attempt count is tested first, so the last attempt does not wait for a request that will
    // never be sent.
    if (attempt < kFeedAttempts && waitOutRateLimit(status, retryAfterSeconds(answer.response), stop)) continue;
    throw RuntimeComponentStoreError::downloadFailed("feed HTTP " + std::to_string(status));
  }
}

// Builds the whole request afresh for each attempt, so after a long wait the provider is asked for
// a token again instead of an old one being reused.
account::ServiceHTTPResponse RuntimeComponentClient::requestFeed(const std::string& platform,
                                                                 const std::string& channel,
                                                                 std::stop_token stop) const {
  // The token comes first, so that a signed-out user sends nothing.
  const std::string token = requireAccessToken(async::SystemClock::shared().now(), stop);
  const net::URL url =
      baseURL_.appendingPathComponent(kFeedPath).replacingQueryItems({{"platform", platform}, {"channel", channel}});
  const RuntimeComponentAppIdentity app = appIdentityProvider_();
  net::URLRequest request;
  request.url = url.absoluteString();
  request.method = "GET";
  request.cachePolicy = net::URLRequest::CachePolicy::reloadIgnoringLocalCacheData;
  request.timeoutInterval = kRequestTimeout;
  request.maxBodyBytes = kMaximumFeedBytes;
  request.headers.set("Accept", "application/json");
  request.headers.set("Cache-Control", "no-cache");
  request.headers.set("Pragma", "no-cache");
  request.headers.set("Authorization", "Bearer " + token);
  request.headers.set(account::kAppVersionHeader, app.version);
  request.headers.set(account::kAppBuildHeader, app.build);
  return transport_->data(request, stop);
}

// Returns true only after a completed wait, which tells the loop to try again. A 429 without a
// readable Retry-After gives false at once, so there is no guessed delay.
bool RuntimeComponentClient::waitOutRateLimit(int status, std::optional<long long> retryAfter,
                                              std::stop_token stop) const {
  if (status != 429 || !retryAfter) return false;
  // The server's number is outside input: the clamp keeps a tiny or negative value from causing a
  // burst of requests and a huge one from blocking the caller for hours.
  const long long seconds = std::clamp(*retryAfter, kMinimumRateLimitWait, kMaximumRateLimitWait);
  sleep_(async::Seconds(static_cast<double>(seconds)), stop);
  return true;
}

// A blank token is treated like none, so no request goes out with an empty "Bearer" header.
std::string RuntimeComponentClient::requireAccessToken(async::WallTime now, std::stop_token stop) const {
  std::optional<std::string> token = tokenProvider_->accessToken(now, stop);
  if (!token || Text::isBlank(*token)) throw RuntimeComponentStoreError::authenticationRequired();
  return *token;
}

// Only builds the request. The token and identity are taken as given, so checking for a blank
// token is up to the caller.
net::URLRequest RuntimeComponentClient::makeDownloadTicketRequest(const RuntimeComponentRelease& release,
                                                                      const std::string& accessToken,
                                                                      const DeviceIdentity& identity) const {
  const RuntimeComponentAppIdentity app = appIdentityProvider_();
  net::URLRequest request;
  request.url = baseURL_.appendingPathComponent(kTicketPath).absoluteString();
  request.method = "POST";
  request.timeoutInterval = kRequestTimeout;
  request.maxBodyBytes = kMaximumTicketBytes;
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "application/json");
  request.headers.set("Authorization", "Bearer " + accessToken);
  request.headers.set(account::kAppVersionHeader, app.version);
  request.headers.set(account::kAppBuildHeader, app.build);
  // The values are positional and must follow the order of the struct's fields; all are texts, so
  // a swap would still compile.
  const RuntimeComponentDownloadTicketRequest body{identity.deviceIdHash, release.componentID.rawValue(),
                                                   release.artifactKey, release.checksumSHA256};
  // Slashes are written as "\/", which a JSON parser reads as a plain slash.
  request.body = Json::write(body.encode(), {.style = Json::Style::compact, .escapeSlashes = true});
  return request;
}

RuntimeComponentDownloadTicket RuntimeComponentClient::requestDownloadTicket(const RuntimeComponentRelease& release,
                                                                             const std::string& accessToken,
                                                                             const DeviceIdentity& identity,
                                                                             std::stop_token stop) const {
  account::ServiceHTTPResponse answer = transport_->data(makeDownloadTicketRequest(release, accessToken, identity), stop);
  // There is no retry here, and Retry-After is passed on as parsed, without the clamp the feed
  // applies.
  if (!isSuccess(answer.response.statusCode)) {
    throw RuntimeComponentTicketHTTPError(answer.response.statusCode, release.componentID.rawValue(),
                                          retryAfterSeconds(answer.response));
  }
  return RuntimeComponentWire::decodeTicketResponse(answer.body);
}

// An absent header and an unreadable one give the same empty result.
std::optional<long long> RuntimeComponentClient::retryAfterSeconds(const net::HTTPURLResponse& response) {
  auto value = response.headers.value("Retry-After");
  if (!value) return std::nullopt;
  return retryAfterSeconds(*value);
}

// Accepts whole seconds only: " 120 " gives 120 and "+30" gives 30, while "1.5" and the date form
// of the header give nothing. A negative number such as "-5" is returned as it is.
std::optional<long long> RuntimeComponentClient::retryAfterSeconds(std::string_view value) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && blank(value.front())) value.remove_prefix(1);
  while (!value.empty() && blank(value.back())) value.remove_suffix(1);
  // from_chars does not take a leading plus, so it is removed here. A second sign is refused,
  // since "+-5" would otherwise be read as -5.
  if (!value.empty() && value.front() == '+') {
    value.remove_prefix(1);
    if (!value.empty() && (value.front() == '-' || value.front() == '+')) return std::nullopt;
  }
  // Also reached by a lone "+", which is empty once its sign is removed.
  if (value.empty()) return std::nullopt;
  long long seconds = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // A number too large for long long sets the error, and trailing text such as the "s" in "30s"
  // leaves end short of the value's end; both are refused.
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return seconds;
}

}  // namespace kelmar::components
