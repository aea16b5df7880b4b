/*
 * Maps the kind, size and state of buttons, segments and progress lines to plain values: metrics,
 * named tones with an optional strength, shadows, widths and offsets. These functions keep no
 * state, so a caller asks again whenever hover, disabled or motion settings change. The heading
 * part works on text instead: it decodes UTF-8 to code points, puts an invisible joiner before a
 * line's last kana where a break could fall, and encodes the result again.
 */
#include "ui/design/KelmarStyle.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace kelmar::ui {

// The switch has no default, so compilers that check enum switches can point here when a size is
// added. The empty metrics after it answer for values outside the enum.
ButtonMetrics metrics(KelmarButtonSize size) {
  switch (size) {
    case KelmarButtonSize::mini: return {26, 9, 6, 14, 11.5, FontWeight::medium};
    case KelmarButtonSize::small: return {28, 10, 7, 14, 12, FontWeight::medium};
    case KelmarButtonSize::regular: return {32, 14, 7, 15, 13, FontWeight::medium};
    case KelmarButtonSize::large: return {40, 18, 9, 17, 13.5, FontWeight::semibold};
    case KelmarButtonSize::extraLarge: return {48, 22, 10, 18, 14, FontWeight::semibold};
  }
  return {};
}

// A separate table from the one above, though tiny repeats the numbers of small there, and
// regular, large and extraLarge repeat their namesakes. A change to one table does not reach the
// other.
ButtonMetrics metrics(KelmarPrototypeButtonSize size) {
  switch (size) {
    case KelmarPrototypeButtonSize::tiny: return {28, 10, 7, 14, 12, FontWeight::medium};
    case KelmarPrototypeButtonSize::compact: return {30, 14, 7, 14, 12.5, FontWeight::medium};
    case KelmarPrototypeButtonSize::regular: return {32, 14, 7, 15, 13, FontWeight::medium};
    case KelmarPrototypeButtonSize::large: return {40, 18, 9, 17, 13.5, FontWeight::semibold};
    case KelmarPrototypeButtonSize::extraLarge: return {48, 22, 10, 18, 14, FontWeight::semibold};
  }
  return {};
}

namespace {
constexpr Shadow kSoftShadow{Tone{"black", 0.04}, 2, 0, 1};
// A clear tone stands for no shadow, so ghost buttons still get a Shadow value like the other
// variants.
constexpr Shadow kNoShadow{kClear, 2, 0, 0};
}  // namespace

namespace KelmarButtonColors {

// Disabled wins over hovered, so a disabled button keeps its resting tone under the pointer.
// Danger shares its background, border and shadow with neutral, and foreground() alone tells them
// apart.
Tone background(KelmarButtonVariant variant, bool isDisabled, bool isHovered) {
  const bool hover = isHovered && !isDisabled;
  switch (variant) {
    case KelmarButtonVariant::primary: return {hover ? "brandHover" : "brand"};
    case KelmarButtonVariant::tinted: return {hover ? "brandSoftHover" : "brandSoft"};
    case KelmarButtonVariant::neutral:
    case KelmarButtonVariant::danger: return {hover ? "hover" : "surface"};
    case KelmarButtonVariant::ghost: return hover ? Tone{"hover"} : kClear;
  }
  return kClear;
}

Tone border(KelmarButtonVariant variant, bool isDisabled, bool isHovered) {
  switch (variant) {
    // Uses the same condition and tones as the primary background, so the edge never stands out
    // from the fill. The other variants keep one border tone in every state.
    case KelmarButtonVariant::primary: return {isHovered && !isDisabled ? "brandHover" : "brand"};
    case KelmarButtonVariant::tinted: return {"accentBorder"};
    case KelmarButtonVariant::neutral:
    case KelmarButtonVariant::danger: return {"lineStrong"};
    case KelmarButtonVariant::ghost: return kClear;
  }
  return kClear;
}

double borderWidth(KelmarButtonVariant variant) { return variant == KelmarButtonVariant::ghost ? 0 : 0.5; }

// Takes no state, so text keeps its tone when a button is hovered or disabled.
Tone foreground(KelmarButtonVariant variant) {
  switch (variant) {
    case KelmarButtonVariant::primary: return {"primaryButtonForeground"};
    case KelmarButtonVariant::tinted: return {"accentInk"};
    case KelmarButtonVariant::neutral:
    case KelmarButtonVariant::ghost: return {"ink"};
    case KelmarButtonVariant::danger: return {"danger"};
  }
  return {"ink"};
}

Shadow shadow(KelmarButtonVariant variant) { return variant == KelmarButtonVariant::ghost ? kNoShadow : kSoftShadow; }

}  // namespace KelmarButtonColors

// Progress takes precedence: while it shows, the image is left out.
bool prototypeButtonShowsImage(bool hasSystemImage, bool showsProgress) { return hasSystemImage && !showsProgress; }

namespace KelmarSegmentedControlStyle {

SegmentTones segment(bool isSelected, bool selectedProminent) {
  constexpr Shadow kSegmentShadow{Tone{"black", 0.04}, 2, 0, 1};
  // Differs from the visible shadow in its tone alone, so selecting a segment changes no other
  // shadow value.
  constexpr Shadow kClearSegmentShadow{kClear, 2, 0, 1};
  // Tested first, so selectedProminent has no effect on segments that are not selected.
  if (!isSelected) return {kClear, {"muted"}, kClearSegmentShadow};
  if (selectedProminent) return {{"primaryButtonBackground"}, {"primaryButtonForeground"}, kClearSegmentShadow};
  return {{"surface"}, {"ink"}, kSegmentShadow};
}

// The track's padding is taken off twice, once for each side.
double segmentHeight(double controlHeight) { return controlHeight - 2 * kTrackPadding; }

}  // namespace KelmarSegmentedControlStyle

// The same numbers as the compact prototype button, except that the first is 32 instead of 30.
ButtonMetrics modalSheetButtonMetrics() { return {32, 14, 7, 14, 12.5, FontWeight::medium}; }

namespace ModalSheetButtonColors {

Tone background(ModalSheetButtonVariant variant, bool isDisabled, bool isHovered) {
  const bool hover = isHovered && !isDisabled;
  switch (variant) {
    case ModalSheetButtonVariant::primary: return {hover ? "brandHover" : "brand"};
    case ModalSheetButtonVariant::neutral: return {hover ? "hover" : "surface"};
    case ModalSheetButtonVariant::ghost: return hover ? Tone{"hover"} : kClear;
    // Hover keeps the tone and lowers its strength from 1.0 to 0.84, where the other variants
    // switch to another tone.
    case ModalSheetButtonVariant::danger: return {"dangerSoft", hover ? 0.84 : 1.0};
  }
  return kClear;
}

Tone border(ModalSheetButtonVariant variant, bool isDisabled, bool isHovered) {
  switch (variant) {
    case ModalSheetButtonVariant::primary: return {isHovered && !isDisabled ? "brandHover" : "brand"};
    case ModalSheetButtonVariant::neutral: return {"lineStrong"};
    case ModalSheetButtonVariant::ghost: return kClear;
    case ModalSheetButtonVariant::danger: return {"dangerBorder"};
  }
  return kClear;
}

double borderWidth(ModalSheetButtonVariant variant) { return variant == ModalSheetButtonVariant::ghost ? 0 : 0.5; }

Tone foreground(ModalSheetButtonVariant variant) {
  switch (variant) {
    case ModalSheetButtonVariant::primary: return {"primaryButtonForeground"};
    case ModalSheetButtonVariant::neutral:
    case ModalSheetButtonVariant::ghost: return {"ink"};
    case ModalSheetButtonVariant::danger: return {"danger"};
  }
  return {"ink"};
}

Shadow shadow(ModalSheetButtonVariant variant) {
  return variant == ModalSheetButtonVariant::ghost ? kNoShadow : kSoftShadow;
}

}  // namespace ModalSheetButtonColors

// With reduced motion the animated value is ignored and the segment rests at one fixed offset.
double indeterminateSegmentOffset(bool reduceMotion, double animatedOffset) {
  return reduceMotion ? 0.325 : animatedOffset;
}

// Content starts 4 away and ends at 0. With reduced motion it is at 0 from the start, so nothing
// slides.
double fadeInOffset(bool appeared, bool reduceMotion) { return appeared || reduceMotion ? 0 : 4; }

namespace LaunchProgressLineStyle {

Tone track(bool onPaper) { return onPaper ? Tone{"ink", 0.13} : Tone{"tolmGlow", 0.16}; }
// The same tone as determinateEnd() at a lower strength, so the two ends differ in strength and
// not in hue.
Tone determinateStart(bool onPaper) { return onPaper ? Tone{"brand", 0.42} : Tone{"tolmGlow", 0.5}; }
Tone determinateEnd(bool onPaper) { return onPaper ? Tone{"brand"} : Tone{"tolmGlow"}; }
Tone determinateShadow(bool onPaper) { return onPaper ? kClear : Tone{"brand", 0.75}; }

Tone flatFill(LaunchProgressFillKind kind, bool onPaper) {
  switch (kind) {
    case LaunchProgressFillKind::stalled:
    case LaunchProgressFillKind::failed: return {onPaper ? "warn" : "tolmAmber"};
    case LaunchProgressFillKind::complete: return {onPaper ? "ok" : "tolmLive"};
    case LaunchProgressFillKind::determinate:
    // These two have no flat fill: determinate has its start and end tones, indeterminate its
    // sweepTint(), so both get the clear tone.
    case LaunchProgressFillKind::indeterminate: break;
  }
  return kClear;
}

Tone sweepTint(bool onPaper) { return {onPaper ? "brand" : "tolmGlow"}; }

// On a track 200 wide, a fraction of 0.25 gives 50 unless the minimum is larger. At fraction 0 a
// determinate fill still has the minimum width, while a stalled one has none. Complete, failed and
// indeterminate span the whole track whatever the fraction.
double fillWidth(const LaunchProgressFill& fill, double trackWidth) {
  switch (fill.kind) {
    case LaunchProgressFillKind::determinate: return std::max(fill.fraction * trackWidth, kMinDeterminateWidth);
    case LaunchProgressFillKind::stalled: return fill.fraction * trackWidth;
    case LaunchProgressFillKind::complete:
    case LaunchProgressFillKind::failed:
    case LaunchProgressFillKind::indeterminate: return trackWidth;
  }
  return 0;
}

// Negative space, as a layout may report early on, becomes 0, and wide space stops at kMaxWidth.
double trackWidth(double available) { return std::clamp(available, 0.0, kMaxWidth); }

double sweepOffset(bool reduceMotion, double animatedOffset) { return reduceMotion ? kReducedSweepOffset : animatedOffset; }

}  // namespace LaunchProgressLineStyle

namespace HeadingStyle {
namespace {

// U+2060 has no width and forbids a line break on either side of it.
constexpr char32_t kWordJoiner = 0x2060;

bool isKana(char32_t c) { return (c >= 0x3041 && c <= 0x309F) || (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF); }

// Characters a line may break before and after with no space: ideographs, kana, hangul.
bool breaksFreely(char32_t c) {
  return isKana(c) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x3FFFF);
}

// Closing punctuation, which a line never starts with, so it travels with the kana.
bool closes(char32_t c) {
  static constexpr std::u32string_view kClosing = U"\u3001\u3002\uFF0C\uFF0E\uFF01\uFF1F\uFF09\u300D\u300F\u3011\uFF3D\uFF5D\u3009\u300B!?.,)";
  return kClosing.find(c) != std::u32string_view::npos;
}

// Returns an empty string for malformed input, which the caller takes as a sign to hand back the
// original text.
std::u32string decoded(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the sequence length. A stray continuation byte matches none of
    // them and gives 0, and a sequence cut off by the end of the text is refused as well.
    const int length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return {};  // not UTF-8: left as it is
    // The mask drops the length bits: for three bytes 0x7F >> 3 is 0x0F. E3 81 AE thus starts as
    // 3, becomes 0xC1 and ends as U+306E.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return {};
      c = (c << 6) | (next & 0x3F);
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

// The reverse of decoded(): U+2060 falls in the three-byte range and becomes E2 81 A0.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool breaksBetweenCharacters(std::string_view language) {
  // Looks at the primary subtag alone, so ja-JP and zh_Hans both count. Without a separator the
  // whole string is compared, and the comparison is case-sensitive.
  const auto primary = language.substr(0, language.find_first_of("-_"));
  return primary == "ja" || primary == "zh" || primary == "ko";
}

}  // namespace

// Keeps a line's last kana from wrapping alone. In 始める。 the closing mark is skipped, the last kana
// る follows め, and the joiner goes between them, so at least める。 moves down together. A second
// pass adds nothing, because the character before the kana is then the joiner, which does not
// break freely.
std::string keepingTrailingKanaWithItsWord(std::string_view text, std::string_view language) {
  if (!breaksBetweenCharacters(language)) return std::string(text);
  std::u32string chars = decoded(text);
  // Covers both an empty text and one that is not UTF-8.
  if (chars.empty()) return std::string(text);
  // Each line of the text ends at a line break or at the end.
  for (std::size_t end = chars.size();;) {
    std::size_t last = end;
    while (last > 0 && closes(chars[last - 1])) --last;
    // Needs two characters, and the one before must allow a break: after a space, a Latin letter
    // or a line break no joiner is added.
    if (last >= 2 && isKana(chars[last - 1]) && breaksFreely(chars[last - 2])) {
      // Lines are handled from last to first, so the insertion does not shift the positions still
      // to be visited.
      chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(last - 1), kWordJoiner);
    }
    // The search starts just before the skipped closing marks, so a line made of nothing else
    // still finds the break ahead of it. Each break found lies before the previous end, so the
    // loop finishes.
    const auto lineStart = chars.find_last_of(U"\n\u2028", last == 0 ? 0 : last - 1);
    if (lineStart == std::u32string::npos || lineStart == 0) break;
    end = lineStart;
  }
  std::string out;
  // One joiner takes three bytes. Text with more lines may need more, and the string then grows by
  // itself.
  out.reserve(text.size() + 3);
  for (char32_t c : chars) append(out, c);
  return out;
}

}  // namespace HeadingStyle

}  // namespace kelmar::ui
