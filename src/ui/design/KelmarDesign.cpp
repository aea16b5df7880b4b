/*
 * Defines the palette's colours and a table that finds them by name. An accessor builds its light
 * and dark pair in a function-local static on first call and returns a reference to that one
 * object; a few accessors bind to another member's object instead. The helpers at the top make the
 * pairs: rgb gives an opaque value, withAlpha sets an opacity, and adaptive, fixed and derived
 * turn values into members. entries pairs names with accessors, and find scans that table and
 * calls the accessor that matches. Nothing here chooses between light and dark: that happens when
 * a caller resolves the colour.
 */
#include "ui/design/KelmarDesign.h"

namespace kelmar::ui::KelmarDesign {
namespace {

// Components run from 0 to 1, not 0 to 255, and nothing checks the range.
constexpr Rgba rgb(double red, double green, double blue) { return Rgba{red, green, blue, 1.0}; }
// Replaces the alpha instead of multiplying it, so an opacity the colour already had is lost.
constexpr Rgba withAlpha(Rgba colour, double alpha) { return Rgba{colour.red, colour.green, colour.blue, alpha}; }

// The function-local statics below are the one-time initialisation: thread-safe, made
// on first read, never released.
DynamicColor adaptive(Rgba light, Rgba dark) { return DynamicColor(light, dark); }
// DynamicColor cannot be copied, so these helpers have to return a freshly constructed value
// directly, which is then built in place in the caller's static. Putting it in a named local first
// would not compile.
DynamicColor fixed(Rgba value) { return DynamicColor(value, value); }
// A fixed base with an opacity.
DynamicColor derived(Rgba base, double opacity) { return fixed(withAlpha(base, opacity)); }

}  // namespace

// Shares background's instance.
const DynamicColor& windowBackground() {
  // The static is a reference, bound on the first call, which also creates background's colour if
  // nothing has read it yet. Both names give the same address, so a change to background's values
  // changes this one too.
  static const DynamicColor& colour = background();
  return colour;
}
const DynamicColor& background() {
  // The surfaces form a ladder. By their red component the dark values rise: background 0.18,
  // surface2 0.205, surface 0.22, surface3 0.245, hover 0.27, selected 0.3. The light values fall
  // from surface at 1 through background 0.9866, surface2 0.9747, surface3 0.9497 and hover 0.9379
  // to selected 0.8901. When changing one step, keep it apart from its neighbours in both
  // appearances.
  static const DynamicColor colour = adaptive(rgb(0.9866, 0.9798, 0.966), rgb(0.18, 0.18, 0.21));
  return colour;
}
// Shares surface2's instance.
const DynamicColor& sidebar() {
  static const DynamicColor& colour = surface2();
  return colour;
}
const DynamicColor& surface() {
  static const DynamicColor colour = adaptive(rgb(1, 1, 1), rgb(0.22, 0.22, 0.25));
  return colour;
}
const DynamicColor& surface2() {
  static const DynamicColor colour = adaptive(rgb(0.9747, 0.9666, 0.9501), rgb(0.205, 0.205, 0.235));
  return colour;
}
const DynamicColor& surface3() {
  static const DynamicColor colour = adaptive(rgb(0.9497, 0.9404, 0.9212), rgb(0.245, 0.245, 0.275));
  return colour;
}
const DynamicColor& hover() {
  static const DynamicColor colour = adaptive(rgb(0.9379, 0.9272, 0.9054), rgb(0.27, 0.27, 0.305));
  return colour;
}
const DynamicColor& selected() {
  static const DynamicColor colour = adaptive(rgb(0.8901, 0.9117, 0.935), rgb(0.3, 0.315, 0.355));
  return colour;
}
const DynamicColor& line() {
  static const DynamicColor colour = adaptive(rgb(0.8846, 0.8975, 0.9115), rgb(0.3, 0.3, 0.335));
  return colour;
}
const DynamicColor& lineStrong() {
  static const DynamicColor colour = adaptive(rgb(0.8043, 0.8213, 0.8395), rgb(0.38, 0.38, 0.42));
  return colour;
}
const DynamicColor& insetSurface() {
  // The light value equals surface2's, but the dark one is lighter (0.265 against 0.205), so this
  // needs an instance of its own and cannot share surface2's as sidebar does.
  static const DynamicColor colour = adaptive(rgb(0.9747, 0.9666, 0.9501), rgb(0.265, 0.265, 0.3));
  return colour;
}
const DynamicColor& ink() {
  // First of four text strengths that move toward the background in both appearances: ink,
  // inkSecondary, muted, faint. In red that is 0.069, 0.2092, 0.4139, 0.5794 in light and 0.96,
  // 0.85, 0.65, 0.5 in dark.
  static const DynamicColor colour = adaptive(rgb(0.069, 0.1079, 0.1485), rgb(0.96, 0.955, 0.93));
  return colour;
}
const DynamicColor& inkSecondary() {
  static const DynamicColor colour = adaptive(rgb(0.2092, 0.2436, 0.2802), rgb(0.85, 0.845, 0.82));
  return colour;
}
const DynamicColor& muted() {
  static const DynamicColor colour = adaptive(rgb(0.4139, 0.4366, 0.461), rgb(0.65, 0.65, 0.685));
  return colour;
}
const DynamicColor& faint() {
  static const DynamicColor colour = adaptive(rgb(0.5794, 0.5994, 0.6209), rgb(0.5, 0.5, 0.535));
  return colour;
}
// Shares brand's instance.
const DynamicColor& accent() {
  static const DynamicColor& colour = brand();
  return colour;
}
// Shares brandSoft's instance.
const DynamicColor& accentSoft() {
  static const DynamicColor& colour = brandSoft();
  return colour;
}
const DynamicColor& accentInk() {
  static const DynamicColor colour = adaptive(rgb(0.1647, 0.2118, 0.5608), rgb(0.78, 0.82, 1));
  return colour;
}
const DynamicColor& accentBorder() {
  static const DynamicColor colour = adaptive(rgb(0.7255, 0.7569, 0.9412), rgb(0.42, 0.45, 0.58));
  return colour;
}
const DynamicColor& primaryButtonBackground() {
  // Repeats ink's light value but turns blue in dark, where ink itself is nearly white.
  static const DynamicColor colour = adaptive(rgb(0.069, 0.1079, 0.1485), rgb(0.47, 0.62, 0.91));
  return colour;
}
const DynamicColor& primaryButtonForeground() {
  // Flips from near white to near black because the button's background goes from dark to light
  // between the appearances; change the two members together.
  static const DynamicColor colour = adaptive(rgb(0.98, 0.98, 0.98), rgb(0.12, 0.13, 0.15));
  return colour;
}
const DynamicColor& brand() {
  // These literals are written out again in brandRing (both values), in focusRing's light value
  // and in nightLift's dark value. Editing them here does not update those copies.
  static const DynamicColor colour = adaptive(rgb(0.2471, 0.3098, 0.8118), rgb(0.5, 0.6, 1));
  return colour;
}
const DynamicColor& brandHover() {
  // Darker than brand in both appearances, unlike brandSoftHover, which is darker than brandSoft
  // in light but lighter than it in dark.
  static const DynamicColor colour = adaptive(rgb(0.2, 0.26, 0.72), rgb(0.43, 0.53, 0.92));
  return colour;
}
const DynamicColor& brandSoft() {
  static const DynamicColor colour = adaptive(rgb(0.93, 0.94, 1), rgb(0.285, 0.3, 0.39));
  return colour;
}
const DynamicColor& brandSoftHover() {
  static const DynamicColor colour = adaptive(rgb(0.88, 0.895, 0.99), rgb(0.33, 0.35, 0.45));
  return colour;
}
const DynamicColor& onFilled() {
  // White in light and near black in dark, following fills such as brand, which get lighter in
  // dark.
  static const DynamicColor colour = adaptive(rgb(1, 1, 1), rgb(0.0863, 0.1098, 0.149));
  return colour;
}
const DynamicColor& brandRing() {
  // Brand's two values made translucent, so the result depends on what lies beneath. Painted over
  // white, the light value's red comes to 0.18 * 0.2471 + 0.82 * 1, about 0.86.
  static const DynamicColor colour = adaptive(withAlpha(rgb(0.2471, 0.3098, 0.8118), 0.18), withAlpha(rgb(0.5, 0.6, 1), 0.22));
  return colour;
}
const DynamicColor& ok() {
  static const DynamicColor colour = adaptive(rgb(0.2817, 0.6021, 0.4096), rgb(0.43, 0.78, 0.56));
  return colour;
}
const DynamicColor& okSoft() {
  static const DynamicColor colour = adaptive(rgb(0.8438, 0.9555, 0.8772), rgb(0.3, 0.36, 0.32));
  return colour;
}
const DynamicColor& okInk() {
  // Reverses with okSoft: dark green where okSoft is pale, pale green where okSoft is dark.
  // warnInk and warnSoft are paired the same way.
  static const DynamicColor colour = adaptive(rgb(0, 0.2487, 0.1134), rgb(0.85, 0.95, 0.87));
  return colour;
}
const DynamicColor& okBorder() {
  static const DynamicColor colour = adaptive(rgb(0.6883, 0.8548, 0.7407), rgb(0.42, 0.5, 0.44));
  return colour;
}
const DynamicColor& warn() {
  static const DynamicColor colour = adaptive(rgb(0.821, 0.5587, 0.209), rgb(0.9, 0.68, 0.26));
  return colour;
}
const DynamicColor& warnSoft() {
  static const DynamicColor colour = adaptive(rgb(1, 0.9154, 0.796), rgb(0.38, 0.32, 0.22));
  return colour;
}
const DynamicColor& warnInk() {
  static const DynamicColor colour = adaptive(rgb(0.4346, 0.2552, 0), rgb(0.95, 0.84, 0.52));
  return colour;
}
const DynamicColor& warnBorder() {
  static const DynamicColor colour = adaptive(rgb(0.88, 0.736, 0.44), rgb(0.52, 0.44, 0.28));
  return colour;
}
const DynamicColor& danger() {
  static const DynamicColor colour = adaptive(rgb(0.782, 0.2931, 0.2796), rgb(0.9, 0.36, 0.3));
  return colour;
}
const DynamicColor& dangerSoft() {
  static const DynamicColor colour = adaptive(rgb(1, 0.8975, 0.8827), rgb(0.38, 0.26, 0.25));
  return colour;
}
const DynamicColor& dangerText() {
  // Plays toward dangerSoft the part that okInk plays toward okSoft, although its name ends
  // differently; a lookup for dangerInk finds nothing.
  static const DynamicColor colour = adaptive(rgb(0.5246, 0.1513, 0.149), rgb(0.94, 0.52, 0.46));
  return colour;
}
const DynamicColor& dangerBorder() {
  static const DynamicColor colour = adaptive(rgb(0.88, 0.63, 0.58), rgb(0.54, 0.36, 0.34));
  return colour;
}
const DynamicColor& night() {
  // Dark in both appearances. The dark value is the lighter of the two, so the panel still stands
  // out from a page whose background is itself dark.
  static const DynamicColor colour = adaptive(rgb(0.0824, 0.1059, 0.1804), rgb(0.1843, 0.2353, 0.4));
  return colour;
}
const DynamicColor& nightRaised() {
  static const DynamicColor colour = adaptive(rgb(0.1098, 0.1412, 0.251), rgb(0.2353, 0.2902, 0.4784));
  return colour;
}
const DynamicColor& nightEdge() {
  // The light value is translucent white; the dark one is tolmGlow's colour at 22 percent.
  static const DynamicColor colour = adaptive(withAlpha(rgb(1, 1, 1), 0.1), withAlpha(rgb(0.8, 0.8431, 0.9725), 0.22));
  return colour;
}
const DynamicColor& nightLift() {
  // Two different bases: night's light value at 0.32 in light, brand's light value at 0.28 in
  // dark.
  static const DynamicColor colour = adaptive(withAlpha(rgb(0.0824, 0.1059, 0.1804), 0.32), withAlpha(rgb(0.2471, 0.3098, 0.8118), 0.28));
  return colour;
}
const DynamicColor& nightFull() {
  // Holds night's light value in both appearances, and nightFullRaised does the same with
  // nightRaised's. The literals are repeated, so keep each pair in step.
  static const DynamicColor colour = fixed(rgb(0.0824, 0.1059, 0.1804));
  return colour;
}
const DynamicColor& nightFullRaised() {
  static const DynamicColor colour = fixed(rgb(0.1098, 0.1412, 0.251));
  return colour;
}
const DynamicColor& nightInk() {
  static const DynamicColor colour = fixed(rgb(0.9608, 0.9686, 1));
  return colour;
}
const DynamicColor& nightMuted() {
  // Shares its base with nightFaint and differs only in opacity. Over nightFull the red comes to
  // 0.78 * 0.8 + 0.22 * 0.0824, about 0.64, against about 0.61 for nightFaint.
  static const DynamicColor colour = derived(rgb(0.8, 0.8314, 0.9412), 0.78);
  return colour;
}
const DynamicColor& nightFaint() {
  static const DynamicColor colour = derived(rgb(0.8, 0.8314, 0.9412), 0.74);
  return colour;
}
const DynamicColor& nightLine() {
  // White at 12 percent lightens whatever night colour is beneath it, so one value serves both
  // night and nightRaised; nightSurface works the same way at 8 percent.
  static const DynamicColor colour = derived(rgb(1, 1, 1), 0.12);
  return colour;
}
const DynamicColor& nightSurface() {
  static const DynamicColor colour = derived(rgb(1, 1, 1), 0.08);
  return colour;
}
const DynamicColor& onNight() {
  static const DynamicColor colour = fixed(rgb(0.9569, 0.9647, 0.9882));
  return colour;
}
const DynamicColor& onNightInk() {
  static const DynamicColor colour = fixed(rgb(0.0784, 0.102, 0.1804));
  return colour;
}
const DynamicColor& tolmGlow() {
  static const DynamicColor colour = fixed(rgb(0.8, 0.8431, 0.9725));
  return colour;
}
const DynamicColor& tolmAmber() {
  static const DynamicColor colour = fixed(rgb(0.949, 0.7843, 0.4745));
  return colour;
}
const DynamicColor& tolmLive() {
  static const DynamicColor colour = fixed(rgb(0.6235, 0.8902, 0.7216));
  return colour;
}
const DynamicColor& paper() {
  // Lies between paperTop and paperBottom: red runs 0.9725, 0.949, 0.9098 from top to bottom.
  static const DynamicColor colour = fixed(rgb(0.949, 0.9412, 0.9216));
  return colour;
}
const DynamicColor& paperTop() {
  static const DynamicColor colour = fixed(rgb(0.9725, 0.9686, 0.949));
  return colour;
}
const DynamicColor& paperBottom() {
  static const DynamicColor colour = fixed(rgb(0.9098, 0.902, 0.8627));
  return colour;
}
const DynamicColor& paperWarmGlow() {
  static const DynamicColor colour = fixed(rgb(0.8392, 0.6196, 0.2902));
  return colour;
}
const DynamicColor& focusRing() {
  // The dark value is lighter than brand's so that it keeps its contrast on the lighter dark
  // surfaces: on selected's dark value it reaches about 3.6:1. Recheck the ratio when either this
  // or a surface changes.
  static const DynamicColor colour = adaptive(rgb(0.2471, 0.3098, 0.8118), rgb(0.58, 0.67, 1));
  return colour;
}
const DynamicColor& nightFocusRing() {
  // One value has to serve both appearances. The harder case is nightRaised's lighter dark value,
  // where it still reaches about 4.1:1.
  static const DynamicColor colour = fixed(rgb(0.62, 0.69, 1));
  return colour;
}
}  // namespace kelmar::ui::KelmarDesign

namespace kelmar::ui::KelmarDesignIndex {

// A new accessor compiles without a row here, but find then returns null for its name. Each row's
// text has to be spelled like its accessor, since nothing else ties the two together.
const std::vector<Entry>& entries() {
  // The rows hold function pointers, so building the table creates no colour; a colour is made
  // when its accessor is first called.
  static const std::vector<Entry> all = {
      {"windowBackground", &KelmarDesign::windowBackground},
      {"background", &KelmarDesign::background},
      {"sidebar", &KelmarDesign::sidebar},
      {"surface", &KelmarDesign::surface},
      {"surface2", &KelmarDesign::surface2},
      {"surface3", &KelmarDesign::surface3},
      {"hover", &KelmarDesign::hover},
      {"selected", &KelmarDesign::selected},
      {"line", &KelmarDesign::line},
      {"lineStrong", &KelmarDesign::lineStrong},
      {"insetSurface", &KelmarDesign::insetSurface},
      {"ink", &KelmarDesign::ink},
      {"inkSecondary", &KelmarDesign::inkSecondary},
      {"muted", &KelmarDesign::muted},
      {"faint", &KelmarDesign::faint},
      {"accent", &KelmarDesign::accent},
      {"accentSoft", &KelmarDesign::accentSoft},
      {"accentInk", &KelmarDesign::accentInk},
      {"accentBorder", &KelmarDesign::accentBorder},
      {"primaryButtonBackground", &KelmarDesign::primaryButtonBackground},
      {"primaryButtonForeground", &KelmarDesign::primaryButtonForeground},
      {"brand", &KelmarDesign::brand},
      {"brandHover", &KelmarDesign::brandHover},
      {"brandSoft", &KelmarDesign::brandSoft},
      {"brandSoftHover", &KelmarDesign::brandSoftHover},
      {"onFilled", &KelmarDesign::onFilled},
      {"brandRing", &KelmarDesign::brandRing},
      {"ok", &KelmarDesign::ok},
      {"okSoft", &KelmarDesign::okSoft},
      {"okInk", &KelmarDesign::okInk},
      {"okBorder", &KelmarDesign::okBorder},
      {"warn", &KelmarDesign::warn},
      {"warnSoft", &KelmarDesign::warnSoft},
      {"warnInk", &KelmarDesign::warnInk},
      {"warnBorder", &KelmarDesign::warnBorder},
      {"danger", &KelmarDesign::danger},
      {"dangerSoft", &KelmarDesign::dangerSoft},
      {"dangerText", &KelmarDesign::dangerText},
      {"dangerBorder", &KelmarDesign::dangerBorder},
      {"night", &KelmarDesign::night},
      {"nightRaised", &KelmarDesign::nightRaised},
      {"nightEdge", &KelmarDesign::nightEdge},
      {"nightLift", &KelmarDesign::nightLift},
      {"nightFull", &KelmarDesign::nightFull},
      {"nightFullRaised", &KelmarDesign::nightFullRaised},
      {"nightInk", &KelmarDesign::nightInk},
      {"nightMuted", &KelmarDesign::nightMuted},
      {"nightFaint", &KelmarDesign::nightFaint},
      {"nightLine", &KelmarDesign::nightLine},
      {"nightSurface", &KelmarDesign::nightSurface},
      {"onNight", &KelmarDesign::onNight},
      {"onNightInk", &KelmarDesign::onNightInk},
      {"tolmGlow", &KelmarDesign::tolmGlow},
      {"tolmAmber", &KelmarDesign::tolmAmber},
      {"tolmLive", &KelmarDesign::tolmLive},
      {"paper", &KelmarDesign::paper},
      {"paperTop", &KelmarDesign::paperTop},
      {"paperBottom", &KelmarDesign::paperBottom},
      {"paperWarmGlow", &KelmarDesign::paperWarmGlow},
      {"focusRing", &KelmarDesign::focusRing},
      {"nightFocusRing", &KelmarDesign::nightFocusRing},
  };
  return all;
}

// Compares whole names, case included, one row after another. The pointer refers to the accessor's
// static object, so callers may keep it but must not delete it. Shared members give equal
// pointers: "sidebar" and "surface2" find the same object.
const DynamicColor* find(std::string_view name) {
  for (const Entry& entry : entries()) {
    if (name == entry.name) return &entry.member();
  }
  // An unknown or empty name ends here, so callers need to test the result before resolving it.
  return nullptr;
}

}  // namespace kelmar::ui::KelmarDesignIndex

