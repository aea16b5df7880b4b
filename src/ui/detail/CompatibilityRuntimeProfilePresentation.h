#pragma once
// Where a game's managed runtime launch profile stands and which actions its row offers:
// plain values that the session model produces and the game's page shows.
#include <optional>

namespace kelmar::ui {

// Why the managed runtime cannot be used for the game; the doctor's reasons and one of
// the row's own.
enum class RuntimeProfileBlocker {
  gameFilesMissing,
  scopeUnsafe,
  componentUnverified,
  launchOptionsConflict,
  noSteamAccounts,
  protectionUnknown,
  accountUnreadable,
};

struct CompatibilityRuntimeProfilePresentation {
  enum class Kind { blocked, available, applied, mixed };
  struct State {
    Kind kind = Kind::available;
    RuntimeProfileBlocker blocker = RuntimeProfileBlocker::gameFilesMissing;  // blocked only
    static State blocked(RuntimeProfileBlocker reason) { return {Kind::blocked, reason}; }
    static State of(Kind kind) { return {kind, RuntimeProfileBlocker::gameFilesMissing}; }
    bool operator==(const State& other) const {
      return kind == other.kind && (kind != Kind::blocked || blocker == other.blocker);
    }
  };
  // What the row asks its owner to do.
  struct Action {
    enum class Kind { setAutomatic, restoreBundled, openSteam, keepCurrentLaunchOptions };
    Kind kind = Kind::restoreBundled;
    bool enabled = false;  // setAutomatic only
    bool operator==(const Action& other) const {
      return kind == other.kind && (kind != Kind::setAutomatic || enabled == other.enabled);
    }
  };
  State state;
  bool isModifiable = false;
  bool warnsAboutSteamIntegration = false;
  std::optional<bool> automaticEnabled;
  bool operator==(const CompatibilityRuntimeProfilePresentation&) const = default;
};

}  // namespace kelmar::ui
