#pragma once
// The recipe fields that the prefix files read: which game a recipe is for and its
// actions' kinds, switches and DLL paths, with the path rule shared with the app
// policy installer. The catalog itself (signature, matching, caching) grows with the
// recipe subsystem.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"

namespace kelmar::recipes {

struct CompatibilityRecipeAction {
  enum class ActionType { ensure, remove, appPolicy, graphicsBackend, runtimeDependency, nativeFileOverride, unsupported };

  ActionType type = ActionType::unsupported;
  std::optional<bool> enabled;
  std::optional<std::string> path;  // relative to the game's install folder

  // "wine.dll_override.native_file"
  static constexpr std::string_view kNativeFileOverrideWireType = "wine.dll_override.native_file";
  bool operator==(const CompatibilityRecipeAction&) const = default;
};

struct CompatibilityRecipe {
  std::string steamAppID;  // decimal text
  std::vector<CompatibilityRecipeAction> actions;
  bool operator==(const CompatibilityRecipe&) const = default;
};

namespace CompatibilityRecipeAppPolicyInstaller {

// A clean relative Windows path: 5 to 260 UTF-16 units, at most 32 pieces split at "/"
// or "\", ending in `suffix` (lower-case) when lower-cased, no empty, ".", "..",
// space-led or dot-led piece, and none of the characters Windows forbids in names.
inline bool isValidExecutablePath(std::string_view path, std::string_view suffix) {
  const size_t units = Text::utf16(path).size();
  if (units < 5 || units > 260) return false;
  const std::string lower = Text::lowercased(path);
  if (lower.size() < suffix.size() || lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  size_t pieces = 0;
  size_t start = 0;
  while (true) {
    const size_t end = path.find_first_of("/\\", start);
    const std::string_view piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (++pieces > 32) return false;
    if (piece.empty() || piece == "." || piece == ".." || piece.front() == ' ' || piece.front() == '.') return false;
    for (unsigned char c : piece) {
      if (c < 0x20 || std::string_view("<>:\"|?*").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace CompatibilityRecipeAppPolicyInstaller
}  // namespace kelmar::recipes
