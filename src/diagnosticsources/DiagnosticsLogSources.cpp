/*
 * Gathers the logs that belong to a run, a local launch or a Steam session, reads them and returns
 * them in one list with notes on what was left out. collectLogSources first settles the time
 * window, then collects the application, Steam, launcher, game and NW.js logs and the crash
 * summaries, and last trims the whole to the file limit. One metadata object goes by reference
 * through the collecting steps, which add to its flags and counts and do not reset them. Files in
 * the bottle are chosen by date and by ownership before they are read. The smoke result is found
 * on its own, outside that path.
 */
#include "diagnosticsources/DiagnosticsLogSources.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "base/JsonDates.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "diagnostics/DiagnosticsCrashOwnership.h"
#include "diagnostics/DiagnosticsLogReads.h"
#include "diagnostics/SteamSessionLogFilter.h"
#include "diagnosticsources/DiagnosticsCrashDumps.h"
#include "diagnosticsources/DiagnosticsManagedNWJS.h"
#include "library/SteamGameBackendObserver.h"
#include "outcomes/runs/DiagnosticsAppDataScan.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

namespace {

namespace fs = std::filesystem;
using Run = history::DiagnosticsCompatibilityRunSnapshot;
using Date = diagnostics::DiagnosticsDate;
using Scope = diagnostics::LogCollectionMetadata::Scope;

// Paths are relative to the bottle, and their order is the order in the package. The count must
// match the list: with fewer entries the rest would be null pointers, which the path building in
// selectedSteamLogs cannot take.
constexpr std::array<const char*, 14> kSteamLogs = {
    "drive_c/Program Files (x86)/Steam/logs/bootstrap_log.txt",
    "drive_c/Program Files (x86)/Steam/logs/cef_log.txt",
    "drive_c/Program Files (x86)/Steam/logs/console_log.txt",
    "drive_c/Program Files (x86)/Steam/logs/console_log.previous.txt",
    "drive_c/Program Files (x86)/Steam/logs/connection_log.txt",
    "drive_c/Program Files (x86)/Steam/logs/content_log.txt",
    "drive_c/Program Files (x86)/Steam/logs/gameprocess_log.txt",
    "drive_c/Program Files (x86)/Steam/logs/runprocess_log.txt",
    "drive_c/Program Files (x86)/Steam/logs/service_log.txt",
    "drive_c/Program Files (x86)/Steam/logs/shader_log.txt",
    "drive_c/Program Files (x86)/Steam/logs/steamui_login.txt",
    "drive_c/Program Files (x86)/Steam/logs/steamui_update.txt",
    "drive_c/Program Files (x86)/Steam/logs/webhelper.txt",
    "drive_c/Program Files (x86)/Common Files/Steam/service_log.txt",
};


// The birth time where the file system keeps one, else the modification date.
Date creationDate(const fs::path& url, Date modified) {
  struct statx status {};
  // The call can succeed without a birth time, so the returned mask is checked as well; otherwise
  // an unfilled time would pass for a date.
  if (::statx(AT_FDCWD, url.c_str(), 0, STATX_BTIME, &status) != 0 || !(status.stx_mask & STATX_BTIME)) return modified;
  return Json::fromUnixTime(status.stx_btime.tv_sec, status.stx_btime.tv_nsec);
}

// "output.txt" gives "txt". A name with no extension, or one ending in a bare dot, gives "log".
std::string extensionHint(const fs::path& url) {
  std::string extension = url.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  return extension.empty() ? "log" : extension;
}

std::optional<diagnostics::SteamDiagnosticsSession> effectiveSession(const diagnostics::SteamDiagnosticsSession* session, const Run* run,
                                                        const diagnostics::DiagnosticsGameLogScope* scope) {
  // A run or a scope replaces the caller's session, so the window follows the game and not the
  // whole Steam session. With both, the run's times are used. With none of the three the result is
  // empty and the logs are not filtered by time.
  if (run || scope) {
    diagnostics::SteamDiagnosticsSession made;
    made.id = Uuid::random();
    made.origin = diagnostics::SteamDiagnosticsSession::Origin::compatibilityRun;
    made.startedAt = run ? run->startedAt : scope->startedAt;
    made.endedAt = run ? diagnostics::evidenceEndedAt(*run) : scope->endedAt;
    return made;
  }
  if (session) return *session;
  return std::nullopt;
}

std::vector<diagnostics::CollectedLogSource> recentKelmarLogs(const fs::path& folder, const std::string& label,
                                                 const diagnostics::SteamDiagnosticsSession* session, Date now,
                                                 diagnostics::LogCollectionMetadata& metadata) {
  std::vector<std::tuple<Date, fs::path, std::string>> retained;
  for (const auto& entry : diagnostics::DiagnosticsLogReads::visibleEntries(folder)) {
    // A link is followed only to a regular file inside the folder, and then read by its
    // target's path, refusing a link put there meanwhile.
    if (entry.extension() != ".log" || !outcomes::DiagnosticsAppDataScan::isBottleFile(entry, folder)) continue;
    std::error_code error;
    const fs::path url = fs::is_symlink(entry, error) ? fs::canonical(entry, error) : entry;
    if (error) continue;
    // Taken from the resolved path, so a link is dated by the file it leads to; the link's own
    // name is still the one shown.
    const Date modified = diagnostics::DiagnosticsLogReads::modificationDate(url);
    if (session) {
      const Date created = creationDate(url, modified);
      // Keeps a log whose life overlaps the window. For a window of 12:00 to 12:10, a log created
      // at 11:00 and last written at 12:05 stays, one created at 12:20 or last written at 11:50
      // goes. The smaller of the two dates is used because a copied file can have a birth time
      // later than its modification date.
      if (std::min(modified, created) > session->logWindowEnd(now) || modified < session->logWindowStart()) continue;
    }
    retained.emplace_back(modified, url, entry.filename().string());
  }
  std::stable_sort(retained.begin(), retained.end(),
                   [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  // Cut after sorting, so the oldest logs are the ones that go, and before reading, so no time is
  // spent on them.
  if (retained.size() > kApplicationLogLimit) {
    metadata.fileLimitReached = true;
    retained.resize(kApplicationLogLimit);
  }
  std::vector<diagnostics::CollectedLogSource> sources;
  for (const auto& [modified, url, name] : retained) {
    auto source = diagnostics::DiagnosticsLogReads::collectSource(url, label + "/" + name, "logs/kelmar", "log", metadata,
                                                                  OutsideFile::Links::refuse);
    if (!source) continue;
    // A log written to after the window closed may hold lines of later runs, so it is marked for
    // whoever reads its text.
    source->runLinesOnly = session && modified > session->logWindowEnd(now);
    sources.push_back(std::move(*source));
  }
  return sources;
}

std::vector<diagnostics::CollectedLogSource> selectedSteamLogs(const fs::path& prefix, const diagnostics::SteamDiagnosticsSession* session,
                                                  Date now, diagnostics::LogCollectionMetadata& metadata) {
  std::vector<diagnostics::CollectedLogSource> sources;
  // Taken once, so all the Steam logs of a collection are filtered by the same calendar.
  const auto calendar = diagnostics::SteamSessionLogFilter::Calendar::current();
  for (const char* relative : kSteamLogs) {
    const auto url = prefix / relative;
    // A pipe or device at a log's name counts as no log there.
    if (!outcomes::DiagnosticsAppDataScan::isBottleFile(url, prefix)) continue;
    if (session) {
      const Date date = diagnostics::DiagnosticsLogReads::modificationDate(url);
      // Here the last write itself must fall inside the window, both ends included; the creation
      // date plays no part.
      if (date < session->logWindowStart() || date > session->logWindowEnd(now)) continue;
    }
    auto source = diagnostics::DiagnosticsLogReads::collectSource(url, std::string("steam/") + relative, "logs/steam", "txt", metadata);
    if (!source) continue;
    if (session) {
      // The text is moved into the filter and leaves the source without it, so the filtered text
      // has to be put back below. A log with no lines left for the window is dropped whole.
      auto filtered = diagnostics::SteamSessionLogFilter::filterOwnedWithCoverage(
          std::move(source->text), session->logWindowStart(), session->logWindowEnd(now), calendar, true);
      if (filtered.text.empty()) continue;
      source->text = std::move(filtered.text);
      // Records how far the time filter could cover the text; it relies on collectSource having
      // filled in readMetadata.
      source->readMetadata->timeFilter = filtered.coverage;
    }
    sources.push_back(std::move(*source));
  }
  return sources;
}

// Any case counts, as Windows programs also write ".DMP".
bool isDumpName(const fs::path& url) { return Text::lowercased(url.extension().string()) == ".dmp"; }

using Collected = std::vector<std::pair<fs::path, diagnostics::CollectedLogSource>>;

Collected knownLauncherLogs(const fs::path& prefix, const diagnostics::SteamDiagnosticsSession* session, const Run* run,
                            const diagnostics::DiagnosticsLogAdapterCatalog& catalog, Date now, diagnostics::LogCollectionMetadata& metadata) {
  std::vector<diagnostics::DiagnosticsResolvedLogAdapterPath> kept;
  for (auto& resolved : catalog.resolvedKnownLogPaths(run, prefix)) {
    // The three checks run in this order so that a path is known to be a file of the bottle before
    // its date and its ownership are judged.
    if (!outcomes::DiagnosticsAppDataScan::isBottleFile(resolved.url, prefix)) continue;
    if (!outcomes::DiagnosticsAppDataScan::isRelevantToRun(resolved.url, run, nullptr, session, now, isDumpName(resolved.url))) continue;
    if (!outcomes::DiagnosticsAppDataScan::declaresOwnership(resolved.url, run)) continue;
    kept.push_back(std::move(resolved));
  }
  // The list is cut in the catalog's order and not by date, so the paths the catalog names first
  // are kept.
  if (kept.size() > kKnownLauncherLogLimit) {
    metadata.fileLimitReached = true;
    kept.resize(kKnownLauncherLogLimit);
  }
  Collected collected;
  for (const auto& resolved : kept) {
    auto source = diagnostics::DiagnosticsLogReads::collectSource(resolved.url, "game/" + diagnostics::DiagnosticsLogReads::relativePath(resolved.url, prefix), "logs/games",
                                resolved.extensionHint, metadata);
    if (source) collected.emplace_back(resolved.url, std::move(*source));
  }
  return collected;
}

Collected recentGameLogs(const std::vector<fs::path>& gameLogs, const fs::path& prefix,
                         diagnostics::LogCollectionMetadata& metadata) {
  // The limit is judged on all the files found, before any is read.
  if (gameLogs.size() > kRecentGameLogLimit) metadata.fileLimitReached = true;
  std::vector<std::pair<Date, fs::path>> dated;
  for (const auto& url : gameLogs) dated.emplace_back(diagnostics::DiagnosticsLogReads::modificationDate(url), url);
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Collected collected;
  // Walks the newest files up to the limit. One that cannot be read is left out and its place is
  // not given to the next older file.
  for (std::size_t i = 0; i < dated.size() && i < kRecentGameLogLimit; ++i) {
    const auto& url = dated[i].second;
    auto source = diagnostics::DiagnosticsLogReads::collectSource(url, "game/" + diagnostics::DiagnosticsLogReads::relativePath(url, prefix), "logs/games", extensionHint(url), metadata);
    if (source) collected.emplace_back(url, std::move(*source));
  }
  return collected;
}

// Two paths that lead to one file through a link give the same key. If the path cannot be
// resolved, the text with its "." and ".." parts removed has to do, and then a link counts as a
// separate file.
std::string sameFileKey(const fs::path& url) {
  std::error_code error;
  const auto resolved = fs::weakly_canonical(url, error);
  return (error ? url.lexically_normal() : resolved).string();
}

}  // namespace

std::vector<diagnostics::CollectedLogSource> withinFileLimit(CollectedLogParts parts,
                                                             diagnostics::LogCollectionMetadata& metadata) {
  std::size_t total = 0;
  // All seven parts count toward the total, though just the game and Steam logs can be dropped for
  // it.
  for (const auto* part : {&parts.application, &parts.wineMetalGL, &parts.steam, &parts.launcher, &parts.game,
                           &parts.managedNWJS, &parts.crashSummaries})
    total += part->size();
  // Game logs go first, and Steam logs are touched only when no game log is left. When the total
  // is 3 over the limit and there are 2 game logs, both go and then the oldest Steam log. If both
  // parts run empty, the result may still be over the limit, because the other parts are kept
  // whatever their number.
  for (auto* droppable : {&parts.game, &parts.steam}) {
    while (total > kCollectedLogLimit && !droppable->empty()) {
      const auto oldest = std::min_element(droppable->begin(), droppable->end(),
                                           [](const auto& a, const auto& b) { return a.capturedAt < b.capturedAt; });
      droppable->erase(oldest);
      // Keeps the total in step with the parts; the loop condition and the reserve below both
      // depend on it.
      --total;
      ++metadata.omittedFileCount;
      metadata.fileLimitReached = true;
    }
  }
  std::vector<diagnostics::CollectedLogSource> kept;
  kept.reserve(total);
  // This order is the order of the sources in the package.
  for (auto* part : {&parts.application, &parts.wineMetalGL, &parts.steam, &parts.launcher, &parts.game,
                     &parts.managedNWJS, &parts.crashSummaries})
    kept.insert(kept.end(), std::make_move_iterator(part->begin()), std::make_move_iterator(part->end()));
  return kept;
}

diagnostics::CollectedLogSources collectLogSources(const diagnostics::DiagnosticsPackageSources& sources, const diagnostics::SteamDiagnosticsSession* session,
                                      const Run* run, const diagnostics::DiagnosticsGameLogScope* gameLogScope,
                                      const diagnostics::DiagnosticsLogAdapterCatalog& catalog, Date now, std::size_t visitBudget) {
  diagnostics::CollectedLogSources result;
  auto& metadata = result.metadata;
  // The same order of preference as in effectiveSession, so the scope reported is the one whose
  // times made the window.
  metadata.scope = run ? Scope::compatibilityRun
                       : gameLogScope ? Scope::localLaunch : session ? Scope::steamSession : Scope::unscoped;
  metadata.perFileByteLimit = diagnostics::DiagnosticsLogReads::kPerFileByteLimit;
  const auto effective = effectiveSession(session, run, gameLogScope);
  // Points into the local optional, which must live as long as the collecting below; null means no
  // time limit.
  const diagnostics::SteamDiagnosticsSession* window = effective ? &*effective : nullptr;
  const auto& prefix = sources.steamPrefixURL;

  const auto append = [&](std::vector<diagnostics::CollectedLogSource> more) {
    result.sources.insert(result.sources.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  };
  // The two folders are read by separate calls, each with its own limit, so many logs in one
  // cannot push out those of the other.
  auto applicationLogs = recentKelmarLogs(sources.kelmarLogsDir, "kelmar", window, now, metadata);
  auto wineMetalGLLogs = recentKelmarLogs(sources.kelmarLogsDir / "winemetalgl", "winemetalgl", window, now, metadata);
  auto steamLogs = selectedSteamLogs(prefix, window, now, metadata);

  // The walk gets the run, the scope and the caller's own session, not the window made from them.
  auto scan = outcomes::DiagnosticsAppDataScan::scanAppData(prefix, session, run, gameLogScope, catalog, now, visitBudget);

  std::set<std::string> seen;
  // A launcher log beats the same file found by the walk (or reached through a link).
  std::vector<diagnostics::CollectedLogSource> launcherSources, gameSources;
  auto launcherLogs = knownLauncherLogs(prefix, session, run, catalog, now, metadata);
  auto gameLogs = recentGameLogs(scan.gameLogs, prefix, metadata);
  // Launcher logs are gone through first, so their entry claims the key and the walk's copy is
  // dropped. The pairs hold pointers, so the sources are moved out of the real lists and not out
  // of copies.
  for (auto [collected, into] : {std::pair{&launcherLogs, &launcherSources}, std::pair{&gameLogs, &gameSources}}) {
    for (auto& [url, source] : *collected) {
      if (seen.insert(sameFileKey(url)).second) into->push_back(std::move(source));
    }
  }

  auto managed = managedNWJSSources(prefix, run, session, now, metadata);

  auto dumps = std::move(scan.crashDumps);
  dumps.insert(dumps.end(), managed.dumps.begin(), managed.dumps.end());
  // Has to come after the NW.js step, whose dumps are added to those of the walk. The order of the
  // joined list matters little, since crashSummaries sorts by date.
  auto crashes = crashSummaries(dumps, run, gameLogScope, prefix, now);

  // The parts are given by position and all have the same type, so two swapped entries would still
  // compile but change which logs may be dropped.
  append(withinFileLimit({std::move(applicationLogs), std::move(wineMetalGLLogs), std::move(steamLogs),
                          std::move(launcherSources), std::move(gameSources), std::move(managed.sources),
                          std::move(crashes.sources)},
                         metadata));
  // Still valid after the moves above, which took the lists and left the flags and counts.
  result.scanTruncated = scan.truncated || managed.truncated || crashes.truncated;
  result.unattributedCrashDumps = crashes.unattributed;
  return result;
}

std::optional<diagnostics::CollectedLogSource> latestSmokeResultSource(const diagnostics::DiagnosticsPackageSources& sources) {
  if (!sources.smokeRootURL) return std::nullopt;
  std::error_code error;
  if (!fs::exists(*sources.smokeRootURL, error)) return std::nullopt;
  fs::recursive_directory_iterator entry(*sources.smokeRootURL, fs::directory_options::skip_permission_denied, error);
  if (error) return std::nullopt;
  std::vector<std::pair<Date, fs::path>> results;
  for (const fs::recursive_directory_iterator end; entry != end; entry.increment(error)) {
    // A failure midway ends the walk but keeps the results found up to then.
    if (error) break;
    if (entry->path().filename().string().starts_with('.')) {
      std::error_code kind;
      // Must be called before the iterator moves on, or the walk would already have entered the
      // hidden folder. Hidden files are skipped as well.
      if (entry->is_directory(kind)) entry.disable_recursion_pending();
      continue;
    }
    if (entry->path().filename() == "result.json") results.emplace_back(diagnostics::DiagnosticsLogReads::modificationDate(entry->path()), entry->path());
  }
  if (results.empty()) return std::nullopt;
  // Newest first; of results with the same date the one met first is taken.
  std::stable_sort(results.begin(), results.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const auto& [date, url] = results.front();
  try {
    auto read = diagnostics::DiagnosticsLogReads::readTail(url, diagnostics::DiagnosticsLogReads::kPerFileByteLimit);
    // Only a file longer than the limit loses its beginning. Its cut first line is removed, so the
    // text starts at a line's start, but it is then the end of the JSON and not a whole document.
    if (read.metadata.omittedLeadingByteCount != 0)
      read.text = diagnostics::DiagnosticsLogReads::withoutPartialFirstLine(std::move(read.text),
                                                                            diagnostics::DiagnosticsLogReads::kPerFileByteLimit);
    return diagnostics::CollectedLogSource{"smoke/result.json", "smoke", "json", std::move(read.text), date, read.metadata, false};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
