/*
 * Judges a bottle's prefix from file-system probes alone and keeps the last setup failure of each
 * bottle in a table shared by the process. The folder probes lean one way: what cannot be read
 * counts as present, which keeps a rebuild from being allowed on a guess.
 * verifyRequiredSystemFiles and diagnoseInstallerFailure both go through recordSetupFailure, which
 * probes first and then stores under the lock, before they settle on the error to report.
 * retryRebuildsEnvironment later joins the kind of that error with fresh probes.
 */
#include "steam/flow/SteamBaselineFlowChecks.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "base/Json.h"
#include "core/BottleRebuild.h"
#include "host/SteamInstaller.h"
#include "steam/flow/SteamBaselineFlowError.h"

namespace kelmar::steam::SteamBaselineFlow {

namespace fs = std::filesystem;

namespace {

// Held only around the table. The probes run before it is taken, so a slow disk does not block
// readers of other bottles.
std::mutex setupFailureLock;
std::map<std::string, SetupFailure>& setupFailures() {
  // Allocated once and not destroyed, so a thread still running at process exit finds the table
  // alive.
  static std::map<std::string, SetupFailure>& table = *new std::map<std::string, SetupFailure>();
  return table;
}

// "." and ".." resolved (links are not), no trailing separator.
std::string bottleKey(const Path& bottleURL) {
  // "/b/./x/" normalizes to "/b/x/" and the loop leaves "/b/x", so both spellings share one
  // record. The size test keeps "/" from becoming empty. Two paths that meet only through a link
  // stay separate keys.
  std::string text = bottleURL.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool isFileFollowingLinks(const Path& path) {
  // stat follows links, so a file linked into the prefix counts, while a dangling link or a folder
  // of that name does not.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> missing(const Path& windows, const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries)
    if (!isFileFollowingLinks(windows / entry)) out.push_back(entry);
  return out;
}

// Depth-first search that matches one component per level, ignoring case. On a case-sensitive
// volume "Steam" and "steam" can stand side by side, so a miss under one entry goes on to the
// next. The last component matches by name alone: a plain file called "steam" counts too.
bool mayContain(const std::string& folder, const std::vector<std::string>& components, size_t index) {
  if (index == components.size()) return true;
  DIR* directory = ::opendir(folder.c_str());
  // Only an absent folder, or something that is not a folder, is a sure no. Other errors, such as
  // denied access, answer yes.
  if (directory == nullptr) return !(errno == ENOENT || errno == ENOTDIR);
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each round because the recursive call may have left a value in it.
    errno = 0;
    dirent* entry = ::readdir(directory);
    if (entry == nullptr) break;
    if (strcasecmp(entry->d_name, components[index].c_str()) != 0) continue;
    if (mayContain(folder + "/" + entry->d_name, components, index + 1)) {
      ::closedir(directory);
      return true;
    }
  }
  // Read before closedir, which may change errno.
  const bool failed = errno != 0;
  ::closedir(directory);
  return failed;
}

// Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be null.
std::optional<SteamBaselineFlowError> flowError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SteamBaselineFlowError& e) {
    return e;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<int32_t> installerFailureStatus(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const host::SteamInstallerError& e) {
    // Only this case carries the status of an installer that ran; the other installer errors give
    // nothing.
    if (e.kase() == host::SteamInstallerError::Case::installFailed) return e.status();
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

const std::vector<std::string>& requiredLoaderFiles() {
  static const std::vector<std::string>& files = *new std::vector<std::string>{"system32/kernel32.dll", "system32/kernelbase.dll", "system32/wow64.dll",
                                              "system32/wow64cpu.dll", "system32/wow64win.dll",   "syswow64/kernel32.dll",
                                              "syswow64/kernelbase.dll"};
  return files;
}

const std::vector<std::string>& requiredGraphicsFiles() {
  static const std::vector<std::string>& files = *new std::vector<std::string>{"system32/d3d9.dll", "system32/d3d11.dll", "system32/dxgi.dll"};
  return files;
}

PrefixCheck checkPrefix(const Path& bottleURL) {
  const Path cDrive = bottleURL / "dosdevices" / "c:";
  struct stat linkInfo {};
  // lstat sees the link itself. A dangling "c:" is therefore still the one probed, and all seven
  // loader and three graphics files are reported missing even if drive_c holds them. drive_c is
  // used only when there is no "c:" entry.
  const bool itemThere = ::lstat(cDrive.c_str(), &linkInfo) == 0;
  struct stat info {};
  PrefixCheck check;
  check.cDriveResolves = ::stat(cDrive.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  const Path windows = (itemThere ? cDrive : bottleURL / "drive_c") / "windows";
  check.missingLoaderFiles = missing(windows, requiredLoaderFiles());
  check.missingGraphicsFiles = missing(windows, requiredGraphicsFiles());
  return check;
}

bool isInitialized(const Path& bottleURL) {
  std::error_code ignored;
  // With the error code a failed lookup gives false instead of an exception.
  return fs::exists(bottleURL / "system.reg", ignored);
}

bool steamDirectoryExists(const Path& bottleURL) {
  const std::vector<std::string> components{"Program Files (x86)", "Steam"};
  if (mayContain((bottleURL / "drive_c").string(), components, 0)) return true;
  // "c:" can lead somewhere other than drive_c, so a miss in the first does not settle the
  // question.
  return mayContain((bottleURL / "dosdevices" / "c:").string(), components, 0);
}

bool rebuildBackupPending(const Path& backupsDir) {
  struct stat info {};
  // Only a folder that surely does not exist means no backup; one that exists but cannot be opened
  // counts as pending just below.
  if (::lstat(backupsDir.c_str(), &info) != 0 && errno == ENOENT) return false;
  DIR* directory = ::opendir(backupsDir.c_str());
  if (directory == nullptr) return true;
  bool any = false;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(directory);
    if (entry == nullptr) {
      if (errno != 0) any = true;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    any = true;
    break;
  }
  ::closedir(directory);
  return any;
}

// A Steam folder or a leftover backup each forbid the rebuild, as does doubt about either one.
bool environmentAllowsRebuild(const Path& bottleURL, const Path& backupsDir) {
  if (steamDirectoryExists(bottleURL)) return false;
  return !rebuildBackupPending(backupsDir);
}

bool retryRebuildsEnvironment(const std::exception_ptr& error, const Path& bottleURL, const Path& backupsDir) {
  auto flow = flowError(error);
  // Missing runtimes, a host without 32-bit support and errors of other types stop here, before
  // any disk access.
  if (!flow || !flow->isPrefixFailure()) return false;
  return environmentAllowsRebuild(bottleURL, backupsDir);
}

bool isSetupFailure(const std::exception_ptr& error) {
  if (auto flow = flowError(error)) return flow->isPrefixFailure();
  return installerFailureStatus(error).has_value();
}

SetupFailure recordSetupFailure(SetupStage stage, std::optional<int32_t> exitCode, const Path& bottleURL,
                                const Path& backupsDir, Date now) {
  SetupFailure failure;
  failure.stage = stage;
  failure.exitCode = exitCode;
  // The facts describe the disk at the time of the call, so record a failure before anything
  // repairs or removes the prefix.
  failure.prefixCheck = checkPrefix(bottleURL);
  failure.rebuildBackupPending = rebuildBackupPending(backupsDir);
  failure.steamDirectoryExists = steamDirectoryExists(bottleURL);
  failure.recordedAt = now;
  std::lock_guard lock(setupFailureLock);
  setupFailures()[bottleKey(bottleURL)] = failure;
  return failure;
}

std::optional<SetupFailure> lastSetupFailure(const Path& bottleURL) {
  std::lock_guard lock(setupFailureLock);
  auto& table = setupFailures();
  auto it = table.find(bottleKey(bottleURL));
  if (it == table.end()) return std::nullopt;
  // Returned as a copy, so the caller keeps no reference into the table once the lock is released.
  return it->second;
}

void verifyRequiredSystemFiles(const Path& bottleURL, SetupStage stage) {
  if (checkPrefix(bottleURL).isComplete()) return;
  // No exit code is stored, because the file check itself found the fault and no process status is
  // involved.
  recordSetupFailure(stage, std::nullopt, bottleURL, core::BottleManager::backupsDir(), std::chrono::system_clock::now());
  throw SteamBaselineFlowError::prefixIncomplete();
}

// Example: the installer exits with 2 and wow64.dll is missing. The record gets exit code 2 and
// the result is installerFailedInIncompletePrefix(2), a prefix failure that
// retryRebuildsEnvironment accepts. With a complete prefix the same failure is recorded, but the
// caller's own error comes back, and that one never leads to a rebuild.
std::exception_ptr diagnoseInstallerFailure(const std::exception_ptr& error, const Path& bottleURL) {
  const auto status = installerFailureStatus(error);
  if (!status) return error;
  const auto record = recordSetupFailure(SetupStage::installer, *status, bottleURL, core::BottleManager::backupsDir(),
                                         std::chrono::system_clock::now());
  if (record.prefixCheck.isComplete()) return error;
  return std::make_exception_ptr(SteamBaselineFlowError::installerFailedInIncompletePrefix(*status));
}

}  // namespace kelmar::steam::SteamBaselineFlow
