#pragma once
// Per-executable Wine app policies from recipes. Only the path rule is needed so far:
// it guards every relative path a signed catalog names.
#include <string_view>

namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller {

// A relative Windows path of 5 to 260 UTF-16 units and at most 32 pieces, ending in
// `suffix` (lower case) when lowercased, with no empty, ".", "..", space-led or
// dot-led piece and none of the characters Windows forbids in file names.
bool isValidExecutablePath(std::string_view path, std::string_view suffix);

}  // namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller
