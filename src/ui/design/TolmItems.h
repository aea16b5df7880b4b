#pragma once
// The decorative layer as QML sees it: the tolm, ring, word-progress and field rules as
// the KelmarTolms singleton, and the painted items that draw what Qt Quick's software
// renderer has no effects for: glyphs with their glow and fade masks, the backdrop's
// ground with its column clearing, the grid with its radial mask, soft radial glows
// and the Windows Steam icon.
#include <QColor>
#include <QObject>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "ui/design/SharedPicture.h"

namespace kelmar::ui {

class AppearanceTracker;

class KelmarTolmsQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(KelmarTolms)
  QML_SINGLETON

 public:
  explicit KelmarTolmsQml(QObject* parent = nullptr) : QObject(parent) {}

  // The six glyph names of the word, in order.
  Q_INVOKABLE QStringList word() const;
  Q_INVOKABLE qreal glyphStrokeWidth(qreal size, qreal lineWidth) const;

  // Ring states are "progressing", "idle", "live", "attention" or "dormant"; `lit` is
  // read for progressing only. Returns {color, glow (tones), ignites, opacity (drawn)}.
  Q_INVOKABLE QVariantMap ringGlyph(const QString& state, int lit, int index, bool reduceMotion, bool igniting) const;
  Q_INVOKABLE bool ringPulses(const QString& state, bool reduceMotion) const;
  Q_INVOKABLE QPointF ringOffset(int index, qreal diameter) const;

  // `progress` is a number or undefined/null (absent). Style "night" or "paper".
  // Returns {phase ("lit", "current", "dim"), color, glow (tones), opacity}.
  Q_INVOKABLE QVariantMap wordGlyph(const QVariant& progress, bool isDone, int index, const QString& style,
                                    bool reduceMotion, bool igniting) const;

  // Layouts are "night", "gate.signIn" or "gate.updateGate"; scopes "signIn" or
  // "updateGate". Slots are {cell, cycle, startDelay}; marks {glyph, x, y, size,
  // opacity, dx, dy}.
  Q_INVOKABLE QVariantList fieldSlots(const QString& layout) const;
  Q_INVOKABLE QVariantMap fieldMark(const QString& layout, int slotIndex, int cycle, qreal opacityLower,
                                    qreal opacityUpper, qreal sizeLower, qreal sizeUpper) const;
  Q_INVOKABLE QString launchGlyph(const QString& scope) const;

  // The update gate's field ranges: {opacityLower, opacityUpper, sizeLower, sizeUpper}.
  Q_INVOKABLE QVariantMap backdropFieldRanges(bool dark) const;
  Q_INVOKABLE qreal watermarkOpacity(bool dark) const;
  // The clearing mask's stops, [{opaque, location}], empty without a column.
  Q_INVOKABLE QVariantList clearingStops(qreal width, qreal column) const;
};

// One tolm glyph stroked into a square of `glyphSize` points. The item itself reaches
// `spread` beyond that square on every side, so its glow has room: place it at
// -spread. With `fades` the glyph is masked by a linear gradient from `fadeFrom` to
// `fadeTo` (unit points of the square): solid for the first 30 percent, then down to
// `tailOpacity`.
class KelmarTolmPainter : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString tolm READ tolm WRITE setTolm NOTIFY drawingChanged)
  Q_PROPERTY(qreal glyphSize READ glyphSize WRITE setGlyphSize NOTIFY drawingChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY drawingChanged)
  Q_PROPERTY(qreal strokeWidth READ strokeWidth WRITE setStrokeWidth NOTIFY drawingChanged)
  Q_PROPERTY(QColor glowColor READ glowColor WRITE setGlowColor NOTIFY drawingChanged)
  Q_PROPERTY(qreal glowRadius READ glowRadius WRITE setGlowRadius NOTIFY drawingChanged)
  Q_PROPERTY(bool fades READ fades WRITE setFades NOTIFY drawingChanged)
  Q_PROPERTY(QPointF fadeFrom READ fadeFrom WRITE setFadeFrom NOTIFY drawingChanged)
  Q_PROPERTY(QPointF fadeTo READ fadeTo WRITE setFadeTo NOTIFY drawingChanged)
  Q_PROPERTY(qreal tailOpacity READ tailOpacity WRITE setTailOpacity NOTIFY drawingChanged)
  Q_PROPERTY(qreal spread READ spread NOTIFY drawingChanged)

 public:
  explicit KelmarTolmPainter(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QString tolm() const { return tolm_; }
  qreal glyphSize() const { return glyphSize_; }
  QColor color() const { return color_; }
  qreal strokeWidth() const { return strokeWidth_; }
  QColor glowColor() const { return glowColor_; }
  qreal glowRadius() const { return glowRadius_; }
  bool fades() const { return fades_; }
  QPointF fadeFrom() const { return fadeFrom_; }
  QPointF fadeTo() const { return fadeTo_; }
  qreal tailOpacity() const { return tailOpacity_; }
  qreal spread() const;

  void setTolm(const QString& tolm);
  void setGlyphSize(qreal size);
  void setColor(const QColor& color);
  void setStrokeWidth(qreal width);
  void setGlowColor(const QColor& color);
  void setGlowRadius(qreal radius);
  void setFades(bool fades);
  void setFadeFrom(const QPointF& point);
  void setFadeTo(const QPointF& point);
  void setTailOpacity(qreal opacity);

 signals:
  void drawingChanged();

 private:
  template <typename T>
  void assign(T& field, const T& value);
  void relayout();

  QString tolm_ = QStringLiteral("beak");
  qreal glyphSize_ = 24;
  QColor color_ = Qt::black;
  qreal strokeWidth_ = 1.6;
  QColor glowColor_ = Qt::transparent;
  qreal glowRadius_ = 0;
  bool fades_ = false;
  QPointF fadeFrom_{1, 0};
  QPointF fadeTo_{0, 1};
  qreal tailOpacity_ = 0;
};

// The backdrop's ground for the current appearance: night with its raised glow, or the
// paper gradient with its two corner glows. With `clearingStops` set it paints the
// ground again where the clearing mask removes the overlay: laid over the grid and the
// texture, it clears the content column exactly as a mask would, since the ground
// under them is opaque. Its gradients are dithered (GradientDither).
// Shared with every other ground of the same size, appearance and stops.
class KelmarBrandGround : public SharedPictureItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantList clearingStops READ clearingStops WRITE setClearingStops NOTIFY clearingStopsChanged)

 public:
  explicit KelmarBrandGround(QQuickItem* parent = nullptr);
  QVariantList clearingStops() const { return clearingStops_; }
  void setClearingStops(const QVariantList& stops);

 signals:
  void clearingStopsChanged();

 protected:
  QString pictureKey() const override;
  SharedPicture::Paint picturePainter(const QSize& pixels) const override;

 private:
  QVariantList clearingStops_;
  // The ground is the window's: paper in light, night in dark.
  AppearanceTracker* appearance_;
};

// The backdrop's square grid: a line every 38 points strictly inside the item, faded
// out away from the upper middle by a radial mask.
class KelmarBrandGrid : public SharedPictureItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit KelmarBrandGrid(QQuickItem* parent = nullptr);
  QColor color() const { return color_; }
  void setColor(const QColor& color);

 signals:
  void colorChanged();

 protected:
  QString pictureKey() const override;
  SharedPicture::Paint picturePainter(const QSize& pixels) const override;

 private:
  QColor color_ = Qt::black;
};

// A radial gradient from `color` at `center` (unit point) to clear at `radius` points,
// filling the item's rounded rectangle (`cornerRadius`) or, with `circle`, its
// inscribed circle; dithered (GradientDither).
class KelmarRadialGlow : public SharedPictureItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY glowChanged)
  Q_PROPERTY(QPointF center READ center WRITE setCenter NOTIFY glowChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY glowChanged)
  Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY glowChanged)
  Q_PROPERTY(bool circle READ circle WRITE setCircle NOTIFY glowChanged)
  // The colour halfway out; unset (invalid), the glow fades straight from `color` to clear.
  Q_PROPERTY(QColor middleColor READ middleColor WRITE setMiddleColor NOTIFY glowChanged)

 public:
  explicit KelmarRadialGlow(QQuickItem* parent = nullptr);
  QColor color() const { return color_; }
  QPointF center() const { return center_; }
  qreal radius() const { return radius_; }
  qreal cornerRadius() const { return cornerRadius_; }
  bool circle() const { return circle_; }
  QColor middleColor() const { return middleColor_; }
  void setColor(const QColor& color);
  void setCenter(const QPointF& center);
  void setRadius(qreal radius);
  void setCornerRadius(qreal radius);
  void setCircle(bool circle);
  void setMiddleColor(const QColor& color);

 signals:
  void glowChanged();

 protected:
  QString pictureKey() const override;
  SharedPicture::Paint picturePainter(const QSize& pixels) const override;

 private:
  QColor color_ = Qt::transparent;
  QPointF center_{0.5, 0.5};
  qreal radius_ = 0;
  qreal cornerRadius_ = 0;
  bool circle_ = false;
  QColor middleColor_;
};

// The icon of Windows Steam, our own drawing: the round badge with its piston arm,
// fitted into the item keeping its square aspect.
class KelmarSteamIcon : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT

 public:
  explicit KelmarSteamIcon(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
};

}  // namespace kelmar::ui
