#pragma once
// A walk through the application's own window in this process: the whole start through
// ApplicationEntry, `walk` once the event loop turns, then a quit with Ctrl+Q as a person
// quits. The walk's verdict and the application's exit status are the caller's to judge;
// any warning Qt or QML reports meanwhile fails the case, as it fails a component test.
// Each walk begins as the first start of a process does, whatever walks ran before it in
// this one (a program's cases run in one process when asked to).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>

#include <QAccessible>
#include <QString>
#include <QTimer>
#include <QtCore/Qt>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "account/KelmarServiceConfiguration.h"
#include "app/ApplicationEntry.h"
#include "app/ApplicationShell.h"
#include "core/AppQuitCoordinator.h"
#include "localization/L10n.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "support/WindowDriver.h"
#include "ui/QtWarnings.h"

// Qt Quick's and Qt Quick Templates' module set-up, which installs their accessibility
// factories (exported by the libraries, declared in no public header).
QT_BEGIN_NAMESPACE
void QQuick_initializeModule();
void QQuickTemplates_initializeModule();
QT_END_NAMESPACE

namespace kelmar::testing {

namespace walkdetail {
// Whether an application has ended in this process.
inline bool& anApplicationEnded() {
  static bool ended = false;
  return ended;
}

// The end of the first application in a process empties Qt's list of accessibility
// factories (a clean-up routine of Qt GUI, which runs once), and Qt Quick and its
// templates install theirs only as their libraries load: every later start has no
// accessible item, so neither the driver nor a screen reader finds a control's name.
// Their own set-up installs them again, once, as the clean-up does not come back.
inline void restoreQuickAccessibility() {
  static bool restored = false;
  if (restored || !anApplicationEnded()) return;
  QQuick_initializeModule();
  QQuickTemplates_initializeModule();
  restored = true;
}

// The quit coordinator of a process that has not quit. The process has one, made on
// first use and quitting from the first quit on, as a quit ends the application and its
// process: a walk after another start's Ctrl+Q would find it still quitting, where the
// gateway never ends its check of the setup and refuses every Steam launch (Play reads
// "Steam didn't start"). The one instance is made anew in place, where its accessor
// finds it.
inline void forgetEarlierQuit() {
  core::AppQuitCoordinator& shared = core::AppQuitCoordinator::shared();
  if (!shared.isQuitting()) return;
  shared.~AppQuitCoordinator();
  new (&shared) core::AppQuitCoordinator();
}

// The settings of a fresh home: what an earlier start in this process stored (an
// interface language picked, Advanced Mode turned on) goes, from the file and from the
// process's one copy of it.
inline void forgetStoredSettings() {
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  std::ifstream in(defaults.file());
  if (!in) return;
  const auto stored = nlohmann::json::parse(in, nullptr, false);
  if (!stored.is_object()) return;
  for (const auto& [key, value] : stored.items()) defaults.remove(key);
}
}  // namespace walkdetail

// What a person reads, in the interface language of the moment.
inline QString tr(const char* english) { return QString::fromStdString(localization::L10n::tr(english)); }

// The service a walk's start talks to, named in the environment as a start reads it. The
// process's configuration is resolved once, by whatever reads it first: a start earlier
// in the process resolved it for its own service, so it is resolved again from here.
inline void useService(const std::string& baseURL, const char* environment) {
  ::setenv("KELMAR_API_BASE_URL", baseURL.c_str(), 1);
  ::setenv("KELMAR_APP_ENV", environment, 1);
  account::KelmarServiceConfiguration::setCurrentForTesting(std::nullopt);
}

struct WalkEnd {
  bool walked = false;
  int status = 1;
};

inline WalkEnd walkTheWindowThenQuit(WindowDriver& driver, const std::function<bool()>& walk) {
  using namespace std::chrono_literals;
  WalkEnd end;
  using Configuration = account::KelmarServiceConfiguration;
  if (!(Configuration::current() == Configuration::current(Configuration::processOverrides(), platform::Bundle::main())))
    ADD_FAILURE() << "the service configuration is an earlier start's: the walk names its service with useService";
  walkdetail::forgetStoredSettings();
  walkdetail::forgetEarlierQuit();
  walkdetail::restoreQuickAccessibility();
  QtWarningRecorder warnings;
  static char name[] = "kelmar";
  static char* argv[] = {name, nullptr};
  end.status = app::ApplicationEntry::run(1, argv, [&](app::ApplicationShell&, app::ShellCompositionRoot&) {
    QTimer::singleShot(0, [&] {
      // Qt Quick's window answers for itself as in a process's first start: the
      // controls' names come from there.
      const bool accessible = QAccessible::queryAccessibleInterface(WindowDriver::mainWindow()) != nullptr;
      if (!accessible) ADD_FAILURE() << "the main window has no accessibility interface";
      end.walked = accessible && WindowDriver::activate(WindowDriver::mainWindow(), 30s) && walk();
      if (!driver.press(Qt::Key_Q, Qt::ControlModifier)) {
        ADD_FAILURE() << "the window could not be quit with Ctrl+Q";
        app::ApplicationShell::quit();
      }
    });
  });
  walkdetail::anApplicationEnded() = true;
  for (const std::string& warning : warnings.warnings()) ADD_FAILURE() << "the window reported: " << warning;
  return end;
}

}  // namespace kelmar::testing
