#pragma once
// The design system as QML sees it: the palette as KelmarDesign's attached properties
// (one property per member, resolved for the appearance of the reading object's window
// on every read, so bindings recolour when it changes, each window on its own),
// KelmarTone's attached tone resolver over it, the rules as the KelmarStyle singleton,
// and the painted items that Qt Quick's software renderer has no effects for: shadows
// and the brand mark's template tint (the shadow sits in KelmarShadow.h).
#include <QColor>
#include <QImage>
#include <QJSValue>
#include <QObject>
#include <QQuickPaintedItem>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "ui/design/KelmarDesign.h"

class QJSEngine;
class QQmlEngine;

namespace kelmar::ui {

class AppearanceTracker;

class KelmarDesignQml : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY appearanceChanged)
  Q_PROPERTY(QColor background READ background NOTIFY appearanceChanged)
  Q_PROPERTY(QColor sidebar READ sidebar NOTIFY appearanceChanged)
  Q_PROPERTY(QColor surface READ surface NOTIFY appearanceChanged)
  Q_PROPERTY(QColor surface2 READ surface2 NOTIFY appearanceChanged)
  Q_PROPERTY(QColor surface3 READ surface3 NOTIFY appearanceChanged)
  Q_PROPERTY(QColor hover READ hover NOTIFY appearanceChanged)
  Q_PROPERTY(QColor selected READ selected NOTIFY appearanceChanged)
  Q_PROPERTY(QColor line READ line NOTIFY appearanceChanged)
  Q_PROPERTY(QColor lineStrong READ lineStrong NOTIFY appearanceChanged)
  Q_PROPERTY(QColor insetSurface READ insetSurface NOTIFY appearanceChanged)
  Q_PROPERTY(QColor ink READ ink NOTIFY appearanceChanged)
  Q_PROPERTY(QColor inkSecondary READ inkSecondary NOTIFY appearanceChanged)
  Q_PROPERTY(QColor muted READ muted NOTIFY appearanceChanged)
  Q_PROPERTY(QColor faint READ faint NOTIFY appearanceChanged)
  Q_PROPERTY(QColor accent READ accent NOTIFY appearanceChanged)
  Q_PROPERTY(QColor accentSoft READ accentSoft NOTIFY appearanceChanged)
  Q_PROPERTY(QColor accentInk READ accentInk NOTIFY appearanceChanged)
  Q_PROPERTY(QColor accentBorder READ accentBorder NOTIFY appearanceChanged)
  Q_PROPERTY(QColor primaryButtonBackground READ primaryButtonBackground NOTIFY appearanceChanged)
  Q_PROPERTY(QColor primaryButtonForeground READ primaryButtonForeground NOTIFY appearanceChanged)
  Q_PROPERTY(QColor brand READ brand NOTIFY appearanceChanged)
  Q_PROPERTY(QColor brandHover READ brandHover NOTIFY appearanceChanged)
  Q_PROPERTY(QColor brandSoft READ brandSoft NOTIFY appearanceChanged)
  Q_PROPERTY(QColor brandSoftHover READ brandSoftHover NOTIFY appearanceChanged)
  Q_PROPERTY(QColor onFilled READ onFilled NOTIFY appearanceChanged)
  Q_PROPERTY(QColor brandRing READ brandRing NOTIFY appearanceChanged)
  Q_PROPERTY(QColor ok READ ok NOTIFY appearanceChanged)
  Q_PROPERTY(QColor okSoft READ okSoft NOTIFY appearanceChanged)
  Q_PROPERTY(QColor okInk READ okInk NOTIFY appearanceChanged)
  Q_PROPERTY(QColor okBorder READ okBorder NOTIFY appearanceChanged)
  Q_PROPERTY(QColor warn READ warn NOTIFY appearanceChanged)
  Q_PROPERTY(QColor warnSoft READ warnSoft NOTIFY appearanceChanged)
  Q_PROPERTY(QColor warnInk READ warnInk NOTIFY appearanceChanged)
  Q_PROPERTY(QColor warnBorder READ warnBorder NOTIFY appearanceChanged)
  Q_PROPERTY(QColor danger READ danger NOTIFY appearanceChanged)
  Q_PROPERTY(QColor dangerSoft READ dangerSoft NOTIFY appearanceChanged)
  Q_PROPERTY(QColor dangerText READ dangerText NOTIFY appearanceChanged)
  Q_PROPERTY(QColor dangerBorder READ dangerBorder NOTIFY appearanceChanged)
  Q_PROPERTY(QColor night READ night NOTIFY appearanceChanged)
  Q_PROPERTY(QColor nightRaised READ nightRaised NOTIFY appearanceChanged)
  Q_PROPERTY(QColor nightEdge READ nightEdge NOTIFY appearanceChanged)
  Q_PROPERTY(QColor nightLift READ nightLift NOTIFY appearanceChanged)
  Q_PROPERTY(QColor nightFull READ nightFull NOTIFY appearanceChanged)
  Q_PROPERTY(QColor nightFullRaised READ nightFullRaised NOTIFY appearanceChanged)
  Q_PROPERTY(QColor nightInk READ nightInk NOTIFY appearanceChanged)
  Q_PROPERTY(QColor nightMuted READ nightMuted NOTIFY appearanceChanged)
  Q_PROPERTY(QColor nightFaint READ nightFaint NOTIFY appearanceChanged)
  Q_PROPERTY(QColor nightLine READ nightLine NOTIFY appearanceChanged)
  Q_PROPERTY(QColor nightSurface READ nightSurface NOTIFY appearanceChanged)
  Q_PROPERTY(QColor onNight READ onNight NOTIFY appearanceChanged)
  Q_PROPERTY(QColor onNightInk READ onNightInk NOTIFY appearanceChanged)
  Q_PROPERTY(QColor tolmGlow READ tolmGlow NOTIFY appearanceChanged)
  Q_PROPERTY(QColor tolmAmber READ tolmAmber NOTIFY appearanceChanged)
  Q_PROPERTY(QColor tolmLive READ tolmLive NOTIFY appearanceChanged)
  Q_PROPERTY(QColor paper READ paper NOTIFY appearanceChanged)
  Q_PROPERTY(QColor paperTop READ paperTop NOTIFY appearanceChanged)
  Q_PROPERTY(QColor paperBottom READ paperBottom NOTIFY appearanceChanged)
  Q_PROPERTY(QColor paperWarmGlow READ paperWarmGlow NOTIFY appearanceChanged)
  Q_PROPERTY(QColor focusRing READ focusRing NOTIFY appearanceChanged)
  Q_PROPERTY(QColor nightFocusRing READ nightFocusRing NOTIFY appearanceChanged)

 public:
  // The palette of the window `attachee` is shown in.
  explicit KelmarDesignQml(QObject* attachee);

  QColor windowBackground() const { return resolved(KelmarDesign::windowBackground()); }
  QColor background() const { return resolved(KelmarDesign::background()); }
  QColor sidebar() const { return resolved(KelmarDesign::sidebar()); }
  QColor surface() const { return resolved(KelmarDesign::surface()); }
  QColor surface2() const { return resolved(KelmarDesign::surface2()); }
  QColor surface3() const { return resolved(KelmarDesign::surface3()); }
  QColor hover() const { return resolved(KelmarDesign::hover()); }
  QColor selected() const { return resolved(KelmarDesign::selected()); }
  QColor line() const { return resolved(KelmarDesign::line()); }
  QColor lineStrong() const { return resolved(KelmarDesign::lineStrong()); }
  QColor insetSurface() const { return resolved(KelmarDesign::insetSurface()); }
  QColor ink() const { return resolved(KelmarDesign::ink()); }
  QColor inkSecondary() const { return resolved(KelmarDesign::inkSecondary()); }
  QColor muted() const { return resolved(KelmarDesign::muted()); }
  QColor faint() const { return resolved(KelmarDesign::faint()); }
  QColor accent() const { return resolved(KelmarDesign::accent()); }
  QColor accentSoft() const { return resolved(KelmarDesign::accentSoft()); }
  QColor accentInk() const { return resolved(KelmarDesign::accentInk()); }
  QColor accentBorder() const { return resolved(KelmarDesign::accentBorder()); }
  QColor primaryButtonBackground() const { return resolved(KelmarDesign::primaryButtonBackground()); }
  QColor primaryButtonForeground() const { return resolved(KelmarDesign::primaryButtonForeground()); }
  QColor brand() const { return resolved(KelmarDesign::brand()); }
  QColor brandHover() const { return resolved(KelmarDesign::brandHover()); }
  QColor brandSoft() const { return resolved(KelmarDesign::brandSoft()); }
  QColor brandSoftHover() const { return resolved(KelmarDesign::brandSoftHover()); }
  QColor onFilled() const { return resolved(KelmarDesign::onFilled()); }
  QColor brandRing() const { return resolved(KelmarDesign::brandRing()); }
  QColor ok() const { return resolved(KelmarDesign::ok()); }
  QColor okSoft() const { return resolved(KelmarDesign::okSoft()); }
  QColor okInk() const { return resolved(KelmarDesign::okInk()); }
  QColor okBorder() const { return resolved(KelmarDesign::okBorder()); }
  QColor warn() const { return resolved(KelmarDesign::warn()); }
  QColor warnSoft() const { return resolved(KelmarDesign::warnSoft()); }
  QColor warnInk() const { return resolved(KelmarDesign::warnInk()); }
  QColor warnBorder() const { return resolved(KelmarDesign::warnBorder()); }
  QColor danger() const { return resolved(KelmarDesign::danger()); }
  QColor dangerSoft() const { return resolved(KelmarDesign::dangerSoft()); }
  QColor dangerText() const { return resolved(KelmarDesign::dangerText()); }
  QColor dangerBorder() const { return resolved(KelmarDesign::dangerBorder()); }
  QColor night() const { return resolved(KelmarDesign::night()); }
  QColor nightRaised() const { return resolved(KelmarDesign::nightRaised()); }
  QColor nightEdge() const { return resolved(KelmarDesign::nightEdge()); }
  QColor nightLift() const { return resolved(KelmarDesign::nightLift()); }
  QColor nightFull() const { return resolved(KelmarDesign::nightFull()); }
  QColor nightFullRaised() const { return resolved(KelmarDesign::nightFullRaised()); }
  QColor nightInk() const { return resolved(KelmarDesign::nightInk()); }
  QColor nightMuted() const { return resolved(KelmarDesign::nightMuted()); }
  QColor nightFaint() const { return resolved(KelmarDesign::nightFaint()); }
  QColor nightLine() const { return resolved(KelmarDesign::nightLine()); }
  QColor nightSurface() const { return resolved(KelmarDesign::nightSurface()); }
  QColor onNight() const { return resolved(KelmarDesign::onNight()); }
  QColor onNightInk() const { return resolved(KelmarDesign::onNightInk()); }
  QColor tolmGlow() const { return resolved(KelmarDesign::tolmGlow()); }
  QColor tolmAmber() const { return resolved(KelmarDesign::tolmAmber()); }
  QColor tolmLive() const { return resolved(KelmarDesign::tolmLive()); }
  QColor paper() const { return resolved(KelmarDesign::paper()); }
  QColor paperTop() const { return resolved(KelmarDesign::paperTop()); }
  QColor paperBottom() const { return resolved(KelmarDesign::paperBottom()); }
  QColor paperWarmGlow() const { return resolved(KelmarDesign::paperWarmGlow()); }
  QColor focusRing() const { return resolved(KelmarDesign::focusRing()); }
  QColor nightFocusRing() const { return resolved(KelmarDesign::nightFocusRing()); }

 signals:
  void appearanceChanged();

 private:
  QColor resolved(const DynamicColor& colour) const;
  AppearanceTracker* tracker_;
};

class KelmarDesignType : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(KelmarDesign)
  QML_UNCREATABLE("KelmarDesign is read as attached properties.")
  QML_ATTACHED(KelmarDesignQml)

 public:
  static KelmarDesignQml* qmlAttachedProperties(QObject* object) { return new KelmarDesignQml(object); }
};

// KelmarTone in QML: `of(tone)` turns a tone of the style rules ({member, opacity})
// into a colour of the reading object's palette. `of` is a property holding a function,
// so a binding that calls it depends on the appearance and recolours with it.
class KelmarToneQml : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(QJSValue of READ of NOTIFY appearanceChanged)

 public:
  explicit KelmarToneQml(QObject* attachee);
  QJSValue of();
  // The colour with its alpha cleared, for gradients that fade a tint out.
  Q_INVOKABLE QColor transparentOf(const QColor& colour) const;

 signals:
  void appearanceChanged();

 private:
  QObject* attachee_;
  QJSValue of_;
};

class KelmarToneType : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(KelmarTone)
  QML_UNCREATABLE("KelmarTone is read as attached properties.")
  QML_ATTACHED(KelmarToneQml)

 public:
  static KelmarToneQml* qmlAttachedProperties(QObject* object) { return new KelmarToneQml(object); }
};

class KelmarStyleQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(KelmarStyle)
  QML_SINGLETON

 public:
  explicit KelmarStyleQml(QObject* parent = nullptr) : QObject(parent) {}

  // Tones are maps {member, opacity}; KelmarTone.of() turns one into a colour.
  Q_INVOKABLE QVariantMap buttonMetrics(const QString& size) const;
  Q_INVOKABLE QVariantMap prototypeButtonMetrics(const QString& size) const;
  Q_INVOKABLE QVariantMap buttonColors(const QString& variant, bool isDisabled, bool isHovered) const;
  Q_INVOKABLE bool prototypeShowsImage(const QString& systemImage, bool showsProgress) const;
  Q_INVOKABLE QVariantMap segmentColors(bool isSelected, bool selectedProminent) const;
  Q_INVOKABLE qreal segmentHeight(qreal controlHeight) const;
  Q_INVOKABLE QVariantMap sheetButtonMetrics() const;
  Q_INVOKABLE QVariantMap sheetButtonColors(const QString& variant, bool isDisabled, bool isHovered) const;
  Q_INVOKABLE QVariantMap scenario(const QString& scenario) const;
  Q_INVOKABLE qreal progressBarOffset(bool reduceMotion, qreal animatedOffset) const;
  Q_INVOKABLE qreal fadeInOffset(bool appeared, bool reduceMotion) const;
  Q_INVOKABLE QVariantMap launchLineColors(bool onPaper) const;
  Q_INVOKABLE QVariantMap launchLineFill(const QString& kind, qreal fraction, bool onPaper, qreal trackWidth) const;
  Q_INVOKABLE qreal launchLineTrackWidth(qreal available) const;
  Q_INVOKABLE qreal sweepOffset(bool reduceMotion, qreal animatedOffset) const;
  Q_INVOKABLE QVariantMap icon(const QString& kind, qreal size) const;
  // The icon kind standing for a platform symbol name, or "" where we have none.
  Q_INVOKABLE QString symbol(const QString& systemImage) const;
  Q_INVOKABLE QString tr(const QString& key) const;
  // The weight to ask for in place of `asked` (a Font weight), so that the interface
  // language's CJK fallback face and the Latin one draw the same weight.
  Q_INVOKABLE int weight(int asked) const;
  // A heading's text as the interface language lines it up: in CJK languages a kana
  // that ends a line keeps the character before it on its line.
  Q_INVOKABLE QString heading(const QString& text) const;
  // The point size that draws a font `pixels` logical pixels high, for the sizes the
  // design gives in points of the screen (Qt's pixel sizes are whole numbers).
  Q_INVOKABLE qreal pointSize(qreal pixels) const;
  // Loads the fonts of the design's text styles (the interface family and the
  // monospaced one, in each weight and size the screens use) and draws their common
  // glyphs once, on the GUI thread, whose font caches keep them: the first screen that
  // shows them then neither matches nor opens a font. Starts a frame later and takes
  // one style per turn of the event loop; meant for a time nothing else waits on the
  // thread (the component bootstrap's pause before the gateway). Only the first call
  // does anything.
  Q_INVOKABLE void warmTextStyles() const;
  // Moves a view's delegate among its siblings to the place its `tabOrderIndex` gives:
  // a view adds the delegate it makes for a row scrolled in from above after the rows
  // below it, and Tab follows the order of the siblings.
  Q_INVOKABLE void placeInTabOrder(QQuickItem* item) const;
};

// The stroke of a rounded rectangle, inside the item's bounds, at its exact width: the
// software renderer fills a Rectangle's border in whole pixels, so a 0.5-point hairline
// would show as a full pixel; this one covers half of its pixel.
class KelmarStroke : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY strokeChanged)
  Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY strokeChanged)
  Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY strokeChanged)

 public:
  explicit KelmarStroke(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QColor color() const { return color_; }
  qreal lineWidth() const { return lineWidth_; }
  qreal cornerRadius() const { return cornerRadius_; }
  void setColor(const QColor& color);
  void setLineWidth(qreal width);
  void setCornerRadius(qreal radius);

 signals:
  void strokeChanged();

 private:
  QColor color_ = Qt::transparent;
  qreal lineWidth_ = 0.5;
  qreal cornerRadius_ = 0;
};

// The brand mark: only the artwork's alpha counts, filled with `color`, kept in its
// aspect ratio and centred in the item.
class KelmarMark : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit KelmarMark(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
  QColor color() const { return color_; }
  void setColor(const QColor& color);
  // The artwork's alpha at `side` pixels (the mark's own aspect ratio, centred).
  static QImage mask(int side);

 signals:
  void colorChanged();

 private:
  QColor color_ = Qt::black;
};

}  // namespace kelmar::ui
