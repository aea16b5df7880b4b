#include "outcomes/runs/DiagnosticsAppDataScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "diagnostics/DiagnosticsLogReads.h"
#include "base/Text.h"
#include "diagnostics/DiagnosticsCrashOwnership.h"
#include "base/FileDescriptor.h"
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

// One folder of the walk: open while its entries are visited, so that a folder below it
// opens relative to it, and its listing read whole, each entry as its kind and its name.
struct OpenFolder {
  FileDescriptor fd;
  std::string path;
  std::string entries;  // per entry: the kind byte (DT_*), the name, a NUL
  std::size_t next = 0;
};

// The listing of an open folder; what a breaking listing gave so far.
std::string listing(int fd) {
  std::string entries;
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return entries;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      entries += static_cast<char>(entry->d_type);
      entries += entry->d_name;
      entries += '\0';
    }
  }
}

bool openFolder(std::vector<OpenFolder>& open, int at, const char* name, std::string path, int extraFlags) {
  int fd = -1;
  do {
    fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | extraFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  FileDescriptor folder(fd);
  std::string entries = listing(folder.get());
  open.push_back({std::move(folder), std::move(path), std::move(entries), 0});
  return true;
}

// Each visible entry below `root` by its full path, depth first in listing order (a
// folder before its contents, links to folders not entered), until `visit` answers
// false. A folder that cannot be listed, or whose listing breaks off, gives what it gave
// so far and the walk goes on with the rest. False when `visit` stopped it. Each folder
// opens relative to the one above it and lists by getdents64: no path is resolved again
// from the root, and no entry is turned into a path object before it is judged.
template <class Visit>
bool walkFolder(const fs::path& root, Visit&& visit) {
  std::vector<OpenFolder> open;
  if (!openFolder(open, AT_FDCWD, root.c_str(), root.native(), 0)) return true;
  std::string path;
  while (!open.empty()) {
    auto& folder = open.back();
    if (folder.next >= folder.entries.size()) {
      open.pop_back();
      continue;
    }
    const unsigned char kind = static_cast<unsigned char>(folder.entries[folder.next]);
    const char* name = folder.entries.data() + folder.next + 1;
    const std::size_t length = std::strlen(name);
    folder.next += length + 2;
    if (name[0] == '.') continue;
    path.assign(folder.path);
    if (path.empty() || path.back() != '/') path += '/';
    path.append(name, length);
    if (!visit(std::string_view(path))) return false;
    // The listing's kind, as lstat gives it: a link's is its own.
    bool isFolder = kind == DT_DIR;
    if (kind == DT_UNKNOWN) {
      struct stat status {};
      isFolder = ::fstatat(folder.fd.get(), name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
    }
    if (!isFolder) continue;
    // A folder swapped for a link since it was listed is not entered either.
    openFolder(open, folder.fd.get(), name, path, O_NOFOLLOW);  // may move `folder`
  }
  return true;
}

// Whether a name can be a dump's (".dmp") or a game log's (".log", "output_log.txt"), in
// any case: what looksLikeGameLog and the dump test can take, and far fewer.
bool mayBeFind(std::string_view name) {
  const auto endsWith = [&](std::string_view suffix) {
    if (name.size() < suffix.size()) return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      char c = name[name.size() - suffix.size() + i];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != suffix[i]) return false;
    }
    return true;
  };
  return endsWith(".dmp") || endsWith(".log") || (name.size() == 14 && endsWith("output_log.txt"));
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
  const auto visit = [&](std::string_view entry) {
    if (++visits >= visitBudget) {
      scan.truncated = true;
      return false;
    }
    // Only a name a dump or a game log can have is looked at further.
    if (!mayBeFind(entry.substr(entry.rfind('/') + 1))) return true;
    const fs::path url(entry);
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
