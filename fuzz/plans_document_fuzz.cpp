// backend-plans.json: any bytes either decode as a plans document or are refused with
// a decoding error; a decoded document encodes and decodes back to itself.
#include "FuzzSupport.h"
#include "base/Json.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"

using namespace kelmar::graphics::plans;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GraphicsBackendPlansDocument document;
  try {
    document = decodeGraphicsBackendPlansDocument(kelmar::Json::parse(kelmar::fuzz::text(data, size)));
  } catch (const kelmar::Json::DecodingError&) {
    return 0;
  }
  const auto bytes = kelmar::Json::write(encode(document), {kelmar::Json::Style::pretty, true});
  KELMAR_FUZZ_CHECK(decodeGraphicsBackendPlansDocument(kelmar::Json::parse(bytes)) == document);
  return 0;
}
