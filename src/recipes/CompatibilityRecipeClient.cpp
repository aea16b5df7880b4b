/*
 * Asks the service for the current catalog envelope with one authenticated GET and decodes the
 * answer. The access token is obtained first, then the URL and request are built, sent through the
 * transport and the body handed to `decodeAnswer`. The envelope comes back unverified, so it must
 * pass the catalog verifier before its recipes are used.
 */
#include "recipes/CompatibilityRecipeClient.h"

#include "account/AuthSessionStore.h"
#include "account/KelmarServiceConfiguration.h"
#include "account/RuntimeComponentAppIdentity.h"
#include "account/StoredAuthSessionTokenProvider.h"
#include "account/SupabaseAuthSessionRefresher.h"
#include "base/Json.h"
#include "platform/Bundle.h"
#include "recipes/CompatibilityRecipeError.h"

namespace kelmar::recipes {

using Code = CompatibilityRecipeError::Code;

// The clock is kept as a pointer and not owned, so it must outlive the client; the transport and
// token provider are shared.
CompatibilityRecipeClient::CompatibilityRecipeClient(net::URL baseURL,
                                                     std::shared_ptr<const account::ServiceHTTPTransporting> transport,
                                                     std::shared_ptr<account::AccessTokenProviding> tokenProvider,
                                                     async::Clock& clock)
    : baseURL_(std::move(baseURL)), transport_(std::move(transport)), tokenProvider_(std::move(tokenProvider)), clock_(&clock) {}

CompatibilityRecipeClient CompatibilityRecipeClient::standard() {
  auto tokens = std::make_shared<account::StoredAuthSessionTokenProvider>(
      account::AuthSessionStore::standard(), std::make_shared<account::SupabaseAuthSessionRefresher>(),
      account::kAuthSessionExpirationLeeway);
  return CompatibilityRecipeClient(account::KelmarServiceConfiguration::current().apiBaseURL,
                                   std::make_shared<account::ServiceHTTPTransport>(), std::move(tokens));
}

// No catalog is a normal answer: a missing or null "catalog" gives an absent result, while a body
// that is not an object throws.
std::optional<CompatibilityRecipeCatalogEnvelope> CompatibilityRecipeClient::decodeAnswer(const nlohmann::json& body) {
  if (!body.is_object()) throw Json::DecodingError("expected an object for the recipe catalog answer");
  auto catalog = body.find("catalog");
  if (catalog == body.end() || catalog->is_null()) return std::nullopt;
  return decodeCompatibilityRecipeCatalogEnvelope(*catalog);
}

std::optional<CompatibilityRecipeCatalogEnvelope> CompatibilityRecipeClient::fetchCatalog(std::stop_token stop) const {
  const auto token = tokenProvider_->accessToken(clock_->now(), stop);
  // An empty token is treated like an absent one, so no request goes out with a bare "Bearer ".
  if (!token || token->empty()) throw CompatibilityRecipeError(Code::authenticationRequired);

  const auto url = net::URL::parse(baseURL_.appendingPathComponent("v1/compatibility/recipes")
                                       .replacingQueryItems({{"platform", "macos"}, {"channel", "stable"}})
                                       .absoluteString());
  // Reported as invalidResponse although nothing has been sent yet.
  if (!url) throw CompatibilityRecipeError(Code::invalidResponse);

  const auto identity = account::RuntimeComponentAppIdentity::current(platform::Bundle::main());
  net::URLRequest request;
  request.url = url->absoluteString();
  request.method = "GET";
  // The policy bypasses the local cache, and the Cache-Control header below asks caches along the
  // way to revalidate.
  request.cachePolicy = net::URLRequest::CachePolicy::reloadIgnoringLocalCacheData;
  request.timeoutInterval = kTimeout;
  // The signed catalog is some kilobytes; an answer far beyond it is refused as it comes.
  request.maxBodyBytes = kMaximumCatalogBytes;
  request.headers.set("Accept", "application/json");
  request.headers.set("Cache-Control", "no-cache");
  request.headers.set("Authorization", "Bearer " + *token);
  request.headers.set(account::kAppVersionHeader, identity.version);
  request.headers.set(account::kAppBuildHeader, identity.build);

  const auto answer = transport_->data(request, stop);
  const int status = answer.response.statusCode;
  // Every status outside 200 to 299 ends the same way, so a 401 is reported as invalidResponse and
  // not as authenticationRequired.
  if (status < 200 || status > 299) throw CompatibilityRecipeError(Code::invalidResponse);
  return decodeAnswer(Json::parse(answer.body));
}

}  // namespace kelmar::recipes
