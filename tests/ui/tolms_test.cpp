// The tolm glyphs' geometry and the rules of the ring and the word progress, against
// their tables and golden values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ui/design/KelmarTolms.h"

namespace kelmar::ui {
namespace {

using T = KelmarTolm;

// Compares the two coordinates separately, so a failure names the axis that is off. The default
// tolerance of 1e-9 leaves room for floating-point rounding and nothing more; callers that loop
// add a trace, since the reported line is in here.
void expectPointNear(TolmPoint actual, TolmPoint expected, double tolerance = 1e-9) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
}

TEST(KelmarTolmGlyphs, NamesOrderAndWord) {
  const std::vector<std::pair<T, const char*>> names = {
      {T::beak, "beak"}, {T::vault, "vault"}, {T::strike, "strike"}, {T::yoke, "yoke"}, {T::crown, "crown"}};
  // Ties three things to one row: the glyph's place in kAllTolms, its name, and the way back from
  // that name. Reordering kAllTolms fails here even if the names still match.
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(kAllTolms[i], names[i].first);
    EXPECT_EQ(KelmarTolms::name(names[i].first), names[i].second);
    EXPECT_EQ(KelmarTolms::fromName(names[i].second), names[i].first);
  }
  // The lookup is exact: a capital letter, a trailing space, an empty string and an unknown word
  // all give no glyph rather than a near match.
  for (const char* other : {"", "Beak", "beak ", "tolm"}) EXPECT_FALSE(KelmarTolms::fromName(other)) << other;
  // Six places are filled from five glyphs: beak stands at index 2 and again at index 5. A glyph
  // therefore does not identify its place in the word; code that walks the word has to go by
  // index.
  const std::array<T, 6> word = {T::yoke, T::crown, T::beak, T::strike, T::vault, T::beak};
  EXPECT_EQ(KelmarTolms::word(), word);
}

TEST(KelmarTolmGlyphs, StrokeTables) {
  using S = std::vector<std::vector<TolmPoint>>;
  // The outer list holds strokes and the inner lists their points, in drawing order; tracePoint
  // follows the same order, so reversing a stroke changes the trace as well. y grows downwards.
  // Exact comparison works because whole and half numbers have exact double values.
  EXPECT_EQ(KelmarTolms::strokes(T::beak), (S{{{8, 3}, {8, 21}}, {{8, 3}, {16, 8}, {8, 13}, {16, 21}}}));
  EXPECT_EQ(KelmarTolms::strokes(T::vault), (S{{{7, 21}, {7, 3}, {17, 9}, {17, 21}}}));
  EXPECT_EQ(KelmarTolms::strokes(T::strike), (S{{{12, 3}, {12, 21}}, {{7, 8.5}, {17, 14}}}));
  EXPECT_EQ(KelmarTolms::strokes(T::yoke), (S{{{6, 21}, {6, 3}, {12, 10}, {18, 3}, {18, 21}}}));
  EXPECT_EQ(KelmarTolms::strokes(T::crown), (S{{{16.5, 21}, {8, 9.5}, {12, 4}, {16, 9.5}, {7.5, 21}}}));
}

TEST(KelmarTolmTrace, GoldenPoints) {
  // Comparisons with NaN are false, so a plain clamp between 0 and 1 can let it through. The table
  // expects it to land on the start of the glyph, just like a negative fraction.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::tuple<T, double, TolmPoint>> cases = {
      // The start of the first stroke.
      {T::beak, 0, {8, 3}},
      {T::vault, 0, {7, 21}},
      {T::crown, 0, {16.5, 21}},
      // The middle point of a single stroke whose halves have equal length.
      {T::yoke, 0.5, {12, 10}},
      {T::crown, 0.5, {12, 4}},
      // The end of the last stroke, not of the first.
      {T::strike, 1, {17, 14}},
      {T::beak, 1, {16, 21}},
      // Out of range and not-a-number clamp.
      {T::beak, -0.5, {8, 3}},
      {T::beak, -inf, {8, 3}},
      {T::beak, nan, {8, 3}},
      {T::strike, 1.5, {17, 14}},
      {T::strike, inf, {17, 14}},
      // Beak's first stroke is 18 of 18 + 2 sqrt(89) + sqrt(128); its end is reached
      // exactly there, then the walk jumps to the second stroke's start.
      {T::beak, 18 / (18 + 2 * std::sqrt(89.0) + std::sqrt(128.0)), {8, 21}},
      // Yoke is 36 + 2 sqrt(85) long; a quarter, 9 + sqrt(85)/2, is still on its
      // 18-unit first leg, which runs upwards from y 21.
      {T::yoke, 0.25, {6, 21 - (9 + std::sqrt(85.0) / 2)}},
  };
  for (const auto& [tolm, fraction, expected] : cases) {
    SCOPED_TRACE(::testing::Message() << KelmarTolms::name(tolm) << " at " << fraction);
    // The fraction is a share of the summed stroke lengths, not of the number of points. For yoke
    // at 0.25 the length is 36 + 2 * 9.22 = 54.44, a quarter is 13.61, and 21 - 13.61 puts y at
    // about 7.39.
    expectPointNear(KelmarTolms::tracePoint(tolm, fraction), expected);
  }
}

TEST(KelmarTolmTrace, JumpsBetweenStrokesWithoutSpendingLength) {
  // The second stroke of strike runs from {7, 8.5} to {17, 14}, so it is about 11.41 long. With
  // the 18-unit upright the total is about 29.41, and the upright ends at 18 / 29.41 = 0.612.
  const double slash = std::hypot(10.0, 5.5);
  const double jump = 18 / (18 + slash);
  EXPECT_NEAR(jump, 0.612, 0.001);
  // Exactly on the boundary the point still belongs to the first stroke, so the result is its
  // lower end and not the start of the slash.
  expectPointNear(KelmarTolms::tracePoint(T::strike, jump), {12, 21});
  // A step of 1e-6 is about 0.00003 units along the slash, hence the looser tolerance of 1e-3. Had
  // the gap between the strokes been counted as length, the point would still be close to {12,
  // 21}.
  const TolmPoint past = KelmarTolms::tracePoint(T::strike, jump + 1e-6);
  EXPECT_NEAR(past.x, 7, 1e-3);
  EXPECT_NEAR(past.y, 8.5, 1e-3);
  // Halfway along the slash.
  expectPointNear(KelmarTolms::tracePoint(T::strike, (18 + slash / 2) / (18 + slash)), {12, 11.25});
}

TEST(KelmarTolmShape, FitsACentredSquare) {
  // 100 by 50: a 50-point square 25 points in from the left.
  const auto wide = KelmarTolms::path(T::strike, {0, 0, 100, 50});
  // The sizes are asserted, not just expected, because the lines below index into the result and
  // would read past its end if a stroke were missing.
  ASSERT_EQ(wide.size(), 2u);
  // The shorter side, 50, sets the scale from the 24-unit glyph box, about 2.083. The spare width
  // of 100 - 50 is halved into the 25-point inset, so the upright at x 12 lands on 25 + 25 = 50,
  // the middle of the rectangle.
  const double s = 50.0 / 24;
  expectPointNear(wide[0][0], {25 + 12 * s, 3 * s});
  expectPointNear(wide[0][1], {25 + 12 * s, 21 * s});
  expectPointNear(wide[1][0], {25 + 7 * s, 8.5 * s});
  // A square fills edge to edge and keeps the rectangle's origin.
  const auto square = KelmarTolms::path(T::yoke, {10, 20, 48, 48});
  ASSERT_EQ(square.size(), 1u);
  ASSERT_EQ(square[0].size(), 5u);
  // The scale is 48 / 24 = 2, so yoke's first point {6, 21} becomes {12, 42} before the origin is
  // added, giving {22, 62}.
  expectPointNear(square[0][0], {10 + 12, 20 + 42});
  expectPointNear(square[0][3], {10 + 36, 20 + 6});
}

TEST(KelmarTolmShape, StrokeWidths) {
  // The line thickens with the glyph: at 24, the size of the glyph box, the given width comes back
  // unchanged, while at 48 it is doubled, so 3.2 stands for a line width of 1.6.
  EXPECT_DOUBLE_EQ(KelmarTolms::glyphStrokeWidth(48, KelmarTolms::kGlyphLineWidth), 3.2);
  EXPECT_DOUBLE_EQ(KelmarTolms::glyphStrokeWidth(24, 1.7), 1.7);
  EXPECT_DOUBLE_EQ(KelmarTolms::kWatermarkStrokeWidth, 1.6);
}

// ---- Ring ----

std::string ringRow(const TolmRingState& state, bool reduceMotion = false, bool igniting = false) {
  // Packs the six glyphs into one line, so a table row shows the whole ring: colour member, a star
  // if the glyph ignites, then the opacity. to_string writes six decimals and the cut keeps two,
  // so 0.2 reads "0.20"; an opacity with a third decimal would be cut, not rounded.
  std::string row;
  for (int i = 0; i < 6; ++i) {
    const TolmGlyphAppearance a = TolmGatewayRingStyle::appearance(state, i);
    if (!row.empty()) row += ' ';
    row += std::string(a.color.member) + (a.ignites ? "*" : "") + "@" +
           std::to_string(TolmGatewayRingStyle::glyphOpacity(a, reduceMotion, igniting)).substr(0, 4);
  }
  return row;
}

TEST(KelmarTolmRing, AppearanceTable) {
  using S = TolmRingState;
  // For progressing(n), glyphs below n are lit, glyph n ignites and later ones stay off. With n =
  // 2, indexes 0 and 1 are at 0.95, index 2 carries the star and 3 to 5 rest at 0.16. From 6
  // upwards no glyph is left to ignite, and -1 gives the same row as dormant.
  const std::vector<std::pair<S, std::string>> rows = {
      {S::progressing(0), "tolmGlow*@0.20 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16"},
      {S::progressing(2), "tolmGlow@0.95 tolmGlow@0.95 tolmGlow*@0.20 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16"},
      {S::progressing(6), "tolmGlow@0.95 tolmGlow@0.95 tolmGlow@0.95 tolmGlow@0.95 tolmGlow@0.95 tolmGlow@0.95"},
      {S::progressing(9), "tolmGlow@0.95 tolmGlow@0.95 tolmGlow@0.95 tolmGlow@0.95 tolmGlow@0.95 tolmGlow@0.95"},
      {S::progressing(-1), "tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16"},
      {{S::Kind::idle}, "tolmGlow@0.95 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16"},
      {{S::Kind::live}, "tolmLive@0.95 tolmLive@0.95 tolmLive@0.95 tolmLive@0.95 tolmLive@0.95 tolmLive@0.95"},
      {{S::Kind::attention}, "tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16 tolmAmber@0.95 tolmGlow@0.16 tolmGlow@0.16"},
      {{S::Kind::dormant}, "tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16 tolmGlow@0.16"},
  };
  for (const auto& [state, expected] : rows) EXPECT_EQ(ringRow(state), expected) << int(state.kind) << "/" << state.lit;
  // Glows: lit in the glyph's colour at 0.55, the one in progress at 0.5, off clear.
  EXPECT_EQ(TolmGatewayRingStyle::appearance({TolmRingState::Kind::attention}, 3).glow, (Tone{"tolmAmber", 0.55}));
  // With progressing(1), index 1 is the igniting glyph and index 2 is still off, so the same state
  // shows both the weaker glow and the clear one.
  EXPECT_EQ(TolmGatewayRingStyle::appearance(TolmRingState::progressing(1), 1).glow, (Tone{"tolmGlow", 0.5}));
  EXPECT_EQ(TolmGatewayRingStyle::appearance(TolmRingState::progressing(1), 2).glow, kClear);
}

TEST(KelmarTolmRing, PulseAndReducedMotion) {
  const auto inProgress = TolmGatewayRingStyle::appearance(TolmRingState::progressing(0), 0);
  // The pulse swings between 0.2 and 0.95, picked by the last argument. Reduced motion replaces
  // both ends with a steady 0.55, so toggling that argument no longer changes the picture.
  EXPECT_EQ(TolmGatewayRingStyle::glyphOpacity(inProgress, false, true), 0.95);
  EXPECT_EQ(TolmGatewayRingStyle::glyphOpacity(inProgress, false, false), 0.2);
  EXPECT_EQ(TolmGatewayRingStyle::glyphOpacity(inProgress, true, true), 0.55) << "still with reduced motion";
  EXPECT_EQ(TolmGatewayRingStyle::glyphOpacity(inProgress, true, false), 0.55);
  EXPECT_TRUE(TolmGatewayRingStyle::pulses(TolmRingState::progressing(3), false));
  EXPECT_FALSE(TolmGatewayRingStyle::pulses(TolmRingState::progressing(3), true));
  for (auto kind : {TolmRingState::Kind::idle, TolmRingState::Kind::live, TolmRingState::Kind::attention,
                    TolmRingState::Kind::dormant}) {
    EXPECT_FALSE(TolmGatewayRingStyle::pulses({kind}, false)) << int(kind);
  }
  EXPECT_EQ(TolmRingState::progressing(2), TolmRingState::progressing(2));
  EXPECT_NE(TolmRingState::progressing(2), TolmRingState::progressing(3));
  // The lit count does not take part in equality for idle, though it does for progressing. A plain
  // memberwise comparison would fail here.
  EXPECT_EQ((TolmRingState{TolmRingState::Kind::idle, 4}), (TolmRingState{TolmRingState::Kind::idle, 0}));
}

TEST(KelmarTolmRing, OffsetsGoClockwiseFromTheTop) {
  // The radius is 0.4 of the ring's size, 78.4 for 196. The glyphs stand 60 degrees apart and h is
  // the sine of 60 degrees, so index 1 is at about {67.9, -39.2}: right of the centre and above
  // it, as negative y is up.
  const double r = 0.4 * 196;
  const double h = std::sqrt(3.0) / 2;
  const std::vector<TolmPoint> expected = {{0, -r},          {h * r, -r / 2}, {h * r, r / 2},
                                           {0, r},           {-h * r, r / 2}, {-h * r, -r / 2}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    expectPointNear(TolmGatewayRingStyle::offset(i, 196), expected[size_t(i)], 1e-9);
  }
}

// ---- Word progress ----

std::string wordRow(std::optional<double> progress, bool isDone = false) {
  std::string row;
  for (int i = 0; i < 6; ++i) {
    // The progress goes through clamped before phase sees it, so missing, NaN and out-of-range
    // values reach phase as a number from 0 to 1.
    const auto phase = TolmWordProgressRules::phase(i, TolmWordProgressRules::clamped(progress), isDone);
    row += phase == TolmWordGlyphPhase::lit ? 'L' : phase == TolmWordGlyphPhase::current ? 'C' : '.';
  }
  return row;
}

TEST(KelmarTolmWordProgress, LitCurrentAndDimGlyphs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::tuple<std::optional<double>, bool, std::string>> cases = {
      {std::nullopt, false, "C....."}, {0.0, false, "C....."},   {0.5, false, "LLLC.."},
      {0.55, false, "LLLL.."},         {1.0, false, "LLLLLL"},   {0.0, true, "LLLLLL"},
      {std::nullopt, true, "LLLLLL"},  {-0.3, false, "C....."},  {nan, false, "C....."},
      {7.0, false, "LLLLLL"},          {1.0 / 6, false, "LC...."}, {0.99, false, "LLLLLL"},
  };
  // In these rows a glyph is lit once the progress has passed its start at index / 6, and current
  // when the progress stands exactly there. 0.5 is three sixths, so index 3 is current; 0.55 is
  // 3.3 sixths, so index 3 is already lit and none is current. Being done lights the whole word
  // whatever the progress.
  for (const auto& [progress, done, expected] : cases) {
    EXPECT_EQ(wordRow(progress, done), expected) << (progress ? *progress : -99) << " done " << done;
  }
  EXPECT_EQ(TolmWordProgressRules::clamped(std::nullopt), 0);
  EXPECT_EQ(TolmWordProgressRules::clamped(nan), 0);
  EXPECT_EQ(TolmWordProgressRules::clamped(-1), 0);
  EXPECT_EQ(TolmWordProgressRules::clamped(1.5), 1);
  EXPECT_EQ(TolmWordProgressRules::clamped(0.25), 0.25);
}

TEST(KelmarTolmWordProgress, StylesAndLooks) {
  using St = TolmWordProgressStyle;
  // The fields are the colour of lit and current glyphs, the colour of dim ones, the dim opacity,
  // and the glow of lit and current glyphs. Paper has no glow, and is the style where dim glyphs
  // change colour.
  EXPECT_EQ(TolmWordProgressRules::colors(St::night),
            (TolmWordStyleColors{{"tolmGlow", 1}, {"tolmGlow", 1}, 0.16, {"tolmGlow", 0.5}}));
  EXPECT_EQ(TolmWordProgressRules::colors(St::paper), (TolmWordStyleColors{{"brand", 1}, {"ink", 1}, 0.13, kClear}));
  using P = TolmWordGlyphPhase;
  // index, progress, style, reduceMotion, igniting -> look
  const std::vector<std::tuple<int, double, St, bool, bool, TolmWordGlyphLook>> rows = {
      {0, 0.5, St::paper, false, false, {P::lit, {"brand", 1}, kClear, 0.95}},
      {3, 0.5, St::paper, false, true, {P::current, {"brand", 1}, kClear, 0.9}},
      {3, 0.5, St::paper, false, false, {P::current, {"brand", 1}, kClear, 0.22}},
      {3, 0.5, St::paper, true, true, {P::current, {"brand", 1}, kClear, 0.13}},
      {3, 0.5, St::night, true, false, {P::current, {"tolmGlow", 1}, {"tolmGlow", 0.5}, 0.16}},
      {5, 0.5, St::paper, false, true, {P::dim, {"ink", 1}, kClear, 0.13}},
      {5, 0.5, St::night, false, true, {P::dim, {"tolmGlow", 1}, kClear, 0.16}},
      {1, 0.5, St::night, false, false, {P::lit, {"tolmGlow", 1}, {"tolmGlow", 0.5}, 0.95}},
  };
  // At 0.5 the current glyph is index 3, pulsing between 0.22 and 0.9. Reduced motion holds it at
  // the style's dim opacity, 0.13 or 0.16, but it keeps its own colour and glow. The igniting flag
  // leaves the dim glyph at index 5 alone.
  for (const auto& [index, progress, style, reduce, igniting, expected] : rows) {
    EXPECT_EQ(TolmWordProgressRules::look(index, progress, false, style, reduce, igniting), expected)
        << index << " " << progress << " " << int(style) << " " << reduce << igniting;
  }
}

}  // namespace
}  // namespace kelmar::ui
