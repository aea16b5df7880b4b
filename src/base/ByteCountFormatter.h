#pragma once
// Byte counts as people read file sizes: decimal units (1 KB = 1000 bytes), "2.3 MB",
// "1.25 GB", "999 bytes". Kilobytes show no fraction, megabytes one digit, larger units
// two, with trailing zeros dropped. Callers that show the text give the wording of the
// chosen language (unit names and decimal separator); the default is English.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kelmar::ByteCountFormatter {

enum Unit : unsigned {
  bytes = 1u << 0,
  kilobytes = 1u << 1,
  megabytes = 1u << 2,
  gigabytes = 1u << 3,
  terabytes = 1u << 4,
  petabytes = 1u << 5,
  allUnits = (1u << 6) - 1,
};

struct Wording {
  std::string decimalSeparator = ".";
  // Takes the English unit name ("byte", "bytes", "KB", "MB", "GB", "TB", "PB") and
  // answers the one to show; empty keeps the English name.
  std::function<std::string(std::string_view unit)> unitName;
  // Takes a whole count of bytes and answers the whole text ("2 bajty"): languages
  // whose word for bytes follows the count's plural form. Empty uses unitName.
  std::function<std::string(long long count)> bytesText;
};

// The count in the largest allowed unit it reaches (the smallest allowed unit below
// that), moving up a unit when rounding reaches 1000 of the one chosen. No allowed unit
// means all of them.
std::string fileStyle(int64_t count, unsigned allowedUnits = allUnits, const Wording& wording = {});

}  // namespace kelmar::ByteCountFormatter
