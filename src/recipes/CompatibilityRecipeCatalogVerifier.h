#pragma once
// Whether a signed recipe catalog envelope is trusted, and the catalog it carries.
// Verification is pure: the envelope, the verifier's configuration and the time.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "recipes/CompatibilityRecipe.h"

namespace kelmar::account {
struct KelmarServiceConfiguration;
}

namespace kelmar::recipes {

struct CompatibilityRecipeCatalogVerifier {
  std::string expectedEnvironment;
  // Raw 32-byte Ed25519 public keys by the key ID an envelope names.
  std::map<std::string, std::vector<unsigned char>> trustedPublicKeys;

  // The configured environment and signing key (no key when either setting is missing
  // or the key is not standard base64).
  static CompatibilityRecipeCatalogVerifier current(const account::KelmarServiceConfiguration& configuration);
  // The process's service configuration.
  static CompatibilityRecipeCatalogVerifier current();

  // The trusted catalog, or throws CompatibilityRecipeError; a trusted key that is not
  // an Ed25519 key and a payload that is not JSON throw their own errors.
  CompatibilityRecipeCatalog verify(const CompatibilityRecipeCatalogEnvelope& envelope, Date now) const;
};

namespace CompatibilityRecipeCanonicalJSON {
// Compact JSON, object keys sorted at every level, slashes unescaped: the one byte
// form a signed payload may take.
std::string data(const nlohmann::json& value);
}  // namespace CompatibilityRecipeCanonicalJSON

// Standard base64, padding required, nothing outside the alphabet; absent otherwise.
std::optional<std::string> decodeStrictBase64(std::string_view text);

}  // namespace kelmar::recipes
