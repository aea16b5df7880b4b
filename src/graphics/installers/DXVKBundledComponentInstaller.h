#pragma once
// The staging step of a DXVK install: the five DLLs of the release's x64 folder at the
// top of the version folder, those of its x32 folder in x32/, nothing else.
#include <filesystem>
#include <string>
#include <vector>

namespace kelmar::graphics::installers::DXVKBundledComponentInstaller {

// "d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll".
const std::vector<std::string>& windowsDLLNames();

// Throws officialLayoutMissing ("DXVK", the first missing item's path) or the file error.
void stageFiles(const std::filesystem::path& officialRoot, const std::filesystem::path& targetTempRoot);

}  // namespace kelmar::graphics::installers::DXVKBundledComponentInstaller
