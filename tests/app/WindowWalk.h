#pragma once
// A walk through the application's own window in this process: the whole start through
// ApplicationEntry, `walk` once the event loop turns, then a quit with Ctrl+Q as a person
// quits. The walk's verdict and the application's exit status are the caller's to judge;
// any warning Qt or QML reports meanwhile fails the case, as it fails a component test.
#include <chrono>
#include <functional>

#include <QString>
#include <QTimer>
#include <QtCore/Qt>

#include <gtest/gtest.h>

#include "app/ApplicationEntry.h"
#include "app/ApplicationShell.h"
#include "localization/L10n.h"
#include "support/WindowDriver.h"
#include "ui/QtWarnings.h"

namespace kelmar::testing {

// What a person reads, in the interface language of the moment.
inline QString tr(const char* english) { return QString::fromStdString(localization::L10n::tr(english)); }

struct WalkEnd {
  bool walked = false;
  int status = 1;
};

inline WalkEnd walkTheWindowThenQuit(WindowDriver& driver, const std::function<bool()>& walk) {
  using namespace std::chrono_literals;
  WalkEnd end;
  QtWarningRecorder warnings;
  static char name[] = "kelmar";
  static char* argv[] = {name, nullptr};
  end.status = app::ApplicationEntry::run(1, argv, [&](app::ApplicationShell&, app::ShellCompositionRoot&) {
    QTimer::singleShot(0, [&] {
      end.walked = WindowDriver::activate(WindowDriver::mainWindow(), 30s) && walk();
      if (!driver.press(Qt::Key_Q, Qt::ControlModifier)) {
        ADD_FAILURE() << "the window could not be quit with Ctrl+Q";
        app::ApplicationShell::quit();
      }
    });
  });
  for (const std::string& warning : warnings.warnings()) ADD_FAILURE() << "the window reported: " << warning;
  return end;
}

}  // namespace kelmar::testing
