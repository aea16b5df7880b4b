#pragma once
// Decides from the log texts of one diagnostic package which kind of failure they point
// to: 25 ordered ICU rules tried line by line, the noise and shutdown-window exclusions,
// attribution to one game run by Wine process id and time window, votes per normalised
// line, and the capped, compacted evidence list. Pure: the compiled tables are built
// once and then only read, so classify may run on any thread.
//
// This folder sits below the library scan, the game evidence and the outcomes, whose
// knowledge the rules use (the graphics modules a crash names, Wine's debug-line
// parser and page-fault owner, the protected runtime components). They come in as
// `Neighbours`; the application's are built once in src/diagnosticsources.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/DiagnosticsClassification.h"
#include "diagnostics/DiagnosticsRecords.h"
#include "history/DiagnosticsCompatibilityRunSnapshot.h"

namespace kelmar::diagnostics {

// One input text. Names begin "kelmar/" (the application's logs), "steam/" (Steam's
// client logs) or anything else (game and engine logs, crash summaries, ...).
struct DiagnosticsLogSource {
  std::string name;
  std::string text;
  std::optional<DiagnosticsDate> capturedAt;
  bool runLinesOnly = false;  // with a run selected, only lines carrying a Wine process id count
  bool operator==(const DiagnosticsLogSource&) const = default;
};

// The run a classification is narrowed to.
struct DiagnosticsRunAttribution {
  std::set<std::int32_t> processIDs;
  DiagnosticsDate windowStart{};
  DiagnosticsDate windowEnd{};
  // The run's process id alone (low 32 bits), its window widened by 60 s either side
  // (an open run ends at `now`).
  static DiagnosticsRunAttribution of(const history::DiagnosticsCompatibilityRunSnapshot& run, DiagnosticsDate now);
  bool operator==(const DiagnosticsRunAttribution&) const = default;
};

// What the classifier reads of the launch watchdog's record of the current Steam start
// (the record itself belongs to the process watch, a floor above): the case names of
// its activity source and time-out reason are kept as text.
struct DiagnosticsLaunchWatchdogFacts {
  DiagnosticsDate startedAt{};
  DiagnosticsDate lastActivityAt{};
  std::optional<std::string> lastActivitySource;  // "launchPhase", "fontDownload", ...
  std::int64_t activityCount = 0;
  double inactivityTimeoutSeconds = 0;
  std::optional<DiagnosticsDate> timedOutAt;
  std::optional<std::string> timeoutReason;  // "inactivity" or "absoluteLimit"
  bool operator==(const DiagnosticsLaunchWatchdogFacts&) const = default;
};

struct DiagnosticsSessionWindow {
  DiagnosticsDate start{};
  DiagnosticsDate end{};
};

namespace DiagnosticsClassifier {

// The neighbours' knowledge the rules need.
struct Neighbours {
  // ICU fragment naming the graphics modules of a crash (the library scan's catalog).
  std::string crashModuleRegexFragment;
  // The process id of a Wine debug line; absent when the line is not one or has none.
  std::function<std::optional<std::int32_t>(std::string_view line)> processID;
  // The owner of the "wine: Unhandled page fault" line at `index` among `lines`.
  std::function<std::optional<std::int32_t>(std::size_t index, const std::vector<std::string_view>& lines)>
      pageFaultOwner;
  // A protected (anti-cheat or DRM) runtime component is named in the line.
  std::function<bool(std::string_view line)> protectedComponent;
  // ASCII words (any case) of which a line must hold one for protectedComponent to
  // answer yes, so that it is asked of those lines only; empty: of every line.
  std::vector<std::string> protectedComponentWords = {};
};

// The compiled tables for one set of neighbours. Build once and keep: compiling costs
// far more than one classification.
class Tables;
std::shared_ptr<const Tables> compile(Neighbours neighbours);

inline constexpr std::size_t kReportedEvidenceLimit = 40;
inline constexpr std::size_t kReadEvidenceLimit = 80;
inline constexpr std::size_t kEvidenceLineCharacters = 320;

// The names of the 25 rules, in the order they are tried.
std::vector<std::string> ruleNames();
// The rules' patterns as compiled, in the same order.
std::vector<std::string> rulePatterns(const Tables& tables);
// The pattern of the noise exclusion, which a line meets to count for no rule.
std::string noisePattern();
// The quick test of words classify makes before it tries a pattern on a line: rule
// `index` as in ruleNames(), the noise exclusion at index ruleNames().size(), then the
// expected mscoree miss and the neighbours' protected component. False only when that
// pattern (or neighbour) cannot match the line.
bool mayMatch(const Tables& tables, std::size_t index, std::string_view line);

DiagnosticsClassification classify(const Tables& tables, const std::vector<DiagnosticsLogSource>& sources,
                                   const DiagnosticsRunAttribution* attribution,
                                   const std::optional<DiagnosticsSessionWindow>& sessionWindow,
                                   const DiagnosticsLaunchWatchdogFacts* launchWatchdog, bool gameScoped);

// A line of the text, not noise, reports a runtime abort (an access violation, stack
// overflow, unhandled exception or page fault, the audio assertion).
bool containsRuntimeAbort(std::string_view text);

// Trimmed; beyond 320 user-perceived characters, the first 317 and "...".
std::string compact(std::string_view line);
// Lower-cased, hexadecimal and decimal numbers as "#", white space runs as one space.
std::string normalizedSignature(std::string_view line);

}  // namespace DiagnosticsClassifier

}  // namespace kelmar::diagnostics
