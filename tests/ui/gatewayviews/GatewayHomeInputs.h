#pragma once
// Home's inputs for a gateway view state, taken as the window's binding takes them: the
// view's scenario and primary action and its readiness values, the rest from the
// gateway's inputs. Tests feed them after each update so Home shows the scene.
#include <QObject>
#include <QQuickWindow>
#include <QString>
#include <QUrl>
#include <QVariant>

#include "baseline/SteamBaselineRuntime.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/gateway/SteamGatewayViewState.h"
#include "ui/home/HomePresentation.h"

namespace kelmar::testing {

// Apple's graphics support is the model's own: `apple` stands for it (ready unless given).
inline ui::HomeScreenInputs homeInputsOf(
    ui::SteamGatewayViewState& state,
    host::AppleGraphicsSupportState apple = {host::AppleGraphicsSupportCase::Ready{"1.1"}}) {
  const auto& in = state.inputs();
  const auto view = state.viewModel();
  ui::HomeScreenInputs home;
  home.scenario = view.scenario();
  home.primaryAction = view.primaryAction();
  home.componentReady = state.componentReady();
  home.runtimeReady = state.runtimeReady();
  home.isSteamInstalled = in.isSteamInstalled;
  home.runtimeNeedsPrepare = state.runtimeNeedsPrepare();
  home.canPrepareRuntime = state.canPrepareRuntime();
  home.launchStatus = in.steamLaunchStatus;
  home.processSnapshot = in.steamProcessSnapshot;
  home.runtimeOperation = in.runtimeOperation;
  home.appleGraphicsSupportState = std::move(apple);
  home.isUpdatingAppleGraphicsSupport = in.isUpdatingAppleGraphicsSupport;
  home.runtimeReportsHydrated = in.runtimeReportsHydrated;
  home.failureMessage = in.failureMessage;
  home.hasPendingFailureReport = in.showsRunningFailureReportNotice;
  home.hasPendingSessionScopedReport = in.hasPendingSessionScopedReport;
  home.reduceMotion = true;
  return home;
}

// A rebuild of the window: the gateway's inputs, then Home's.
inline void updateWindow(ui::SteamGatewayViewState& state, const ui::SteamGatewayViewInputs& inputs) {
  state.update(inputs, {});
  state.home().setInputs(homeInputsOf(state));
}

// The gateway's inputs with the runtime prepared and Steam installed.
inline ui::SteamGatewayViewInputs readyInputs() {
  ui::SteamGatewayViewInputs in;
  in.runtimeReportsHydrated = true;
  in.steamBaselineRuntime =
      baseline::SteamBaselineRuntime("/rt", "/rt/bin/wine", "/rt/external/D3DMetal.framework/D3DMetal", "/rt/gst");
  in.isSteamInstalled = true;
  return in;
}

// The gallery's gateway window over `state`, shown; null when it did not load.
inline QQuickWindow* showGatewayWindow(QmlHarness& harness, ui::SteamGatewayViewState& state) {
  QObject* page = harness.load(
      QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery/GatewayWindow.qml").string())),
      {{"view", QVariant::fromValue<QObject*>(&state)}});
  return page ? harness.show(page) : nullptr;
}

}  // namespace kelmar::testing
