/*
 * Lists processes from the kernel table or from the text of ps as ProcessRow values, and converts
 * between start times, elapsed labels and seconds. An absent native listing means the table could
 * not be read; the ps listings give an empty vector for a failed run and for one without usable
 * lines alike, and processCommandLines takes that as its cue to try the plain form. The listings
 * read here pass through keepInScope, whose filter is the one piece of shared state and is guarded
 * by a mutex.
 */
#include "steam/SteamProcessMonitor.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "platform/HostRoot.h"
#include "platform/ProcessTable.h"
#include "steam/ProcessText.h"

namespace kelmar::steam::SteamProcessMonitor {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Splits at runs of blanks into at most `most` fields; the last keeps the rest of the
// line, blanks included.
std::vector<std::string_view> fields(std::string_view line, size_t most) {
  std::vector<std::string_view> out;
  line = trimmed(line);
  while (!line.empty()) {
    // Tested before looking for a blank, so a command keeps its spaces: with `most` 4, "12 01:02
    // 300 a  b" ends in the field "a  b". The views point into `line`, whose text must outlive
    // them.
    if (out.size() + 1 == most) {
      out.push_back(line);
      break;
    }
    size_t end = 0;
    while (end < line.size() && !isBlank(line[end])) ++end;
    out.push_back(line.substr(0, end));
    line.remove_prefix(end);
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  }
  return out;
}

template <class T>
std::optional<T> decimal(std::string_view text) {
  T value{};
  // from_chars refuses a leading plus, so it goes first. The whole text must then be a number that
  // fits T: "12x", "+" and an overflowing value are absent.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A decimal real number as the design reads label pieces ("05", "1.5").
std::optional<double> realNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  // The fixed format stops at an exponent, so "1e3" is absent. from_chars still reads "inf" and
  // "nan", which is why formattedUptime tests for a finite value.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Runs one step past the last character so that the final piece is closed by the same branch;
  // "1::2" gives "1" and "2".
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == separator) {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

std::optional<std::string> runPS(const std::vector<std::string>& arguments) {
  return processOutput(platform::HostRoot::resolve("/bin/ps"), arguments);
}

struct ProcessScope {
  std::mutex mutex;
  std::function<bool(int32_t)> keep;
};

ProcessScope& processScope() {
  // Never freed, so a listing still running on another thread at exit does not meet a destroyed
  // mutex.
  static ProcessScope& scope = *new ProcessScope();
  return scope;
}

// The rows a test's scope keeps (all of them without one).
template <typename Rows>
void keepInScope(Rows& rows) {
  // The filter is copied under the lock and run after its release, so a filter that itself sets
  // the scope cannot deadlock.
  std::function<bool(int32_t)> keep;
  {
    std::lock_guard lock(processScope().mutex);
    keep = processScope().keep;
  }
  if (keep) std::erase_if(rows, [&](const auto& row) { return !keep(row.pid); });
}

uint64_t nowMicroseconds() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned value.
  return micros > 0 ? static_cast<uint64_t>(micros) : 0;
}

}  // namespace

std::optional<double> ProcessRow::elapsedSeconds() const { return SteamProcessMonitor::elapsedSeconds(elapsed); }

std::optional<ProcessRow> ProcessRow::fromLine(std::string_view line) {
  const auto parts = fields(line, 4);
  // A line without a command is dropped. The elapsed text is stored unchecked; a bad label shows
  // up later, as an absent elapsedSeconds.
  if (parts.size() != 4) return std::nullopt;
  const auto pid = decimal<int32_t>(parts[0]);
  const auto rss = decimal<int64_t>(parts[2]);
  if (!pid || !rss) return std::nullopt;
  return ProcessRow{*pid, std::string(parts[1]), *rss, std::string(parts[3]), std::nullopt};
}

std::optional<ProcessRow> ProcessRow::fromBasicPSLine(std::string_view line) {
  const auto parts = fields(line, 4);
  if (parts.size() != 4) return std::nullopt;
  const auto pid = decimal<int32_t>(parts[0]);
  if (!pid) return std::nullopt;
  // This listing has neither running time nor memory: elapsedSeconds cannot read the placeholder,
  // and the row adds 0 to memory totals.
  return ProcessRow{*pid, std::string(kDetectingElapsed), 0, std::string(parts[3]), std::nullopt};
}

std::optional<NativeListing> nativeListing() { return nativeListing({}); }

std::optional<NativeListing> nativeListing(const std::function<bool(std::string_view name)>& wanted) {
  auto processes = platform::ProcessTable::currentUserProcesses(wanted);
  if (!processes) return std::nullopt;
  keepInScope(*processes);
  // Read once, so processes with equal start times get equal labels.
  const uint64_t now = nowMicroseconds();
  NativeListing listing;
  listing.rows.reserve(processes->size());
  for (auto& p : *processes) {
    if (p.pid <= 0 || p.name.empty()) continue;
    ProcessRow row;
    row.pid = p.pid;
    row.command = std::move(p.name);
    row.rssKilobytes = p.residentBytes / 1024;
    row.startTimeMicroseconds = p.startTimeMicroseconds;
    // Without a start time the process is treated as just started.
    row.elapsed = elapsedLabel(p.startTimeMicroseconds.value_or(now), now);
    listing.rows.push_back(std::move(row));
    // The hint saves a search when identifiers arrive in ascending order; in another order the map
    // is still right. A repeated identifier keeps its first block.
    listing.arguments.emplace_hint(listing.arguments.end(), p.pid, std::move(p.arguments));
  }
  return listing;
}

std::optional<std::vector<ProcessRow>> nativeProcessRows() {
  auto listing = nativeListing();
  if (!listing) return std::nullopt;
  return std::move(listing->rows);
}

std::vector<ProcessRow> formattedPSProcessRows() {
  const auto output = runPS({"ax", "-o", "pid=,etime=,rss=,command="});
  std::vector<ProcessRow> rows;
  if (!output) return rows;
  for (std::string_view line : ProcessText::nonEmptyLines(*output, true)) {
    if (auto row = ProcessRow::fromLine(line)) rows.push_back(std::move(*row));
  }
  keepInScope(rows);
  return rows;
}

std::vector<ProcessRow> basicPSProcessRows() {
  // The column set of the design's plain listing (PID, TTY, TIME, CMD) in procps' form.
  const auto output = runPS({"ax", "-o", "pid,tty,time,command"});
  std::vector<ProcessRow> rows;
  if (!output) return rows;
  const auto lines = ProcessText::nonEmptyLines(*output, true);
  // These column names have no "=", so ps prints a header, which is skipped; a header alone means
  // no rows.
  if (lines.size() < 2) return rows;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (auto row = ProcessRow::fromBasicPSLine(lines[i])) rows.push_back(std::move(*row));
  }
  keepInScope(rows);
  return rows;
}

std::map<int32_t, std::string> processCommandLines() {
  std::vector<ProcessRow> rows = formattedPSProcessRows();
  if (rows.empty()) rows = basicPSProcessRows();
  std::map<int32_t, std::string> lines;
  for (auto& row : rows) lines.emplace(row.pid, std::move(row.command));
  return lines;
}

void setProcessScopeForTesting(std::function<bool(int32_t pid)> keep) {
  std::lock_guard lock(processScope().mutex);
  processScope().keep = std::move(keep);
}

std::string processName(int32_t pid, const std::string& fallback) {
  return platform::ProcessTable::processName(pid).value_or(fallback);
}

std::optional<double> elapsedSeconds(std::string_view label) {
  label = trimmed(label);
  if (label.empty()) return std::nullopt;
  // At most two pieces, empty ones dropped: days, then the clock part (which keeps any
  // further hyphens).
  std::vector<std::string_view> pieces;
  {
    size_t start = 0;
    // Stops at the first hyphen that has text before it. "-05:07" therefore has no days part, and
    // "1-2-3" splits into "1" and "2-3", which then fails as a number.
    for (size_t i = 0; i < label.size() && pieces.empty(); ++i) {
      if (label[i] != '-') continue;
      if (i > start) pieces.push_back(label.substr(start, i - start));
      start = i + 1;
    }
    if (start < label.size()) pieces.push_back(label.substr(start));
  }
  if (pieces.empty()) return std::nullopt;
  double days = 0;
  std::string_view clock = pieces.back();
  if (pieces.size() == 2) {
    const auto d = realNumber(pieces[0]);
    if (!d) return std::nullopt;
    days = *d;
  }
  const auto parts = splitDroppingEmpty(clock, ':');
  if (parts.empty() || parts.size() > 3) return std::nullopt;
  double value = 0;
  for (std::string_view part : parts) {
    const auto number = realNumber(part);
    if (!number) return std::nullopt;
    // Works for one to three parts: "1-02:03:04" goes 2, 123, 7384, and the day added below makes
    // 93784 seconds.
    value = value * 60 + *number;
  }
  return days * 86'400 + value;
}

std::optional<std::string> formattedUptime(const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  const std::optional<double> seconds = elapsedSeconds(*label);
  // The upper bound is 2 to the 63rd; converting a double that large, or one that is not finite,
  // to long long would be undefined.
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds >= 9223372036854775808.0) return std::nullopt;
  const auto whole = static_cast<long long>(*seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", whole / 3600, (whole % 3600) / 60, whole % 60);
  return std::string(text);
}

std::string elapsedLabel(uint64_t startMicroseconds, uint64_t nowMicroseconds) {
  // Truncated toward zero, then never below zero.
  const long double difference =
      (static_cast<long double>(nowMicroseconds) - static_cast<long double>(startMicroseconds)) / 1'000'000.0L;
  // The difference is taken in floating point because unsigned subtraction would wrap when the
  // start lies after `nowMicroseconds`.
  long long seconds = difference > 0 ? static_cast<long long>(difference) : 0;
  char text[64];
  // The days part appears from 86400 seconds on: 93784 gives "1-02:03:04", which elapsedSeconds
  // reads back as the same number.
  if (seconds < 86'400) {
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld-%02lld:%02lld:%02lld", seconds / 86'400, (seconds % 86'400) / 3600,
                  (seconds % 3600) / 60, seconds % 60);
  }
  return text;
}

}  // namespace kelmar::steam::SteamProcessMonitor
