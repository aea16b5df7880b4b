/*
 * Gathers log lines for a failure report from its evidence and from the redacted files of its
 * package folder, and turns them into groups to show. Rows from both sources share one form, so
 * they can be joined and then sorted newest first. Each message is redacted and freed of its
 * timestamps before it is compared, and equal messages fold into one group with a count. The
 * collapsed list uses the evidence alone, the expanded one adds the package rows.
 */
#include "ui/diagnostics/rules/ReportLogExcerpts.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <system_error>
#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "base/OutsideFile.h"
#include "base/Text.h"
#include "base/TextLines.h"
#include "diagnostics/DiagnosticsRegex.h"
#include "ui/presentation/DisplayNames.h"

namespace kelmar::ui::diagnostics {

namespace fs = std::filesystem;
namespace Regex = kelmar::diagnostics::DiagnosticsRegex;

namespace {

// Compiled once and kept. The word boundaries stop a match inside a longer run of digits; a
// fraction of one to three digits is taken along.
const icu::RegexPattern& clockPattern() {
  static const auto pattern = Regex::compile(R"(\b\d{2}:\d{2}:\d{2}(?:\.\d{1,3})?\b)");
  return *pattern;
}

// The first `count` user-perceived characters.
std::string prefixCharacters(std::string_view text, std::size_t count) {
  const icu::UnicodeString unicode = Regex::unicode(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator the text comes back uncut, so the length limit is not kept in that
  // case.
  if (U_FAILURE(status)) return std::string(text);
  characters->setText(unicode);
  std::int32_t end = characters->first();
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t next = characters->next();
    // A text with fewer characters than asked for ends the loop early, and `end` then stands at
    // its end.
    if (next == icu::BreakIterator::DONE) break;
    end = next;
  }
  return Regex::utf8(unicode.tempSubString(0, end));
}

std::string shortened(std::string text) {
  if (Text::characterCount(text) <= ReportPackageLogLoader::kLineCharacterLimit) return text;
  // The three dots count towards the limit, hence the 3 taken off before cutting.
  return prefixCharacters(text, ReportPackageLogLoader::kLineCharacterLimit - 3) + "...";
}

bool isHidden(const fs::path& path) { return path.filename().string().starts_with('.'); }

}  // namespace

namespace ReportPackageLogLoader {

// Takes the first clock time anywhere in the line. "12:34:56" becomes "12:34:56.000" and a given
// fraction stays as written; newestFirst() compares these labels as text. A line without a time
// gives an empty label.
std::string logTimeLabel(std::string_view line) {
  const icu::UnicodeString text = Regex::unicode(line);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(clockPattern().matcher(text, status));
  if (U_FAILURE(status) || !matcher->find()) return {};
  std::string match = Regex::utf8(matcher->group(status));
  if (match.find('.') == std::string::npos) match += ".000";
  return match;
}

std::vector<ReportLogLine> loadRows(const fs::path& packageFolder) {
  std::vector<fs::path> files;
  std::error_code error;
  fs::recursive_directory_iterator walk(packageFolder, fs::directory_options::none, error);
  if (error) return {};
  // An error part way ends the walk but keeps the files found so far; only a folder that cannot be
  // opened gives no rows at all.
  for (const fs::recursive_directory_iterator end; walk != end; walk.increment(error)) {
    if (error) break;
    const fs::path path = walk->path();
    std::error_code statusError;
    // Looks at the entry itself and not at a link's target, so a link fails the regular-file test
    // below.
    const fs::file_status status = walk->symlink_status(statusError);
    if (isHidden(path)) {
      // Skipping the entry is not enough for a hidden folder: without this call the walk would
      // still go down into it.
      if (fs::is_directory(status)) walk.disable_recursion_pending();
      continue;
    }
    if (statusError || !fs::is_regular_file(status)) continue;
    if (path.filename().string().find(".redacted.") == std::string::npos) continue;
    std::error_code sizeError;
    const auto size = walk->file_size(sizeError);
    // A size that cannot be read does not rule the file out here, since the read below is given
    // the same limit.
    if (!sizeError && size > kFileByteLimit) continue;
    files.push_back(path);
  }
  // Directory order is unspecified, so sorting before the cut makes the choice of files, and their
  // positions in the row ids, repeatable.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
  if (files.size() > kFileLimit) files.resize(kFileLimit);

  std::vector<ReportLogLine> rows;
  for (std::size_t filePosition = 0; filePosition < files.size(); ++filePosition) {
    const auto text = readOutsideFile(files[filePosition], kFileByteLimit, OutsideFile::Links::refuse);
    // A file that is unreadable or not valid UTF-8 is skipped, but its position still counts, so
    // ids of later files do not shift.
    if (!text || !Text::isValidUTF8(*text)) continue;
    std::vector<std::string> pieces;
    for (const auto piece : Text::lines(*text)) {
      std::string trimmed = Text::trimmed(piece);
      if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
    }
    // Keeps the last lines of the file. Blank lines are already gone and use up none of the
    // allowance.
    if (pieces.size() > kLinesPerFile) pieces.erase(pieces.begin(), pieces.end() - kLinesPerFile);
    for (std::size_t number = 0; number < pieces.size(); ++number) {
      std::string message = shortened(std::move(pieces[number]));
      const auto hash = static_cast<std::int64_t>(std::hash<std::string>{}(message));
      // The values in braces are evaluated from left to right, so the time is read from the
      // message before it is moved away. Keep that order.
      rows.push_back({"package-" + std::to_string(filePosition) + "-" + std::to_string(number) + "-" +
                          std::to_string(hash),
                      logTimeLabel(message), std::move(message)});
    }
  }
  // Drops rows from the front, so the files that sort last by path keep theirs.
  if (rows.size() > kRowLimit) rows.erase(rows.begin(), rows.end() - kRowLimit);
  return rows;
}

}  // namespace ReportPackageLogLoader

namespace ReportLogExcerpts {

std::vector<ReportLogLine> diagnosticLogRows(const reports::DiagnosticsFailureReport& report) {
  std::vector<ReportLogLine> rows;
  std::set<std::string> seen;
  for (const auto& entry : report.evidence) {
    // The same line found by two rules stays as two rows here; groupedLogRows() drops the second,
    // as its time and shown text are equal.
    if (!seen.insert(entry.rule + "|" + entry.line).second) continue;
    rows.push_back({entry.id, ReportPackageLogLoader::logTimeLabel(entry.line), entry.line});
  }
  // The summary stands in when there is no evidence, so the result is never empty.
  if (rows.empty()) rows.push_back({"fallback", "", report.summary});
  return rows;
}

std::vector<ReportLogLine> newestFirst(std::vector<ReportLogLine> rows) {
  static const auto timed = Regex::compile(R"(^\d{2}:\d{2}:\d{2})");
  std::vector<ReportLogLine> withTime;
  std::vector<ReportLogLine> without;
  for (auto& row : rows) (Regex::matches(*timed, row.time) ? withTime : without).push_back(std::move(row));
  // Labels have fixed-width hours, minutes and seconds, so comparing text orders them by clock
  // time. Rows with equal times keep their order, and rows without a time follow at the end in
  // theirs.
  std::stable_sort(withTime.begin(), withTime.end(),
                   [](const ReportLogLine& a, const ReportLogLine& b) { return a.time > b.time; });
  withTime.insert(withTime.end(), std::make_move_iterator(without.begin()), std::make_move_iterator(without.end()));
  return withTime;
}

std::string strippingTimestamps(std::string_view text) {
  // Removes a clock at the start with its brackets and colon: "[12:34:56.789]: text" becomes
  // "text".
  static const auto leading = Regex::compile(R"(^\s*\[?\d{2}:\d{2}:\d{2}(?:\.\d{1,3})?\]?:?\s*)");
  // Removes a clock that follows "**: " while the lookbehind leaves that marker in place: "**:
  // 12:34:56: text" becomes "**: text".
  static const auto marker = Regex::compile(R"((?<=\*\*: )\d{2}:\d{2}:\d{2}(?:\.\d{1,3})?: )");
  icu::UnicodeString unicode = Regex::unicode(text);
  UErrorCode status = U_ZERO_ERROR;
  {
    std::unique_ptr<icu::RegexMatcher> matcher(leading->matcher(unicode, status));
    if (U_SUCCESS(status) && matcher->find()) {
      const std::int32_t end = matcher->end(status);
      // A line that holds nothing but a clock is kept, as cutting it would leave an empty message.
      if (U_SUCCESS(status) && end < unicode.length()) unicode = icu::UnicodeString(unicode, end);
    }
  }
  // A failure in the first step must be cleared, or ICU would refuse the second step too.
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(marker->matcher(unicode, status));
  if (U_FAILURE(status)) return Regex::utf8(unicode);
  const icu::UnicodeString replaced = matcher->replaceAll(icu::UnicodeString(), status);
  return U_SUCCESS(status) ? Regex::utf8(replaced) : Regex::utf8(unicode);
}

std::string displayMessage(const ReportLogLine& row, const kelmar::diagnostics::DiagnosticsRedactor& redactor) {
  // Redaction runs first, on the message as it was logged, and the later steps only ever see its
  // result.
  return DisplayNames::logLine(strippingTimestamps(redactor.redact(row.message).text));
}

std::vector<ReportLogGroup> groupedLogRows(const std::vector<ReportLogLine>& rows,
                                           const kelmar::diagnostics::DiagnosticsRedactor& redactor) {
  std::vector<ReportLogGroup> groups;
  std::set<std::string> seen;
  for (auto& row : newestFirst(rows)) {
    std::string shown = displayMessage(row, redactor);
    // Equal time and text count as one event met twice, say in the evidence and in the package,
    // and do not raise the count. "A" at 10:00:02 twice and at 10:00:01 once gives one group with
    // a count of 2. Untimed rows with equal text therefore count once.
    if (!seen.insert(row.time + "|" + shown).second) continue;
    const auto same = std::find_if(groups.begin(), groups.end(),
                                   [&](const ReportLogGroup& group) { return group.message == shown; });
    if (same != groups.end()) {
      ++same->count;
    } else {
      // Rows come newest first, so the group keeps its latest row and the groups stand in order of
      // latest appearance.
      groups.push_back({std::move(row), 1, std::move(shown)});
    }
  }
  return groups;
}

std::vector<ReportLogGroup> collapsedLogGroups(const reports::DiagnosticsFailureReport& report,
                                               const kelmar::diagnostics::DiagnosticsRedactor& redactor) {
  auto groups = groupedLogRows(diagnosticLogRows(report), redactor);
  // Cut only after grouping, so the counts include rows older than the last group shown.
  if (groups.size() > kCollapsedCount) groups.resize(kCollapsedCount);
  return groups;
}

std::vector<ReportLogGroup> expandedLogGroups(const reports::DiagnosticsFailureReport& report,
                                              const std::vector<ReportLogLine>& packageRows,
                                              const kelmar::diagnostics::DiagnosticsRedactor& redactor) {
  auto rows = diagnosticLogRows(report);
  // Evidence goes in first, so with equal time and text the stable sort keeps the evidence row and
  // drops the package's copy.
  rows.insert(rows.end(), packageRows.begin(), packageRows.end());
  auto groups = groupedLogRows(rows, redactor);
  if (groups.size() > kExpandedCount) groups.resize(kExpandedCount);
  return groups;
}

}  // namespace ReportLogExcerpts

}  // namespace kelmar::ui::diagnostics
