// The component lock file as read from disk; whatever decodes survives a rewrite.
#include "FuzzSupport.h"
#include "base/Json.h"
#include "components/RuntimeComponentLock.h"

using namespace kelmar;
using namespace kelmar::components;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RuntimeComponentLock lock;
  try {
    lock = RuntimeComponentLockCoding::decode(fuzz::text(data, size));
  } catch (const Json::DecodingError&) {
    return 0;
  }
  (void)lock.resolvedSet();
  const std::string encoded = RuntimeComponentLockCoding::encode(lock);
  KELMAR_FUZZ_CHECK(RuntimeComponentLockCoding::decode(encoded) == lock);
  return 0;
}
