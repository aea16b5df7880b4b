/*
 * Turns report states, pill prominence and tile or list sizes into the plain values that the
 * Library components draw. The functions share no mutable state and need no call order; rawValue
 * and reportStateFromRawValue carry a report state to text and back.
 */
#include "ui/library/LibraryComponentRules.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace kelmar::ui::LibraryComponentRules {

ReportBadge reportBadge(CompatibilityListReportState state, bool compact) {
  switch (state) {
    case CompatibilityListReportState::logsReady:
      return {ReportBadge::Kind::pill, ReportPill{"Logs ready", "dangerText", "dangerSoft", "dangerBorder"}};
    case CompatibilityListReportState::uploaded:
      return {ReportBadge::Kind::pill, ReportPill{"Uploaded", "okInk", "okSoft", "okBorder"}};
    case CompatibilityListReportState::none:
      // Only this state depends on compact; the two pills are the same in either mode.
      break;
  }
  return {compact ? ReportBadge::Kind::nothing : ReportBadge::Kind::noReportText, std::nullopt};
}

std::string_view rawValue(CompatibilityListReportState state) {
  switch (state) {
    case CompatibilityListReportState::logsReady: return "logsReady";
    case CompatibilityListReportState::uploaded: return "uploaded";
    case CompatibilityListReportState::none: return "none";
  }
  return "none";
}

// Matching through rawValue keeps one spelling for both directions. The match is exact, so
// "LogsReady" gives no value, and a new state must join this list before its text can be parsed.
std::optional<CompatibilityListReportState> reportStateFromRawValue(std::string_view text) {
  for (auto state : {CompatibilityListReportState::logsReady, CompatibilityListReportState::uploaded,
                     CompatibilityListReportState::none})
    if (rawValue(state) == text) return state;
  return std::nullopt;
}

PillMetrics pillMetrics(CompatPillProminence prominence) {
  if (prominence == CompatPillProminence::large) return {14.5, true, 14, 28, 0.65};
  return {11.5, false, 9, 20, 0.5};
}

double artworkPixelBudget(double width, double height) { return std::max(1.0, 2 * std::max(width, height)); }

double artworkImagePadding(std::string_view path, double width, double height) {
  if (path.empty()) return 0;
  std::string extension = std::filesystem::path(std::string(path)).extension().string();
  // Taking unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
  // which is undefined.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  if (extension != ".ico") return 0;
  // A 64 × 48 tile gets 5.76; a 20 × 20 tile would get 2.4 and is raised to 3.
  return std::max(3.0, 0.12 * std::min(width, height));
}

double gameColumnWidth(double listWidth) {
  // 432 for the four columns, 64 for the gaps and 28 for the sides make 524, so a list 900 wide
  // leaves 376.
  const double fixed = kStatusColumnWidth + kLastRunColumnWidth + kReportColumnWidth + kActionColumnWidth +
                       4 * kColumnSpacing + 2 * kColumnSidePadding;
  return std::max(0.0, listWidth - fixed);
}

}  // namespace LibraryComponentRules
