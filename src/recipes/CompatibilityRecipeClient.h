#pragma once
// Fetches the signed recipe catalog envelope for macOS on the stable channel from the
// service (v1/compatibility/recipes), on behalf of the signed-in user. It only
// transports: the refresh verifies and stores what it returns.
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include <nlohmann/json_fwd.hpp>

#include "account/AccessTokenProviding.h"
#include "account/ServiceHTTPTransport.h"
#include "async/Clock.h"
#include "net/URL.h"
#include "recipes/CompatibilityRecipe.h"

namespace kelmar::recipes {

class CompatibilityRecipeCatalogFetching {
 public:
  virtual ~CompatibilityRecipeCatalogFetching() = default;
  // The current envelope, or absent when the service has no catalog for this client.
  virtual std::optional<CompatibilityRecipeCatalogEnvelope> fetchCatalog(std::stop_token stop = {}) const = 0;
};

class CompatibilityRecipeClient final : public CompatibilityRecipeCatalogFetching {
 public:
  static constexpr double kTimeout = 12.0;
  // The most body bytes a catalog answer may have: far above any signed catalog.
  static constexpr std::uint64_t kMaximumCatalogBytes = 8 * 1024 * 1024;

  CompatibilityRecipeClient(net::URL baseURL, std::shared_ptr<const account::ServiceHTTPTransporting> transport,
                            std::shared_ptr<account::AccessTokenProviding> tokenProvider,
                            async::Clock& clock = async::SystemClock::shared());

  // The configured service, the service transport over the shared session, and the
  // stored sign-in session's tokens.
  static CompatibilityRecipeClient standard();

  // One GET, no retry. Throws CompatibilityRecipeError authenticationRequired (no token
  // or an empty one: nothing is sent) or invalidResponse (the address cannot be formed,
  // or a status outside 200 to 299); the token provider's and the transport's errors
  // unchanged; Json::DecodingError for a body that does not fit.
  std::optional<CompatibilityRecipeCatalogEnvelope> fetchCatalog(std::stop_token stop = {}) const override;

  // The answer's "catalog" (missing or null: absent); other keys are ignored. Throws
  // Json::DecodingError.
  static std::optional<CompatibilityRecipeCatalogEnvelope> decodeAnswer(const nlohmann::json& body);

  const net::URL& baseURL() const { return baseURL_; }

 private:
  net::URL baseURL_;
  std::shared_ptr<const account::ServiceHTTPTransporting> transport_;
  std::shared_ptr<account::AccessTokenProviding> tokenProvider_;
  async::Clock* clock_;
};

}  // namespace kelmar::recipes
