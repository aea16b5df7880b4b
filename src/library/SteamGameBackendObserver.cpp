/*
 * Finds Unity and Unreal logs under the drive_c folder and the install folders, extracts the
 * declared graphics API and a DXVK banner, and ties each result to a Steam app ID. observe runs
 * both engines against one drive root and merges their maps, keeping one record per game. Both
 * paths share a sequence: locate logs, read a bounded head, parse it, attribute it to a game, then
 * check its modification time against the caller's now. Unity attribution starts from the log and
 * looks for its owner; Unreal starts from the game and looks for its logs. Doubtful matches are
 * mostly dropped, though Unreal may keep one with its install source marked ambiguous.
 */
#include "library/SteamGameBackendObserver.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/Text.h"
#include "library/EngineGraphicsDeclarations.h"
#include "library/LogText.h"
#include "base/OutsideFile.h"

namespace kelmar::library::SteamGameBackendObserver {
namespace fs = std::filesystem;
namespace Declarations = EngineGraphicsDeclarations;

namespace {

// The ok flag reports whether the folder could be opened, so a caller can tell an unreadable
// folder from an empty one. Entries come in the file system's order, which is unspecified.
std::vector<fs::path> listFolder(const fs::path& folder, bool skipHidden, bool* ok = nullptr) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ok) *ok = !ec;
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (skipHidden && it->path().filename().string().starts_with('.')) continue;
    entries.push_back(it->path());
  }
  return entries;
}

bool fileExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// Symbolic links resolved and the path standardised, as far as the disk allows.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  const fs::path out = fs::weakly_canonical(path, ec);
  return ec ? standardizedPath(path) : out;
}

// The added slash makes this a test on whole path components: "/games/Foo" holds
// "/games/Foo/a.log" but not "/games/Foobar/a.log". It compares text alone, so both paths must be
// resolved first, and a folder does not count as inside itself.
bool isInside(const fs::path& path, const fs::path& folder) {
  return path.string().starts_with(folder.string() + "/");
}

// Yields the key under which observeUnity groups games. It must have the same form as the roots
// taken from log text, because the two are compared as plain strings; hence installationRoot is
// used here too. A game on another drive is keyed by its Windows path even if it also has an
// installation URL.
std::optional<std::string> installRootKey(const SteamInstalledGame& game) {
  if (game.otherDriveInstall) return otherDriveLogRoot(game);
  if (const auto install = game.installationURL()) return Declarations::installationRoot(install->string() + "/");
  return std::nullopt;
}

ObservedBackendRecord makeRecord(const SteamInstalledGame& game, ObservedGraphicsAPI api,
                                 ObservedGraphicsBackend backend, EngineGraphicsDeclaration::Kind kind,
                                 std::string source, Date observedAt, bool unambiguous) {
  ObservedBackendRecord record;
  record.steamAppID = game.appID;
  record.api = api;
  record.backend = backend;
  record.sourceEngine = std::move(source);
  record.observedAt = observedAt;
  record.declarationKind = kind;
  record.hasUnambiguousInstallSource = unambiguous;
  return record;
}

}  // namespace

// The first game that gives an answer decides for the whole inventory. Without a prefix, the
// search climbs from the install folder: "/b/drive_c/Games/X" passes X and Games and returns
// "/b/drive_c".
std::optional<fs::path> driveCRoot(const std::vector<SteamInstalledGame>& games) {
  for (const auto& game : games) {
    if (game.steamPrefixURL) return *game.steamPrefixURL / "drive_c";
    const auto install = game.installationURL();
    if (!install) continue;
    fs::path url = standardizedPath(*install);
    // A bare "/" has one component and is its own parent, so stopping below two components is what
    // ends the climb when no drive_c is found.
    while (std::distance(url.begin(), url.end()) >= 2) {
      if (Text::lowercased(url.filename().string()) == "drive_c") return url;
      url = url.parent_path();
    }
  }
  return std::nullopt;
}

std::optional<std::string> readLog(const fs::path& url) {
  // The one extra byte tells a log of exactly 4194304 bytes, which is kept whole, from a longer
  // one, which must be cut.
  auto read = readOutsideFileHead(url, kLogReadLimit + 1);
  if (!read) return std::nullopt;
  std::string bytes = std::move(*read);
  if (bytes.size() > kLogReadLimit) {
    // Cut at the last line feed inside the limit, so no line is judged half-read.
    bytes.resize(kLogReadLimit);
    const auto lastBreak = bytes.find_last_of('\n');
    // Keeps the line feed itself. A cut log with no line feed becomes empty text, not an absent
    // result. Ending on a line feed also means the cut cannot split a UTF-8 character before
    // decoding.
    bytes.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
  }
  return LogText::lossyUTF8(bytes);
}

std::optional<Date> modificationDate(const fs::path& url) {
  struct stat status {};
  // stat follows symbolic links, so a linked log reports its target's time.
  if (::stat(url.c_str(), &status) != 0) return std::nullopt;
  return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                        std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

ObservedGraphicsBackend backendFingerprint(std::string_view text) {
  for (const auto line : LogText::lines(text)) {
    // The version needs two numbers followed by a dot, blank, hyphen or the line's end. "info:
    // DXVK: v2.3.1" passes, since the dot after 2.3 closes the match; "DXVK: v2" does not. A log
    // without such a line gives unknown and is not taken as proof of another backend.
    if (LogText::matches(R"(^(?:info:\s*)?DXVK:\s+v?\d+\.\d+(?:[.\s-]|$))", Text::trimmedBlanks(line), true))
      return ObservedGraphicsBackend::dxvk;
  }
  return ObservedGraphicsBackend::unknown;
}

std::optional<std::string> otherDriveLogRoot(const SteamInstalledGame& game) {
  if (!game.otherDriveInstall) return std::nullopt;
  return Declarations::installationRoot(game.otherDriveInstall->windowsPath + "\\");
}

// ---- Unity ----

std::vector<fs::path> unityPlayerLogs(const fs::path& driveC) {
  std::vector<fs::path> logs;
  // The depth is fixed at users, user, AppData/LocalLow, company, product. observeUnity reads
  // company and product back from the two folders above the log, so a change of layout here must
  // be matched there.
  for (const auto& user : listFolder(driveC / "users", true)) {
    for (const auto& company : listFolder(user / "AppData/LocalLow", true)) {
      for (const auto& product : listFolder(company, true)) {
        for (const char* name : {"Player.log", "output_log.txt"}) {
          if (fileExists(product / name)) logs.push_back(product / name);
        }
      }
    }
  }
  return logs;
}

std::optional<UnityObservation> parseUnityPlayerLog(std::string_view text) {
  const auto declaration = Declarations::preferred(Declarations::unity(text));
  // A DXVK banner alone is not enough: without a declared API there is no observation.
  if (!declaration) return std::nullopt;
  return UnityObservation{declaration->api, backendFingerprint(text), declaration->kind};
}

std::optional<std::pair<std::string, std::string>> localLowFolder(const fs::path& dataDirectory) {
  // app.info holds two short lines; anything longer is not one.
  const auto bytes = readOutsideFileHead(dataDirectory / "app.info", 64 * 1024);
  if (!bytes || !Text::isValidUTF8(*bytes)) return std::nullopt;
  const auto lines = LogText::lines(*bytes);
  if (lines.size() < 2) return std::nullopt;
  // Company first, product second, the same order as the LocalLow folders, so the pair can be
  // looked up directly in the owner map.
  return std::pair{std::string(lines[0]), std::string(lines[1])};
}

OwnerMap unityAppInfoOwners(const std::vector<SteamInstalledGame>& inventory) {
  OwnerMap owners;
  const auto withPrefix = std::find_if(inventory.begin(), inventory.end(), [](const auto& g) { return g.steamPrefixURL.has_value(); });
  if (withPrefix == inventory.end()) return owners;
  // Owners come from a scan of the prefix, not from the inventory passed in. A pair shared with a
  // game the caller left out therefore still shows two owners, and observeUnity refuses it.
  for (const auto& game : SteamLibraryInventoryScanner::scan(*withPrefix->steamPrefixURL)) {
    const auto install = game.installationURL();
    if (!install) continue;
    std::error_code ec;
    fs::recursive_directory_iterator it(*install, fs::directory_options::none, ec);
    if (ec) continue;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = it->path().filename().string();
      if (name.starts_with('.')) {
        it.disable_recursion_pending();
        continue;
      }
      std::error_code statError;
      if (!it->is_directory(statError) || statError) continue;
      if (name.ends_with("_Data")) {
        // A data folder is not entered, whether or not its app.info gives a pair. The owners are a
        // set of app IDs, so two data folders of one game with the same pair still count as one
        // owner.
        it.disable_recursion_pending();
        if (const auto pair = localLowFolder(it->path())) owners[*pair].insert(game.appID);
        continue;
      }
      // Entries directly in the install folder are level 1; data folders down to level 4.
      if (it.depth() + 1 > 3) it.disable_recursion_pending();
    }
  }
  return owners;
}

std::map<std::uint64_t, ObservedBackendRecord> observeUnity(const std::vector<SteamInstalledGame>& inventory,
                                                             const fs::path& driveC, Date now) {
  // The games by install root, made only once a log is met: most libraries hold few logs.
  std::optional<std::map<std::string, std::vector<const SteamInstalledGame*>>> groupsMade;
  // The groups hold pointers into inventory, which must stay unchanged while this function runs.
  const auto groups = [&]() -> const std::map<std::string, std::vector<const SteamInstalledGame*>>& {
    if (!groupsMade) {
      groupsMade.emplace();
      for (const auto& game : inventory) {
        if (const auto key = installRootKey(game)) (*groupsMade)[*key].push_back(&game);
      }
    }
    return *groupsMade;
  };
  // Built at most once per call, and only when a log needs it, because it walks the install
  // folders of the scanned games.
  std::optional<OwnerMap> owners;
  std::map<std::uint64_t, ObservedBackendRecord> result;
  for (const auto& log : unityPlayerLogs(driveC)) {
    const auto text = readLog(log);
    if (!text) continue;
    const auto parsed = parseUnityPlayerLog(*text);
    if (!parsed) continue;
    const auto roots = Declarations::unityInstallationRoots(*text);
    std::vector<const SteamInstalledGame*> candidates;
    // One root in the text names the install folder directly. Several roots fall through to the
    // last branch and the log is dropped, even if it is an output_log.txt.
    if (roots.size() == 1) {
      const auto group = groups().find(*roots.begin());
      if (group == groups().end()) continue;
      candidates = group->second;
    } else if (roots.empty() && log.filename() == "output_log.txt") {
      if (!owners) owners = unityAppInfoOwners(inventory);
      // For ".../LocalLow/Acme/Racer/output_log.txt" this is the pair Acme, Racer.
      const auto pair = std::pair{log.parent_path().parent_path().filename().string(), log.parent_path().filename().string()};
      const auto owner = owners->find(pair);
      if (owner == owners->end() || owner->second.size() != 1) continue;
      for (const auto& game : inventory) {
        if (game.appID == *owner->second.begin()) candidates.push_back(&game);
      }
    } else {
      continue;
    }
    // Zero candidates happen when the owner is not in the inventory, and two when games share an
    // install root. Either way the log cannot be given to one game.
    if (candidates.size() != 1) continue;
    const auto modified = modificationDate(log);
    // A log dated after now is refused; otherwise it would win the newest-first comparison below.
    if (!modified || *modified > now) continue;
    const SteamInstalledGame& game = *candidates.front();
    const auto stored = result.find(game.appID);
    // A game may have several logs, from other users or under both file names. The newest stays,
    // and on equal times the first one met.
    if (stored != result.end() && stored->second.observedAt >= *modified) continue;
    result.insert_or_assign(game.appID, makeRecord(game, parsed->api, parsed->backend, parsed->declarationKind, "unity",
                                                   *modified, true));
  }
  return result;
}

std::optional<std::string> unityInstallDirName(std::string_view text) {
  const auto roots = Declarations::unityInstallationRoots(text);
  if (roots.size() != 1) return std::nullopt;
  // With the root "C:/Games/Foo/" the trailing slash goes and "Foo" is left. A root made of
  // slashes alone gives no name.
  std::string root = *roots.begin();
  while (root.ends_with('/')) root.pop_back();
  const auto slash = root.find_last_of('/');
  std::string name = slash == std::string::npos ? root : root.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

// ---- Unreal ----

std::optional<std::string> unrealProjectName(const fs::path& installURL) {
  bool ok = false;
  const auto entries = listFolder(installURL, true, &ok);
  if (!ok) return std::nullopt;
  std::vector<std::string> candidates;
  for (const auto& entry : entries) {
    const std::string name = entry.filename().string();
    if (Text::equalIgnoringASCIICase(name, "Engine")) continue;
    // A project is recognised by its Binaries subfolder. With "Engine/Binaries" and
    // "Shooter/Binaries" the answer is Shooter; a second such folder makes the name ambiguous and
    // gives none.
    if (fileExists(entry / "Binaries")) candidates.push_back(name);
  }
  if (candidates.size() != 1) return std::nullopt;
  return candidates.front();
}

// Builds paths without checking that they exist; the callers do that. For the project Foo each
// ends in "Foo/Saved/Logs/Foo.log".
std::vector<fs::path> unrealLogCandidates(const fs::path& install, const fs::path& driveC, const std::string& project) {
  const fs::path relative = fs::path(project) / "Saved/Logs" / (project + ".log");
  std::vector<fs::path> out{install / relative};
  for (const auto& user : listFolder(driveC / "users", true)) {
    out.push_back(user / "AppData/Local" / relative);
    out.push_back(user / "AppData/LocalLow" / relative);
  }
  return out;
}

std::vector<fs::path> runLogs(const std::vector<fs::path>& logs, const std::string& project,
                              const std::vector<RunWindow>& within) {
  const std::string backupPrefix = Text::lowercased(project + "-backup-");
  std::vector<std::pair<fs::path, Date>> kept;
  const auto consider = [&](const fs::path& log) {
    const auto modified = modificationDate(log);
    if (!modified) return;
    if (std::any_of(within.begin(), within.end(), [&](const RunWindow& w) { return w.contains(*modified); }))
      kept.emplace_back(log, *modified);
  };
  for (const auto& log : logs) {
    // The log's folder is searched even when the log itself is gone, so "Foo-backup-1.log" can
    // still stand in for a missing "Foo.log". Backups pass the same time window test.
    if (fileExists(log)) consider(log);
    for (const auto& entry : listFolder(log.parent_path(), false)) {
      const std::string name = Text::lowercased(entry.filename().string());
      if (name.starts_with(backupPrefix) && Text::lowercased(entry.extension().string()) == ".log") consider(entry);
    }
  }
  // Newest first, because observeUnreal takes the first log that parses. Equal times keep the
  // order of the candidates.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<fs::path> out;
  for (auto& [log, date] : kept) out.push_back(std::move(log));
  return out;
}

std::optional<UnrealParse> parseUnrealLog(std::string_view text) {
  const auto declaration = Declarations::preferred(Declarations::unreal(text));
  if (!declaration) return std::nullopt;
  return UnrealParse{declaration->api, backendFingerprint(text), declaration->kind};
}

bool isOnlyProject(const std::string& project, const SteamInstalledGame& game,
                   const std::optional<std::vector<SteamInstalledGame>>& among) {
  if (!among) return false;
  const std::string wanted = Text::lowercased(project);
  // A set, so a game listed twice among the peers counts once. The game itself must be among them,
  // or the final comparison fails.
  std::set<std::uint64_t> ids;
  for (const auto& peer : *among) {
    const auto install = peer.installationURL();
    if (!install) continue;
    const auto name = unrealProjectName(*install);
    if (name && Text::lowercased(*name) == wanted) ids.insert(peer.appID);
  }
  return ids.size() == 1 && *ids.begin() == game.appID;
}

bool unrealSourceIsUnambiguous(std::string_view text, const fs::path& logURL, const fs::path& install,
                               const std::optional<std::string>& otherDriveRoot, bool projectAttributes) {
  const fs::path resolvedInstall = resolved(install);
  const auto root =
      otherDriveRoot ? otherDriveRoot : Declarations::installationRoot(resolvedInstall.string() + "/");
  if (!root) return false;
  const auto named = Declarations::unrealInstallationRoots(text);
  // Roots named in the text settle the matter before the log's location is considered: a log
  // inside the install folder that names another root is still refused.
  if (!named.empty()) return named.size() == 1 && *named.begin() == *root;
  if (isInside(resolved(logURL), resolvedInstall)) return true;
  return projectAttributes;
}

std::map<std::uint64_t, ObservedBackendRecord> observeUnreal(const std::vector<SteamInstalledGame>& inventory,
                                                              const std::optional<std::vector<SteamInstalledGame>>& projectPeers,
                                                              const std::optional<std::vector<RunWindow>>& runWindows,
                                                              Date now) {
  const auto driveC = driveCRoot(inventory);
  if (!driveC) return {};
  return observeUnreal(inventory, *driveC, projectPeers, runWindows, now);
}

std::map<std::uint64_t, ObservedBackendRecord> observeUnreal(const std::vector<SteamInstalledGame>& inventory,
                                                              const fs::path& driveC,
                                                              const std::optional<std::vector<SteamInstalledGame>>& projectPeers,
                                                              const std::optional<std::vector<RunWindow>>& runWindows,
                                                              Date now) {
  struct Candidate {
    const SteamInstalledGame* game;
    fs::path install;
    std::string project;
  };
  std::vector<Candidate> candidates;
  std::map<std::string, int> projectCounts;
  for (const auto& game : inventory) {
    const auto install = game.installationURL();
    if (!install) continue;
    auto project = unrealProjectName(*install);
    if (!project) continue;
    // The logs under the users folder are told apart by project name alone, so "Shooter" and
    // "shooter" in two installs count as 2 and both games are skipped below.
    ++projectCounts[Text::lowercased(*project)];
    candidates.push_back({&game, *install, std::move(*project)});
  }
  std::map<std::uint64_t, ObservedBackendRecord> result;
  for (const auto& candidate : candidates) {
    if (projectCounts[Text::lowercased(candidate.project)] != 1) continue;
    const auto logs = unrealLogCandidates(candidate.install, driveC, candidate.project);
    std::optional<fs::path> chosen;
    std::optional<std::string> text;
    std::optional<UnrealParse> parsed;
    if (!runWindows) {
      std::optional<std::pair<fs::path, Date>> newest;
      for (const auto& log : logs) {
        if (!fileExists(log)) continue;
        // A log whose time cannot be read ranks as the oldest possible, so a dated one is
        // preferred to it.
        const Date modified = modificationDate(log).value_or(Date::min());
        if (!newest || modified > newest->second) newest = std::pair{log, modified};
      }
      if (!newest) continue;
      text = readLog(newest->first);
      if (!text) continue;
      parsed = parseUnrealLog(*text);
      // Without run windows the newest log alone is judged. If it declares nothing the game is
      // skipped, with no return to an older log whose API may be out of date.
      if (!parsed) continue;
      chosen = newest->first;
    } else {
      for (const auto& log : runLogs(logs, candidate.project, *runWindows)) {
        text = readLog(log);
        if (!text) continue;
        parsed = parseUnrealLog(*text);
        // Within run windows this moves on to the next older log, not to the next game.
        if (!parsed) continue;
        chosen = log;
        break;
      }
      if (!chosen) continue;
    }
    const auto modified = modificationDate(*chosen);
    if (!modified || *modified > now) continue;
    // The API test comes first and spares the folder listing of every peer for other APIs.
    const bool projectAttributes = parsed->api == ObservedGraphicsAPI::direct3D12 &&
                                   isOnlyProject(candidate.project, *candidate.game, projectPeers);
    const bool unambiguous = unrealSourceIsUnambiguous(*text, *chosen, candidate.install,
                                                       otherDriveLogRoot(*candidate.game), projectAttributes);
    result.insert_or_assign(candidate.game->appID,
                            makeRecord(*candidate.game, parsed->api, parsed->backend, parsed->declarationKind, "unreal",
                                       *modified, unambiguous));
  }
  return result;
}

std::map<std::uint64_t, ObservedBackendRecord> observe(const std::vector<SteamInstalledGame>& inventory, Date now) {
  const auto driveC = driveCRoot(inventory);
  if (!driveC) return {};
  auto merged = observeUnity(inventory, *driveC, now);
  // With no peers given, the project name cannot attribute a log here, so an unambiguous source
  // needs a root in the text or a log inside the install folder.
  for (auto& [id, record] : observeUnreal(inventory, *driveC, std::nullopt, std::nullopt, now)) {
    const auto unity = merged.find(id);
    if (unity != merged.end() && unity->second.observedAt >= record.observedAt) continue;
    merged.insert_or_assign(id, std::move(record));
  }
  return merged;
}

}  // namespace kelmar::library::SteamGameBackendObserver
