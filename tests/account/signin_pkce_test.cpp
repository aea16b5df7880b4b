/*
 * Checks the PKCE verifier and its challenge against a published example, then checks the length,
 * alphabet and uniqueness of generated ones.
 */
#include <gtest/gtest.h>

#include <set>

#include "account/SupabaseOAuthAuthenticator.h"

namespace kelmar::account {
namespace {

TEST(SignInPKCE, RFC7636AppendixB) {
  PKCECodeVerifier verifier{"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"};
  EXPECT_EQ(verifier.challenge(), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The verifier of the example is the base64url form of these 32 octets.
  const unsigned char octets[] = {116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186,
                                  22, 212, 37, 77, 105, 214, 191, 240, 91, 88, 5, 88, 83, 132, 141, 121};
  EXPECT_EQ(SupabaseAuthWire::base64URLEncode(std::string(reinterpret_cast<const char*>(octets), sizeof(octets))),
            verifier.text);
}

TEST(SignInPKCE, GeneratedVerifiersAreFreshAndURLSafe) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto verifier = PKCECodeVerifier::generate(32);
    auto challenge = verifier.challenge();
    for (const auto& text : {verifier.text, challenge}) {
      // 32 bytes are 256 bits, and base64url carries 6 bits a character, so 43 characters without
      // padding. The challenge is a SHA-256 digest, also 32 bytes, hence the same length.
      EXPECT_EQ(text.size(), 43u);
      EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    }
    // insert reports false for a value already in the set, so a repeated verifier fails here.
    EXPECT_TRUE(seen.insert(verifier.text).second);
  }
}

}  // namespace
}  // namespace kelmar::account
