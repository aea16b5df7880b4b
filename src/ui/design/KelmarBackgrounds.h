#pragma once
// The branded backgrounds: the seeded tolm field (a handful of glyphs that fade in,
// drift and reappear elsewhere), and the rules of the backdrop, its grid and the
// content-column clearing mask.
//
// Decorative randomness is never stored. It all comes from one 64-bit seed drawn once
// per process, a salt, a slot's number and its pass counter, so rebuilding or resizing
// a view shows the same arrangement, and a new launch another one.
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/design/KelmarTolms.h"

namespace kelmar::ui {

// SplitMix64 with the three ways the field draws numbers from it. The draws must stay
// exactly as they are for a seed to give the same arrangement.
class SeededGenerator {
 public:
  explicit SeededGenerator(uint64_t seed) : state_(seed) {}
  uint64_t next();
  // Below `n` (n at least 1), by multiply-high with rejection.
  uint64_t below(uint64_t n);
  // In a..b, both ends included.
  double closed(double a, double b);
  // From a up to b, b excluded.
  double halfOpen(double a, double b);

 private:
  uint64_t state_;
};

namespace TolmField {

enum class Scope { signIn, updateGate };

uint64_t salt(Scope scope);

// The process's seed: 64 bits from the system's random source, drawn on first use.
uint64_t launchSeed();
// Test seam: pictures and determinism checks fix the seed; absent draws a new one at
// the next use.
void setLaunchSeedForTesting(std::optional<uint64_t> seed);

struct Layout {
  enum class Kind { gate, night } kind = Kind::night;
  Scope scope = Scope::signIn;  // gate only

  static Layout gate(Scope scope) { return {Kind::gate, scope}; }
  static Layout night() { return {Kind::night, Scope::signIn}; }
  bool operator==(const Layout& other) const {
    return kind == other.kind && (kind != Kind::gate || scope == other.scope);
  }
};

uint64_t salt(const Layout& layout);
int slotCount(const Layout& layout);
// Fractions (x, y, width, height) of the field's bounds; slots pick them by index.
const std::vector<TolmRect>& cells(const Layout& layout);

struct Slot {
  int cell = 0;
  double cycle = 0;  // one pass, in seconds
  double startDelay = 0;
  bool operator==(const Slot&) const = default;
};

struct Range {
  double lower = 0;
  double upper = 0;
};

struct Mark {
  KelmarTolm glyph = KelmarTolm::beak;
  double x = 0;  // fractions of the bounds, the glyph's top-leading corner
  double y = 0;
  double size = 0;  // points
  double opacity = 0;
  double dx = 0;  // drift, in points
  double dy = 0;
  bool operator==(const Mark&) const = default;
};

std::vector<Slot> slotsFor(const Layout& layout);
// What pass `cycle` (the slot's pass counter) of slot `slotIndex` shows.
Mark mark(const Layout& layout, const Slot& slot, int slotIndex, int cycle, Range opacity, Range size);
// The one glyph of a scope in this process (the sign-in watermark's).
KelmarTolm launchGlyph(Scope scope);

// The pass: fade in, stay, fade out over its last seconds, while drifting linearly for
// the whole pass.
inline constexpr double kFadeSeconds = 2.6;
inline constexpr double kGlyphLineWidth = 1.5;
}  // namespace TolmField

namespace BrandBackdropStyle {

// The update gate's field ranges per appearance.
TolmField::Range fieldOpacity(bool dark);
TolmField::Range fieldSize(bool dark);

struct MaskStop {
  bool opaque = true;  // black keeps, clear removes
  double location = 0;
  bool operator==(const MaskStop&) const = default;
};

// The six stops of the horizontal mask that clears a centred column `column` points
// wide in a reader `width` points wide (at least 1), fading back over 160 points each
// side. No column (0 or less) gives no stops: nothing is masked.
std::vector<MaskStop> contentClearingStops(double width, double column);

inline constexpr double kGridSpacing = 38;
inline constexpr double kGridOpacity = 0.05;
inline constexpr double kGridMaskRadius = 520;
// The grid's lines: every multiple of 38 strictly inside the extent.
std::vector<double> gridLines(double extent);

inline constexpr double kWatermarkSize = 420;
inline constexpr double kWatermarkOffsetX = 120;
inline constexpr double kWatermarkOffsetY = 200;
double watermarkOpacity(bool dark);

}  // namespace BrandBackdropStyle

namespace NightSurfaceStyle {
inline constexpr TolmField::Range kFieldOpacity{0.08, 0.16};
inline constexpr TolmField::Range kFieldSize{24, 60};
inline constexpr double kGlowRadius = 520;
}  // namespace NightSurfaceStyle

}  // namespace kelmar::ui
