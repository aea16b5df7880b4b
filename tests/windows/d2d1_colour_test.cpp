// The pixel and matrix arithmetic that d2d1.dll is built from, natively: colour bytes,
// premultiplied fills, straight-alpha bitmap blends, nearest sampling, copy clipping and
// the four matrix exports.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "../../windows/d2d1/MatrixMaths.h"
#include "../../windows/d2d1/PixelMaths.h"

namespace kelmar::d2d1 {
namespace {

using Bytes = std::array<std::uint8_t, 4>;  // B, G, R, A

TEST(D2D1PixelMaths, ChannelBytesRoundHalfUpAndClamp) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // NaN sits among the cases because converting it to an integer is undefined in C++, so unitByte
  // has to settle it as 0 beforehand. The rounding shows at 0.5, where 127.5 goes up to 128, and
  // at 0.998, where 254.49 stays at 254.
  const struct {
    float value;
    std::uint8_t byte;
  } cases[] = {{-1.0f, 0}, {0.0f, 0}, {nan, 0}, {0.5f, 128}, {1.0f / 255.0f, 1}, {0.998f, 254}, {1.0f, 255}, {7.0f, 255}};
  for (const auto& c : cases) EXPECT_EQ(unitByte(c.value), c.byte) << c.value;
}

TEST(D2D1PixelMaths, ColoursBecomePremultipliedBGRA) {
  // A pixel is packed as 0xAARRGGBB, which a little-endian store lays out as B, G, R, A.
  // Premultiplied red is 1 * 0.5, so the red and alpha bytes are both 0x80.
  const Colour halfRed{1, 0, 0, 0.5f};
  EXPECT_EQ(bgraFromColour(&halfRed, 1.0f), 0x80800000u);
  // The second argument scales alpha, and the colours follow it through premultiplication: 1 * 0.5
  // gives 0x80 in all four bytes.
  const Colour white{1, 1, 1, 1};
  EXPECT_EQ(bgraFromColour(&white, 0.5f), 0x80808080u);
  // Three different colours expose a swapped channel: 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153,
  // or 0x33, 0x66 and 0x99.
  const Colour mixed{0.2f, 0.4f, 0.6f, 1.0f};
  EXPECT_EQ(bgraFromColour(&mixed, 1.0f), 0xFF336699u);
  const Colour transparent{1, 1, 1, 0};
  EXPECT_EQ(bgraFromColour(&transparent, 1.0f), 0u);
  EXPECT_EQ(bgraFromColour(nullptr, 1.0f), 0u);
}

// A positive alpha gives the same premultiplied pixel as bgraFromColour at opacity 1. A NaN alpha
// is not less than or equal to zero, so it misses the start-up colour and ends as 0; a NaN in one
// colour channel zeroes just that channel.
TEST(D2D1PixelMaths, ClearTakesTheStartUpColourOnlyForMissingOrNonPositiveAlpha) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    Colour colour;
    std::uint32_t pixel;
  } cases[] = {
      {"transparent red", {1, 0, 0, 0}, kStartupPixel},
      {"negative alpha", {1, 1, 1, -0.5f}, kStartupPixel},
      {"half red", {1, 0, 0, 0.5f}, 0x80800000u},
      {"NaN alpha is transparent black", {1, 1, 1, nan}, 0u},
      {"NaN red at full alpha", {nan, 0, 1, 1}, 0xFF0000FFu},
  };
  for (const auto& c : cases) EXPECT_EQ(clearPixel(&c.colour), c.pixel) << c.what;
  EXPECT_EQ(clearPixel(nullptr), kStartupPixel);
}

TEST(D2D1PixelMaths, SizesStayWithinOneTo8192) {
  // Zero is raised to 1 rather than reported, and the upper bound is inclusive.
  EXPECT_EQ(clampSize(0), 1u);
  EXPECT_EQ(clampSize(640), 640u);
  EXPECT_EQ(clampSize(8192), 8192u);
  EXPECT_EQ(clampSize(10000), 8192u);
}

TEST(D2D1PixelMaths, FillsReplaceWhenOpaqueAndBlendOtherwise) {
  // The old bytes all differ from the fill, so one left behind by an opaque fill would show.
  Bytes pixel{10, 20, 30, 40};
  blendFillPixel(pixel.data(), 0xFF112233u);
  EXPECT_EQ(pixel, (Bytes{0x33, 0x22, 0x11, 0xFF}));
  // Half-transparent black over white: 0 + 255 * 127 / 255 per colour, 128 + 127 alpha.
  Bytes white{255, 255, 255, 255};
  blendFillPixel(white.data(), 0x80000000u);
  EXPECT_EQ(white, (Bytes{127, 127, 127, 255}));
  // Sums above 255 are held there.
  Bytes bright{255, 255, 255, 255};
  blendFillPixel(bright.data(), 0x80808080u);
  EXPECT_EQ(bright, (Bytes{255, 255, 255, 255}));
}

TEST(D2D1PixelMaths, SpansCoverEveryTouchedPixelWithinTheAxis) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float low, high;
    std::uint32_t first, end;
  } cases[] = {{0.5f, 2.2f, 0, 3},   {0.5f, 1.0f, 0, 1},      {-5, 100, 0, 4},      {3.5f, 3.5f, 3, 4},
               {5, 9, 4, 4},         {-3, -1, 0, 0},          {nan, 2, 0, 2},       {1, nan, 1, 0},
               {-1e30f, 1e30f, 0, 4}, {2, 1, 2, 1}};
  // The span runs from floor(low) up to but excluding ceil(high), both held to 0..4: 0.5 to 2.2
  // gives 0 and 3. A NaN bound becomes 0, and reversed bounds are not reordered, so end can be
  // below first. Loops must test first < end; the unsigned difference end - first would wrap.
  for (const auto& c : cases) {
    const PixelSpan span = pixelSpan(c.low, c.high, 4);
    EXPECT_EQ(span.first, c.first) << c.low << " " << c.high;
    EXPECT_EQ(span.end, c.end) << c.low << " " << c.high;
  }
}

TEST(D2D1PixelMaths, BitmapBlendsUseStraightAlpha) {
  // Opacity is rounded like a colour byte, so 0.5 is 128, and values above 1 are held at 255.
  EXPECT_EQ(opacityByte(1.0f), 255u);
  EXPECT_EQ(opacityByte(2.0f), 255u);
  EXPECT_EQ(opacityByte(0.5f), 128u);
  EXPECT_EQ(opacityByte(std::numeric_limits<float>::quiet_NaN()), 0u);

  // L is source alpha times opacity and a is L / 255 rounded down, so 2 * 127 = 254 gives a = 0
  // and leaves the target untouched. In the a = 128 case blue is (255 * 128 + 51 * 127) / 255 =
  // 153.4, cut to 153.
  const struct {
    Bytes source;
    std::uint32_t opacity;
    Bytes target;
    Bytes result;
  } cases[] = {
      {{1, 2, 3, 255}, 255, {9, 9, 9, 0}, {1, 2, 3, 255}},              // opaque copies
      {{255, 0, 51, 255}, 128, {51, 51, 51, 255}, {153, 25, 51, 255}},  // a = 128
      {{255, 255, 255, 1}, 255, {0, 0, 0, 255}, {1, 1, 1, 255}},        // L = 255: a = 1
      {{255, 255, 255, 0}, 255, {5, 6, 7, 8}, {5, 6, 7, 8}},            // alpha 0
      {{255, 255, 255, 2}, 127, {5, 6, 7, 8}, {5, 6, 7, 8}},            // L = 254
      {{100, 100, 100, 128}, 255, {0, 0, 0, 0}, {50, 50, 50, 128}},     // colour times alpha
  };
  for (const auto& c : cases) {
    // The blend writes in place and the table is const, so each case works on a copy.
    Bytes target = c.target;
    blendBitmapPixel(target.data(), c.source.data(), c.opacity);
    EXPECT_EQ(target, c.result) << int(c.source[3]) << " at " << c.opacity;
  }
}

TEST(D2D1PixelMaths, NearestSamplingPicksThePixelCentre) {
  // 2 source pixels over 4 target pixels: 0, 0, 1, 1.
  for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(nearestSourceIndex(x, 0, 2, 0, 4, 2), x / 2) << x;
  // A source rectangle beyond the bitmap is held to it per pixel.
  EXPECT_EQ(nearestSourceIndex(0, -10, 4, 0, 4, 2), 0u);
  // The mapped position lies past the second source pixel, so the index is held at the last one,
  // 1.
  EXPECT_EQ(nearestSourceIndex(3, 5, 4, 0, 4, 2), 1u);
  // Offset destination: pixel 5 centre 5.5 at destination (4, 8) maps to source 0.375 * 8.
  EXPECT_EQ(nearestSourceIndex(5, 0, 8, 4, 8, 8), 3u);
}

TEST(D2D1PixelMaths, CopyRectanglesAreClippedNotRejected) {
  const struct {
    PixelRect in, out;
  } cases[] = {
      {{2, 0, 10, 1}, {2, 0, 4, 1}},
      {{0, 0, 4, 4}, {0, 0, 4, 4}},
      {{5, 5, 9, 9}, {4, 4, 4, 4}},
      {{3, 2, 1, 1}, {3, 2, 3, 2}},
  };
  // Edges beyond the bitmap are pulled back to 4. An inverted rectangle keeps its left and top and
  // has right and bottom raised to them, so {3, 2, 1, 1} turns into an empty rectangle at (3, 2)
  // and its width cannot go negative.
  for (const auto& c : cases) {
    const PixelRect r = clipToBitmap(c.in, 4, 4);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
  }
  EXPECT_TRUE(clipToBitmap({5, 5, 9, 9}, 4, 4).empty());
  EXPECT_EQ(clipToBitmap({2, 0, 10, 1}, 4, 4).width(), 2u);
}

TEST(D2D1MatrixMaths, InvertsOrLeavesSingularMatricesAlone) {
  // A scale by 2 and 4 with a translation of 6 and 8 inverts to 0.5 and 0.25 with -6 / 2 and -8 /
  // 4. These values are exact in binary, which allows EXPECT_EQ.
  Matrix3x2 m{2, 0, 0, 4, 6, 8};
  ASSERT_TRUE(invert(m));
  EXPECT_EQ(m.m11, 0.5f);
  EXPECT_EQ(m.m12, 0.0f);
  EXPECT_EQ(m.m21, 0.0f);
  EXPECT_EQ(m.m22, 0.25f);
  EXPECT_EQ(m.m31, -3.0f);
  EXPECT_EQ(m.m32, -2.0f);

  // The determinant is 1 * 4 - 2 * 2 = 0. A failed invert must not write partial results, so the
  // first and last fields are checked afterwards.
  Matrix3x2 singular{1, 2, 2, 4, 5, 6};
  EXPECT_FALSE(isInvertible(singular));
  EXPECT_FALSE(invert(singular));
  EXPECT_EQ(singular.m11, 1.0f);
  EXPECT_EQ(singular.m32, 6.0f);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The determinant is NaN here, which compares unequal to zero, so the matrix counts as
  // invertible.
  EXPECT_TRUE(isInvertible({nan, 0, 0, 1, 0, 0}));
}

TEST(D2D1MatrixMaths, RotatesAndSkewsAboutTheCentre) {
  // Points are row vectors: x' = x * m11 + y * m21 + m31. The centre (10, 0) maps to 0 + 10 and 10
  // - 10, which is itself.
  const Matrix3x2 r = rotateMatrix(90, 10, 0);
  EXPECT_NEAR(r.m11, 0, 1e-6);
  EXPECT_NEAR(r.m12, 1, 1e-6);
  EXPECT_NEAR(r.m21, -1, 1e-6);
  EXPECT_NEAR(r.m31, 10, 1e-5);
  EXPECT_NEAR(r.m32, -10, 1e-5);
  // The centre stays where it is.
  const Matrix3x2 q = rotateMatrix(33, 4, 7);
  EXPECT_NEAR(4 * q.m11 + 7 * q.m21 + q.m31, 4, 1e-4);
  EXPECT_NEAR(4 * q.m12 + 7 * q.m22 + q.m32, 7, 1e-4);

  // tan(45) = 1 goes into m21, so x grows with y; m31 = -2 cancels that shift at the centre's y of
  // 2.
  const Matrix3x2 s = skewMatrix(45, 0, 0, 2);
  EXPECT_EQ(s.m11, 1.0f);
  EXPECT_NEAR(s.m21, 1, 1e-6);
  EXPECT_NEAR(s.m12, 0, 1e-6);
  EXPECT_NEAR(s.m31, -2, 1e-5);
  EXPECT_NEAR(s.m32, 0, 1e-6);
}

}  // namespace
}  // namespace kelmar::d2d1
