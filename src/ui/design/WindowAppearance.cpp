/*
 * Works out which appearance a window draws in and tells its drawings when that changes. Each
 * window keeps a list of forces whose last entry wins over the process's appearance, and publish()
 * signals only when the result differs from the stored one. A tracker finds its window through the
 * drawing's parents, then listens to both that window and the environment, with check() dropping
 * signals that change nothing for it.
 */
#include "ui/design/WindowAppearance.h"

#include <algorithm>

#include <QQuickItem>
#include <QQuickWindow>
#include <QWindow>

#include "ui/design/DesignEnvironment.h"

namespace kelmar::ui {

WindowAppearance* WindowAppearance::of(QWindow* window) {
  if (!window) return nullptr;
  // Only direct children are searched, because a child window nested in this one can own an
  // appearance object of its own, which a recursive search could return.
  if (auto* existing = window->findChild<WindowAppearance*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
  return new WindowAppearance(window);
}

WindowAppearance::WindowAppearance(QWindow* window) : QObject(window) {
  appearance_ = DesignEnvironment::instance().appearance();
  connect(&DesignEnvironment::instance(), &DesignEnvironment::appearanceChanged, this, &WindowAppearance::publish);
}

void WindowAppearance::force(const QObject* holder, Appearance appearance) {
  // Removing the old entry first also moves a repeating holder to the end. After A forces dark and
  // B light, a second dark from A leaves B, A, and dark wins. The holder is only compared by
  // address, so its entry stays until release().
  std::erase_if(forces_, [holder](const Force& f) { return f.holder == holder; });
  forces_.push_back({holder, appearance});
  publish();
}

void WindowAppearance::release(const QObject* holder) {
  std::erase_if(forces_, [holder](const Force& f) { return f.holder == holder; });
  publish();
}

void WindowAppearance::publish() {
  const Appearance effective = forces_.empty() ? DesignEnvironment::instance().appearance() : forces_.back().appearance;
  if (effective == appearance_) return;
  appearance_ = effective;
  emit appearanceChanged();
}

AppearanceTracker::AppearanceTracker(QObject* drawing, QObject* parent) : QObject(parent) {
  // The drawing itself, or the nearest item or window among its parents (a gradient
  // stop's is its rectangle's).
  QWindow* window = nullptr;
  for (QObject* object = drawing; object && !item_ && !window; object = object->parent()) {
    if (auto* item = qobject_cast<QQuickItem*>(object)) item_ = item;
    else window = qobject_cast<QWindow*>(object);
  }
  if (item_) {
    connect(item_, &QQuickItem::windowChanged, this, [this](QQuickWindow* w) { follow(w); });
    window = item_->window();
  }
  // Out of any window the process's appearance counts.
  connect(&DesignEnvironment::instance(), &DesignEnvironment::appearanceChanged, this, &AppearanceTracker::check);
  follow(window);
  // With no window, follow() returns early because window_ is already null, so the starting value
  // has to be taken here or last_ would keep its light default.
  last_ = appearance();
}

Appearance AppearanceTracker::appearance() const {
  return window_ ? window_->appearance() : DesignEnvironment::instance().appearance();
}

void AppearanceTracker::follow(QWindow* window) {
  WindowAppearance* next = WindowAppearance::of(window);
  if (next == window_) return;
  WindowAppearance* previous = window_;
  disconnect(windowConnection_);
  window_ = next;
  if (next) windowConnection_ = connect(next, &WindowAppearance::appearanceChanged, this, &AppearanceTracker::check);
  // window_ already points to the new window here, so a slot that reads the tracker sees the new
  // state and gets the old window as the argument. changed() follows only if the two appearances
  // differ.
  emit windowChanged(previous);
  check();
}

void AppearanceTracker::check() {
  const Appearance now = appearance();
  if (now == last_) return;
  last_ = now;
  emit changed();
}

}  // namespace kelmar::ui
