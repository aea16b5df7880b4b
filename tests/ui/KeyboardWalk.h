#pragma once
// Walks a window with the keyboard as a person without a pointer does: Tab after Tab
// from where the focus is, noting each control that gets the focus (its accessible name)
// and whether it shows its focus ring, until the walk comes back to its first stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <QAccessible>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QStringList>
#include <QTest>

#include "ui/QmlHarness.h"

namespace kelmar::testing {

// A page's room in the main window at its least size (1180 x 760): the window less the
// sidebar (220 and its line) and the toolbar (48 and its line).
inline constexpr QSize kLeastPageRoom{1180 - 221, 760 - 49};

struct KeyboardStop {
  QString name;
  // A ring of the design system shown on the control, or the control is a text field
  // (whose ring its input frame draws, or none).
  bool showsRing = false;
  // Within the window and every clipping item around it, whole (or, larger than the
  // area that shows it, filling that area): a person sees where the focus is.
  bool inSight = false;
  // Where it lay in the window, and the part of the window that shows it.
  QRectF windowBox;
  QRectF shownBy;
  // Gone once a view drops it out of sight.
  QPointer<QQuickItem> item;
  // What keeps its ring from being seen whole, where something does.
  std::string ringFault;
  // Where it lay when reached, in scene coordinates as though the outermost scroll area
  // around it were at its top.
  QRectF box;
  // The item and those it lay inside, compared by address only.
  std::vector<const QQuickItem*> ancestors;
  const QQuickItem* address() const { return ancestors.empty() ? nullptr : ancestors.front(); }
  // The same control: an item a view dropped may leave its address to another, never
  // its name and place as well.
  bool same(const KeyboardStop& other) const {
    return address() == other.address() && name == other.name && samePlace(other);
  }
  // The control reached again: the same item while it lives; one a view made anew in its
  // place once it is gone (within a point: a view laying its rows out again may move
  // them by a fraction).
  bool reachedAgain(const KeyboardStop& earlier) const {
    if (earlier.item) return address() == earlier.address();
    return samePlace(earlier);
  }
  bool samePlace(const KeyboardStop& other) const {
    return name == other.name && std::abs(box.x() - other.box.x()) <= 1 && std::abs(box.y() - other.box.y()) <= 1 &&
           std::abs(box.width() - other.box.width()) <= 1 && std::abs(box.height() - other.box.height()) <= 1;
  }
  bool inside(const QQuickItem* region) const {
    return std::find(ancestors.begin(), ancestors.end(), region) != ancestors.end();
  }
};

inline QRectF sceneBox(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

inline QRectF contentBox(QQuickItem* item) {
  // Each scroll area's own scroll undone, the outermost's and those a person scrolls
  // inside it (a view placed by the area around it moves with that one).
  QPointF scrolled(0, 0);
  QQuickItem* outermost = nullptr;
  for (QQuickItem* up = item->parentItem(); up; up = up->parentItem())
    if (up->inherits("QQuickFlickable")) outermost = up;
  for (QQuickItem* up = item->parentItem(); up; up = up->parentItem())
    if (up->inherits("QQuickFlickable") && (up == outermost || up->property("interactive").toBool()))
      // A list's header lies above its origin, at negative content coordinates.
      scrolled += QPointF(up->property("contentX").toReal() - up->property("originX").toReal(),
                          up->property("contentY").toReal() - up->property("originY").toReal());
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).translated(scrolled);
}

// The part of the window that shows `item`: the window less what the item's clipping
// ancestors cut off, in scene coordinates.
inline QRectF shownArea(QQuickItem* item) {
  QRectF area(QPointF(0, 0), QSizeF(item->window() ? item->window()->size() : QSize()));
  for (QQuickItem* up = item->parentItem(); up; up = up->parentItem())
    if (up->clip()) area &= sceneBox(up);
  return area;
}

inline bool lookInSight(QQuickItem* item) {
  const QRectF box = sceneBox(item);
  const QRectF area = shownArea(item);
  const QRectF seen = box & area;
  const bool wide = box.width() <= area.width() + 1 ? seen.width() >= box.width() - 1 : seen.width() >= area.width() - 1;
  const bool tall = box.height() <= area.height() + 1 ? seen.height() >= box.height() - 1 : seen.height() >= area.height() - 1;
  return !seen.isEmpty() && wide && tall;
}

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

// The items of `item`'s tree in the order the window paints them: children by z (in
// their order where equal), those below zero before their parent.
inline void paintOrder(QQuickItem* item, std::vector<QQuickItem*>& order) {
  QList<QQuickItem*> children = item->childItems();
  std::stable_sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
  for (QQuickItem* child : children)
    if (child->z() < 0) paintOrder(child, order);
  order.push_back(item);
  for (QQuickItem* child : children)
    if (child->z() >= 0) paintOrder(child, order);
}

inline qreal shownOpacity(QQuickItem* item) {
  qreal opacity = 1;
  for (QQuickItem* up = item; up; up = up->parentItem()) opacity *= up->opacity();
  return opacity;
}

// What a text item draws its words in: its laid-out text, placed by its alignment.
inline QRectF inkBox(QQuickItem* text) {
  const qreal w = text->property("contentWidth").toReal(), h = text->property("contentHeight").toReal();
  const int align = text->property("horizontalAlignment").toInt() | text->property("verticalAlignment").toInt();
  const qreal x = (align & Qt::AlignRight) ? text->width() - w : (align & Qt::AlignHCenter) ? (text->width() - w) / 2 : 0;
  const qreal y = (align & Qt::AlignBottom) ? text->height() - h : (align & Qt::AlignVCenter) ? (text->height() - h) / 2 : 0;
  return text->mapRectToScene(QRectF(x + text->property("leftPadding").toReal(), y + text->property("topPadding").toReal(), w, h));
}

// Why the ring's stroke `drawn` (of `width`, around `control`) is not seen whole: an
// item the window paints after it over its band, or a text of the control itself that
// an inset ring strokes over; empty when nothing does.
inline std::string ringObstruction(QQuickItem* control, QQuickItem* drawn, qreal width) {
  const QRectF outer = sceneBox(drawn) & shownArea(drawn);
  const QRectF inner = sceneBox(drawn).adjusted(width, width, -width, -width);
  const auto onBand = [&](const QRectF& box) { return box.intersects(outer) && !inner.contains(box); };
  std::vector<QQuickItem*> order;
  paintOrder(drawn->window()->contentItem(), order);
  const auto at = std::find(order.begin(), order.end(), drawn);
  for (auto it = at == order.end() ? at : at + 1; it != order.end(); ++it) {
    QQuickItem* item = *it;
    if (drawn->isAncestorOf(item) || item->objectName() == QLatin1String("focusRingStroke")) continue;
    if (!item->isVisible() || !(item->flags() & QQuickItem::ItemHasContents) || shownOpacity(item) <= 0) continue;
    if (item->inherits("QQuickRectangle")) {
      auto* border = item->property("border").value<QObject*>();
      if (item->property("color").value<QColor>().alpha() == 0 && (!border || border->property("width").toReal() <= 0))
        continue;
    }
    const QRectF box = sceneBox(item) & shownArea(item);
    if (!box.isEmpty() && onBand(box))
      return std::string("painted over by ") + item->metaObject()->className() + " \"" + item->objectName().toStdString() +
             "\" at " + "(" + std::to_string(int(box.x())) + "," + std::to_string(int(box.y())) + " " +
             std::to_string(int(box.width())) + "x" + std::to_string(int(box.height())) + ")";
  }
  std::vector<QQuickItem*> own;
  paintOrder(control, own);
  for (QQuickItem* item : own) {
    if (!item->inherits("QQuickText") || !item->isVisible() || item->property("text").toString().isEmpty()) continue;
    const QRectF box = inkBox(item) & shownArea(item);
    if (!box.isEmpty() && inner.intersects(outer) && !inner.contains(box) && box.intersects(outer))
      return "strokes over its own text \"" + item->property("text").toString().toStdString() + "\"";
  }
  return {};
}

// The control's ring is drawn: shown, its stroke wider than nothing, around the
// control's own box (or on its edge), no clipping ancestor cuts any of it off, nothing
// painted after it lies over it, and it strokes over none of the control's words. A
// ring declares the stroke it draws (in the window's top layer); without one it is its
// own stroke.
inline bool showsFocusRing(QQuickItem* item, std::string* why = nullptr) {
  if (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) return true;
  for (QQuickItem* child : item->childItems()) {
    if (child->objectName() != QLatin1String("focusRing") || !child->isVisible()) continue;
    auto* drawn = child->property("stroke").value<QQuickItem*>();
    if (drawn == nullptr) drawn = child;
    auto* border = drawn->property("border").value<QObject*>();
    if (!drawn->isVisible() || border == nullptr || border->property("width").toReal() <= 0) return false;
    const QRectF ring = sceneBox(drawn);
    const QRectF declared = sceneBox(child);
    if (std::abs(ring.x() - declared.x()) > 1 || std::abs(ring.y() - declared.y()) > 1 ||
        std::abs(ring.width() - declared.width()) > 1 || std::abs(ring.height() - declared.height()) > 1) {
      if (why) *why = "the ring is drawn away from its control";
      return false;
    }
    if (!(ring.width() > 0 && ring.height() > 0 && ring.adjusted(-1, -1, 1, 1).contains(sceneBox(item)) &&
          shownArea(drawn).adjusted(-1, -1, 1, 1).contains(ring)))
      return false;
    const std::string obstruction = ringObstruction(item, drawn, border->property("width").toReal());
    if (why) *why = obstruction;
    return obstruction.empty();
  }
  return false;
}

inline KeyboardStop keyboardStop(QQuickWindow& window) {
  KeyboardStop stop;
  stop.item = window.activeFocusItem();
  if (stop.item) {
    stop.name = keyboardName(stop.item);
    stop.showsRing = showsFocusRing(stop.item, &stop.ringFault);
    stop.inSight = lookInSight(stop.item);
    stop.windowBox = sceneBox(stop.item);
    stop.shownBy = shownArea(stop.item);
    stop.box = contentBox(stop.item);
    for (QQuickItem* up = stop.item; up; up = up->parentItem()) stop.ancestors.push_back(up);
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
    EXPECT_TRUE(harness.waitUntilIdle(window)) << "the window never came to rest after a key";
    KeyboardStop stop = keyboardStop(window);
    if (!stops.empty() && stop.address() == stops.front().address() && stop.name == stops.front().name) break;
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

inline std::string boxText(const QRectF& box) {
  return "(" + std::to_string(int(box.x())) + "," + std::to_string(int(box.y())) + " " + std::to_string(int(box.width())) +
         "x" + std::to_string(int(box.height())) + ")";
}

// Every stop has a name, shows its ring and lies in sight.
inline void expectNamedAndRinged(const std::vector<KeyboardStop>& stops) {
  for (const auto& stop : stops) {
    EXPECT_TRUE(stop.inSight) << stop.name.toStdString() << " takes the focus out of sight: at "
                                 << boxText(stop.windowBox) << " in the window, which shows " << boxText(stop.shownBy);
    EXPECT_FALSE(stop.name.isEmpty()) << "a control without a name: "
                                      << (stop.item ? stop.item->metaObject()->className() : "(none)");
    EXPECT_TRUE(stop.showsRing) << stop.name.toStdString() << " shows no focus ring whole " << stop.ringFault;
  }
}

// Each control once, in reading order: the next stop lies on a lower line, on the same
// line (their heights overlap) further right, or inside the one before (a card, then its
// own button).
inline void expectOnceInReadingOrder(const std::vector<KeyboardStop>& stops) {
  for (std::size_t i = 0; i < stops.size(); ++i)
    for (std::size_t j = i + 1; j < stops.size(); ++j)
      EXPECT_FALSE(stops[i].same(stops[j])) << stops[i].name.toStdString() << " is reached twice";
  for (std::size_t i = 1; i < stops.size(); ++i) {
    const QRectF before = stops[i - 1].box;
    const QRectF after = stops[i].box;
    const bool lower = after.center().y() > before.bottom();
    const bool sameLineRight = after.top() < before.bottom() && after.bottom() > before.top() && after.left() >= before.right() - 1;
    const bool within = stops[i].inside(stops[i - 1].address()) || before.adjusted(-1, -1, 1, 1).contains(after);
    EXPECT_TRUE(lower || sameLineRight || within)
        << stops[i].name.toStdString() << " comes after " << stops[i - 1].name.toStdString() << " out of reading order: "
        << boxText(after) << " after " << boxText(before);
  }
}

inline std::vector<std::string> reversed(std::vector<std::string> list) {
  std::reverse(list.begin(), list.end());
  return list;
}

// The controls of `region` (the whole window when null) as a person meets them going
// round the window's Tab cycle: they come one after another, never split by a control
// elsewhere; the run starts where the walk enters the region, or, when every stop lies
// inside it (a sheet holding the focus), at the control first in reading order.
inline std::vector<KeyboardStop> regionRun(const std::vector<KeyboardStop>& cycle, QQuickItem* region) {
  const auto in = [&](const KeyboardStop& stop) { return !region || stop.inside(region); };
  const std::size_t n = cycle.size();
  std::size_t start = n;
  for (std::size_t i = 0; i < n && start == n; ++i)
    if (in(cycle[i]) && !in(cycle[(i + n - 1) % n])) start = i;
  if (start == n) {
    start = 0;
    for (std::size_t i = 1; i < n; ++i) {
      const QRectF a = cycle[i].box, b = cycle[start].box;
      if (a.top() < b.top() - 0.5 || (std::abs(a.top() - b.top()) <= 0.5 && a.left() < b.left())) start = i;
    }
  }
  std::vector<KeyboardStop> run;
  std::size_t i = 0;
  for (; i < n && in(cycle[(start + i) % n]); ++i) run.push_back(cycle[(start + i) % n]);
  for (; i < n; ++i)
    EXPECT_FALSE(in(cycle[(start + i) % n])) << cycle[(start + i) % n].name.toStdString()
                                             << " is reached apart from the rest of its region";
  return run;
}

// The whole check of a screen: Tab goes round the window from where the focus is, every
// control named and showing its ring, each once; Shift+Tab goes round the same way
// backwards; the region's controls come together, in reading order. Returns the region's
// run so the test can check the names it must hold.
inline std::vector<KeyboardStop> expectWalkedBothWays(QmlHarness& harness, QQuickWindow& window,
                                                      QQuickItem* region = nullptr, int limit = 160) {
  const auto forward = tabWalk(harness, window, false, limit);
  EXPECT_LT(forward.size(), std::size_t(limit)) << "Tab never came back to where it started";
  expectNamedAndRinged(forward);
  for (std::size_t i = 0; i < forward.size(); ++i)
    for (std::size_t j = i + 1; j < forward.size(); ++j)
      EXPECT_FALSE(forward[i].same(forward[j])) << forward[i].name.toStdString() << " is reached twice";
  // Backwards from the last stop to the first: Tab round to the last again (a view makes
  // what comes into sight as the page follows the keyboard), then Shift+Tab.
  const int n = int(forward.size());
  for (int i = 0; i + 1 < n; ++i) {
    QTest::keyClick(&window, Qt::Key_Tab);
    EXPECT_TRUE(harness.waitUntilIdle(window)) << "the window never came to rest after a key";
  }
  if (n > 0) {
    const KeyboardStop last = keyboardStop(window);
    EXPECT_TRUE(last.reachedAgain(forward.back())) << "a second round of Tab went another way: " << last.name.toStdString()
                                                 << boxText(last.box) << " for " << forward.back().name.toStdString()
                                                 << boxText(forward.back().box);
  }
  std::vector<KeyboardStop> backward;
  for (int i = 0; i + 1 < n; ++i) {
    QTest::keyClick(&window, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(harness.waitUntilIdle(window)) << "the window never came to rest after a key";
    backward.push_back(keyboardStop(window));
  }
  expectNamedAndRinged(backward);
  std::vector<std::string> expectedBack = reversed(names(forward));
  if (!expectedBack.empty()) expectedBack.erase(expectedBack.begin());
  EXPECT_EQ(names(backward), expectedBack) << "Shift+Tab does not walk Tab's way backwards";
  // From the first, Shift+Tab goes round to the last, where it is still made.
  if (n > 1 && forward.back().item) {
    QTest::keyClick(&window, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(harness.waitUntilIdle(window)) << "the window never came to rest after a key";
    EXPECT_TRUE(keyboardStop(window).reachedAgain(forward.back())) << "Shift+Tab from the first control does not go round";
  }
  auto run = regionRun(forward, region);
  expectOnceInReadingOrder(run);
  return run;
}

}  // namespace kelmar::testing
