/*
 * Reads the newest log files of a folder into calls for the page, and builds the text copied from
 * them. A load picks the files by modification date, then reads each one twice: its end for the
 * lines shown, its start for the header naming the program, arguments and bottle. These give the
 * call its title and command through one ordered set of rules. Copying works from the full text
 * kept with a call, not from its shown lines, so whether that text is present decides what can be
 * copied.
 */
#include "ui/diagnostics/rules/DiagnosticsWineCallLog.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <system_error>
#include <unicode/datefmt.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "base/OutsideFile.h"
#include "base/Text.h"
#include "base/TextLines.h"
#include "diagnostics/DiagnosticsLogReads.h"
#include "diagnostics/DiagnosticsRegex.h"
#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"
#include "ui/presentation/DisplayNames.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui::diagnostics {

namespace fs = std::filesystem;
namespace Regex = kelmar::diagnostics::DiagnosticsRegex;
using Clock = std::chrono::system_clock;

namespace DiagnosticsWineCallLog {

namespace {

constexpr std::string_view kTooLarge = "This log is too large to copy safely. Use Reveal to find the full file.";
constexpr std::string_view kShortened = "Showing a shortened log. Use Reveal to find the full file.";
// Non-empty lines dropped from the front of a tail that skipped bytes, because the read may have
// begun in the middle of a line.
constexpr std::size_t kDroppedAfterCut = 2;

icu::Locale appLocale() {
  return localization::KelmarLanguagePreference::locale(localization::KelmarLanguagePreference::storedPreference());
}

// ICU dates are milliseconds since 1970 held in a double.
UDate icuDate(Clock::time_point date) {
  return static_cast<UDate>(std::chrono::duration<double, std::milli>(date.time_since_epoch()).count());
}

// Returns strings that own their text, so a caller may pass a temporary, as listedCall does with
// the decoded header.
std::vector<std::string> nonEmptyLines(std::string_view text) {
  std::vector<std::string> out;
  for (const auto line : Text::lines(text)) {
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

// Split at Unicode white space, empty pieces dropped.
std::vector<std::string> tokens(std::string_view text) {
  const icu::UnicodeString unicode = Regex::unicode(text);
  std::vector<std::string> out;
  icu::UnicodeString current;
  for (std::int32_t i = 0; i < unicode.length();) {
    // Steps by code point, so a character stored as two UTF-16 units is not split.
    const UChar32 c = unicode.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      if (!current.isEmpty()) out.push_back(Regex::utf8(current));
      current.remove();
    } else {
      current.append(c);
    }
  }
  if (!current.isEmpty()) out.push_back(Regex::utf8(current));
  return out;
}

// Accepts Windows and Unix separators and ignores trailing ones: "C:\Games\Setup.exe" gives
// "Setup.exe" and "/home/games/" gives "games". A lone "/" is returned as it is.
std::string lastPathComponent(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  while (path.size() > 1 && path.ends_with('/')) path.pop_back();
  const auto slash = path.rfind('/');
  return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// The first matching line wins. The "=" must follow the key directly, so "programs=x" doesn't
// answer for "program". A key with nothing after it gives an empty string, which callers can tell
// from a missing key.
std::optional<std::string> value(std::string_view key, const std::vector<std::string>& header) {
  for (const auto& line : header) {
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') return line.substr(key.size() + 1);
    if (line.size() == key.size() + 1 && line.starts_with(key) && line.back() == '=') return std::string();
  }
  return std::nullopt;
}

std::string timeLabel(Clock::time_point date) {
  std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, appLocale()));
  if (!formatter) return {};
  icu::UnicodeString out;
  formatter->format(icuDate(date), out);
  return Regex::utf8(out);
}

// The call of a file whose tail could not be read (or that was skipped).
DiagnosticsWineCall unreadCall(const fs::path& file) {
  DiagnosticsWineCall call;
  call.id = file.filename().string();
  call.sourceURL = file;
  call.date = kelmar::diagnostics::DiagnosticsLogReads::distantPast();
  call.time = timeLabel(call.date);
  call.program = file.stem().string();
  const auto described = describe(call.program, "", call.id);
  call.title = described.title;
  call.command = described.command;
  // Present but empty: an absent source would make copyText say that the log is too large, while
  // this one yields the heading with no lines under it.
  call.copySource = std::string();
  return call;
}

}  // namespace

std::vector<fs::path> recentFiles(const fs::path& folder, int limit) {
  std::vector<std::pair<fs::path, Clock::time_point>> kept;
  for (const auto& entry : kelmar::diagnostics::DiagnosticsLogReads::visibleEntries(folder)) {
    if (entry.extension() != ".log") continue;
    std::error_code error;
    // The status is that of the entry itself, so a link is skipped even when it points to a
    // regular file.
    const auto status = fs::symlink_status(entry, error);
    if (error || !fs::is_regular_file(status)) continue;
    kept.emplace_back(entry, kelmar::diagnostics::DiagnosticsLogReads::modificationDate(entry));
  }
  // Newest first; files with equal dates keep the order in which the folder listed them.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
  // count. The cap holds whatever the caller asks for.
  const auto count = static_cast<std::size_t>(std::min(std::max(limit, 0), kRecentFileCap));
  std::vector<fs::path> out;
  for (std::size_t i = 0; i < kept.size() && i < count; ++i) out.push_back(kept[i].first);
  return out;
}

// Gives nothing only when the tail can't be read and the path is known not to be a regular file. A
// regular file that can't be read still gets a row, through unreadCall.
std::optional<DiagnosticsWineCall> listedCall(const fs::path& file) {
  DiagnosticsWineCall call;
  call.id = file.filename().string();
  call.sourceURL = file;

  std::vector<std::string> lines;
  try {
    auto tail = kelmar::diagnostics::DiagnosticsLogReads::readTail(file, kTailBytes, OutsideFile::Links::refuse);
    lines = nonEmptyLines(tail.text);
    if (tail.metadata.omittedLeadingByteCount != 0) {
      // The count is limited to the lines there are, so a tail with a single line is emptied
      // instead of being erased past its end.
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(kDroppedAfterCut, lines.size())));
      call.isTruncated = true;
    } else {
      // The full text is kept only when nothing was cut off. copyText takes its absence as the
      // sign of a log too large to copy.
      call.copySource = std::move(tail.text);
    }
  } catch (const std::exception&) {
    // The open refused a link or what is no regular file; either way nothing was read.
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    if (!error && !fs::is_regular_file(status)) return std::nullopt;
    return unreadCall(file);
  }

  // The header is looked for at the start of the file, which the tail of a long log doesn't reach.
  // If this read fails the header is empty, and the program falls back to the file's name without
  // its extension.
  const auto headBytes = readOutsideFileHead(file, kHeadBytes, OutsideFile::Links::refuse);
  const auto header = headBytes ? nonEmptyLines(kelmar::diagnostics::DiagnosticsLogReads::lossyUTF8(*headBytes)) : std::vector<std::string>{};

  // Keeps the last lines, the newest of a log that is appended to. copySource is untouched, so
  // such a call can still be copied, with the note that it is shortened.
  if (lines.size() > kKeptLines) {
    call.isTruncated = true;
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kKeptLines));
  }
  call.date = kelmar::diagnostics::DiagnosticsLogReads::modificationDate(file);
  call.time = timeLabel(call.date);
  call.program = program(header).value_or(file.stem().string());
  const std::string argv = value("argv", header).value_or("");
  const auto described = describe(call.program, argv, call.id);
  call.title = described.title;
  call.command = described.command;
  call.bottle = value("bottle", header).value_or("");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The file name and the line's place form the ID, unique within the call. Places count from
    // the first line kept, not from the start of the file.
    call.lines.push_back(LogLine{call.id + ":" + std::to_string(i), "", "log", std::move(lines[i])});
  }
  return call;
}

// For callers that need a call in every case: a path that listedCall turns down comes back as an
// unread call.
DiagnosticsWineCall call(const fs::path& file) {
  if (auto listed = listedCall(file)) return std::move(*listed);
  return unreadCall(file);
}

// Tries the header's program first, then works the name out of argv. An empty "program=" counts as
// missing.
std::optional<std::string> program(const std::vector<std::string>& header) {
  if (const auto named = value("program", header); named && !named->empty()) return lastPathComponent(*named);
  const auto argv = value("argv", header);
  if (!argv || argv->empty()) return std::nullopt;
  const auto pieces = tokens(*argv);
  if (pieces.empty()) return std::nullopt;
  const std::string& first = pieces.front();
  // A first word without a separator is a plain command such as "reg", not a path, and needs no
  // further search.
  if (first.find('/') == std::string::npos && first.find('\\') == std::string::npos) return first;
  // A path may contain spaces, so its first word isn't enough: "C:\Program Files\Steam\steam.exe
  // -silent" would give "C:\Program". The text is cut after the first such extension followed by
  // white space or the end, which leaves "steam.exe" as the last component.
  static const auto extension = Regex::compile(R"((?i)\.(exe|bat|cmd)(?=\s|$))");
  const icu::UnicodeString text = Regex::unicode(*argv);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(extension->matcher(text, status));
  if (U_SUCCESS(status) && matcher->find()) {
    const std::int32_t end = matcher->end(status);
    // The match ends at a UTF-16 position, so the cut is made on the ICU string; the same number
    // could fall elsewhere in the UTF-8 text.
    if (U_SUCCESS(status)) return lastPathComponent(Regex::utf8(text.tempSubString(0, end)));
  }
  // A path without one of those extensions is accepted only if it is the whole of argv. With more
  // words after it, there is no telling where the path ends.
  if (first == *argv) return lastPathComponent(*argv);
  return std::nullopt;
}

// The first rule that fits wins, so narrow rules must stand before wide ones. Program names are
// compared in lower case, while the words of argv must match exactly. The title is an English key,
// looked up when a row is named; an empty command means there is none to show.
Description describe(std::string_view program, std::string_view argv, std::string_view fileName) {
  const std::string name = Text::lowercased(program);
  const auto pieces = tokens(argv);
  const auto hasToken = [&](std::string_view wanted) {
    return std::find(pieces.begin(), pieces.end(), wanted) != pieces.end();
  };
  const std::string programText(program);
  // Goes by the log's file name alone, whatever program the header names.
  if (fileName.find("steam-baseline-runtime-prepare") != std::string_view::npos) {
    return {"Prepare Windows Steam", "steam-baseline-runtime-prepare"};
  }
  if (program == "-k" || program == "-w") return {"Stop the Windows background service", "wineserver " + programText};
  // Must come before the plain "steam.exe" rule, which would otherwise title every game launch as
  // starting Steam.
  if (name == "steam.exe" && argv.find("steam://run/") != std::string_view::npos) {
    return {"Launch a game from your library", programText};
  }
  if (name == "steam.exe") return {"Start Steam", programText};
  if (name == "steamsetup.exe") return {"Install Windows Steam", programText};
  if (name == "dxsetup.exe") return {"Install the DirectX runtime", programText};
  if (name == "wineboot" && hasToken("-k")) return {"End Windows processes", "wineboot -k"};
  if (name == "wineboot" && (hasToken("--update") || hasToken("-u"))) {
    return {"Update the Windows environment", "wineboot --update"};
  }
  if (name == "wineserver") {
    // The second word of argv is the option: "wineserver -k" is shown whole, and with no second
    // word the command stays empty.
    return {"Stop the Windows background service", pieces.size() > 1 ? "wineserver " + pieces[1] : std::string()};
  }
  // The word after the program selects the wording. Any other one, such as "add", falls through to
  // the last return and is titled just "reg".
  if (name == "reg" && pieces.size() >= 2) {
    const std::string sub = Text::lowercased(pieces[1]);
    if (sub == "import") return {"Write to the registry", "reg import"};
    if (sub == "export") return {"Read the registry", "reg export"};
    if (sub == "query") return {"Read system information", "reg query"};
  }
  if (name == "kelmar-input-source-launch.exe" && argv.find("d3d12on7-cleanup") != std::string_view::npos) {
    return {"Clean up graphics compatibility settings", programText};
  }
  return {programText, ""};
}

// Returns the byte offset of the first "=" if what stands before it looks like a key: letters,
// digits and underscores only, at least one. "WINEPREFIX=/x" gives 10; "a b=c" gives nothing
// because of the space.
std::optional<std::size_t> keySeparator(std::string_view line) {
  const auto equals = line.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  const icu::UnicodeString key = Regex::unicode(line.substr(0, equals));
  for (std::int32_t i = 0; i < key.length();) {
    const UChar32 c = key.char32At(i);
    i += U16_LENGTH(c);
    if (c != '_' && !u_isalpha(c) && !u_isdigit(c)) return std::nullopt;
  }
  return equals;
}

std::string copyText(const std::vector<DiagnosticsWineCall>& calls,
                     const kelmar::diagnostics::DiagnosticsRedactor& redactor) {
  std::string text;
  for (const auto& call : calls) {
    if (!text.empty()) text += "\n\n";
    text += call.time + "  " + call.program + "\n";
    // The heading is already written, so a call without its source still appears, with the note in
    // place of its lines.
    if (!call.copySource) {
      text += L10n::tr(kTooLarge);
      continue;
    }
    // Redaction runs over the whole source before it is shortened, so the redactor sees each line
    // with what came before it. The number of lines is then counted on the redacted text.
    auto lines = nonEmptyLines(redactor.redact(*call.copySource).text);
    if (lines.size() > kKeptLines) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kKeptLines));
    if (call.isTruncated) text += L10n::tr(kShortened) + "\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) text += '\n';
      text += lines[i];
    }
  }
  if (text.empty()) return text;
  // A second pass over the joined text, because the headings carry program names taken from the
  // logs, which the pass over each source doesn't cover.
  return redactor.redact(text).text;
}

std::string copyText(const std::vector<DiagnosticsWineCall>& calls) {
  return copyText(calls, kelmar::diagnostics::DiagnosticsRedactor::forCurrentUser());
}

std::string dayLabel(Clock::time_point date) {
  // The relative flag gives words such as "Today" for days near the present and a medium-length
  // date for the rest, in the app's language.
  std::unique_ptr<icu::DateFormat> formatter(icu::DateFormat::createDateInstance(
      static_cast<icu::DateFormat::EStyle>(icu::DateFormat::kMedium | icu::DateFormat::kRelative), appLocale()));
  if (!formatter) return {};
  // A heading stands alone: "Today", not the mid-sentence "today".
  UErrorCode status = U_ZERO_ERROR;
  formatter->setContext(UDISPCTX_CAPITALIZATION_FOR_STANDALONE, status);
  icu::UnicodeString out;
  formatter->format(icuDate(date), out);
  return Regex::utf8(out);
}

// Compares calendar days in local time, not elapsed time: 23:59 and 00:01 two minutes later are
// different days. The year is compared too, as the day of the year alone repeats.
bool sameDay(Clock::time_point a, Clock::time_point b) {
  const auto local = [](Clock::time_point when) {
    const std::time_t seconds = Clock::to_time_t(when);
    std::tm out{};
    localtime_r(&seconds, &out);
    return std::pair(out.tm_year, out.tm_yday);
  };
  return local(a) == local(b);
}

// Returns one name per call, in the same order. All names are counted first and numbered in a
// second pass, because the first of several equal names can't be known as such until the others
// are seen.
std::vector<std::string> rowNames(const std::vector<DiagnosticsWineCall>& calls) {
  std::vector<std::string> names;
  std::map<std::string, int> seen;
  for (const auto& call : calls) {
    std::string name = dayLabel(call.date) + ", " + call.time + ", " + L10n::tr(call.title);
    if (!call.command.empty()) name += ", " + DisplayNames::logLine(call.command);
    names.push_back(std::move(name));
    // Counts through the stored copy, since name was moved from on the line before.
    ++seen[names.back()];
  }
  // Rows alike in all they draw are told apart by their place among them.
  std::map<std::string, int> numbered;
  for (auto& name : names) {
    // The number is looked up under the name before its suffix is added, so three equal rows end
    // in (1), (2) and (3), while a unique name stays bare.
    if (seen[name] > 1) name += " (" + std::to_string(++numbered[name]) + ")";
  }
  return names;
}

}  // namespace DiagnosticsWineCallLog

// Does all its reading on the calling thread and returns only when every file is done.
DiagnosticsLocalSnapshot DiagnosticsLocalSnapshot::loadSync(const fs::path& logsFolder) {
  DiagnosticsLocalSnapshot snapshot;
  const auto files = DiagnosticsWineCallLog::recentFiles(logsFolder, DiagnosticsWineCallLog::kRecentFileCap);
  // Files come newest first, so the front is the latest. It is set before the files are read and
  // stays set even if that file yields no call.
  if (!files.empty()) snapshot.latestLogFile = files.front();
  for (const auto& file : files) {
    if (auto call = DiagnosticsWineCallLog::listedCall(file)) snapshot.calls.push_back(std::move(*call));
  }
  snapshot.isLoading = false;
  return snapshot;
}

}  // namespace kelmar::ui::diagnostics
