#pragma once
// The Library components' rules that are more than layout: what a report badge shows,
// the status pill's sizes, the artwork tile's decode budget and icon inset, and the
// fixed columns of the game list. Plain values; the QML beside reads them through
// LibraryComponents (LibraryComponentsQml.h).
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::ui {

enum class CompatibilityListReportState { logsReady, uploaded, none };
enum class CompatPillProminence { regular, large };

namespace LibraryComponentRules {

// A report pill: its English title (the localisation key) and palette members.
struct ReportPill {
  std::string_view title;
  std::string_view foreground, background, border;
  bool operator==(const ReportPill&) const = default;
};
// What the report badge draws: a pill, the faint "No report" text, or nothing.
struct ReportBadge {
  enum class Kind { pill, noReportText, nothing } kind = Kind::nothing;
  std::optional<ReportPill> pill;
  bool operator==(const ReportBadge&) const = default;
};
ReportBadge reportBadge(CompatibilityListReportState state, bool compact);
std::string_view rawValue(CompatibilityListReportState state);
std::optional<CompatibilityListReportState> reportStateFromRawValue(std::string_view text);

struct PillMetrics {
  double fontSize = 0;
  bool semibold = false;  // medium otherwise
  double sidePadding = 0, height = 0, borderWidth = 0;
  bool operator==(const PillMetrics&) const = default;
};
PillMetrics pillMetrics(CompatPillProminence prominence);

// Two pixels per point of the tile's longer side; a decode asks for at least one.
double artworkPixelBudget(double width, double height);
// Icon files keep a margin inside the tile: max(3, 0.12 × the shorter side) when the
// path's extension is "ico" in any case, 0 otherwise and without a path.
double artworkImagePadding(std::string_view path, double width, double height);

// The list's fixed columns (status, last run, report, action), its gaps and padding.
inline constexpr double kStatusColumnWidth = 104;
inline constexpr double kLastRunColumnWidth = 120;
inline constexpr double kReportColumnWidth = 104;
inline constexpr double kActionColumnWidth = 104;
inline constexpr double kColumnSpacing = 16;
inline constexpr double kColumnSidePadding = 14;
// The width the game column gets in a list `listWidth` wide (never below 0).
double gameColumnWidth(double listWidth);

}  // namespace LibraryComponentRules
}  // namespace kelmar::ui
