/*
 * Copies a fixed list of DLLs from an unpacked release into a temporary target, 64-bit ones at the
 * top and 32-bit ones in a subfolder.
 */
#include "graphics/installers/DXVKBundledComponentInstaller.h"

#include "graphics/installers/archive/BundledGraphicsComponentInstaller.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::installers::DXVKBundledComponentInstaller {
namespace {

void require(const fs::path& item) {
  std::error_code ec;
  if (!fs::exists(item, ec)) throw BundledGraphicsComponentInstallerError::officialLayoutMissing("DXVK", item);
}

}  // namespace

const std::vector<std::string>& windowsDLLNames() {
  // Allocated once and not freed, so the returned reference stays valid even during program exit.
  static const std::vector<std::string>& names = *new std::vector<std::string>{"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"};
  return names;
}

void stageFiles(const fs::path& officialRoot, const fs::path& targetTempRoot) {
  const fs::path x64 = officialRoot / "x64";
  const fs::path x32 = officialRoot / "x32";
  require(x64);
  require(x32);
  fs::create_directories(targetTempRoot / "x32");
  for (const auto& name : windowsDLLNames()) {
    // Both widths are checked before either is copied, so a DLL is not staged in one width alone
    // because the other is missing. Earlier DLLs remain in the target.
    require(x64 / name);
    require(x32 / name);
    BundledGraphicsComponentInstaller::copyReplacing(x64 / name, targetTempRoot / name);
    BundledGraphicsComponentInstaller::copyReplacing(x32 / name, targetTempRoot / "x32" / name);
  }
}

}  // namespace kelmar::graphics::installers::DXVKBundledComponentInstaller
