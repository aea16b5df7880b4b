#pragma once
// A scrolling page follows the keyboard: on a Flickable, `FocusFollow.margin: 24` (any of
// its properties) makes it scroll, each time the focus moves to an item inside its
// content, the least that brings the item, its focus ring and `margin` more above and
// below into sight. Where such flickables nest (a scrolling box on a scrolling page),
// each one between the item and the window follows, innermost first, so the outer one
// brings into sight where the inner one put the item. `scrolled` says it moved, so a
// view can make what came into sight before the next key.
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace kelmar::ui {

class FocusFollow : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
  Q_PROPERTY(qreal margin READ margin WRITE setMargin NOTIFY marginChanged)
  QML_ELEMENT
  QML_UNCREATABLE("FocusFollow is an attached property")
  QML_ATTACHED(FocusFollow)

 public:
  explicit FocusFollow(QObject* attachee);
  static FocusFollow* qmlAttachedProperties(QObject* object);

  bool enabled() const { return enabled_; }
  void setEnabled(bool enabled);
  qreal margin() const { return margin_; }
  void setMargin(qreal margin);

  // Scrolls so `item` (inside the flickable's content) and its ring are in sight; false
  // when it lies elsewhere or is in sight already.
  bool follow(QQuickItem* item);

  // Brings `item` into sight in each following flickable around it, innermost first.
  static void followOutwards(QQuickItem* item);

  // Whether the window's focus item is the one this flickable last followed and the
  // view has not scrolled since (a person scrolling away is not brought back).
  Q_INVOKABLE bool keepsFocus() const;
  // Brings that focus item into sight again, where the content around it grew or moved
  // while the focus stayed (a "Show more" that pushed itself and what follows down).
  Q_INVOKABLE void followFocus();

 signals:
  void enabledChanged();
  void marginChanged();
  void scrolled();

 private:
  void bindWindow();

  QPointer<QQuickItem> flickable_;
  // The item last followed, and where the view stood after it.
  QPointer<QQuickItem> kept_;
  qreal keptAt_ = 0;
  bool enabled_ = true;
  qreal margin_ = 8;
};

}  // namespace kelmar::ui
