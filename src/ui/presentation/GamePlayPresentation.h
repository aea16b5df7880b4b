#pragma once
// The launch area of a game's page as plain values (status pill, sentence, buttons,
// progress line) and the presenter that builds it from the game's Play flow.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/SteamGatewaySteamState.h"
#include "ui/design/KelmarIcons.h"
#include "ui/design/KelmarStyle.h"
#include "ui/presentation/GamePlayPhase.h"

namespace kelmar::ui {

// One button of the launch area.
struct GameLaunchAction {
  enum class Kind { play, dismiss, openHome, openDiagnostics, cancelLaunch };
  enum class Emphasis { primary, secondary };

  Kind kind = Kind::play;
  std::string label;  // already translated
  Emphasis emphasis = Emphasis::secondary;
  std::optional<KelmarPrototypeIconKind> icon;
  bool isBusy = false;
  bool isDisabled = false;

  // The kind's raw text; no list holds two actions of one kind.
  std::string_view id() const;
  bool operator==(const GameLaunchAction&) const = default;
};

namespace GameLaunchActionKinds {
std::string_view rawValue(GameLaunchAction::Kind kind);
std::optional<GameLaunchAction::Kind> fromRawValue(std::string_view text);
}  // namespace GameLaunchActionKinds

// The whole launch area.
struct GameLaunchPresentation {
  enum class StatusIndicator { none, dot };
  enum class Tone { neutral, accent, failure };

  std::optional<std::string> statusLabel;  // none: no status pill
  StatusIndicator statusIndicator = StatusIndicator::none;
  Tone tone = Tone::neutral;
  std::optional<std::string> body;
  std::optional<GameLaunchAction> primary;
  std::vector<GameLaunchAction> secondary;
  bool showsCancel = false;
  std::optional<LaunchProgressFill> progress;  // none hides the line
  std::optional<std::string> progressLabel;

  bool operator==(const GameLaunchPresentation&) const = default;
};

namespace GameLaunchPresenter {

// The Play button: primary, with the play icon.
GameLaunchAction play(bool isBusy, bool isDisabled);
// A button without icon, neither busy nor disabled, with a translated label.
GameLaunchAction action(GameLaunchAction::Kind kind, std::string label,
                        GameLaunchAction::Emphasis emphasis = GameLaunchAction::Emphasis::secondary);

// The launch area for a Play phase. The Steam state matters only while idle; the
// notice is shown as it is.
GameLaunchPresentation presentation(const GamePlayPhase& phase, core::SteamGatewaySteamState steamState,
                                    const std::optional<std::string>& notice);

}  // namespace GameLaunchPresenter

}  // namespace kelmar::ui
