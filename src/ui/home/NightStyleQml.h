#pragma once
// The night widgets' colour tables for QML (KelmarTone turns each tone into a colour).
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kelmar::ui {

class NightStyleQml : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(NightStyle)
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QVariantMap buttonColors(const QString& variant, bool isDisabled, bool isHovered) const;
  Q_INVOKABLE QVariantMap noticeAccent(const QString& tone) const;
  // One frame of the engraving of `tolm` in a `size`-point box centred in the 40-point
  // canvas: drawn, fade, flash, the whole glyph's and the traced part's polylines
  // (canvas points) and the sparks.
  Q_INVOKABLE QVariantMap engravingFrame(const QString& tolm, double size, double seconds) const;
  // The stage track's stages (translated title, state, glyph), thread and label.
  Q_INVOKABLE QVariantMap stageTrack(const QVariantList& titles, int current, double width, bool reduceMotion) const;
  Q_INVOKABLE double sweepOffset(double length, double seconds) const;
  // The frame clock's seconds since 2001-01-01: the fixed time when one is set.
  Q_INVOKABLE double frameSeconds() const;
  // Tests and the gallery: every frame reads this time (seconds since 2001); NaN: none.
  static void setFixedFrameSecondsForTesting(double seconds);
};

}  // namespace kelmar::ui
