/*
 * Turns an advisory into a floating QML card window and routes the card's two buttons back to the
 * caller. present() drops a repeat of the current advisory, takes down any other panel, builds the
 * window from the card's content map, places it with the frames read through Environment, and
 * shows it without taking focus. The panel, its advisory and both callbacks are set by present()
 * and cleared together by dismiss(), which the destructor also runs.
 */
#include "ui/library/CompatibilityAdvisoryPanelPresenter.h"

#include <cmath>
#include <string>
#include <utility>

#include <QEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRect>
#include <QScreen>
#include <QVariantMap>
#include <QWindow>

#include "core/KelmarLog.h"
#include "platform/UserDefaults.h"
#include "platform/WindowList.h"
#include "steam/SteamWindowLocator.h"
#include "ui/UiModule.h"

namespace kelmar::ui {

namespace {

using Rect = CompatibilityAdvisoryRules::Rect;

Rect rectOf(const QRect& r) { return Rect{double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

}  // namespace

// An absent message becomes an empty string, and a shortcut other than escapeKey becomes "Return".
QVariantMap advisoryCardContentMap(const CompatibilityAdvisoryCardContent& content) {
  return {{QStringLiteral("title"), QString::fromStdString(content.title)},
          {QStringLiteral("message"), content.message ? QString::fromStdString(*content.message) : QString()},
          {QStringLiteral("badgeSymbol"), QString::fromStdString(content.badgeSymbol)},
          {QStringLiteral("isAsking"), content.isAsking},
          {QStringLiteral("confirmTitle"), QString::fromStdString(content.confirmTitle)},
          {QStringLiteral("openTitle"), QString::fromStdString(content.openTitle)},
          {QStringLiteral("confirmShortcut"),
           content.confirmShortcut == CompatibilityAdvisoryCardContent::Shortcut::escapeKey ? QStringLiteral("Escape")
                                                                                             : QStringLiteral("Return")},
          {QStringLiteral("licenseURL"), QString::fromLatin1(CompatibilityAdvisoryRules::kWebView2LicenseURL)}};
}

// The functions capture nothing and are called anew for each panel, so a moved window or changed
// setting counts the next time one is shown.
QuickAdvisoryPanelPresenter::Environment QuickAdvisoryPanelPresenter::systemEnvironment() {
  Environment e;
  e.steamWindowFrame = []() -> std::optional<Rect> {
    const auto frame = steam::SteamWindowLocator::steamWindowFrame();
    if (!frame) return std::nullopt;
    return Rect{frame->x, frame->y, frame->width, frame->height};
  };
  e.screens = [] { return platform::ScreenList::screens(); };
  e.mainVisibleFrame = []() -> std::optional<Rect> {
    QWindow* focused = QGuiApplication::focusWindow();
    // With no window of this application focused, as when the user is working in Steam, the
    // primary screen is taken.
    QScreen* screen = focused && focused->screen() ? focused->screen() : QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return rectOf(screen->availableGeometry());
  };
  e.mainWindowFrame = []() -> std::optional<Rect> {
    // The main window is found by its object name, which must stay the same where that window is
    // made. frameGeometry() includes the window manager's decorations, so the title bar counts
    // too.
    for (QWindow* window : QGuiApplication::topLevelWindows())
      if (window->objectName() == QLatin1String("KelmarMainWindow") && window->isVisible())
        return rectOf(window->frameGeometry());
    return std::nullopt;
  };
  e.compositing = [] { return platform::WindowList::compositorRunning(); };
  e.appearanceSetting = [] { return platform::UserDefaults::standard().string("kelmar.appearance"); };
  e.desktopColorScheme = [] { return platform::DesktopSettings::colorScheme(); };
  return e;
}

// The engine is held by reference and must outlive the presenter. No window exists until present()
// is called.
QuickAdvisoryPanelPresenter::QuickAdvisoryPanelPresenter(QQmlEngine& engine, Environment environment)
    : engine_(engine), environment_(std::move(environment)) {}

QuickAdvisoryPanelPresenter::~QuickAdvisoryPanelPresenter() { dismiss(); }

void QuickAdvisoryPanelPresenter::present(const CompatibilityRecipeAdvisory& advisory, std::function<void()> onConfirm,
                                          std::function<void()> onOpenGame) {
  // The same advisory keeps its card, texts and callbacks.
  if (current_ && current_->id() == advisory.id()) return;
  // The old state goes first, so if the new window can't be made, current_ stays empty and the
  // same advisory can be presented again.
  dismiss();

  const std::optional<std::string> setting = environment_.appearanceSetting();
  // The desktop is asked only when the setting follows it.
  const bool dark = CompatibilityAdvisoryRules::preferredAppearance(setting)
                        ? *CompatibilityAdvisoryRules::preferredAppearance(setting) == Appearance::dark
                        : CompatibilityAdvisoryRules::panelAppearance(setting, environment_.desktopColorScheme()) ==
                              Appearance::dark;

  QQmlComponent component(&engine_, moduleFileUrl(QStringLiteral("library/CompatibilityAdvisoryPanel.qml")));
  // The content goes in as initial properties, so the card has its texts before its height is read
  // below. Whether there is an open-game callback must be read here, before onOpenGame is moved
  // from.
  const QVariantMap properties{{QStringLiteral("content"), advisoryCardContentMap(CompatibilityAdvisoryRules::cardContent(advisory))},
                               {QStringLiteral("showsOpenGame"), bool(onOpenGame)},
                               {QStringLiteral("dark"), dark},
                               {QStringLiteral("composited"), environment_.compositing && environment_.compositing()}};
  QObject* object = component.createWithInitialProperties(properties);
  auto* window = qobject_cast<QQuickWindow*>(object);
  if (!window) {
    core::KelmarLog::info("Advisory panel could not be made", component.errorString().toStdString());
    delete object;
    return;
  }
  // Keeps the QML engine's garbage collector off the window; dismiss() is what deletes it.
  QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);

  onConfirm_ = std::move(onConfirm);
  onOpenGame_ = std::move(onOpenGame);
  // The signals are declared in QML and have no C++ member pointers, hence the string-based
  // connect.
  connect(window, SIGNAL(confirmed()), this, SLOT(cardConfirmed()));
  connect(window, SIGNAL(openGameRequested()), this, SLOT(cardOpenGame()));

  const double height = window->property("cardHeight").toDouble();
  // Without a screen, an empty rectangle at 0,0 stands in for the main frame.
  const std::optional<Rect> main = environment_.mainVisibleFrame();
  Rect frame = CompatibilityAdvisoryRules::panelFrame(CompatibilityAdvisoryRules::kCardWidth, height,
                                                            environment_.steamWindowFrame(), environment_.screens(),
                                                            main.value_or(Rect{}));
  // When the main window is hidden or no function was given, the frame from panelFrame stands.
  if (const auto kelmar = environment_.mainWindowFrame ? environment_.mainWindowFrame() : std::nullopt)
    frame = CompatibilityAdvisoryRules::clearOf(frame, *kelmar, main.value_or(Rect{}));
  window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window->setColor(Qt::transparent);
  // lround takes halves away from zero: 10.5 becomes 11 and -10.5 becomes -11.
  window->setGeometry(QRect(int(std::lround(frame.x)), int(std::lround(frame.y)), int(std::lround(frame.width)),
                            int(std::lround(frame.height))));
  // Read by the xcb plugin: shown without taking the focus.
  window->setProperty("_q_showWithoutActivating", true);
  // Makes the native window before it is shown, so its id exists for the all-desktops request and
  // the request precedes the first show.
  window->create();
  platform::WindowList::showOnAllDesktops(uint32_t(window->winId()));
  window->installEventFilter(this);
  window->show();
  // To the front whether or not the application is active; without a window manager
  // that keeps it above, only the stacking request puts it there.
  window->raise();

  panel_ = window;
  current_ = advisory;
  // A repeat of the advisory on show returns early above, so it isn't logged again.
  if (advisory.kind == CompatibilityRecipeAdvisory::Kind::inputSourceRetry)
    core::KelmarLog::info("Input-source failure notice shown", "appID=" + std::to_string(advisory.appID));
}

// Does no harm when nothing is shown, and may be called repeatedly.
void QuickAdvisoryPanelPresenter::dismiss() {
  if (panel_) {
    panel_->removeEventFilter(this);
    panel_->hide();
    panel_->close();
    // Later: dismiss may run inside a handler of the panel's own card.
    panel_->deleteLater();
  }
  panel_ = nullptr;
  current_.reset();
  // The panel lives on until the event loop deletes it; with the callbacks empty, a late signal
  // from its card does nothing.
  onConfirm_ = nullptr;
  onOpenGame_ = nullptr;
}

// Copies: a callback that dismisses the panel releases the stored one while it runs.
void QuickAdvisoryPanelPresenter::cardConfirmed() {
  // The panel stays up after a click unless the callback dismisses it.
  if (auto callback = onConfirm_) callback();
}

void QuickAdvisoryPanelPresenter::cardOpenGame() {
  if (auto callback = onOpenGame_) callback();
}

// Passes the press on to the base class, which doesn't consume it, so the click that activates the
// panel also reaches the button under it.
bool QuickAdvisoryPanelPresenter::eventFilter(QObject* watched, QEvent* event) {
  // The panel is not made key when shown, but it becomes key when clicked.
  if (watched == panel_ && event->type() == QEvent::MouseButtonPress) panel_->requestActivate();
  return QObject::eventFilter(watched, event);
}

}  // namespace kelmar::ui
