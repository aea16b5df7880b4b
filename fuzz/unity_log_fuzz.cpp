// Unity player logs: any bytes decode leniently and give at most one declaration, install
// roots that are canonical, and an install folder name only for a single root.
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
  for (const auto& root : roots) KELMAR_FUZZ_CHECK(root.ends_with('/') && Declarations::canonicalPath(root) == root);
  if (roots.size() != 1) KELMAR_FUZZ_CHECK(!Observer::unityInstallDirName(text));
  return 0;
}
