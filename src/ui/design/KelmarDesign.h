#pragma once
// The application's colour palette. Views name a member and leave its resolution to
// the moment they draw: each member is made once for the life of the process and
// resolved again for the appearance of every drawing, so an appearance change
// recolours everything at its next frame without the palette doing anything.
#include <optional>
#include <string_view>
#include <vector>

namespace kelmar::ui {

// The appearances a drawing can ask for.
enum class Appearance { light, dark };

// sRGB components between 0 and 1, as the palette's literals give them.
struct Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const Rgba&) const = default;
};

// One palette member: a light and a dark value. Fixed and derived members carry the
// same value twice.
class DynamicColor {
 public:
  constexpr DynamicColor(Rgba light, Rgba dark) : light_(light), dark_(dark) {}
  DynamicColor(const DynamicColor&) = delete;
  DynamicColor& operator=(const DynamicColor&) = delete;

  // `bestMatch` is the drawing appearance's best match among dark and light; a
  // drawing that matches neither gets the light value.
  Rgba resolve(std::optional<Appearance> bestMatch) const {
    return bestMatch == Appearance::dark ? dark_ : light_;
  }

 private:
  Rgba light_;
  Rgba dark_;
};

namespace KelmarDesign {

const DynamicColor& windowBackground();
const DynamicColor& background();
const DynamicColor& sidebar();
const DynamicColor& surface();
const DynamicColor& surface2();
const DynamicColor& surface3();
const DynamicColor& hover();
const DynamicColor& selected();
const DynamicColor& line();
const DynamicColor& lineStrong();
const DynamicColor& insetSurface();
const DynamicColor& ink();
const DynamicColor& inkSecondary();
const DynamicColor& muted();
const DynamicColor& faint();
const DynamicColor& accent();
const DynamicColor& accentSoft();
const DynamicColor& accentInk();
const DynamicColor& accentBorder();
const DynamicColor& primaryButtonBackground();
const DynamicColor& primaryButtonForeground();
const DynamicColor& brand();
const DynamicColor& brandHover();
const DynamicColor& brandSoft();
const DynamicColor& brandSoftHover();
const DynamicColor& onFilled();
const DynamicColor& brandRing();
const DynamicColor& ok();
const DynamicColor& okSoft();
const DynamicColor& okInk();
const DynamicColor& okBorder();
const DynamicColor& warn();
const DynamicColor& warnSoft();
const DynamicColor& warnInk();
const DynamicColor& warnBorder();
const DynamicColor& danger();
const DynamicColor& dangerSoft();
const DynamicColor& dangerText();
const DynamicColor& dangerBorder();
const DynamicColor& night();
const DynamicColor& nightRaised();
const DynamicColor& nightEdge();
const DynamicColor& nightLift();
const DynamicColor& nightFull();
const DynamicColor& nightFullRaised();
const DynamicColor& nightInk();
const DynamicColor& nightMuted();
const DynamicColor& nightFaint();
const DynamicColor& nightLine();
const DynamicColor& nightSurface();
const DynamicColor& onNight();
const DynamicColor& onNightInk();
const DynamicColor& tolmGlow();
const DynamicColor& tolmAmber();
const DynamicColor& tolmLive();
const DynamicColor& paper();
const DynamicColor& paperTop();
const DynamicColor& paperBottom();
const DynamicColor& paperWarmGlow();
// The keyboard focus ring, its own colour so it stands out at least 3:1 from what it is
// drawn on: the page's surfaces, and the night surfaces.
const DynamicColor& focusRing();
const DynamicColor& nightFocusRing();
}  // namespace KelmarDesign

// The members by name, for the QML side, which reads them by property name.
namespace KelmarDesignIndex {
struct Entry {
  const char* name;
  const DynamicColor& (*member)();
};
const std::vector<Entry>& entries();
const DynamicColor* find(std::string_view name);
}  // namespace KelmarDesignIndex

}  // namespace kelmar::ui
