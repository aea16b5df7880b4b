#include "recipes/CompatibilityRecipeInventory.h"

#include <unicode/regex.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace kelmar::recipes::CompatibilityRecipeInventory {

std::map<std::uint64_t, std::string> buildIDs(const std::vector<library::SteamInstalledGame>& inventory) {
  std::map<std::uint64_t, std::string> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8("\"buildid\"\\s+\"([0-9]+)\""), 0, status));
  if (U_FAILURE(status)) return out;
  for (const auto& game : inventory) {
    std::ifstream in(game.manifestURL, std::ios::binary);
    if (!in) continue;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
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
