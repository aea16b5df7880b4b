/*
 * Maps the phase names of the update and bootstrap flows to what the gate screens draw, without
 * keeping state between calls.
 */
#include "ui/models/ShellGatePresentation.h"

#include <cmath>

#include "localization/L10n.h"
#include "platform/SystemVersion.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui::ShellGatePresentation {

std::string gateLayer(const std::string& launchGate, const std::string& forcedUpdatePhase) {
  // The launch gate outranks the forced update until it is "done", and an unknown gate name covers
  // the window as "checking".
  if (launchGate != "done") return launchGate == "downloading" || launchGate == "restarting" ? launchGate : "checking";
  if (forcedUpdatePhase == "checking") return "checking";
  if (forcedUpdatePhase == "required") return "required";
  return "";
}

GateTexts gateTexts(const std::string& stage) {
  if (stage == "downloading") {
    return {L10n::tr("Updating Kelmar"), L10n::tr("Kelmar will restart when it\u2019s ready."), L10n::tr("Downloading")};
  }
  if (stage == "restarting") return {L10n::tr("Restarting Kelmar"), L10n::tr("Back in a moment."), L10n::tr("Installed")};
  return {"", "", L10n::tr("Checking for updates")};
}

bool showsVersionPair(const std::string& stage, const std::optional<std::string>& incomingVersion) {
  return stage != "checking" && incomingVersion.has_value();
}

double wordPassLitOpacity(int index, double time, bool reduceMotion) {
  if (reduceMotion) return 0.5;
  // fmod keeps the sign of its first operand, so a negative phase is moved up by one cycle: glyph
  // 1 at time 0 gives about -0.07, then 0.93, which rests at 0.22. Glyph 0 at 0.494 s has phase
  // 0.19, halfway up the rise, and gives 0.61.
  double phase = std::fmod(time - 0.18 * index, 2.6) / 2.6;
  if (phase < 0) phase += 1;
  if (phase < 0.38) return 0.22 + 0.78 * phase / 0.38;
  if (phase < 0.62) return 1 - 0.78 * (phase - 0.38) / 0.24;
  return 0.22;
}

bool bootstrapIsDone(const std::string& phase) { return phase == "done" || phase == "doneClean" || phase == "entered"; }

ProgressFill bootstrapProgressFill(const std::string& phase, std::optional<double> overallProgress) {
  // The phase is tested before the progress, so a finished bootstrap is full whatever number came
  // with it, and a failed or stalled one keeps the fraction reached, or 0 when none is known.
  if (bootstrapIsDone(phase)) return {"complete", 1};
  if (phase == "failed") return {"failed", overallProgress.value_or(0)};
  if (phase == "fellBack") return {"stalled", overallProgress.value_or(0)};
  if (overallProgress) return {"determinate", *overallProgress};
  return {"indeterminate", 0};
}

std::string platformLabel() {
  const std::string architecture = platform::SystemVersion::architectureLabel();
  const std::string system = platform::SystemVersion::displayName();
  return architecture.empty() ? system : system + " \u00b7 " + architecture;
}

}  // namespace kelmar::ui::ShellGatePresentation
