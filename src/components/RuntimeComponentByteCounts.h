#pragma once
// Byte counts built from the feed's sizes. The feed is outside input, so its sums and
// products saturate at the signed 64-bit range instead of overflowing; the counts feed
// progress and the free-space check, where a saturated value reads as "too much".
#include <cstdint>
#include <limits>

namespace kelmar::components::ByteCounts {

inline int64_t add(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

inline int64_t multiply(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out))
    return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

inline int64_t subtract(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return out;
}

// `fraction` (0...1) of a non-negative count, rounded down.
inline int64_t part(int64_t count, double fraction) {
  const double scaled = fraction * static_cast<double>(count);
  // 2^63 is the first double past the range; converting it would be undefined.
  if (!(scaled < 9223372036854775808.0)) return std::numeric_limits<int64_t>::max();
  return scaled > 0 ? static_cast<int64_t>(scaled) : 0;
}

}  // namespace kelmar::components::ByteCounts
