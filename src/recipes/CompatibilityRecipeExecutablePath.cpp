/*
 * Checks a path in two stages, first as a whole for encoding, length and suffix, then piece by
 * piece between slashes.
 */
#include "recipes/CompatibilityRecipeExecutablePath.h"

#include <string>

#include "base/Text.h"

namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller {

bool isValidExecutablePath(std::string_view path, std::string_view suffix) {
  if (!Text::isValidUTF8(path)) return false;
  const size_t units = Text::utf16(path).size();
  if (units < 5 || units > 260) return false;
  const std::string lower = Text::lowercased(path);
  // Only the path is lowercased, so "Bin/Game.EXE" passes for ".exe", but a suffix given in
  // capitals would never match.
  if (lower.size() < suffix.size() || lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  size_t pieces = 0;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    // A leading slash yields an empty first piece, which is how absolute paths are refused.
    const std::string_view piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (++pieces > 32) return false;
    // Windows drops a trailing space or period from a name, so such a piece would name
    // another file than the one checked.
    if (piece.empty() || piece == "." || piece == ".." || piece.back() == ' ' || piece.back() == '.') return false;
    // Unsigned, because bytes of non-ASCII letters could otherwise be negative and fall below
    // 0x20.
    for (unsigned char c : piece) {
      if (c < 0x20 || c == 0x7F || c == '<' || c == '>' || c == ':' || c == '"' || c == '\\' || c == '|' || c == '?' ||
          c == '*' || c == '=')
        return false;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller
