/*
 * Supplies the updater tests with real signatures and feed text, so that checks run against true
 * cryptography instead of stubs. A SigningKey owns one key pair; its public half goes into the
 * updater's configuration, and its signatures go into FeedItem values that appcast turns into XML.
 * Keys and signatures both leave as base64 text. Each SigningKey is independent, so a second one
 * can play a signer the updater does not know.
 */
#pragma once
// Test helpers for the self-update layer: a freshly generated Ed25519 signing key and
// appcast documents built from items.
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::testing::SelfUpdateTestKit {

inline std::string base64(const unsigned char* data, size_t size) {
  // Base64 turns each started group of 3 bytes into 4 characters: a 32 byte key gives 44 and a 64
  // byte signature gives 88. The closing NUL that OpenSSL also writes lands on the string's own
  // terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<size_t>(n));
  return out;
}

class SigningKey {
 public:
  SigningKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_) != 1) {
      throw std::runtime_error("Ed25519 key generation failed");
    }
    EVP_PKEY_CTX_free(ctx);
  }
  ~SigningKey() { EVP_PKEY_free(key_); }
  // The class frees a raw pointer, so a copy would free the same key twice.
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  std::string publicKeyBase64() const {
    unsigned char raw[32];
    size_t len = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key_, raw, &len) != 1) throw std::runtime_error("no public key");
    return base64(raw, len);
  }

  std::string signBase64(std::string_view data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char signature[64];
    size_t len = sizeof signature;
    // Ed25519 hashes internally, so no digest is named and the data goes through in a single call.
    const bool ok = EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_) == 1 &&
                    EVP_DigestSign(ctx, signature, &len, reinterpret_cast<const unsigned char*>(data.data()),
                                   data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("signing failed");
    return base64(signature, len);
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

struct FeedItem {
  std::string version;
  std::optional<std::string> shortVersion;
  std::optional<std::string> url;
  std::optional<std::string> signature;
  std::optional<size_t> length;
};

inline std::string appcast(const std::vector<FeedItem>& items) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">\n"
      "  <channel>\n    <title>Kelmar</title>\n";
  for (const auto& item : items) {
    xml += "    <item>\n      <title>Version " + item.shortVersion.value_or(item.version) + "</title>\n";
    xml += "      <sparkle:version>" + item.version + "</sparkle:version>\n";
    if (item.shortVersion) xml += "      <sparkle:shortVersionString>" + *item.shortVersion + "</sparkle:shortVersionString>\n";
    // The signature and length are attributes of the enclosure, so an item without a URL drops
    // them even when they are set.
    if (item.url) {
      xml += "      <enclosure url=\"" + *item.url + "\"";
      if (item.length) xml += " length=\"" + std::to_string(*item.length) + "\"";
      if (item.signature) xml += " sparkle:edSignature=\"" + *item.signature + "\"";
      xml += " type=\"application/octet-stream\"/>\n";
    }
    xml += "    </item>\n";
  }
  xml += "  </channel>\n</rss>\n";
  return xml;
}

}  // namespace kelmar::testing::SelfUpdateTestKit
