// The MSync mode's state file; whatever decodes survives a rewrite.
#include "FuzzSupport.h"
#include "base/Json.h"
#include "core/MSyncMode.h"

using namespace kelmar;
using namespace kelmar::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto state = MSyncMode::decodeState(Json::parse(fuzz::text(data, size)));
    KELMAR_FUZZ_CHECK(MSyncMode::decodeState(MSyncMode::encodeState(state)) == state);
  } catch (const Json::DecodingError&) {
  }
  return 0;
}
