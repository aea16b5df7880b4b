/*
 * Decides, from the Steam client's console logs, whether a short game run that ended without a
 * clean exit was followed by a request to run the same app again, and stores the answer in its
 * record. Attaching picks the candidate records, joins the older and newer log into one text,
 * repairs its encoding, splits it and keeps the lines of interest. Each candidate is then matched
 * against those lines, which must stay in log order, since both the clock and the scan read
 * forward. A run with no answer yet keeps its record unchanged, so a later call can try again
 * until the waiting time is over.
 */
#include "history/SteamGameActionLog.h"

#include <algorithm>
#include <map>
#include <exception>
#include <string_view>

#include "base/OutsideFile.h"
#include "base/Text.h"
#include "history/SteamLogTime.h"

namespace kelmar::history::SteamGameActionLog {

namespace {

using Record = LocalCompatibilityRunRecord;
using SteamLogTime::after;

constexpr auto kMargin = std::chrono::seconds(2);
constexpr auto kGiveUpAfter = std::chrono::seconds(600);
constexpr double kShortRun = 180;

// Picks runs still worth a search: ended, at most 180 seconds long, and with an exit code that is
// absent, -1 or positive. A run without a known duration is left out.
bool awaitsRelaunchVerdict(const Record& record) {
  if (record.steamRelaunchRequested || !record.endedAt) return false;
  if (record.exitCode && (*record.exitCode == 0 || *record.exitCode <= -2)) return false;
  return record.durationSeconds && *record.durationSeconds <= kShortRun;
}

bool contains(const std::string& line, const std::string& marker) { return line.find(marker) != std::string::npos; }

// Invalid UTF-8 becomes U+FFFD, one per maximal invalid subpart.
std::string decodedLossy(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Four bytes are enough, as no UTF-8 sequence is longer.
    const Text::UTF8Sequence sequence = Text::utf8Sequence(std::string_view(bytes).substr(i, 4));
    if (sequence.isComplete()) {
      out.append(bytes, i, sequence.length);
      i += sequence.length;
    } else {
      out.append("\xEF\xBF\xBD");
      // Steps at least one byte, or a byte that can start no sequence would hold the loop here
      // forever.
      i += std::max<size_t>(sequence.wellFormed, 1);
    }
  }
  return out;
}

// Splits at every line end a text may hold; empty pieces are dropped.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  const auto flush = [&] {
    if (!current.empty()) out.push_back(std::move(current));
    current.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // LF, VT, FF and CR. A CRLF pair flushes twice, and the second, empty piece is dropped.
    if (c >= 0x0A && c <= 0x0D) {
      flush();
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      flush();
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      flush();
      i += 2;
    } else {
      current.push_back(text[i]);
    }
  }
  flush();
  return out;
}

// Gives a time only when the line opens with a bracketed one; a bracket further in does not count.
std::optional<std::int64_t> wallTime(const std::string& line) {
  if (line.empty() || line[0] != '[') return std::nullopt;
  const size_t close = line.find(']');
  if (close == std::string::npos) return std::nullopt;
  return SteamLogTime::wallSeconds(std::string_view(line).substr(1, close - 1));
}

// Every line's leading time, read in line order by one clock, so a reading of the
// repeated hour at the end of daylight saving time lands where the lines before it
// say, as the game-process log's times do.
std::vector<std::optional<Date>> timestamps(const std::vector<std::string>& lines) {
  SteamLogTime::LocalClock clock;
  std::vector<std::optional<Date>> out;
  out.reserve(lines.size());
  for (const auto& line : lines) {
    const auto wall = wallTime(line);
    out.push_back(wall ? std::optional(clock.resolve(*wall)) : std::nullopt);
  }
  return out;
}

}  // namespace

// Oldest first, so that the joined text runs forward in time.
std::vector<std::filesystem::path> consoleLogURLs(const std::filesystem::path& steamPrefixURL) {
  const auto logs = steamPrefixURL / "drive_c" / "Program Files (x86)" / "Steam" / "logs";
  return {logs / "console_log.previous.txt", logs / "console_log.txt"};
}

// True when a run command for the app follows the start of this process before its window closes,
// false when something closes the window first, and empty when the lines settle neither.
std::optional<bool> relaunchRequested(const std::vector<std::string>& consoleLines, std::uint64_t appID,
                                      std::int64_t processID, Date startedAt, Date endedAt) {
  const std::string app = std::to_string(appID);
  // The space after the app ID keeps 440 from matching 4400; the comma after the process ID below
  // does the same.
  const std::string added = "Game process added : AppID " + app + " ";
  const std::string updated = "Game process updated : AppID " + app + " ";
  const std::string removed = "Game process removed: AppID " + app + " ";
  const std::string process = ", ProcID " + std::to_string(processID) + ",";
  const std::string run = "steam://run/" + app;

  const auto times = timestamps(consoleLines);
  size_t first = consoleLines.size();
  for (size_t i = 0; i < consoleLines.size(); ++i) {
    const auto& line = consoleLines[i];
    if (!contains(line, added) || !contains(line, process)) continue;
    const auto& at = times[i];
    if (!at) continue;
    const auto off = after(startedAt, *at);
    // Process IDs can be reused, so the start time must agree too: a run started at 12:00:10
    // accepts lines from 12:00:08 to 12:00:12.
    if (off <= kMargin && off >= -kMargin) {
      first = i;
      break;
    }
  }
  // Covers both no matching start, where first is still the line count, and a start on the last
  // line.
  if (first + 1 >= consoleLines.size()) return std::nullopt;
  for (size_t i = first + 1; i < consoleLines.size(); ++i) {
    const auto& line = consoleLines[i];
    // Checked before the command, so a request more than two seconds after the end does not count.
    // A line without a time cannot close the window.
    if (const auto& at = times[i]; at && after(endedAt, *at) > kMargin) return false;
    if (contains(line, removed) || contains(line, added)) return false;
    if (contains(line, updated) && !contains(line, process)) return false;
    if (contains(line, "ExecCommandLine: ") && !contains(line, " -silent ")) {
      const size_t hit = line.find(run);
      if (hit == std::string::npos) continue;
      const size_t after = hit + run.size();
      if (after >= line.size() || !(line[after] >= '0' && line[after] <= '9')) return true;
    }
  }
  return std::nullopt;
}

std::vector<Record> attachRelaunchRequests(std::vector<Record> records, const std::filesystem::path& steamPrefixURL,
                                           Date now) {
  // These point into records, which must not grow or be reordered while they are in use.
  std::vector<const Record*> candidates;
  for (const auto& record : records)
    if (awaitsRelaunchVerdict(record)) candidates.push_back(&record);
  if (candidates.empty()) return records;

  std::string joined;
  bool any = false;
  for (const auto& url : consoleLogURLs(steamPrefixURL)) {
    const auto bytes = readOutsideFile(url, std::numeric_limits<std::uint64_t>::max());
    if (!bytes) continue;  // missing, unreadable or no regular file: counts as empty
    // Keeps an unfinished last line of the older log from merging with the first line of the
    // newer.
    if (any) joined.push_back('\n');
    joined += decodedLossy(*bytes);
    any = true;
  }
  std::vector<std::string> consoleLines;
  // These two markers cover everything relaunchRequested looks for; a new marker there needs a
  // place here as well.
  for (auto& line : lines(joined))
    if (contains(line, "Game process ") || contains(line, "ExecCommandLine: ")) consoleLines.push_back(std::move(line));

  std::map<std::string, bool> verdicts;
  for (const Record* record : candidates) {
    auto answer = relaunchRequested(consoleLines, record->steamAppID, record->processID, record->startedAt, *record->endedAt);
    // With no answer 601 seconds after the end, the verdict becomes false; at 600 it stays open.
    if (!answer && after(*record->endedAt, now) > kGiveUpAfter) answer = false;
    if (answer) verdicts[record->id] = *answer;
  }
  if (verdicts.empty()) return records;
  for (auto& record : records)
    if (auto v = verdicts.find(record.id); v != verdicts.end()) record.steamRelaunchRequested = v->second;
  return records;
}

}  // namespace kelmar::history::SteamGameActionLog
