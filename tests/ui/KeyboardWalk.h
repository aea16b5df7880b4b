#pragma once
// Walks a window with the keyboard as a person without a pointer does: Tab after Tab
// from where the focus is, noting each control that gets the focus (its accessible name)
// and whether it shows its focus ring, until the walk comes back to its first stop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>

#include "ui/QmlHarness.h"

namespace kelmar::testing {

struct KeyboardStop {
  QString name;
  // A ring of the design system shown on the control, or the control is a text field
  // (whose ring its input frame draws, or none).
  bool showsRing = false;
  QQuickItem* item = nullptr;
};

inline QString keyboardName(QQuickItem* item) {
  // The item's attached Accessible object is its child.
  for (QObject* child : item->children())
    if (child->inherits("QQuickAccessibleAttached")) {
      const QString name = child->property("name").toString();
      if (!name.isEmpty()) return name;
    }
  QAccessible::setActive(true);
  if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item)) {
    const QString name = accessible->text(QAccessible::Name);
    if (!name.isEmpty()) return name;
  }
  if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickText")) return item->property("text").toString();
  return {};
}

inline bool showsFocusRing(QQuickItem* item) {
  if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) return true;
  for (QQuickItem* child : item->childItems())
    if (child->objectName() == QLatin1String("focusRing") && child->isVisible()) return true;
  return false;
}

inline KeyboardStop keyboardStop(QQuickWindow& window) {
  KeyboardStop stop;
  stop.item = window.activeFocusItem();
  if (stop.item) {
    stop.name = keyboardName(stop.item);
    stop.showsRing = showsFocusRing(stop.item);
  }
  return stop;
}

// Presses Tab (or Shift+Tab) until the focus returns to the first control reached, at
// most `limit` times; returns the controls in the order reached.
inline std::vector<KeyboardStop> tabWalk(QmlHarness& harness, QQuickWindow& window, bool backward = false,
                                         int limit = 60) {
  std::vector<KeyboardStop> stops;
  for (int i = 0; i < limit; ++i) {
    QTest::keyClick(&window, Qt::Key_Tab, backward ? Qt::ShiftModifier : Qt::NoModifier);
    harness.processEventsFor(std::chrono::milliseconds(5));
    KeyboardStop stop = keyboardStop(window);
    if (!stops.empty() && stop.item == stops.front().item) break;
    stops.push_back(stop);
  }
  return stops;
}

// Types `text` key by key into what has the focus.
inline void typeKeys(QQuickWindow& window, const QString& text) {
  for (const QChar c : text) QTest::keyClick(&window, c.toLatin1());
}

inline std::vector<std::string> names(const std::vector<KeyboardStop>& stops) {
  std::vector<std::string> list;
  for (const auto& stop : stops)
    list.push_back(stop.name.isEmpty() && stop.item ? std::string("<") + stop.item->metaObject()->className() + ">"
                                                    : stop.name.toStdString());
  return list;
}

// Every stop has a name and shows its ring.
inline void expectNamedAndRinged(const std::vector<KeyboardStop>& stops) {
  for (const auto& stop : stops) {
    EXPECT_FALSE(stop.name.isEmpty()) << "a control without a name: "
                                      << (stop.item ? stop.item->metaObject()->className() : "(none)");
    EXPECT_TRUE(stop.showsRing) << stop.name.toStdString() << " shows no focus ring";
  }
}

// Each control once, in reading order: the next stop lies on a lower line, or on the
// same line (their heights overlap) further right.
inline void expectOnceInReadingOrder(const std::vector<KeyboardStop>& stops) {
  for (std::size_t i = 0; i < stops.size(); ++i)
    for (std::size_t j = i + 1; j < stops.size(); ++j)
      EXPECT_NE(stops[i].item, stops[j].item) << stops[i].name.toStdString() << " is reached twice";
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const auto box = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    const QRectF before = box(stops[i - 1].item);
    const QRectF after = box(stops[i].item);
    const bool lower = after.center().y() > before.bottom();
    const bool sameLineRight = after.top() < before.bottom() && after.bottom() > before.top() && after.left() >= before.right() - 1;
    EXPECT_TRUE(lower || sameLineRight) << stops[i].name.toStdString() << " comes after " << stops[i - 1].name.toStdString()
                                        << " out of reading order";
  }
}

}  // namespace kelmar::testing
