/*
 * Turns a game's Play phase into the values its launch area shows, and maps action kinds to and
 * from text. presentation() switches on the phase: a failed one goes to failed(), and the others
 * fill a default GameLaunchPresentation, so whatever a case doesn't set stays hidden or neutral.
 * Buttons come from play() or action(), with their labels translated before they are stored.
 * Nothing is kept between calls, so equal inputs in the same language give equal results. The
 * progress line stays unset throughout, and cancelling is only a flag here, not an action in a
 * list.
 */
#include "ui/presentation/GamePlayPresentation.h"

#include <utility>

#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

using Kind = GameLaunchAction::Kind;
using Emphasis = GameLaunchAction::Emphasis;
using Indicator = GameLaunchPresentation::StatusIndicator;
using LaunchTone = GameLaunchPresentation::Tone;
using Failure = GamePlayPhase::Failure;
using Phase = GamePlayPhase::Case;

namespace GameLaunchActionKinds {

// This text is also the action's id, so two kinds must not share one.
std::string_view rawValue(Kind kind) {
  switch (kind) {
    case Kind::play: return "play";
    case Kind::dismiss: return "dismiss";
    case Kind::openHome: return "openHome";
    case Kind::openDiagnostics: return "openDiagnostics";
    case Kind::cancelLaunch: return "cancelLaunch";
  }
  // Reached only by a value outside the enumerators; the empty view then matches no kind.
  return {};
}

// Searches a list written out by hand: a new kind must be added here as well as in rawValue, or
// its text reads back as absent. The match is exact, so "play" is found and "Play" is not.
std::optional<Kind> fromRawValue(std::string_view text) {
  for (auto kind : {Kind::play, Kind::dismiss, Kind::openHome, Kind::openDiagnostics, Kind::cancelLaunch}) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

}  // namespace GameLaunchActionKinds

// The view points at a string literal, so it may outlive the action.
std::string_view GameLaunchAction::id() const { return GameLaunchActionKinds::rawValue(kind); }

namespace GameLaunchPresenter {

GameLaunchAction play(bool isBusy, bool isDisabled) {
  return {Kind::play, L10n::tr("Play"), Emphasis::primary, KelmarPrototypeIconKind::play, isBusy, isDisabled};
}

// The label is taken by value and moved in; the caller translates it first, since it is stored as
// given.
GameLaunchAction action(Kind kind, std::string label, Emphasis emphasis) {
  return {kind, std::move(label), emphasis, std::nullopt, false, false};
}

namespace {

// Every failure shares the pill and the tone; the switch adds the sentence and the buttons. The
// indicator stays none and cancel stays hidden, as no flow is left to cancel.
GameLaunchPresentation failed(Failure failure) {
  GameLaunchPresentation p;
  p.statusLabel = L10n::tr("Not started");
  p.tone = LaunchTone::failure;
  // A retry has the same kind as the Play button, so whoever handles play handles both; only the
  // label and the missing icon differ.
  const auto tryAgain = [] { return action(Kind::play, L10n::tr("Try again"), Emphasis::primary); };
  const auto notNow = [] { return action(Kind::dismiss, L10n::tr("Not now")); };
  switch (failure) {
    // The one failure without a retry: its primary button leads to Home, where the setup is
    // finished.
    case Failure::runtimeNotReady:
      p.body = L10n::tr("Part of the Kelmar setup is missing. Open Home to finish it.");
      p.primary = action(Kind::openHome, L10n::tr("Open Home"), Emphasis::primary);
      p.secondary = {notNow()};
      break;
    case Failure::steamFailed:
      p.body = L10n::tr("Steam didn't start. Try again, or open Diagnostics if it keeps happening.");
      p.primary = tryAgain();
      // Diagnostics takes the place of "Not now" here, as the sentence above refers to it.
      p.secondary = {action(Kind::openDiagnostics, L10n::tr("Open Diagnostics"))};
      break;
    case Failure::requestFailed:
      p.body = L10n::tr("Steam didn't receive the request. Try again.");
      p.primary = tryAgain();
      p.secondary = {notNow()};
      break;
    case Failure::inputSourceFailed:
      p.body = L10n::tr("Kelmar couldn't switch the input source to ABC, which this game needs, so it wasn't started.");
      p.primary = tryAgain();
      p.secondary = {notNow()};
      break;
    case Failure::gameNotInstalled:
      p.body = L10n::tr("This game is no longer installed. Install it in Steam, then try again.");
      p.primary = tryAgain();
      p.secondary = {notNow()};
      break;
    case Failure::gameFilesMissing:
      p.body = L10n::tr(
          "Kelmar could not find this game's files where Steam says they are. Verify the game in Steam and check "
          "again.");
      p.primary = tryAgain();
      p.secondary = {notNow()};
      break;
    case Failure::gameNotFullyInstalled:
      p.body = L10n::tr("Steam has not finished installing this game yet.");
      p.primary = tryAgain();
      p.secondary = {notNow()};
      break;
  }
  return p;
}

}  // namespace

GameLaunchPresentation presentation(const GamePlayPhase& phase, core::SteamGatewaySteamState steamState,
                                    const std::optional<std::string>& notice) {
  using core::SteamGatewaySteamState;
  GameLaunchPresentation p;
  switch (phase.kase) {
    // The fields of a phase are public, so one can be failed with no failure set; it then reads as
    // runtimeNotReady, the same choice GamePlayPhase::of makes.
    case Phase::failed: return failed(phase.failure.value_or(Failure::runtimeNotReady));
    case Phase::idle:
      // Both settled states allow Play, with no pill and no sentence: with Steam stopped, the flow
      // can start it first. Any other state disables the button and says why.
      if (steamState == SteamGatewaySteamState::stopped || steamState == SteamGatewaySteamState::running) {
        p.primary = play(false, false);
      } else {
        p.body = L10n::tr("Steam is starting or stopping. Play is available once it has finished.");
        p.primary = play(false, true);
      }
      return p;
    // Busy, not disabled: play(true, false) marks work under way, while play(false, true) marks a
    // button that is unavailable. The notice isn't used in this phase.
    case Phase::startingSteam:
      p.statusLabel = L10n::tr("Starting Steam");
      p.statusIndicator = Indicator::dot;
      p.tone = LaunchTone::accent;
      p.body = L10n::tr("Kelmar is opening Steam. The game is requested as soon as Steam is ready.");
      p.primary = play(true, false);
      p.showsCancel = true;
      return p;
    case Phase::sending:
      p.statusLabel = L10n::tr("Sending to Steam");
      p.statusIndicator = Indicator::dot;
      p.tone = LaunchTone::accent;
      // Without a notice there is no sentence at all, unlike the requested phase, which has one of
      // its own. Cancel isn't offered while sending.
      p.body = notice;
      p.primary = play(true, false);
      return p;
    case Phase::requested:
      p.statusLabel = L10n::tr("Sent to Steam");
      p.statusIndicator = Indicator::dot;
      p.tone = LaunchTone::accent;
      // A notice replaces the standard sentence, even when it is an empty string, as only its
      // presence is tested.
      p.body = notice ? *notice : L10n::tr("The launch request was sent to Steam. Continue in Steam.");
      // The request is out, so Play is disabled against a second one, yet cancel is offered again.
      p.primary = play(false, true);
      p.showsCancel = true;
      return p;
    // Keeps the accent tone but drops the dot, cancel and the notice.
    case Phase::running:
      p.statusLabel = L10n::tr("Running");
      p.tone = LaunchTone::accent;
      p.body = L10n::tr("Steam is running this game.");
      p.primary = play(false, true);
      return p;
  }
  return p;
}

}  // namespace GameLaunchPresenter

}  // namespace kelmar::ui
