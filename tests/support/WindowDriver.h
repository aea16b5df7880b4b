#pragma once
// Drives the application's windows as a person does: finds controls by their accessible
// names, clicks them, types into the focused one and photographs each step.
//
// Nothing found is kept across calls: every action looks its control up again, since a
// language change rebuilds the view tree under the driver. Waits are bounded polls of the
// event loop; a failure is reported to the current GoogleTest and answered with false or
// null, so the caller decides whether the road goes on.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QString>

class QQuickItem;
class QQuickWindow;

namespace kelmar::testing {

class WindowDriver {
 public:
  using Duration = std::chrono::milliseconds;

  // Turns accessibility on (Qt Quick then gives controls and texts their implicit
  // names). Screenshots go to `screenshotFolder`, which is made when missing.
  explicit WindowDriver(std::filesystem::path screenshotFolder, Duration defaultLimit = std::chrono::seconds(30));

  // One control found by its name, held weakly.
  struct Match {
    QPointer<QQuickItem> item;
    QPointer<QQuickWindow> window;
  };

  // The accessible name of an item ("" when it has none).
  static QString nameOf(QQuickItem* item);
  // Every visible, enabled item named exactly `name` in every visible top-level window.
  // A text inside a control that repeats the control's own name is part of that control,
  // not a second match.
  std::vector<Match> findAll(const QString& name) const;
  // Every name shown now (for a failure message).
  std::vector<QString> names() const;

  // Waits until exactly one item carries the name. Two or more fail the test at once;
  // none by the limit fails it too.
  QQuickItem* waitFor(const QString& name);
  QQuickItem* waitFor(const QString& name, Duration limit);
  // Waits until nothing carries the name.
  bool waitUntilGone(const QString& name, Duration limit);
  // Runs the event loop until `condition` holds (checked every 20 ms) or the limit ends;
  // a miss fails the test with `what`.
  bool waitUntil(const std::function<bool()>& condition, Duration limit, const std::string& what);

  // Scrolls the named control into view with the mouse wheel and waits until it is
  // settled (fully opaque, or no fade of it or its ancestors still moving, and at rest
  // in the window), as a person looks at it. A control rebuilt meanwhile is found again
  // by its name.
  bool show(const QString& name, Duration limit);

  // Moves the pointer onto the named control's centre and leaves it there, as a person
  // does to reveal what shows only under the pointer.
  bool hover(const QString& name, Duration limit);
  // Moves the pointer onto the named control's centre, then clicks there.
  bool click(const QString& name);
  bool click(const QString& name, Duration limit);
  // Clicks the named control and types `text` into what then has the focus, one key per
  // character.
  bool typeInto(const QString& name, const QString& text);
  // Types into the active focus item of the window that holds the focus.
  bool type(const QString& text);
  // One key with modifiers to the active window.
  bool press(int key, int modifiers = 0);

  // The window the named control sits in, activated; null (and a failure) when the
  // control is not found or the window never becomes active.
  QQuickWindow* activate(const QString& name);
  static bool activate(QQuickWindow* window, Duration limit);

  // The application's window that is active, else its first visible one.
  static QQuickWindow* mainWindow();
  // Grabs `window` (the main window when null).
  static QImage grab(QQuickWindow* window = nullptr);
  // Shows `settledControl` (as show, within the default limit; a miss fails the test),
  // then grabs the main window and every other visible top-level window to
  // <folder>/NN-<step>.png (the other windows as NN-<step>-<k>.png), NN counting up from
  // 01; returns the main window's file. An empty name takes the windows as they are,
  // for the picture of a road that stopped.
  std::filesystem::path screenshot(const std::string& step, const QString& settledControl);

  const std::filesystem::path& screenshotFolder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  Duration defaultLimit_;
  int shots_ = 0;
};

}  // namespace kelmar::testing
