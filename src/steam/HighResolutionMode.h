#pragma once
// The per-bottle high-resolution mode of the Steam bottle.
#include <filesystem>

namespace kelmar::steam::HighResolutionMode {

// The Steam bottle's folder: AppPaths::bottlesDir() joined with the Steam preset's id.
std::filesystem::path steamPrefixURL();

}  // namespace kelmar::steam::HighResolutionMode
