#pragma once
// A soft shadow of a rounded rectangle, blurred here into a picture since Qt Quick's
// software renderer has no blur of its own.
#include <string>

#include <QColor>
#include <QImage>
#include <QtQml/qqmlregistration.h>

#include "ui/design/SharedPicture.h"

namespace kelmar::ui {

// The shadow's picture: the caster's shape blurred by `radius` and moved by the offset,
// in an image `spread` pixels beyond the caster on every side. Every picture that only
// differs in the length of its straight edges comes from one blurred picture with short
// edges, its middle row and column repeated (they are the same all along a straight
// edge), so a new size, and most of all a new card of a size seen before, costs no blur.
class ShadowPictures {
 public:
  struct Shape {
    qreal width = 0;  // the image's size in points, the caster's plus the spread
    qreal height = 0;
    QColor color;
    qreal radius = 0;
    qreal cornerRadius = 0;
    qreal offsetX = 0;
    qreal offsetY = 0;
    qreal spread = 0;
  };
  // The picture, ceil(width) x ceil(height) pixels (null for an empty one); safe from
  // every render thread.
  static QImage picture(const Shape& shape);
  // The same picture, from the cache when it holds it, but not kept there: a worker
  // paints sizes a layout passes through on its way, which would crowd out the sizes
  // shown. keep() puts a picture that is drawn in the cache.
  static QImage unkeptPicture(const Shape& shape);
  static void keep(const Shape& shape, const QImage& image);
  // Whether the cache holds the shape's picture (for tests).
  static bool isKept(const Shape& shape);
  // The picture blurred in full, as the shape's own blur draws it (the reference).
  static QImage blurred(const Shape& shape);
  // How many blurs ran since the process started.
  static int blurCount();
};

// The shadow as QML places it: laid `spread` points beyond its caster on every side,
// its picture shown as it is (an image node, not painted again into a buffer of the
// item's own). It asks for the picture as the shared pictures do (SharedPictureItem),
// so a worker blurs it while the rest of the scene is made; the pictures frames draw
// stay in the shadows' cache, the shapes passed through on the way do not.
class KelmarShadow : public SharedPictureItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shapeChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shapeChanged)
  Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY shapeChanged)
  Q_PROPERTY(qreal offsetX READ offsetX WRITE setOffsetX NOTIFY shapeChanged)
  Q_PROPERTY(qreal offsetY READ offsetY WRITE setOffsetY NOTIFY shapeChanged)
  Q_PROPERTY(qreal spread READ spread NOTIFY shapeChanged)

 public:
  explicit KelmarShadow(QQuickItem* parent = nullptr);

  QColor color() const { return color_; }
  qreal radius() const { return radius_; }
  qreal cornerRadius() const { return cornerRadius_; }
  qreal offsetX() const { return offsetX_; }
  qreal offsetY() const { return offsetY_; }
  // How far the shadow can reach beyond its caster.
  qreal spread() const;
  void setColor(const QColor& color);
  void setRadius(qreal radius);
  void setCornerRadius(qreal radius);
  void setOffsetX(qreal x);
  void setOffsetY(qreal y);

 signals:
  void shapeChanged();

 protected:
  QString pictureKey() const override;
  SharedPicture::Paint picturePainter(const QSize& pixels) const override;
  void pictureDrawn(const SharedPicture::Picture& picture) override;

 private:
  ShadowPictures::Shape shape() const;

  QColor color_ = Qt::transparent;
  qreal radius_ = 0;
  qreal cornerRadius_ = 0;
  qreal offsetX_ = 0;
  qreal offsetY_ = 0;
};

}  // namespace kelmar::ui
