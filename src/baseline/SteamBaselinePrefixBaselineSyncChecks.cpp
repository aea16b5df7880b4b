/*
 * Replaces managed files as one transaction and answers related questions about the prefix.
 * Staging copies the sources into a staging folder and yields operations; committing moves each
 * original to a backup, moves the staged file in, and on an exception undoes the recorded moves in
 * reverse. This relies on renames, so the staging folder and the targets must share a file system,
 * which a separate check verifies. Boundary checks, cache clearing and relative names all rest on
 * one path resolver that also accepts paths that do not exist yet.
 */
#include "baseline/SteamBaselinePrefixBaselineSyncChecks.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <string_view>

#include "base/OutsideFile.h"
#include "base/Text.h"
#include "baseline/SteamBaselineRuntime.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"

namespace fs = std::filesystem;

namespace kelmar::baseline {
namespace {

constexpr const char* kErrorDomain = "Kelmar.SteamBaselinePrefixBaselineSyncError";
constexpr std::uint64_t kUpdateTimestampLimit = 4096;

// Rethrows the exception being handled to read its text. Call it only inside a catch block: with
// no exception in flight, the bare `throw` ends the process.
std::string describeCurrent() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown error";
  }
}

// Follows links, so a dangling link counts as absent, as does a path that cannot be examined.
bool existsFollowing(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Does not follow links, so a dangling link at a target is still seen, and can be backed up or
// removed.
bool existsAtAll(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

SteamBaselinePrefixBaselineSyncError::SteamBaselinePrefixBaselineSyncError(Case c, std::string text)
    : Error(kErrorDomain, static_cast<long>(c), text), case_(c), text_(std::move(text)) {}

namespace SteamBaselinePrefixBaselineSynchronizer {

// Resolves links in the part of the path that exists and appends the rest by name. If /p links to
// /q and only /p/drive_c exists, /p/drive_c/new/a.dll gives /q/drive_c/new/a.dll.
std::string canonicalPath(const fs::path& location) {
  fs::path path = fs::absolute(location).lexically_normal();
  std::vector<fs::path> remembered;
  while (path != path.root_path() && !existsFollowing(path)) {
    // A trailing slash leaves an empty file name; that step only drops the slash.
    if (path.has_filename()) remembered.push_back(path.filename());
    path = path.parent_path();
  }
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) resolved = path;
  // The names were gathered from the leaf upwards, so they are put back in reverse.
  for (auto it = remembered.rbegin(); it != remembered.rend(); ++it) resolved /= *it;
  std::string text = resolved.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The root counts as its own descendant. Both paths are resolved first, so a link inside the root
// that leads elsewhere is judged by where it leads.
bool isDescendant(const fs::path& location, const fs::path& root) {
  const std::string path = canonicalPath(location), base = canonicalPath(root);
  if (path == base) return true;
  // The separator keeps /a/bc from passing as a descendant of /a/b. "/" already ends in one and
  // gets no second.
  const std::string prefix = base == "/" ? base : base + "/";
  return path.compare(0, prefix.size(), prefix) == 0;
}

bool sameFileLocation(const fs::path& a, const fs::path& b) { return canonicalPath(a) == canonicalPath(b); }

bool isRuntimeEligibleForAppManagedPrefix(const fs::path& runtimeRoot) {
  return isDescendant(runtimeRoot, core::AppPaths::runtimeDir());
}

bool directoryExists(const fs::path& location) {
  struct stat info {};
  return ::stat(location.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Anything that exists and is not a folder counts, devices and pipes included; links are followed.
bool regularFileExists(const fs::path& location) {
  struct stat info {};
  return ::stat(location.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool isPortableExecutable(const fs::path& location, std::optional<uint16_t> expectedMachine) {
  // A file in the bottle or the runtime: anything may stand at its name.
  const auto file = OutsideFile::open(location);
  if (!file) {
    core::KelmarLog::unreadableFile("Check a Windows module", location, errno);
    return false;
  }
  const auto header = file->head(64);
  if (!header || header->size() < 64) return false;
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended, which would
  // spoil the shifted sums below.
  const auto byte = [&](std::size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>((*header)[at])); };
  if (byte(0) != 'M' || byte(1) != 'Z') return false;
  // The header's last four bytes hold the PE header's position, low byte first: 80 00 00 00 gives
  // 128.
  const uint32_t offset = byte(60) | (byte(61) << 8) | (byte(62) << 16) | (byte(63) << 24);
  // A position inside the 64-byte header or beyond 16 MiB is refused before anything is read
  // there.
  if (offset < 64 || offset > 0x1000000) return false;
  const auto pe = file->read(offset, 6);
  if (!pe || pe->size() < 6) return false;
  // The length is given explicitly because the signature contains zero bytes, at which a plain C
  // string would end.
  if (pe->compare(0, 4, std::string_view("PE\0\0", 4)) != 0) return false;
  // Low byte first: 64 86 gives 0x8664, the x64 machine. Without an expected machine, any value
  // passes.
  const uint16_t machine =
      static_cast<uint16_t>(static_cast<unsigned char>((*pe)[4]) | (static_cast<unsigned char>((*pe)[5]) << 8));
  return !expectedMachine || machine == *expectedMachine;
}

// A rename cannot cross file systems, so a mismatch is reported before any file is moved. Each
// target folder must already exist, since a failed stat throws.
void validateAtomicMoveFileSystem(const fs::path& stagingRoot, const std::vector<fs::path>& targetDirectories) {
  auto device = [](const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throw PosixError(errno, path.string());
    return info.st_dev;
  };
  const auto staging = device(stagingRoot);
  for (const fs::path& target : targetDirectories) {
    if (device(target) != staging)
      throw SteamBaselinePrefixBaselineSyncError(SteamBaselinePrefixBaselineSyncError::Case::stagingFileSystemMismatch,
                                                 target.string());
  }
}

std::vector<StagedOperation> stageManagedFiles(const std::vector<PlannedManagedFile>& plan, const fs::path& stagingRoot,
                                               bool requirePortableExecutables) {
  std::vector<StagedOperation> operations;
  for (size_t index = 0; index < plan.size(); ++index) {
    const PlannedManagedFile& file = plan[index];
    // The index keeps equal file names apart: two targets named a.dll at positions 0 and 1 are
    // staged as 0-a.dll and 1-a.dll.
    const std::string leaf = std::to_string(index) + "-" + file.targetURL.filename().string();
    std::optional<fs::path> staged;
    if (file.sourceURL) {
      staged = stagingRoot / "payload" / leaf;
      fs::create_directories(staged->parent_path());
      fs::copy_file(*file.sourceURL, *staged, fs::copy_options::overwrite_existing);
      // Checks the staged copy rather than the source, so the bytes examined are those later moved
      // into place.
      if (requirePortableExecutables && !isPortableExecutable(*staged, file.expectedMachine))
        throw SteamBaselinePrefixBaselineSyncError(SteamBaselinePrefixBaselineSyncError::Case::invalidManagedDLL,
                                                   file.relativeSourcePath);
    }
    // An entry without a source has no staged file, and committing it only removes the target. The
    // backup path is just named here; its folder is made when needed.
    operations.push_back({file.targetURL, staged, stagingRoot / "backup" / leaf});
  }
  return operations;
}

// Undoes the operations in the order given, so the caller passes the latest first. A failure is
// noted and the remaining operations are still undone.
std::vector<std::string> rollback(const std::vector<CommittedOperation>& committed) {
  std::vector<std::string> failures;
  for (const CommittedOperation& op : committed) {
    try {
      if (existsAtAll(op.targetURL)) fs::remove(op.targetURL);
    } catch (...) {
      failures.push_back(op.targetURL.filename().string() + ": " + describeCurrent());
      // With the target still in place the original is not moved back; it stays at its backup
      // path.
      continue;
    }
    if (!op.hadOriginal) continue;
    try {
      fs::rename(op.backupURL, op.targetURL);
    } catch (...) {
      failures.push_back(op.targetURL.filename().string() + ": " + describeCurrent());
    }
  }
  return failures;
}

// Whatever the loop throws, a hook's exception included, is caught here: the caller gets
// transactionFailed with the cause's text, or rollbackFailed with the rollback's failures.
void commitStagedOperations(const std::vector<StagedOperation>& operations, const fs::path& allowedTargetRoot,
                            const SteamBaselinePrefixBaselineSyncHooks& hooks) {
  std::vector<CommittedOperation> committed;
  try {
    for (size_t index = 0; index < operations.size(); ++index) {
      const StagedOperation& op = operations[index];
      if (hooks.beforeCommit) hooks.beforeCommit(index);
      // Tested anew for each operation, just before its files move, with links resolved as they
      // stand then.
      if (!isDescendant(op.targetURL, allowedTargetRoot))
        throw SteamBaselinePrefixBaselineSyncError(SteamBaselinePrefixBaselineSyncError::Case::managedPathEscapesBoundary,
                                                   op.targetURL.string());
      const bool hadOriginal = existsAtAll(op.targetURL);
      if (hadOriginal) {
        fs::create_directories(op.backupURL.parent_path());
        fs::rename(op.targetURL, op.backupURL);
      }
      // Recorded after the original has moved away but before the new file moves in, so if that
      // second rename fails, the original is still put back.
      committed.push_back({op.targetURL, op.backupURL, hadOriginal});
      if (op.stagedURL) fs::rename(*op.stagedURL, op.targetURL);
    }
  } catch (...) {
    const std::string cause = describeCurrent();
    // Latest first matters when one target occurs twice: the second operation's backup holds the
    // first one's file, and the true original must be restored last.
    std::reverse(committed.begin(), committed.end());
    const auto failures = rollback(committed);
    if (!failures.empty()) {
      std::string joined;
      for (const auto& f : failures) joined += (joined.empty() ? "" : "; ") + f;
      throw SteamBaselinePrefixBaselineSyncError(SteamBaselinePrefixBaselineSyncError::Case::rollbackFailed, joined);
    }
    throw SteamBaselinePrefixBaselineSyncError(SteamBaselinePrefixBaselineSyncError::Case::transactionFailed, cause);
  }
}

// Lists candidates only: the htmlcache folders need not exist. A folder that cannot be listed
// contributes nothing and raises no error.
std::vector<fs::path> steamWebCacheCandidates(const fs::path& driveC) {
  std::vector<fs::path> candidates;
  auto visibleFolders = [](const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with(".")) continue;
      if (directoryExists(it->path())) out.push_back(it->path());
    }
    return out;
  };
  for (const fs::path& user : visibleFolders(driveC / "users")) {
    // Lower-cased because Windows names ignore case, so "Public" is skipped as well.
    const std::string name = Text::lowercased(user.filename().string());
    if (name == "public" || name == "default" || name == "default user") continue;
    candidates.push_back(user / "AppData/Local/Steam/htmlcache");
  }
  for (const fs::path& entry : visibleFolders(driveC / "Program Files (x86)/Steam")) {
    if (entry.filename().string().starts_with("shader_cache_temp_dir_")) candidates.push_back(entry);
  }
  return candidates;
}

std::vector<std::string> clearSteamWebCaches(const fs::path& driveC) {
  std::vector<std::string> cleared;
  for (const fs::path& candidate : steamWebCacheCandidates(driveC)) {
    if (!existsFollowing(candidate)) continue;
    // A candidate that resolves to somewhere outside drive C is left alone.
    if (!isDescendant(candidate, driveC)) continue;
    std::error_code ec;
    fs::remove_all(candidate, ec);
    if (ec) continue;
    // The folder is gone by now, but its name can still be worked out because the resolver accepts
    // missing paths. Only folders removed without error are reported.
    if (auto relative = relativeDriveCPath(candidate, driveC)) cleared.push_back(*relative);
  }
  return cleared;
}

// Gives the location relative to the folder above drive C: with drive C at /p/drive_c,
// /p/drive_c/users/a gives "drive_c/users/a". Absent for a location outside it.
std::optional<std::string> relativeDriveCPath(const fs::path& location, const fs::path& driveC) {
  const std::string path = canonicalPath(location), base = canonicalPath(driveC);
  if (path == base) return "drive_c";
  if (path.compare(0, base.size() + 1, base + "/") == 0) return "drive_c/" + path.substr(base.size() + 1);
  return std::nullopt;
}

bool wineUpdatePending(const SteamBaselineRuntime& runtime, const fs::path& steamPrefixURL) {
  // Two levels up from the binary: for <root>/bin/wine this is <root>/share/wine/wine.inf. Without
  // that file there is nothing to compare, and no update is reported.
  const fs::path inf = runtime.wineBinaryURL().parent_path().parent_path() / "share/wine/wine.inf";
  struct stat info {};
  if (::stat(inf.c_str(), &info) != 0) return false;
  // Wine writes a number of seconds or "disable"; anything longer is no stamp.
  const fs::path stampURL = steamPrefixURL / ".update-timestamp";
  const auto read = readOutsideFile(stampURL, kUpdateTimestampLimit);
  // A missing or unreadable stamp counts as a pending update, as does text that is not a plain
  // number.
  if (!read) {
    core::KelmarLog::unreadableFile("Check the Wine prefix update stamp", stampURL, errno);
    return true;
  }
  const std::string& text = *read;
  if (!Text::isValidUTF8(text)) return true;
  if (text.starts_with("disable")) return false;
  const std::string number = Text::trimmed(text);
  uint64_t stamp = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), stamp);
  // The whole trimmed text must be one number: a final newline is accepted, but "12 34" stops at
  // the blank and counts as pending.
  if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return true;
  // Before 1970 a whole-second time is not defined: treat it as an update to be safe.
  if (info.st_mtim.tv_sec < 0) return true;
  // Tests for difference, not age, so going back to a runtime with an older wine.inf also counts
  // as an update.
  return stamp != static_cast<uint64_t>(info.st_mtim.tv_sec);
}

}  // namespace SteamBaselinePrefixBaselineSynchronizer
}  // namespace kelmar::baseline
