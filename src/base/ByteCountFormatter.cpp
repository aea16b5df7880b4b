#include "base/ByteCountFormatter.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace kelmar::ByteCountFormatter {
namespace {

struct UnitInfo {
  Unit unit;
  const char* name;
  int fractionDigits;
};

constexpr std::array<UnitInfo, 6> kUnits{{
    {bytes, "bytes", 0},
    {kilobytes, "KB", 0},
    {megabytes, "MB", 1},
    {gigabytes, "GB", 2},
    {terabytes, "TB", 2},
    {petabytes, "PB", 2},
}};

// 1000^index as a double; exact for every index used here.
double scale(size_t index) { return std::pow(1000.0, static_cast<double>(index)); }

}  // namespace

std::string fileStyle(int64_t count, unsigned allowedUnits, const Wording& wording) {
  if ((allowedUnits & allUnits) == 0) allowedUnits = allUnits;
  const bool negative = count < 0;
  // In double: the magnitude of INT64_MIN does not fit int64_t.
  const double magnitude = negative ? -static_cast<double>(count) : static_cast<double>(count);

  size_t chosen = kUnits.size();
  for (size_t i = 0; i < kUnits.size(); ++i) {
    if ((allowedUnits & kUnits[i].unit) == 0) continue;
    if (chosen == kUnits.size() || magnitude >= scale(i)) chosen = i;
  }

  auto rounded = [&](size_t index) {
    const double factor = std::pow(10.0, kUnits[index].fractionDigits);
    return std::round(magnitude / scale(index) * factor) / factor;
  };
  double value = rounded(chosen);
  for (size_t next = chosen + 1; value >= 1000 && next < kUnits.size(); ++next) {
    if ((allowedUnits & kUnits[next].unit) == 0) continue;
    chosen = next;
    value = rounded(chosen);
  }

  const int digits = kUnits[chosen].fractionDigits;
  const double factor = std::pow(10.0, digits);
  const auto scaled = static_cast<unsigned long long>(std::llround(value * factor));
  const unsigned long long whole = scaled / static_cast<unsigned long long>(factor);
  unsigned long long fraction = scaled % static_cast<unsigned long long>(factor);
  int fractionWidth = digits;
  while (fractionWidth > 0 && fraction % 10 == 0) {
    fraction /= 10;
    --fractionWidth;
  }

  std::string number = std::to_string(whole);
  if (fractionWidth > 0) {
    std::string digitsText = std::to_string(fraction);
    digitsText.insert(0, static_cast<size_t>(fractionWidth) - digitsText.size(), '0');
    number += wording.decimalSeparator + digitsText;
  }
  if (negative && scaled != 0) number.insert(0, "-");

  if (kUnits[chosen].unit == bytes && wording.bytesText) {
    // In bytes the count is whole; its sign only where the number shows one.
    const auto count = static_cast<long long>(whole);
    return wording.bytesText(negative && scaled != 0 ? -count : count);
  }
  std::string unit = kUnits[chosen].name;
  if (kUnits[chosen].unit == bytes && scaled == 1) unit = "byte";
  if (wording.unitName) {
    std::string shown = wording.unitName(unit);
    if (!shown.empty()) unit = std::move(shown);
  }
  return number + " " + unit;
}

}  // namespace kelmar::ByteCountFormatter
