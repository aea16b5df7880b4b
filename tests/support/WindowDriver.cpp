#include "support/WindowDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <system_error>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QStringList>
#include <QTest>
#include <QWheelEvent>
#include <QWindow>

#include "support/WindowAtRest.h"

namespace kelmar::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<QQuickWindow*> shownWindows() {
  // A view replaced a moment ago (a loader's old item) stays in the tree until its
  // deletion is delivered; it is no longer there for a person.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::vector<QQuickWindow*> windows;
  for (QWindow* window : QGuiApplication::topLevelWindows())
    if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible()) windows.push_back(quick);
  return windows;
}

// Walks the visible, enabled items under `item`; `visit` gets each with the name of its
// nearest named ancestor.
template <class Visit>
void walk(QQuickItem* item, const QString& enclosingName, const Visit& visit) {
  if (!item || !item->isVisible() || !item->isEnabled() || item->opacity() <= 0.0) return;
  const QString name = WindowDriver::nameOf(item);
  visit(item, enclosingName);
  const QString passedOn = name.isEmpty() ? enclosingName : name;
  for (QQuickItem* child : item->childItems()) walk(child, passedOn, visit);
}

std::string text(const QString& value) { return value.toStdString(); }

// The opacity and place in the window of every large visible item (an eighth of the
// window or more: pages, screens, sheets): what a cross-fade or a page transition
// changes from frame to frame, where a busy indicator or a pulsing dot changes nothing.
std::vector<std::pair<double, QRectF>> largeItems(QQuickWindow* window) {
  std::vector<std::pair<double, QRectF>> found;
  if (!window) return found;
  const double area = double(window->width()) * window->height() / 8;
  std::function<void(QQuickItem*, double)> visit = [&](QQuickItem* item, double opacity) {
    if (!item || !item->isVisible()) return;
    opacity *= item->opacity();
    if (opacity <= 0) return;
    if (item->width() * item->height() >= area)
      found.emplace_back(opacity, item->mapRectToScene(QRectF(0, 0, item->width(), item->height())));
    for (QQuickItem* child : item->childItems()) visit(child, opacity);
  };
  visit(window->contentItem(), 1);
  return found;
}

// Where a match sits, for a failure message: its place in the scene and its ancestry.
std::string placeOf(QQuickItem* item) {
  if (!item) return "(gone)";
  const QPointF at = item->mapToScene(QPointF(0, 0));
  std::string chain;
  for (QQuickItem* up = item; up; up = up->parentItem())
    chain += std::string(chain.empty() ? "" : " < ") + up->metaObject()->className();
  return "(" + std::to_string(int(at.x())) + ", " + std::to_string(int(at.y())) + ") " + chain;
}

QString nameList(const std::vector<QString>& names) {
  QStringList list;
  for (const auto& name : names) list << ("\"" + name + "\"");
  return list.join(", ");
}

// The part of `item` that lies outside the Flickable `view`, along its height: below
// the view (positive), above it (negative) or none.
double outside(QQuickItem* item, QQuickItem* view) {
  const QRectF box = item->mapRectToItem(view, QRectF(0, 0, item->width(), item->height()));
  if (box.top() < 0) return box.top();
  if (box.bottom() > view->height()) return std::min(box.top(), box.bottom() - view->height());
  return 0;
}

// Turns the mouse wheel over every scrolling ancestor of `item` (a Flickable: lists,
// scroll views, a popup's list) until the item lies inside it, as a person scrolls to a
// row before clicking it: one notch at a time over the view's centre, each scroll
// waited out. Stops where the view scrolls no further.
void scrollIntoView(QPointer<QQuickItem> item) {
  if (!item) return;
  // Taken first: the waits below run the event loop, which may rebuild the tree.
  std::vector<QPointer<QQuickItem>> views;
  for (QQuickItem* up = item->parentItem(); up; up = up->parentItem())
    if (up->inherits("QQuickFlickable")) views.emplace_back(up);
  for (const QPointer<QQuickItem>& view : views) {
    for (int notch = 0; notch < 400 && view && item; ++notch) {
      const double away = outside(item, view);
      if (away == 0) break;
      QQuickWindow* window = view->window();
      if (!window) break;
      const double before = view->property("contentY").toDouble();
      const QPointF at = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
      QTest::mouseMove(window, at.toPoint());
      // A notch away from the reader reveals what lies below.
      QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, away > 0 ? -120 : 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      // Stamped as the window system stamps its events: a view takes no scroll from a
      // wheel event without the time it came at.
      wheel.setTimestamp(static_cast<quint64>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count()));
      QCoreApplication::sendEvent(window, &wheel);
      // The view answers a notch with a flick of its own over the next frames: it has
      // scrolled once it moved and came to rest again; one that never moves is at its end.
      bool moved = false;
      for (int turn = 0; turn < 250 && view; ++turn) {
        const bool moving = view->property("moving").toBool();
        moved = moved || moving || view->property("contentY").toDouble() != before;
        if (moved && !moving) break;
        if (!moved && turn >= 25) break;
        QTest::qWait(20);
      }
      if (!view || !moved) break;
    }
  }
}

}  // namespace

WindowDriver::WindowDriver(std::filesystem::path screenshotFolder, Duration defaultLimit)
    : folder_(std::move(screenshotFolder)), defaultLimit_(defaultLimit) {
  QAccessible::setActive(true);
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  // The folder shows one run: an earlier run's pictures would mix with this one's.
  for (const auto& entry : std::filesystem::directory_iterator(folder_, error))
    if (entry.path().extension() == ".png") std::filesystem::remove(entry.path(), error);
}

QString WindowDriver::nameOf(QQuickItem* item) {
  if (!item) return {};
  // The item's attached Accessible object is its child; an ignored item has no name.
  for (QObject* child : item->children())
    if (child->inherits("QQuickAccessibleAttached") && child->property("ignored").toBool()) return {};
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
  if (QString name = accessible ? accessible->text(QAccessible::Name) : QString(); !name.isEmpty()) return name;
  // Qt Quick gives buttons and texts their text as an implicit name only while the
  // platform's accessibility is active, which takes an assistive-technology bus that no
  // test session runs; the same name is read here. A field's text is its value, not
  // its name.
  if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickText")) return item->property("text").toString();
  return {};
}

std::vector<WindowDriver::Match> WindowDriver::findAll(const QString& name) const {
  std::vector<Match> found;
  for (QQuickWindow* window : shownWindows())
    walk(window->contentItem(), QString(), [&](QQuickItem* item, const QString& enclosing) {
      if (enclosing == name) return;
      if (nameOf(item) == name) found.push_back({item, window});
    });
  return found;
}

std::vector<QString> WindowDriver::names() const {
  std::vector<QString> all;
  for (QQuickWindow* window : shownWindows())
    walk(window->contentItem(), QString(), [&](QQuickItem* item, const QString&) {
      if (QString name = nameOf(item); !name.isEmpty()) all.push_back(std::move(name));
    });
  return all;
}

bool WindowDriver::waitUntil(const std::function<bool()>& condition, Duration limit, const std::string& what) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= end) {
      ADD_FAILURE() << "not within " << limit.count() << " ms: " << what;
      return false;
    }
    QTest::qWait(20);
  }
  return true;
}

QQuickItem* WindowDriver::waitFor(const QString& name) { return waitFor(name, defaultLimit_); }

QQuickItem* WindowDriver::waitFor(const QString& name, Duration limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    const auto found = findAll(name);
    if (found.size() == 1 && found.front().item) return found.front().item;
    if (found.size() > 1) {
      std::string places;
      for (const auto& match : found) places += "\n  " + placeOf(match.item);
      ADD_FAILURE() << found.size() << " controls are named \"" << text(name) << "\":" << places;
      return nullptr;
    }
    if (Clock::now() >= end) {
      ADD_FAILURE() << "no control named \"" << text(name) << "\" within " << limit.count()
                    << " ms; shown: " << text(nameList(names()));
      return nullptr;
    }
    QTest::qWait(20);
  }
}

bool WindowDriver::waitUntilGone(const QString& name, Duration limit) {
  return waitUntil([&] { return findAll(name).empty(); }, limit, "\"" + text(name) + "\" still shown");
}

bool WindowDriver::activate(QQuickWindow* window, Duration limit) {
  if (!window) return false;
  if (QGuiApplication::focusWindow() == window) return true;
  window->requestActivate();
  // qWaitForWindowActive waits at most its own limit; the caller's bounds it as a whole.
  const auto end = Clock::now() + limit;
  while (!QTest::qWaitForWindowActive(window, 200)) {
    if (Clock::now() >= end) {
      ADD_FAILURE() << "the window \"" << text(window->title()) << "\" never became active";
      return false;
    }
    window->requestActivate();
  }
  return true;
}

QQuickWindow* WindowDriver::activate(const QString& name) {
  QQuickItem* item = waitFor(name);
  if (!item) return nullptr;
  QPointer<QQuickWindow> window = item->window();
  return activate(window, defaultLimit_) ? window.data() : nullptr;
}

bool WindowDriver::click(const QString& name) { return click(name, defaultLimit_); }

bool WindowDriver::click(const QString& name, Duration limit) {
  // A person clicks what stands still: the same control at the same place over a few
  // looks, not one a rebuilt page is about to replace or a layout is still moving.
  QPointer<QQuickItem> item;
  QPointF place;
  int steady = 0;
  const auto end = Clock::now() + limit;
  while (steady < 3) {
    QQuickItem* found = waitFor(name, std::max(Duration(0), std::chrono::duration_cast<Duration>(end - Clock::now())));
    if (!found) return false;
    const QPointF at = found->mapToScene(QPointF(0, 0));
    steady = (found == item.data() && at == place) ? steady + 1 : 1;
    item = found;
    place = at;
    if (steady < 3) QTest::qWait(20);
  }
  QPointer<QQuickWindow> window = item->window();
  if (!window) return false;
  scrollIntoView(item);
  const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  QTest::mouseMove(window, centre);
  // The move may have changed the tree (a hover reveals or replaces the control).
  if (!item || !window) {
    ADD_FAILURE() << "\"" << text(name) << "\" went away under the pointer";
    return false;
  }
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre);
  return true;
}

bool WindowDriver::hover(const QString& name, Duration limit) {
  QPointer<QQuickItem> item = waitFor(name, limit);
  if (!item) return false;
  QPointer<QQuickWindow> window = item->window();
  if (!window) return false;
  scrollIntoView(item);
  QTest::mouseMove(window, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  // Hover handlers answer on the next turns of the event loop.
  QTest::qWait(50);
  return true;
}

bool WindowDriver::show(const QString& name, Duration limit) {
  const auto end = Clock::now() + limit;
  QPointer<QQuickItem> item = waitFor(name, limit);
  if (!item) return false;
  scrollIntoView(item);
  // Shown once no fade moves the control or a parent any more. A view that rebuilds
  // its delegates meanwhile (a list refreshed under the test) gives a new control of
  // that name, found again.
  double last = -1;
  int still = 0;
  // Where it sits in the window: a page that slides in moves it while it fades.
  QPointF lastAt(-1e9, -1e9);
  int resting = 0;
  const auto settled = [&] {
    if (!item) {
      const auto found = findAll(name);
      if (found.size() != 1 || !found.front().item) return false;
      item = found.front().item;
      scrollIntoView(item);
      last = -1;
      still = 0;
      resting = 0;
    }
    double opacity = 1;
    for (QQuickItem* up = item; up; up = up->parentItem()) opacity *= up->opacity();
    still = opacity > 0 && opacity == last ? still + 1 : 0;
    last = opacity;
    const QPointF at = item->mapToScene(QPointF(0, 0));
    resting = at == lastAt ? resting + 1 : 0;
    lastAt = at;
    return (opacity == 1.0 || still >= 10) && resting >= 3;
  };
  return waitUntil(settled, std::max(Duration(0), std::chrono::duration_cast<Duration>(end - Clock::now())),
                   "\"" + text(name) + "\" never settled in view");
}

bool WindowDriver::type(const QString& value) {
  auto* window = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow());
  if (!window) {
    ADD_FAILURE() << "no window has the focus to type \"" << text(value) << "\" into";
    return false;
  }
  QPointer<QQuickWindow> held = window;
  for (const QChar character : value) {
    if (!held) return false;
    const char16_t code = character.unicode();
    if (code >= 0x20 && code < 0x7f)
      QTest::keyClick(held.data(), static_cast<char>(code));
    else
      QTest::sendKeyEvent(QTest::Click, held.data(), Qt::Key_unknown, QString(character), Qt::NoModifier);
  }
  return true;
}

bool WindowDriver::typeInto(const QString& name, const QString& value) {
  QQuickWindow* window = activate(name);
  if (!window || !click(name)) return false;
  // Keys reach the active focus item only: the click gives the field the focus.
  const bool focused = waitUntil(
      [&] {
        const auto found = findAll(name);
        if (found.size() != 1 || !found.front().item) return false;
        QQuickItem* focus = found.front().window ? found.front().window->activeFocusItem() : nullptr;
        for (QQuickItem* at = focus; at; at = at->parentItem())
          if (at == found.front().item) return true;
        return false;
      },
      defaultLimit_, "\"" + text(name) + "\" never took the focus");
  return focused && type(value);
}

bool WindowDriver::press(int key, int modifiers) {
  auto* window = QGuiApplication::focusWindow();
  if (!window) window = mainWindow();
  if (!window) {
    ADD_FAILURE() << "no window for the key";
    return false;
  }
  QTest::keyClick(window, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
  return true;
}

QQuickWindow* WindowDriver::mainWindow() {
  const auto windows = shownWindows();
  for (QQuickWindow* window : windows)
    if (window == QGuiApplication::focusWindow()) return window;
  // The largest shown window: panels and popups' windows are smaller than the main one.
  QQuickWindow* largest = nullptr;
  for (QQuickWindow* window : windows)
    if (!largest || window->width() * window->height() > largest->width() * largest->height()) largest = window;
  return largest;
}

QImage WindowDriver::grab(QQuickWindow* window) {
  if (!window) window = mainWindow();
  return window ? window->grabWindow() : QImage();
}

std::filesystem::path WindowDriver::screenshot(const std::string& step, const QString& settledControl) {
  // The picture shows the step once it is there for a person, not a frame of its fade.
  if (!settledControl.isEmpty()) (void)show(settledControl, defaultLimit_);
  // Nor two states over each other: it waits until no page moves or fades any more,
  // the named control's or another's (the one going out of a cross-fade), for five
  // samples in a row.
  if (!settledControl.isEmpty()) {
    std::vector<std::pair<double, QRectF>> last;
    int still = 0;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (still < 5 && Clock::now() < end) {
      QTest::qWait(20);
      auto now = largeItems(mainWindow());
      still = now == last ? still + 1 : 0;
      last = std::move(now);
    }
    if (still < 5) std::printf("[window driver] %s: the window never came to rest\n", step.c_str());
    // Nor a smaller text or control half faded in: no animation, transition or
    // behaviour in any shown window still running.
    std::vector<QPointer<QQuickWindow>> windows;
    for (QQuickWindow* window : shownWindows()) windows.emplace_back(window);
    for (const auto& window : windows)
      if (window && !waitUntilAtRest(*window))
        std::printf("[window driver] %s: an animation was still running after 2 s\n", step.c_str());
  }
  char number[16];
  std::snprintf(number, sizeof number, "%02d", ++shots_);
  const std::string stem = std::string(number) + "-" + step;
  QQuickWindow* main = mainWindow();
  const std::filesystem::path file = folder_ / (stem + ".png");
  if (!grab(main).save(QString::fromStdString(file.string()))) ADD_FAILURE() << "could not write " << file;
  int other = 0;
  for (QQuickWindow* window : shownWindows()) {
    if (window == main) continue;
    const auto extra = folder_ / (stem + "-" + std::to_string(++other) + ".png");
    if (!window->grabWindow().save(QString::fromStdString(extra.string()))) ADD_FAILURE() << "could not write " << extra;
  }
  return file;
}

}  // namespace kelmar::testing
