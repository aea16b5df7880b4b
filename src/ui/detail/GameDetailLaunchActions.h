#pragma once
// The launch side of a game's page: the one Play presentation that merges the game's
// Play flow with a WebView2 install it may need, what each banner action does, the
// one-time automatic launch and the signal that a run has ended. The page talks to the
// two observed objects through the interfaces below, so the rules run against fakes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/SteamGatewaySteamState.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "ui/presentation/GamePlayPhase.h"
#include "ui/presentation/GamePlayPresentation.h"
#include "webview2/WebView2InstallCoordinator.h"

namespace kelmar::ui {

// The game's Play flow, as the page uses it.
class DetailPlayFlow {
 public:
  virtual ~DetailPlayFlow() = default;
  virtual GamePlayPhase phase() const = 0;
  virtual std::optional<std::string> notice() const = 0;
  virtual core::SteamGatewaySteamState steamState() const = 0;
  // False, and nothing done, while a flow is under way.
  virtual bool play(const graphics::plans::GraphicsBackendPlan& plan) = 0;
  virtual void cancel() = 0;
  virtual void dismissFailure() = 0;
  // When the run request went to Steam, while the flow waits for the game.
  virtual std::optional<std::chrono::system_clock::time_point> requestedAt() const = 0;
  // The waiting flow learns that the game has run and ended: it becomes idle. True when
  // it did.
  virtual bool runRecorded() = 0;
};

// The shared WebView2 installer, as the page uses it.
class DetailWebView2Installer {
 public:
  using Phase = webview2::WebView2InstallPhase;
  using Action = webview2::WebView2InstallAction;
  using Presentation = webview2::WebView2InstallCoordinator::Presentation;
  virtual ~DetailWebView2Installer() = default;
  virtual std::optional<Phase> phase(std::uint64_t appID) const = 0;
  virtual std::vector<Action> actions(std::uint64_t appID) const = 0;
  virtual bool launchCancelled(std::uint64_t appID) const = 0;
  virtual bool holdsSteam() const = 0;
  virtual bool hasTransaction() const = 0;
  virtual webview2::WebView2Readiness readiness(const graphics::plans::GraphicsBackendPlan& plan) const = 0;
  virtual bool rendersThroughWebView2(const graphics::plans::GraphicsBackendPlan& plan) const = 0;
  virtual std::optional<Presentation> presentation() const = 0;
  virtual void request(std::uint64_t appID, bool presentsCard) = 0;
  virtual void presentationHandled(const std::string& presentationID) = 0;
  virtual void retry() = 0;
  virtual void notNow() = 0;
  virtual void cancel() = 0;
  virtual void cancelLaunch() = 0;
};

// The page's launch actions for one game. Main thread.
class GameDetailLaunchActions {
 public:
  struct Callbacks {
    std::function<void(GameLaunchAction::Kind)> onLaunchAction;  // openHome, openDiagnostics
    std::function<void(std::uint64_t appID)> onRequestWebView2Confirmation;
    std::function<void()> onRunFinished;
    std::function<void()> onConsumeAutoLaunch;
    // Whether the floating advisory panel shows the WebView2 install advisory now.
    std::function<bool()> advisoryPanelShowsWebView2Install;
  };

  GameDetailLaunchActions(std::uint64_t appID, DetailPlayFlow& launch, DetailWebView2Installer& webView2,
                          Callbacks callbacks);

  GameLaunchPresentation launchPresentation() const;
  bool webView2IsFailed() const;
  void performLaunchAction(GameLaunchAction::Kind kind, const graphics::plans::GraphicsBackendPlan& plan);
  void requestWebView2Install();

  // The banner's handlers: without a plan an action is ignored.
  void bannerAction(GameLaunchAction::Kind kind, const std::optional<graphics::plans::GraphicsBackendPlan>& plan);
  void bannerCancel();

  // The automatic launch task: the request is consumed before any check.
  void runAutoLaunch(bool autoLaunchRequested, const std::optional<graphics::plans::GraphicsBackendPlan>& plan);
  // Called on every change of the play phase (not for its first value).
  void playPhaseChanged(const GamePlayPhase& previous, const GamePlayPhase& current);
  // Whether the flow waits for the game after its run request: a game that lives less
  // than the flow's look interval is seen only by the run-history import.
  bool awaitsRun() const;
  // The game's runs as the last import gave them. A finished run that began after the
  // waiting flow's request ends the wait, and that counts as a run's end.
  void runsImported(const std::vector<history::LocalCompatibilityRunSession>& runs);

 private:
  std::uint64_t appID_;
  DetailPlayFlow& launch_;
  DetailWebView2Installer& webView2_;
  Callbacks callbacks_;
};

}  // namespace kelmar::ui
