/*
 * Gathers what a game run left behind in the managed NW.js profiles, reports how the locked
 * component stands on disk, and decides whether a run counts as NW.js. Artefacts pass through
 * three stages: paths are found by folder layout, filtered by relevance to the run and sorted by
 * date, then cut to the limits. Logs are read into sources, while dumps are handed back as paths.
 * The executable path test gates the artefact search and also gives the NW.js check its quickest
 * answer. No state is kept between calls; log limits are noted in the caller's metadata.
 */
#include "diagnosticsources/DiagnosticsManagedNWJS.h"

#include <algorithm>
#include <string>

#include <unistd.h>

#include "base/AtomicFile.h"
#include "base/Text.h"
#include "components/RuntimeComponentLock.h"
#include "diagnostics/DiagnosticsLogReads.h"
#include "diagnosticsources/DiagnosticsLogSources.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"

namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder {

namespace {

namespace fs = std::filesystem;
using Run = history::DiagnosticsCompatibilityRunSnapshot;

// Slashes and case are evened out before comparing. The added backslash makes the root match as a
// whole folder: with a root of C:\a, the path c:/A/nw.exe matches but C:\ab\nw.exe does not.
bool isManagedNWJSExecutable(const std::string& windowsPath) {
  std::string path = windowsPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return Text::lowercased(path).starts_with(Text::lowercased(std::string(nwjs::NWJSRuntimeProfile::managedRootGuestPath)) + "\\");
}

struct Artifacts {
  std::vector<fs::path> logs, dumps;
};

// Walks profiles/user/app ID/policy, so only folders named after the run's own app ID are
// searched. A null run or an unmanaged executable yields empty lists.
Artifacts managedNWJSArtifacts(const fs::path& prefix, const Run* run) {
  Artifacts found;
  if (!run || !isManagedNWJSExecutable(run->executablePath)) return found;
  const auto profiles = nwjs::NWJSRuntimeProfile::Layout{prefix}.profilesRootURL();
  std::error_code error;
  for (const auto& user : diagnostics::DiagnosticsLogReads::visibleEntries(profiles)) {
    for (const auto& policy : diagnostics::DiagnosticsLogReads::visibleEntries(user / std::to_string(run->steamAppID))) {
      const auto log = policy / "debug.log";
      if (fs::exists(log, error) && diagnostics::DiagnosticsLogReads::liesInside(log, profiles)) found.logs.push_back(log);
      for (const auto& report : diagnostics::DiagnosticsLogReads::visibleEntries(policy / "Crashpad/reports")) {
        if (Text::lowercased(report.extension().string()) == ".dmp" && diagnostics::DiagnosticsLogReads::liesInside(report, profiles)) {
          found.dumps.push_back(report);
        }
      }
    }
  }
  return found;
}

// Relevant to the run (no lower leeway), newest first.
std::vector<fs::path> relevantNewestFirst(const std::vector<fs::path>& files, const Run* run,
                                          const diagnostics::SteamDiagnosticsSession* session, diagnostics::DiagnosticsDate now) {
  std::vector<std::pair<diagnostics::DiagnosticsDate, fs::path>> dated;
  for (const auto& url : files) {
    // The date is read once per file and kept beside its path, so the sort compares fixed values
    // even if a log is still being written.
    if (outcomes::DiagnosticsAppDataScan::isRelevantToRun(url, run, nullptr, session, now, true)) dated.emplace_back(diagnostics::DiagnosticsLogReads::modificationDate(url), url);
  }
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<fs::path> sorted;
  for (auto& [date, url] : dated) sorted.push_back(std::move(url));
  return sorted;
}

}  // namespace

ManagedNWJSSources managedNWJSSources(const fs::path& prefix, const Run* run, const diagnostics::SteamDiagnosticsSession* session,
                                      diagnostics::DiagnosticsDate now, diagnostics::LogCollectionMetadata& metadata) {
  ManagedNWJSSources result;
  const auto artifacts = managedNWJSArtifacts(prefix, run);
  const auto logs = relevantNewestFirst(artifacts.logs, run, session, now);
  if (logs.size() > kManagedLogLimit) metadata.fileLimitReached = true;
  // The limit counts attempts, not successes: if one of the four newest logs yields no source, the
  // fifth is not tried in its place.
  for (std::size_t i = 0; i < logs.size() && i < kManagedLogLimit; ++i) {
    if (auto source = diagnostics::DiagnosticsLogReads::collectSource(logs[i], "game/managed-nwjs/debug.log", "logs/games", "log", metadata)) {
      result.sources.push_back(std::move(*source));
    }
  }
  result.dumps = relevantNewestFirst(artifacts.dumps, run, session, now);
  if (result.dumps.size() > kManagedDumpLimit) {
    result.truncated = true;
    // Sorted newest first, so the cut drops the oldest: 41 dumps become 40 and set the flag, while
    // exactly 40 leave it unset.
    result.dumps.resize(kManagedDumpLimit);
  }
  return result;
}

NWJSComponentState nwjsComponentState(const fs::path& prefix, const fs::path& lockURL) {
  NWJSComponentState state;
  std::optional<components::RuntimeComponentLockEntry> entry;
  try {
    const auto lock = components::RuntimeComponentLockCoding::decode(AtomicFile::read(lockURL));
    for (const auto& component : lock.components) {
      if (component.componentID == components::RuntimeComponentID::nwjs) {
        // The first matching entry wins. It is copied because the decoded lock ends with the try
        // block.
        entry = component;
        break;
      }
    }
  } catch (const std::exception&) {
  }
  std::optional<std::uintmax_t> archiveSize;
  if (entry) {
    std::error_code error;
    const auto size = fs::file_size(entry->localPath, error);
    if (!error) archiveSize = size;
  }
  // Without an entry, or with a release that maps to no policy, the default policy picks the
  // folder, so a component can show as installed with no locked version.
  const auto policy = (entry ? nwjs::NWJSRuntimeProfile::PolicyID::fromRelease(entry->nwjsRuntime) : std::nullopt)
                          .value_or(nwjs::NWJSRuntimeProfile::PolicyID::nwjsSDK0112());
  const auto folder = nwjs::NWJSRuntimeProfile::Layout{prefix}.componentURL(policy);
  std::error_code error;
  state.installed = fs::is_directory(folder, error);
  // Installed is tested first because access also fails for a missing folder, which would
  // otherwise read as sealed.
  state.sealed = state.installed && ::access(folder.c_str(), W_OK) != 0;
  if (entry) state.lockedVersion = entry->version;
  state.archivePresent = archiveSize.has_value();
  // False also when the entry or the archive's size is unavailable, so read it together with
  // archivePresent.
  state.archiveSizeMatches = archiveSize && entry && std::int64_t(*archiveSize) == entry->sizeBytes;
  state.lastInstall = nwjs::NWJSRuntimeComponentInstaller::lastOutcome(prefix);
  return state;
}

// Runs the cheaper tests first: the library scan happens only if the host cannot be resolved from
// the executable path and prefix alone. A failed scan leaves no games, and the answer is then
// false.
bool isNWJSRun(const Run* run, const fs::path& prefix) {
  if (!run) return false;
  if (isManagedNWJSExecutable(run->executablePath)) return true;
  auto host = nwjs::NWJSRuntimeProfile::hostURL(run->executablePath, prefix);
  if (!host) {
    std::vector<library::SteamInstalledGame> games;
    try {
      games = library::SteamLibraryInventoryScanner::scan(prefix);
    } catch (const std::exception&) {
    }
    const auto game = std::find_if(games.begin(), games.end(), [&](const auto& g) { return g.appID == run->steamAppID; });
    if (game != games.end()) {
      if (const auto installation = game->installationURL()) {
        host = nwjs::NWJSRuntimeProfile::hostURL(run->executablePath, prefix, *installation);
      }
    }
  }
  if (!host) return false;
  std::error_code error;
  const auto folder = host->parent_path();
  for (const char* name : {"nw.dll", "nw_elf.dll", "package.json"}) {
    // One absent file is enough to reject the folder, and a lookup error counts as absent.
    if (!fs::exists(folder / name, error)) return false;
  }
  return true;
}

}  // namespace kelmar::diagnosticsources::DiagnosticsPackageBuilder
