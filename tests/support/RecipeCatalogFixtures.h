/*
 * Builds what a catalog verifier and a catalog store take in: a key, catalog and recipe JSON, and
 * the envelopes made from them. The usual path starts with a SigningKey, fills the `recipes` array
 * of catalogJSON, turns it into an envelope with signedEnvelope, and hands that to a verifier
 * trusting the same key or to the store through cache. The last two helpers bypass JSON and
 * signing and fill the recipe structs directly.
 */
#pragma once
// Signed recipe catalogs for tests: a fresh Ed25519 key per fixture, catalogs written
// in the canonical byte form, and envelopes cached the way the refresh accepts them.
#include <openssl/evp.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/Json.h"
#include "base/Sha256.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"

namespace kelmar::recipes::testing {

inline std::string base64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes and then a zero byte,
  // which the extra 1 makes room for. A 64-byte signature gets 4 * 22 + 1 = 89 bytes, and the
  // resize below keeps 88.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// Owns the key and frees it in the destructor. The deleted copy keeps two objects from freeing the
// same key and also suppresses the move, so the helpers below take it by reference.
class SigningKey {
 public:
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_) != 1)
      throw std::runtime_error("Ed25519 key generation failed");
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(key_); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  std::vector<unsigned char> publicKey() const {
    std::vector<unsigned char> raw(32);
    size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key_, raw.data(), &size);
    return raw;
  }
  std::string sign(const std::string& payload) const {
    std::string signature(64, '\0');
    size_t size = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes internally, hence the null digest type, and signs the whole message in one
    // call, so there is no update step.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    EVP_MD_CTX_free(ctx);
    signature.resize(size);
    return signature;
  }

 private:
  // Must start as null: EVP_PKEY_keygen then allocates the key itself.
  EVP_PKEY* key_ = nullptr;
};

// Shared by verifierFor and envelopeFor whatever the key. An envelope signed with a second
// SigningKey therefore still names an id the verifier knows, and only its signature does not fit.
inline const char* kKeyID = "test-key-1";

// The verifier trusting `key` for `environment`.
inline CompatibilityRecipeCatalogVerifier verifierFor(const SigningKey& key, const std::string& environment = "prod") {
  return CompatibilityRecipeCatalogVerifier{environment, {{kKeyID, key.publicKey()}}};
}

// A schema 2 catalog root with no recipes yet.
inline nlohmann::json catalogJSON(std::int64_t revision, const std::string& issuedAt, const std::string& expiresAt,
                                  const std::string& environment = "prod") {
  return nlohmann::json{{"schemaVersion", 2}, {"environment", environment}, {"platform", "macos"},
                        {"channel", "stable"}, {"revision", revision},      {"issuedAt", issuedAt},
                        {"expiresAt", expiresAt}, {"recipes", nlohmann::json::array()}};
}

// An installed-only schema 2 recipe for `appID` with `actions`.
inline nlohmann::json recipeJSON(const std::string& id, const std::string& appID, nlohmann::json actions) {
  return nlohmann::json{{"id", id},
                        {"version", 1},
                        {"status", "active"},
                        {"steamAppID", appID},
                        {"applicationPolicy", "installedOnly"},
                        {"actions", std::move(actions)}};
}

inline nlohmann::json backendAction(const std::string& backend) {
  return nlohmann::json{{"type", "graphics.backend.prefer"}, {"backend", backend}};
}
inline nlohmann::json webView2Action() {
  return nlohmann::json{{"type", "runtime.dependency.require"}, {"dependency", "webview2_evergreen"}};
}

// The envelope signing `payload` as it stands (callers pass canonical bytes, or not).
inline CompatibilityRecipeCatalogEnvelope envelopeFor(const SigningKey& key, const std::string& payload,
                                                      std::int64_t revision, std::int64_t schemaVersion = 2) {
  // The signature and the hash cover the raw payload, not its base64 text. The revision and schema
  // version come from the arguments and are not compared with the payload, so a caller can make
  // envelope and catalog disagree.
  return CompatibilityRecipeCatalogEnvelope{schemaVersion, revision, kKeyID, base64(payload),
                                            base64(key.sign(payload)), Sha256::hexOf(payload),
                                            "2026-03-01T00:00:00Z"};
}

inline CompatibilityRecipeCatalogEnvelope signedEnvelope(const SigningKey& key, const nlohmann::json& catalog) {
  // at() throws when the catalog lacks either number, so a catalog without them cannot be wrapped
  // here; envelopeFor can do it.
  return envelopeFor(key, CompatibilityRecipeCanonicalJSON::data(catalog), catalog.at("revision").get<std::int64_t>(),
                     catalog.at("schemaVersion").get<std::int64_t>());
}

// Caches an accepted envelope, then raises the trusted revision to it, as the refresh does.
inline void cache(const CompatibilityRecipeCatalogStore& store, const CompatibilityRecipeCatalogEnvelope& envelope,
                  const std::string& environment = "prod") {
  store.save(envelope, environment);
  store.saveTrustedRevision(envelope, environment);
}

// A per-executable app policy action, and a recipe of one game holding actions.
inline CompatibilityRecipeAction appPolicyAction(CompatibilityRecipeAction::AppPolicy policy,
                                                 std::optional<bool> enabled,
                                                 std::optional<std::string> path = std::nullopt) {
  CompatibilityRecipeAction action;
  action.type = CompatibilityRecipeAction::ActionType::appPolicy;
  action.policy = policy;
  action.enabled = enabled;
  action.executablePath = std::move(path);
  return action;
}

inline CompatibilityRecipe recipeOfApp(std::string appID, std::vector<CompatibilityRecipeAction> actions) {
  CompatibilityRecipe recipe;
  // Built before appID is moved from on the next line: "620" gives the id "r-620".
  recipe.id = "r-" + appID;
  recipe.steamAppID = std::move(appID);
  recipe.actions = std::move(actions);
  return recipe;
}

}  // namespace kelmar::recipes::testing
