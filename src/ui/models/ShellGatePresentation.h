#pragma once
// The presentation rules of the full-window gate screens: which gate covers the
// window, what the self-update gate says in each stage, the component bootstrap's
// progress line, the tolm word pass's pulse and the footer's platform label. Pure;
// the texts come back in the chosen language.
#include <optional>
#include <string>

namespace kelmar::ui::ShellGatePresentation {

// The gate layer over the routes, from the self-update driver's launch gate
// ("checking", "downloading", "restarting", "done") and the forced-update phase
// ("checking", "required", "passed"): "checking", "downloading", "restarting" (the
// self-update gate view in that stage), "required" (the forced-update overlay) or "".
std::string gateLayer(const std::string& launchGate, const std::string& forcedUpdatePhase);

struct GateTexts {
  std::string title;     // empty: none
  std::string subtitle;  // empty: none
  std::string status;
};
GateTexts gateTexts(const std::string& stage);

// The version pair shows outside `checking` when the incoming version is known.
bool showsVersionPair(const std::string& stage, const std::optional<std::string>& incomingVersion);

// The opacity of lit glyph `index` at `time` (seconds since 2001-01-01): a 2.6 s cycle,
// each glyph 0.18 s behind the one before; 0.5 with reduce motion.
double wordPassLitOpacity(int index, double time, bool reduceMotion);

// The component bootstrap's progress line from its phase ("idle", "working", "done",
// "doneClean", "fellBack", "entered", "failed") and overall progress.
struct ProgressFill {
  std::string fill;  // "complete", "failed", "stalled", "determinate", "indeterminate"
  double fraction = 0;
  bool operator==(const ProgressFill&) const = default;
};
ProgressFill bootstrapProgressFill(const std::string& phase, std::optional<double> overallProgress);
bool bootstrapIsDone(const std::string& phase);

// "Debian GNU/Linux 12 · x86-64": the running system's name and version and the
// machine's architecture, in place of the design's Mac model line. Not localised.
std::string platformLabel();

}  // namespace kelmar::ui::ShellGatePresentation
