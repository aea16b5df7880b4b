/*
 * Creates the main window the first time it is wanted, keeps it for later calls, and turns quit
 * requests into one end of the event loop. Requests from QML and from the signal watcher meet in
 * quit(), which exits only once the quit coordinator has reported its outcome.
 */
#include "app/ApplicationShell.h"

#include <csignal>
#include <stdexcept>
#include <string>

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVariantMap>

#include "core/AppQuitCoordinator.h"
#include "core/KelmarLog.h"
#include "ui/UiModule.h"

namespace kelmar::app {
namespace {

const char* signalName(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "signal";
  }
}

}  // namespace

ApplicationShell::ApplicationShell(QQmlEngine& engine, QObject* root, QObject* parent)
    : QObject(parent), engine_(engine), root_(root) {
  // Queued: Qt.quit() may be called from inside a binding or a key handler.
  connect(&engine_, &QQmlEngine::quit, this, &ApplicationShell::quit, Qt::QueuedConnection);
  connect(&quitSignals_, &QuitSignalWatcher::received, this, [](int signal) {
    core::KelmarLog::notice("quit on signal", signalName(signal));
    quit();
  });
}

ApplicationShell::~ApplicationShell() = default;

bool ApplicationShell::showMainWindow() {
  if (!mainWindow_) {
    // PreferSynchronous lets isReady() be asked straight away, with no wait for a status change.
    QQmlComponent component(&engine_, ui::mainWindowUrl(), QQmlComponent::PreferSynchronous);
    QVariantMap properties;
    // root_ is a QPointer, so a root that was null or has since been destroyed just leaves `shell`
    // unset.
    if (root_) properties.insert(QStringLiteral("shell"), QVariant::fromValue<QObject*>(root_.data()));
    // `created` owns the object until the cast shows it is a window. Anything else is deleted on
    // return and mainWindow_ stays empty, so a later call tries again from the start.
    std::unique_ptr<QObject> created(component.isReady() ? component.createWithInitialProperties(properties) : nullptr);
    auto* window = qobject_cast<QQuickWindow*>(created.get());
    if (!window) {
      const QString why = component.isError() ? component.errorString()
                                              : QStringLiteral("%1 is not a window").arg(ui::mainWindowUrl().toString());
      core::KelmarLog::failure("make main window", std::runtime_error(why.trimmed().toStdString()));
      return false;
    }
    created.release();
    mainWindow_.reset(window);
  }
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->requestActivate();
  return true;
}

QQuickWindow* ApplicationShell::mainWindow() const { return mainWindow_.get(); }

void ApplicationShell::quit() {
  core::AppQuitCoordinator::shared().beginQuit([](core::AppQuitCoordinator::Outcome outcome) {
    core::KelmarLog::info("Quit Kelmar", std::string("session settle finished: ") +
                                             (outcome == core::AppQuitCoordinator::Outcome::settled ? "settled" : "unsettled"));
    // Runs inside the coordinator's callback: exiting before it would cut the settle short.
    QCoreApplication::exit(0);
  });
}

}  // namespace kelmar::app
