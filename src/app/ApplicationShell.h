#pragma once
// The running application's top: the one main window and the one way to quit.
//
// Closing the main window only hides it, so a quit must not go through closing
// windows (Qt 6's QCoreApplication::quit() does: it asks every window to close and
// gives up when one refuses). Every quit request (Qt.quit() from QML, SIGTERM,
// SIGINT) ends the event loop through quit() instead.
#include <memory>

#include <QObject>
#include <QPointer>

#include "app/QuitSignalWatcher.h"

class QQmlEngine;
class QQuickWindow;

namespace kelmar::app {

class ApplicationShell final : public QObject {
  Q_OBJECT

 public:
  // Needs a QGuiApplication; `engine` must outlive the shell and be set up with
  // kelmar::ui::configureEngine.
  // `root` (the composition root, may be null) becomes the window's `shell`.
  explicit ApplicationShell(QQmlEngine& engine, QObject* root = nullptr, QObject* parent = nullptr);
  ~ApplicationShell() override;

  // Makes the main window on first use, then shows it and brings it forward.
  // Returns false (and logs why) when the window cannot be made.
  bool showMainWindow();
  // Absent until showMainWindow() first succeeds.
  QQuickWindow* mainWindow() const;

  // The quit handshake: the quit coordinator settles the Steam session (the gateway's
  // hook, or its own check of the Steam bottle), the outcome is logged, and the event
  // loop ends with status 0 whatever it was. Later requests only wait for the same end.
  static void quit();

 private:
  QQmlEngine& engine_;
  QPointer<QObject> root_;
  std::unique_ptr<QQuickWindow> mainWindow_;
  QuitSignalWatcher quitSignals_;
};

}  // namespace kelmar::app
