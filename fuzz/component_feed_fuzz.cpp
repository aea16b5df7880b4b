// The component feed answer of the service, and the cache names it leads to.
#include "FuzzSupport.h"
#include "base/Json.h"
#include "components/RuntimeComponentWire.h"
#include "components/RuntimeComponentStore.h"

using namespace kelmar;
using namespace kelmar::components;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const auto feed = RuntimeComponentWire::decodeFeed(fuzz::text(data, size));
    // Versions and artifact keys become folder and file names in the cache: whatever the
    // feed says, they stay single names.
    for (const auto& release : feed.components) {
      for (const auto& name : {release.version, release.artifactKey}) {
        const auto component = RuntimeComponentStore::sanitizedPathComponent(name);
        KELMAR_FUZZ_CHECK(component.find('/') == std::string::npos && component.find('\0') == std::string::npos);
      }
    }
  } catch (const Json::DecodingError&) {
  }
  return 0;
}
