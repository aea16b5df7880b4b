#pragma once
// Where the failure report panel lies: over the whole main window, never smaller than
// the review sheet needs; without a window, centred on the screen's visible frame at a
// size that still reads as a panel. Pure, in screen points, for every host of the panel.
#include <algorithm>
#include <optional>

namespace kelmar::ui::diagnostics {

struct PanelRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const PanelRect&) const = default;
};

// The sheet is 600 wide; its tallest state needs 604.
inline constexpr double kPanelMinimumWidth = 600;
inline constexpr double kPanelMinimumHeight = 604;
// Without a window the panel stays well inside a large screen.
inline constexpr double kPanelScreenMaximumWidth = 980;
inline constexpr double kPanelScreenMaximumHeight = 720;

// The parent's frame raised to the minimum, centred on the parent's centre; without a
// parent, the screen's visible frame capped, then raised, centred on it; with neither,
// the minimum centred on the origin.
inline PanelRect overlayFrame(const std::optional<PanelRect>& parent, const std::optional<PanelRect>& screen) {
  const auto centred = [](const PanelRect& around, double width, double height) {
    return PanelRect{around.x + around.width / 2 - width / 2, around.y + around.height / 2 - height / 2, width,
                     height};
  };
  if (parent) {
    return centred(*parent, std::max(parent->width, kPanelMinimumWidth), std::max(parent->height, kPanelMinimumHeight));
  }
  const PanelRect visible = screen.value_or(PanelRect{});
  const double width = std::max(std::min(visible.width, kPanelScreenMaximumWidth), kPanelMinimumWidth);
  const double height = std::max(std::min(visible.height, kPanelScreenMaximumHeight), kPanelMinimumHeight);
  return centred(visible, width, height);
}

}  // namespace kelmar::ui::diagnostics
