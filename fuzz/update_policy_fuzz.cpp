// The update policy: the service's policy and release answers, and the cached policy
// file, whose decoded form survives a rewrite.
#include "FuzzSupport.h"
#include "account/AppUpdatePolicyCache.h"
#include "account/AppUpdatesClient.h"
#include "base/Json.h"

using namespace kelmar;
using namespace kelmar::account;

// Parses the input once and hands the same document to four decoders, each in its own try block,
// so a refusal by one still lets the next run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json::json document;
  try {
    document = Json::parse(fuzz::text(data, size));
  } catch (const Json::DecodingError&) {
    return 0;
  }
  // Only Error counts as a refusal here, while the stored forms below refuse with
  // Json::DecodingError; another exception type escapes and stops the run.
  try {
    (void)AppUpdatesClient::decodePolicyAnswer(document);
  } catch (const Error&) {
  }
  try {
    (void)AppUpdatesClient::decodeFeedAnswer(document);
  } catch (const Error&) {
  }
  try {
    const auto policy = AppUpdatePolicyStoredForm::decode(document);
    // Compares decoded values, not text, so the input need not be laid out as encode writes it.
    KELMAR_FUZZ_CHECK(AppUpdatePolicyStoredForm::decode(AppUpdatePolicyStoredForm::encode(policy)) == policy);
  } catch (const Json::DecodingError&) {
  }
  try {
    const auto entry = AppUpdatePolicyCacheStore::decode(document);
    KELMAR_FUZZ_CHECK(AppUpdatePolicyCacheStore::decode(AppUpdatePolicyCacheStore::encode(entry)) == entry);
  } catch (const Json::DecodingError&) {
  }
  return 0;
}
