/*
 * Lists the exchange files in a folder, removes those that have grown old and limits how often
 * unusable ones are read again. One listing feeds the rest: each entry carries the name parts,
 * file type, times and identity that the sweep and UnusableFiles go by. UnusableFiles keeps state
 * between rounds, so beginRound must run with a fresh listing before the round's mayRead calls.
 */
#include "launch/RequestFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <system_error>

#include "launch/InputSourceLaunchWrapper.h"

namespace kelmar::launch::RequestFolder {

namespace fs = std::filesystem;

namespace {

Clock::time_point timeOf(const statx_timestamp& stamp) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(stamp.tv_sec) +
                                                                        std::chrono::nanoseconds(stamp.tv_nsec)));
}

// Not every filesystem reports a birth time, so the mask is checked first. The change time used
// instead moves with later changes to the file, such as a chmod, which makes the file look
// younger.
std::optional<Clock::time_point> createdOf(const struct statx& info) {
  if (info.stx_mask & STATX_BTIME) return timeOf(info.stx_btime);
  if (info.stx_mask & STATX_CTIME) return timeOf(info.stx_ctime);
  return std::nullopt;
}

constexpr unsigned kMask = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

}  // namespace

bool Entry::isExchangeFile() const {
  return regular && !link && createdAt && InputSourceLaunchWrapper::validNonce(nonce);
}

// A symbolic link is not followed, so the time is that of the link itself.
std::optional<Clock::time_point> creationDate(const fs::path& file) {
  struct statx info {};
  if (::statx(AT_FDCWD, file.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_CTIME, &info) != 0) return std::nullopt;
  return createdOf(info);
}

std::optional<std::vector<Entry>> list(const fs::path& folder) {
  std::error_code ignored;
  return list(folder, ignored);
}

std::optional<std::vector<Entry>> list(const fs::path& folder, std::error_code& error) {
  error.clear();
  fs::directory_iterator it(folder, error);
  if (error) return std::nullopt;
  std::vector<Entry> entries;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return std::nullopt;
    Entry entry;
    entry.path = it->path();
    const std::string name = entry.path.filename().string();
    // Splits at the last dot: "ab.tmp.json" gives the nonce "ab.tmp" and the extension "json".
    // Names without a dot are left out.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    entry.nonce = name.substr(0, dot);
    entry.extension = name.substr(dot + 1);
    struct statx info {};
    // A file may vanish between the listing and this call. Its entry is still returned, but
    // without times or identity, so it is neither swept nor remembered.
    if (::statx(AT_FDCWD, entry.path.c_str(), AT_SYMLINK_NOFOLLOW, kMask, &info) == 0) {
      entry.link = S_ISLNK(info.stx_mode);
      entry.regular = S_ISREG(info.stx_mode);
      entry.directory = S_ISDIR(info.stx_mode);
      if (info.stx_mask & STATX_SIZE) entry.size = info.stx_size;
      entry.createdAt = createdOf(info);
      entry.identity = OutsideFile::Identity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino,
                                             info.stx_size, info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec};
      if (info.stx_mask & STATX_CTIME) entry.changedAt = timeOf(info.stx_ctime);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Measures the gap in either direction, so a file dated ten minutes ahead of `now` counts as ten
// minutes old and can still go stale after the clock is set back.
Clock::duration distance(Clock::time_point created, Clock::time_point now) {
  return created > now ? created - now : now - created;
}

std::vector<Entry> sweepStale(std::vector<Entry> entries, std::initializer_list<std::string_view> extensions,
                              Clock::duration age, Clock::time_point now) {
  std::vector<Entry> kept;
  kept.reserve(entries.size());
  for (auto& entry : entries) {
    bool known = false;
    for (const auto extension : extensions) known = known || entry.is(extension);
    // An age equal to the limit is already stale.
    if (known && !entry.directory && entry.createdAt && InputSourceLaunchWrapper::validNonce(entry.nonce) &&
        distance(*entry.createdAt, now) >= age) {
      std::error_code ignored;
      // A failed removal is ignored and the entry is dropped from the result all the same; a later
      // listing shows the file again.
      fs::remove(entry.path, ignored);
      continue;
    }
    kept.push_back(std::move(entry));
  }
  return kept;
}

// Restores the read allowance and keeps just the remembered files that are still listed unchanged,
// so the map does not grow with files long gone.
void UnusableFiles::beginRound(const std::vector<Entry>& listing) {
  reads_ = 0;
  if (files_.empty()) return;
  std::map<fs::path, Version> still;
  for (const auto& entry : listing) {
    const auto found = files_.find(entry.path);
    if (found == files_.end() || !entry.identity) continue;
    if (found->second == Version{*entry.identity, entry.changedAt}) still.insert(*found);
  }
  files_ = std::move(still);
}

// A true result has already used up one read of this round. Refusing a file remembered as unusable
// costs nothing.
bool UnusableFiles::mayRead(const Entry& entry) {
  if (entry.identity) {
    const auto found = files_.find(entry.path);
    if (found != files_.end() && found->second == Version{*entry.identity, entry.changedAt}) return false;
  }
  if (reads_ >= kReadsPerRound) return false;
  ++reads_;
  return true;
}

// Stores the version seen in the listing, so a file changed since then no longer matches and may
// be read again.
void UnusableFiles::remember(const Entry& entry) {
  if (entry.identity) files_.insert_or_assign(entry.path, Version{*entry.identity, entry.changedAt});
}

void UnusableFiles::clear() {
  files_.clear();
  reads_ = 0;
}

}  // namespace kelmar::launch::RequestFolder
