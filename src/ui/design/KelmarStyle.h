#pragma once
// The design system's metrics and colour rules, as plain tables. The QML components
// only lay out what these decide; every colour they name is a KelmarDesign member, or
// clear, black or white where a rule says so.
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::ui {

// A colour as a rule names it: a palette member (or "clear", "black", "white") drawn
// at an opacity.
struct Tone {
  std::string_view member;
  double opacity = 1.0;
  bool operator==(const Tone&) const = default;
};

inline constexpr Tone kClear{"clear", 1.0};

enum class FontWeight { regular, medium, semibold };

struct Shadow {
  Tone color;
  double radius = 0;
  double x = 0;
  double y = 0;
  bool operator==(const Shadow&) const = default;
};

// ---- Buttons ---------------------------------------------------------------------

enum class KelmarButtonVariant { primary, tinted, neutral, ghost, danger };
enum class KelmarButtonSize { mini, small, regular, large, extraLarge };
enum class KelmarPrototypeButtonSize { tiny, compact, regular, large, extraLarge };
enum class KelmarPrototypeButtonIconPlacement { leading, trailing };

struct ButtonMetrics {
  double height = 0;
  double horizontalPadding = 0;
  double cornerRadius = 0;
  double iconSize = 0;
  double fontSize = 0;
  FontWeight weight = FontWeight::medium;
  bool operator==(const ButtonMetrics&) const = default;
};

ButtonMetrics metrics(KelmarButtonSize size);
ButtonMetrics metrics(KelmarPrototypeButtonSize size);

// Spacing between the icon, the title and the progress indicator.
inline constexpr double kButtonContentSpacing = 7;
inline constexpr double kDisabledOpacity = 0.65;

namespace KelmarButtonColors {
// The fill; a disabled button keeps its base fill whatever the pointer does.
Tone background(KelmarButtonVariant variant, bool isDisabled, bool isHovered);
Tone border(KelmarButtonVariant variant, bool isDisabled, bool isHovered);
double borderWidth(KelmarButtonVariant variant);
// The title, icon and progress colour; neither the pointer nor disabling changes it.
Tone foreground(KelmarButtonVariant variant);
Shadow shadow(KelmarButtonVariant variant);
}  // namespace KelmarButtonColors

// A prototype button shows its symbol only while it shows no progress.
bool prototypeButtonShowsImage(bool hasSystemImage, bool showsProgress);

// ---- Segmented control, toggle, badge ----------------------------------------------

struct SegmentTones {
  Tone fill;
  Tone content;
  Shadow shadow;
  bool operator==(const SegmentTones&) const = default;
};

namespace KelmarSegmentedControlStyle {
SegmentTones segment(bool isSelected, bool selectedProminent);
inline constexpr double kTrackPadding = 2;
inline constexpr double kTrackCornerRadius = 7;
inline constexpr double kSegmentCornerRadius = 5;
inline constexpr double kTrackBorderWidth = 0.5;
inline constexpr double kCaptionSpacing = 4;
inline constexpr double kCountOpacity = 0.55;
// Segments are the control's height less the track's padding above and below.
double segmentHeight(double controlHeight);
}  // namespace KelmarSegmentedControlStyle

// ---- Modal sheet buttons -----------------------------------------------------------

enum class ModalSheetButtonVariant { primary, neutral, ghost, danger };

// The sheet button's one size: height 32, padding 14, corner 7, symbol 14, font 12.5
// medium; its spinner stands in a 12-point frame.
ButtonMetrics modalSheetButtonMetrics();
inline constexpr double kModalSheetSpinnerSize = 12;

namespace ModalSheetButtonColors {
Tone background(ModalSheetButtonVariant variant, bool isDisabled, bool isHovered);
Tone border(ModalSheetButtonVariant variant, bool isDisabled, bool isHovered);
double borderWidth(ModalSheetButtonVariant variant);
Tone foreground(ModalSheetButtonVariant variant);
Shadow shadow(ModalSheetButtonVariant variant);
}  // namespace ModalSheetButtonColors

// ---- Motion ------------------------------------------------------------------------

// The progress bar's segment position, as a fraction of its width.
double indeterminateSegmentOffset(bool reduceMotion, double animatedOffset);
// The fade-in's downward offset in points.
double fadeInOffset(bool appeared, bool reduceMotion);

// ---- Launch progress line ----------------------------------------------------------

enum class LaunchProgressFillKind { determinate, stalled, indeterminate, complete, failed };

struct LaunchProgressFill {
  LaunchProgressFillKind kind = LaunchProgressFillKind::indeterminate;
  double fraction = 0;  // determinate and stalled only
  bool operator==(const LaunchProgressFill& other) const {
    const bool hasValue = kind == LaunchProgressFillKind::determinate || kind == LaunchProgressFillKind::stalled;
    return kind == other.kind && (!hasValue || fraction == other.fraction);
  }
};

namespace LaunchProgressLineStyle {
inline constexpr double kMaxWidth = 420;
inline constexpr double kHeight = 2;
inline constexpr double kMinDeterminateWidth = 3;
inline constexpr double kSweepWidthFraction = 0.34;
inline constexpr double kReducedSweepOffset = 0.33;

Tone track(bool onPaper);
// The gradient's leading and trailing colours for determinate.
Tone determinateStart(bool onPaper);
Tone determinateEnd(bool onPaper);
Tone determinateShadow(bool onPaper);
// The flat fill of stalled, failed and complete; the sweep's tint of indeterminate.
Tone flatFill(LaunchProgressFillKind kind, bool onPaper);
Tone sweepTint(bool onPaper);
// The fill's width on a track `trackWidth` wide; the fraction is used unclamped.
double fillWidth(const LaunchProgressFill& fill, double trackWidth);
// The track's width in a container `available` wide.
double trackWidth(double available);
// The sweep's position in widths: the animated one, or still where motion is reduced.
double sweepOffset(bool reduceMotion, double animatedOffset);
}  // namespace LaunchProgressLineStyle

// ---- Headings --------------------------------------------------------------------

namespace HeadingStyle {
// A heading's text for the interface language `language`: in Japanese, Chinese and
// Korean, where a line may break between any two characters, a kana ending a line of
// the text (before any closing punctuation) is joined to the character before it by a
// word joiner, so a wrap never leaves it alone on the last line: the line before gives
// up its last character as well. Other languages, and a kana after a space or at the
// start of a line, keep the text as it is.
std::string keepingTrailingKanaWithItsWord(std::string_view text, std::string_view language);
}  // namespace HeadingStyle

}  // namespace kelmar::ui
