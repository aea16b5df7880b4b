#include "outcomes/runs/DiagnosticsAppDataScan.h"

#include <sys/stat.h>

#include <optional>

#include "base/JsonDates.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsCrashOwnership.h"
#include "base/OutsideFile.h"
#include "library/SteamGameBackendObserver.h"

namespace kelmar::diagnostics::DiagnosticsPackageBuilder {

namespace {

namespace fs = std::filesystem;
using Date = std::chrono::system_clock::time_point;
using Run = history::DiagnosticsCompatibilityRunSnapshot;

constexpr auto kLeeway = std::chrono::seconds(60);

Date modificationDate(const fs::path& url) {
  struct stat status {};
  if (::stat(url.c_str(), &status) != 0) return Date::min();
  return Json::fromUnixTime(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
}

bool isRealFolder(const fs::path& url) {
  struct stat status {};
  return ::lstat(url.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isRelevantToRun(const fs::path& url, const Run* run, Date now, bool isDump) {
  if (!run) return true;
  const auto date = modificationDate(url);
  const auto lowerName = Text::lowercased(url.filename().string());
  const bool noLowerLeeway =
      isDump || isCrashReportPath(url) || (lowerName.starts_with("godot") && lowerName != "godot.log");
  const Date start = run->startedAt - (noLowerLeeway ? std::chrono::seconds(0) : kLeeway);
  const Date end = evidenceEndedAt(*run).value_or(now) + kLeeway;
  return date >= start && date <= end;
}

}  // namespace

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

AppDataScan scanAppData(const fs::path& prefix, const Run* run, const DiagnosticsLogAdapterCatalog& catalog, Date now,
                        std::size_t visitBudget) {
  AppDataScan scan;
  std::size_t visits = 0;
  for (const auto& root : windowsAppDataRoots(prefix)) {
    std::error_code error;
    fs::recursive_directory_iterator entry(root, fs::directory_options::skip_permission_denied, error);
    if (error) continue;
    for (const fs::recursive_directory_iterator end; entry != end; entry.increment(error)) {
      if (error) break;
      if (entry->path().filename().string().starts_with('.')) {
        std::error_code kind;
        if (entry->is_directory(kind)) entry.disable_recursion_pending();
        continue;
      }
      if (++visits >= visitBudget) {
        scan.truncated = true;
        return scan;
      }
      const auto& url = entry->path();
      std::string extension = Text::lowercased(url.extension().string());
      const bool isDump = extension == ".dmp";
      if (!isDump && !looksLikeGameLog(url)) continue;
      if (!isRelevantToRun(url, run, now, isDump)) continue;
      const bool matches = catalog.shouldCollectRecentGameLog(url, run);
      if (isDump) {
        if ((matches || isCrashReportPath(url)) && scan.crashDumps.size() < kCrashDumpCap) scan.crashDumps.push_back(url);
      } else if (matches && declaresOwnership(url, run) && scan.gameLogs.size() < kGameLogCap) {
        scan.gameLogs.push_back(url);
      }
      if (scan.gameLogs.size() >= kGameLogCap && scan.crashDumps.size() >= kCrashDumpCap) return scan;
    }
  }
  return scan;
}

}  // namespace kelmar::diagnostics::DiagnosticsPackageBuilder
