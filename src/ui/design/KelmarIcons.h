#pragma once
// The 38 line icons, drawn on a 16 by 16 unit grid with one stroke weight, and the
// mapping of the platform symbol names that callers pass to symbols of our own.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::ui {

enum class KelmarPrototypeIconKind {
  home, compatibility, settings, updates, stethoscope, external, plus, search, game, doc, copy,
  folder, refresh, download, upload, check, play, stop, x, warn, layout, lock,
  envelope, envelopeBadge, eye, eyeSlash, appleLogo, arrowLeft, arrowRight, infoCircle, link,
  listBullet, arrowUpArrowDown, wrench, keyboard, arrowDown, chevronRight, chevronDown,
  signOut, display, pauseCircle, layers, clock, speedometer, warnCircle,
  chevronLeft, shieldCheck, chevronUp,
};

inline constexpr int kIconKindCount = 48;

std::string_view iconKindName(KelmarPrototypeIconKind kind);
std::optional<KelmarPrototypeIconKind> iconKind(std::string_view name);

struct IconPoint {
  double x = 0;
  double y = 0;
  bool operator==(const IconPoint&) const = default;
};

// One drawing command in points. Arcs are SVG elliptical arcs (radius, large-arc and
// sweep flags, end point); circles and rounded rectangles are made of them.
struct IconCommand {
  enum class Kind { move, line, cubic, arc, close } kind;
  std::vector<IconPoint> points;  // cubic: control 1, control 2, end; arc: end
  double radius = 0;
  bool largeArc = false;
  bool sweep = false;
  bool operator==(const IconCommand&) const = default;
};

struct IconPath {
  enum class Paint { stroke, fill } paint = Paint::stroke;
  double opacity = 1.0;  // applied to the icon's colour
  std::vector<IconCommand> commands;
  std::string svg() const;  // for Qt Quick Shapes' PathSvg
};

struct IconDrawing {
  double lineWidth = 0;  // 1.5 units, round caps and joins, miter limit 10
  std::vector<IconPath> paths;  // drawn in order
};

// The drawing of `kind` in a square `size` points wide.
IconDrawing iconDrawing(KelmarPrototypeIconKind kind, double size);

// The platform symbol names callers pass (`systemImage`) and the symbol of our own
// that stands for each. An unknown name has no symbol. Grows as the screens arrive.
std::optional<KelmarPrototypeIconKind> symbolForSystemImage(std::string_view systemImage);

}  // namespace kelmar::ui
