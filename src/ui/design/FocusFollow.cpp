/*
 * Turns a window's focus changes into contentY changes on the Flickables around the focus item.
 * Each object attached to a Flickable makes sure its window has a listener; the listener hands the
 * new focus item to followOutwards, which walks up the parents and calls follow on each enabled
 * follower it meets. follow also records the item and the resulting contentY. keepsFocus compares
 * against that record, so followFocus can scroll only after an earlier follow.
 */
#include "ui/design/FocusFollow.h"

#include <QQuickItem>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRectF>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace kelmar::ui {

namespace {
// The focus ring lies this far outside a control's edge, its stroke included.
constexpr qreal kRingReach = 7;

// One listener per window, made by its first follower: the followers around the new
// focus then scroll in a fixed order (innermost first) rather than in the order they
// happened to connect.
class WindowFocusListener : public QObject {
 public:
  explicit WindowFocusListener(QQuickWindow* window) : QObject(window) {
    setObjectName(QStringLiteral("kelmarFocusFollowListener"));
    connect(window, &QQuickWindow::activeFocusItemChanged, this,
            [window] { FocusFollow::followOutwards(window->activeFocusItem()); });
  }
  static void ensure(QQuickWindow* window) {
    // The class declares no Q_OBJECT, so the type argument alone would also accept a plain QObject
    // child; the name is what identifies the listener.
    if (!window->findChild<WindowFocusListener*>(QStringLiteral("kelmarFocusFollowListener"), Qt::FindDirectChildrenOnly))
      new WindowFocusListener(window);
  }
};
}  // namespace

FocusFollow::FocusFollow(QObject* attachee) : QObject(attachee), flickable_(qobject_cast<QQuickItem*>(attachee)) {
  // On anything but a Flickable the pointer stays null, and bindWindow, keepsFocus and follow then
  // do nothing or return false.
  if (!flickable_ || !flickable_->inherits("QQuickFlickable")) {
    flickable_ = nullptr;
    return;
  }
  connect(flickable_, &QQuickItem::windowChanged, this, &FocusFollow::bindWindow);
  bindWindow();
}

FocusFollow* FocusFollow::qmlAttachedProperties(QObject* object) { return new FocusFollow(object); }

void FocusFollow::setEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  emit enabledChanged();
}

void FocusFollow::setMargin(qreal margin) {
  if (margin_ == margin) return;
  margin_ = margin;
  emit marginChanged();
}

void FocusFollow::bindWindow() {
  if (QQuickWindow* window = flickable_ ? flickable_->window() : nullptr) WindowFocusListener::ensure(window);
}

void FocusFollow::followOutwards(QQuickItem* item) {
  if (item == nullptr) return;
  for (QQuickItem* up = item->parentItem(); up != nullptr; up = up->parentItem()) {
    if (!up->inherits("QQuickFlickable")) continue;
    // Passing false looks the attached object up without creating one, so Flickables that never
    // used FocusFollow are skipped.
    auto* follower = qobject_cast<FocusFollow*>(qmlAttachedPropertiesObject<FocusFollow>(up, false));
    if (follower && follower->enabled_ && follower->follow(item)) emit follower->scrolled();
  }
}

bool FocusFollow::keepsFocus() const {
  QQuickWindow* window = flickable_ ? flickable_->window() : nullptr;
  // Within a point: a view lays itself out on whole pixels.
  return window && enabled_ && kept_ && window->activeFocusItem() == kept_ &&
         std::abs(flickable_->property("contentY").toReal() - keptAt_) <= 1;
}

void FocusFollow::followFocus() {
  if (keepsFocus() && follow(kept_)) emit scrolled();
}

bool FocusFollow::follow(QQuickItem* item) {
  if (!flickable_ || item == nullptr || !flickable_->isVisible()) return false;
  auto* content = flickable_->property("contentItem").value<QQuickItem*>();
  bool inside = false;
  for (QQuickItem* up = item->parentItem(); up != nullptr && !inside; up = up->parentItem()) inside = up == content;
  if (!inside) return false;
  // Recorded before it is known whether a scroll is needed, so an item already in sight counts as
  // followed too.
  kept_ = item;
  keptAt_ = flickable_->property("contentY").toReal();
  const qreal reach = kRingReach + margin_;
  // In the view's coordinates, where 0 is its top edge. With margin 8 the reach is 15: an item
  // from 380 to 420 in a view 400 high gives a box from 365 to 435, so contentY grows by 35.
  const QRectF box =
      item->mapRectToItem(flickable_, QRectF(0, 0, item->width(), item->height())).adjusted(0, -reach, 0, reach);
  const qreal height = flickable_->height();
  const qreal contentY = flickable_->property("contentY").toReal();
  qreal target = contentY;
  // A box taller than the view shows its top.
  if (box.top() < 0)
    target = contentY + box.top();
  else if (box.bottom() > height)
    target = contentY + (box.height() > height ? box.top() : box.bottom() - height);
  const qreal lowest = flickable_->property("originY").toReal();
  // Content shorter than the view would put the upper bound below the lower one, which std::clamp
  // does not allow; max makes them equal.
  const qreal highest = std::max(lowest, lowest + flickable_->property("contentHeight").toReal() - height);
  target = std::clamp(target, lowest, highest);
  if (target == contentY) return false;
  flickable_->setProperty("contentY", target);
  keptAt_ = flickable_->property("contentY").toReal();
  return true;
}

}  // namespace kelmar::ui
