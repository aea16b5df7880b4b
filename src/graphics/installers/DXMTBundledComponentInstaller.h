#pragma once
// The staging step of a DXMT install: the release's three architecture folders as they
// are, and its KELMAR-BUILTIN.json when present. Whether the result is a complete DXMT
// copy is the installer's validation (the DXMT locator's check), not decided here.
#include <filesystem>

namespace kelmar::graphics::installers::DXMTBundledComponentInstaller {

// Throws officialLayoutMissing ("DXMT", the first missing folder's path) or the copy error.
void stageFiles(const std::filesystem::path& officialRoot, const std::filesystem::path& targetTempRoot);

}  // namespace kelmar::graphics::installers::DXMTBundledComponentInstaller
