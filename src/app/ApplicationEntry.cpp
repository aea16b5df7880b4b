#include "app/ApplicationEntry.h"

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include <QDBusConnection>
#include <QGuiApplication>
#include <QQmlEngine>

#include "app/ApplicationServices.h"
#include "app/ApplicationShell.h"
#include "app/DesktopLinkService.h"
#include "app/KelmarURLSchemeHandlerRegistrar.h"
#include "app/ShellViewModels.h"
#include "app/shell/KelmarOpenedLinks.h"
#include "app/shell/ShellNotifications.h"
#include "async/MainThread.h"
#include "async/QtMainThread.h"
#include "async/TaskThreads.h"
#include "async/WorkerPool.h"
#include "core/AppQuitCoordinator.h"
#include "core/KelmarLog.h"
#include "localization/L10n.h"
#include "net/URL.h"
#include "net/URLSession.h"
#include "platform/BrowserAuthSession.h"
#include "platform/DesktopSettings.h"
#include "platform/NotificationCenter.h"
#include "platform/SecretStore.h"
#include "platform/URLSchemeForwarding.h"
#include "selfupdate/AppAutoUpdater.h"
#include "ui/UiModule.h"
#include "ui/library/CompatibilityAdvisoryPanelPresenter.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app {

namespace {
constexpr std::chrono::seconds kTaskThreadsBound{2};

// Qt's unified animation timer lives as long as the thread, the QML animation timer only as
// long as the application. Once the engine's last animation has gone, the QML timer queues
// its stop, which takes it off the unified timer's list and queues the unified timer's
// stop, which stops its driver. Both run here, before the application goes: else the
// thread's next application ticks a QML timer that is gone, and finds the driver still
// running on the first application's timer, so none of its animations ever advance.
// Three passes: objects left for a deferred delete (and their animations), then each stop.
// Calls still posted to the main thread stay unrun, as the application's end leaves them.
void endAnimationTimers(QGuiApplication& app) {
  QCoreApplication::removePostedEvents(&app);
  for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents();
}
}  // namespace

int ApplicationEntry::run(int argc, char* argv[], const BeforeEventLoop& beforeEventLoop) {
  // The first window's texts need the font configuration: read it while the rest starts.
  const std::jthread fontConfiguration = ui::loadFontConfigurationEarly();
  // The stored session is read from the keyring before the window is made: the session
  // with the Secret Service, the dearest part of that read, is opened while the rest starts.
  const std::jthread keyringSession([] { platform::SecretStore::openSystemSession(); });
  QGuiApplication app(argc, argv);
  // The first window's appearance waits on the desktop portal: ask it while the rest starts.
  const std::jthread appearanceRead = platform::DesktopSettings::readAppearanceEarly();
  QGuiApplication::setApplicationName(QStringLiteral("Kelmar"));
  QGuiApplication::setQuitOnLastWindowClosed(false);
  ui::chooseRenderer();
  ui::chooseScriptCompileThreshold();

  async::QtMainThread mainThread(&app);
  async::setMainThread(&mainThread);
  // Background work gives way to the window: its frames, and the pictures they wait on.
  async::WorkerPool::yieldUtilityWork();
  // URL errors describe themselves in the interface language.
  net::URLError::setTextLookup(&L10n::tr);
  ApplicationServices::installAtStart();
  // Launch order: the scheme registration, then the self-update driver.
  // Kept to the end of the run: xdg-mime's status is logged from it.
  const std::jthread schemeRegistration = KelmarURLSchemeHandlerRegistrar::registerAtLaunch();
  selfupdate::AppAutoUpdater::shared().start();

  int status = 1;
  try {
    QQmlEngine engine;
    ui::configureEngine(engine);
    // The long-lived account services and the root's models, made once here.
    // The one floating advisory panel, over the Steam client's window.
    auto advisoryPanel = std::make_shared<ui::QuickAdvisoryPanelPresenter>(engine);
    ShellCompositionRoot root(ShellCompositionRoot::makeServices(advisoryPanel));
    ApplicationShell shell(engine, &root);
    // Sign-in returns reach the waiting browser sign-in; every other link goes to the
    // link handler, which stores it for the routing and shows the window.
    // A later start hands this one the reopen: the window shows, raised.
    platform::URLSchemeForwarding::startReceiving(
        argc, argv,
        [&shell](const std::string& text) {
          const auto url = net::URL::parse(text);
          if (!url) return;
          KelmarOpenedLinks::open({*url}, [&shell] { shell.showMainWindow(); });
        },
        [&shell] {
          core::KelmarLog::info("Reopen Kelmar", "a second start asked for the main window");
          shell.showMainWindow();
        },
        // A quit under way takes no later start's link or reopen: that start waits for
        // this one to end and becomes the next instance with them.
        [] { return core::AppQuitCoordinator::shared().isQuitting(); });
    // Any part of the system may ask for the window.
    const auto showRequests = platform::NotificationCenter::defaultCenter().addObserver(
        ShellNotification::kelmarShowMainWindow,
        [&shell](const platform::Notification&) { shell.showMainWindow(); });
    // Links from a desktop that activates applications over the session bus.
    DesktopLinkService desktopLinks;
    if (!desktopLinks.registerOn(QDBusConnection::sessionBus()))
      core::KelmarLog::info("Open kelmar link", "no session bus name; links arrive through the socket only");
    QObject::connect(&desktopLinks, &DesktopLinkService::activated, &shell,
                     [&shell] { shell.showMainWindow(); });
    if (shell.showMainWindow()) {
      if (beforeEventLoop) beforeEventLoop(shell, root);
      status = QGuiApplication::exec();
    }
    // Before the shell goes: the link handler refers to it.
    platform::URLSchemeForwarding::stopReceiving();
  } catch (const std::exception& error) {
    core::KelmarLog::failure("start application", error);
  }
  endAnimationTimers(app);

  teardown();
  return status;
}

void ApplicationEntry::teardown() {
  // A browser sign-in still waiting ends as a cancellation, so its worker does not
  // hold the process past the event loop.
  platform::BrowserAuthSession::cancelWaiting();
  platform::URLSchemeForwarding::stopReceiving();
  // Steam may run on after the quit; what still waits on it (a launch whose model is
  // gone, a Play flow of a dropped coordinator) is left waiting, unsignalled.
  if (const std::size_t left = async::TaskThreads::letGo(kTaskThreadsBound); left > 0)
    core::KelmarLog::info("Quit Kelmar", std::to_string(left) + " task thread(s) still waiting were let go");
  async::setMainThread(nullptr);
}

}  // namespace kelmar::app
