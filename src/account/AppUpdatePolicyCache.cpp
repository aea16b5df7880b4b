/*
 * Keeps one update policy on disk as JSON, together with its fetch time and the service scope it
 * came from. Saving wraps the policy, the time and the store's own scope into an entry, encodes it
 * and replaces the file. Loading decodes the file and hands the policy out only when the entry's
 * scope matches the store's. A missing file or a foreign scope gives no policy, while a damaged
 * file raises an exception.
 */
#include "account/AppUpdatePolicyCache.h"

#include "base/Text.h"
#include "core/AppPaths.h"
#include "base/AtomicFile.h"
#include "base/Json.h"

namespace kelmar::account {

AppUpdatePolicyCacheScope AppUpdatePolicyCacheScope::of(const KelmarServiceConfiguration& configuration) {
  return {configuration.appEnvironment, configuration.apiBaseURL};
}

std::string AppUpdatePolicyCacheScope::normalizedEnvironment() const {
  return Text::lowercased(Text::trimmed(appEnvironment));
}

std::string AppUpdatePolicyCacheScope::normalizedAPIBaseURL() const {
  std::string text = apiBaseURL.removingQueryAndFragment().absoluteString();
  size_t start = text.find_first_not_of('/');
  if (start == std::string::npos) return {};
  size_t end = text.find_last_not_of('/');
  return text.substr(start, end - start + 1);
}

// Looser than operator==: " Production " and "production" match here. The URL text is not
// lower-cased, so a different case in its path still separates two scopes.
bool AppUpdatePolicyCacheScope::matches(const AppUpdatePolicyCacheScope& other) const {
  return Text::canonicallyEqual(normalizedEnvironment(), other.normalizedEnvironment()) &&
         Text::canonicallyEqual(normalizedAPIBaseURL(), other.normalizedAPIBaseURL());
}

AppUpdatePolicyCacheStore::AppUpdatePolicyCacheStore(std::filesystem::path cacheURL, AppUpdatePolicyCacheScope scope)
    : cacheURL_(std::move(cacheURL)), scope_(std::move(scope)) {}

AppUpdatePolicyCacheStore AppUpdatePolicyCacheStore::standard() {
  return {core::AppPaths::appUpdatePolicyCacheURL(),
          AppUpdatePolicyCacheScope::of(KelmarServiceConfiguration::current())};
}

nlohmann::json AppUpdatePolicyCacheStore::encode(const AppUpdatePolicyCacheEntry& entry) {
  nlohmann::json out = {{"policy", AppUpdatePolicyStoredForm::encode(entry.policy)},
                        {"fetchedAt", Json::iso8601(entry.fetchedAt)}};
  if (entry.scope)
    out["scope"] = {{"appEnvironment", entry.scope->appEnvironment},
                    {"apiBaseURL", entry.scope->apiBaseURL.absoluteString()}};
  return out;
}

AppUpdatePolicyCacheEntry AppUpdatePolicyCacheStore::decode(const nlohmann::json& value) {
  if (!value.is_object()) throw Json::DecodingError("expected an object for the update-policy cache");
  auto it = value.find("policy");
  if (it == value.end() || it->is_null()) throw Json::DecodingError("missing key \"policy\"");
  AppUpdatePolicyCacheEntry entry{AppUpdatePolicyStoredForm::decode(*it), Json::requiredWholeSecondDateISO(value, "fetchedAt"),
                                  std::nullopt};
  // A missing or null scope is accepted and leaves the entry without one, which loadPolicy then
  // treats as no match. A scope that is present but malformed fails the whole entry.
  auto scope = value.find("scope");
  if (scope != value.end() && !scope->is_null()) {
    if (!scope->is_object()) throw Json::DecodingError("expected an object for \"scope\"");
    auto url = net::URL::parse(Json::required<std::string>(*scope, "apiBaseURL"));
    if (!url) throw Json::DecodingError("invalid URL for \"apiBaseURL\"");
    entry.scope = AppUpdatePolicyCacheScope{Json::required<std::string>(*scope, "appEnvironment"), *url};
  }
  return entry;
}

std::optional<AppUpdatePolicy> AppUpdatePolicyCacheStore::loadPolicy() const {
  std::error_code ec;
  // With the error code overload, a check that fails counts as "no file" instead of throwing.
  if (!std::filesystem::exists(cacheURL_, ec)) return std::nullopt;
  auto entry = decode(Json::parse(AtomicFile::read(cacheURL_)));
  // The scope is compared after decoding, so a malformed file throws even when it belongs to
  // another scope.
  if (!entry.scope || !entry.scope->matches(scope_)) return std::nullopt;
  return std::move(entry.policy);
}

void AppUpdatePolicyCacheStore::savePolicy(const AppUpdatePolicy& policy, async::WallTime now) const {
  std::filesystem::create_directories(cacheURL_.parent_path());
  AppUpdatePolicyCacheEntry entry{policy, now, scope_};
  AtomicFile::write(cacheURL_, Json::write(encode(entry), {Json::Style::pretty, true}));
}

}  // namespace kelmar::account
