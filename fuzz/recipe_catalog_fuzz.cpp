// The signed recipe catalog payload: every input is signed here with a key made at
// start, so the whole verification runs over it (shape, canonical form, decoding,
// environment, expiry, allowlist); the catalog decoder's form survives a rewrite, and
// matching takes whatever decodes.
#include <openssl/evp.h>

#include <cstdlib>

#include "FuzzSupport.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeError.h"

using namespace kelmar;
using namespace kelmar::recipes;

namespace {

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

struct Signer {
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) std::abort();
    EVP_PKEY_CTX_free(ctx);
    std::vector<unsigned char> raw(32);
    size_t size = raw.size();
    EVP_PKEY_get_raw_public_key(key, raw.data(), &size);
    verifier = CompatibilityRecipeCatalogVerifier{"prod", {{"fuzz-key", raw}}};
  }
  std::string sign(const std::string& payload) const {
    std::string signature(64, '\0');
    size_t size = signature.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
    EVP_MD_CTX_free(ctx);
    return signature;
  }
  EVP_PKEY* key = nullptr;
  CompatibilityRecipeCatalogVerifier verifier;
};

const Signer& signer() {
  static const Signer made;
  return made;
}

const Date kNow = Json::fromUnixSeconds(1'773'532'800);  // 2026-03-15

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string payload(fuzz::text(data, size));
  for (std::int64_t schema : {1, 2}) {
    const CompatibilityRecipeCatalogEnvelope envelope{schema, 1, "fuzz-key", base64(payload),
                                                      base64(signer().sign(payload)), Sha256::hexOf(payload), ""};
    try {
      const auto catalog = signer().verifier.verify(envelope, kNow);
      // What verifies is canonical, so its bytes are exactly its canonical form.
      KELMAR_FUZZ_CHECK(CompatibilityRecipeCanonicalJSON::data(Json::parse(payload)) == payload);
      KELMAR_FUZZ_CHECK(catalog.revision >= 1 && catalog.recipes.size() <= 1000);
    } catch (const CompatibilityRecipeError&) {
    } catch (const Json::DecodingError&) {   // a payload that is not a JSON object or array
    } catch (const nlohmann::json::exception&) {  // the JSON reader's own errors
    }
  }
  Json::json document;
  try {
    document = Json::parse(payload);
  } catch (const Json::DecodingError&) {
    return 0;
  }
  try {
    const auto catalog = decodeCompatibilityRecipeCatalog(document);
    KELMAR_FUZZ_CHECK(decodeCompatibilityRecipeCatalog(encode(catalog)) == catalog);
    const CompatibilityRecipeMatchContext context{"prod", "1.9", "3", {{620, "7"}}, kNow};
    const auto active = catalog.activeRecipes(context);
    KELMAR_FUZZ_CHECK(catalog.reconciliationRecipes(context, {620}).size() <= active.size());
  } catch (const Json::DecodingError&) {
  }
  return 0;
}
