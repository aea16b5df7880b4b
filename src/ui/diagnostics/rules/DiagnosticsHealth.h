#pragma once
// The Diagnostics page's health model over the runtime doctor's report, the words shown
// for one check, and the health card's decisions (verdict, detail line, fix buttons).
// Plain values and pure functions; texts already looked up are said so, the others are
// English keys the caller looks up.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "baseline/SteamBaselineRuntimeHealth.h"
#include "ui/design/KelmarIcons.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::ui::diagnostics {

namespace HealthRow {
// Looked up: the check's fixed title key, else its own title as the key.
std::string localizedTitle(const HealthCheck& check);
// An English key.
std::string stateLabel(const HealthCheck& check);
// An English key, or nothing for a check that is fine, running or not checked.
std::optional<std::string> consequence(const HealthCheck& check);
// The finished tooltip listing the components behind; nothing when none is.
std::optional<std::string> help(const HealthCheck& check);
}  // namespace HealthRow

struct DiagnosticsHealth {
  enum class Group { essentials, steam, games };
  enum class Fix { openHome, reset, retryUpdate };
  using StateMapping = std::function<HealthState(baseline::SteamBaselineRuntimeDoctorCheckState)>;

  std::vector<HealthCheck> checks;
  bool isChecking = false;

  DiagnosticsHealth() = default;
  DiagnosticsHealth(const baseline::SteamBaselineRuntimeDoctorReport& report, const StateMapping& state);
  // The page's mapping: ok, warning and failure to ok, warn and danger.
  static HealthState pageState(baseline::SteamBaselineRuntimeDoctorCheckState state);

  static std::vector<Group> allGroups() { return {Group::essentials, Group::steam, Group::games}; }
  // An English key: "Essentials", "Steam", "Games".
  static std::string_view titleKey(Group group);
  static Group group(std::string_view id);
  static Fix fix(const HealthCheck& check);

  std::vector<HealthCheck> checksIn(Group group) const;
  int passedCount() const;
  std::vector<HealthCheck> attention() const;
  bool operator==(const DiagnosticsHealth&) const = default;
};

namespace DiagnosticsHealthCard {
struct Header {
  HealthState verdict = HealthState::ok;
  std::optional<KelmarPrototypeIconKind> icon;  // none while checking: a spinner instead
  std::string title;                            // looked up
  std::string detail;                           // looked up
};
// `failureMessage` empty counts as absent; `now` is the time of drawing.
Header header(const DiagnosticsHealth& health, const std::optional<std::string>& failureMessage,
              std::chrono::system_clock::time_point checkedAt, std::chrono::system_clock::time_point now);
// Looked up: "Checked just now" below a minute (or in the future), else "Checked %@"
// with the relative time in the chosen language.
std::string checkedLabel(std::chrono::system_clock::time_point checkedAt, std::chrono::system_clock::time_point now);

enum class ButtonVariant { primary, danger };
struct FixButton {
  std::string title;  // English key; the button looks it up
  ButtonVariant variant = ButtonVariant::primary;
  bool enabled = true;
  DiagnosticsHealth::Fix action = DiagnosticsHealth::Fix::reset;
};
FixButton fixButton(const HealthCheck& check, bool isBusy, bool canRetryUpdate);
}  // namespace DiagnosticsHealthCard

}  // namespace kelmar::ui::diagnostics
