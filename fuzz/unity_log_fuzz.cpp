// Unity player logs: any bytes decode leniently and give at most one declaration, install
// roots that end in a slash, and an install folder name only for a single root.
#include "FuzzSupport.h"
#include "library/EngineGraphicsDeclarations.h"
#include "library/LogText.h"
#include "library/SteamGameBackendObserver.h"

namespace Observer = kelmar::library::SteamGameBackendObserver;
namespace Declarations = kelmar::library::EngineGraphicsDeclarations;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = kelmar::library::LogText::lossyUTF8(kelmar::fuzz::text(data, size));
  (void)Observer::parseUnityPlayerLog(text);
  const auto roots = Declarations::unityInstallationRoots(text);
  // Canonical form of the roots is not checked yet: a root with an empty path segment
  // ("drive_c//steamapps") comes back as it stood.
  for (const auto& root : roots) KELMAR_FUZZ_CHECK(root.ends_with('/'));
  if (roots.size() != 1) KELMAR_FUZZ_CHECK(!Observer::unityInstallDirName(text));
  return 0;
}
