#pragma once
// The decoded picture of an artwork tile (CompatibilityArtworkView.qml): it decodes a
// thumbnail of `source` off the main thread whenever `source` changes and paints it
// scaled to fit, centred, inset and clipped to the tile's rounded corners. The old image
// stays until the new decode has finished; a decode that finishes after the tile went
// away or moved on to another source is dropped. No image is kept beyond the tile.
#include <functional>

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "ui/library/ArtworkThumbnailDecoder.h"

class QPainter;

namespace kelmar::ui {

class ArtworkImage : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  // A file path or a file: URL; empty for none.
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  // The longest side to decode, in pixels; read when a load starts, so a resized tile
  // scales the image it has instead of decoding again.
  Q_PROPERTY(qreal pixelBudget READ pixelBudget WRITE setPixelBudget NOTIFY pixelBudgetChanged)
  Q_PROPERTY(qreal inset READ inset WRITE setInset NOTIFY shapeChanged)
  Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY shapeChanged)
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

 public:
  using Decoder = std::function<ArtworkThumbnailDecoder::Decoded(const std::filesystem::path&, double)>;

  explicit ArtworkImage(QQuickItem* parent = nullptr);

  QString source() const { return source_; }
  void setSource(const QString& source);
  qreal pixelBudget() const { return pixelBudget_; }
  void setPixelBudget(qreal budget);
  qreal inset() const { return inset_; }
  void setInset(qreal inset);
  qreal cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(qreal radius);
  bool hasImage() const { return !image_.isNull(); }
  const QImage& image() const { return image_; }

  void paint(QPainter* painter) override;

  // Tests put a decoder in place that they control; nullptr restores the real one.
  static void setDecoderForTesting(Decoder decoder);

 signals:
  void sourceChanged();
  void pixelBudgetChanged();
  void shapeChanged();
  void imageChanged();
  // A decode finished and its image (or its absence) is shown.
  void loaded();

 protected:
  void componentComplete() override;

 private:
  void startLoad();
  void store(QImage image);

  QString source_;
  qreal pixelBudget_ = 1;
  qreal inset_ = 0;
  qreal cornerRadius_ = 0;
  QImage image_;
};

}  // namespace kelmar::ui
