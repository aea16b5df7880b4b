#pragma once
// The check of a recipe's executable and module paths: the catalog's verifier applies it
// to every action that names one, and the app policies to the paths they write.
#include <string_view>

namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller {

// A relative Windows path of 5 to 260 UTF-16 units and at most 32 pieces, ending in
// `suffix` (lower case) when lowercased, with no empty, ".", "..", or piece ending in
// a space or period, and no control character, DEL, or any of \ : * ? " < > | =.
bool isValidExecutablePath(std::string_view path, std::string_view suffix);

}  // namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller
