#include "ui/library/ArtworkThumbnailDecoder.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <QBuffer>
#include <QByteArray>
#include <QImageIOHandler>
#include <QImageReader>
#include <QSize>

#include "base/OutsideFile.h"

namespace kelmar::ui::ArtworkThumbnailDecoder {

namespace {

QSize fitted(QSize size, int limit) {
  const int longer = std::max(size.width(), size.height());
  if (longer <= limit) return size;
  const double scale = double(limit) / double(longer);
  return QSize(std::max(1, int(std::lround(size.width() * scale))), std::max(1, int(std::lround(size.height() * scale))));
}

bool withinAllocationLimit(QSize size) {
  const double bytes = double(size.width()) * double(size.height()) * 4.0;
  return bytes <= double(kAllocationLimitMegabytes) * 1024.0 * 1024.0;
}

}  // namespace

int pixelLimit(double maxPixelSize) {
  if (!(maxPixelSize >= 1)) return 1;  // also NaN
  return int(std::min(std::round(maxPixelSize), double(1 << 30)));
}

Decoded thumbnail(const std::filesystem::path& file, double maxPixelSize) {
  const std::optional<std::string> bytes = readOutsideFile(file, kFileByteLimit);
  if (!bytes || bytes->empty()) return {};
  QByteArray data(bytes->data(), qsizetype(bytes->size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kAllocationLimitMegabytes);
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  if (!stored.isValid() || stored.isEmpty()) return {};
  const QSize target = fitted(stored, pixelLimit(maxPixelSize));
  // JPEG decodes at a fraction of its size (the DCT scales), so it allocates about the
  // scaled image; every other format decodes whole first, whatever it offers.
  const QByteArray format = reader.format();
  const bool scalesWhileDecoding = (format == "jpeg" || format == "jpg") && reader.supportsOption(QImageIOHandler::ScaledSize);
  if (!withinAllocationLimit(scalesWhileDecoding ? target : stored)) return {};
  if (scalesWhileDecoding && target != stored) reader.setScaledSize(target);
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (!scalesWhileDecoding && target != stored) {
    // Orientation is applied by now, so the target is turned with it.
    const QSize turned = image.size() == stored ? target : target.transposed();
    image = image.scaled(turned, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  return Decoded{std::move(image)};
}

}  // namespace kelmar::ui::ArtworkThumbnailDecoder
