#pragma once
// The brand backdrop's full-window pictures, computed pixel by pixel: the ground (a
// linear ramp, soft radial glows over it, optionally kept only where a mask along the
// width lets it show) at 16 bits a channel and dithered, and the faint grid of one-point
// lines under a radial mask. Each is what a painter would draw with the same gradients
// (colours interpolated premultiplied, sampled at pixel centres, glows composed over the
// ramp) and the same antialiased lines, in one pass over the pixels instead of one pass
// a layer: the first frame of a gate waits for these pictures.
#include <vector>

#include <QColor>
#include <QGradientStops>
#include <QImage>
#include <QPointF>
#include <QSize>

namespace kelmar::ui::BackdropPictures {

// A ramp from `from` to `to` through `stops` (as QGradient keeps them: sorted, one per
// position), padded beyond its ends. One stop is a flat colour.
struct Ramp {
  QPointF from;
  QPointF to;
  QGradientStops stops;
};

// `colour` at `centre`, fading linearly to none at `radius`, through `middle` half way
// out where that is valid.
struct Glow {
  QPointF centre;
  double radius = 0;
  QColor colour;
  QColor middle = QColor();
};

// The ground over `pixels`: `base`, each of `glows` over it in turn, then, where `keep`
// has stops, every channel scaled by the alpha of `keep` along the picture's width
// (`width` points from left to right). 8-bit premultiplied ARGB, dithered as
// GradientDither::toEightBit dithers.
QImage ground(const QSize& pixels, const Ramp& base, const std::vector<Glow>& glows, const QGradientStops& keep,
              double width);

// `glow` alone on a transparent picture, within the ellipse that fills `area` or, where
// `ellipse` is false, the rectangle of `area` with corners rounded by `cornerRadius`:
// 8-bit premultiplied ARGB, dithered as the ground is, its edge antialiased.
QImage glow(const QSize& pixels, const Glow& glow, const QSizeF& area, bool ellipse, double cornerRadius);

// One-point lines of `colour` centred on each of `columns` (from top to bottom) and
// `rows` (from left to right), one drawn over the other where they cross, then scaled
// by a radial mask of alpha `mask` around `maskCentre` out to `maskRadius` (none
// beyond). 8-bit premultiplied ARGB, transparent between the lines.
QImage grid(const QSize& pixels, const std::vector<double>& columns, const std::vector<double>& rows,
            const QColor& colour, QPointF maskCentre, double maskRadius, const QGradientStops& mask);

}  // namespace kelmar::ui::BackdropPictures
