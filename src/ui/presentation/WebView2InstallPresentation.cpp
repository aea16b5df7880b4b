/*
 * Turns a WebView2 install phase into display values, holding no state and changing nothing in the
 * transaction. The launch area is built in layers: the phase picks a busy or a failed base, a
 * cancelled launch may then replace the body, and the offered actions add the buttons last. The
 * order counts, because a later layer overwrites an earlier one. The confirmation sentence is
 * built on its own, since the awaiting phase has no launch area.
 */
#include "ui/presentation/WebView2InstallPresentation.h"

#include <algorithm>
#include <cmath>

#include "localization/L10n.h"
#include "localization/LocalizedByteCounts.h"
#include "ui/presentation/DisplayNames.h"
#include "ui/presentation/ProgressLabels.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui::WebView2InstallPresenter {

using webview2::WebView2InstallAction;
using webview2::WebView2InstallPhase;
using Kind = GameLaunchAction::Kind;
using Emphasis = GameLaunchAction::Emphasis;
namespace ByteCounts = localization::LocalizedByteCounts;

std::optional<std::string> confirmationMessage(std::optional<int64_t> sizeBytes,
                                               WebView2InstallPhase::SteamSituation situation) {
  // Every sentence below names the size, so without one there is no sentence rather than one with
  // a gap.
  if (!sizeBytes) return std::nullopt;
  const std::string size = ByteCounts::fileStyle(*sizeBytes);
  switch (situation) {
    case WebView2InstallPhase::SteamSituation::steamRunning:
      return L10n::format(
          "Kelmar will download about %@ from Microsoft. When the download finishes, Kelmar stops Steam, installs "
          "the component, then restarts Steam and continues starting this game.",
          {size});
    case WebView2InstallPhase::SteamSituation::otherGameRunning:
      return L10n::format(
          "Kelmar will download about %@ from Microsoft. When the download finishes, Kelmar waits for the running "
          "game to quit, stops Steam, installs the component, then restarts Steam and continues starting this game.",
          {size});
    case WebView2InstallPhase::SteamSituation::steamStopped:
      return L10n::format(
          "Kelmar will download about %@ from Microsoft. When the download finishes, Kelmar installs the component, "
          "then starts Steam and this game.",
          {size});
  }
  // Each case returns, so only a value that none of them names gets here.
  return std::nullopt;
}

namespace {

// Shared by the phases under way and by a requested launch, so the button stays the same across
// that change.
GameLaunchAction busyPlay() { return GameLaunchPresenter::play(true, false); }

// Leaves the progress bar and the body unset. Callers assign the result over the whole of p, so
// anything extra has to be set after this call.
GameLaunchPresentation progressing(std::string statusLabel) {
  GameLaunchPresentation p;
  p.statusLabel = std::move(statusLabel);
  p.statusIndicator = GameLaunchPresentation::StatusIndicator::dot;
  p.tone = GameLaunchPresentation::Tone::accent;
  p.primary = busyPlay();
  return p;
}

// Sets no primary button itself; the retry action supplies one later.
GameLaunchPresentation failed(std::string statusLabel, std::string body) {
  GameLaunchPresentation p;
  p.statusLabel = std::move(statusLabel);
  p.tone = GameLaunchPresentation::Tone::failure;
  p.body = std::move(body);
  return p;
}

// Whole bytes a second, truncated; none for a speed that is not finite or does not fit.
std::optional<int64_t> wholeBytesPerSecond(std::optional<double> speed) {
  // NaN has to go here: both range comparisons below are false for it, so it would reach the cast.
  if (!speed || !std::isfinite(*speed)) return std::nullopt;
  const double whole = std::trunc(*speed);
  // Converting a double outside int64_t's range is undefined, so the check comes before the cast.
  // The bounds are -2^63, which fits, and 2^63, which is one past the largest value and is
  // therefore excluded.
  if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(whole);
}

void downloadProgress(GameLaunchPresentation& p, const WebView2InstallPhase::Downloading& download) {
  // A missing, zero or negative total gives no usable fraction and would make the division below
  // meaningless. The bar then runs without a label.
  if (!download.total || *download.total < 1) {
    p.progress = LaunchProgressFill{LaunchProgressFillKind::indeterminate, 0};
    return;
  }
  // Both counts become doubles first, as integer division would give 0 until the end. 50 of 200
  // bytes gives 0.25; 210 of 200 gives 1.05 and is held at 1.0.
  const double fraction =
      std::clamp(static_cast<double>(download.bytes) / static_cast<double>(*download.total), 0.0, 1.0);
  p.progress = LaunchProgressFill{LaunchProgressFillKind::determinate, fraction};
  // The label gets the clamped fraction but the byte count as it came, and no speed when the speed
  // can't be expressed in whole bytes.
  p.progressLabel =
      ProgressLabels::progressLabel(fraction, download.bytes, wholeBytesPerSecond(download.bytesPerSecond));
}

const LaunchProgressFill kIndeterminate{LaunchProgressFillKind::indeterminate, 0};

}  // namespace

std::optional<GameLaunchPresentation> presentation(const WebView2InstallPhase& phase,
                                                   const std::vector<WebView2InstallAction>& actions,
                                                   bool launchCancelled) {
  using Phase = WebView2InstallPhase;
  // A phase that no branch matches keeps this default and still goes through the two steps after
  // the chain.
  GameLaunchPresentation p;
  bool keepsBody = false;  // startingSteam skips the cancelled-launch sentence
  if (phase.is<Phase::AwaitingConfirmation>()) return std::nullopt;
  if (const auto* download = phase.as<Phase::Downloading>()) {
    p = progressing(L10n::tr("Downloading WebView2"));
    downloadProgress(p, *download);
  } else if (const auto* waiting = phase.as<Phase::WaitingForOtherGames>()) {
    p = progressing(L10n::tr("Waiting for another game to quit"));
    // Without a name the status label stands alone. After a cancelled launch this sentence is
    // replaced further down.
    if (waiting->name) p.body = L10n::format("%@ is still running.", {DisplayNames::line(*waiting->name).str()});
  } else if (phase.is<Phase::Verifying>()) {
    p = progressing(L10n::tr("Verifying"));
    p.progress = kIndeterminate;
  } else if (phase.is<Phase::StoppingSteam>()) {
    p = progressing(L10n::tr("Stopping Steam"));
    p.progress = kIndeterminate;
  } else if (phase.is<Phase::Installing>()) {
    p = progressing(L10n::tr("Installing WebView2"));
    p.progress = kIndeterminate;
  } else if (phase.is<Phase::StartingSteam>()) {
    // Leaves before the actions are read, so no button is shown either.
    if (launchCancelled) return std::nullopt;
    p = progressing(L10n::tr("Starting Steam"));
    keepsBody = true;
  } else if (phase.is<Phase::LaunchRequested>()) {
    // Returned at once: neither the cancelled-launch sentence nor the offered actions apply to
    // this phase.
    GameLaunchPresentation requested;
    requested.primary = busyPlay();
    return requested;
  } else if (const auto* download = phase.as<Phase::DownloadFailed>()) {
    // Only a hash failure gets its own sentence; the other download failures share the network
    // advice.
    p = failed(L10n::tr("Download failed"),
               download->failure == Phase::DownloadFailure::hash
                   ? L10n::tr("The downloaded file didn't pass verification. Try again.")
                   : L10n::tr("Check your network and try again, or open Diagnostics if it keeps happening."));
  } else if (const auto* space = phase.as<Phase::InsufficientSpace>()) {
    p = failed(L10n::tr("Not enough space"),
               L10n::format("WebView2 needs %@ of free space. Free up space, then try again.",
                            {ByteCounts::fileStyle(space->requiredBytes)}));
  } else if (phase.is<Phase::SteamStopFailed>()) {
    p = failed(L10n::tr("Couldn't stop Steam"), L10n::tr("Try again."));
  } else if (phase.is<Phase::InstallFailed>()) {
    p = failed(L10n::tr("Install failed"),
               L10n::tr("WebView2 wasn't installed. Try again, or open Diagnostics if it keeps happening."));
  }

  // A failure keeps its own body, which tells the user what to do next.
  if (!keepsBody && launchCancelled && !phase.isFailure()) {
    p.body = L10n::tr("This game won't start after installation.");
  }

  // Secondary buttons follow the order of the actions, so the caller decides it, and a repeated
  // action would add a second button.
  for (const auto action : actions) {
    switch (action) {
      // The awaiting phase has already returned, so confirm gets no button here.
      case WebView2InstallAction::confirm: break;
      // Cancel is a flag on the presentation, not an entry among the secondary buttons.
      case WebView2InstallAction::cancel: p.showsCancel = true; break;
      case WebView2InstallAction::cancelLaunch:
        p.secondary.push_back(GameLaunchPresenter::action(Kind::cancelLaunch, L10n::tr("Cancel Launch")));
        break;
      case WebView2InstallAction::retry:
        // Replaces any primary button set so far. The kind is play, so the kind alone doesn't tell
        // a retry from a plain start.
        p.primary = GameLaunchPresenter::action(Kind::play, L10n::tr("Try again"), Emphasis::primary);
        break;
      case WebView2InstallAction::notNow:
        p.secondary.push_back(GameLaunchPresenter::action(Kind::dismiss, L10n::tr("Not now")));
        break;
      case WebView2InstallAction::openDiagnostics:
        p.secondary.push_back(GameLaunchPresenter::action(Kind::openDiagnostics, L10n::tr("Open Diagnostics")));
        break;
    }
  }
  return p;
}

}  // namespace kelmar::ui::WebView2InstallPresenter
