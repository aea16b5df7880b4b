#include "outcomes/runs/DiagnosticsAppDataScan.h"

#include <sys/stat.h>

#include <optional>
#include <system_error>
#include <vector>

#include "diagnostics/DiagnosticsLogReads.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsCrashOwnership.h"
#include "base/OutsideFile.h"
#include "library/SteamGameBackendObserver.h"

namespace kelmar::outcomes::DiagnosticsAppDataScan {

namespace {

namespace fs = std::filesystem;
using Date = std::chrono::system_clock::time_point;
using Run = history::DiagnosticsCompatibilityRunSnapshot;

constexpr auto kLeeway = std::chrono::seconds(60);

bool isRealFolder(const fs::path& url) {
  struct stat status {};
  return ::lstat(url.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Each visible entry below `root`, depth first in listing order (a folder before its
// contents, links to folders not entered), until `visit` answers false. A folder that
// cannot be listed, or whose listing breaks off, gives what it gave so far and the walk
// goes on with the rest. False when `visit` stopped it.
template <class Visit>
bool walkFolder(const fs::path& root, Visit&& visit) {
  std::vector<fs::directory_iterator> open;
  std::error_code error;
  open.emplace_back(root, error);
  if (error) return true;
  while (!open.empty()) {
    if (open.back() == fs::directory_iterator()) {
      open.pop_back();
      continue;
    }
    const fs::directory_entry entry = *open.back();
    open.back().increment(error);
    if (error) {
      open.back() = fs::directory_iterator();
      error.clear();
    }
    // The listing's own name and kind of each entry: no copy of its name, and no status
    // read where the listing told the kind (a link's is its own, as lstat gives it).
    const std::string& native = entry.path().native();
    if (native[native.rfind('/') + 1] == '.') continue;
    if (!visit(entry.path())) return false;
    std::error_code kind;
    if (entry.is_symlink(kind) || !entry.is_directory(kind)) continue;
    fs::directory_iterator contents(entry.path(), error);
    if (error) {
      error.clear();
      continue;
    }
    open.push_back(std::move(contents));
  }
  return true;
}

}  // namespace

bool isRelevantToRun(const fs::path& url, const Run* run, const diagnostics::DiagnosticsGameLogScope* gameScope,
                     const diagnostics::SteamDiagnosticsSession* session, Date now, bool isDump) {
  if (!run && !gameScope) return diagnostics::DiagnosticsLogReads::isRelevantToSession(url, session, now);
  const Date start = run ? run->startedAt : gameScope->startedAt;
  const std::optional<Date> end = run ? diagnostics::evidenceEndedAt(*run) : gameScope->endedAt;
  const auto lowerName = Text::lowercased(url.filename().string());
  const bool noLowerLeeway =
      isDump || isCrashReportPath(url) || (lowerName.starts_with("godot") && lowerName != "godot.log");
  const Date date = diagnostics::DiagnosticsLogReads::modificationDate(url);
  return date >= start - (noLowerLeeway ? std::chrono::seconds(0) : kLeeway) && date <= end.value_or(now) + kLeeway;
}

bool isBottleFile(const fs::path& url, const fs::path& prefix) {
  struct stat status {};
  if (::lstat(url.c_str(), &status) != 0) return false;
  if (S_ISLNK(status.st_mode) && (::stat(url.c_str(), &status) != 0 || !S_ISREG(status.st_mode))) return false;
  if (!S_ISREG(status.st_mode)) return false;
  // A linked file must lead to a file inside the bottle too.
  return diagnostics::DiagnosticsLogReads::liesInside(url, prefix);
}

std::optional<std::string> installDirectoryName(const Run& run) {
  std::string path = run.executablePath;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::vector<std::string> parts;
  for (std::size_t from = 0; from <= path.size();) {
    const auto cut = std::min(path.find('/', from), path.size());
    if (cut > from) parts.push_back(path.substr(from, cut - from));
    from = cut + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (Text::lowercased(parts[i]) == "common") return parts[i + 1];
  }
  if (parts.size() < 2) return std::nullopt;
  return parts[parts.size() - 2];
}

bool declaresOwnership(const fs::path& url, const Run* run) {
  if (!run) return true;
  const auto folder = installDirectoryName(*run);
  if (!folder) return true;
  const auto head = readOutsideFileHead(url, kOwnershipHeadBytes);
  if (!head || !Text::isValidUTF8(*head)) return true;
  const auto named = library::SteamGameBackendObserver::unityInstallDirName(*head);
  return !named || Text::lowercased(*named) == Text::lowercased(*folder);
}

std::vector<fs::path> windowsAppDataRoots(const fs::path& prefix) {
  std::vector<fs::path> roots;
  std::error_code error;
  fs::directory_iterator user(prefix / "drive_c/users", error);
  for (const fs::directory_iterator end; !error && user != end; user.increment(error)) {
    const auto name = Text::lowercased(user->path().filename().string());
    if (name.starts_with('.') || name == "public" || name == "default" || name == "default user") continue;
    // A user, AppData or root folder that is a link leads out of the bottle or to a
    // place walked already: the walk enters real folders only.
    if (!isRealFolder(user->path()) || !isRealFolder(user->path() / "AppData")) continue;
    for (const auto* folder : {"AppData/LocalLow", "AppData/Local", "AppData/Roaming"}) {
      if (isRealFolder(user->path() / folder)) roots.push_back(user->path() / folder);
    }
  }
  return roots;
}

bool looksLikeGameLog(const fs::path& url) {
  const auto name = Text::lowercased(url.filename().string());
  const auto path = Text::lowercased(url.string());
  if (name.ends_with("-prev.log")) return false;
  if (name == "player.log" || name == "output_log.txt") return true;
  if (name.ends_with(".log") && (path.find("/saved/logs/") != std::string::npos || path.find("/crashes/") != std::string::npos)) {
    return true;
  }
  return name.starts_with("godot") && name.ends_with(".log") && path.find("/logs/") != std::string::npos;
}

bool isCrashReportPath(const fs::path& url) {
  const auto path = Text::lowercased(url.string());
  for (const auto* folder : {"/crashpad/", "/crashes/", "/crashdumps/", "/dumps/"}) {
    if (path.find(folder) != std::string::npos) return true;
  }
  return false;
}

AppDataScan scanAppData(const fs::path& prefix, const diagnostics::SteamDiagnosticsSession* session, const Run* run,
                        const diagnostics::DiagnosticsGameLogScope* gameLogScope, const diagnostics::DiagnosticsLogAdapterCatalog& catalog,
                        Date now, std::size_t visitBudget) {
  AppDataScan scan;
  std::size_t visits = 0;
  const auto visit = [&](const fs::path& url) {
    if (++visits >= visitBudget) {
      scan.truncated = true;
      return false;
    }
    const bool isDump = Text::lowercased(url.extension().string()) == ".dmp";
    if (!isDump && !looksLikeGameLog(url)) return true;
    // A folder, a pipe or a link out of the bottle named like a log is never read: it
    // takes no place under the caps.
    if (!isBottleFile(url, prefix)) return true;
    if (!isRelevantToRun(url, run, gameLogScope, session, now, isDump)) return true;
    const bool matches = catalog.shouldCollectRecentGameLog(url, run, gameLogScope);
    if (isDump) {
      if ((matches || isCrashReportPath(url)) && scan.crashDumps.size() < kCrashDumpCap) scan.crashDumps.push_back(url);
    } else if (matches && declaresOwnership(url, run) && scan.gameLogs.size() < kGameLogCap) {
      scan.gameLogs.push_back(url);
    }
    return scan.gameLogs.size() < kGameLogCap || scan.crashDumps.size() < kCrashDumpCap;
  };
  for (const auto& root : windowsAppDataRoots(prefix)) {
    if (!walkFolder(root, visit)) return scan;
  }
  return scan;
}

}  // namespace kelmar::outcomes::DiagnosticsAppDataScan
