// The DXVK banner over any bytes: lenient decoding and line splitting agree, and a text
// gives the banner only when one of its lines does.
#include "FuzzSupport.h"
#include "library/LogText.h"
#include "library/SteamGameBackendObserver.h"

namespace Observer = kelmar::library::SteamGameBackendObserver;
namespace LogText = kelmar::library::LogText;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = LogText::lossyUTF8(kelmar::fuzz::text(data, size));
  const auto whole = Observer::backendFingerprint(text);
  bool anyLine = false;
  for (const auto line : LogText::lines(text)) {
    KELMAR_FUZZ_CHECK(!line.empty());
    anyLine = anyLine || Observer::backendFingerprint(line) == kelmar::library::ObservedGraphicsBackend::dxvk;
  }
  KELMAR_FUZZ_CHECK((whole == kelmar::library::ObservedGraphicsBackend::dxvk) == anyLine);
  return 0;
}
