/*
 * Merges two state sources, the game's Play flow and the shared WebView2 installer, into one
 * banner and routes its actions back to whichever of the two is concerned. The installer is asked
 * first: while it has something to show for this game, that replaces the Play flow's presentation.
 * Nothing is cached, so each method reads the current phases again. The automatic launch takes the
 * same path as a press on Play, and a run's end is reported either by a phase change or by an
 * import.
 */
#include "ui/detail/GameDetailLaunchActions.h"

#include <algorithm>

#include "ui/presentation/WebView2InstallPresentation.h"

namespace kelmar::ui {

using webview2::WebView2InstallAction;
using webview2::WebView2InstallPhase;

GameDetailLaunchActions::GameDetailLaunchActions(std::uint64_t appID, DetailPlayFlow& launch,
                                                 DetailWebView2Installer& webView2, Callbacks callbacks)
    : appID_(appID), launch_(launch), webView2_(webView2), callbacks_(std::move(callbacks)) {}

GameLaunchPresentation GameDetailLaunchActions::launchPresentation() const {
  const auto phase = webView2_.phase(appID_);
  if (phase) {
    if (auto presentation = WebView2InstallPresenter::presentation(*phase, webView2_.actions(appID_),
                                                                   webView2_.launchCancelled(appID_)))
      return *presentation;
  }
  // The Steam state the Play flow reads, not the page's.
  GameLaunchPresentation presentation =
      GameLaunchPresenter::presentation(launch_.phase(), launch_.steamState(), launch_.notice());
  // Steam is held although this game has no install phase, so Play stays visible but cannot be
  // pressed. Other primary actions are left alone.
  if (webView2_.holdsSteam() && !phase && presentation.primary && presentation.primary->kind == GameLaunchAction::Kind::play)
    presentation.primary->isDisabled = true;
  return presentation;
}

bool GameDetailLaunchActions::webView2IsFailed() const {
  const auto phase = webView2_.phase(appID_);
  return phase && phase->isFailure();
}

void GameDetailLaunchActions::performLaunchAction(GameLaunchAction::Kind kind,
                                                  const graphics::plans::GraphicsBackendPlan& plan) {
  using K = GameLaunchAction::Kind;
  switch (kind) {
    // The order matters. An install waiting for confirmation is asked about again, a failed one is
    // retried, and a new one is requested only when this game has no phase yet. In any other phase
    // the call goes on to the Play flow.
    case K::play: {
      const auto phase = webView2_.phase(appID_);
      if (phase && phase->is<WebView2InstallPhase::AwaitingConfirmation>()) return requestWebView2Install();
      if (webView2IsFailed()) return webView2_.retry();
      if (!phase && webView2_.readiness(plan) == webview2::WebView2Readiness::needsInstall) return requestWebView2Install();
      launch_.play(plan);  // refused while a flow is under way; nothing more to do then
      return;
    }
    case K::dismiss:
      // One dismiss action serves both kinds of failure; a failed install is answered first, and
      // the Play flow's failure stays until the next dismissal.
      if (webView2IsFailed()) webView2_.notNow();
      else launch_.dismissFailure();
      return;
    case K::openHome:
    case K::openDiagnostics:
      if (callbacks_.onLaunchAction) callbacks_.onLaunchAction(kind);
      return;
    case K::cancelLaunch: webView2_.cancelLaunch(); return;
  }
}

void GameDetailLaunchActions::requestWebView2Install() {
  webView2_.request(appID_, false);
  // The page stands in for the coordinator's own card.
  if (const auto presentation = webView2_.presentation(); presentation && presentation->appID == appID_)
    webView2_.presentationHandled(presentation->id);
  // Read after the request, which can have changed the phase. Only a phase that awaits
  // confirmation has a question to put to the user.
  const auto phase = webView2_.phase(appID_);
  if (!phase || !phase->is<WebView2InstallPhase::AwaitingConfirmation>()) return;
  // The advisory panel already shows this install, so a second confirmation would ask the same
  // thing twice.
  if (callbacks_.advisoryPanelShowsWebView2Install && callbacks_.advisoryPanelShowsWebView2Install()) return;
  if (callbacks_.onRequestWebView2Confirmation) callbacks_.onRequestWebView2Confirmation(appID_);
}

void GameDetailLaunchActions::bannerAction(GameLaunchAction::Kind kind,
                                           const std::optional<graphics::plans::GraphicsBackendPlan>& plan) {
  if (plan) performLaunchAction(kind, *plan);
}

void GameDetailLaunchActions::bannerCancel() {
  const auto actions = webView2_.actions(appID_);
  // The installer's cancel names no game, so it is used only when the actions for this game offer
  // it; otherwise the Play flow is cancelled.
  if (std::find(actions.begin(), actions.end(), WebView2InstallAction::cancel) != actions.end()) webView2_.cancel();
  else launch_.cancel();
}

void GameDetailLaunchActions::runAutoLaunch(bool autoLaunchRequested,
                                            const std::optional<graphics::plans::GraphicsBackendPlan>& plan) {
  if (!autoLaunchRequested) return;
  // Used up whatever follows.
  if (callbacks_.onConsumeAutoLaunch) callbacks_.onConsumeAutoLaunch();
  if (!plan) return;
  // Going through the presentation applies the banner's own conditions: if the primary action is
  // not Play, or is disabled, nothing starts, and the request is not kept for later.
  const auto presentation = launchPresentation();
  if (!presentation.primary || presentation.primary->kind != GameLaunchAction::Kind::play) return;
  if (presentation.primary->isDisabled) return;  // a busy action does not stop the launch
  performLaunchAction(GameLaunchAction::Kind::play, *plan);
}

void GameDetailLaunchActions::playPhaseChanged(const GamePlayPhase& previous, const GamePlayPhase& current) {
  if (previous == current) return;
  // Any step out of running counts as the end of a run, whatever phase follows; a change between
  // two running values would also report one.
  if (previous.kase == GamePlayPhase::Case::running && callbacks_.onRunFinished) callbacks_.onRunFinished();
}

bool GameDetailLaunchActions::awaitsRun() const {
  return launch_.phase().kase == GamePlayPhase::Case::requested && launch_.requestedAt().has_value();
}

// Covers a run so short that the flow never saw it running. The phase then leaves requested, not
// running, so playPhaseChanged() stays silent and the end has to be reported here.
void GameDetailLaunchActions::runsImported(const std::vector<history::LocalCompatibilityRunSession>& runs) {
  if (!awaitsRun()) return;
  // Steam's log has whole seconds: a run that began in the request's second counts.
  const auto since = std::chrono::floor<std::chrono::seconds>(*launch_.requestedAt());
  // With a request at 12:00:05.7, since is 12:00:05, so a run logged at 12:00:05 is accepted;
  // against the exact time it would look older than the request. A run without an end is passed
  // over.
  const bool ranSince = std::any_of(runs.begin(), runs.end(), [&](const history::LocalCompatibilityRunSession& run) {
    return run.steamAppID == appID_ && run.endedAt && run.startedAt >= since;
  });
  // runRecorded() changes the flow, so it is called only after a matching run was found, and its
  // result keeps the callback from firing when the flow did not end its wait.
  if (ranSince && launch_.runRecorded() && callbacks_.onRunFinished) callbacks_.onRunFinished();
}

}  // namespace kelmar::ui
