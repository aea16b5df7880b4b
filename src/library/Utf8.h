/*
 * Decodes one sequence at a time, its length taken from the lead byte, and checks the finished
 * code point; empty input is valid.
 */
#pragma once
// Strict UTF-8 validation (no overlong forms, no surrogates, nothing above U+10FFFF),
// as the platform's UTF-8 decoding accepts it.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kelmar::library {

inline bool isValidUTF8(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t min;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    // i is below n here, so the subtraction can't wrap, and a sequence cut off by the end fails
    // before its missing bytes are read.
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const std::uint8_t follow = p[i + k];
      if ((follow & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (follow & 0x3F);
    }
    // C0 80 passes the bit tests but decodes to 0, below the two-byte minimum 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

inline bool isValidUTF8(std::string_view text) {
  return isValidUTF8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace kelmar::library
