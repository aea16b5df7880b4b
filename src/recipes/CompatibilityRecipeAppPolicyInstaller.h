#pragma once
// Per-executable Wine app policies from recipes. Only the path rule is needed so far:
// it guards every relative path a signed catalog names.
#include <string_view>

namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller {

// A relative Windows path of 5 to 260 UTF-16 units and at most 32 pieces, ending in
// `suffix` (lower case) when lowercased, with no empty, ".", "..", or piece ending in
// a space or period, and no control character, DEL, or any of \ : * ? " < > | =.
bool isValidExecutablePath(std::string_view path, std::string_view suffix);

}  // namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller
