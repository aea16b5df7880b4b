#pragma once
// Text rules shared across the system, with the platform's Unicode meaning:
// white space and line ends are Unicode White_Space, case mapping is the root
// locale's full mapping, and equality of texts is canonical equivalence.
#include <string>
#include <string_view>

namespace kelmar::Text {

// Trimmed of white space and line ends at both ends.
std::string trimmed(std::string_view text);
// Empty after trimming.
bool isBlank(std::string_view text);
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Equal under Unicode canonical equivalence.
bool canonicallyEqual(std::string_view a, std::string_view b);
// Characters as the user sees them (extended grapheme clusters).
size_t characterCount(std::string_view text);
// The first such character; empty for the empty text.
std::string firstCharacter(std::string_view text);
// ASCII-only lower-casing, for host names and identifiers.
std::string asciiLowercased(std::string_view text);

}  // namespace kelmar::Text
