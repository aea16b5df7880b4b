#pragma once
// The graphics backend row of a game's page: which control the row offers for the
// game's plan (or that it shows none), the texts and state that control reads as, and
// the page's fact about the backend the game really used on its last run.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/ObservedBackendRecord.h"

namespace kelmar::ui {

namespace GameGraphicsBackendRow {

using Plan = graphics::plans::GraphicsBackendPlan;
using Time = std::chrono::system_clock::time_point;

// d3dMetal stands for "not DXMT", whatever then serves the game.
enum class Choice { d3dMetal, dxmt };

struct Control {
  enum class Kind { selector, withoutDXMTOnly, webView2 };
  Kind kind = Kind::selector;
  // selector
  Choice selected = Choice::d3dMetal;
  Plan::WithoutDXMT withoutDXMT = Plan::WithoutDXMT::unknown;  // also withoutDXMTOnly
  std::optional<Plan::DXMTUnavailability> dxmtUnavailable;
  bool isApplying = false;
  bool antiCheat = false;

  static Control selector(Choice selected, Plan::WithoutDXMT withoutDXMT,
                          std::optional<Plan::DXMTUnavailability> dxmtUnavailable, bool isApplying, bool antiCheat) {
    return {Kind::selector, selected, withoutDXMT, dxmtUnavailable, isApplying, antiCheat};
  }
  static Control withoutDXMTOnly(Plan::WithoutDXMT withoutDXMT) {
    return {Kind::withoutDXMTOnly, Choice::d3dMetal, withoutDXMT, std::nullopt, false, false};
  }
  static Control webView2() { return {Kind::webView2, Choice::d3dMetal, Plan::WithoutDXMT::unknown, std::nullopt, false, false}; }

  // Same case and equal values of that case.
  bool operator==(const Control& other) const;
};

// Text keys; looked up only when shown.
struct Presentation {
  bool isSwitchable = false;
  std::string value;
  std::optional<std::string> leftTitle;
  std::optional<std::string> detail;
  bool operator==(const Presentation&) const = default;
};

// The row's seams: whether the plan routes its game to WineMetalGL at `now`.
struct Environment {
  std::function<bool(const Plan&, Time now)> routesToWineMetalGL;  // empty: the installers' rule
  std::function<bool(const Plan&)> wantsDXMT;                      // empty: the route publisher's rule
  std::function<Time()> now;                                       // empty: the system clock
};

// None: the page shows no backend row.
std::optional<Control> control(const Plan& plan, bool isApplying, bool webView2Ready, const Environment& environment = {});
Presentation presentation(const Control& control, bool showsRelaunchHint);
// The row's detail line in the chosen language; none without a detail.
std::optional<std::string> detailLine(const Presentation& presentation);
// The name of the backend that serves the game without DXMT (a key).
std::string name(Plan::WithoutDXMT withoutDXMT);

}  // namespace GameGraphicsBackendRow

namespace GameBackendFact {
// The observed record's label; without one "Not detected" once the game ran, else
// "Not run yet", both translated.
std::string label(const std::optional<library::ObservedBackendRecord>& observed, bool hasRun);
}  // namespace GameBackendFact

}  // namespace kelmar::ui
