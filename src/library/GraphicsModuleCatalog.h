#pragma once
// The one list of graphics module file names that the import scan, the component
// locators, the Direct3D 10 bridge, the legacy clean-up and the crash classifier share.
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::library::GraphicsModuleCatalog {

// In the order the graphics API detection looks for them.
inline constexpr std::array<std::string_view, 9> windowsImportNames = {
    "d3d12.dll", "d3d11.dll", "d3d10core.dll", "d3d10_1.dll", "d3d10.dll",
    "d3d8.dll",  "d3d9.dll",  "vulkan-1.dll",  "opengl32.dll"};
inline constexpr std::array<std::string_view, 3> dxmtRequiredDLLNames = {"d3d11.dll", "dxgi.dll", "d3d10core.dll"};
inline constexpr std::array<std::string_view, 2> dxmtSupportFileNames = {"winemetal.dll", "winemetal.so"};
inline constexpr std::array<std::string_view, 5> dxvkRequiredDLLNames = {"d3d8.dll", "d3d9.dll", "d3d10core.dll",
                                                                         "d3d11.dll", "dxgi.dll"};
inline constexpr std::array<std::string_view, 2> d3d10BridgeDLLNames = {"d3d10.dll", "d3d10_1.dll"};

// "libD3DMetal.dylib" -> "d3dmetal": extension dropped, lower-cased, a leading "lib" dropped.
std::string crashBaseName(std::string_view fileName);

// The distinct base names of every module the crash classifier knows, code-point order.
const std::vector<std::string>& crashModuleBaseNames();

// A lower-case expression fragment matching any of those modules as a whole file name
// in a line of text; the classifier embeds it in a case-insensitive rule.
const std::string& crashModuleRegexFragment();

}  // namespace kelmar::library::GraphicsModuleCatalog
