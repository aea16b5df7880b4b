/*
 * Compares version texts by the numbers in them and reads the installed version from a bundle's
 * information. For compare(), numericComponents() splits each text at its non-numeric characters
 * and parsedDecimal() turns the runs into numbers; the first position that differs decides.
 */
#include "base/AppVersion.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/AppVersionFormatter.h"

namespace kelmar {
namespace {

bool isNumeric(UChar32 c) {
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

std::optional<int64_t> parsedDecimal(std::string_view piece) {
  int64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before the multiplication, which could overflow: after 922337203685477580 a digit 7
    // still fits, giving the largest int64_t, and an 8 is refused.
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::vector<int64_t> numericComponents(std::string_view text) {
  std::vector<int64_t> out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  int32_t pieceStart = -1;
  auto endPiece = [&](int32_t end) {
    if (pieceStart < 0) return;
    // A refused run leaves no gap, so later numbers move up a position: "1.2½.3" gives 1, 3.
    if (auto value = parsedDecimal(text.substr(static_cast<size_t>(pieceStart), static_cast<size_t>(end - pieceStart))))
      out.push_back(*value);
    pieceStart = -1;
  };
  while (i < length) {
    // U8_NEXT moves i past the character, so its first byte is kept here as the place where a run
    // begins or ends.
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Malformed UTF-8 reads as a negative value: a separator like any non-number.
    if (c >= 0 && isNumeric(c)) {
      if (pieceStart < 0) pieceStart = start;
    } else {
      endPiece(start);
    }
  }
  endPiece(length);
  return out;
}

}  // namespace

std::string InstalledAppVersion::fullVersion() const { return AppVersionFormatter::fullVersion(version, build); }

InstalledAppVersion InstalledAppVersion::current(const std::map<std::string, std::string>& bundleInfo) {
  auto value = [&](const char* key, const char* fallback) {
    auto it = bundleInfo.find(key);
    return it == bundleInfo.end() ? std::string(fallback) : it->second;
  };
  return {value("CFBundleShortVersionString", "0.1"), value("CFBundleVersion", "local")};
}

namespace AppVersionComparator {

std::strong_ordering compare(std::string_view lhs, std::string_view rhs) {
  const auto a = numericComponents(lhs);
  const auto b = numericComponents(rhs);
  const size_t count = std::max(a.size(), b.size());
  for (size_t i = 0; i < count; ++i) {
    // "1.10" is above "1.9", since 10 > 9 at the second position, and "1.2" equals "1.2.0".
    const int64_t x = i < a.size() ? a[i] : 0;
    const int64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x <=> y;
  }
  return std::strong_ordering::equal;
}

}  // namespace AppVersionComparator

}  // namespace kelmar
