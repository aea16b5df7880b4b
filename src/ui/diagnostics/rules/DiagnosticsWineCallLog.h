#pragma once
// The recent Wine calls of the Diagnostics page: the per-run log files the Wine runner
// writes into the logs folder, each read into a plain-language title, a short command,
// the bottle, the time and the last lines of its output; the redacted text the page
// copies; the day headings. Reads files only, never writes; safe on any thread.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/DiagnosticsRedactor.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::ui::diagnostics {

struct DiagnosticsWineCall {
  std::string id;  // the file's name
  std::filesystem::path sourceURL;
  std::string time;  // short local time of `date`
  std::chrono::system_clock::time_point date;  // the file's modification date, the distant past when unread
  std::string title;  // an English key
  std::string command;
  std::string program;
  std::string bottle;
  std::vector<LogLine> lines;  // oldest first
  bool isTruncated = false;
  // The whole text when the file was read whole; absent when it was longer than the
  // tail budget; empty when reading failed.
  std::optional<std::string> copySource;
  bool operator==(const DiagnosticsWineCall&) const = default;
};

namespace DiagnosticsWineCallLog {
inline constexpr int kRecentFileCap = 40;
inline constexpr std::uint64_t kTailBytes = 16384;
inline constexpr std::size_t kHeadBytes = 2048;
inline constexpr std::size_t kKeptLines = 80;

// The regular ".log" files of the folder (no links, nothing hidden), newest first, at
// most min(limit, 40).
std::vector<std::filesystem::path> recentFiles(const std::filesystem::path& folder, int limit);
// Never fails: a file that cannot be read gives a call without lines.
DiagnosticsWineCall call(const std::filesystem::path& file);
// The same, but nothing for a listed name that is now a link or no regular file (a
// pipe, a device): such a swap after the listing is left out, never followed or read.
std::optional<DiagnosticsWineCall> listedCall(const std::filesystem::path& file);
// The clipboard text: one block per call, redacted per block and again as a whole.
std::string copyText(const std::vector<DiagnosticsWineCall>& calls,
                     const kelmar::diagnostics::DiagnosticsRedactor& redactor);
std::string copyText(const std::vector<DiagnosticsWineCall>& calls);
// The day heading: the medium date in the chosen language, relative for nearby days.
std::string dayLabel(std::chrono::system_clock::time_point date);
// Each call's accessible name, one per call: its day, time, title and command as its row
// draws them; calls alike in all of these are numbered in order, so no two names repeat.
std::vector<std::string> rowNames(const std::vector<DiagnosticsWineCall>& calls);
// Whether two dates fall on the same local calendar day.
bool sameDay(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b);

struct Description {
  std::string title;
  std::string command;
  bool operator==(const Description&) const = default;
};
// The byte position of the equals sign that ends a key=value line's key: the first one,
// kept only when a key of letters, digits (in the Unicode sense) or underscores stands
// before it.
std::optional<std::size_t> keySeparator(std::string_view line);
// The program a header names: its `program` line's last path component, else from argv.
std::optional<std::string> program(const std::vector<std::string>& headerLines);
Description describe(std::string_view program, std::string_view argv, std::string_view fileName);
}  // namespace DiagnosticsWineCallLog

// What the page shows of the logs folder: the newest file, one call per recent file.
struct DiagnosticsLocalSnapshot {
  std::optional<std::filesystem::path> latestLogFile;
  std::vector<DiagnosticsWineCall> calls;
  bool isLoading = true;
  bool operator==(const DiagnosticsLocalSnapshot&) const = default;

  static DiagnosticsLocalSnapshot empty() { return {}; }
  // Reads files: off the main thread.
  static DiagnosticsLocalSnapshot loadSync(const std::filesystem::path& logsFolder);
};

}  // namespace kelmar::ui::diagnostics
