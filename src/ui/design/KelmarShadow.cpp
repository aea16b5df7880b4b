/*
 * Draws blurred shadows of rounded rectangles and holds the results in two caches, one for
 * finished pictures and one for small blurred pictures that larger ones are stretched from. A
 * KelmarShadow item gathers its properties into a Shape, whose text key names the picture, and
 * hands out a painter that runs unkeptPicture() on a copy of that Shape. That call tries the
 * finished pictures, then the small ones, and blurs if both miss. Pictures reported as drawn enter
 * the cache through keep(). One mutex guards both caches, and blurring and stretching run outside
 * it.
 */
#include "ui/design/KelmarShadow.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QPainter>

#include "ui/design/AlphaBlur.h"

namespace kelmar::ui {
namespace {

// Atomic because blurs run on worker threads while blurCount() may read from another.
std::atomic<int> gBlurs{0};

// A few recent pictures, most recent first, bounded in bytes: the cards of one view
// share a handful of shapes, and a hover's animation passes through a few more.
class PictureCache {
 public:
  explicit PictureCache(qsizetype byteLimit) : byteLimit_(byteLimit) {}

  // A hit moves its entry to the front, so even a lookup changes the list and needs the lock.
  // splice relinks the node without copying, and the QImage handed out shares its pixels with the
  // entry.
  bool find(const std::string& key, QImage& image) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first != key) continue;
      image = it->second;
      entries_.splice(entries_.begin(), entries_, it);
      return true;
    }
    return false;
  }

  // Does not look for an entry with the same key, which is why keep() calls find() first.
  void add(const std::string& key, const QImage& image) {
    entries_.emplace_front(key, image);
    bytes_ += image.sizeInBytes();
    // The newest entry stays even when it alone exceeds the limit, so a very large picture can
    // still be reused.
    while (entries_.size() > 1 && bytes_ > byteLimit_) {
      bytes_ -= entries_.back().second.sizeInBytes();
      entries_.pop_back();
    }
  }

 private:
  qsizetype byteLimit_;
  qsizetype bytes_ = 0;
  std::list<std::pair<std::string, QImage>> entries_;
};

// Held around each use of templates() and pictures(), since the references they return lead to
// shared lists.
std::mutex gCacheMutex;
PictureCache& templates() {
  static PictureCache cache(16 << 20);
  return cache;
}
PictureCache& pictures() {
  static PictureCache cache(24 << 20);
  return cache;
}

std::string keyOf(const ShadowPictures::Shape& s) {
  char key[256];
  // %a writes a double exactly, so sizes that differ in the last bit get different keys. The
  // colour enters with 8 bits a channel.
  std::snprintf(key, sizeof key, "%a %a %08x %a %a %a %a %a", s.width, s.height, s.color.rgba(), s.radius,
                s.cornerRadius, s.offsetX, s.offsetY, s.spread);
  return key;
}

int halfWidthOf(qreal radius) { return int(std::round(radius / 2.0 * 0.87)); }

// How many pixels from each end of a side the picture varies along that side: past it,
// every row (or column) is the same, as the blur no longer reaches a corner.
int varyingEdge(const ShadowPictures::Shape& s, qreal offset) {
  // With radius 20 the half width is round(8.7) = 9 and the reach 27. A spread of 44, an offset of
  // 4 and corners of 12 then give an edge of 44 + 4 + 12 + 27 + 2 = 89 pixels.
  const int reach = 3 * std::max(0, halfWidthOf(s.radius));
  return int(std::ceil(s.spread + std::abs(offset) + std::max<qreal>(0, s.cornerRadius) + reach)) + 2;
}

// `source` with its middle column repeated `wider` times more and its middle row
// `taller` times more.
QImage stretched(const QImage& source, int middleX, int wider, int middleY, int taller) {
  // Works on 32-bit pixels, as blurred() makes them. A source 5 wide with middleX 2 and wider 3
  // gives 8 columns: 0 and 1 copied, 2 written four times, then 3 and 4. With middle 0 and nothing
  // to add, that direction is a plain copy.
  const int w = source.width() + wider;
  const int h = source.height() + taller;
  QImage out(w, h, source.format());
  const int right = source.width() - middleX - 1;
  for (int y = 0; y < h; ++y) {
    const int sy = y < middleY ? y : (y <= middleY + taller ? middleY : y - taller);
    const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(sy));
    auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
    std::memcpy(to, from, size_t(middleX) * sizeof(QRgb));
    std::fill(to + middleX, to + middleX + wider + 1, from[middleX]);
    std::memcpy(to + middleX + wider + 1, from + middleX + 1, size_t(right) * sizeof(QRgb));
  }
  return out;
}

}  // namespace

int ShadowPictures::blurCount() { return gBlurs.load(); }

QImage ShadowPictures::blurred(const Shape& shape) {
  if (shape.color.alpha() == 0 || shape.width <= 0 || shape.height <= 0) return {};
  ++gBlurs;
  const int w = int(std::ceil(shape.width));
  const int h = int(std::ceil(shape.height));
  const qreal s = shape.spread;
  QImage mask(w, h, QImage::Format_Alpha8);
  mask.fill(0);
  {
    // The inner scope ends the painter before the mask's pixels are read.
    QPainter painter(&mask);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // The image includes the spread, so it is taken off each side to get the caster back before
    // the offset moves it.
    const QRectF caster =
        QRectF(0, 0, shape.width, shape.height).adjusted(s, s, -s, -s).translated(shape.offsetX, shape.offsetY);
    painter.drawRoundedRect(caster, shape.cornerRadius, shape.cornerRadius);
  }
  std::vector<float> alpha(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    // Read row by row because QImage pads its lines to four bytes, while the float buffer has no
    // padding.
    const uchar* line = mask.constScanLine(y);
    for (int x = 0; x < w; ++x) alpha[size_t(y) * w + x] = line[x];
  }
  blurAlpha(alpha, w, h, shape.radius);
  QImage shadow(w, h, QImage::Format_ARGB32_Premultiplied);
  const QColor& color = shape.color;
  const float a = float(color.alphaF());
  // The colour at each of the 256 opacities a pixel can take.
  QRgb shades[256];
  for (int alpha8 = 0; alpha8 < 256; ++alpha8) {
    shades[alpha8] = qPremultiply(qRgba(color.red(), color.green(), color.blue(), alpha8));
  }
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(shadow.scanLine(y));
    const float* coverageRow = alpha.data() + size_t(y) * w;
    for (int x = 0; x < w; ++x) {
      // The colour's own opacity is multiplied in here, so the table is indexed by the final
      // alpha: full coverage at opacity 0.25 gives round(63.75) = 64.
      const float coverage = std::clamp(coverageRow[x] / 255.0f, 0.0f, 1.0f) * a;
      line[x] = shades[int(std::round(coverage * 255))];
    }
  }
  return shadow;
}

QImage ShadowPictures::picture(const Shape& shape) {
  const QImage image = unkeptPicture(shape);
  if (!image.isNull()) keep(shape, image);
  return image;
}

void ShadowPictures::keep(const Shape& shape, const QImage& image) {
  const std::string key = keyOf(shape);
  std::lock_guard lock(gCacheMutex);
  QImage held;
  // When the picture is already held, find() just marks it as the most recent.
  if (!pictures().find(key, held)) pictures().add(key, image);
}

bool ShadowPictures::isKept(const Shape& shape) {
  std::lock_guard lock(gCacheMutex);
  QImage held;
  return pictures().find(keyOf(shape), held);
}

QImage ShadowPictures::unkeptPicture(const Shape& shape) {
  if (shape.color.alpha() == 0 || shape.width <= 0 || shape.height <= 0) return {};
  const std::string key = keyOf(shape);
  QImage image;
  {
    std::lock_guard lock(gCacheMutex);
    if (pictures().find(key, image)) return image;
  }
  const int w = int(std::ceil(shape.width));
  const int h = int(std::ceil(shape.height));
  const int edgeX = varyingEdge(shape, shape.offsetX);
  const int edgeY = varyingEdge(shape, shape.offsetY);
  // Whole pixels taken out of the middle, so every edge keeps its place within its pixel.
  const int wider = std::max(0, w - (2 * edgeX + 1));
  const int taller = std::max(0, h - (2 * edgeY + 1));
  // Too small to have a repeating middle in either direction, so it is blurred at its own size and
  // no template is stored.
  if (wider == 0 && taller == 0) {
    image = blurred(shape);
  } else {
    Shape small = shape;
    // Whole pixels come off, so the fraction stays: a width of 400.5 with edgeX 85 loses 401 - 171
    // = 230 and becomes 170.5, still 171 pixels when rounded up.
    small.width -= wider;
    small.height -= taller;
    const std::string smallKey = keyOf(small);
    QImage source;
    bool found = false;
    {
      std::lock_guard lock(gCacheMutex);
      found = templates().find(smallKey, source);
    }
    if (!found) {
      // Blurred before the lock is taken, so other threads can use the caches meanwhile.
      source = blurred(small);
      std::lock_guard lock(gCacheMutex);
      templates().add(smallKey, source);
    }
    image = stretched(source, wider > 0 ? edgeX : 0, wider, taller > 0 ? edgeY : 0, taller);
  }
  return image;
}

KelmarShadow::KelmarShadow(QQuickItem* parent) : SharedPictureItem(parent) {
  // Each setter reports through shapeChanged, so this one connection repaints for all of them.
  connect(this, &KelmarShadow::shapeChanged, this, [this] { repaint(); });
}

ShadowPictures::Shape KelmarShadow::shape() const {
  return {width(), height(), color_, radius_, cornerRadius_, offsetX_, offsetY_, spread()};
}

QString KelmarShadow::pictureKey() const {
  // The exact size as well: the blur depends on where the caster's edges fall within
  // their pixels.
  return QString::fromStdString(keyOf(shape()));
}

SharedPicture::Paint KelmarShadow::picturePainter(const QSize&) const {
  // The Shape is captured by value, so the painter does not read the item's properties from a
  // worker thread. The pixel size is ignored because the Shape carries its own.
  return [now = shape()] { return ShadowPictures::unkeptPicture(now); };
}

void KelmarShadow::pictureDrawn(const SharedPicture::Picture& picture) {
  if (picture && !picture->isNull()) ShadowPictures::keep(shape(), *picture);
}

// Radius 20 with offsets 0 and 4 gives 44. The larger offset counts on every side, so the margin
// is the same all round.
qreal KelmarShadow::spread() const { return std::ceil(radius_ * 2 + std::max(std::abs(offsetX_), std::abs(offsetY_))); }

void KelmarShadow::setColor(const QColor& color) {
  // An equal value ends here, without a signal or a repaint.
  if (color == color_) return;
  color_ = color;
  emit shapeChanged();
}
void KelmarShadow::setRadius(qreal radius) {
  if (radius == radius_) return;
  radius_ = std::max<qreal>(0, radius);
  emit shapeChanged();
}
void KelmarShadow::setCornerRadius(qreal radius) {
  if (radius == cornerRadius_) return;
  cornerRadius_ = radius;
  emit shapeChanged();
}
void KelmarShadow::setOffsetX(qreal x) {
  if (x == offsetX_) return;
  offsetX_ = x;
  emit shapeChanged();
}
void KelmarShadow::setOffsetY(qreal y) {
  if (y == offsetY_) return;
  offsetY_ = y;
  emit shapeChanged();
}

}  // namespace kelmar::ui
