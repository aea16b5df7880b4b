// Unreal project logs: any bytes give declarations without a reported D3D12 one beside a
// chosen D3D11 adapter, and install roots that are absolute, lower-case folders below a
// library's "steamapps/common". The roots are not promised to be fixed points of
// canonicalPath: only the first "/drive_c/" of a path is mapped, so a root may hold another.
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
  for (const auto& root : Declarations::unrealInstallationRoots(text)) {
    KELMAR_FUZZ_CHECK(root.ends_with('/') && root.find("/steamapps/common/") != std::string::npos);
    KELMAR_FUZZ_CHECK(root.starts_with('/') || (root.size() >= 3 && root[1] == ':' && root[2] == '/'));
    KELMAR_FUZZ_CHECK(std::none_of(root.begin(), root.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  }
  return 0;
}
