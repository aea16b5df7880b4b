// The download-ticket answer of the service.
#include "FuzzSupport.h"
#include "base/Json.h"
#include "components/RuntimeComponentWire.h"

using namespace kelmar;
using namespace kelmar::components;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Nothing in a decoded answer is checked; the target only requires that a refusal arrives as
  // Json::DecodingError.
  try {
    (void)RuntimeComponentWire::decodeTicketResponse(fuzz::text(data, size));
  } catch (const Json::DecodingError&) {
  }
  return 0;
}
