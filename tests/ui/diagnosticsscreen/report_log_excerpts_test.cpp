// The failure report's log excerpt: package files read within their limits, clock
// times, newest-first order, timestamps taken off and equal messages grouped.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "ui/diagnostics/rules/ReportLogExcerpts.h"

namespace kelmar::ui::diagnostics {
namespace {

namespace fs = std::filesystem;
using kelmar::diagnostics::DiagnosticsRedactor;
using kelmar::testing::writeFile;

// Stands in where a test compares grouping alone; the redaction test builds its own redactor from
// a home path and a user name.
const DiagnosticsRedactor kNoUser{"", ""};

// Keeps the rows in order, so comparing the result checks the sorting as well as the text.
std::vector<std::string> messages(const std::vector<ReportLogLine>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.message);
  return out;
}

TEST(ReportLogTimes, LabelsAndOrder) {
  struct Case {
    std::string line;
    std::string label;
  };
  // A fraction is kept as written, so 14:05:09.12 keeps two digits, and .000 is added when there
  // is none. A digit right before the clock, as in 114:05:09, rules out a match, and no match
  // gives an empty label.
  const std::vector<Case> cases = {
      {"2026-12-17 14:05:09 started", "14:05:09.000"},
      {"at 14:05:09.12 done", "14:05:09.12"},
      {"no clock here", ""},
      {"114:05:09 glued", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportPackageLogLoader::logTimeLabel(c.line), c.label) << c.line;

  // Labels hold no date, so 23:59:58 sorts ahead of 00:00:03 even though its message says
  // yesterday. Rows with equal labels keep their input order, here a before d, and a row without a
  // label goes last.
  const auto ordered = ReportLogExcerpts::newestFirst(
      {{"a", "00:00:03.000", "today"}, {"b", "", "untimed"}, {"c", "23:59:58.000", "yesterday"},
       {"d", "00:00:03.000", "today again"}});
  EXPECT_EQ(messages(ordered), (std::vector<std::string>{"yesterday", "today", "today again", "untimed"}));
}

TEST(ReportLogTimes, LeadingAndMarkerTimestampsAreTakenOff) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // A leading clock goes together with its brackets, colon and spaces, and one right after a "**:"
  // marker goes too. A clock in the middle of a sentence stays, and so does one that is the whole
  // text, because taking it off would leave an empty row.
  const std::vector<Case> cases = {
      {"[14:05:09.123]: the text", "the text"},
      {"  14:05:09 plain", "plain"},
      {"14:05:09.123", "14:05:09.123"},
      {"(wine:1): GLib-WARNING **: 14:05:09.123: oops", "(wine:1): GLib-WARNING **: oops"},
      {"kept 14:05:09 inside", "kept 14:05:09 inside"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportLogExcerpts::strippingTimestamps(c.text), c.shown) << c.text;
}

TEST(ReportLogGroups, EvidenceRowsAreDistinctAndGroupedByShownText) {
  reports::DiagnosticsFailureReport report;
  report.summary = "The summary";
  // With no evidence the summary becomes a single untimed row, so the excerpt is not empty.
  EXPECT_EQ(ReportLogExcerpts::diagnosticLogRows(report), (std::vector<ReportLogLine>{{"fallback", "", "The summary"}}));
  const auto evidence = [](std::string id, std::string rule, std::string line) {
    reports::DiagnosticsFailureReportEvidence entry;
    entry.id = std::move(id);
    entry.rule = std::move(rule);
    entry.line = std::move(line);
    return entry;
  };
  // The clock sits inside the line, so it has to be taken off before grouping: e1, e3 and e4 then
  // all read "boom" and fall together, while e5 stays apart as "quiet".
  report.evidence = {evidence("e1", "crash", "10:00:01 boom"), evidence("e2", "crash", "10:00:01 boom"),
                     evidence("e3", "other", "10:00:01 boom"), evidence("e4", "crash", "10:00:02 boom"),
                     evidence("e5", "crash", "10:00:03 quiet")};
  const auto rows = ReportLogExcerpts::diagnosticLogRows(report);
  ASSERT_EQ(rows.size(), 4u);  // e2 repeats e1's rule and line
  const auto groups = ReportLogExcerpts::groupedLogRows(rows, kNoUser);
  ASSERT_EQ(groups.size(), 2u);
  // Groups are ordered by their newest row, so 10:00:03 comes before 10:00:02.
  EXPECT_EQ(groups[0].row.id, "e5");
  EXPECT_EQ(groups[0].message, "quiet");
  EXPECT_EQ(groups[1].row.id, "e4");  // the newest row stands for the group
  EXPECT_EQ(groups[1].message, "boom");
  EXPECT_EQ(groups[1].count, 2);  // two distinct times; e3 shares e1's time and text

  // Adds 120 different texts, far more than either view shows: the collapsed one stops at 3 groups
  // and the expanded one at 60.
  for (int i = 0; i < 120; ++i) report.evidence.push_back(evidence("x" + std::to_string(i), "r", "line " + std::to_string(i)));
  EXPECT_EQ(ReportLogExcerpts::collapsedLogGroups(report, kNoUser).size(), 3u);
  EXPECT_EQ(ReportLogExcerpts::expandedLogGroups(report, {}, kNoUser).size(), 60u);
}

TEST(ReportLogGroups, ShownTextIsRedactedButTheRowKeepsItsMessage) {
  const DiagnosticsRedactor redactor{"/home/alice", "alice"};
  const ReportLogLine row{"r", "", "opened /home/alice/game/save.dat"};
  const std::string shown = ReportLogExcerpts::displayMessage(row, redactor);
  EXPECT_EQ(shown.find("alice"), std::string::npos) << shown;
  // Redaction happens when text is shown. The row inside a group still holds the raw path, so code
  // that displays row.message directly would bypass the redactor.
  EXPECT_EQ(ReportLogExcerpts::groupedLogRows({row}, redactor).front().row.message, row.message);
}

class PackageFolder : public ::testing::Test {
 protected:
  // Must be declared before package_, whose initializer uses it.
  kelmar::testing::TempDir temp_;
  fs::path package_ = temp_ / "package";
};

TEST_F(PackageFolder, ReadsTheFirstEightRedactedFilesByPath) {
  for (int i = 0; i < 10; ++i) writeFile(package_ / ("log" + std::to_string(i) + ".redacted.txt"), "file " + std::to_string(i) + "\n");
  writeFile(package_ / "plain.txt", "not redacted\n");
  // The hidden file and the hidden folder sort ahead of log0, so counting either would use up one
  // of the eight places and change the rows below.
  writeFile(package_ / ".hidden.redacted.txt", "hidden\n");
  writeFile(package_ / ".folder" / "inner.redacted.txt", "in a hidden folder\n");
  writeFile(package_ / "log3.redacted.txt", std::string("\xff\xfe invalid\n"));  // one of the eight, unreadable
  // The eight are picked by path before their content is judged: log3 takes a place and yields
  // nothing, and log8 does not move up to replace it.
  const auto rows = ReportPackageLogLoader::loadRows(package_);
  EXPECT_EQ(messages(rows), (std::vector<std::string>{"file 0", "file 1", "file 2", "file 4", "file 5", "file 6", "file 7"}));
  // The first number in the id is the file's place among the eight, not the row's: row 3 comes
  // from file 4 because file 3 gave no rows.
  EXPECT_TRUE(rows[3].id.starts_with("package-4-0-")) << rows[3].id;
  EXPECT_TRUE(ReportPackageLogLoader::loadRows(temp_ / "missing").empty());
}

TEST_F(PackageFolder, SizeLineAndCharacterLimits) {
  const std::string line(99, 'a');
  std::string exact;
  while (exact.size() + 100 <= ReportPackageLogLoader::kFileByteLimit) exact += line + "\n";
  // The loop adds 100-byte lines while they fit; this last line fills the remainder so that the
  // file ends exactly on the limit.
  exact += std::string(ReportPackageLogLoader::kFileByteLimit - exact.size() - 1, 'b') + "\n";
  ASSERT_EQ(exact.size(), ReportPackageLogLoader::kFileByteLimit);
  writeFile(package_ / "a.redacted.log", exact);
  EXPECT_EQ(ReportPackageLogLoader::loadRows(package_).size(), 80u);
  // One byte over the limit drops the whole file; it is not cut down to its last part.
  writeFile(package_ / "a.redacted.log", exact + "c");
  EXPECT_TRUE(ReportPackageLogLoader::loadRows(package_).empty());

  std::string lines;
  // The whitespace-only and empty lines after each numbered one must not count towards the 80.
  for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\n  \n\n";
  lines += std::string(400, 'x') + "\n" + std::string(360, 'y') + "\n";
  writeFile(package_ / "a.redacted.log", lines);
  const auto rows = ReportPackageLogLoader::loadRows(package_);
  ASSERT_EQ(rows.size(), 80u);
  // There are 202 lines with text, 200 numbered ones plus the x and y lines, and the last 80 are
  // kept, so the first is number 202 - 80 = 122.
  EXPECT_EQ(rows.front().message, "line 122");
  EXPECT_TRUE(rows.front().id.starts_with("package-0-0-"));
  // The second number in the id counts kept rows from 0, not lines of the file.
  EXPECT_TRUE(rows[79].id.starts_with("package-0-79-"));
  // A long line is cut to 360 characters including the dots, 357 + 3; a line of exactly 360 is
  // left alone.
  EXPECT_EQ(rows[78].message, std::string(357, 'x') + "...");
  EXPECT_EQ(rows[79].message, std::string(360, 'y'));
}

TEST_F(PackageFolder, LinksAndPipesContributeNothing) {
  writeFile(temp_ / "outside.redacted.log", "outside the package\n");
  fs::create_directories(package_);
  // The name matches the pattern of a readable log, so being a link is the one thing that keeps it
  // out.
  fs::create_symlink(temp_ / "outside.redacted.log", package_ / "link.redacted.log");
  // Opening a pipe that has no writer normally blocks, so a loader that opened it in the plain way
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo((package_ / "pipe.redacted.log").c_str(), 0600), 0);
  EXPECT_TRUE(ReportPackageLogLoader::loadRows(package_).empty());
}

TEST_F(PackageFolder, RowsAreCappedAtTheLastHundredSixty) {
  for (int f = 0; f < 3; ++f) {
    std::string text;
    for (int i = 0; i < 80; ++i) text += "f" + std::to_string(f) + " line " + std::to_string(i) + "\n";
    writeFile(package_ / ("f" + std::to_string(f) + ".redacted.log"), text);
  }
  const auto rows = ReportPackageLogLoader::loadRows(package_);
  // Three files give 240 rows and the first 80 are dropped, which removes f0 entirely.
  ASSERT_EQ(rows.size(), 160u);
  EXPECT_EQ(rows.front().message, "f1 line 0");
}

}  // namespace
}  // namespace kelmar::ui::diagnostics
