#pragma once
// The log excerpt of a failure report: rows from the report's own evidence and from the
// redacted files of its diagnostic package, their clock times, newest-first order,
// timestamps taken off the shown text, equal messages grouped with a count, and the
// short and long selections the review sheet shows. Pure but for the package read.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/DiagnosticsRedactor.h"
#include "reports/DiagnosticsFailureReport.h"

namespace kelmar::ui::diagnostics {

struct ReportLogLine {
  std::string id;
  std::string time;  // "HH:mm:ss.fff" (one to three fraction digits), empty without a clock time
  std::string message;
  bool operator==(const ReportLogLine&) const = default;
};

struct ReportLogGroup {
  ReportLogLine row;  // the newest row of the group, unchanged
  int count = 1;      // distinct (time, shown text) pairs in the group
  std::string message;  // redacted, timestamps taken off
  bool operator==(const ReportLogGroup&) const = default;
};

namespace ReportPackageLogLoader {
// Limits of one package read.
inline constexpr std::uintmax_t kFileByteLimit = 524288;
inline constexpr std::size_t kFileLimit = 8;
inline constexpr std::size_t kLinesPerFile = 80;
inline constexpr std::size_t kLineCharacterLimit = 360;
inline constexpr std::size_t kRowLimit = 160;
// The rows of the package's redacted files, in file then line order; anything that
// cannot be read is left out. Reads files: call it off the main thread.
std::vector<ReportLogLine> loadRows(const std::filesystem::path& packageFolder);
std::string logTimeLabel(std::string_view line);
}  // namespace ReportPackageLogLoader

namespace ReportLogExcerpts {
inline constexpr std::size_t kCollapsedCount = 3;
inline constexpr std::size_t kExpandedCount = 60;
// The report's evidence, one row per distinct rule and line; the summary alone when
// there is none.
std::vector<ReportLogLine> diagnosticLogRows(const reports::DiagnosticsFailureReport& report);
std::vector<ReportLogLine> newestFirst(std::vector<ReportLogLine> rows);
std::string strippingTimestamps(std::string_view text);
// A row as the sheet shows it: redacted, without its timestamps, as a log line from
// outside is shown (DisplayNames::logLine).
std::string displayMessage(const ReportLogLine& row, const kelmar::diagnostics::DiagnosticsRedactor& redactor);
std::vector<ReportLogGroup> groupedLogRows(const std::vector<ReportLogLine>& rows,
                                           const kelmar::diagnostics::DiagnosticsRedactor& redactor);
std::vector<ReportLogGroup> collapsedLogGroups(const reports::DiagnosticsFailureReport& report,
                                               const kelmar::diagnostics::DiagnosticsRedactor& redactor);
std::vector<ReportLogGroup> expandedLogGroups(const reports::DiagnosticsFailureReport& report,
                                              const std::vector<ReportLogLine>& packageRows,
                                              const kelmar::diagnostics::DiagnosticsRedactor& redactor);
}  // namespace ReportLogExcerpts

}  // namespace kelmar::ui::diagnostics
