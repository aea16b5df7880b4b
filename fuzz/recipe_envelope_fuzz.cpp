// The recipe catalog envelope as the service answers it and the cache file holds it:
// the answer's and the envelope's decoders, whose decoded form survives a rewrite, and
// the verifier's envelope steps (strict base64, key, digest, signature) over it.
#include "FuzzSupport.h"
#include "base/Json.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeClient.h"
#include "recipes/CompatibilityRecipeError.h"

using namespace kelmar;
using namespace kelmar::recipes;

namespace {

// Trusts one fixed key under the ID the seeds name; no input carries its signature,
// so every envelope ends at one of the envelope steps.
const CompatibilityRecipeCatalogVerifier& verifier() {
  static const CompatibilityRecipeCatalogVerifier trusted{"prod", {{"fuzz-key", std::vector<unsigned char>(32, 7)}}};
  return trusted;
}

void verifyEnvelope(const CompatibilityRecipeCatalogEnvelope& envelope) {
  try {
    (void)verifier().verify(envelope, Json::fromUnixSeconds(1'773'532'800));
  } catch (const CompatibilityRecipeError&) {
  } catch (const std::runtime_error&) {  // the signature library refusing the fixed key's bytes
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto text = fuzz::text(data, size);
  if (const auto decoded = decodeStrictBase64(text)) KELMAR_FUZZ_CHECK(decoded->size() <= text.size() / 4 * 3);
  Json::json document;
  try {
    document = Json::parse(text);
  } catch (const Json::DecodingError&) {
    return 0;
  }
  try {
    if (const auto envelope = CompatibilityRecipeClient::decodeAnswer(document)) {
      KELMAR_FUZZ_CHECK(CompatibilityRecipeClient::decodeAnswer(Json::json{{"catalog", encode(*envelope)}}) == envelope);
      verifyEnvelope(*envelope);
    }
  } catch (const Json::DecodingError&) {
  }
  try {
    const auto envelope = decodeCompatibilityRecipeCatalogEnvelope(document);
    KELMAR_FUZZ_CHECK(decodeCompatibilityRecipeCatalogEnvelope(Json::parse(encode(envelope).dump(2))) == envelope);
    verifyEnvelope(envelope);
  } catch (const Json::DecodingError&) {
  }
  return 0;
}
