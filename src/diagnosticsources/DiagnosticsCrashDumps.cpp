/*
 * Chooses which crash dumps of a bottle are summed up for the package and turns each into a JSON
 * text. crashSummaries first makes sure the game's installation folder is known if it can be, then
 * the walk sorts the candidates by date, opens and inspects each, asks DiagnosticsCrashOwnership
 * whether it belongs, and encodes those that do. A dump that fails at some step is passed over and
 * the walk goes on. The walk ends at whichever of the two limits in the header it meets first.
 */
#include "diagnosticsources/DiagnosticsCrashDumps.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsCrashOwnership.h"
#include "diagnostics/DiagnosticsLogReads.h"
#include "diagnostics/MinidumpSummaryJson.h"
#include "library/BottleDrives.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

namespace {

namespace fs = std::filesystem;
using Run = history::DiagnosticsCompatibilityRunSnapshot;

// The run's app and start win over the scope's, and the end falls back to the scope's when the run
// has none. An unreadable library, a game not found in it or one without a folder gives an empty
// result, and the caller then goes on with the scope it was given.
std::optional<diagnostics::DiagnosticsGameLogScope> completedScope(const Run* run, const diagnostics::DiagnosticsGameLogScope* scope,
                                                      const fs::path& prefix) {
  if (!run && !scope) return std::nullopt;
  const std::uint64_t appID = run ? run->steamAppID : scope->steamAppID;
  const diagnostics::DiagnosticsDate startedAt = run ? run->startedAt : scope->startedAt;
  std::vector<library::SteamInstalledGame> games;
  try {
    games = library::SteamLibraryInventoryScanner::scan(prefix);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto game = std::find_if(games.begin(), games.end(), [&](const auto& g) { return g.appID == appID; });
  if (game == games.end()) return std::nullopt;
  const auto installation = game->installationURL();
  if (!installation) return std::nullopt;
  diagnostics::DiagnosticsGameLogScope completed;
  completed.steamAppID = appID;
  completed.gameName = game->name;
  completed.installationURL = *installation;
  completed.startedAt = startedAt;
  completed.endedAt = run && run->endedAt ? run->endedAt : (scope ? scope->endedAt : std::nullopt);
  return completed;
}

CrashSummaries crashDumpSummaries(const std::vector<fs::path>& candidates, const Run* run,
                                  const diagnostics::DiagnosticsGameLogScope* scope, const fs::path& prefix, diagnostics::DiagnosticsDate now) {
  std::vector<std::pair<diagnostics::DiagnosticsDate, fs::path>> dated;
  for (const auto& url : candidates) dated.emplace_back(diagnostics::DiagnosticsLogReads::modificationDate(url), url);
  // Newest first, so the limits cut off the oldest dumps; dumps of equal date keep the order of
  // the candidates.
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  CrashSummaries result;
  std::size_t examined = 0;
  // The drive mapping is read once per walk, and only when a scope needs it.
  std::optional<std::vector<library::BottleDrives::Drive>> drives;
  const diagnostics::DiagnosticsCrashOwnership::WindowsDirectoryOf windowsDirectory = [&](const fs::path& folder) {
    if (!drives) drives = library::BottleDrives::drives(prefix);
    return library::BottleDrives::windowsDirectory(folder, *drives);
  };
  for (const auto& [date, url] : dated) {
    // Tested before the examination limit, so a walk that stops because it has its four summaries
    // is not reported as truncated, even with candidates left over.
    if (result.sources.size() >= kCrashSummaryLimit) break;
    // Files that turn out unreadable use up the limit too. With 12 candidates and few matches the
    // loop simply ends; a 13th is what sets truncated.
    if (examined >= kExaminedDumpLimit) {
      result.truncated = true;
      break;
    }
    ++examined;
    const auto file = OutsideFile::open(url, diagnostics::MinidumpReader::kMaximumSize);
    if (!file || file->size() == 0) continue;
    const auto inspection = diagnostics::MinidumpReader::inspect(*file);
    if (!inspection) continue;
    // Just the dumps that could be inspected reach this count, so unreadable files are not
    // reported as belonging elsewhere.
    if (!diagnostics::DiagnosticsCrashOwnership::belongs(*inspection, run, scope, prefix, now, windowsDirectory)) {
      ++result.unattributed;
      continue;
    }
    auto document = encodeSummary(inspection->summary, crashArtifactKind(url), file->size());
    if (!document) continue;
    // Every summary gets the same fixed name, so the dump's own file name does not appear in it;
    // the date is the dump's modification date.
    result.sources.push_back({"crash/dump", "crash", "json", std::move(*document), date, std::nullopt, false});
  }
  return result;
}

}  // namespace

std::string crashArtifactKind(const fs::path& url) {
  const auto path = Text::lowercased(url.string());
  const auto has = [&](const char* folder) { return path.find(folder) != std::string::npos; };
  // The order matters: a path with "/saved/crashes/" also contains "/crashes/", so the narrower
  // test must come first. The slashes on both sides make a whole folder name match, so
  // "/oldcrashes/" does not count.
  if (has("/crashpad/")) return "crashpad";
  if (has("/saved/crashes/")) return "unreal-crashes";
  if (has("/crashes/")) return "engine-crashes";
  if (has("/crashdumps/") || has("/dumps/")) return "crash-dumps";
  return "unknown";
}

std::optional<std::string> encodeSummary(const diagnostics::MinidumpSummary& summary, const std::string& source,
                                         std::uint64_t dumpSize) {
  try {
    // The summary is converted first and the four keys are set afterwards, so they would replace
    // summary keys of the same name.
    nlohmann::json document = summary;
    document["source"] = source;
    document["dumpSizeBytes"] = dumpSize;
    document["fault"] = summary.faultDescription();
    document["rawDumpUploaded"] = false;
    return Json::write(document, {Json::Style::pretty, true});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CrashSummaries crashSummaries(const std::vector<fs::path>& candidates, const Run* run,
                              const diagnostics::DiagnosticsGameLogScope* gameLogScope, const fs::path& prefix,
                              diagnostics::DiagnosticsDate now) {
  std::optional<diagnostics::DiagnosticsGameLogScope> completed;
  // The library scan is skipped when there is nothing to attribute or the folder is already known.
  if (!candidates.empty() && (!gameLogScope || !gameLogScope->installationURL)) {
    completed = completedScope(run, gameLogScope, prefix);
  }
  // The pointer refers to the local optional, which outlives the call; the result keeps no
  // reference to it.
  return crashDumpSummaries(candidates, run, completed ? &*completed : gameLogScope, prefix, now);
}

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
