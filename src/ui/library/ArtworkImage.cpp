/*
 * Decodes a tile's picture on the global thread pool and paints it on request. A load starts when
 * the component completes and on later source changes; startLoad copies what the worker needs, and
 * the result returns as a queued call that ends in store. Inset and corner radius touch only the
 * painting. The test decoder is shared by all tiles and guarded by a mutex.
 */
#include "ui/library/ArtworkImage.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QThreadPool>
#include <QUrl>

namespace kelmar::ui {

namespace {

std::mutex decoderMutex;
ArtworkImage::Decoder testDecoder;

// Returns a copy made under the lock, so a decode runs without holding it and a later swap affects
// only loads started afterwards.
ArtworkImage::Decoder currentDecoder() {
  std::lock_guard lock(decoderMutex);
  if (testDecoder) return testDecoder;
  return [](const std::filesystem::path& file, double budget) {
    return ArtworkThumbnailDecoder::thumbnail(file, budget);
  };
}

std::filesystem::path fileOf(const QString& source) {
  const QUrl url(source);
  const QString path = url.isLocalFile() ? url.toLocalFile() : source;
  return std::filesystem::path(path.toStdString());
}

}  // namespace

ArtworkImage::ArtworkImage(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setSmooth(true);
  connect(this, &ArtworkImage::shapeChanged, this, [this] { update(); });
}

void ArtworkImage::setDecoderForTesting(Decoder decoder) {
  std::lock_guard lock(decoderMutex);
  testDecoder = std::move(decoder);
}

void ArtworkImage::setSource(const QString& source) {
  if (source == source_) return;
  source_ = source;
  emit sourceChanged();
  // While QML is still creating the tile, loading waits for componentComplete, so the pixel budget
  // is set by then whatever the order of the properties.
  if (isComponentComplete()) startLoad();
}

void ArtworkImage::setPixelBudget(qreal budget) {
  if (budget == pixelBudget_) return;
  pixelBudget_ = budget;
  emit pixelBudgetChanged();
}

void ArtworkImage::setInset(qreal inset) {
  if (inset == inset_) return;
  inset_ = inset;
  emit shapeChanged();
}

void ArtworkImage::setCornerRadius(qreal radius) {
  if (radius == cornerRadius_) return;
  cornerRadius_ = radius;
  emit shapeChanged();
}

void ArtworkImage::componentComplete() {
  QQuickPaintedItem::componentComplete();
  startLoad();
}

void ArtworkImage::startLoad() {
  // Clearing happens at once. A decode still running no longer matches the empty source and is
  // dropped.
  if (source_.isEmpty()) {
    store(QImage());
    return;
  }
  // The result comes back through a weak pointer to the tile and is kept only while the
  // tile still shows the source it was decoded for.
  QPointer<ArtworkImage> self(this);
  const QString requested = source_;
  const std::filesystem::path file = fileOf(requested);
  const double budget = pixelBudget_;
  Decoder decode = currentDecoder();
  QThreadPool::globalInstance()->start([self, requested, file, budget, decode = std::move(decode)]() mutable {
    QImage image = decode(file, budget).image;
    // Posted to the application object because the tile may be gone by now; the weak pointer is
    // looked at only back on the main thread.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = std::move(self), requested, image = std::move(image)]() mutable {
          if (self && self->source_ == requested) self->store(std::move(image));
        },
        Qt::QueuedConnection);
  });
}

void ArtworkImage::store(QImage image) {
  // Read before the move replaces the image. Going from no image to none sends no imageChanged,
  // but loaded is still sent.
  const bool had = !image_.isNull();
  image_ = std::move(image);
  if (had || !image_.isNull()) emit imageChanged();
  update();
  emit loaded();
}

void ArtworkImage::paint(QPainter* painter) {
  if (image_.isNull()) return;
  const QRectF bounds(0, 0, width(), height());
  const QRectF room = bounds.adjusted(inset_, inset_, -inset_, -inset_);
  if (room.width() <= 0 || room.height() <= 0) return;
  // Small pictures are scaled up too. In a 100 by 100 tile with an inset of 10, a 200 by 100 image
  // becomes 80 by 40, placed at (10, 30).
  const QSizeF fitted = QSizeF(image_.size()).scaled(room.size(), Qt::KeepAspectRatio);
  const QRectF target(room.center().x() - fitted.width() / 2, room.center().y() - fitted.height() / 2,
                      fitted.width(), fitted.height());
  QPainterPath clip;
  // The rounding follows the tile's full bounds, not the inset room, so a large enough inset
  // leaves the picture's corners uncut.
  clip.addRoundedRect(bounds, cornerRadius_, cornerRadius_);
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter->setClipPath(clip);
  painter->drawImage(target, image_);
}

}  // namespace kelmar::ui
