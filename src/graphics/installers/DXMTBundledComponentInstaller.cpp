/*
 * Copies the required architecture folders of an unpacked release, and its provenance file if
 * there is one, into a temporary target.
 */
#include "graphics/installers/DXMTBundledComponentInstaller.h"

#include "graphics/installers/archive/BundledGraphicsComponentInstaller.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::installers::DXMTBundledComponentInstaller {

void stageFiles(const fs::path& officialRoot, const fs::path& targetTempRoot) {
  for (const char* name : {"x86_64-windows", "i386-windows", "x86_64-unix"}) {
    const fs::path item = officialRoot / name;
    std::error_code ec;
    // Each folder is checked just before its own copy, so if i386-windows is missing,
    // x86_64-windows already lies in the target when this throws. A failed lookup counts as
    // missing.
    if (!fs::exists(item, ec)) throw BundledGraphicsComponentInstallerError::officialLayoutMissing("DXMT", item);
    BundledGraphicsComponentInstaller::copyReplacing(item, targetTempRoot / name);
  }
  const fs::path provenance = officialRoot / "KELMAR-BUILTIN.json";
  std::error_code ec;
  if (fs::exists(provenance, ec)) {
    BundledGraphicsComponentInstaller::copyReplacing(provenance, targetTempRoot / "KELMAR-BUILTIN.json");
  }
}

}  // namespace kelmar::graphics::installers::DXMTBundledComponentInstaller
