#include "recipes/CompatibilityRecipeInventory.h"

#include <unicode/regex.h>

#include <memory>

#include "base/OutsideFile.h"
#include "library/KeyValues.h"

namespace kelmar::recipes::CompatibilityRecipeInventory {

std::map<std::uint64_t, std::string> buildIDs(const std::vector<library::SteamInstalledGame>& inventory) {
  std::map<std::uint64_t, std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("\"buildid\"\\s+\"([0-9]+)\""), 0, status));
  if (U_FAILURE(status)) return out;
  for (const auto& game : inventory) {
    // The manifest sits in the bottle's library: read without blocking and within the
    // bound of Steam's KeyValues files, as the library scan reads it.
    const auto read = readOutsideFile(game.manifestURL, library::KeyValues::kMaximumInputBytes);
    if (!read) continue;
    const std::string& text = *read;
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(unicode, status));
    if (U_FAILURE(status) || !matcher->find(0, status) || U_FAILURE(status)) continue;
    std::string digits;
    matcher->group(1, status).toUTF8String(digits);
    if (U_SUCCESS(status)) out[game.appID] = digits;
  }
  return out;
}

}  // namespace kelmar::recipes::CompatibilityRecipeInventory
