#include "historyrefresh/LocalCompatibilityRefresh.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/Text.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "core/MSyncMode.h"
#include "evidence/SteamSessionLogEvidenceAttacher.h"
#include "evidence/UnityShutdownEvidence.h"
#include "evidence/WindowTeardownExitEvidence.h"
#include "graphics/plans/services/GraphicsBackendPlanRebuild.h"
#include "graphics/plans/services/GraphicsBackendPlanServices.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/GraphicsBackendRunResolver.h"
#include "launch/journal/LaunchSnapshot.h"
#include "historyrefresh/LaunchSnapshotCorrelator.h"
#include "history/LargeRecordArray.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/LocalCompatibilityStoreCache.h"
#include "history/SteamCompatibilityLogImporter.h"
#include "history/SteamGameActionLog.h"
#include "history/SteamLogTime.h"
#include "host/Preset.h"
#include "library/ObservedBackendStore.h"
#include "library/SteamLibraryInventory.h"
#include "outcomes/runs/D3DMetalStartupCrashEvidence.h"
#include "platform/HostArchitecture.h"
#include "platform/SystemVersion.h"
#include "steam/HighResolutionMode.h"
#include "steam/SteamProcessMonitor.h"

namespace kelmar::historyrefresh::LocalCompatibilityRefresh {

namespace {

namespace fs = std::filesystem;
using Record = history::LocalCompatibilityRunRecord;
using Records = std::vector<Record>;
using Observation = evidence::SteamGameWindowObservation;
using Stamps = std::map<std::string, std::string>;
namespace Plans = graphics::plans;

constexpr auto kRecentRunSeconds = std::chrono::seconds(600);
constexpr auto kJustEndedSeconds = std::chrono::seconds(60);
const std::vector<std::string> kPlayerLogNames = {"Player.log", "Player-prev.log", "output_log.txt"};

// The last full rebuild of one run-history file.
struct KeptImport {
  Stamps stamps;
  std::string context;
  Date importedAt{};
  std::optional<Date> deadline;
  std::vector<Observation> windows;
  // The rebuild's records. A history is saved and remembered by the store on every
  // rebuild; where the remembered records are these but for their import times (which
  // the document keeps in whole seconds), they are shared, with the times kept aside,
  // instead of copied once more.
  std::shared_ptr<const history::LocalCompatibilityStore::LoadedHistory> saved;
  std::vector<Date> importedAts;
  Records own;

  const Records& records() const { return saved ? saved->records : own; }
  Records answer() const {
    if (!saved) return own;
    Records out = saved->records;
    for (std::size_t i = 0; i < out.size(); ++i) out[i].importedAt = importedAts[i];
    return out;
  }
};

// The report-key aliases of the history a rebuild saved, while the store remembers that
// document: the next rebuild reads it back as its stored history, whose session keys
// are those of the records saved (the import times, all they differ in, take no part).
struct SavedAliases {
  std::weak_ptr<const history::LocalCompatibilityStore::LoadedHistory> history;
  std::map<std::string, std::string> aliases;
};

// Read and written only with the publication lock held.
SavedAliases& lastSavedAliases() {
  static SavedAliases& saved = *new SavedAliases();
  return saved;
}

std::map<std::string, std::string> storedAliases(const history::LocalCompatibilityStore::LoadedHistory& stored) {
  const auto& saved = lastSavedAliases();
  if (const auto history = saved.history.lock(); history && history.get() == &stored) return saved.aliases;
  return reportKeyAnchorAliases(stored.records);
}

// The kept form of a rebuild's records, sharing the store's memory of the saved
// document when that differs from them in the import times alone.
void keepRecords(KeptImport& kept, Records& records, std::shared_ptr<const history::LocalCompatibilityStore::LoadedHistory> saved) {
  bool shared = saved && saved->records.size() == records.size();
  for (std::size_t i = 0; shared && i < records.size(); ++i) {
    Record& record = records[i];
    const auto importedAt = record.importedAt;
    record.importedAt = saved->records[i].importedAt;
    shared = record == saved->records[i];
    record.importedAt = importedAt;
  }
  if (shared) {
    kept.importedAts.reserve(records.size());
    for (const auto& record : records) kept.importedAts.push_back(record.importedAt);
    kept.saved = std::move(saved);
    return;
  }
  history::reserveLarge(kept.own, records.size());
  kept.own.assign(records.begin(), records.end());
}

// Read and written only with the publication lock held.
// The last reading of each bottle's game-process log; only under the publication lock.
std::unordered_map<std::string, history::SteamCompatibilityLogImporter::KeptReading>& keptReadings() {
  static std::unordered_map<std::string, history::SteamCompatibilityLogImporter::KeptReading>& readings = *new std::unordered_map<std::string, history::SteamCompatibilityLogImporter::KeptReading>();
  return readings;
}

std::unordered_map<std::string, KeptImport>& lastImports() {
  static std::unordered_map<std::string, KeptImport>& imports = *new std::unordered_map<std::string, KeptImport>();
  return imports;
}

// Stores that could not be correlated, by their path and stamp, so each is logged once.
std::set<std::string>& reportedUnusableSnapshotStores() {
  static std::set<std::string>& reported = *new std::set<std::string>();
  return reported;
}

// Logs that are not UTF-8, by their path and stamp, so each state of one is logged once.
std::set<std::string>& reportedLogsNotUTF8() {
  static std::set<std::string>& reported = *new std::set<std::string>();
  return reported;
}

// With the publication lock held. Steam's log keeps its bytes, so until that one is gone
// no run of it can be recorded; that is said once for each stamp the log has.
void reportLogNotUTF8(const Path& log, const std::string& stamp, std::uint64_t offset) {
  if (!reportedLogsNotUTF8().insert(log.string() + "|" + stamp).second) return;
  core::KelmarLog::notice("Import " + log.filename().string(),
                          "not UTF-8 at byte offset " + std::to_string(offset) +
                              ": no run of the log is recorded while that byte is there (" + log.string() + ")");
}

Stamps inputStamps(const std::vector<Path>& urls) {
  Stamps stamps;
  for (const auto& url : urls) stamps.emplace(url.string(), inputStamp(url));
  return stamps;
}

std::vector<Observation> recentWindows(const std::vector<Observation>& observations, const Records& records,
                                       Date importedAt) {
  std::vector<const Record*> recent;
  for (const auto& record : records) {
    if (record.endedAt && *record.endedAt >= importedAt - kRecentRunSeconds) recent.push_back(&record);
  }
  std::vector<Observation> kept;
  for (const auto& observation : observations) {
    const bool covered = std::any_of(recent.begin(), recent.end(), [&](const Record* record) {
      return observation.covers(record->executableName, record->startedAt, record->endedAt.value_or(importedAt));
    });
    if (covered) kept.push_back(observation);
  }
  return kept;
}

std::string importContext(const std::optional<baseline::SteamBaselineRuntime>& runtime, const Path& logsDirectory) {
  return (runtime ? runtime->wineBinaryURL().string() : std::string("none")) + "|" + logsDirectory.string();
}

// Points into the cache: only while the publication lock is held.
const KeptImport* keptImportFor(const std::string& storePath) {
  auto found = lastImports().find(storePath);
  return found == lastImports().end() ? nullptr : &found->second;
}

// The kept records when every test of the short cut holds. Reads file attributes and
// the window observations, never the log, the history or an evidence log.
std::optional<Records> unchangedImport(const RefreshLocations& at, std::vector<Path> inputs, const std::string& context,
                                       const Path& driveC, Date now, const RefreshEvidence& evidence) {
  const auto* kept = keptImportFor(at.storeURL.string());
  if (!kept || kept->context != context) return std::nullopt;
  if (kept->deadline && !(now < *kept->deadline)) return std::nullopt;
  if (kept->stamps.empty()) return std::nullopt;
  // Each input the short cut compares holds its kept stamp. The ones every rebuild reads
  // (the log among them) are compared first, before the records are looked through for
  // the others.
  const auto unchanged = [&](std::vector<Path>::const_iterator from, std::vector<Path>::const_iterator to) {
    return std::all_of(from, to, [&](const Path& url) {
      const auto cached = kept->stamps.find(url.string());
      return cached != kept->stamps.end() && cached->second == inputStamp(url);
    });
  };
  const std::size_t compared = inputs.size();
  if (!unchanged(inputs.begin(), inputs.end())) return std::nullopt;
  std::optional<Date> latest;
  const Records& keptRecords = kept->records();
  for (const auto& record : keptRecords) {
    if (!record.endedAt) continue;
    if (*record.endedAt >= kept->importedAt - kJustEndedSeconds) return std::nullopt;
    if (*record.endedAt >= kept->importedAt - kRecentRunSeconds && (!latest || *record.endedAt > *latest)) {
      latest = record.endedAt;
    }
  }
  if (latest) {
    const auto observations = evidence::SteamGameWindowObservationStore::load(at.windowObservationsURL);
    if (recentWindows(observations, keptRecords, kept->importedAt) != kept->windows) return std::nullopt;
    // A player log written more than 10 s after the latest end belongs to a game still
    // running; it is not compared.
    for (const auto& [url, modified] : unityPlayerLogs(driveC, kPlayerLogNames)) {
      if (modified <= *latest + std::chrono::seconds(10)) inputs.push_back(url);
    }
  }
  std::optional<Date> latestAwaitingStart;
  for (const auto& record : keptRecords) {
    if (evidence.awaitsSessionLogScan(record) || awaitsWindowTeardownVerdict(record)) {
      if (!latestAwaitingStart || record.startedAt > *latestAwaitingStart) latestAwaitingStart = record.startedAt;
    }
  }
  if (latestAwaitingStart) {
    for (const auto& log : evidence.sessionLogs(at.logsDirectory, at.bottleID)) {
      if (log.startedAt <= *latestAwaitingStart) inputs.push_back(log.url);
    }
  }
  if (std::any_of(keptRecords.begin(), keptRecords.end(), awaitsRelaunchVerdict)) {
    for (auto& url : history::SteamGameActionLog::consoleLogURLs(driveC.parent_path())) inputs.push_back(std::move(url));
  }
  if (!unchanged(inputs.begin() + static_cast<std::ptrdiff_t>(compared), inputs.end())) return std::nullopt;
  return kept->answer();
}

std::optional<std::string> runtimeVersion(const std::optional<baseline::SteamBaselineRuntime>& runtime) {
  if (!runtime) return std::nullopt;
  auto output = steam::SteamProcessMonitor::processOutput(runtime->wineBinaryURL(), {"--version"},
                                                        steam::SteamProcessMonitor::kToolTimeLimitSeconds,
                                                        steam::SteamProcessMonitor::kVersionOutputByteLimit);
  if (!output) return std::nullopt;
  return Text::trimmed(*output);
}

// The host as the diagnostic package records it: the system's version text and machine name.
std::string operatingSystemVersion() { return platform::SystemVersion::displayName(); }

struct RunWindowOfApp {
  std::uint64_t appID = 0;
  library::SteamGameBackendObserver::RunWindow window;
};

// The windows of the runs that ended since `stored`.
std::map<std::uint64_t, std::vector<library::SteamGameBackendObserver::RunWindow>> endedRunWindows(
    const Records& stored, const Records& final) {
  // Where the stored runs are the last of the final ones, in their order (no run left
  // the log since), a run's stored record is most often at its own place from the end:
  // the runs whose record there had not ended are the only ones that can have ended
  // since, and where there are none, no table of the stored ids is made.
  const std::size_t added = final.size() >= stored.size() ? final.size() - stored.size() : 0;
  const bool aligned = final.size() >= stored.size() &&
                       std::equal(stored.begin(), stored.end(), final.begin() + static_cast<std::ptrdiff_t>(added),
                                  [](const Record& a, const Record& b) { return a.id == b.id; });
  std::vector<const Record*> ended;
  for (std::size_t i = 0; i < final.size(); ++i) {
    const Record& record = final[i];
    if (!record.endedAt || record.startedAt > *record.endedAt) continue;
    if (!aligned || i < added || !stored[i - added].endedAt) ended.push_back(&record);
  }
  if (ended.empty()) return {};
  std::unordered_set<std::string_view> storedEnded;  // views the stored records, which outlive it
  storedEnded.reserve(stored.size());
  for (const auto& record : stored) {
    if (record.endedAt) storedEnded.insert(record.id);
  }
  std::erase_if(ended, [&](const Record* record) { return storedEnded.count(record->id) > 0; });
  if (ended.empty()) return {};
  std::map<std::uint64_t, std::vector<Date>> startsByApp;
  for (const auto& record : final) startsByApp[record.steamAppID].push_back(record.startedAt);
  std::map<std::uint64_t, std::vector<library::SteamGameBackendObserver::RunWindow>> windows;
  for (const Record* record : ended) {
    Date upper = history::SteamLogTime::movedBy(*record->endedAt, kJustEndedSeconds);
    for (const auto start : startsByApp[record->steamAppID]) {
      if (start > *record->endedAt && start < upper) upper = start;
    }
    windows[record->steamAppID].push_back({record->startedAt, upper});
  }
  return windows;
}

// The sessions the correlator can link the snapshots to. Sessions are grouped per app,
// so those of the apps the snapshots name (by their app, or by a session id, which
// begins with its app) are the same as in the sessions of the whole history, and the
// rest of the history is not copied into sessions on every rebuild.
std::vector<history::LocalCompatibilityRunSession> sessionsForSnapshots(const Records& records,
                                                               const std::vector<launch::LaunchSnapshot>& snapshots) {
  std::set<std::uint64_t> apps;
  for (const auto& snapshot : snapshots) {
    apps.insert(snapshot.steamAppID);
    for (const auto& attempt : snapshot.attempts) {
      if (!attempt.steamSessionRunID) continue;
      const std::string& id = *attempt.steamSessionRunID;
      std::uint64_t app = 0;
      const auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), app);
      if (error != std::errc() || end == id.data() + id.size() || *end != '-') {
        return history::LocalCompatibilityRunSessionGrouper::sessions(records);  // not a session id this build makes
      }
      apps.insert(app);
    }
  }
  if (apps.empty()) return {};
  Records named;
  for (const auto& record : records)
    if (apps.count(record.steamAppID)) named.push_back(record);
  return history::LocalCompatibilityRunSessionGrouper::sessions(named);
}

Records rebuild(const RefreshLocations& at, FailureReportAliasStore& failureReportStore,
                const std::optional<baseline::SteamBaselineRuntime>& runtime, Date now, const RefreshEvidence& evidence,
                const std::vector<Path>& fixedInputs, const std::vector<Path>& storeInputs, const std::string& context,
                const Path& gameProcessLog, const Path& driveC, const std::optional<std::string>& version) {
  std::unique_lock lock(history::LocalCompatibilityStore::publicationLock());
  lastImports().erase(at.storeURL.string());

  const auto observations = evidence::SteamGameWindowObservationStore::load(at.windowObservationsURL);
  const auto sessionLogs = evidence.sessionLogs(at.logsDirectory, at.bottleID);
  const auto playerLogs = unityPlayerLogs(driveC, kPlayerLogNames);
  const auto consoleLogs = history::SteamGameActionLog::consoleLogURLs(at.steamPrefixURL);
  std::vector<Path> stamped = fixedInputs;
  for (const auto& log : sessionLogs) stamped.push_back(log.url);
  for (const auto& [url, modified] : playerLogs) stamped.push_back(url);
  for (const auto& url : consoleLogs) stamped.push_back(url);
  auto stamps = inputStamps(stamped);

  const auto launches = graphics::plans::GraphicsBackendPlanStore::loadLaunches(at.backendLaunchesURL);
  // Every run of the import is told against one state of the bottle's legacy manifest.
  graphics::plans::GraphicsBackendRunResolver::ManagedManifestOnce managedManifest(at.steamPrefixURL);
  // The stored history is read while the log is: the two are independent until merged.
  using SharedHistory = std::shared_ptr<const history::LocalCompatibilityStore::LoadedHistory>;
  std::future<SharedHistory> storedRead;
  const auto readStored = [&at] { return history::LocalCompatibilityStore::loadSharedHistorySettingAsideUndecodable(at.storeURL); };
  try {
    storedRead = std::async(std::launch::async, readStored);
  } catch (const std::system_error&) {
    storedRead = std::async(std::launch::deferred, readStored);  // no thread to be had
  }
  std::optional<std::uint64_t> invalidByte;
  // Steam only ever appends to the log between two refreshes: the last reading of it
  // goes on from where it stopped, and only a log rewritten or replaced is read whole.
  auto imported = history::SteamCompatibilityLogImporter::importRunsResuming(
      gameProcessLog,
      [&](std::uint64_t app, const std::string& exe, Date start) {
        return graphics::plans::GraphicsBackendRunResolver::backend(app, exe, start, launches, managedManifest);
      },
      version, operatingSystemVersion(), platform::HostArchitecture::name(), now, keptReadings()[gameProcessLog.string()],
      &invalidByte);
  if (invalidByte) reportLogNotUTF8(gameProcessLog, stamps[gameProcessLog.string()], *invalidByte);

  std::optional<std::vector<steam::HighResolutionMode::State::Entry>> highResolution;
  try {
    highResolution = steam::HighResolutionMode::loadState(at.steamPrefixURL).history;
  } catch (const std::exception&) {
  }
  std::optional<std::vector<core::MSyncMode::State::Entry>> msync;
  try {
    msync = core::MSyncMode::loadState(at.steamPrefixURL).history;
  } catch (const std::exception&) {
  }
  for (auto& record : imported) {
    record.highResolution = !highResolution ? history::HighResolutionRunMode::unknown
                            : steam::HighResolutionMode::enabled(record.startedAt, *highResolution) == true
                                ? history::HighResolutionRunMode::on
                                : history::HighResolutionRunMode::off;
    record.msync = core::MSyncMode::runMode(core::MSyncMode::Instant(record.startedAt), msync);
    const auto launch =
        graphics::plans::GraphicsBackendPlanStore::launchForRun(record.steamAppID, record.executableName, record.startedAt, launches);
    record.metalFX = launch ? launch->metalFX : std::nullopt;
  }

  // Shared with the store's memory of the document: read, never copied. One that does
  // not decode would fail every refresh and have the whole log imported again each time.
  auto storedHistory = storedRead.get();
  const Records& stored = storedHistory->records;
  // Runs stored before a time-zone change keep their ids, so the merge meets them again.
  imported = history::SteamCompatibilityLogImporter::keepingStoredIdentities(std::move(imported), stored);
  // Taken over by the merge and freed before the save, which can then reuse its memory.
  auto records = merge(stored, std::move(imported));
  Records().swap(imported);
  records = evidence.attachSessionLogEvidence(std::move(records), at.logsDirectory, at.bottleID, observations, now);
  records = evidence.attachWindowTeardownEvidence(std::move(records), at.logsDirectory, at.bottleID, now);
  records = evidence.attachUnityShutdownEvidence(std::move(records), driveC, now);
  records = evidence.attachD3DMetalStartupCrashEvidence(std::move(records), at.steamPrefixURL, now);
  records = history::SteamGameActionLog::attachRelaunchRequests(std::move(records), at.steamPrefixURL, now);

  graphics::plans::GraphicsBackendPlanStore::reconcileRunOutcomes(records, stored, at.backendPlanStoreURL, at.wineMetalGLRecoveryURL, now,
                                                                   graphics::plans::GraphicsBackendPlanStore::standardServices());

  auto aliases = storedAliases(*storedHistory);
  const auto windows = endedRunWindows(stored, records);
  // The records' own report-key aliases, found while the disk takes the saved document
  // in (or, where the save fails before that, after it).
  std::optional<std::map<std::string, std::string>> ownAliasesFound;
  const auto ownAliasesOf = [&]() -> const std::map<std::string, std::string>& {
    if (!ownAliasesFound) ownAliasesFound = reportKeyAnchorAliases(records);
    return *ownAliasesFound;
  };
  // Stored anchors win over the records' own, and the aliases are recorded whether or
  // not the save succeeds.
  const auto recordAliases = [&]() {
    auto all = ownAliasesOf();
    for (auto& [key, anchor] : aliases) all.insert_or_assign(key, std::move(anchor));
    if (!all.empty()) failureReportStore.recordRunKeyAliases(all);
  };
  std::shared_ptr<const history::LocalCompatibilityStore::LoadedHistory> saved;
  // The records' kept form is made while the document is written; it is kept only once
  // the save has succeeded.
  KeptImport keptRecords;
  try {
    saved = history::LocalCompatibilityStore::saveShared(
        records, at.storeURL, now,
        [&](const std::shared_ptr<const history::LocalCompatibilityStore::LoadedHistory>& written) {
          ownAliasesOf();  // before keepRecords, which changes the records for a moment
          keepRecords(keptRecords, records, written);
        },
        // Handed over, so the save can make the document it writes over the one it
        // replaces: `stored` is not read past here.
        std::move(storedHistory));
  } catch (...) {
    recordAliases();
    throw;
  }
  recordAliases();

  const auto committed = launch::LaunchSnapshotStore::commitAll(
      at.snapshotsURL, now,
      [&](const launch::LaunchSnapshotStore::List& list) { recordLaunchAliases(list, failureReportStore); },
      [&](launch::LaunchSnapshotStore::List list) {
        const auto sessions = sessionsForSnapshots(records, list);
        return LaunchSnapshotCorrelator::correlate(std::move(list), sessions, now);
      });
  if (!committed) {
    // A store this build must not write (unreadable, or of a newer schema) stays so
    // until the file changes, and its stamp is among the inputs: rebuilding on every
    // poll would only repeat this. A save that failed is worth retrying.
    if (launch::LaunchSnapshotStore::load(at.snapshotsURL)) throw CorrelationError(CorrelationError::Code::snapshotsNotCommitted);
    const auto reason = at.snapshotsURL.string() + "|" + inputStamp(at.snapshotsURL);
    if (reportedUnusableSnapshotStores().insert(reason).second) {
      core::KelmarLog::notice("Correlate launch snapshots",
                              "the launch snapshot store cannot be used by this build and is left as it is: " +
                                  at.snapshotsURL.string());
    }
  }

  for (auto& [path, stamp] : inputStamps(storeInputs)) stamps.insert_or_assign(path, std::move(stamp));
  graphics::plans::GraphicsBackendPlanStore::Plans plans;
  try {
    plans = graphics::plans::GraphicsBackendPlanStore::load(at.backendPlanStoreURL);
  } catch (const std::exception&) {
  }
  std::optional<Date> deadline;
  const auto consider = [&](Date moment) {
    if (moment >= now && (!deadline || moment < *deadline)) deadline = moment;
  };
  for (const auto& plan : plans) {
    if (plan.recipeBackendExpiresAt) consider(*plan.recipeBackendExpiresAt);
  }
  for (const auto& record : records) {
    if (record.endedAt) consider(history::SteamLogTime::movedBy(*record.endedAt, kRecentRunSeconds));
  }
  KeptImport kept{std::move(stamps), context, now, deadline, recentWindows(observations, records, now),
                  std::move(keptRecords.saved), std::move(keptRecords.importedAts), std::move(keptRecords.own)};
  if (kept.saved) lastSavedAliases() = {kept.saved, ownAliasesOf()};
  lastImports()[at.storeURL.string()] = std::move(kept);

  lock.unlock();

  if (!windows.empty()) {
    std::vector<library::SteamInstalledGame> games;
    try {
      games = library::SteamLibraryInventoryScanner::scan(at.steamPrefixURL);
    } catch (const std::exception&) {
      return records;
    }
    graphics::plans::GraphicsBackendPlanStore::Plans current;
    try {
      current = graphics::plans::GraphicsBackendPlanStore::load(at.backendPlanStoreURL);
    } catch (const std::exception&) {
    }
    for (const auto& game : games) {
      auto found = windows.find(game.appID);
      if (found == windows.end()) continue;
      std::vector<library::ObservedPlanScope> scopes;
      for (const auto& plan : current) scopes.push_back(graphics::plans::GraphicsBackendPlanRebuild::planScope(plan, game));
      library::ObservedBackendStore::refreshD3D12(game, games, found->second, scopes, at.observedBackendsURL, now);
    }
  }
  return records;
}

}  // namespace

RefreshLocations RefreshLocations::standard() {
  RefreshLocations at;
  at.bottleID = host::Preset::steamGateway().id;
  at.steamPrefixURL = core::BottleManager::steamBottleURL();
  at.storeURL = core::AppPaths::localCompatibilityResultsURL();
  at.backendPlanStoreURL = core::AppPaths::compatibilityBackendPlansURL();
  at.backendLaunchesURL = core::AppPaths::compatibilityBackendLaunchesURL();
  at.logsDirectory = core::AppPaths::logsDir();
  at.snapshotsURL = core::AppPaths::compatibilityLaunchSnapshotsURL();
  at.observedBackendsURL = core::AppPaths::compatibilityObservedBackendsURL();
  at.windowObservationsURL = core::AppPaths::compatibilityWindowObservationsURL();
  at.wineMetalGLRecoveryURL = core::AppPaths::compatibilityWineMetalGLRecoveryURL();
  return at;
}

RefreshEvidence RefreshEvidence::standard() {
  RefreshEvidence evidence;
  evidence.sessionLogs = [](const Path& logsDirectory, const std::string& bottleID) {
    std::vector<SessionLog> logs;
    for (const auto& log : evidence::SteamSessionLogEvidenceAttacher::sessionLogs(logsDirectory, bottleID)) {
      logs.push_back({log.url, log.startedAt, log.endedAt});
    }
    return logs;
  };
  evidence.awaitsSessionLogScan = evidence::SteamSessionLogEvidenceAttacher::awaitsScan;
  evidence.attachSessionLogEvidence = [](Records records, const Path& logsDirectory, const std::string& bottleID,
                                         const std::vector<Observation>& observations, Date now) {
    return evidence::SteamSessionLogEvidenceAttacher::attach(std::move(records), logsDirectory, bottleID, observations,
                                                             now);
  };
  evidence.attachWindowTeardownEvidence = [](Records records, const Path& logsDirectory, const std::string& bottleID,
                                             Date now) {
    return evidence::WindowTeardownExitEvidence::attach(std::move(records), logsDirectory, bottleID, now);
  };
  evidence.attachUnityShutdownEvidence = [](Records records, const Path& driveC, Date now) {
    return evidence::UnityShutdownEvidence::attach(std::move(records), driveC, now);
  };
  evidence.attachD3DMetalStartupCrashEvidence = [](Records records, const Path& steamPrefixURL, Date now) {
    return outcomes::D3DMetalStartupCrashEvidence::attach(std::move(records), steamPrefixURL, now);
  };
  return evidence;
}

std::vector<std::pair<Path, Date>> unityPlayerLogs(const Path& driveC, const std::vector<std::string>& names) {
  std::vector<std::pair<Path, Date>> logs;
  for (auto& log : evidence::UnityShutdownEvidence::playerLogs(driveC, names)) logs.emplace_back(std::move(log.url), log.modified);
  return logs;
}

bool awaitsWindowTeardownVerdict(const history::LocalCompatibilityRunRecord& record) {
  return evidence::WindowTeardownExitEvidence::awaitsVerdict(record);
}

bool awaitsRelaunchVerdict(const history::LocalCompatibilityRunRecord& record) {
  if (record.steamRelaunchRequested || !record.endedAt) return false;
  if (record.exitCode && *record.exitCode != -1 && *record.exitCode <= 0) return false;
  return record.durationSeconds && *record.durationSeconds <= 180;
}

std::string inputStamp(const Path& url) {
  struct stat status {};
  if (::stat(url.c_str(), &status) != 0) return "missing";
  const double unix = double(status.st_mtim.tv_sec) + double(status.st_mtim.tv_nsec) / 1e9;
  const double reference = unix - 978307200.0;
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, reference);
  std::string seconds(text, end);
  // The shortest form that reads back to the same double, with a ".0" on whole values.
  if (seconds.find_first_of(".e") == std::string::npos) seconds += ".0";
  return std::to_string(status.st_size) + "|" + seconds + "|" + std::to_string(status.st_ino);
}

std::vector<history::LocalCompatibilityRunRecord> refreshFromSteamLogs(const RefreshLocations& locations,
                                                              FailureReportAliasStore& failureReportStore,
                                                              const std::optional<baseline::SteamBaselineRuntime>& runtime,
                                                              Date now, const RefreshEvidence& evidence) {
  // Its own background thread, so a caller's serial queue never runs the rebuild.
  auto task = std::async(std::launch::async, [&]() -> Records {
    const auto driveC = locations.steamPrefixURL / "drive_c";
    const auto gameProcessLog = driveC / "Program Files (x86)/Steam/logs/gameprocess_log.txt";
    std::vector<Path> fixedInputs = {gameProcessLog, locations.backendLaunchesURL, locations.wineMetalGLRecoveryURL,
                                     driveC / "windows/system32/.kelmar-managed-graphics.json"};
    if (runtime) fixedInputs.push_back(runtime->wineBinaryURL());
    const std::vector<Path> storeInputs = {locations.storeURL, locations.backendPlanStoreURL, locations.snapshotsURL,
                                           failureReportStore.url()};
    const auto context = importContext(runtime, locations.logsDirectory);
    {
      std::vector<Path> inputs = fixedInputs;
      inputs.insert(inputs.end(), storeInputs.begin(), storeInputs.end());
      std::lock_guard lock(history::LocalCompatibilityStore::publicationLock());
      if (auto kept = unchangedImport(locations, std::move(inputs), context, driveC, now, evidence)) return *kept;
    }
    const auto version = runtimeVersion(runtime);
    return rebuild(locations, failureReportStore, runtime, now, evidence, fixedInputs, storeInputs, context,
                   gameProcessLog, driveC, version);
  });
  return task.get();
}

std::optional<Date> gameProcessLogModifiedAt(const Path& steamPrefixURL) {
  struct stat status {};
  const auto url = steamPrefixURL / "drive_c/Program Files (x86)/Steam/logs/gameprocess_log.txt";
  if (::stat(url.c_str(), &status) != 0) return std::nullopt;
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                         std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

void resetRefreshCacheForTesting() {
  std::lock_guard lock(history::LocalCompatibilityStore::publicationLock());
  lastImports().clear();
  keptReadings().clear();
  lastSavedAliases() = {};
}

}  // namespace kelmar::historyrefresh::LocalCompatibilityRefresh
