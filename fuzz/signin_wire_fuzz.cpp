// The sign-in service's answers (sessions, users, errors, the served project), access
// token claims, and the stored session, whose decoded form survives a rewrite.
#include "FuzzSupport.h"
#include "account/AuthSession.h"
#include "account/ServedSupabaseAuth.h"
#include "account/SupabaseAuthWire.h"
#include "base/Json.h"

using namespace kelmar;
using namespace kelmar::account;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = fuzz::text(data, size);
  // Tokens and base64 texts arrive inside links and answers as plain text.
  (void)JWTClaimsParser::subject(input);
  (void)JWTClaimsParser::email(input);
  (void)JWTClaimsParser::displayName(input);
  if (const auto decoded = SupabaseAuthWire::decodeBase64(input)) (void)decoded->size();
  (void)SupabaseAuthWire::base64URLEncode(input);

  Json::json document;
  try {
    document = Json::parse(input);
  } catch (const Json::DecodingError&) {
    return 0;
  }
  try {
    const auto answer = SupabaseAuthResponse::fromJSON(document);
    (void)answer.expirationDate(async::WallTime{});
    if (answer.user) (void)answer.user->displayName();
  } catch (const Json::DecodingError&) {
  }
  try {
    (void)SupabaseUserUpdateResponse::fromJSON(document);
  } catch (const Json::DecodingError&) {
  }
  try {
    const auto error = SupabaseAuthErrorResponse::fromJSON(document);
    (void)error.displayMessage();
    (void)error.isEmailNotConfirmed();
  } catch (const Json::DecodingError&) {
  }
  try {
    (void)ServedSupabaseAuth::fromJSON(document);
  } catch (const Json::DecodingError&) {
  }
  (void)LenientServedSupabaseAuth::fromJSON(document);
  try {
    const auto session = AuthSession::fromJSON(document);
    KELMAR_FUZZ_CHECK(AuthSession::fromJSON(session.toJSON()) == session);
  } catch (const Json::DecodingError&) {
  }
  return 0;
}
