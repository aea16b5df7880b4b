// The PE reader and the export rewriters over arbitrary bytes: every operation answers
// or refuses within the image, and a rewritten copy keeps the image's length.
#include <vector>

#include "FuzzSupport.h"
#include "library/PEImportAnalyzer.h"

namespace PE = kelmar::library::PEImportAnalyzer;
using kelmar::library::Bytes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes image(data, size);
  (void)PE::analyze(image);
  (void)PE::machine(image);
  (void)PE::exportOrdinals(image, false);
  const auto exports = PE::exportTable(image, true);
  if (const auto renamed = PE::renamingExportLibrary(image, "d3d11.dll", "d3d12.dll"))
    KELMAR_FUZZ_CHECK(renamed->size() == size);
  if (exports) {
    static const uint8_t marker[] = {'K', 'E', 'L', 'M', 'A', 'R'};
    if (const auto bound = PE::bindingExports(image, *exports, Bytes(marker, sizeof marker), "stub", "target.dll"))
      KELMAR_FUZZ_CHECK(bound->size() == size);
  }
  return 0;
}
