#pragma once
// Where a control's focus ring is drawn: above everything its window paints, so that a
// neighbour painted after the control (a selected row, the next segment of a control)
// never covers a side of it. While `active`, `drawing` (the ring's stroke inside an item
// that cuts it) lies in the window's top layer, over the declared `ring`'s box, cut as
// the containers that clip the control cut it and faded as the control is; each frame
// puts it back there. Inactive, it goes back under `ring`, hidden.
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQuickWindow;

namespace kelmar::ui {

class FocusRingPlacement : public QObject {
  Q_OBJECT
  Q_PROPERTY(QQuickItem* ring READ ring WRITE setRing NOTIFY ringChanged)
  Q_PROPERTY(QQuickItem* drawing READ drawing WRITE setDrawing NOTIFY drawingChanged)
  Q_PROPERTY(QQuickItem* stroke READ stroke WRITE setStroke NOTIFY strokeChanged)
  Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
  QML_ELEMENT

 public:
  // Above the window's popup layer, which Qt Quick Controls put at 1000001.
  static constexpr qreal kLayerZ = 2000000;

  explicit FocusRingPlacement(QObject* parent = nullptr);
  ~FocusRingPlacement() override;

  QQuickItem* ring() const { return ring_; }
  void setRing(QQuickItem* ring);
  QQuickItem* drawing() const { return drawing_; }
  void setDrawing(QQuickItem* drawing);
  QQuickItem* stroke() const { return stroke_; }
  void setStroke(QQuickItem* stroke);
  bool active() const { return active_; }
  void setActive(bool active);

  // Puts the drawing over the ring as it lies now.
  Q_INVOKABLE void place();

 signals:
  void ringChanged();
  void drawingChanged();
  void strokeChanged();
  void activeChanged();

 private:
  void refresh();

  QPointer<QQuickItem> ring_;
  QPointer<QQuickItem> drawing_;
  QPointer<QQuickItem> stroke_;
  QPointer<QQuickWindow> window_;
  QMetaObject::Connection frames_;
  bool active_ = false;
};

}  // namespace kelmar::ui
