// The Library components' rules: the advisory panel's placement and clamping, the card's
// content per kind, the report badge and the artwork tile's budget and inset.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ui/library/CompatibilityAdvisoryRules.h"
#include "ui/library/LibraryComponentRules.h"

namespace kelmar::ui {
namespace {

namespace Rules = CompatibilityAdvisoryRules;
using Rect = Rules::Rect;
using Screen = platform::ScreenList::Screen;

// Each axis is settled on its own, with y growing downwards. A rect that fits is pushed back just
// to the edge it crossed: at x 800 a 420 wide rect would end at 1220, so it moves to 1000 - 420 =
// 580. One too large for the bounds keeps a single edge: 900 tall ends at 730 and so starts at
// -170, while 1200 wide starts at 0 and runs over on the right. Bounds with no width are ignored
// and the rect comes back untouched.
TEST(AdvisoryPanelClamp, MovesTheLeastDistanceIntoTheBounds) {
  const Rect bounds{0, 30, 1000, 700};  // top 30 .. bottom 730
  struct Case {
    const char* name;
    Rect rect;
    Rect bounds;
    Rect expected;
  } cases[] = {
      {"inside stays", {100, 100, 420, 300}, bounds, {100, 100, 420, 300}},
      {"above the top moves down", {100, 0, 420, 300}, bounds, {100, 30, 420, 300}},
      {"below the bottom moves up", {100, 600, 420, 300}, bounds, {100, 430, 420, 300}},
      {"left of the bounds moves right", {-50, 100, 420, 300}, bounds, {0, 100, 420, 300}},
      {"right of the bounds moves left", {800, 100, 420, 300}, bounds, {580, 100, 420, 300}},
      {"taller sits on the bottom edge", {100, 100, 420, 900}, bounds, {100, -170, 420, 900}},
      {"wider sits on the left edge", {100, 100, 1200, 300}, bounds, {0, 100, 1200, 300}},
      {"empty bounds leave it", {-50, -50, 420, 300}, {0, 0, 0, 700}, {-50, -50, 420, 300}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rules::clamp(c.rect, c.bounds), c.expected) << c.name;
}

// With a Steam window the card is centred on it across, 24 below its top, and then clamped to the
// visible frame of the screen holding the window's centre. Steam at x 200, width 1000, has its
// centre at 700, so a 420 wide card starts at 700 - 210 = 490.
TEST(AdvisoryPanelFrame, PlacesOverTheSteamWindowOrCentresOnTheMainScreen) {
  // Each entry pairs a whole screen with its visible part. The first loses 28 at the top and the
  // second 40 at the bottom, so a card bounded by the whole screen instead would fail the row that
  // expects y 28.
  const std::vector<Screen> screens = {
      {{0, 0, 1920, 1080}, {0, 28, 1920, 1052}},
      {{1920, 0, 1280, 1024}, {1920, 0, 1280, 984}},
  };
  // The fallback for both a missing Steam window and one whose centre is on no screen. In the
  // second case the card aims for x 4090, y 2024 and is clamped to 1920 - 420 = 1500 and 1080 -
  // 300 = 780.
  const Rect main = screens[0].visibleFrame;
  struct Case {
    const char* name;
    // Without a value the card is centred in the main visible frame and left unclamped: 28 + (1052
    // - 300) / 2 = 404, and for a height of 1200 it is 28 - 74 = -46, running over equally at top
    // and bottom. With Steam present the same height is clamped to the bottom edge, at -120.
    std::optional<Rect> steam;
    double height;
    Rect expected;
  } cases[] = {
      {"no Steam window: centred, not clamped", std::nullopt, 300, {750, 404, 420, 300}},
      {"no Steam window, taller than the screen: still centred", std::nullopt, 1200, {750, -46, 420, 1200}},
      {"24 below Steam's top, centred on it", Rect{200, 200, 1000, 700}, 300, {490, 224, 420, 300}},
      {"Steam's top under the menu bar: lowered into the visible frame", Rect{200, 0, 1000, 700}, 300,
       {490, 28, 420, 300}},
      {"Steam on the second screen: bounded by it", Rect{2800, 100, 600, 500}, 300, {2780, 124, 420, 300}},
      {"Steam's centre off every screen: the main screen bounds it", Rect{4000, 2000, 600, 500}, 300,
       {1500, 780, 420, 300}},
      {"taller than the bounds: on their bottom edge", Rect{200, 200, 1000, 700}, 1200, {490, -120, 420, 1200}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Rules::panelFrame(Rules::kCardWidth, c.height, c.steam, screens, main), c.expected) << c.name;
}

// The panel keeps off Kelmar's window (its Stop Steam among the controls it covered):
// beside it where there is room; where there is none, over Steam's window as placed,
// never moved onto Kelmar's controls.
TEST(AdvisoryPanelFrame, KeepsOffKelmarsWindow) {
  // A moved card keeps a gap of 12 and changes one coordinate only: right is 200 + 1180 + 12 =
  // 1392, left is 500 - 12 - 420 = 68, below is 28 + 600 + 12 = 640. In each row that moves, just
  // one side has room. A card already clear of the window stays, whatever its distance.
  const Rect bounds{0, 28, 1920, 1052};
  struct Case {
    const char* name;
    Rect frame;
    Rect window;
    Rect expected;
  } cases[] = {
      {"clear of the window: unmoved", {10, 40, 420, 300}, {500, 160, 1180, 760}, {10, 40, 420, 300}},
      {"over it: on its right", {590, 184, 420, 300}, {200, 160, 1180, 760}, {1392, 184, 420, 300}},
      {"no room on the right: on its left", {900, 184, 420, 300}, {500, 160, 1180, 760}, {68, 184, 420, 300}},
      {"no room either side: below it", {750, 200, 420, 300}, {200, 28, 1600, 600}, {750, 640, 420, 300}},
      {"no room anywhere: unmoved", {750, 404, 420, 300}, {370, 160, 1180, 760}, {750, 404, 420, 300}},
      {"the window fills the screen: unmoved", {750, 404, 420, 300}, {0, 28, 1920, 1052}, {750, 404, 420, 300}},
  };
  for (const Case& c : cases) EXPECT_EQ(Rules::clearOf(c.frame, c.window, bounds), c.expected) << c.name;

  // A 1280 x 800 screen barely larger than Kelmar's window, Steam's window over both:
  // no side has room for the card, and it stays where Steam's window puts it.
  const Rect small{0, 28, 1280, 772};
  // Right of this window the card would end at 1220 + 12 + 420 = 1652, past 1280; on the left it
  // would start at -372; below, it would end at 1052, past 800.
  const Rect kelmar{60, 40, 1160, 740};
  const Rect steam{100, 60, 1000, 700};
  // The two rules are chained here: the frame placed by Steam's window is the input to clearOf, so
  // the result has to be settled before Kelmar's window is considered.
  const Rect placed = Rules::panelFrame(Rules::kCardWidth, 260, steam, {{Rect{0, 0, 1280, 800}, small}}, small);
  EXPECT_EQ(placed, (Rect{390, 84, 420, 260}));
  EXPECT_EQ(Rules::clearOf(placed, kelmar, small), placed);
}

// Two steps: preferredAppearance turns the stored text into a fixed choice or none, and
// panelAppearance asks the desktop only when there is none. A missing setting is a fixed choice of
// light, which is not the same as "system".
TEST(AdvisoryPanelAppearance, FollowsTheStoredSetting) {
  EXPECT_EQ(Rules::preferredAppearance(std::nullopt), Appearance::light);
  EXPECT_EQ(Rules::preferredAppearance(std::string("light")), Appearance::light);
  EXPECT_EQ(Rules::preferredAppearance(std::string("dark")), Appearance::dark);
  EXPECT_EQ(Rules::preferredAppearance(std::string("system")), std::nullopt);
  EXPECT_EQ(Rules::panelAppearance(std::nullopt, platform::DesktopColorScheme::preferDark), Appearance::light)
      << "unset draws light even on a dark desktop";
  EXPECT_EQ(Rules::panelAppearance(std::string("system"), platform::DesktopColorScheme::preferDark), Appearance::dark);
}

// These kinds only tell: OK on Return, with a second button that opens Kelmar. The kind that asks
// has its own test below, because its buttons and shortcut differ.
TEST(AdvisoryCardContent, GivesEachKindItsTextsBadgeAndShortcut) {
  using Kind = CompatibilityRecipeAdvisory::Kind;
  CompatibilityRecipeAdvisory a;
  a.appID = 440;
  a.gameName = "Portal";
  a.protectionLabel = "EasyAntiCheat";
  struct Case {
    Kind kind;
    // Matters here for graphicsBackendChanged, which has a row for each value: true explains that
    // the game didn't run properly, false says the new setting waits until Stop Steam is used.
    bool takesEffectAtNextStart;
    const char* title;
    const char* messageStart;
    const char* badge;
  } cases[] = {
      {Kind::installDetected, false, "Compatibility fix available", "Portal has a compatibility fix", "wrench.fill"},
      {Kind::launchFailed, false, "Compatibility fix available", "Portal could not start this time.", "wrench.fill"},
      {Kind::inputSourceRetry, false, "Portal failed to start",
       "Switch to ABC (English) and try again, or use Stop Steam in Kelmar, then choose “Play” on", "keyboard"},
      {Kind::runtimeLaunchFailed, false, "Portal failed to start", "Kelmar stopped this launch",
       "exclamationmark.triangle.fill"},
      {Kind::protectedGameDetected, false, "This game uses anti-cheat protection",
       "Portal includes anti-cheat protection (EasyAntiCheat).", "lock.fill"},
      {Kind::graphicsBackendChanged, true, "Graphics setting switched", "Portal didn't run properly",
       "arrow.clockwise"},
      {Kind::graphicsBackendChanged, false, "Graphics setting switched",
       "A different graphics setting is now selected for Portal. It takes effect after you use Stop Steam",
       "arrow.clockwise"},
      {Kind::wineMetalGLRecoveryRetry, false, "Trying compatibility rendering", "Portal failed to start. Kelmar",
       "arrow.clockwise"},
      {Kind::rosettaCpuFidelityLost, false, "Portal failed to start", "Portal can't start right now",
       "exclamationmark.triangle.fill"},
  };
  for (const Case& c : cases) {
    a.kind = c.kind;
    a.takesEffectAtNextStart = c.takesEffectAtNextStart;
    const auto content = Rules::cardContent(a);
    EXPECT_EQ(content.title, c.title) << rawValue(c.kind);
    // Stops the test before the optional message is dereferenced on the next line.
    ASSERT_TRUE(content.message) << rawValue(c.kind);
    // rfind with position 0 can match only at the start, so this is a starts-with check. The rest
    // of the message can be reworded without touching the table.
    EXPECT_EQ(content.message->rfind(c.messageStart, 0), 0u) << *content.message;
    EXPECT_EQ(content.badgeSymbol, c.badge);
    EXPECT_FALSE(content.isAsking);
    EXPECT_EQ(content.confirmTitle, "OK");
    EXPECT_EQ(content.openTitle, "Open in Kelmar");
    EXPECT_EQ(content.confirmShortcut, CompatibilityAdvisoryCardContent::Shortcut::returnKey);
  }
}

// The game's name comes from a manifest or a run record: every card names it in its
// display form, whatever the kind.
TEST(AdvisoryCardContent, NamesTheGameInItsDisplayForm) {
  CompatibilityRecipeAdvisory a;
  // U+202E makes the text after it display right to left, so "gpj.exe" would read as "exe.jpg";
  // the line break could push text onto another line. The display form puts U+FFFD in place of the
  // first and a space in place of the second.
  a.gameName = "Evil\u202Egpj.exe\nmore";
  a.protectionLabel = "EasyAntiCheat";
  for (const auto kind : {CompatibilityRecipeAdvisory::Kind::installDetected, CompatibilityRecipeAdvisory::Kind::launchFailed,
                          CompatibilityRecipeAdvisory::Kind::protectedGameDetected,
                          CompatibilityRecipeAdvisory::Kind::graphicsBackendChanged,
                          CompatibilityRecipeAdvisory::Kind::rosettaCpuFidelityLost}) {
    a.kind = kind;
    const auto content = Rules::cardContent(a);
    // Some kinds name the game in the title and others only in the message, so both are searched
    // as one string.
    const std::string shown = content.title + (content.message ? *content.message : std::string());
    EXPECT_NE(shown.find("Evil\uFFFDgpj.exe more"), std::string::npos) << rawValue(kind) << ": " << shown;
    EXPECT_EQ(shown.find("\u202E"), std::string::npos) << rawValue(kind);
    EXPECT_EQ(shown.find('\n'), std::string::npos) << rawValue(kind);
  }
}

// In a card that asks, the confirm slot holds Cancel and the open slot holds the download. Escape
// therefore declines, and Return is not the confirm button's shortcut.
TEST(AdvisoryCardContent, AsksForWebView2WithEscapeOnCancel) {
  CompatibilityRecipeAdvisory a;
  a.kind = CompatibilityRecipeAdvisory::Kind::webView2InstallRequired;
  a.gameName = "Portal";
  auto content = Rules::cardContent(a);
  EXPECT_EQ(content.title, "This game needs Microsoft WebView2");
  EXPECT_FALSE(content.message) << "without a download size there is no message";
  EXPECT_TRUE(content.isAsking);
  EXPECT_EQ(content.badgeSymbol, "arrow.down");
  EXPECT_EQ(content.confirmTitle, "Cancel");
  EXPECT_EQ(content.openTitle, "Download and Install");
  EXPECT_EQ(content.confirmShortcut, CompatibilityAdvisoryCardContent::Shortcut::escapeKey);

  a.webView2IsUpdate = true;
  // The size is shown in decimal megabytes: 180,000,000 / 1,000,000 = 180, where dividing by
  // 1,048,576 would give about 172. Only the digits are looked for, leaving the wording free.
  a.downloadSizeBytes = 180'000'000;
  // The content is computed from the advisory on each call, so it has to be built again after the
  // fields change.
  content = Rules::cardContent(a);
  EXPECT_EQ(content.title, "Microsoft WebView2 needs an update");
  ASSERT_TRUE(content.message);
  EXPECT_NE(content.message->find("180"), std::string::npos) << *content.message;
}

TEST(ReportBadge, ShowsAPillTheFaintTextOrNothing) {
  using State = CompatibilityListReportState;
  using Kind = LibraryComponentRules::ReportBadge::Kind;
  // Logs ready and uploaded look the same in both layouts; compact changes only the state with no
  // report, which shows faint text in full layout and nothing in compact.
  for (bool compact : {false, true}) {
    const auto logs = LibraryComponentRules::reportBadge(State::logsReady, compact);
    // The kind is asserted first because the pill is dereferenced on the next line.
    ASSERT_EQ(logs.kind, Kind::pill);
    EXPECT_EQ(*logs.pill, (LibraryComponentRules::ReportPill{"Logs ready", "dangerText", "dangerSoft", "dangerBorder"}));
    const auto uploaded = LibraryComponentRules::reportBadge(State::uploaded, compact);
    ASSERT_EQ(uploaded.kind, Kind::pill);
    EXPECT_EQ(*uploaded.pill, (LibraryComponentRules::ReportPill{"Uploaded", "okInk", "okSoft", "okBorder"}));
  }
  EXPECT_EQ(LibraryComponentRules::reportBadge(State::none, false).kind, Kind::noReportText);
  EXPECT_EQ(LibraryComponentRules::reportBadge(State::none, true).kind, Kind::nothing);
}

TEST(ArtworkTile, AsksTwoPixelsPerPointAndInsetsIconFiles) {
  // The budget is twice the longer side, 96 * 2 = 192, and never less than 1, even for a tile with
  // no size.
  EXPECT_EQ(LibraryComponentRules::artworkPixelBudget(96, 45), 192);
  EXPECT_EQ(LibraryComponentRules::artworkPixelBudget(250, 104), 500);
  EXPECT_EQ(LibraryComponentRules::artworkPixelBudget(0, 0), 1);
  // Icon files are inset by 12% of the shorter side, 104 * 0.12 = 12.48, and the extension matches
  // in either case. The products are not exact in floating point, hence the tolerance.
  EXPECT_NEAR(LibraryComponentRules::artworkImagePadding("/a/icon.ICO", 200, 104), 12.48, 1e-9);
  EXPECT_NEAR(LibraryComponentRules::artworkImagePadding("/a/icon.ico", 96, 45), 5.4, 1e-9);
  // 12% of 20 is 2.4, so the minimum inset of 3 applies.
  EXPECT_EQ(LibraryComponentRules::artworkImagePadding("/a/icon.ico", 20, 20), 3);
  EXPECT_EQ(LibraryComponentRules::artworkImagePadding("/a/header.png", 200, 104), 0);
  EXPECT_EQ(LibraryComponentRules::artworkImagePadding("", 200, 104), 0);
  EXPECT_EQ(LibraryComponentRules::gameColumnWidth(1000), 476);
  // Too narrow for the other columns: the width stops at 0 instead of going negative.
  EXPECT_EQ(LibraryComponentRules::gameColumnWidth(300), 0);
}

// The values are positional, so reordering the fields of PillMetrics would break these rows. The
// 20 and 28 are also the heights the QML test measures on drawn pills, so a change to either
// belongs in both tests.
TEST(StatusPill, HasTheSizesOfEachProminence) {
  EXPECT_EQ(LibraryComponentRules::pillMetrics(CompatPillProminence::regular),
            (LibraryComponentRules::PillMetrics{11.5, false, 9, 20, 0.5}));
  EXPECT_EQ(LibraryComponentRules::pillMetrics(CompatPillProminence::large),
            (LibraryComponentRules::PillMetrics{14.5, true, 14, 28, 0.65}));
}

}  // namespace
}  // namespace kelmar::ui
