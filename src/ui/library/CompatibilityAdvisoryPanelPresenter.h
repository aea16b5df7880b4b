#pragma once
// The one floating panel that shows an advisory's card over the Windows Steam client's
// window, on the main thread. On X11 the panel is a frameless top-level window that
// stays on top, shows on every desktop and is shown without taking the input focus; a
// click on it gives it the focus, so the card's Return and Escape work. It is placed
// once, when it is shown, and never follows the Steam window afterwards.
//
// Full-screen auxiliary windows and panels that a click leaves the application inactive
// under have no X11 counterpart; the panel is an ordinary top-level window there.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QVariantMap>

#include "platform/DesktopSettings.h"
#include "platform/ScreenList.h"
#include "ui/library/CompatibilityAdvisoryRules.h"
#include "ui/presentation/CompatibilityRecipeAdvisory.h"

class QQmlEngine;


namespace kelmar::ui {

// The card content as CompatibilityAdvisoryCard.qml reads it.
QVariantMap advisoryCardContentMap(const CompatibilityAdvisoryCardContent& content);

class QuickAdvisoryPanelPresenter final : public QObject, public CompatibilityAdvisoryPanelPresenter {
  Q_OBJECT

 public:
  using Rect = CompatibilityAdvisoryRules::Rect;

  // What the presenter reads of the world when it places a panel.
  struct Environment {
    std::function<std::optional<Rect>()> steamWindowFrame;
    std::function<std::vector<platform::ScreenList::Screen>()> screens;
    // The main screen's visible frame (the focused window's screen, else the primary
    // one); absent without a screen.
    std::function<std::optional<Rect>()> mainVisibleFrame;
    // Kelmar's main window where it shows, which the panel keeps off; absent (or no
    // function) when hidden.
    std::function<std::optional<Rect>()> mainWindowFrame;
    // Whether a compositing manager draws the panel's see-through corners; without one
    // (or no function) the card is drawn square, filling its window.
    std::function<bool()> compositing;
    // The stored kelmar.appearance and the desktop's colour scheme.
    std::function<std::optional<std::string>()> appearanceSetting;
    std::function<std::optional<platform::DesktopColorScheme>()> desktopColorScheme;
  };
  // The Steam window locator, the toolkit's screens and the user defaults.
  static Environment systemEnvironment();

  explicit QuickAdvisoryPanelPresenter(QQmlEngine& engine, Environment environment = systemEnvironment());
  ~QuickAdvisoryPanelPresenter() override;

  const std::optional<CompatibilityRecipeAdvisory>& currentAdvisory() const override { return current_; }
  void present(const CompatibilityRecipeAdvisory& advisory, std::function<void()> onConfirm,
               std::function<void()> onOpenGame) override;
  void dismiss() override;

  // The panel on screen, for tests; nullptr when nothing is shown.
  QQuickWindow* panelWindow() const { return panel_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void cardConfirmed();
  void cardOpenGame();

 private:
  QQmlEngine& engine_;
  Environment environment_;
  QPointer<QQuickWindow> panel_;
  std::optional<CompatibilityRecipeAdvisory> current_;
  std::function<void()> onConfirm_;
  std::function<void()> onOpenGame_;
};

}  // namespace kelmar::ui
