#include "ui/design/FocusRingPlacement.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>

namespace kelmar::ui {

FocusRingPlacement::FocusRingPlacement(QObject* parent) : QObject(parent) {}

FocusRingPlacement::~FocusRingPlacement() { disconnect(frames_); }

void FocusRingPlacement::setRing(QQuickItem* ring) {
  if (ring_ == ring) return;
  if (ring_) disconnect(ring_, nullptr, this, nullptr);
  ring_ = ring;
  if (ring_) connect(ring_, &QQuickItem::windowChanged, this, &FocusRingPlacement::refresh);
  emit ringChanged();
  refresh();
}

void FocusRingPlacement::setDrawing(QQuickItem* drawing) {
  if (drawing_ == drawing) return;
  drawing_ = drawing;
  emit drawingChanged();
  refresh();
}

void FocusRingPlacement::setStroke(QQuickItem* stroke) {
  if (stroke_ == stroke) return;
  stroke_ = stroke;
  emit strokeChanged();
  refresh();
}

void FocusRingPlacement::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  emit activeChanged();
  refresh();
}

void FocusRingPlacement::refresh() {
  disconnect(frames_);
  window_ = ring_ ? ring_->window() : nullptr;
  if (!drawing_ || !stroke_) return;
  if (!active_ || !window_ || !ring_) {
    drawing_->setVisible(false);
    if (ring_ && drawing_->parentItem() != ring_) drawing_->setParentItem(ring_);
    return;
  }
  drawing_->setParentItem(window_->contentItem());
  drawing_->setZ(kLayerZ);
  // Every frame: whatever moved the control (a scroll, a layout, an animation) drew one.
  frames_ = connect(window_, &QQuickWindow::afterAnimating, this, &FocusRingPlacement::place);
  place();
  // Once more after what the same change moves next (a page following the focus).
  QMetaObject::invokeMethod(this, &FocusRingPlacement::place, Qt::QueuedConnection);
}

void FocusRingPlacement::place() {
  if (!active_ || !ring_ || !drawing_ || !stroke_ || !window_ || drawing_->parentItem() != window_->contentItem()) return;
  QQuickItem* layer = window_->contentItem();
  // The part of the window the control shows in, and how faded it is.
  QRectF area = layer->mapRectToScene(QRectF(0, 0, layer->width(), layer->height()));
  qreal opacity = 1;
  for (QQuickItem* up = ring_; up != nullptr; up = up->parentItem()) {
    opacity *= up->opacity();
    if (up != ring_ && up->clip()) area &= up->mapRectToScene(QRectF(0, 0, up->width(), up->height()));
  }
  const QRectF box = ring_->mapRectToScene(QRectF(0, 0, ring_->width(), ring_->height()));
  // A faded control fades its ring with it; one cut off whole shows none.
  const bool shown = ring_->isVisible() && !area.isEmpty();
  if (shown) {
    const QRectF clip = layer->mapRectFromScene(area);
    drawing_->setPosition(clip.topLeft());
    drawing_->setSize(clip.size());
    stroke_->setPosition(box.topLeft() - area.topLeft());
    stroke_->setSize(box.size());
    drawing_->setOpacity(opacity);
  }
  drawing_->setVisible(shown);
}

}  // namespace kelmar::ui
