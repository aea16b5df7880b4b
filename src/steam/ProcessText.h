#pragma once
// Small text helpers shared by the process-watch readers.
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::steam::ProcessText {

// Strict UTF-8: no overlong forms, surrogates or values beyond U+10FFFF.
bool isValidUTF8(std::string_view text);

// The lines of `text` split at line feeds (and carriage returns when `anyBreak`),
// empty lines dropped.
std::vector<std::string_view> nonEmptyLines(std::string_view text, bool anyBreak = false);

// The last path component of `path`, split at slashes; empty pieces are skipped.
std::string_view lastComponent(std::string_view path);

std::string lowercased(std::string_view text);
// Whether lowercased(text) == lower, without making the copy.
bool equalsLowercased(std::string_view text, std::string_view lower);

}  // namespace kelmar::steam::ProcessText
