// The palette's members hold the literal sRGB values of their tables, aliases share
// their target's instance, and resolution follows the drawing's appearance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ui/Contrast.h"
#include "ui/design/KelmarDesign.h"

namespace kelmar::ui {
namespace {

// Checks a hand-written table of colours against the live palette, reached both by name through
// KelmarDesignIndex and by the accessors of KelmarDesign. The table drives three of the tests:
// values in light and dark, the set of names, and the answer when no appearance is given. The
// other tests name members directly to check shared instances, focus ring contrast and exact
// endpoint or opacity values. The kind of a row decides which checks apply to it, so a palette
// change needs its row changed in the same step. The tests only read the palette, so none relies
// on another having run.
enum class PaletteKind { adaptive, fixed, derived, alias };

// One expected palette member. An alias row leaves both colours as empty placeholders that are
// never compared, and names its target instead. Equal values in one appearance do not make an
// alias: insetSurface has the light values of surface2 but 0.265 against 0.205 for red in the
// dark, so it has a row of its own.
struct Row {
  // Serves as the lookup key in the index as well as the label in failure messages, so it must
  // match the indexed name exactly.
  const char* name;
  PaletteKind kind;
  Rgba light;
  // Fixed and derived rows repeat their light value here, since the test of literals compares both
  // columns for every row that is not an alias.
  Rgba dark;
  // Set on alias rows and null on all others; it is read only after the kind has been checked,
  // because member() builds a string from its argument on failure.
  const char* aliasOf;
};

// The palette's literals, member by member (derived members: base colour and opacity).
const Row kRows[] = {
    {"windowBackground", PaletteKind::alias, {}, {}, "background"},
    {"background", PaletteKind::adaptive, {0.9866, 0.9798, 0.966, 1}, {0.18, 0.18, 0.21, 1}, nullptr},
    {"sidebar", PaletteKind::alias, {}, {}, "surface2"},
    {"surface", PaletteKind::adaptive, {1, 1, 1, 1}, {0.22, 0.22, 0.25, 1}, nullptr},
    {"surface2", PaletteKind::adaptive, {0.9747, 0.9666, 0.9501, 1}, {0.205, 0.205, 0.235, 1}, nullptr},
    {"surface3", PaletteKind::adaptive, {0.9497, 0.9404, 0.9212, 1}, {0.245, 0.245, 0.275, 1}, nullptr},
    {"hover", PaletteKind::adaptive, {0.9379, 0.9272, 0.9054, 1}, {0.27, 0.27, 0.305, 1}, nullptr},
    {"selected", PaletteKind::adaptive, {0.8901, 0.9117, 0.935, 1}, {0.3, 0.315, 0.355, 1}, nullptr},
    {"line", PaletteKind::adaptive, {0.8846, 0.8975, 0.9115, 1}, {0.3, 0.3, 0.335, 1}, nullptr},
    {"lineStrong", PaletteKind::adaptive, {0.8043, 0.8213, 0.8395, 1}, {0.38, 0.38, 0.42, 1}, nullptr},
    {"insetSurface", PaletteKind::adaptive, {0.9747, 0.9666, 0.9501, 1}, {0.265, 0.265, 0.3, 1}, nullptr},
    {"ink", PaletteKind::adaptive, {0.069, 0.1079, 0.1485, 1}, {0.96, 0.955, 0.93, 1}, nullptr},
    {"inkSecondary", PaletteKind::adaptive, {0.2092, 0.2436, 0.2802, 1}, {0.85, 0.845, 0.82, 1}, nullptr},
    {"muted", PaletteKind::adaptive, {0.4139, 0.4366, 0.461, 1}, {0.65, 0.65, 0.685, 1}, nullptr},
    {"faint", PaletteKind::adaptive, {0.5794, 0.5994, 0.6209, 1}, {0.5, 0.5, 0.535, 1}, nullptr},
    {"accent", PaletteKind::alias, {}, {}, "brand"},
    {"accentSoft", PaletteKind::alias, {}, {}, "brandSoft"},
    {"accentInk", PaletteKind::adaptive, {0.1647, 0.2118, 0.5608, 1}, {0.78, 0.82, 1, 1}, nullptr},
    {"accentBorder", PaletteKind::adaptive, {0.7255, 0.7569, 0.9412, 1}, {0.42, 0.45, 0.58, 1}, nullptr},
    {"primaryButtonBackground", PaletteKind::adaptive, {0.069, 0.1079, 0.1485, 1}, {0.47, 0.62, 0.91, 1}, nullptr},
    {"primaryButtonForeground", PaletteKind::adaptive, {0.98, 0.98, 0.98, 1}, {0.12, 0.13, 0.15, 1}, nullptr},
    {"brand", PaletteKind::adaptive, {0.2471, 0.3098, 0.8118, 1}, {0.5, 0.6, 1, 1}, nullptr},
    {"brandHover", PaletteKind::adaptive, {0.2, 0.26, 0.72, 1}, {0.43, 0.53, 0.92, 1}, nullptr},
    {"brandSoft", PaletteKind::adaptive, {0.93, 0.94, 1, 1}, {0.285, 0.3, 0.39, 1}, nullptr},
    {"brandSoftHover", PaletteKind::adaptive, {0.88, 0.895, 0.99, 1}, {0.33, 0.35, 0.45, 1}, nullptr},
    {"onFilled", PaletteKind::adaptive, {1, 1, 1, 1}, {0.0863, 0.1098, 0.149, 1}, nullptr},
    {"brandRing", PaletteKind::adaptive, {0.2471, 0.3098, 0.8118, 0.18}, {0.5, 0.6, 1, 0.22}, nullptr},
    {"ok", PaletteKind::adaptive, {0.2817, 0.6021, 0.4096, 1}, {0.43, 0.78, 0.56, 1}, nullptr},
    {"okSoft", PaletteKind::adaptive, {0.8438, 0.9555, 0.8772, 1}, {0.3, 0.36, 0.32, 1}, nullptr},
    {"okInk", PaletteKind::adaptive, {0, 0.2487, 0.1134, 1}, {0.85, 0.95, 0.87, 1}, nullptr},
    {"okBorder", PaletteKind::adaptive, {0.6883, 0.8548, 0.7407, 1}, {0.42, 0.5, 0.44, 1}, nullptr},
    {"warn", PaletteKind::adaptive, {0.821, 0.5587, 0.209, 1}, {0.9, 0.68, 0.26, 1}, nullptr},
    {"warnSoft", PaletteKind::adaptive, {1, 0.9154, 0.796, 1}, {0.38, 0.32, 0.22, 1}, nullptr},
    {"warnInk", PaletteKind::adaptive, {0.4346, 0.2552, 0, 1}, {0.95, 0.84, 0.52, 1}, nullptr},
    {"warnBorder", PaletteKind::adaptive, {0.88, 0.736, 0.44, 1}, {0.52, 0.44, 0.28, 1}, nullptr},
    {"danger", PaletteKind::adaptive, {0.782, 0.2931, 0.2796, 1}, {0.9, 0.36, 0.3, 1}, nullptr},
    {"dangerSoft", PaletteKind::adaptive, {1, 0.8975, 0.8827, 1}, {0.38, 0.26, 0.25, 1}, nullptr},
    {"dangerText", PaletteKind::adaptive, {0.5246, 0.1513, 0.149, 1}, {0.94, 0.52, 0.46, 1}, nullptr},
    {"dangerBorder", PaletteKind::adaptive, {0.88, 0.63, 0.58, 1}, {0.54, 0.36, 0.34, 1}, nullptr},
    {"night", PaletteKind::adaptive, {0.0824, 0.1059, 0.1804, 1}, {0.1843, 0.2353, 0.4, 1}, nullptr},
    {"nightRaised", PaletteKind::adaptive, {0.1098, 0.1412, 0.251, 1}, {0.2353, 0.2902, 0.4784, 1}, nullptr},
    {"nightEdge", PaletteKind::adaptive, {1, 1, 1, 0.1}, {0.8, 0.8431, 0.9725, 0.22}, nullptr},
    {"nightLift", PaletteKind::adaptive, {0.0824, 0.1059, 0.1804, 0.32}, {0.2471, 0.3098, 0.8118, 0.28}, nullptr},
    {"nightFull", PaletteKind::fixed, {0.0824, 0.1059, 0.1804, 1}, {0.0824, 0.1059, 0.1804, 1}, nullptr},
    {"nightFullRaised", PaletteKind::fixed, {0.1098, 0.1412, 0.251, 1}, {0.1098, 0.1412, 0.251, 1}, nullptr},
    {"nightInk", PaletteKind::fixed, {0.9608, 0.9686, 1, 1}, {0.9608, 0.9686, 1, 1}, nullptr},
    {"nightMuted", PaletteKind::derived, {0.8, 0.8314, 0.9412, 0.78}, {0.8, 0.8314, 0.9412, 0.78}, nullptr},
    {"nightFaint", PaletteKind::derived, {0.8, 0.8314, 0.9412, 0.74}, {0.8, 0.8314, 0.9412, 0.74}, nullptr},
    {"nightLine", PaletteKind::derived, {1, 1, 1, 0.12}, {1, 1, 1, 0.12}, nullptr},
    {"nightSurface", PaletteKind::derived, {1, 1, 1, 0.08}, {1, 1, 1, 0.08}, nullptr},
    {"onNight", PaletteKind::fixed, {0.9569, 0.9647, 0.9882, 1}, {0.9569, 0.9647, 0.9882, 1}, nullptr},
    {"onNightInk", PaletteKind::fixed, {0.0784, 0.102, 0.1804, 1}, {0.0784, 0.102, 0.1804, 1}, nullptr},
    {"tolmGlow", PaletteKind::fixed, {0.8, 0.8431, 0.9725, 1}, {0.8, 0.8431, 0.9725, 1}, nullptr},
    {"tolmAmber", PaletteKind::fixed, {0.949, 0.7843, 0.4745, 1}, {0.949, 0.7843, 0.4745, 1}, nullptr},
    {"tolmLive", PaletteKind::fixed, {0.6235, 0.8902, 0.7216, 1}, {0.6235, 0.8902, 0.7216, 1}, nullptr},
    {"paper", PaletteKind::fixed, {0.949, 0.9412, 0.9216, 1}, {0.949, 0.9412, 0.9216, 1}, nullptr},
    {"paperTop", PaletteKind::fixed, {0.9725, 0.9686, 0.949, 1}, {0.9725, 0.9686, 0.949, 1}, nullptr},
    {"paperBottom", PaletteKind::fixed, {0.9098, 0.902, 0.8627, 1}, {0.9098, 0.902, 0.8627, 1}, nullptr},
    {"paperWarmGlow", PaletteKind::fixed, {0.8392, 0.6196, 0.2902, 1}, {0.8392, 0.6196, 0.2902, 1}, nullptr},
    {"focusRing", PaletteKind::adaptive, {0.2471, 0.3098, 0.8118, 1}, {0.58, 0.67, 1, 1}, nullptr},
    {"nightFocusRing", PaletteKind::fixed, {0.62, 0.69, 1, 1}, {0.62, 0.69, 1, 1}, nullptr},
};

// Looks a member up by name and returns the index's own instance rather than a copy, which is what
// lets callers compare addresses. An unknown name throws, and GoogleTest reports that as a failure
// of the running test with the name in the message, instead of a null pointer being dereferenced.
const DynamicColor& member(const char* name) {
  const DynamicColor* found = KelmarDesignIndex::find(name);
  if (!found) throw std::runtime_error(std::string("no palette member ") + name);
  return *found;
}

TEST(KelmarPalette, EveryMemberResolvesToItsLiteralsInBothAppearances) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    const DynamicColor& colour = member(row.name);
    // For an alias, identity is the whole check: the sidebar row only has to give the address of
    // surface2, whose own row then checks the values for both.
    if (row.kind == PaletteKind::alias) {
      const DynamicColor& target = member(row.aliasOf);
      EXPECT_EQ(&colour, &target) << "an alias shares its target's instance";
      // Without this the empty colours of the alias row would be compared with the target's real
      // ones.
      continue;
    }
    EXPECT_EQ(colour.resolve(Appearance::light), row.light);
    EXPECT_EQ(colour.resolve(Appearance::dark), row.dark);
    // Guards the table as well as the palette: a fixed or derived row typed with two different
    // columns could match a palette with the same slip above, but fails here. Adaptive members are
    // not required to differ.
    if (row.kind != PaletteKind::adaptive) {
      EXPECT_EQ(colour.resolve(Appearance::light), colour.resolve(Appearance::dark));
    }
  }
}

// Comparing the two sets fails in both directions, for a member added without a row and for a row
// whose member is gone. Sets drop duplicates, so a name listed twice goes unnoticed here.
TEST(KelmarPalette, HasExactlyTheTabledMembers) {
  std::set<std::string> tabled;
  for (const Row& row : kRows) tabled.insert(row.name);
  std::set<std::string> indexed;
  for (const auto& entry : KelmarDesignIndex::entries()) indexed.insert(entry.name);
  EXPECT_EQ(indexed, tabled);
  // The fixed count catches a name removed from the table and the index together, which the set
  // comparison would accept. Adding or removing a member means changing this number too.
  EXPECT_EQ(tabled.size(), 61u);
  // A name outside the palette gives null, not some fallback colour; member() and the contrast
  // test rely on that.
  EXPECT_EQ(KelmarDesignIndex::find("clear"), nullptr);
}

TEST(KelmarPalette, AnAppearanceMatchingNeitherResolvesToLight) {
  for (const Row& row : kRows) {
    const DynamicColor& colour = member(row.name);
    EXPECT_EQ(colour.resolve(std::nullopt), colour.resolve(Appearance::light)) << row.name;
  }
  // Pins the result to literals, since the loop would also pass if both calls went wrong in the
  // same way; the dark brand would give 0.5, 0.6, 1. The extra parentheses keep the macro from
  // splitting its argument at the commas inside the braces.
  EXPECT_EQ(KelmarDesign::brand().resolve(std::nullopt), (Rgba{0.2471, 0.3098, 0.8118, 1}));
}

TEST(KelmarPalette, AliasReadFirstMakesItsTargetOnceAndSharesIt) {
  // accentSoft is read nowhere before this test in this process.
  const DynamicColor& alias = KelmarDesign::accentSoft();
  // Addresses are compared, not values, because two separate instances with equal colours would
  // pass a comparison of values.
  const DynamicColor& target = KelmarDesign::brandSoft();
  EXPECT_EQ(&alias, &target);
  EXPECT_EQ(&KelmarDesign::brandSoft(), &target) << "made once";
  for (Appearance appearance : {Appearance::light, Appearance::dark}) {
    EXPECT_EQ(alias.resolve(appearance), target.resolve(appearance));
  }
  // These three and accentSoft above are all the alias rows of the table, here checked through the
  // accessors instead of the index.
  EXPECT_EQ(&KelmarDesign::windowBackground(), &KelmarDesign::background());
  EXPECT_EQ(&KelmarDesign::sidebar(), &KelmarDesign::surface2());
  EXPECT_EQ(&KelmarDesign::accent(), &KelmarDesign::brand());
}

// The focus ring stands out at least 3:1 from every surface it is drawn on, in each
// appearance it is drawn there: the page's ring on the page's surfaces; the night ring
// on the night surfaces (Home's cards, the advisory card, the update overlay). Paper is
// painted only while its window is light (the brand ground, the component overlay, the
// recent runs box, all of which turn to the night surfaces in the dark), so a ring meets
// paper in the light only; the page's ring meets those night surfaces in the dark only.
TEST(KelmarPalette, TheFocusRingStandsOutThreeToOneOnEverySurface) {
  const std::vector<Appearance> both = {Appearance::light, Appearance::dark};
  const std::vector<Appearance> light = {Appearance::light};
  const std::vector<Appearance> dark = {Appearance::dark};
  // A ring may have several entries, because each entry applies all its appearances to all its
  // surfaces. That is why focusRing is split into three: its page surfaces count in both
  // appearances, paper in light only and the night surfaces in dark only.
  const struct {
    const char* ring;
    std::vector<const char*> surfaces;
    std::vector<Appearance> appearances;
  } uses[] = {
      {"focusRing",
       {"windowBackground", "background", "sidebar", "surface", "surface2", "surface3", "hover", "selected", "insetSurface"},
       both},
      {"nightFocusRing", {"night", "nightRaised", "nightFull", "nightFullRaised"}, both},
      // The component overlay's buttons and the recent runs box's controls.
      {"focusRing", {"paper", "paperTop", "paperBottom"}, light},
      {"focusRing", {"night", "nightFull", "nightFullRaised"}, dark},
  };
  // The entries expand to 32 pairs: 9 surfaces twice, 4 twice, then 3 and 3 once each.
  for (const auto& use : uses)
    for (const char* surface : use.surfaces)
      for (const Appearance appearance : use.appearances) {
        const DynamicColor* ring = KelmarDesignIndex::find(use.ring);
        const DynamicColor* under = KelmarDesignIndex::find(surface);
        // These stop the test because both pointers are dereferenced next, while the ratio below
        // uses EXPECT so that one run lists every pair that falls short.
        ASSERT_NE(ring, nullptr);
        ASSERT_NE(under, nullptr) << surface;
        // Both colours are resolved for the same appearance. Every ring and surface listed is
        // opaque, so the resolved values are what is seen; a translucent member such as
        // nightSurface, at 0.08, would take most of its colour from whatever lies beneath it.
        const double ratio = testing::contrast(ring->resolve(appearance), under->resolve(appearance));
        EXPECT_GE(ratio, 3.0) << use.ring << " on " << surface << (appearance == Appearance::dark ? " (dark)" : " (light)");
      }
}

TEST(KelmarPalette, EdgeValuesAreExact) {
  EXPECT_EQ(KelmarDesign::surface().resolve(Appearance::light), (Rgba{1, 1, 1, 1}));
  // Zero and one are exact in floating point, so a channel at the end of its range must come back
  // untouched, with no tolerance.
  EXPECT_EQ(KelmarDesign::okInk().resolve(Appearance::light).red, 0.0);
  EXPECT_EQ(KelmarDesign::warnInk().resolve(Appearance::light).blue, 0.0);
  const struct {
    // A reference to the palette's own instance, so the table copies no colours.
    const DynamicColor& colour;
    double light;
    double dark;
  } alphas[] = {
      {KelmarDesign::brandRing(), 0.18, 0.22},
      {KelmarDesign::nightEdge(), 0.1, 0.22},
      {KelmarDesign::nightLift(), 0.32, 0.28},
      {KelmarDesign::nightMuted(), 0.78, 0.78},
      {KelmarDesign::nightFaint(), 0.74, 0.74},
      {KelmarDesign::nightLine(), 0.12, 0.12},
      {KelmarDesign::nightSurface(), 0.08, 0.08},
  };
  // Opacity is compared exactly, which works only while it is held in double precision: 0.18
  // stored as a float and widened again no longer equals the literal 0.18. The derived members
  // expect the same opacity in both appearances, while the three adaptive ones change, brandRing
  // from 0.18 to 0.22.
  for (const auto& row : alphas) {
    EXPECT_EQ(row.colour.resolve(Appearance::light).alpha, row.light);
    EXPECT_EQ(row.colour.resolve(Appearance::dark).alpha, row.dark);
  }
}

}  // namespace
}  // namespace kelmar::ui
