#include "host/AppleGraphicsPolicy.h"

#include "account/AppUpdatesClient.h"
#include "base/Text.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "core/AppPaths.h"

namespace kelmar::host {

using nlohmann::json;

namespace {

enum class DateForm { answer, stored };

void requireObject(const json& value, const char* what) {
  if (!value.is_object()) throw Json::DecodingError(std::string("expected an object for ") + what);
}

async::WallTime decodeDate(const json& object, const char* key, DateForm form) {
  const std::string text = Json::required<std::string>(object, key);
  if (form == DateForm::stored) {
    auto date = text.find('.') == std::string::npos ? Json::parseISO8601(text) : std::nullopt;
    if (!date) throw Json::DecodingError(std::string("bad date for \"") + key + "\"");
    return *date;
  }
  auto date = Json::parseISO8601(text);
  if (!date) throw account::ServiceClientError::invalidExpiration(text);
  return *date;
}

int64_t decodeInt64(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) throw Json::DecodingError(std::string("missing key \"") + key + "\"");
  if (auto number = Json::integerNumber<int64_t>(*it)) return *number;
  throw Json::DecodingError(std::string("expected a whole number for \"") + key + "\"");
}

AppleGraphicsPolicy decode(const json& value, DateForm form) {
  requireObject(value, "the Apple graphics policy");
  const std::string url = Json::required<std::string>(value, "officialDownloadURL");
  auto parsed = net::URL::parse(url);
  if (!parsed || !parsed->scheme()) throw Json::DecodingError("invalid URL for \"officialDownloadURL\"");
  return AppleGraphicsPolicy{Json::required<std::string>(value, "environment"),
                             Json::required<std::string>(value, "platform"),
                             Json::required<std::string>(value, "channel"),
                             decodeInt64(value, "revision"),
                             Json::required<std::string>(value, "minimumVersion"),
                             Json::required<std::string>(value, "recommendedVersion"),
                             *parsed,
                             Json::required<std::string>(value, "releaseLabel"),
                             decodeDate(value, "publishedAt", form)};
}

// The absolute text without any "/" at either end.
std::string normalizedBaseURL(const net::URL& url) {
  const std::string& text = url.absoluteString();
  size_t start = text.find_first_not_of('/');
  if (start == std::string::npos) return {};
  size_t end = text.find_last_not_of('/');
  return text.substr(start, end - start + 1);
}

}  // namespace

AppleGraphicsPolicy AppleGraphicsPolicy::decodeAnswer(const json& value) { return decode(value, DateForm::answer); }
AppleGraphicsPolicy AppleGraphicsPolicy::decodeStored(const json& value) { return decode(value, DateForm::stored); }

json AppleGraphicsPolicy::encodeStored() const {
  return {{"environment", environment},
          {"platform", platform},
          {"channel", channel},
          {"revision", revision},
          {"minimumVersion", minimumVersion},
          {"recommendedVersion", recommendedVersion},
          {"officialDownloadURL", officialDownloadURL.absoluteString()},
          {"releaseLabel", releaseLabel},
          {"publishedAt", Json::iso8601(publishedAt)}};
}

// ---- client

AppleGraphicsPolicyClient::AppleGraphicsPolicyClient(net::URL baseURL,
                                                     std::shared_ptr<const account::ServiceHTTPTransporting> transport)
    : baseURL_(std::move(baseURL)), transport_(std::move(transport)) {}

AppleGraphicsPolicyClient AppleGraphicsPolicyClient::standard() {
  return {account::KelmarServiceConfiguration::current().apiBaseURL,
          std::make_shared<account::ServiceHTTPTransport>()};
}

AppleGraphicsPolicy AppleGraphicsPolicyClient::fetchPolicy(std::optional<double> timeout, std::stop_token stop) const {
  const std::string text =
      baseURL_.appendingPathComponent(kPath).replacingQueryItems({{"platform", "macos"}, {"channel", "stable"}})
          .absoluteString();
  auto url = net::URL::parse(text);
  if (!url || !url->scheme()) throw account::AppUpdatesClientError::invalidResponse();

  net::URLRequest request;
  request.url = url->absoluteString();
  request.method = "GET";
  request.headers.set("Accept", "application/json");
  request.timeoutInterval = timeout.value_or(kDefaultTimeout);
  request.cachePolicy = net::URLRequest::CachePolicy::useProtocolCachePolicy;
  // The graphics policy is a small document.
  request.maxBodyBytes = 1024 * 1024;

  const account::ServiceHTTPResponse answer = transport_->data(request, stop);
  const int status = answer.response.statusCode;
  if (status < 200 || status > 299) throw account::AppUpdatesClientError::httpStatus(status);
  const json envelope = Json::parse(answer.body);
  requireObject(envelope, "the Apple graphics policy answer");
  auto it = envelope.find("policy");
  if (it == envelope.end() || it->is_null()) throw Json::DecodingError("missing key \"policy\"");
  return AppleGraphicsPolicy::decodeAnswer(*it);
}

// ---- cache

AppleGraphicsPolicyCacheStore::AppleGraphicsPolicyCacheStore(std::filesystem::path cacheURL,
                                                             const account::KelmarServiceConfiguration& configuration)
    : cacheURL_(std::move(cacheURL)),
      environment_(configuration.appEnvironment),
      apiBaseURL_(configuration.apiBaseURL) {}

AppleGraphicsPolicyCacheStore AppleGraphicsPolicyCacheStore::standard() {
  return {core::AppPaths::appleGraphicsPolicyCacheURL(), account::KelmarServiceConfiguration::current()};
}

std::optional<AppleGraphicsPolicy> AppleGraphicsPolicyCacheStore::loadPolicy() const {
  std::error_code ec;
  if (!std::filesystem::exists(cacheURL_, ec)) return std::nullopt;
  const json entry = Json::parse(AtomicFile::read(cacheURL_));
  requireObject(entry, "the Apple graphics policy cache");
  auto policyValue = entry.find("policy");
  if (policyValue == entry.end() || policyValue->is_null()) throw Json::DecodingError("missing key \"policy\"");
  AppleGraphicsPolicy policy = AppleGraphicsPolicy::decodeStored(*policyValue);
  decodeDate(entry, "fetchedAt", DateForm::stored);
  const std::string environment = Json::required<std::string>(entry, "environment");
  auto apiBaseURL = net::URL::parse(Json::required<std::string>(entry, "apiBaseURL"));
  if (!apiBaseURL) throw Json::DecodingError("invalid URL for \"apiBaseURL\"");

  if (Text::lowercased(environment) != Text::lowercased(environment_)) return std::nullopt;
  if (normalizedBaseURL(*apiBaseURL) != normalizedBaseURL(apiBaseURL_)) return std::nullopt;
  return policy;
}

void AppleGraphicsPolicyCacheStore::savePolicy(const AppleGraphicsPolicy& policy, async::WallTime now) const {
  std::filesystem::create_directories(cacheURL_.parent_path());
  const json entry = {{"policy", policy.encodeStored()},
                      {"fetchedAt", Json::iso8601(now)},
                      {"environment", environment_},
                      {"apiBaseURL", apiBaseURL_.absoluteString()}};
  AtomicFile::write(cacheURL_, Json::write(entry, {Json::Style::pretty, true}));
}

}  // namespace kelmar::host
