#include "support/WindowAtRest.h"

#include <cmath>
#include <string>

#include <QEventLoop>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTimer>
#include <QVariant>

namespace kelmar::testing {
namespace {

// Whether the animation `animation` never ends: it loops for ever (Animation.Infinite is
// negative), or a group holds an animation that does.
bool endless(QObject* animation) {
  if (animation->property("loops").toInt() < 0) return true;
  for (QObject* child : animation->children()) {
    if (child->inherits("QQuickAbstractAnimation") && endless(child)) return true;
  }
  return false;
}

// Whether `object` moves something now: a running animation that ends, a running
// transition, or a behaviour whose property has not reached its target yet.
bool moving(QObject* object) {
  if (object->inherits("QQuickTransition")) return object->property("running").toBool();
  if (object->inherits("QQuickBehavior")) {
    if (!object->property("enabled").toBool()) return false;
    const QQmlProperty target = object->property("targetProperty").value<QQmlProperty>();
    if (!target.isValid()) return false;
    const QVariant now = target.read();
    const QVariant goal = object->property("targetValue");
    if (!goal.isValid()) return false;
    bool a = false, b = false;
    const double x = now.toDouble(&a), y = goal.toDouble(&b);
    if (a && b && now.typeId() != QMetaType::QColor) return std::abs(x - y) > 1e-6;
    return now != goal;
  }
  if (object->inherits("QQuickAbstractAnimation")) {
    return object->property("running").toBool() && !object->property("paused").toBool() && !endless(object);
  }
  return false;
}

QObject* firstMoving(QObject* object, QSet<QObject*>& seen) {
  if (!object || seen.contains(object)) return nullptr;
  seen.insert(object);
  if (moving(object)) return object;
  for (QObject* child : object->children()) {
    if (QObject* found = firstMoving(child, seen)) return found;
  }
  if (auto* item = qobject_cast<QQuickItem*>(object)) {
    for (QQuickItem* child : item->childItems()) {
      if (QObject* found = firstMoving(child, seen)) return found;
    }
  }
  return nullptr;
}

QObject* firstMoving(QQuickWindow& window) {
  // From the window itself: what a Window declares directly is no item's child.
  QSet<QObject*> seen;
  if (QObject* found = firstMoving(&window, seen)) return found;
  return firstMoving(window.contentItem(), seen);
}

}  // namespace

bool atRest(QQuickWindow& window) { return firstMoving(window) == nullptr; }

std::string whatMoves(QQuickWindow& window) {
  QObject* object = firstMoving(window);
  if (!object) return {};
  std::string path = object->metaObject()->className();
  for (QObject* at = object->parent(); at; at = at->parent()) {
    if (!at->objectName().isEmpty()) path = at->objectName().toStdString() + "/" + path;
  }
  if (object->inherits("QQuickBehavior")) {
    const QQmlProperty target = object->property("targetProperty").value<QQmlProperty>();
    path += " on " + target.name().toStdString();
  }
  return path;
}

bool waitUntilAtRest(QQuickWindow& window, std::chrono::milliseconds limit) {
  // A window closed meanwhile shows nothing that moves.
  const QPointer<QQuickWindow> shown(&window);
  const auto still = [&] { return !shown || atRest(*shown); };
  // One turn first, so that what a change just started is under way.
  {
    QEventLoop turn;
    QTimer::singleShot(1, &turn, &QEventLoop::quit);
    turn.exec();
  }
  if (still()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(5);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (still()) loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  poll.start();
  loop.exec();
  return still();
}

}  // namespace kelmar::testing
