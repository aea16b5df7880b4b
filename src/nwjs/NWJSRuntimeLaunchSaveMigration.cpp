/*
 * Gives an empty managed profile one copy of a game's existing Chromium user data. The batch call
 * runs one task per profile and waits for it within a time limit; the task picks a source folder,
 * copies it into a hidden staging folder beside the target and renames that into place. The
 * target's emptiness is tested before the work and again under a process-wide lock just before the
 * rename, because a copy may outlive its caller's wait. Doubt about the source throws instead of
 * guessing, while having nothing to migrate is a normal return.
 */
#include "nwjs/NWJSRuntimeLaunchSaveMigration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "async/TaskThreads.h"
#include "base/FileDescriptor.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "core/KelmarLog.h"
#include "base/OutsideFile.h"

namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kPackageJSONLimit = 4 * 1024 * 1024;
// user.reg of a long-used bottle is a few MB.
constexpr std::uint64_t kUserRegistryLimit = 256 * 1024 * 1024;
constexpr std::size_t kCopyBlock = 1 << 20;

std::string_view caseName(MigrationFailure::Case c) {
  switch (c) {
    case MigrationFailure::Case::unrecognizedProfile: return "unrecognizedProfile";
    case MigrationFailure::Case::unreadable: return "unreadable";
    case MigrationFailure::Case::tooSlow: return "tooSlow";
  }
  return "unknown";
}

MigrationFailure unrecognized() { return MigrationFailure(MigrationFailure::Case::unrecognizedProfile); }

// One lock for the whole process, since tasks for the same target can overlap after a caller has
// stopped waiting. It covers the final check and rename, not the long copy.
std::mutex& placement() {
  static std::mutex lock;
  return lock;
}

// The outcome of one profile's background migration, handed to the caller that waits.
struct ResultBox {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::exception_ptr error;
};

// Looks at the entry itself, so a dangling link counts as present. A status error counts as
// absent.
bool present(const fs::path& url) {
  std::error_code error;
  return fs::symlink_status(url, error).type() != fs::file_type::not_found && !error;
}

std::optional<nlohmann::json> packageManifest(const fs::path& gameRoot) {
  const auto text = readOutsideFile(gameRoot / "package.json", kPackageJSONLimit);
  if (!text) return std::nullopt;
  try {
    auto manifest = nlohmann::json::parse(*text);
    if (!manifest.is_object()) return std::nullopt;
    return manifest;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Uses lstat, so a link contributes its own time and not that of its target.
std::optional<fs::file_time_type::duration> modification(const fs::path& url) {
  struct stat info {};
  if (::lstat(url.c_str(), &info) != 0) return std::nullopt;
  return std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
}

// The latest modification below `url` (itself excluded); the distant past for none.
std::chrono::nanoseconds lastWrite(const fs::path& url) {
  std::chrono::nanoseconds latest = std::chrono::nanoseconds::min();
  std::error_code error;
  fs::recursive_directory_iterator it(url, fs::directory_options::none, error);
  if (error) return latest;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
    // An iteration error ends the scan and keeps the latest time found so far.
    if (error) break;
    if (const auto time = modification(it->path())) latest = std::max(latest, std::chrono::nanoseconds(*time));
  }
  return latest;
}

// Folds letter case and Unicode composition, so two spellings that differ only in these are not
// mistaken for a redirection.
std::string comparable(const fs::path& url) { return Text::caseFolded(Text::composed(url.string())); }

// `url` unchanged when no link below `root` leads it elsewhere.
fs::path direct(const fs::path& url, const fs::path& root) {
  // Resolves the root, appends the remaining parts of the URL as written, and compares that with
  // the fully resolved URL. With root /b/drive_c and URL /b/drive_c/users/anna, a link at users
  // that leads to /home resolves to /home/anna, which differs, so it throws. Links in the root
  // itself are accepted because both sides resolve them. The URL must lie below the root: its
  // leading parts are skipped by count, not compared.
  const fs::path standardRoot = root.lexically_normal();
  const fs::path standardURL = url.lexically_normal();
  std::error_code error;
  fs::path joined = fs::weakly_canonical(standardRoot, error);
  if (error) throw unrecognized();
  auto rootParts = std::distance(standardRoot.begin(), standardRoot.end());
  // Iterating /a/b/ gives four parts, the last one empty, against three for /a/b; without the
  // correction one real part of the URL would be skipped.
  if (!standardRoot.empty() && standardRoot.filename().empty()) --rootParts;  // a trailing separator
  auto part = standardURL.begin();
  for (std::ptrdiff_t i = 0; i < rootParts && part != standardURL.end(); ++i) ++part;
  for (; part != standardURL.end(); ++part) {
    if (!part->empty()) joined /= *part;
  }
  const fs::path resolved = fs::weakly_canonical(standardURL, error);
  if (error || comparable(joined) != comparable(resolved)) throw unrecognized();
  return url;
}

// Creates the file exclusively and copies what the non-blocking reader gives.
void copyRegularFile(const fs::path& from, const fs::path& to, const OutsideFile& source) {
  // O_EXCL and O_NOFOLLOW make the open fail if anything, even a link, already has this name, so
  // nothing is overwritten.
  FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!out.valid()) throw PosixError(errno, "create " + to.string());
  for (std::uint64_t offset = 0; offset < source.size();) {
    const auto block = source.read(offset, kCopyBlock);
    if (!block) throw PosixError(EIO, "read " + from.string());
    // An empty block would leave the offset unchanged and the loop would never end.
    if (block->empty()) break;
    // write may accept only part of the block, so the rest is offered again from where it stopped;
    // an interrupted call is simply repeated.
    for (std::size_t written = 0; written < block->size();) {
      const ssize_t n = ::write(out.get(), block->data() + written, block->size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw PosixError(errno, "write " + to.string());
      written += static_cast<std::size_t>(n);
    }
    offset += block->size();
  }
  // Some file systems report a failed write only at close, so the result counts. The descriptor is
  // released first so that the destructor does not close it again.
  if (::close(out.release()) != 0) throw PosixError(errno, "close " + to.string());
}

}  // namespace

MigrationFailure::MigrationFailure(Case c)
    : Error("NWJSRuntimeLaunchPreparation.MigrationFailure", static_cast<long>(c), std::string(caseName(c))), case_(c) {}

const std::set<std::string>& notCopied() {
  // Allocated once and never destroyed, so a copy still running at process exit can keep using it.
  // Entries must be lowercase, because copyProfile lowercases a name before looking it up.
  static const std::set<std::string>& names = *new std::set<std::string>{
      "cache",        "code cache",    "gpucache", "shadercache",   "grshadercache",   "dawncache",      "dawngraphitecache",
      "crashpad",     "crash reports", "lockfile", "singletonlock", "singletoncookie", "singletonsocket"};
  return names;
}

bool isEmptyOrAbsent(const fs::path& url) {
  std::error_code error;
  const auto status = fs::symlink_status(url, error);
  // Tested before the error code, which may also be set when the path does not exist.
  if (status.type() == fs::file_type::not_found) return true;
  // A link, a plain file or an unreadable folder counts as occupied, so doubt leads to leaving the
  // target alone.
  if (error || !fs::is_directory(status)) return false;
  fs::directory_iterator it(url, error);
  if (error) return false;
  return it == fs::directory_iterator();
}

bool isStaleStaging(const fs::path& url, std::chrono::system_clock::time_point now) {
  struct statx info {};
  // An item whose age cannot be read is kept.
  if (::statx(AT_FDCWD, url.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &info) != 0) return false;
  const statx_timestamp* stamp = nullptr;
  // The kernel reports in stx_mask which fields it filled in; not every file system stores a
  // creation time.
  if ((info.stx_mask & STATX_BTIME) != 0) {
    stamp = &info.stx_btime;
  } else if ((info.stx_mask & STATX_MTIME) != 0) {
    stamp = &info.stx_mtime;
  } else {
    return false;
  }
  const auto when = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(stamp->tv_sec) + std::chrono::nanoseconds(stamp->tv_nsec)));
  // Strictly greater: a folder exactly 300 seconds old stays, and so does one dated in the future,
  // whose age is negative.
  return now - when > kStaleStagingAge;
}

std::string windowsUser(const fs::path& prefix) {
  // A missing or unreadable registry becomes empty text, finds no match and ends at the default
  // name.
  const std::string text = readOutsideFile(prefix / "user.reg", kUserRegistryLimit).value_or("");
  // ASCII lowercasing keeps the length, so an offset found in the lowered copy is valid in the
  // original, from which the name is taken with its case intact.
  const std::string lower = Text::asciiLowercased(text);
  // A raw string: the doubled backslashes are literal, as the registry file writes them.
  const std::string_view lead = R"("userprofile"="c:\\users\\)";
  for (std::size_t at = lower.find(lead); at != std::string::npos; at = lower.find(lead, at + 1)) {
    const std::size_t start = at + lead.size();
    std::size_t end = start;
    while (end < text.size() && text[end] != '"' && text[end] != '\\' && text[end] != '/' && text[end] != ':') ++end;
    if (end == start || end >= text.size() || text[end] != '"') continue;
    const std::string name = text.substr(start, end - start);
    // Dot names would lead out of the users folder once joined to a path; they end the search and
    // give the default.
    if (name == "." || name == ".." || !Text::isValidUTF8(name)) break;
    return name;
  }
  return std::string(kDefaultWindowsUser);
}

std::optional<fs::path> saveSource(const fs::path& gameRoot, const fs::path& prefix, const fs::path& profile) {
  const auto manifest = packageManifest(gameRoot);
  if (manifest) {
    const auto args = manifest->find("chromium-args");
    if (args != manifest->end() && args->is_string() &&
        Text::asciiLowercased(args->get<std::string>()).find("--user-data-dir") != std::string::npos) {
      return std::nullopt;  // the game picks its own user-data folder
    }
  }

  // An earlier policy's managed profile of the same game and account.
  const fs::path standardProfile = profile.lexically_normal();
  const fs::path parent = standardProfile.parent_path();
  std::optional<fs::path> newest;
  std::chrono::nanoseconds newestWrite = std::chrono::nanoseconds::min();
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    const fs::path candidate = it->path().lexically_normal();
    const std::string name = candidate.filename().string();
    // Names with a leading dot include the staging folders, which may hold half a copy. The
    // profile being filled is no source for itself.
    if (candidate == standardProfile || name.starts_with(".") || !present(candidate / "Default")) continue;
    const auto written = lastWrite(candidate / "Default");
    // The first candidate is taken even if no time could be read below its Default folder; on
    // equal times the one listed first stays.
    if (!newest || written > newestWrite) {
      newest = candidate;
      newestWrite = written;
    }
  }
  // A sibling reached through a link throws here; the search does not fall back to the game's own
  // data.
  if (newest) return direct(*newest, parent);

  // The game's own runtime keeps its data under the package's name.
  if (!manifest) throw unrecognized();
  const auto nameValue = manifest->find("name");
  if (nameValue == manifest->end() || !nameValue->is_string()) throw unrecognized();
  const std::string name = nameValue->get<std::string>();
  // The name becomes one path component, so separators, a drive colon and dot names are rejected.
  // The explicit length 4 is what keeps the NUL character in the set.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) {
    throw unrecognized();
  }
  const fs::path driveC = prefix / "drive_c";
  // With package name demo and no user found in the registry this is
  // drive_c/users/crossover/AppData/Local/demo.
  const fs::path base = driveC / "users" / windowsUser(prefix) / "AppData" / "Local" / name;
  // No such folder means there are no saves to bring along, which is not an error.
  if (!present(base)) return std::nullopt;
  if (present(base / "User Data" / "Default")) return direct(base / "User Data", driveC);
  if (present(base / "Default")) return direct(base, driveC);
  // The folder exists but has neither known layout. Throwing keeps this apart from having no
  // saves.
  throw unrecognized();
}

void copyProfile(const fs::path& source, const fs::path& destination) {
  // create_directory returns false for a folder that already exists; going on would mix two
  // profiles.
  if (!fs::create_directory(destination)) {
    throw fs::filesystem_error("copyProfile", destination, std::make_error_code(std::errc::file_exists));
  }
  std::error_code error;
  fs::recursive_directory_iterator it(source, fs::directory_options::none, error);
  if (error) throw unrecognized();
  const auto& skipped = notCopied();
  for (const fs::recursive_directory_iterator end; it != end;) {
    const fs::path item = it->path();
    const fs::file_status status = it->symlink_status();  // an error throws
    const bool folder = fs::is_directory(status);
    // Links are left out because following one could bring in data from outside the profile.
    if (skipped.count(Text::lowercased(item.filename().string())) || fs::is_symlink(status)) {
      // Not creating a skipped folder is not enough: without this call the iterator would still
      // descend into it, so it must come before the increment.
      if (folder) it.disable_recursion_pending();
    } else {
      const fs::path target = destination / item.lexically_relative(source);
      if (folder) {
        fs::create_directories(target);
      } else if (fs::is_regular_file(status)) {
        const auto file = OutsideFile::open(item);
        if (!file) throw MigrationFailure(MigrationFailure::Case::unreadable);
        copyRegularFile(item, target, *file);
      }
      // A pipe, socket or device is no save and is never opened.
    }
    // A folder that cannot be read fails the whole copy, so a partial tree is not passed off as a
    // complete one.
    it.increment(error);
    if (error) throw MigrationFailure(MigrationFailure::Case::unreadable);
  }
}

void migrateSaves(const fs::path& profile, const fs::path& gameRoot, const fs::path& prefix) {
  const fs::path target = profile.lexically_normal();
  // Spares the search and the copy when the profile is already in use; the check that decides is
  // repeated under the lock.
  if (!isEmptyOrAbsent(target)) return;
  const auto source = saveSource(gameRoot, prefix, target);
  if (!source) return;
  const fs::path parent = target.parent_path();
  fs::create_directories(parent);

  const auto now = std::chrono::system_clock::now();
  std::error_code error;
  for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
    // Younger staging folders are left alone because another task may still be filling them.
    if (it->path().filename().string().starts_with(kStagingPrefix) && isStaleStaging(it->path(), now)) {
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }

  // Staging beside the target allows placement by a plain rename, and the random suffix keeps
  // parallel migrations apart.
  const fs::path staging = parent / (std::string(kStagingPrefix) + Uuid::random());
  try {
    copyProfile(*source, staging);
  } catch (...) {
    // Cleanup errors are dropped so that the caller sees the error that stopped the copy.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    throw;
  }

  bool moved = false;
  {
    std::lock_guard guard(placement());
    if (isEmptyOrAbsent(target)) {
      // An empty profile folder that cannot be removed is in use.
      const bool free = !present(target) || ::rmdir(target.c_str()) == 0;
      if (free) {
        std::error_code renamed;
        fs::rename(staging, target, renamed);
        if (renamed) {
          std::error_code ignored;
          fs::remove_all(staging, ignored);
          throw fs::filesystem_error("migrateSaves", staging, target, renamed);
        }
        moved = true;
      }
    }
  }
  core::KelmarLog::info(moved ? "NW.js saves migrated" : "NW.js saves not migrated: the managed profile is already in use",
                        source->filename().string() + " -> " + target.filename().string());
  std::error_code ignored;
  // Still present only when the target was found in use; the copy is discarded and the call
  // returns normally.
  if (present(staging)) fs::remove_all(staging, ignored);
}

void migrateSaves(const std::vector<fs::path>& profiles, SteadyDeadline deadline, const ProfileMigration& migrate) {
  for (const auto& profile : profiles) {
    const auto left = std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline - std::chrono::steady_clock::now());
    // With 100 seconds left a profile gets 30, with 10 left it gets 10. At zero or below, no task
    // is started.
    const auto limit = std::min<std::chrono::steady_clock::duration>(kProfileMigrationLimit, left);
    if (limit <= std::chrono::steady_clock::duration::zero()) throw MigrationFailure(MigrationFailure::Case::tooSlow);
    // Shared by the waiting caller and the task, because either may finish with it first. The task
    // holds its own copies of the step and the path for the same reason.
    auto box = std::make_shared<ResultBox>();
    // Not waited for past its limit: a copy that outlives it runs to its end (the
    // placement step keeps it from replacing a profile the game has started to use),
    // on a task thread, which the teardown waits for.
    async::TaskThreads::start([box, migrate, profile] {
      std::exception_ptr error;
      try {
        migrate(profile);
      } catch (...) {
        // An exception cannot cross threads by itself; it is stored here and rethrown by the
        // waiting caller.
        error = std::current_exception();
      }
      std::lock_guard guard(box->lock);
      box->error = error;
      box->finished = true;
      box->done.notify_all();
    });
    std::unique_lock lock(box->lock);
    // The predicate covers a task that finished before the wait began as well as spurious wakeups.
    if (!box->done.wait_for(lock, limit, [&] { return box->finished; })) {
      throw MigrationFailure(MigrationFailure::Case::tooSlow);
    }
    if (box->error) std::rethrow_exception(box->error);
  }
}

void migrateSaves(const std::vector<fs::path>& profiles, const fs::path& gameRoot, const fs::path& prefix,
                  SteadyDeadline deadline) {
  // The paths are captured by value because the task may run on after this call has returned.
  migrateSaves(profiles, deadline, [gameRoot, prefix](const fs::path& profile) { migrateSaves(profile, gameRoot, prefix); });
}

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchPreparation
