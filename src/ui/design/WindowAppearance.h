#pragma once
// Each window's own appearance. The process's DesignEnvironment gives the appearance the
// kelmar.appearance setting and the desktop ask for; a screen may force one on the window
// it is shown in (the sign-in screen keeps its window light), and that force stays in
// that window, so a second window beside it still follows the setting. Drawings find
// their window through an AppearanceTracker. Main thread only.
#include <vector>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "ui/design/KelmarDesign.h"

class QQuickItem;
class QWindow;

namespace kelmar::ui {

class WindowAppearance final : public QObject {
  Q_OBJECT

 public:
  // The window's appearance, made on first use and owned by the window.
  static WindowAppearance* of(QWindow* window);

  // The latest force still held, else the process's appearance.
  Appearance appearance() const { return appearance_; }

  // `holder` forces `appearance` on this window until it releases it; a holder holds at
  // most one force, a second call replacing its first.
  void force(const QObject* holder, Appearance appearance);
  void release(const QObject* holder);

 signals:
  void appearanceChanged();

 private:
  explicit WindowAppearance(QWindow* window);
  void publish();

  struct Force {
    const QObject* holder;
    Appearance appearance;
  };
  std::vector<Force> forces_;
  Appearance appearance_ = Appearance::light;
};

// The appearance an object draws in: that of the window its item (the object itself,
// or the nearest item among its parents) is shown in, followed as the item moves from
// window to window; the process's appearance while it is in none.
class AppearanceTracker final : public QObject {
  Q_OBJECT

 public:
  explicit AppearanceTracker(QObject* drawing, QObject* parent = nullptr);

  Appearance appearance() const;
  bool isDark() const { return appearance() == Appearance::dark; }
  // The window's appearance, or null while the drawing is in no window.
  WindowAppearance* window() const { return window_; }

 signals:
  // The appearance the drawing uses changed.
  void changed();
  // The drawing moved to another window (or none).
  void windowChanged(WindowAppearance* previous);

 private:
  void follow(QWindow* window);
  void check();

  QPointer<QQuickItem> item_;
  QPointer<WindowAppearance> window_;
  QMetaObject::Connection windowConnection_;
  Appearance last_ = Appearance::light;
};

}  // namespace kelmar::ui
