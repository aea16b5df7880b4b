/*
 * Computes where background marks sit, how they drift and how strongly they show, all from one
 * random seed per process. launchSeed is mixed with a salt for the layout to start a
 * SeededGenerator; slotsFor uses it to deal cells and timings to slots, and mark derives a fresh
 * generator for each slot and cycle. Equal inputs therefore give equal results without stored
 * marks, as long as the seed stays put and the draws keep their order. The backdrop helpers at the
 * end are plain arithmetic on sizes and the dark flag.
 */
#include "ui/design/KelmarBackgrounds.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace kelmar::ui {

// ---- SeededGenerator ---------------------------------------------------------------

uint64_t SeededGenerator::next() {
  state_ += 0x9E3779B97F4A7C15ull;
  uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint64_t SeededGenerator::below(uint64_t n) {
  unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
  // The high half of the product is the result. Low halves under 2^64 mod n are redrawn, since
  // keeping them would favour some results; for n = 5 that remainder is 1, so only a low half of 0
  // is rejected. The division runs only when the low half is below n.
  if (static_cast<uint64_t>(m) < n) {
    const uint64_t t = (0 - n) % n;
    while (static_cast<uint64_t>(m) < t) m = static_cast<unsigned __int128>(next()) * n;
  }
  return static_cast<uint64_t>(m >> 64);
}

namespace {
constexpr uint64_t kSeededTwoTo53 = uint64_t(1) << 53;
constexpr double kSeededUnit = 1.0 / double(kSeededTwoTo53);  // 2^-53
}  // namespace

double SeededGenerator::closed(double a, double b) {
  const uint64_t k = below(kSeededTwoTo53 + 1);
  // The top step returns b itself, because a + (b - a) can round to a neighbouring value.
  if (k == kSeededTwoTo53) return b;
  const double scaled = (b - a) * (double(k) * kSeededUnit);
  return a + scaled;
}

double SeededGenerator::halfOpen(double a, double b) {
  // Rounding can land on b even though k stays below 2^53, so such a draw is repeated. The bounds
  // must differ: with a equal to b the loop would not end.
  for (;;) {
    const uint64_t k = next() & (kSeededTwoTo53 - 1);
    const double scaled = (b - a) * (double(k) * kSeededUnit);
    const double result = a + scaled;
    if (result != b) return result;
  }
}

// ---- TolmField ---------------------------------------------------------------------

namespace TolmField {

namespace {

std::optional<uint64_t>& seedSlot() {
  static std::optional<uint64_t> seed;
  return seed;
}

constexpr uint64_t kNightSalt = 0x94D049BB133111EBull;

KelmarTolm glyphAt(uint64_t index) { return kAllTolms[static_cast<size_t>(index)]; }

}  // namespace

uint64_t salt(Scope scope) {
  return scope == Scope::signIn ? 0x9E3779B97F4A7C15ull : 0xBF58476D1CE4E5B9ull;
}

uint64_t launchSeed() {
  auto& seed = seedSlot();
  if (!seed) {
    std::random_device source;
    seed = (uint64_t(source()) << 32) ^ uint64_t(source());
  }
  return *seed;
}

void setLaunchSeedForTesting(std::optional<uint64_t> seed) { seedSlot() = seed; }

uint64_t salt(const Layout& layout) {
  return layout.kind == Layout::Kind::night ? kNightSalt : salt(layout.scope);
}

// Must not exceed the number of cells, as slotsFor gives each slot its own cell: 7 of 9 for night,
// 5 of 6 otherwise.
int slotCount(const Layout& layout) { return layout.kind == Layout::Kind::night ? 7 : 5; }

const std::vector<TolmRect>& cells(const Layout& layout) {
  // Two columns at the left and right edges, in fractions of the whole, leaving the middle half of
  // the width free.
  static const std::vector<TolmRect> gate = [] {
    std::vector<TolmRect> list;
    const double third = 1.0 / 3;
    for (double x : {0.0, 3 * 0.25}) {
      for (double y : {0.0, third, 2.0 / 3}) list.push_back({x, y, 0.25, third});
    }
    return list;
  }();
  static const std::vector<TolmRect> night = [] {
    std::vector<TolmRect> list;
    const double width = 0.62 / 3;
    const double height = 0.8 / 3;
    for (int i = 0; i < 3; ++i) {
      const double column = i * width;
      for (double y : {0.06, 0.06 + height, 0.06 + 2 * height}) list.push_back({column + 0.02, y, width, height});
    }
    return list;
  }();
  return layout.kind == Layout::Kind::night ? night : gate;
}

std::vector<Slot> slotsFor(const Layout& layout) {
  SeededGenerator generator(launchSeed() ^ salt(layout));
  const size_t n = cells(layout).size();
  std::vector<int> order(n);
  std::iota(order.begin(), order.end(), 0);
  // A Fisher-Yates shuffle: each step picks from the cells not yet placed, so no cell is dealt
  // twice.
  for (size_t i = 0; i + 1 < n; ++i) {
    const size_t j = static_cast<size_t>(generator.below(n - i));
    std::swap(order[i], order[i + j]);
  }
  const int count = slotCount(layout);
  std::vector<Slot> list;
  for (int i = 0; i < count; ++i) {
    const double cycle = generator.closed(11, 16);
    // The third value spreads the slots over their own cycles: slot 2 of 5 with a cycle of 12 gets
    // 4.8.
    list.push_back({order[static_cast<size_t>(i)], cycle, (cycle * i) / count});
  }
  return list;
}

Mark mark(const Layout& layout, const Slot& slot, int slotIndex, int cycle, Range opacity, Range size) {
  // Adding 1 keeps slot 0 and cycle 0 from multiplying to zero and dropping out of the seed.
  const uint64_t seed = launchSeed() ^ salt(layout) ^ (uint64_t(slotIndex + 1) * 0x9E3779B97F4A7C15ull) ^
                        (uint64_t(cycle + 1) * 0xD1B54A32D192ED03ull);
  SeededGenerator generator(seed);
  // The slot must come from the same layout: a night cell index of 6 or more makes at() throw on
  // the six-cell list.
  const TolmRect cell = cells(layout).at(static_cast<size_t>(slot.cell));
  const double x = generator.closed(0.02, cell.width * 0.62);
  const double y = generator.closed(0.02, cell.height * 0.55);
  const double angle = generator.halfOpen(0, 6.283185307179586);
  const double radius = generator.closed(22, 36);
  const KelmarTolm glyph = glyphAt(generator.below(5));
  const double glyphSize = generator.closed(size.lower, size.upper);
  const double glyphOpacity = generator.closed(opacity.lower, opacity.upper);
  return {glyph, cell.x + x, cell.y + y, glyphSize, glyphOpacity, std::cos(angle) * radius, std::sin(angle) * radius};
}

KelmarTolm launchGlyph(Scope scope) {
  SeededGenerator generator(launchSeed() ^ salt(scope));
  return glyphAt(generator.below(5));
}

}  // namespace TolmField

// ---- Backdrop ----------------------------------------------------------------------

namespace BrandBackdropStyle {

TolmField::Range fieldOpacity(bool dark) { return dark ? TolmField::Range{0.09, 0.15} : TolmField::Range{0.035, 0.075}; }

TolmField::Range fieldSize(bool dark) { return dark ? TolmField::Range{30, 72} : TolmField::Range{48, 100}; }

std::vector<MaskStop> contentClearingStops(double width, double column) {
  // Written as a negation so that a NaN column also gives no stops.
  if (!(column > 0)) return {};
  const double w = width >= 1 ? width : 1.0;  // a zero-width (or undefined) reader counts as 1
  const double c = column / 2;
  const double m = w / 2;
  // For width 1000 and column 400 the inner stops fall at 0.14, 0.3, 0.7 and 0.86. A column wider
  // than the view clamps them to 0 and 1.
  return {{true, 0},
          {true, std::max((m - c - 160) / w, 0.0)},
          {false, std::max((m - c) / w, 0.0)},
          {false, std::min((m + c) / w, 1.0)},
          {true, std::min((m + c + 160) / w, 1.0)},
          {true, 1}};
}

std::vector<double> gridLines(double extent) {
  std::vector<double> lines;
  // Starts at 1 and stops short of the extent, so no line falls on either edge.
  for (int k = 1; k * kGridSpacing < extent; ++k) lines.push_back(k * kGridSpacing);
  return lines;
}

double watermarkOpacity(bool dark) { return dark ? 0.13 : 0.07; }

}  // namespace BrandBackdropStyle

}  // namespace kelmar::ui
