#include "ui/design/KelmarStyle.h"

#include <algorithm>

namespace kelmar::ui {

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
constexpr Shadow kNoShadow{kClear, 2, 0, 0};
}  // namespace

namespace KelmarButtonColors {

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
    case KelmarButtonVariant::primary: return {isHovered && !isDisabled ? "brandHover" : "brand"};
    case KelmarButtonVariant::tinted: return {"accentBorder"};
    case KelmarButtonVariant::neutral:
    case KelmarButtonVariant::danger: return {"lineStrong"};
    case KelmarButtonVariant::ghost: return kClear;
  }
  return kClear;
}

double borderWidth(KelmarButtonVariant variant) { return variant == KelmarButtonVariant::ghost ? 0 : 0.5; }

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

bool prototypeButtonShowsImage(bool hasSystemImage, bool showsProgress) { return hasSystemImage && !showsProgress; }

namespace KelmarSegmentedControlStyle {

SegmentTones segment(bool isSelected, bool selectedProminent) {
  constexpr Shadow kSegmentShadow{Tone{"black", 0.04}, 2, 0, 1};
  constexpr Shadow kClearSegmentShadow{kClear, 2, 0, 1};
  if (!isSelected) return {kClear, {"muted"}, kClearSegmentShadow};
  if (selectedProminent) return {{"primaryButtonBackground"}, {"primaryButtonForeground"}, kClearSegmentShadow};
  return {{"surface"}, {"ink"}, kSegmentShadow};
}

double segmentHeight(double controlHeight) { return controlHeight - 2 * kTrackPadding; }

}  // namespace KelmarSegmentedControlStyle

ButtonMetrics modalSheetButtonMetrics() { return {32, 14, 7, 14, 12.5, FontWeight::medium}; }

namespace ModalSheetButtonColors {

Tone background(ModalSheetButtonVariant variant, bool isDisabled, bool isHovered) {
  const bool hover = isHovered && !isDisabled;
  switch (variant) {
    case ModalSheetButtonVariant::primary: return {hover ? "brandHover" : "brand"};
    case ModalSheetButtonVariant::neutral: return {hover ? "hover" : "surface"};
    case ModalSheetButtonVariant::ghost: return hover ? Tone{"hover"} : kClear;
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

double indeterminateSegmentOffset(bool reduceMotion, double animatedOffset) {
  return reduceMotion ? 0.325 : animatedOffset;
}

double fadeInOffset(bool appeared, bool reduceMotion) { return appeared || reduceMotion ? 0 : 4; }

namespace LaunchProgressLineStyle {

Tone track(bool onPaper) { return onPaper ? Tone{"ink", 0.13} : Tone{"tolmGlow", 0.16}; }
Tone determinateStart(bool onPaper) { return onPaper ? Tone{"brand", 0.42} : Tone{"tolmGlow", 0.5}; }
Tone determinateEnd(bool onPaper) { return onPaper ? Tone{"brand"} : Tone{"tolmGlow"}; }
Tone determinateShadow(bool onPaper) { return onPaper ? kClear : Tone{"brand", 0.75}; }

Tone flatFill(LaunchProgressFillKind kind, bool onPaper) {
  switch (kind) {
    case LaunchProgressFillKind::stalled:
    case LaunchProgressFillKind::failed: return {onPaper ? "warn" : "tolmAmber"};
    case LaunchProgressFillKind::complete: return {onPaper ? "ok" : "tolmLive"};
    case LaunchProgressFillKind::determinate:
    case LaunchProgressFillKind::indeterminate: break;
  }
  return kClear;
}

Tone sweepTint(bool onPaper) { return {onPaper ? "brand" : "tolmGlow"}; }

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

double trackWidth(double available) { return std::clamp(available, 0.0, kMaxWidth); }

double sweepOffset(bool reduceMotion, double animatedOffset) { return reduceMotion ? kReducedSweepOffset : animatedOffset; }

}  // namespace LaunchProgressLineStyle

}  // namespace kelmar::ui
