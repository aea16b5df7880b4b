// The backdrop's pictures computed pixel by pixel against the same pictures drawn with
// QPainter's gradients, shapes and antialiased lines: the ground (a ramp, glows over it,
// a mask along the width), a glow in its ellipse or rounded rectangle, and the grid
// under its radial mask, at sizes that end mid-way through the dither's pattern and a
// grid line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRgba64>

#include "ui/design/BackdropPictures.h"
#include "ui/design/GradientDither.h"

namespace kelmar::ui {
namespace {

using BackdropPictures::Glow;
using BackdropPictures::Ramp;

QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(float(alpha));
  return colour;
}

// The ground as a painter draws it: each layer over the whole picture at 16 bits.
QImage paintedGround(const QSize& pixels, const Ramp& base, const std::vector<Glow>& glows, const QGradientStops& keep,
                     double width) {
  QImage image = GradientDither::canvas(pixels);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area(0, 0, pixels.width(), pixels.height());
  if (base.stops.size() == 1) {
    painter.fillRect(area, base.stops.front().second);
  } else {
    QLinearGradient ramp(base.from, base.to);
    ramp.setStops(base.stops);
    painter.fillRect(area, ramp);
  }
  for (const Glow& glow : glows) {
    QRadialGradient gradient(glow.centre, glow.radius);
    gradient.setColorAt(0, glow.colour);
    gradient.setColorAt(1, withAlpha(glow.colour, 0));
    painter.fillRect(area, gradient);
  }
  painter.end();
  // The mask along the width, read at each column's centre. (The painter's own
  // DestinationIn of a gradient lands up to a pixel and a half off on a steep mask.)
  if (!keep.empty()) {
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgba64*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const double t = (x + 0.5) / width;
        double alpha = keep.back().second.alphaF();
        for (qsizetype i = 1; i < keep.size(); ++i) {
          if (t <= keep[i - 1].first) {
            alpha = keep[i - 1].second.alphaF();
            break;
          }
          if (t < keep[i].first) {
            const double f = (t - keep[i - 1].first) / (keep[i].first - keep[i - 1].first);
            alpha = keep[i - 1].second.alphaF() + f * (keep[i].second.alphaF() - keep[i - 1].second.alphaF());
            break;
          }
        }
        const auto scaled = [alpha](quint16 v) { return quint16(std::lround(v * alpha)); };
        line[x] = QRgba64::fromRgba64(scaled(line[x].red()), scaled(line[x].green()), scaled(line[x].blue()),
                                      scaled(line[x].alpha()));
      }
    }
  }
  return GradientDither::toEightBit(image);
}

QImage paintedGrid(const QSize& pixels, const std::vector<double>& columns, const std::vector<double>& rows,
                   const QColor& colour, QPointF centre, double radius, const QGradientStops& stops) {
  QPainterPath lines;
  for (double x : columns) {
    lines.moveTo(x, 0);
    lines.lineTo(x, pixels.height());
  }
  for (double y : rows) {
    lines.moveTo(0, y);
    lines.lineTo(pixels.width(), y);
  }
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.strokePath(lines, QPen(colour, 1));
  QRadialGradient mask(centre, radius);
  mask.setStops(stops);
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  painter.fillRect(image.rect(), mask);
  painter.end();
  return image;
}

// The largest difference of any channel of any pixel, and the largest difference of a
// channel's mean over the picture.
struct Difference {
  int pixel = 0;
  double mean = 0;
};

Difference differenceOf(const QImage& computed, const QImage& painted) {
  Difference difference;
  double sums[2][4] = {};
  for (int y = 0; y < computed.height(); ++y) {
    const auto* a = reinterpret_cast<const QRgb*>(computed.constScanLine(y));
    const auto* b = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
    for (int x = 0; x < computed.width(); ++x) {
      const int ours[4] = {qRed(a[x]), qGreen(a[x]), qBlue(a[x]), qAlpha(a[x])};
      const int theirs[4] = {qRed(b[x]), qGreen(b[x]), qBlue(b[x]), qAlpha(b[x])};
      for (int c = 0; c < 4; ++c) {
        difference.pixel = std::max(difference.pixel, std::abs(ours[c] - theirs[c]));
        sums[0][c] += ours[c];
        sums[1][c] += theirs[c];
      }
    }
  }
  const double count = double(computed.width()) * computed.height();
  for (int c = 0; c < 4; ++c) difference.mean = std::max(difference.mean, std::abs(sums[0][c] - sums[1][c]) / count);
  return difference;
}

struct GroundCase {
  std::string name;
  QSize pixels;
  Ramp base;
  std::vector<Glow> glows;
  QGradientStops keep;
};

TEST(BackdropPictures, TheGroundIsThePaintedLayersWithinADitherStep) {
  const QColor paperTop(0xfb, 0xf9, 0xf4), paper(0xf6, 0xf2, 0xea), paperBottom(0xee, 0xe8, 0xdc);
  const QColor brand = withAlpha(QColor(0x3b, 0x4c, 0xc0), 0.13), warm = withAlpha(QColor(0xf0, 0xb0, 0x70), 0.26);
  const QColor night(0x0d, 0x10, 0x18), raised = withAlpha(QColor(0x1c, 0x22, 0x33), 0.9);
  const QGradientStops column = {{0, withAlpha(Qt::black, 0)},   {0.2, withAlpha(Qt::black, 0)},
                                 {0.35, withAlpha(Qt::black, 1)}, {0.65, withAlpha(Qt::black, 1)},
                                 {0.8, withAlpha(Qt::black, 0)},  {1, withAlpha(Qt::black, 0)}};
  const std::vector<GroundCase> cases = {
      {"paper", {590, 380}, {{0, 0}, {590, 380}, {{0, paperTop}, {0.5, paper}, {1, paperBottom}}},
       {{{35.4, -30.4}, 390, brand}, {{625.4, 410.4}, 350, warm}}, {}},
      {"paper, its column cleared", {590, 380}, {{0, 0}, {590, 380}, {{0, paperTop}, {0.5, paper}, {1, paperBottom}}},
       {{{35.4, -30.4}, 390, brand}, {{625.4, 410.4}, 350, warm}}, column},
      {"night", {613, 203}, {{}, {}, {{0, night}}}, {{{306.5, 0}, 320, raised}}, {}},
      {"night, its column cleared", {613, 203}, {{}, {}, {{0, night}}}, {{{306.5, 0}, 320, raised}}, column},
      {"one pixel", {1, 1}, {{0, 0}, {1, 1}, {{0, paperTop}, {1, paperBottom}}}, {{{0, 0}, 4, brand}}, column},
      {"a glow wider than the picture", {37, 11}, {{0, 0}, {37, 0}, {{0, night}, {1, paper}}}, {{{18, 5}, 900, warm}}, {}},
  };
  for (const GroundCase& c : cases) {
    SCOPED_TRACE(c.name);
    const double width = c.pixels.width();
    const QImage computed = BackdropPictures::ground(c.pixels, c.base, c.glows, c.keep, width);
    const QImage painted = paintedGround(c.pixels, c.base, c.glows, c.keep, width);
    ASSERT_EQ(computed.format(), QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(computed.size(), c.pixels);
    const Difference difference = differenceOf(computed, painted);
    // The painter reads its gradients from a table of 1024 colours: a pixel's 16-bit
    // value can differ by that table's step, which moves its dithered level by one.
    EXPECT_LE(difference.pixel, 1);
    EXPECT_LT(difference.mean, 0.05);
  }
}

// A glow drawn with a painter's radial gradient in its shape, at 16 bits, and the
// shape alone in opaque white (what of each pixel the shape covers).
QImage paintedGlow(const QSize& pixels, const Glow& glow, bool ellipse, double cornerRadius) {
  QRadialGradient gradient(glow.centre, glow.radius);
  gradient.setColorAt(0, glow.colour);
  if (glow.middle.isValid()) gradient.setColorAt(0.5, glow.middle);
  gradient.setColorAt(1, withAlpha(glow.colour, 0));
  QImage image = GradientDither::canvas(pixels);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient);
  const QRectF area(0, 0, pixels.width(), pixels.height());
  if (ellipse) painter.drawEllipse(area);
  else painter.drawRoundedRect(area, cornerRadius, cornerRadius);
  painter.end();
  return GradientDither::toEightBit(image);
}

QImage paintedShape(const QSize& pixels, bool ellipse, double cornerRadius) {
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  const QRectF area(0, 0, pixels.width(), pixels.height());
  if (ellipse) painter.drawEllipse(area);
  else painter.drawRoundedRect(area, cornerRadius, cornerRadius);
  return image;
}

TEST(BackdropPictures, AGlowIsThePaintedGradientInItsShapeWithinADitherStepAwayFromTheEdge) {
  struct GlowCase {
    std::string name;
    QSize pixels;
    Glow glow;
    bool ellipse;
    double cornerRadius;
  };
  const QColor warm(0xf0, 0xb0, 0x70), brand(0x3b, 0x4c, 0xc0), raised(0x1c, 0x22, 0x33);
  const std::vector<GlowCase> cases = {
      {"the gate's glow, through a middle stop, inside its ellipse", {590, 380},
       {{295, 190}, 190, withAlpha(warm, 0.22), withAlpha(warm, 0.07)}, true, 0},
      {"a card's glow from its corner, cut by the rounded corners", {485, 210},
       {{485, 0}, 260, withAlpha(raised, 0.9)}, false, 16},
      {"a ring's glow wider than its circle", {61, 61}, {{30.5, 30.5}, 33, withAlpha(brand, 0.28)}, true, 0},
      {"a corner radius beyond half the height", {120, 40}, {{60, 20}, 80, withAlpha(brand, 0.5)}, false, 30},
  };
  for (const GlowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage computed = BackdropPictures::glow(c.pixels, c.glow, QSizeF(c.pixels), c.ellipse, c.cornerRadius);
    const QImage painted = paintedGlow(c.pixels, c.glow, c.ellipse, c.cornerRadius);
    const QImage shape = paintedShape(c.pixels, c.ellipse, c.cornerRadius);
    ASSERT_EQ(computed.size(), c.pixels);
    int insideOrOut = 0, edge = 0;
    double edgeBias = 0;
    int edgePixels = 0;
    for (int y = 0; y < c.pixels.height(); ++y) {
      const auto* a = reinterpret_cast<const QRgb*>(computed.constScanLine(y));
      const auto* b = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
      const auto* covered = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
      for (int x = 0; x < c.pixels.width(); ++x) {
        const int most = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                   std::abs(qBlue(a[x]) - qBlue(b[x])), std::abs(qAlpha(a[x]) - qAlpha(b[x]))});
        const int coverage = qAlpha(covered[x]);
        int& worst = coverage == 0 || coverage == 255 ? insideOrOut : edge;
        worst = std::max(worst, most);
        if (coverage != 0 && coverage != 255) {
          edgeBias += qAlpha(a[x]) - qAlpha(b[x]);
          ++edgePixels;
        }
      }
    }
    EXPECT_LE(insideOrOut, 1);
    // On the edge the coverage is read from the centre's distance to it, where a painter
    // measures the area: a pixel there differs by a part of its colour.
    EXPECT_LE(edge, 24);
    // ... but the edge lies where the painter's does: moved by a tenth of a pixel, a
    // glow of alpha 0.9 would differ by about 23 levels on every edge pixel, on average.
    EXPECT_LE(std::abs(edgeBias / std::max(1, edgePixels)), 6.0);
  }
}

TEST(BackdropPictures, TheGridIsThePaintedLinesUnderTheMaskWithinARounding) {
  const QGradientStops fade = {{0, Qt::black}, {0.5, QColor::fromRgbF(0, 0, 0, 0.4f)}, {1, Qt::transparent}};
  struct GridCase {
    std::string name;
    QSize pixels;
    std::vector<double> columns, rows;
    QColor colour;
    double radius;
  };
  std::vector<double> every16Across, every16Down;
  for (int k = 1; k * 16 < 590; ++k) every16Across.push_back(k * 16);
  for (int k = 1; k * 16 < 381; ++k) every16Down.push_back(k * 16);
  const std::vector<GridCase> cases = {
      {"the backdrop's grid", {590, 381}, every16Across, every16Down, QColor(0x1b, 0x1f, 0x2a), 260},
      {"a light grid on a mask wider than the picture", {590, 381}, every16Across, every16Down,
       QColor(0xe8, 0xd9, 0xb0), 900},
      {"lines between pixels and at the edges", {64, 40}, {0, 10.25, 31.5, 63.75}, {0.4, 20.5, 39.9},
       withAlpha(QColor(0x20, 0x40, 0x80), 0.6), 50},
  };
  for (const GridCase& c : cases) {
    SCOPED_TRACE(c.name);
    const QPointF centre(0.5 * c.pixels.width(), 0.44 * c.pixels.height());
    const QImage computed = BackdropPictures::grid(c.pixels, c.columns, c.rows, c.colour, centre, c.radius, fade);
    const QImage painted = paintedGrid(c.pixels, c.columns, c.rows, c.colour, centre, c.radius, fade);
    ASSERT_EQ(computed.size(), c.pixels);
    const Difference difference = differenceOf(computed, painted);
    EXPECT_LE(difference.pixel, 3);
    EXPECT_LT(difference.mean, 0.1);
  }
}

}  // namespace
}  // namespace kelmar::ui
