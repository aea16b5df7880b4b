// Process entry: the Qt event loop becomes the main thread, the main window is
// shown, and the process lives until it is quit, not until its window closes.
#include <exception>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

#include "app/ApplicationServices.h"
#include "app/ApplicationShell.h"
#include "app/DesktopLinkService.h"
#include "app/KelmarURLSchemeHandlerRegistrar.h"
#include "app/ShellViewModels.h"
#include "app/shell/KelmarOpenedLinks.h"
#include "app/shell/ShellNotifications.h"
#include "async/MainThread.h"
#include "async/QtMainThread.h"
#include "core/KelmarLog.h"
#include "localization/L10n.h"
#include "net/URL.h"
#include "net/URLSession.h"
#include "platform/NotificationCenter.h"
#include "platform/BrowserAuthSession.h"
#include "platform/URLSchemeForwarding.h"
#include "selfupdate/AppAutoUpdater.h"
#include "smoke/SteamGatewaySmokeRunner.h"
#include "ui/UiModule.h"
#include "ui/library/CompatibilityAdvisoryPanelPresenter.h"

Q_IMPORT_QML_PLUGIN(Kelmar_UIPlugin)

int main(int argc, char* argv[]) {
  // An unattended smoke run never reaches the interface: it ends the process itself.
  kelmar::smoke::SteamGatewaySmokeRunner::runIfRequestedAndExit();
  // A kelmar:// link opened while Kelmar runs goes to the running instance.
  if (kelmar::platform::URLSchemeForwarding::forwardToRunningInstance(argc, argv)) return 0;

  QGuiApplication app(argc, argv);
  QGuiApplication::setApplicationName(QStringLiteral("Kelmar"));
  QGuiApplication::setQuitOnLastWindowClosed(false);

  kelmar::async::QtMainThread mainThread(&app);
  kelmar::async::setMainThread(&mainThread);
  // URL errors describe themselves in the interface language.
  kelmar::net::URLError::setTextLookup(&kelmar::L10n::tr);
  kelmar::app::ApplicationServices::installAtStart();
  // Launch order: the scheme registration, then the self-update driver.
  kelmar::app::KelmarURLSchemeHandlerRegistrar::registerAtLaunch();
  kelmar::selfupdate::AppAutoUpdater::shared().start();

  int status = 1;
  try {
    QQmlEngine engine;
    kelmar::ui::configureEngine(engine);
    // The long-lived account services and the root's models, made once here.
    // The one floating advisory panel, over the Steam client's window.
    auto advisoryPanel = std::make_shared<kelmar::ui::QuickAdvisoryPanelPresenter>(engine);
    kelmar::app::ShellCompositionRoot root(kelmar::app::ShellCompositionRoot::makeServices(advisoryPanel));
    kelmar::app::ApplicationShell shell(engine, &root);
    // Sign-in returns reach the waiting browser sign-in; every other link goes to the
    // link handler, which stores it for the routing and shows the window.
    kelmar::platform::URLSchemeForwarding::startReceiving(argc, argv, [&shell](const std::string& text) {
      const auto url = kelmar::net::URL::parse(text);
      if (!url) return;
      kelmar::app::KelmarOpenedLinks::open({*url}, [&shell] { shell.showMainWindow(); });
    });
    // Any part of the system may ask for the window.
    const auto showRequests = kelmar::platform::NotificationCenter::defaultCenter().addObserver(
        kelmar::app::ShellNotification::kelmarShowMainWindow,
        [&shell](const kelmar::platform::Notification&) { shell.showMainWindow(); });
    // Links from a desktop that activates applications over the session bus.
    kelmar::app::DesktopLinkService desktopLinks;
    if (!desktopLinks.registerOn(QDBusConnection::sessionBus()))
      kelmar::core::KelmarLog::info("Open kelmar link", "no session bus name; links arrive through the socket only");
    QObject::connect(&desktopLinks, &kelmar::app::DesktopLinkService::activated, &shell,
                     [&shell] { shell.showMainWindow(); });
    if (shell.showMainWindow()) status = QGuiApplication::exec();
    // Before the shell goes: the link handler refers to it.
    kelmar::platform::URLSchemeForwarding::stopReceiving();
  } catch (const std::exception& error) {
    kelmar::core::KelmarLog::failure("start application", error);
  }

  // A browser sign-in still waiting ends as a cancellation, so its worker does not
  // hold the process past the event loop.
  kelmar::platform::BrowserAuthSession::cancelWaiting();
  kelmar::platform::URLSchemeForwarding::stopReceiving();
  kelmar::async::setMainThread(nullptr);
  return status;
}
