#pragma once
// Unsigned 64-bit decimal numbers read strictly from text: decimal digits only (at
// least one, no spaces), the value within 64 bits. Readers differ only in the signs
// they accept in front of the digits.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kelmar {

struct DecimalSigns {
  // "+12" reads as 12.
  bool leadingPlus = true;
  // "-0" (any number of zeros) reads as 0; a minus before any other value never reads.
  bool negativeZero = false;
};

// The value of `text`, or absent when it is not such a number.
std::optional<std::uint64_t> parseUnsignedDecimal(std::string_view text, DecimalSigns signs = {});

}  // namespace kelmar
