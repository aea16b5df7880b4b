// The icons' geometry on their 16-unit grid, and the platform symbol mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "ui/design/KelmarIcons.h"

namespace kelmar::ui {
namespace {
namespace icons_test {

using Kind = KelmarPrototypeIconKind;
using C = IconCommand::Kind;

// The table pins names to enum order: position i serves as the enum value and as the index, so a
// kind added in the middle shifts every later entry and must be added here at the same place.
TEST(KelmarIcons, AllKindsInOrderWithNames) {
  const char* names[] = {"home", "compatibility", "settings", "updates", "stethoscope", "external", "plus", "search",
                         "game", "doc", "copy", "folder", "refresh", "download", "upload", "check",
                         "play", "stop", "x", "warn", "layout", "lock",
                         "envelope", "envelopeBadge", "eye", "eyeSlash", "appleLogo", "arrowLeft", "arrowRight",
                         "infoCircle", "link", "listBullet", "arrowUpArrowDown", "wrench", "keyboard", "arrowDown",
                         "chevronRight", "chevronDown", "signOut", "display", "pauseCircle", "layers", "clock",
                         "speedometer", "warnCircle", "chevronLeft", "shieldCheck", "chevronUp"};
  // The bound is the enum's count, not the table's length, so names needs an entry for each of the
  // kinds before this loop can read it.
  for (int i = 0; i < kIconKindCount; ++i) {
    EXPECT_EQ(iconKindName(static_cast<Kind>(i)), names[i]);
    // The lookup back from the name must land on the same kind, which also rules out two kinds
    // sharing one name.
    EXPECT_EQ(iconKind(names[i]), static_cast<Kind>(i));
    EXPECT_FALSE(iconDrawing(static_cast<Kind>(i), 16).paths.empty()) << names[i];
  }
  // An unknown name yields no kind rather than falling back to some default icon.
  EXPECT_EQ(iconKind("House"), std::nullopt);
}

TEST(KelmarIcons, SixteenPointsDrawOnTheGridAndThirtyTwoDoubleIt) {
  const IconDrawing small = iconDrawing(Kind::home, 16);
  EXPECT_EQ(small.lineWidth, 1.5);
  ASSERT_EQ(small.paths.size(), 1u);
  // This reference points into small, so the drawing has to stay in a named variable; bound
  // straight to a call's temporary it would dangle on the next line.
  const auto& commands = small.paths[0].commands;
  ASSERT_GE(commands.size(), 5u);
  EXPECT_EQ(commands[0].points[0], (IconPoint{2.5, 7.5}));
  // The first corner: from (13.5, 13) to (12.5, 14) through the controls on its sides.
  ASSERT_EQ(commands[4].kind, C::cubic);
  // The corner point is (13.5, 14) and the radius 1. Each control sits 0.55 of the radius from its
  // end of the curve towards that point: 13 + 0.55 = 13.55 here, 12.5 + 0.55 = 13.05 for the next
  // one.
  EXPECT_EQ(commands[4].points[0], (IconPoint{13.5, 13.55}));
  EXPECT_EQ(commands[4].points[1], (IconPoint{13.05, 14}));
  EXPECT_EQ(commands[4].points[2], (IconPoint{12.5, 14}));
  // The 43 characters stop inside the first cubic control, so this checks command letters, spacing
  // and whole numbers printed without decimals, not the rest of the outline.
  EXPECT_EQ(small.paths[0].svg().substr(0, 43), "M 2.5 7.5 L 8 3 L 13.5 7.5 L 13.5 13 C 13.5");

  const IconDrawing large = iconDrawing(Kind::home, 32);
  EXPECT_EQ(large.lineWidth, 3);
  // Twice the 16-point values: 13.5 becomes 27 and 13.55 becomes 27.1.
  EXPECT_EQ(large.paths[0].commands[4].points[0], (IconPoint{27, 27.1}));
  EXPECT_EQ(large.paths[0].commands[4].points[1], (IconPoint{26.1, 28}));
}

TEST(KelmarIcons, CornersContinueTheSideTheyComeFrom) {
  // game: the second corner follows a horizontal edge, so its corner point is (13, 3.5).
  const IconDrawing gameDrawing = iconDrawing(Kind::game, 16);
  const auto& game = gameDrawing.paths[0].commands;
  ASSERT_EQ(game[1].kind, C::cubic);
  // With radius 2 the controls lie 1.1 from the ends: 5.5 - 1.1 = 4.4.
  EXPECT_EQ(game[1].points[0], (IconPoint{3, 4.4}));   // first corner, rising from (3, 5.5)
  EXPECT_EQ(game[1].points[1], (IconPoint{3.9, 3.5}));
  ASSERT_EQ(game[3].kind, C::cubic);
  // The curve runs from (11, 3.5) to (13, 5.5). Taking (11, 5.5) as the corner point instead would
  // fit the same ends but bend the outline inwards, which these two controls catch.
  EXPECT_EQ(game[3].points[0], (IconPoint{12.1, 3.5}));
  EXPECT_EQ(game[3].points[1], (IconPoint{13, 4.4}));
  // folder starts on a corner: rising along its left side.
  const IconDrawing folderDrawing = iconDrawing(Kind::folder, 16);
  const auto& folder = folderDrawing.paths[0].commands;
  // Radius 1 around the corner point (2, 3): the controls are 0.45 short of it on either side.
  EXPECT_EQ(folder[1].points[0], (IconPoint{2, 3.45}));
  EXPECT_EQ(folder[1].points[1], (IconPoint{2.45, 3}));
}

TEST(KelmarIcons, GearHasThirtyTwoPointsAndEightTeeth) {
  const IconDrawing gear = iconDrawing(Kind::settings, 16);
  const auto& commands = gear.paths[0].commands;
  EXPECT_NEAR(commands[0].points[0].x, 8, 1e-12);
  // The outline starts straight above the centre on the inner radius: 8 - 4.9 = 3.1. Rounding in
  // the computed points is why this test compares with a tolerance.
  EXPECT_NEAR(commands[0].points[0].y, 3.1, 1e-12);
  int outer = 0;
  for (int k = 0; k < 32; ++k) {
    const IconPoint p = commands[k].points[0];
    const double radius = std::hypot(p.x - 8, p.y - 8);
    // A point that is not on the outer radius must be on the inner one, so the count of 16 below
    // leaves exactly 16 inner points.
    if (std::abs(radius - 6.3) < 1e-9) ++outer;
    else EXPECT_NEAR(radius, 4.9, 1e-9) << k;
  }
  EXPECT_EQ(outer, 16) << "two outer points per tooth";
  EXPECT_EQ(commands[32].kind, C::close);
}

TEST(KelmarIcons, OnlyPlayAndStopUseASecondStrengthAndFewFill) {
  for (int i = 0; i < kIconKindCount; ++i) {
    const Kind kind = static_cast<Kind>(i);
    const IconDrawing drawing = iconDrawing(kind, 16);
    // Both flags are compared for equality below, so an icon that loses its fill or fading fails
    // just like one that gains it.
    const bool faded = kind == Kind::play || kind == Kind::stop;
    // The apple mark and the envelope's badge are solid shapes, as the symbols are.
    const bool filling = faded || kind == Kind::appleLogo || kind == Kind::envelopeBadge;
    bool anyFill = false;
    bool anyFaded = false;
    for (const IconPath& path : drawing.paths) {
      anyFill = anyFill || path.paint == IconPath::Paint::fill;
      // One path with an opacity other than exactly 1.0 marks the whole icon as faded.
      anyFaded = anyFaded || path.opacity != 1.0;
    }
    EXPECT_EQ(anyFill, filling) << iconKindName(kind);
    EXPECT_EQ(anyFaded, faded) << iconKindName(kind);
  }
  const IconDrawing play = iconDrawing(Kind::play, 16);
  ASSERT_EQ(play.paths.size(), 2u);
  EXPECT_EQ(play.paths[0].opacity, 0.72);
  // The triangle is symmetric about the grid's middle line: 5.1 and 10.9 are both 2.9 from y = 8.
  EXPECT_EQ(play.paths[1].svg(), "M 6.4 5.1 L 11.1 8 L 6.4 10.9 Z");
}

TEST(KelmarIcons, DotsAreShortSegmentsAndTheShackleArcsOverTheTop) {
  const std::string game = iconDrawing(Kind::game, 16).paths[0].svg();
  // The dots are part of a longer path, so the text is searched for rather than compared whole.
  EXPECT_NE(game.find("M 10 7 L 10 7.2"), std::string::npos);
  EXPECT_NE(game.find("M 11 8 L 11 8.2"), std::string::npos);
  EXPECT_NE(iconDrawing(Kind::warn, 16).paths[0].svg().find("M 8 11 L 8 11.2"), std::string::npos);
  const IconDrawing lock = iconDrawing(Kind::lock, 16);
  ASSERT_EQ(lock.paths.size(), 2u);
  // The arc's ends are 5 apart, twice the radius 2.5, so it is a half circle. With y growing
  // downwards, the sweep flag 1 takes it over the top, up to y = 2.5; 0 would make it sag below.
  EXPECT_EQ(lock.paths[1].svg(), "M 5.5 7 L 5.5 5 A 2.5 2.5 0 0 1 10.5 5 L 10.5 7");
  // Grid points 4 and 12 doubled; both strokes share one path, separated by the second M.
  EXPECT_EQ(iconDrawing(Kind::x, 32).paths[0].svg(), "M 8 8 L 24 24 M 24 8 L 8 24");
}

TEST(SystemImageSymbols, KnownNamesMapAndOthersHaveNone) {
  EXPECT_EQ(symbolForSystemImage("arrow.clockwise"), Kind::refresh);
  EXPECT_EQ(symbolForSystemImage("doc.on.doc"), Kind::copy);
  EXPECT_EQ(symbolForSystemImage("xmark"), Kind::x);
  EXPECT_EQ(symbolForSystemImage("folder"), Kind::folder);
  // The sign-in screens' symbols.
  EXPECT_EQ(symbolForSystemImage("envelope"), Kind::envelope);
  // The longer name has its own kind, so a match on the leading "envelope" alone would not do;
  // "eye" and "eye.slash" differ the same way.
  EXPECT_EQ(symbolForSystemImage("envelope.badge"), Kind::envelopeBadge);
  EXPECT_EQ(symbolForSystemImage("eye"), Kind::eye);
  EXPECT_EQ(symbolForSystemImage("eye.slash"), Kind::eyeSlash);
  EXPECT_EQ(symbolForSystemImage("apple.logo"), Kind::appleLogo);
  EXPECT_EQ(symbolForSystemImage("chevron.left"), Kind::chevronLeft);
  EXPECT_EQ(symbolForSystemImage("checkmark.shield.fill"), Kind::shieldCheck);
  EXPECT_EQ(symbolForSystemImage("arrow.left"), Kind::arrowLeft);
  EXPECT_EQ(symbolForSystemImage("arrow.right"), Kind::arrowRight);
  EXPECT_EQ(symbolForSystemImage("info.circle"), Kind::infoCircle);
  EXPECT_EQ(symbolForSystemImage("link"), Kind::link);
  EXPECT_EQ(symbolForSystemImage("list.bullet"), Kind::listBullet);
  EXPECT_EQ(symbolForSystemImage("arrow.up.arrow.down"), Kind::arrowUpArrowDown);
  // A ".fill" name does not ask for a solid shape: the wrench, pauseCircle and shieldCheck
  // drawings hold no filled path, as the fill test above requires.
  EXPECT_EQ(symbolForSystemImage("wrench.fill"), Kind::wrench);
  EXPECT_EQ(symbolForSystemImage("keyboard"), Kind::keyboard);
  EXPECT_EQ(symbolForSystemImage("arrow.down"), Kind::arrowDown);
  EXPECT_EQ(symbolForSystemImage("chevron.right"), Kind::chevronRight);
  EXPECT_EQ(symbolForSystemImage("chevron.down"), Kind::chevronDown);
  // The account card's.
  EXPECT_EQ(symbolForSystemImage("rectangle.portrait.and.arrow.right"), Kind::signOut);
  // The display section's, its dialog's and its fact card's.
  EXPECT_EQ(symbolForSystemImage("sparkles.tv.fill"), Kind::display);
  EXPECT_EQ(symbolForSystemImage("gearshape.2.fill"), Kind::settings);
  EXPECT_EQ(symbolForSystemImage("pause.circle.fill"), Kind::pauseCircle);
  EXPECT_EQ(symbolForSystemImage("square.stack.3d.up"), Kind::layers);
  EXPECT_EQ(symbolForSystemImage("clock"), Kind::clock);
  EXPECT_EQ(symbolForSystemImage("speedometer"), Kind::speedometer);
  EXPECT_EQ(symbolForSystemImage("exclamationmark.circle"), Kind::warnCircle);
  EXPECT_EQ(symbolForSystemImage("chevron.up"), Kind::chevronUp);
  // The result is optional, so a caller has to deal with a name that has no drawing.
  EXPECT_EQ(symbolForSystemImage("no.such.symbol"), std::nullopt);
  EXPECT_EQ(symbolForSystemImage(""), std::nullopt);
}

}  // namespace icons_test
}  // namespace
}  // namespace kelmar::ui
