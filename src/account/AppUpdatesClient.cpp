/*
 * Fetches the update policy and the release feed over HTTP and turns their JSON into typed values.
 * Both fetch methods go through fetchJSON, which builds the URL, sends the request, checks the
 * status and parses the body; a decoder for that document then checks the fields. The policy can
 * also be written to and read from a stored form for the cache. Answers and stored form share the
 * release decoder, and a DateRule passed down to it selects how strictly dates are read.
 */
#include "account/AppUpdatesClient.h"

#include <cmath>
#include <limits>

#include "base/Json.h"

namespace kelmar::account {
namespace {

using nlohmann::json;

// Besides the accepted text, the rule decides the error for a bad date: stored raises
// Json::DecodingError, answer raises ServiceClientError::invalidExpiration with the offending
// text.
enum class DateRule {
  // The service's answers: RFC 3339 with or without fractional seconds.
  answer,
  // The cache's stored form: whole seconds only.
  stored,
};

// An explicit null counts the same as a missing key, so callers may use at() once this returns
// true.
bool present(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

void requireObject(const json& value, const char* what) {
  if (!value.is_object()) throw Json::DecodingError(std::string("expected an object for ") + what);
}

// A missing key or a value that is not a string fails in Json::required under both rules; only the
// date text itself is judged by the rule.
async::WallTime decodeDate(const json& object, const char* key, DateRule rule) {
  std::string text = Json::required<std::string>(object, key);
  if (rule == DateRule::stored) {
    // The parser takes fractional seconds too, so the "." is looked for first:
    // "2024-05-01T10:00:00Z" is accepted, "2024-05-01T10:00:00.5Z" is refused.
    auto date = text.find('.') == std::string::npos ? Json::parseISO8601(text) : std::nullopt;
    if (!date) throw Json::DecodingError(std::string("bad date for \"") + key + "\"");
    return *date;
  }
  auto date = Json::parseISO8601(text);
  if (!date) throw ServiceClientError::invalidExpiration(text);
  return *date;
}

// Absent and unusable are kept apart: a missing or null value gives nullopt, while one that is not
// a whole number fitting int64_t throws and so fails the enclosing document.
std::optional<int64_t> optionalInt64(const json& object, const char* key) {
  if (!present(object, key)) return std::nullopt;
  if (auto number = Json::wholeNumber<int64_t>(object.at(key))) return number;
  throw Json::DecodingError(std::string("expected a whole number for \"") + key + "\"");
}

// A text that does not parse as a URL is an error, not an absent value, so a release with a broken
// download address is refused as a whole.
std::optional<net::URL> optionalURL(const json& object, const char* key) {
  auto text = Json::optional<std::string>(object, key);
  if (!text) return std::nullopt;
  auto url = net::URL::parse(*text);
  if (!url) throw Json::DecodingError(std::string("invalid URL for \"") + key + "\"");
  return url;
}

// Reads one release object for both the answers and the cache. The first field that does not fit
// throws, so a caller never receives a partly filled release. A field added here also needs a line
// in encodeRelease, or it is lost when the policy is cached.
AppRelease decodeRelease(const json& value, DateRule rule) {
  requireObject(value, "a release");
  AppRelease r;
  r.id = Json::required<std::string>(value, "id");
  r.platform = Json::required<std::string>(value, "platform");
  r.channel = Json::required<std::string>(value, "channel");
  r.version = Json::required<std::string>(value, "version");
  r.buildNumber = Json::optional<std::string>(value, "buildNumber");
  r.title = Json::required<std::string>(value, "title");
  r.notesMarkdown = Json::required<std::string>(value, "notesMarkdown");
  r.releasedAt = decodeDate(value, "releasedAt", rule);
  r.isCurrent = Json::required<bool>(value, "isCurrent");
  r.isLatest = Json::required<bool>(value, "isLatest");
  r.isCritical = Json::required<bool>(value, "isCritical");
  r.minimumSupportedVersion = Json::optional<std::string>(value, "minimumSupportedVersion");
  r.downloadURL = optionalURL(value, "downloadURL");
  r.sizeBytes = optionalInt64(value, "sizeBytes");
  r.checksumSHA256 = Json::optional<std::string>(value, "checksumSHA256");
  return r;
}

std::optional<AppRelease> optionalRelease(const json& object, const char* key, DateRule rule) {
  if (!present(object, key)) return std::nullopt;
  return decodeRelease(object.at(key), rule);
}

// Counterpart of decodeRelease under DateRule::stored. The date is written in whole seconds, so a
// release time that came with a fraction does not compare equal after a round trip through the
// cache.
json encodeRelease(const AppRelease& r) {
  json out = {
      {"id", r.id},
      {"platform", r.platform},
      {"channel", r.channel},
      {"version", r.version},
      {"title", r.title},
      {"notesMarkdown", r.notesMarkdown},
      {"releasedAt", Json::iso8601(r.releasedAt)},
      {"isCurrent", r.isCurrent},
      {"isLatest", r.isLatest},
      {"isCritical", r.isCritical},
  };
  Json::setOptional(out, "buildNumber", r.buildNumber);
  Json::setOptional(out, "minimumSupportedVersion", r.minimumSupportedVersion);
  if (r.downloadURL) out["downloadURL"] = r.downloadURL->absoluteString();
  Json::setOptional(out, "sizeBytes", r.sizeBytes);
  Json::setOptional(out, "checksumSHA256", r.checksumSHA256);
  return out;
}

}  // namespace

// ---- stored form

namespace AppUpdatePolicyStoredForm {

// Absent values leave no key behind, which decode reads back as absent. The chosen release is
// stored under "latest", whichever key of the service's answer it came from.
json encode(const AppUpdatePolicy& policy) {
  json out = {{"platform", policy.platform}, {"channel", policy.channel}};
  Json::setOptional(out, "minimumSupportedVersion", policy.minimumSupportedVersion);
  Json::setOptional(out, "minimumSupportedBuild", policy.minimumSupportedBuild);
  if (policy.latest) out["latest"] = encodeRelease(*policy.latest);
  if (policy.supabaseAuth) out["supabaseAuth"] = policy.supabaseAuth->toJSON();
  return out;
}

AppUpdatePolicy decode(const json& value) {
  requireObject(value, "the update policy");
  AppUpdatePolicy policy;
  policy.platform = Json::required<std::string>(value, "platform");
  policy.channel = Json::required<std::string>(value, "channel");
  policy.minimumSupportedVersion = Json::optional<std::string>(value, "minimumSupportedVersion");
  policy.minimumSupportedBuild = Json::optional<std::string>(value, "minimumSupportedBuild");
  policy.latest = optionalRelease(value, "latest", DateRule::stored);
  // The strict reader is used here, so sign-in settings that do not fit fail the whole stored
  // policy; decodePolicyAnswer goes through the lenient type instead.
  if (present(value, "supabaseAuth")) policy.supabaseAuth = ServedSupabaseAuth::fromJSON(value.at("supabaseAuth"));
  return policy;
}

}  // namespace AppUpdatePolicyStoredForm

// ---- errors

AppUpdatesClientError::AppUpdatesClientError(Case c, int statusCode)
    : Error("Kelmar.AppUpdatesClientError", static_cast<long>(c)), case_(c), statusCode_(statusCode) {}

AppUpdatesClientError AppUpdatesClientError::httpStatus(int statusCode) { return {Case::httpStatus, statusCode}; }
// No status exists in this case; the fixed 0 keeps two such errors equal under operator==, which
// compares the status as well.
AppUpdatesClientError AppUpdatesClientError::invalidResponse() { return {Case::invalidResponse, 0}; }

std::string AppUpdatesClientError::description() const {
  if (case_ == Case::httpStatus) return "The update service answered with HTTP status " + std::to_string(statusCode_) + ".";
  return "The update service address could not be formed.";
}

// ---- client

AppUpdatesClient::AppUpdatesClient(net::URL baseURL, std::shared_ptr<const ServiceHTTPTransporting> transport)
    : baseURL_(std::move(baseURL)), transport_(std::move(transport)) {}

// Differs from the stored form's decode in three ways: dates may carry fractions, the release may
// come under any of three keys, and "supabaseAuth" is read leniently.
AppUpdatePolicy AppUpdatesClient::decodePolicyAnswer(const json& value) {
  requireObject(value, "the update policy");
  AppUpdatePolicy policy;
  policy.platform = Json::required<std::string>(value, "platform");
  policy.channel = Json::required<std::string>(value, "channel");
  policy.minimumSupportedVersion = Json::optional<std::string>(value, "minimumSupportedVersion");
  policy.minimumSupportedBuild = Json::optional<std::string>(value, "minimumSupportedBuild");
  // Every release object is read, so a malformed one fails the document even when an
  // earlier one is chosen.
  auto latestRelease = optionalRelease(value, "latestRelease", DateRule::answer);
  auto requiredRelease = optionalRelease(value, "requiredRelease", DateRule::answer);
  auto latest = optionalRelease(value, "latest", DateRule::answer);
  // The first one present wins, in the order latestRelease, requiredRelease, latest. With only
  // requiredRelease and latest in the answer, for example, policy.latest becomes requiredRelease.
  policy.latest = latestRelease ? latestRelease : requiredRelease ? requiredRelease : latest;
  if (present(value, "supabaseAuth")) policy.supabaseAuth = LenientServedSupabaseAuth::fromJSON(value.at("supabaseAuth")).value;
  return policy;
}

AppReleaseFeed AppUpdatesClient::decodeFeedAnswer(const json& value) {
  requireObject(value, "the release feed");
  AppReleaseFeed feed;
  feed.platform = Json::required<std::string>(value, "platform");
  feed.channel = Json::required<std::string>(value, "channel");
  feed.latest = optionalRelease(value, "latest", DateRule::answer);
  // The list itself is mandatory: a missing or null "releases" throws, whereas an empty array
  // gives a feed without releases.
  if (!present(value, "releases")) throw Json::DecodingError("missing key \"releases\"");
  const json& releases = value.at("releases");
  if (!releases.is_array()) throw Json::DecodingError("expected an array for \"releases\"");
  // One malformed entry fails the whole feed; none is skipped. The order of the array is kept.
  for (const json& entry : releases) feed.releases.push_back(decodeRelease(entry, DateRule::answer));
  return feed;
}

json AppUpdatesClient::fetchJSON(const std::string& path, const std::vector<std::pair<std::string, std::string>>& query,
                                 double timeout, std::stop_token stop) const {
  // The finished address is turned into text and parsed again, so one that cannot be parsed ends
  // in invalidResponse before any request is sent.
  std::string text = baseURL_.appendingPathComponent(path).replacingQueryItems(query).absoluteString();
  auto url = net::URL::parse(text);
  if (!url) throw AppUpdatesClientError::invalidResponse();

  net::URLRequest request;
  request.url = url->absoluteString();
  request.method = "GET";
  request.headers.set("Accept", "application/json");
  request.timeoutInterval = timeout;
  // A locally cached answer is bypassed, so the caller sees what the service says now.
  request.cachePolicy = net::URLRequest::CachePolicy::reloadIgnoringLocalCacheData;
  // The update policy is a small document.
  request.maxBodyBytes = 1024 * 1024;

  ServiceHTTPResponse answer = transport_->data(request, stop);
  int status = answer.response.statusCode;
  // Checked before the body is parsed, so an error page in HTML is reported by its status and not
  // as bad JSON. Anything outside 200 to 299 is refused, a 304 included.
  if (status < 200 || status > 299) throw AppUpdatesClientError::httpStatus(status);
  return Json::parse(answer.body);
}

AppUpdatePolicy AppUpdatesClient::fetchUpdatePolicy(const std::string& platform, const std::string& channel,
                                                    std::optional<double> timeout, std::stop_token stop) const {
  json body = fetchJSON("v1/app/update-policy", {{"platform", platform}, {"channel", channel}}, timeout.value_or(15.0),
                        stop);
  return decodePolicyAnswer(body);
}

AppReleaseFeed AppUpdatesClient::fetchReleases(const std::string& platform, const std::string& channel,
                                               const std::string& locale, int limit, std::stop_token stop) const {
  // The limit is sent as given, without a range check, and decodeFeedAnswer does not cut a longer
  // list down to it.
  json body = fetchJSON("v1/app/releases",
                        {{"platform", platform}, {"channel", channel}, {"locale", locale}, {"limit", std::to_string(limit)}},
                        15.0, stop);
  return decodeFeedAnswer(body);
}

}  // namespace kelmar::account
