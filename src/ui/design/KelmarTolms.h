#pragma once
// The tolms: five angular glyphs drawn as open polylines on a 24 by 24 unit grid
// (origin top-left, y downwards), the six-glyph word, and the rules of the two
// progress ornaments made of that word, the gateway ring and the word progress.
// Plain geometry and tables; the QML side only draws what these decide.
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/design/KelmarStyle.h"

namespace kelmar::ui {

// Declaration order is the order callers index the glyphs by.
enum class KelmarTolm { beak, vault, strike, yoke, crown };

inline constexpr std::array<KelmarTolm, 5> kAllTolms = {KelmarTolm::beak, KelmarTolm::vault, KelmarTolm::strike,
                                                        KelmarTolm::yoke, KelmarTolm::crown};

struct TolmPoint {
  double x = 0;
  double y = 0;
  bool operator==(const TolmPoint&) const = default;
};

struct TolmRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

namespace KelmarTolms {

std::string_view name(KelmarTolm tolm);
// The glyph of that exact name; any other text names none.
std::optional<KelmarTolm> fromName(std::string_view name);

// The word of the progress ornaments; `beak` occurs twice, so entries are told apart
// by their index.
const std::array<KelmarTolm, 6>& word();

// The glyph's strokes in glyph units. Strokes are open and not joined to each other.
const std::vector<std::vector<TolmPoint>>& strokes(KelmarTolm tolm);

// The point reached after `fraction` of the glyph's drawn length, in glyph units. The
// fraction is clamped to 0...1 (not-a-number counts as 0); the walk jumps from the end
// of one stroke to the start of the next without spending length on the jump.
TolmPoint tracePoint(KelmarTolm tolm, double fraction);

// The glyph fitted into `rect`: a centred square of the shorter side, 24 units wide,
// as open subpaths in points.
std::vector<std::vector<TolmPoint>> path(KelmarTolm tolm, TolmRect rect);

// A glyph's stroke in points: `lineWidth` is in glyph units and scales with `size`.
double glyphStrokeWidth(double size, double lineWidth);
inline constexpr double kGlyphLineWidth = 1.6;
inline constexpr double kWatermarkStrokeWidth = 1.6;
// The watermark's fade: fully visible over the first 30 percent from its start.
inline constexpr double kWatermarkSolidStop = 0.3;

}  // namespace KelmarTolms

// ---- Gateway ring ------------------------------------------------------------------

struct TolmRingState {
  enum class Kind { progressing, idle, live, attention, dormant } kind = Kind::idle;
  int lit = 0;  // progressing only: the glyphs done; the one at `lit` is in progress

  static TolmRingState progressing(int lit) { return {Kind::progressing, lit}; }
  bool operator==(const TolmRingState& other) const {
    return kind == other.kind && (kind != Kind::progressing || lit == other.lit);
  }
};

// How one glyph of the ring looks.
struct TolmGlyphAppearance {
  Tone color;
  Tone glow;
  bool ignites = false;
  double opacity = 0;
  bool operator==(const TolmGlyphAppearance&) const = default;
};

namespace TolmGatewayRingStyle {
inline constexpr double kGlyphLineWidth = 1.7;
inline constexpr double kGlowRadius = 10;
inline constexpr double kPulseSeconds = 2.4;
inline constexpr double kIgnitedOpacity = 0.95;
inline constexpr double kDimmedOpacity = 0.2;

TolmGlyphAppearance appearance(const TolmRingState& state, int index);
// The opacity drawn: the appearance's, except that an igniting glyph pulses between
// 0.2 and 0.95 while motion is not reduced.
double glyphOpacity(const TolmGlyphAppearance& appearance, bool reduceMotion, bool igniting);
// Whether the pulse runs: only while progressing and motion is not reduced.
bool pulses(const TolmRingState& state, bool reduceMotion);
// The glyph's offset from the ring's centre: index 0 at the top, then clockwise every
// 60 degrees, on a circle of 0.4 x `diameter`.
TolmPoint offset(int index, double diameter);
}  // namespace TolmGatewayRingStyle

// ---- Word progress -----------------------------------------------------------------

enum class TolmWordProgressStyle { night, paper };

struct TolmWordStyleColors {
  Tone litColor;
  Tone dimColor;
  double dimOpacity = 0;
  Tone glow;
  bool operator==(const TolmWordStyleColors&) const = default;
};

enum class TolmWordGlyphPhase { lit, current, dim };

struct TolmWordGlyphLook {
  TolmWordGlyphPhase phase = TolmWordGlyphPhase::dim;
  Tone color;
  Tone glow;
  double opacity = 0;
  bool operator==(const TolmWordGlyphLook&) const = default;
};

namespace TolmWordProgressRules {
inline constexpr double kGlowRadius = 12;
inline constexpr double kPulseSeconds = 2.2;
inline constexpr double kProgressAnimationSeconds = 0.3;

TolmWordStyleColors colors(TolmWordProgressStyle style);
// The progress as drawn: absent, negative or not-a-number is 0, above 1 is 1.
double clamped(std::optional<double> progress);
TolmWordGlyphPhase phase(int index, double clampedProgress, bool isDone);
TolmWordGlyphLook look(int index, std::optional<double> progress, bool isDone, TolmWordProgressStyle style,
                       bool reduceMotion, bool igniting);
}  // namespace TolmWordProgressRules

}  // namespace kelmar::ui
