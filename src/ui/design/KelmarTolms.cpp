/*
 * Turns glyph identifiers, progress and state into plain values to draw: polylines, points, colour
 * tones and opacities. The stroke tables are the one source of glyph geometry; the fitted subpaths
 * and the point walked along a glyph both derive from them. The ring rules choose a glyph's
 * appearance from the ring state first, and its drawn opacity is then worked out from that
 * appearance. The word rules clamp the progress, place the glyph in a phase, and combine that
 * phase with the style's colours. Nothing here keeps state between calls beyond constant tables,
 * so the caller supplies the pulse as the `igniting` flag.
 */
#include "ui/design/KelmarTolms.h"

#include <algorithm>
#include <cmath>

namespace kelmar::ui {

namespace KelmarTolms {

std::string_view name(KelmarTolm tolm) {
  switch (tolm) {
    case KelmarTolm::beak: return "beak";
    case KelmarTolm::vault: return "vault";
    case KelmarTolm::strike: return "strike";
    case KelmarTolm::yoke: return "yoke";
    case KelmarTolm::crown: return "crown";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "beak";
}

// Compares against `name`, so the two directions cannot disagree; the match is case-sensitive and
// empty text gives nullopt.
std::optional<KelmarTolm> fromName(std::string_view text) {
  for (KelmarTolm tolm : kAllTolms) {
    if (name(tolm) == text) return tolm;
  }
  return std::nullopt;
}

const std::array<KelmarTolm, 6>& word() {
  static const std::array<KelmarTolm, 6> glyphs = {KelmarTolm::yoke,   KelmarTolm::crown, KelmarTolm::beak,
                                                   KelmarTolm::strike, KelmarTolm::vault, KelmarTolm::beak};
  return glyphs;
}

// The tables are function-local statics, so the returned reference stays valid between calls.
const std::vector<std::vector<TolmPoint>>& strokes(KelmarTolm tolm) {
  using Strokes = std::vector<std::vector<TolmPoint>>;
  static const Strokes beak = {{{8, 3}, {8, 21}}, {{8, 3}, {16, 8}, {8, 13}, {16, 21}}};
  static const Strokes vault = {{{7, 21}, {7, 3}, {17, 9}, {17, 21}}};
  static const Strokes strike = {{{12, 3}, {12, 21}}, {{7, 8.5}, {17, 14}}};
  static const Strokes yoke = {{{6, 21}, {6, 3}, {12, 10}, {18, 3}, {18, 21}}};
  static const Strokes crown = {{{16.5, 21}, {8, 9.5}, {12, 4}, {16, 9.5}, {7.5, 21}}};
  switch (tolm) {
    case KelmarTolm::beak: return beak;
    case KelmarTolm::vault: return vault;
    case KelmarTolm::strike: return strike;
    case KelmarTolm::yoke: return yoke;
    case KelmarTolm::crown: return crown;
  }
  return beak;
}

// Flattens the strokes into segments, then spends the wanted length segment by segment. For
// `strike` the strokes measure 18 and about 11.41, so fraction 0.5 asks for about 14.71: that
// falls in the first stroke, at about (12, 17.71).
TolmPoint tracePoint(KelmarTolm tolm, double fraction) {
  struct Segment {
    TolmPoint start;
    TolmPoint end;
    double length;
  };
  std::vector<Segment> segments;
  double total = 0;
  for (const auto& stroke : strokes(tolm)) {
    for (size_t k = 0; k + 1 < stroke.size(); ++k) {
      const double length = std::hypot(stroke[k + 1].x - stroke[k].x, stroke[k + 1].y - stroke[k].y);
      segments.push_back({stroke[k], stroke[k + 1], length});
      total += length;
    }
  }
  if (segments.empty()) return {12, 12};
  // `!(fraction > 0)` also catches not-a-number.
  const double clampedFraction = !(fraction > 0) ? 0.0 : std::min(fraction, 1.0);
  double remaining = clampedFraction * total;
  for (const Segment& segment : segments) {
    // An exact fit ends on this segment rather than starting the next one, which matters where two
    // strokes do not touch. The length test keeps a zero-length segment from dividing by zero.
    if (remaining <= segment.length && segment.length > 0) {
      const double t = remaining / segment.length;
      return {segment.start.x + (segment.end.x - segment.start.x) * t,
              segment.start.y + (segment.end.y - segment.start.y) * t};
    }
    remaining -= segment.length;
  }
  // Rounding in the subtractions can leave a sliver of length at fraction 1; the glyph's last
  // point answers for it.
  return segments.back().end;
}

std::vector<std::vector<TolmPoint>> path(KelmarTolm tolm, TolmRect rect) {
  const double scale = std::min(rect.width, rect.height) / 24;
  // Half the spare room goes on each side: a 48 by 24 rect gives scale 1 and shifts the glyph 12
  // right and 0 down.
  const double originX = rect.x + (rect.width - 24 * scale) * 0.5;
  const double originY = rect.y + (rect.height - 24 * scale) * 0.5;
  std::vector<std::vector<TolmPoint>> subpaths;
  for (const auto& stroke : strokes(tolm)) {
    if (stroke.empty()) continue;
    std::vector<TolmPoint> points;
    for (const TolmPoint& p : stroke) points.push_back({originX + scale * p.x, originY + scale * p.y});
    subpaths.push_back(std::move(points));
  }
  return subpaths;
}

double glyphStrokeWidth(double size, double lineWidth) { return size * lineWidth / 24; }

}  // namespace KelmarTolms

// ---- Gateway ring ------------------------------------------------------------------

namespace TolmGatewayRingStyle {

namespace {

// The tone keeps a view of `member`, not a copy, so pass text that outlives the result, as the
// literals below do.
TolmGlyphAppearance litIn(std::string_view member) { return {{member, 1}, {member, 0.55}, false, 0.95}; }

TolmGlyphAppearance off() { return {{"tolmGlow", 1}, kClear, false, 0.16}; }

}  // namespace

TolmGlyphAppearance appearance(const TolmRingState& state, int index) {
  using Kind = TolmRingState::Kind;
  switch (state.kind) {
    case Kind::progressing:
      // With `lit` at 2, glyphs 0 and 1 are lit, 2 ignites and 3 to 5 are off; at 6 all are lit
      // and none ignites.
      if (index < state.lit) return litIn("tolmGlow");
      if (index == state.lit) return {{"tolmGlow", 1}, {"tolmGlow", 0.5}, true, 0.55};
      return off();
    case Kind::idle: return index == 0 ? litIn("tolmGlow") : off();
    case Kind::live: return litIn("tolmLive");
    // Index 3 sits at the bottom of the ring, as `offset` places it.
    case Kind::attention: return index == 3 ? litIn("tolmAmber") : off();
    case Kind::dormant: return off();
  }
  return off();
}

double glyphOpacity(const TolmGlyphAppearance& appearance, bool reduceMotion, bool igniting) {
  // Under reduced motion an igniting glyph rests at its own 0.55, between the pulse's two ends.
  if (!appearance.ignites || reduceMotion) return appearance.opacity;
  return igniting ? kIgnitedOpacity : kDimmedOpacity;
}

bool pulses(const TolmRingState& state, bool reduceMotion) {
  return !reduceMotion && state.kind == TolmRingState::Kind::progressing;
}

TolmPoint offset(int index, double diameter) {
  // Since y grows downwards, subtracting 90 degrees puts index 0 at the top and makes rising
  // angles run clockwise. For diameter 100, index 1 lies at -30 degrees, about (34.6, -20).
  const double angle = (index * 60.0 - 90.0) * 0.017453292519943295;
  const double radius = 0.4 * diameter;
  return {std::cos(angle) * radius, std::sin(angle) * radius};
}

}  // namespace TolmGatewayRingStyle

// ---- Word progress -----------------------------------------------------------------

namespace TolmWordProgressRules {

TolmWordStyleColors colors(TolmWordProgressStyle style) {
  switch (style) {
    // Night uses one colour for lit and dim glyphs, leaving opacity and glow to tell them apart;
    // paper changes the colour too and has no glow.
    case TolmWordProgressStyle::night: return {{"tolmGlow", 1}, {"tolmGlow", 1}, 0.16, {"tolmGlow", 0.5}};
    case TolmWordProgressStyle::paper: return {{"brand", 1}, {"ink", 1}, 0.13, kClear};
  }
  return colors(TolmWordProgressStyle::night);
}

double clamped(std::optional<double> progress) {
  const double p = progress.value_or(0);
  // Written as a negation so that not-a-number, which fails every comparison, also becomes 0.
  if (!(p > 0)) return 0;
  return std::min(p, 1.0);
}

// Expects `p` already clamped, as `look` passes it. `isDone` lights every glyph whatever the
// progress says.
TolmWordGlyphPhase phase(int index, double p, bool isDone) {
  const double reached = p * 6;
  if (isDone || index < reached) return TolmWordGlyphPhase::lit;
  if (index == static_cast<int>(std::floor(reached))) return TolmWordGlyphPhase::current;
  return TolmWordGlyphPhase::dim;
}

TolmWordGlyphLook look(int index, std::optional<double> progress, bool isDone, TolmWordProgressStyle style,
                       bool reduceMotion, bool igniting) {
  const TolmWordStyleColors c = colors(style);
  switch (phase(index, clamped(progress), isDone)) {
    case TolmWordGlyphPhase::lit: return {TolmWordGlyphPhase::lit, c.litColor, c.glow, 0.95};
    case TolmWordGlyphPhase::current:
      // With reduced motion the current glyph holds the dim opacity but keeps the lit colour and
      // glow; otherwise `igniting` swaps it between 0.9 and 0.22.
      return {TolmWordGlyphPhase::current, c.litColor, c.glow,
              reduceMotion ? c.dimOpacity : (igniting ? 0.9 : 0.22)};
    case TolmWordGlyphPhase::dim: return {TolmWordGlyphPhase::dim, c.dimColor, kClear, c.dimOpacity};
  }
  return {};
}

}  // namespace TolmWordProgressRules

}  // namespace kelmar::ui
