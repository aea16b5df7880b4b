#pragma once
// Painted gradients without bands. A slow gradient over a dark ground spans only a few
// of the 256 levels of an 8-bit channel, so it shows as steps; painted at 16 bits a
// channel and brought to 8 with an ordered dither, it reads as smooth.
#include <QImage>
#include <QSizeF>

namespace kelmar::ui::GradientDither {

// A transparent 16-bit premultiplied canvas covering `size` (at least one pixel).
QImage canvas(const QSizeF& size);

// The canvas in 8-bit premultiplied ARGB: each channel rounded up or down by an 8x8
// Bayer threshold, so an area's mean keeps the 16-bit value. A level an 8-bit channel
// holds exactly (a flat fill of an 8-bit colour) comes out unchanged.
QImage toEightBit(const QImage& canvas);

// Row `y` of a picture dithered as toEightBit dithers, from premultiplied channels
// 0..1, one array each, to `out`: a channel's level is floor(value * 255 + (2 *
// threshold + 1) / 128), at most its alpha's.
void ditherRow(const float* red, const float* green, const float* blue, const float* alpha, QRgb* out, int width,
               int y);

// The pattern's threshold (0..63) at pixel (x, y).
int threshold(int x, int y);

}  // namespace kelmar::ui::GradientDither
