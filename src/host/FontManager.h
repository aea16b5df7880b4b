#pragma once
// The host's font manager, as the font steps need it: the family names of the fonts
// the user can use. On this host the list comes from fontconfig.
#include <set>
#include <string>

namespace kelmar::host::FontManager {

// Every family name of every available font (a font with several names gives each),
// read afresh on each call. Empty when the list cannot be read.
std::set<std::string> availableFontFamilies();

}  // namespace kelmar::host::FontManager
