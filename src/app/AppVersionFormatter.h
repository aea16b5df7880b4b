#pragma once
// The version text shown for a build: "1.4.212" from version "1.4" and build "212".
//
// Defined inline so that lower layers (the self-update driver in core) can show the
// same text without linking the application shell.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::app::AppVersionFormatter {

namespace detail {

// Length of the white-space or line-break character that starts `s`, or 0. Covers
// ASCII white space and the Unicode spaces and line separators a pasted value can carry.
inline size_t whitespaceLength(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2) {
    const unsigned char d = static_cast<unsigned char>(s[1]);
    if (d == 0x85 || d == 0xA0) return 2;  // NEL, no-break space
  }
  if (s.size() >= 3) {
    const unsigned char d = static_cast<unsigned char>(s[1]);
    const unsigned char e = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;                          // U+1680
    if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return 3;  // U+2000-200A, 2028, 2029, 202F
    if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;                          // U+205F
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;                          // U+3000
  }
  return 0;
}

// Length of the white-space or line-break character that ends `s`, or 0.
inline size_t trailingWhitespaceLength(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (whitespaceLength(tail) == n) return n;
  }
  return 0;
}

// Trimmed text, absent when nothing is left.
inline std::optional<std::string> trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view s = *value;
  while (size_t n = whitespaceLength(s)) s.remove_prefix(n);
  while (size_t n = trailingWhitespaceLength(s)) s.remove_suffix(n);
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace detail

// The version alone when there is no build, or when a version of three or more
// dot-separated parts already ends in the build; otherwise "<version>.<build>".
// Both are trimmed first and count as absent when empty; no version gives "dev".
inline std::string fullVersion(const std::optional<std::string>& version, const std::optional<std::string>& build) {
  const std::string v = detail::trimmed(version).value_or("dev");
  const std::optional<std::string> b = detail::trimmed(build);
  if (!b) return v;
  std::vector<std::string_view> parts;
  std::string_view rest = v;
  for (;;) {
    size_t dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (parts.size() >= 3 && parts.back() == *b) return v;
  return v + "." + *b;
}

}  // namespace kelmar::app::AppVersionFormatter
