// The design system's metrics and colour rules against their tables.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <string>
#include <tuple>
#include <vector>

#include "baseline/SteamBaselineRuntimePreparationTypes.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/design/KelmarStyle.h"
#include "ui/models/SteamGatewayPresentation.h"

namespace kelmar::ui {
namespace {

using V = KelmarButtonVariant;
using W = FontWeight;

// Two size enums share one ButtonMetrics type through overloads of metrics(). Prototype tiny
// equals small, and regular, large and extraLarge agree in both tables; mini and compact have no
// counterpart. A change to one of the shared rows therefore has to be made for both enums.
TEST(KelmarButtonMetrics, SizesGiveTheirTabledMetrics) {
  const std::vector<std::pair<KelmarButtonSize, ButtonMetrics>> button = {
      {KelmarButtonSize::mini, {26, 9, 6, 14, 11.5, W::medium}},
      {KelmarButtonSize::small, {28, 10, 7, 14, 12, W::medium}},
      {KelmarButtonSize::regular, {32, 14, 7, 15, 13, W::medium}},
      {KelmarButtonSize::large, {40, 18, 9, 17, 13.5, W::semibold}},
      {KelmarButtonSize::extraLarge, {48, 22, 10, 18, 14, W::semibold}},
  };
  // Metrics are compared as a whole, so a change to any single value fails; the enum's number in
  // the message tells which row it was.
  for (const auto& [size, expected] : button) EXPECT_EQ(metrics(size), expected) << int(size);
  const std::vector<std::pair<KelmarPrototypeButtonSize, ButtonMetrics>> prototype = {
      {KelmarPrototypeButtonSize::tiny, {28, 10, 7, 14, 12, W::medium}},
      {KelmarPrototypeButtonSize::compact, {30, 14, 7, 14, 12.5, W::medium}},
      {KelmarPrototypeButtonSize::regular, {32, 14, 7, 15, 13, W::medium}},
      {KelmarPrototypeButtonSize::large, {40, 18, 9, 17, 13.5, W::semibold}},
      {KelmarPrototypeButtonSize::extraLarge, {48, 22, 10, 18, 14, W::semibold}},
  };
  for (const auto& [size, expected] : prototype) EXPECT_EQ(metrics(size), expected) << int(size);
  EXPECT_EQ(kButtonContentSpacing, 7);
  EXPECT_EQ(kDisabledOpacity, 0.65);
}

// For each variant the disabled fill is the resting one, so a disabled button differs from an
// enabled one by something other than its fill, and it must not react to the pointer.
TEST(KelmarButtonColors, FillFollowsVariantPointerAndDisabling) {
  // variant, disabled fill, enabled away, enabled over
  const std::vector<std::tuple<V, const char*, const char*, const char*>> fills = {
      {V::primary, "brand", "brand", "brandHover"},     {V::tinted, "brandSoft", "brandSoft", "brandSoftHover"},
      {V::neutral, "surface", "surface", "hover"},      {V::ghost, "clear", "clear", "hover"},
      {V::danger, "surface", "surface", "hover"},
  };
  for (const auto& [variant, disabled, away, over] : fills) {
    SCOPED_TRACE(int(variant));
    // The second argument is disabled and the third is pointer over. Both are bools, so swapping
    // them would still compile; the primary row would catch it, since disabled and away gives
    // "brand" but enabled and over gives "brandHover".
    EXPECT_EQ(KelmarButtonColors::background(variant, true, false).member, disabled);
    EXPECT_EQ(KelmarButtonColors::background(variant, true, true).member, disabled) << "the pointer has no effect";
    EXPECT_EQ(KelmarButtonColors::background(variant, false, false).member, away);
    EXPECT_EQ(KelmarButtonColors::background(variant, false, true).member, over);
  }
}

TEST(KelmarButtonColors, StrokeContentAndShadow) {
  // variant, stroke away, stroke over (enabled), width, content
  const std::vector<std::tuple<V, const char*, const char*, double, const char*>> rows = {
      {V::primary, "brand", "brandHover", 0.5, "primaryButtonForeground"},
      {V::tinted, "accentBorder", "accentBorder", 0.5, "accentInk"},
      {V::neutral, "lineStrong", "lineStrong", 0.5, "ink"},
      {V::ghost, "clear", "clear", 0, "ink"},
      {V::danger, "lineStrong", "lineStrong", 0.5, "danger"},
  };
  // Only primary changes its stroke under the pointer, from "brand" to "brandHover" along with its
  // fill. Ghost has a clear stroke and also a width of 0.
  for (const auto& [variant, away, over, width, content] : rows) {
    SCOPED_TRACE(int(variant));
    EXPECT_EQ(KelmarButtonColors::border(variant, false, false).member, away);
    EXPECT_EQ(KelmarButtonColors::border(variant, false, true).member, over);
    EXPECT_EQ(KelmarButtonColors::border(variant, true, true).member, away) << "disabled keeps the resting stroke";
    EXPECT_EQ(KelmarButtonColors::borderWidth(variant), width);
    for (bool disabled : {false, true}) {
      for (bool hovered : {false, true}) {
        EXPECT_EQ(KelmarButtonColors::foreground(variant).member, content) << disabled << hovered;
      }
    }
    // The ghost shadow differs from the others in its tone and also in its last value, 0 instead
    // of 1, so the whole Shadow is compared and not just the colour.
    const Shadow shadow = KelmarButtonColors::shadow(variant);
    if (variant == V::ghost) {
      EXPECT_EQ(shadow, (Shadow{Tone{"clear"}, 2, 0, 0}));
    } else {
      EXPECT_EQ(shadow, (Shadow{Tone{"black", 0.04}, 2, 0, 1}));
    }
  }
  // The first argument says whether there is an image and the second whether progress is showing;
  // the symbol appears only with an image and no progress.
  EXPECT_TRUE(prototypeButtonShowsImage(true, false));
  EXPECT_FALSE(prototypeButtonShowsImage(true, true)) << "progress hides the symbol";
  EXPECT_FALSE(prototypeButtonShowsImage(false, false));
}

TEST(KelmarSegmentedControlStyle, SegmentTonesAndMetrics) {
  using namespace KelmarSegmentedControlStyle;
  // The second flag counts only when the first is set: (false, true) equals (false, false). With
  // both set, the surface and ink tones give way to the primary button's pair and the shadow turns
  // clear.
  EXPECT_EQ(segment(false, false), (SegmentTones{Tone{"clear"}, Tone{"muted"}, Shadow{Tone{"clear"}, 2, 0, 1}}));
  EXPECT_EQ(segment(false, true), segment(false, false));
  EXPECT_EQ(segment(true, false), (SegmentTones{Tone{"surface"}, Tone{"ink"}, Shadow{Tone{"black", 0.04}, 2, 0, 1}}));
  EXPECT_EQ(segment(true, true), (SegmentTones{Tone{"primaryButtonBackground"}, Tone{"primaryButtonForeground"},
                                               Shadow{Tone{"clear"}, 2, 0, 1}}));
  // The segment is the control's height less the track padding above and below: 28 - 2 x 2 = 24.
  // The radii keep the same relation, 7 - 2 = 5, so the segment's corners run parallel to the
  // track's.
  EXPECT_EQ(segmentHeight(28), 24);
  EXPECT_EQ(kTrackPadding, 2);
  EXPECT_EQ(kTrackCornerRadius, 7);
  EXPECT_EQ(kSegmentCornerRadius, 5);
  EXPECT_EQ(kCountOpacity, 0.55);
}

TEST(ModalSheetButtonColors, VariantsHoverAndDisabling) {
  using S = ModalSheetButtonVariant;
  // variant, foreground, fill away, fill over, border, width
  const std::vector<std::tuple<S, const char*, Tone, Tone, const char*, double>> rows = {
      {S::primary, "primaryButtonForeground", {"brand"}, {"brandHover"}, "brand", 0.5},
      {S::neutral, "ink", {"surface"}, {"hover"}, "lineStrong", 0.5},
      {S::ghost, "ink", {"clear"}, {"hover"}, "clear", 0},
      {S::danger, "danger", {"dangerSoft"}, {"dangerSoft", 0.84}, "dangerBorder", 0.5},
  };
  for (const auto& [variant, foreground, away, over, border, width] : rows) {
    SCOPED_TRACE(int(variant));
    EXPECT_EQ(ModalSheetButtonColors::foreground(variant).member, foreground);
    // Whole tones are compared here, not just the member, because danger stays "dangerSoft" under
    // the pointer and changes only its opacity, to 0.84. A check of the member would miss that.
    EXPECT_EQ(ModalSheetButtonColors::background(variant, false, false), away);
    EXPECT_EQ(ModalSheetButtonColors::background(variant, false, true), over);
    // Disabled wins over the pointer: with both set, the resting fill is expected.
    EXPECT_EQ(ModalSheetButtonColors::background(variant, true, true), away);
    EXPECT_EQ(ModalSheetButtonColors::border(variant, false, false).member, border);
    EXPECT_EQ(ModalSheetButtonColors::borderWidth(variant), width);
  }
  // The table holds just the resting stroke. Primary's follows the pointer while enabled and falls
  // back to "brand" once disabled, as its fill does.
  EXPECT_EQ(ModalSheetButtonColors::border(S::primary, false, true).member, "brandHover");
  EXPECT_EQ(ModalSheetButtonColors::border(S::primary, true, true).member, "brand");
  EXPECT_EQ(ModalSheetButtonColors::shadow(S::ghost), (Shadow{Tone{"clear"}, 2, 0, 0}));
  EXPECT_EQ(ModalSheetButtonColors::shadow(S::danger), (Shadow{Tone{"black", 0.04}, 2, 0, 1}));
}

// The names do not follow one pattern, so they cannot be built by adding a suffix to the state:
// danger's ink is "dangerText", not "dangerInk", and idle borrows the neutral members "faint",
// "inkSecondary", "surface3" and "line".
TEST(HealthStateColors, EachStateGivesItsFourMembers) {
  const std::vector<std::tuple<HealthState, const char*, const char*, const char*, const char*>> rows = {
      {HealthState::ok, "ok", "okInk", "okSoft", "okBorder"},
      {HealthState::warn, "warn", "warnInk", "warnSoft", "warnBorder"},
      {HealthState::danger, "danger", "dangerText", "dangerSoft", "dangerBorder"},
      {HealthState::accent, "accent", "accentInk", "accentSoft", "accentBorder"},
      {HealthState::idle, "faint", "inkSecondary", "surface3", "line"},
  };
  for (const auto& [state, color, ink, soft, border] : rows) {
    EXPECT_EQ(HealthStateColors::color(state).member, color);
    EXPECT_EQ(HealthStateColors::ink(state).member, ink);
    EXPECT_EQ(HealthStateColors::soft(state).member, soft);
    EXPECT_EQ(HealthStateColors::border(state).member, border);
  }
}

// Tint and title colour are separate answers. firstRun has the accent tint but a "faint" title,
// and needsApple the accent tint with a "warn" title. rosettaMissing and needsApple share the
// title "Setup needed" and differ in tint.
TEST(SteamGatewayScenarios, SidebarTableOfEveryScenario) {
  using S = SteamGatewayScenario;
  using I = SidebarStatusIndicator;
  // scenario, shows progress, status tint, title colour, title, indicator
  const std::vector<std::tuple<S, bool, HealthState, const char*, const char*, I>> rows = {
      {S::checkingSetup, true, HealthState::accent, "accent", "Checking\u2026", I::spinner},
      {S::rosettaMissing, false, HealthState::warn, "warn", "Setup needed", I::dot},
      {S::firstRun, false, HealthState::accent, "faint", "Not set up", I::dot},
      {S::needsApple, false, HealthState::accent, "warn", "Setup needed", I::dot},
      {S::preparing, true, HealthState::accent, "accent", "Setting up\u2026", I::spinner},
      {S::ready, false, HealthState::ok, "ok", "Ready", I::dot},
      {S::launching, true, HealthState::accent, "accent", "Starting\u2026", I::spinner},
      {S::running, false, HealthState::ok, "ok", "Steam running", I::liveDot},
      {S::stopping, true, HealthState::accent, "accent", "Stopping\u2026", I::spinner},
      {S::needsAttention, false, HealthState::danger, "danger", "Needs attention", I::dot},
  };
  // In every row the spinner goes with progress and a dot with its absence; running alone has the
  // live dot. A new scenario should keep the two answers in step, or the sidebar would contradict
  // the progress shown elsewhere.
  for (const auto& [scenario, progress, tint, colour, title, indicator] : rows) {
    SCOPED_TRACE(title);
    EXPECT_EQ(SteamGatewayScenarios::showsProgress(scenario), progress);
    EXPECT_EQ(SteamGatewayScenarios::statusTint(scenario), tint);
    EXPECT_EQ(SteamGatewayScenarios::sidebarStatusColor(scenario).member, colour);
    EXPECT_EQ(SteamGatewayScenarios::sidebarStatusTitle(scenario), title);
    EXPECT_EQ(sidebarStatusIndicator(scenario), indicator);
  }
}

// The stage is read from the message text by exact match. A different case, a space before or
// after, an empty text or an unknown one all give 3, so rewording a message without changing the
// match moves it silently to stage 3.
TEST(SteamBaselineRuntimePreparationProgress, StageOfEveryLabelAndOfOtherTexts) {
  const std::vector<std::pair<std::string, int>> rows = {
      {"Verifying local components", 0},
      {"Checking components", 0},
      {"Installing Steam runtime", 1},
      {"Building Steam runtime", 1},
      {"Preparing runtime", 1},
      {"Preparing Windows Steam setup", 1},
      {"Repairing existing runtime", 1},
      {"Copying local components", 2},
      {"copying local components", 3},
      {"Copying local components ", 3},
      {" Checking components", 3},
      {"", 3},
      {"Runtime already ready", 3},
  };
  for (const auto& [message, stage] : rows) {
    EXPECT_EQ((baseline::SteamBaselineRuntimePreparationProgress{1, 5, message}.stage()), stage) << '"' << message << '"';
  }
  // Steps play no part.
  EXPECT_EQ((baseline::SteamBaselineRuntimePreparationProgress{9, 1, "Preparing runtime"}.stage()), 1);
}

TEST(KelmarMotion, ReduceMotionStillsTheSweepsAndTheLift) {
  // With reduced motion the moving offset is ignored and a fixed resting place is returned;
  // otherwise the offset passes through unchanged, also below 0 and above 1, where a sweep enters
  // and leaves.
  EXPECT_EQ(indeterminateSegmentOffset(true, -1.0), 0.325);
  EXPECT_EQ(indeterminateSegmentOffset(false, -1.0), -1.0);
  EXPECT_EQ(indeterminateSegmentOffset(false, 1.7), 1.7);
  // The offset is 4 only while both flags are false; either one alone brings it to 0.
  EXPECT_EQ(fadeInOffset(false, false), 4);
  EXPECT_EQ(fadeInOffset(true, false), 0);
  EXPECT_EQ(fadeInOffset(false, true), 0);
  // The resting place matches the sweep's width fraction of 0.34, checked further down: (1 - 0.34)
  // / 2 = 0.33 leaves equal space on both sides.
  EXPECT_EQ(LaunchProgressLineStyle::sweepOffset(true, -1.0), 0.33);
  EXPECT_EQ(LaunchProgressLineStyle::sweepOffset(false, 0.5), 0.5);
}

TEST(LaunchProgressLineStyle, ColourSetsAndFillWidths) {
  using namespace LaunchProgressLineStyle;
  using K = LaunchProgressFillKind;
  // The flag picks one of two colour sets: true gives the ink, brand and status tones, false the
  // ones named after tolm. The determinate shadow crosses over: it is clear in the first set and
  // "brand" at 0.75 in the second.
  EXPECT_EQ(track(true), (Tone{"ink", 0.13}));
  EXPECT_EQ(track(false), (Tone{"tolmGlow", 0.16}));
  EXPECT_EQ(determinateStart(true), (Tone{"brand", 0.42}));
  EXPECT_EQ(determinateEnd(true), (Tone{"brand"}));
  EXPECT_EQ(determinateStart(false), (Tone{"tolmGlow", 0.5}));
  EXPECT_EQ(determinateEnd(false), (Tone{"tolmGlow"}));
  EXPECT_EQ(determinateShadow(true).member, "clear");
  EXPECT_EQ(determinateShadow(false), (Tone{"brand", 0.75}));
  // Stalled and failed share a colour in both sets, so only their widths tell them apart: stalled
  // keeps its fraction of the track, failed fills it.
  EXPECT_EQ(flatFill(K::stalled, true).member, "warn");
  EXPECT_EQ(flatFill(K::failed, true).member, "warn");
  EXPECT_EQ(flatFill(K::complete, true).member, "ok");
  EXPECT_EQ(flatFill(K::stalled, false).member, "tolmAmber");
  EXPECT_EQ(flatFill(K::failed, false).member, "tolmAmber");
  EXPECT_EQ(flatFill(K::complete, false).member, "tolmLive");
  EXPECT_EQ(sweepTint(true).member, "brand");
  EXPECT_EQ(sweepTint(false).member, "tolmGlow");

  // fill, track width, fill width
  const std::vector<std::tuple<LaunchProgressFill, double, double>> widths = {
      {{K::determinate, 0}, 420, 3},      {{K::determinate, 0.001}, 420, 3}, {{K::determinate, 0.5}, 420, 210},
      {{K::determinate, 1}, 420, 420},    {{K::stalled, 0}, 420, 0},         {{K::stalled, 0.25}, 200, 50},
      {{K::complete, 0}, 300, 300},       {{K::failed, 0}, 300, 300},        {{K::determinate, 1.5}, 100, 150},
  };
  // Determinate is the fraction of the track but at least 3: 0.001 x 420 = 0.42 becomes 3, and 0.5
  // x 420 = 210 stays. Stalled has no such minimum, so 0 gives 0, and complete and failed ignore
  // the fraction. Nothing limits the width from above: 1.5 on a track of 100 gives 150, so the
  // fraction's upper bound is the caller's concern.
  for (const auto& [fill, track, expected] : widths) {
    EXPECT_DOUBLE_EQ(fillWidth(fill, track), expected) << int(fill.kind) << " " << fill.fraction;
  }
  // The track takes the width it is offered up to 420, the width most of the determinate rows
  // above use.
  EXPECT_EQ(trackWidth(300), 300);
  EXPECT_EQ(trackWidth(800), 420);
  EXPECT_EQ(kHeight, 2);
  EXPECT_EQ(kSweepWidthFraction, 0.34);
  // Equality: the value counts only where the case carries one.
  EXPECT_EQ((LaunchProgressFill{K::complete, 0.3}), (LaunchProgressFill{K::complete, 0.9}));
  // Two complete fills draw the same at 0.3 and 0.9, so they compare equal; two determinate ones
  // draw different widths and must not. The kind counts as well, as the next check shows with
  // equal fractions.
  EXPECT_NE((LaunchProgressFill{K::determinate, 0.3}), (LaunchProgressFill{K::determinate, 0.9}));
  EXPECT_NE((LaunchProgressFill{K::determinate, 0.3}), (LaunchProgressFill{K::stalled, 0.3}));
}

TEST(KelmarAppearance, SettingAndDesktopDecideTheAppearance) {
  using platform::DesktopColorScheme;
  // stored value, setting: only "light" and "dark" are taken as they are; "auto" (what
  // the Settings page writes), "system" and any other text follow the desktop.
  const std::vector<std::pair<std::optional<std::string>, AppearanceSetting>> stored = {
      {std::nullopt, AppearanceSetting::light}, {"light", AppearanceSetting::light},
      {"dark", AppearanceSetting::dark},        {"auto", AppearanceSetting::system},
      {"system", AppearanceSetting::system},    {"", AppearanceSetting::system},
      {"Dark", AppearanceSetting::system},      {"sepia", AppearanceSetting::system},
  };
  // Unset and empty are different: no stored value gives light, while an empty string is a text
  // like any other and follows the desktop. The match is case-sensitive, so "Dark" does not mean
  // dark.
  for (const auto& [value, setting] : stored) {
    EXPECT_EQ(appearanceSetting(value), setting) << value.value_or("<unset>");
  }
  // setting, desktop, appearance
  const std::vector<std::tuple<AppearanceSetting, std::optional<DesktopColorScheme>, Appearance>> rows = {
      {AppearanceSetting::light, DesktopColorScheme::preferDark, Appearance::light},
      {AppearanceSetting::dark, DesktopColorScheme::preferLight, Appearance::dark},
      {AppearanceSetting::dark, std::nullopt, Appearance::dark},
      {AppearanceSetting::system, DesktopColorScheme::preferDark, Appearance::dark},
      {AppearanceSetting::system, DesktopColorScheme::preferLight, Appearance::light},
      {AppearanceSetting::system, DesktopColorScheme::noPreference, Appearance::light},
      {AppearanceSetting::system, std::nullopt, Appearance::light},
  };
  // The desktop is asked only under the system setting, so an explicit light or dark holds against
  // the opposite preference. A desktop without a preference, or with no answer at all, gives
  // light.
  for (const auto& [setting, desktop, appearance] : rows) {
    EXPECT_EQ(resolveAppearance(setting, desktop), appearance) << int(setting);
  }
  // These are the values of the desktop portal's color-scheme setting. A number outside 0 to 2,
  // such as 7, counts as no preference, which under the system setting ends in light.
  EXPECT_EQ(platform::DesktopSettings::colorSchemeFromPortalValue(0), DesktopColorScheme::noPreference);
  EXPECT_EQ(platform::DesktopSettings::colorSchemeFromPortalValue(1), DesktopColorScheme::preferDark);
  EXPECT_EQ(platform::DesktopSettings::colorSchemeFromPortalValue(2), DesktopColorScheme::preferLight);
  EXPECT_EQ(platform::DesktopSettings::colorSchemeFromPortalValue(7), DesktopColorScheme::noPreference);
  // The argument has the opposite sense of the result: false, meaning no animations, turns reduced
  // motion on. Without an answer from the desktop, motion stays.
  EXPECT_FALSE(resolveReduceMotion(std::nullopt));
  EXPECT_FALSE(resolveReduceMotion(true));
  EXPECT_TRUE(resolveReduceMotion(false));
}

// A heading in a CJK language never leaves one kana alone on its last line: the kana
// ending each line of the text is joined to the character before it.
TEST(HeadingStyle, KeepsATrailingKanaWithTheCharacterBeforeIt) {
  // U+2060 is the word joiner: it has no width and forbids a line break where it stands. It is
  // kept as a separate string because it would be invisible inside the expected texts.
  const std::string wj = "\u2060";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"ja", "互換レンダリングを試しています", "互換レンダリングを試していま" + wj + "す"},
      {"ja", "準備ができました。", "準備ができまし" + wj + "た。"},           // closing punctuation travels along
      {"ja", "Windowsのゲームを、\nあなたのコンピュータで。",                // each line of the text
       "Windowsのゲーム" + wj + "を、\nあなたのコンピュータ" + wj + "で。"},
      {"ja", "互換性の修正", "互換性の修正"},                                  // ends in a kanji
      {"ja", "バージョン 2 へ", "バージョン 2 へ"},                            // a space already breaks there
      {"ja", "す", "す"},                                                      // nothing before it
      {"ja", "Steamを起動してくださ" + wj + "い", "Steamを起動してくださ" + wj + "い"},  // already joined
      {"zh-Hans", "正在准备ですよ", "正在准备です" + wj + "よ"},
      {"ko", "설정 중", "설정 중"},
      {"en", "Trying compatibility rendering", "Trying compatibility rendering"},
      {"de", "試しています", "試しています"},                                  // not a CJK interface
      {"ja", "", ""},
      {"ja", "\xe3\x81", "\xe3\x81"},                                            // not UTF-8: left alone
  };
  // In the second row the closing mark is passed over, the kana before it is found, and the joiner
  // goes in front of that kana, so kana and mark wrap together. The language is decisive too: the
  // same kind of kana ending is joined for "zh-Hans" and left alone for "de". Joining twice adds
  // nothing, and the two bytes of a cut-off character come back unchanged.
  for (const auto& [language, text, expected] : cases) {
    EXPECT_EQ(HeadingStyle::keepingTrailingKanaWithItsWord(text, language), expected) << language << ": " << text;
  }
}

// Qt's own line breaker, as a word-wrapped Text uses it, honours the joint: at a width
// one kana short, the plain heading wraps that kana alone, the joined one wraps two.
TEST(HeadingStyle, TheWrappedHeadingsLastLineHoldsMoreThanTheKana) {
  testing::QmlHarness harness;  // the application the font database needs
  QFont font(QStringLiteral("Noto Sans CJK JP"));
  font.setPixelSize(24);
  // Lays the text out at the given width and returns its last line, without joiners and outer
  // spaces so that plain and joined headings can be compared with ordinary strings.
  const auto lastLine = [&](const QString& text, qreal width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QString last;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      // The line has no extent until its width is set; this call is what breaks the text, so it
      // has to come before textStart and textLength are read. Each pass overwrites the previous
      // line, leaving the last one.
      line.setLineWidth(width);
      last = text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return last.remove(QChar(0x2060)).trimmed();
  };
  const QString plain = QStringLiteral("互換レンダリングを試しています");
  const QFontMetricsF metrics(font);
  // Half a kana less than the full width: the final kana no longer fits, while everything before
  // it still does.
  const qreal width = metrics.horizontalAdvance(plain) - metrics.horizontalAdvance(QStringLiteral("す")) / 2;
  // Fatal because the check below means something only if the plain heading really strands its
  // kana at this width with the font in use.
  ASSERT_EQ(lastLine(plain, width), QStringLiteral("す"));
  const auto joined = QString::fromStdString(HeadingStyle::keepingTrailingKanaWithItsWord(plain.toStdString(), "ja"));
  // The joiner forbids the break before the last kana, so the breaker falls back to the previous
  // opportunity, one character earlier, and two kana move down together.
  EXPECT_EQ(lastLine(joined, width), QStringLiteral("ます"));
}

}  // namespace
}  // namespace kelmar::ui
