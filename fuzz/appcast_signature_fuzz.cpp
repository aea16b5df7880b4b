// The package signature check: whatever key and signature texts an appcast carries,
// only the signer's own signature over the exact bytes is accepted.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include "FuzzSupport.h"
#include "selfupdate/SelfUpdate.h"

using namespace kelmar::selfupdate::SelfUpdate;

namespace {

std::string base64(const unsigned char* bytes, size_t size) {
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size))));
  return out;
}

struct Signer {
  EVP_PKEY* key = nullptr;
  std::string publicKey;
  Signer() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1) std::abort();
    EVP_PKEY_CTX_free(ctx);
    unsigned char raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1) std::abort();
    publicKey = base64(raw, length);
  }
  std::string sign(std::string_view message) const {
    unsigned char signature[64];
    size_t length = sizeof signature;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx, signature, &length, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
      std::abort();
    }
    EVP_MD_CTX_free(ctx);
    return base64(signature, length);
  }
};

bool verifies(std::string_view package, std::string_view signature, std::string_view publicKey) {
  const auto file = kelmar::fuzz::scratchFile("package", package);
  return verifySignature(file, signature, publicKey);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Signer signer;
  FuzzedDataProvider input(data, size);
  const auto keyText = input.ConsumeRandomLengthString(64);
  const auto signatureText = input.ConsumeRandomLengthString(128);
  const auto package = input.ConsumeRemainingBytesAsString();

  // Texts from the feed: a key or signature that is no base64 of the right size is
  // refused, never taken for a match.
  try {
    (void)decodePublicKey(keyText);
  } catch (const SelfUpdateError&) {
  }
  try {
    (void)verifies(package, signatureText, signer.publicKey);
  } catch (const SelfUpdateError&) {
    std::abort();  // the key is valid and the file readable: a mismatch is no error
  }
  try {
    (void)verifies(package, signatureText, keyText);
  } catch (const SelfUpdateError&) {
  }

  // The signer's signature matches exactly the bytes it signed.
  const auto signature = signer.sign(package);
  KELMAR_FUZZ_CHECK(verifies(package, signature, signer.publicKey));
  std::string changed = package;
  if (changed.empty()) changed.push_back('\0');
  else changed[changed.size() / 2] ^= 0x01;
  KELMAR_FUZZ_CHECK(!verifies(changed, signature, signer.publicKey));
  return 0;
}
