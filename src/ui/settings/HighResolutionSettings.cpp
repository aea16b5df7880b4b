/*
 * Reduces a bottle's record to a few flags, derives the section's note and fact card from them,
 * words the dialog, and runs a flip of a switch through to the applied change. requestChange asks
 * for a block and presents a request; a confirm request carries a closure that leads to apply,
 * which calls the gateway's setter and presents a block that comes late. working_ is true during
 * the check and during the apply, but not while the dialog waits for the user. Callbacks hold a
 * weak reference to alive_, so an answer that comes after the switch is gone does nothing.
 */
#include "ui/settings/HighResolutionSettings.h"

#include <exception>
#include <utility>

#include "base/Uuid.h"
#include "steam/HighResolutionMode.h"

namespace kelmar::ui {

HighResolutionRecordedState HighResolutionRecordedState::load(const std::filesystem::path& prefix) {
  steam::HighResolutionMode::State state;
  try {
    state = steam::HighResolutionMode::loadState(prefix);
  } catch (const std::exception&) {
    // Positional, in the order of the fields: only `unknown` is true.
    return {std::nullopt, false, true, false};
  }
  HighResolutionRecordedState recorded;
  // `original` outranks the history: when it is set, lastEnabled is true even if the last history
  // entry says disabled. With neither, lastEnabled stays empty.
  if (state.original) {
    recorded.lastEnabled = true;
  } else if (!state.history.empty()) {
    recorded.lastEnabled = state.history.back().enabled;
  }
  recorded.external = state.external;
  recorded.applyFailed = state.applyFailedAt.has_value();
  return recorded;
}

namespace HighResolutionSettings {

// The first match wins, so an unreadable record hides the other notes. With preferred, applyFailed
// and external all true, the failed start is reported; with preferred and external alone there is
// no note.
std::optional<Note> note(const HighResolutionRecordedState& recorded, bool preferred) {
  if (recorded.unknown) {
    return Note{"Can't read this Steam environment's high-resolution record, so it can't be changed for now.", true};
  }
  if (preferred && recorded.applyFailed) {
    return Note{"Couldn't turn on the last time Steam started. Kelmar will try again next time.", true};
  }
  if (recorded.external && !preferred) {
    return Note{"Retina is already on in this Steam environment, set outside Kelmar.", false};
  }
  return std::nullopt;
}

// While Steam runs, the record decides and the preference is ignored, as a change takes effect at
// the next start. With preferred true and lastEnabled false this gives "Standard" while Steam runs
// and "High resolution" once it has stopped.
std::string factCardValue(const HighResolutionRecordedState& recorded, bool preferred, bool steamIsRunning) {
  if (recorded.unknown) return "Unknown";
  if (steamIsRunning) return recorded.lastEnabled.value_or(false) ? "High resolution" : "Standard";
  return preferred || recorded.external ? "High resolution" : "Standard";
}

// Preference on and Steam stopped gives "true-false".
std::string reloadKey(bool preferred, bool steamIsRunning) {
  return std::string(preferred ? "true" : "false") + "-" + (steamIsRunning ? "true" : "false");
}

}  // namespace HighResolutionSettings

// MARK: - Dialog texts

std::string HighResolutionDialogRequest::headerSymbol() const {
  // The kind is tested first because blocked requests leave `setting` at its default: a blocked
  // MSync flip would otherwise get the high-resolution symbol.
  if (kind == Kind::blocked) return "pause.circle.fill";
  return setting == Setting::msync ? "gearshape.2.fill" : "sparkles.tv.fill";
}

std::string HighResolutionDialogRequest::title() const {
  if (kind == Kind::blocked) return "Can't change this now";
  if (setting == Setting::msync) return turnOn ? "Turn on MSync?" : "Turn off MSync?";
  return turnOn ? "Turn on high-resolution mode?" : "Turn off high-resolution mode?";
}

std::string HighResolutionDialogRequest::subtitle() const {
  if (kind == Kind::blocked) {
    if (block == "steamBusy") return "Steam is starting or stopping. Try again when it has finished.";
    if (block == "steamUnverified") return "Kelmar can't confirm Steam's state right now. Stop Steam from Home, then try again.";
    // Covers "gameRunning" and any other value not matched above.
    return "Quit the running game first, then try again.";
  }
  if (setting == Setting::msync) {
    return turnOn ? "Another way for games to coordinate their work. Some games may run more smoothly."
                  : "Games go back to the standard way of coordinating their work.";
  }
  return turnOn ? "Sharper Steam, and higher resolutions to choose from in games."
                : "Steam and your games go back to how they looked before.";
}

std::string HighResolutionDialogRequest::confirmTitle() const {
  if (turnOn) return steamIsRunning ? "Turn On and Restart Steam" : "Turn On";
  return steamIsRunning ? "Turn Off and Restart Steam" : "Turn Off";
}

// A confirm request gives three points when turning on and two when turning off, since the caution
// applies only to turning on.
std::vector<HighResolutionDialogRequest::Point> HighResolutionDialogRequest::points() const {
  if (kind == Kind::blocked) return {};
  std::vector<Point> points{{"square.stack.3d.up", "Applies to every game, not just one."}};
  points.push_back(steamIsRunning ? Point{"arrow.clockwise", "Steam will restart."}
                                  : Point{"clock", "Takes effect the next time Steam starts."});
  if (turnOn) {
    points.push_back(setting == Setting::highResolution
                         ? Point{"speedometer",
                                 "Higher resolutions look sharper but lower the frame rate. Choose a resolution in each "
                                 "game that suits your computer."}
                         : Point{"exclamationmark.triangle",
                                 "Results vary by game. If a game has problems with it, turn MSync off again."});
  }
  return points;
}

// MARK: - Switch

HighResolutionSwitch::HighResolutionSwitch(Actions actions) : actions_(std::move(actions)) {}

// Callbacks test whether the token has expired, not its value. alive_ is its only owner, so it
// expires with the switch.
HighResolutionSwitch::~HighResolutionSwitch() { *alive_ = false; }

void HighResolutionSwitch::setWorking(bool working) {
  if (working_ == working) return;
  working_ = working;
  if (onChange_) onChange_();
}

void HighResolutionSwitch::requestChange(Setting setting, bool value, bool steamIsRunning) {
  // A flip to the value already stored needs no dialog. A flip made during a check or an apply is
  // dropped, not queued.
  if (actions_.preference && actions_.preference(setting) == value) return;
  if (working_) return;
  // Set before the call because checkBlock may answer at once; in the reverse order the answer
  // would clear the flag first and it would then stay true.
  setWorking(true);
  std::weak_ptr<bool> alive = alive_;
  actions_.checkBlock([this, alive, setting, value, steamIsRunning](std::optional<std::string> block) {
    if (alive.expired()) return;
    HighResolutionDialogRequest request;
    request.id = Uuid::random();
    if (block) {
      // A blocked request gets no apply, so confirming it only closes the dialog.
      request.kind = HighResolutionDialogRequest::Kind::blocked;
      request.block = *block;
    } else {
      request.kind = HighResolutionDialogRequest::Kind::confirm;
      request.setting = setting;
      request.turnOn = value;
      request.steamIsRunning = steamIsRunning;
      // The dialog holds this closure and may outlive the switch, hence a second test of the token
      // when it runs.
      request.apply = [this, alive, setting, value] {
        if (!alive.expired()) apply(setting, value);
      };
    }
    if (actions_.present) actions_.present(std::move(request));
    setWorking(false);
  });
}

void HighResolutionSwitch::apply(Setting setting, bool value) {
  setWorking(true);
  std::weak_ptr<bool> alive = alive_;
  auto answered = [this, alive](std::optional<std::string> block) {
    if (alive.expired()) return;
    // Without a block nothing is presented; clearing the flag below notifies the owner, which can
    // then read the new preference.
    if (block && actions_.present) {
      HighResolutionDialogRequest request;
      request.id = Uuid::random();
      request.kind = HighResolutionDialogRequest::Kind::blocked;
      request.block = *block;
      actions_.present(std::move(request));
    }
    setWorking(false);
  };
  const auto& set = setting == Setting::msync ? actions_.setMSync : actions_.setHighResolution;
  set(value, std::move(answered));
}

}  // namespace kelmar::ui
