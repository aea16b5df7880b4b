#pragma once
// The fix and runtime-profile rows of a game's page: dots, detail lines, pills and the
// buttons each state offers. Colours are KelmarDesign member names; texts are keys
// unless a comment says they are translated.
#include <optional>
#include <string>
#include <vector>

#include "ui/detail/CompatibilityRecipePresentation.h"
#include "ui/detail/CompatibilityRuntimeProfilePresentation.h"

namespace kelmar::ui {

namespace CompatibilityRecipeStatusRow {
struct View {
  std::string dot;
  std::string detail;
  bool switchOn = false;
  bool operator==(const View&) const = default;
};
// `enabledTarget` moves only the switch; the line follows the state alone.
View view(CompatibilityRecipePresentation::State state, std::optional<bool> enabledTarget);
}  // namespace CompatibilityRecipeStatusRow

namespace RuntimeProfileBlockers {
// The blocker's explanation (a key).
std::string body(RuntimeProfileBlocker blocker);
}  // namespace RuntimeProfileBlockers

namespace CompatibilityRuntimeProfileRow {
using Presentation = CompatibilityRuntimeProfilePresentation;

struct Button {
  std::string title;  // key
  Presentation::Action action;
  std::string variant;  // "neutral" or "ghost"
  bool operator==(const Button&) const = default;
};

struct View {
  std::string dot;
  std::vector<std::string> details;  // the note, then at most one caveat
  std::string pill;
  std::string pillText, pillFill, pillBorder;
  bool showsSwitch = false;
  bool switchOn = false;
  std::vector<Button> buttons;  // the primary button, then the keep button
  bool operator==(const View&) const = default;
};

View view(const Presentation& presentation);
}  // namespace CompatibilityRuntimeProfileRow

}  // namespace kelmar::ui
