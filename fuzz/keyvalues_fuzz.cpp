// Steam's text key-values files (library list, app manifests): any text either parses
// or is refused with a reason, never a crash.
#include <string>

#include "FuzzSupport.h"
#include "library/KeyValues.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  const auto document = kelmar::library::KeyValues::parse(kelmar::fuzz::text(data, size), &error);
  KELMAR_FUZZ_CHECK(document.has_value() || !error.empty());
  return 0;
}
