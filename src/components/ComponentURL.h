#pragma once
// What the component code needs of URL texts beyond account/URL.h: whether a text is
// a URL at all, and the local path a file: URL names.
#include <filesystem>
#include <optional>
#include <string_view>

namespace kelmar::components::ComponentURL {

// True when the platform's URL type accepts the text.
bool isURL(std::string_view text);

// The decoded local path of a file: URL (any letter case of the scheme); absent for any
// other text.
std::optional<std::filesystem::path> filePath(std::string_view text);

}  // namespace kelmar::components::ComponentURL
