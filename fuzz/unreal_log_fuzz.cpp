// Unreal project logs: any bytes give declarations without a reported D3D12 one beside a
// chosen D3D11 adapter, and canonical install roots.
#include <algorithm>

#include "FuzzSupport.h"
#include "library/EngineGraphicsDeclarations.h"
#include "library/LogText.h"
#include "library/SteamGameBackendObserver.h"

namespace Observer = kelmar::library::SteamGameBackendObserver;
namespace Declarations = kelmar::library::EngineGraphicsDeclarations;
using kelmar::library::EngineGraphicsDeclaration;
using kelmar::library::ObservedGraphicsAPI;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = kelmar::library::LogText::lossyUTF8(kelmar::fuzz::text(data, size));
  const auto declarations = Declarations::unreal(text);
  const auto reported = [&](ObservedGraphicsAPI api) {
    return std::any_of(declarations.begin(), declarations.end(), [&](const auto& d) {
      return d.kind == EngineGraphicsDeclaration::Kind::reportedAPI && d.api == api;
    });
  };
  KELMAR_FUZZ_CHECK(!(reported(ObservedGraphicsAPI::direct3D11) && reported(ObservedGraphicsAPI::direct3D12)));
  (void)Observer::parseUnrealLog(text);
  for (const auto& root : Declarations::unrealInstallationRoots(text))
    KELMAR_FUZZ_CHECK(root.ends_with('/') && Declarations::canonicalPath(root) == root);
  return 0;
}
