/*
 * Picks the lines that belong to one run out of the Steam session's Wine logs and joins them into
 * one text. Process ids from the run become a lookup set, logs that overlap the run are read
 * oldest first, and owner() decides for each line which process wrote it. The selected lines are
 * views into the loaded texts, so those texts must stay alive and unchanged until the body has
 * been copied.
 */
#include "diagnosticsources/DiagnosticsRunProcessLines.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <set>
#include <unordered_set>
#include <vector>

#include "diagnostics/DiagnosticsCrashOwnership.h"
#include "evidence/SteamGameLogEvidenceScanner.h"
#include "evidence/SteamSessionLogEvidenceAttacher.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

namespace {

namespace Scanner = evidence::SteamGameLogEvidenceScanner;

// The bottle of the Steam gateway preset.
constexpr const char* kSteamBottle = "steam";

// A page fault report is tried against three lookups, and the first that yields an id wins. They
// take the index and the whole list rather than the line alone. Other lines carry their id in the
// parsed prefix, and a line without one has no owner and is dropped.
std::optional<std::int32_t> owner(std::size_t index, const std::vector<std::string_view>& lines) {
  const auto line = lines[index];
  if (line.starts_with("wine: Unhandled ")) {
    if (auto id = evidence::SteamGameLogEvidenceScanner::unhandledPageFaultOwner(index, lines)) return id;
    if (auto id = evidence::SteamGameLogEvidenceScanner::pageFaultThreadOwner(index, lines)) return id;
    return evidence::SteamGameLogEvidenceScanner::unhandledThreadOwner(index, lines);
  }
  const auto parsed = evidence::SteamGameLogEvidenceScanner::parse(line);
  return parsed ? parsed->processID : std::nullopt;
}

}  // namespace

std::optional<std::string> runProcessLines(const history::DiagnosticsCompatibilityRunSnapshot* run,
                                           const std::filesystem::path& logsDirectory) {
  if (!run) return std::nullopt;
  std::vector<std::int64_t> candidates;
  if (run->processes && !run->processes->empty()) {
    for (const auto& process : *run->processes) candidates.push_back(process.processID);
  } else {
    // The run's single id counts only when the process list is absent or empty.
    candidates.push_back(run->processID);
  }
  std::set<std::int32_t> ids;
  for (const auto id : candidates) {
    // Ids are held in 64 bits, so the range check must come before the narrowing cast. The set
    // drops duplicates and keeps the header's ids ascending.
    if (id > 0 && id <= std::numeric_limits<std::int32_t>::max()) ids.insert(std::int32_t(id));
  }
  auto logs = evidence::SteamSessionLogEvidenceAttacher::sessionLogs(logsDirectory, kSteamBottle);
  std::erase_if(logs, [&](const auto& log) { return !log.covers(run->startedAt, diagnostics::evidenceEndedAt(*run)); });
  std::stable_sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.startedAt < b.startedAt; });
  std::vector<std::string> texts;
  for (const auto& log : logs) {
    if (auto text = evidence::SteamSessionLogEvidenceAttacher::scannedText(log.url)) texts.push_back(std::move(*text));
  }
  if (ids.empty() || texts.empty()) return std::nullopt;

  const std::unordered_set<std::int32_t> lookup(ids.begin(), ids.end());
  std::vector<std::string_view> selected;
  for (const auto& text : texts) {
    const auto lines = evidence::SteamGameLogEvidenceScanner::lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto id = owner(i, lines);
      if (id && lookup.count(*id)) selected.push_back(lines[i]);
    }
  }
  if (selected.empty()) return std::nullopt;

  std::size_t total = 0;
  // Each line counts one extra byte for the newline added at the end.
  for (const auto line : selected) total += line.size() + 1;
  std::vector<std::string> body;
  if (total <= kRunProcessLineLimit) {
    body.assign(selected.begin(), selected.end());
  } else {
    std::size_t head = 0, headBytes = 0;
    while (head < selected.size() && headBytes + selected[head].size() + 1 <= kRunProcessHeadLimit) {
      headBytes += selected[head].size() + 1;
      ++head;
    }
    // The tail stops at the head, so no line appears twice. Both limits add up to the total limit,
    // which was exceeded, so at least one line is left out here.
    std::size_t tail = selected.size(), tailBytes = 0;
    while (tail > head && tailBytes + selected[tail - 1].size() + 1 <= kRunProcessTailLimit) {
      tailBytes += selected[tail - 1].size() + 1;
      --tail;
    }
    body.assign(selected.begin(), selected.begin() + std::ptrdiff_t(head));
    body.push_back("[... " + std::to_string(tail - head) + " lines omitted ...]");
    body.insert(body.end(), selected.begin() + std::ptrdiff_t(tail), selected.end());
  }
  std::string header = "# Wine pids ";
  bool first = true;
  for (const auto id : ids) {
    char hex[16];
    // Ids are printed in hex with at least four digits: 300 gives 012c and 70000 gives 11170.
    std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(id));
    header += (first ? "" : ",") + std::string(hex);
    first = false;
  }
  header += "; attributed by pid only (pids may be reused)";
  std::string text = header + "\n";
  for (const auto& line : body) text += line + "\n";
  return text;
}

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
