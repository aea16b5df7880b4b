/*
 * Keeps downloaded component archives in a folder tree and a lock file that records which of them
 * are in use. A feed release becomes a plan item in inspectCache, which downloadToCache turns into
 * a finished archive once its SHA-256 matches. Loading goes the other way: the lock is read, moved
 * paths are repaired, and each archive present is hashed again before the resolved set is handed
 * out. A new lock has to be written before superseded archives are pruned, or the lock on disk
 * would name files already gone. Repairs of the lock on disk and resets go through the update
 * gate, while the list from the last update is shared by the whole process under a mutex.
 */
#include "components/RuntimeComponentStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/FileDescriptor.h"
#include "base/Text.h"
#include "async/Cancellation.h"
#include "components/ComponentURL.h"
#include "components/RuntimeComponentDigestCache.h"
#include "components/RuntimeComponentByteCounts.h"
#include "components/RuntimeComponentStoreError.h"
#include "components/RuntimeComponentUpdateGate.h"
#include "base/AtomicFile.h"
#include "base/Error.h"
#include "base/Sha256.h"

namespace kelmar::components {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadChunkBytes = 1 << 20;                // 1 MiB
// Least number of bytes between two progress reports while hashing. With full 1 MiB reads that is
// one report every 16 reads.
constexpr int64_t kProgressStepBytes = int64_t{1} << 24;   // 16 MiB
// The one NW.js release the feed may list without its facts.
constexpr const char* kFactlessNWJSVersion = "0.112.0";

// Digests from the feed and the lock are compared in lower case, the platform's way.
std::string lowercased(const std::string& text) { return Text::lowercased(text); }

// Uses the overload that does not throw, so a path that cannot be examined counts as absent.
// Symbolic links are followed, so a dangling one is absent too.
bool fileExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// For clean-up where a file that is already missing, or cannot be removed, must not replace the
// real outcome with an exception.
void removeIgnoringFailure(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// These three names would not add a folder level of their own: a version of ".." would turn
// root/id/version/key into root/key, outside the component's folder.
bool isUsableComponent(const std::string& sanitised) {
  return !sanitised.empty() && sanitised != "." && sanitised != "..";
}

// Checks the names after sanitising, since that is the form cacheURL puts in the path.
bool hasUsableNames(const RuntimeComponentRelease& release) {
  return isUsableComponent(RuntimeComponentStore::sanitizedPathComponent(release.version)) &&
         isUsableComponent(RuntimeComponentStore::sanitizedPathComponent(release.artifactKey));
}

// An NW.js release or entry either carries valid facts for its own version or is the
// one release that predates them.
bool nwjsFactsFit(const std::optional<NWJSRuntimeReleaseMetadata>& facts, const std::string& version) {
  // Missing facts are accepted for that single version and for no other. Facts that are present
  // must be valid and name the same version, so facts copied from another release are refused.
  if (!facts) return version == kFactlessNWJSVersion;
  return facts->isValid() && facts->version == version;
}

// A file that is missing or cannot be examined has size 0, which callers take as nothing to resume
// and nothing to hash.
int64_t fileSize(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<int64_t>(info.st_size);
}

// The SHA-256 of a file being written, taken from the bytes as they are written so the
// finished file need not be read back. It holds the digest of the file's first
// `hashed_` bytes: a resumed file's bytes already there are read first (resume), a
// write at that offset extends it, a write at 0 below it (the file restarted) begins
// afresh. Any other write, and whatever was written without a word (a fetcher that
// tells nothing, a file cut short), is read from the file at the end (finish), so the
// digest is always of the file's bytes.
class WrittenFileDigest {
 public:
  explicit WrittenFileDigest(fs::path file) : file_(std::move(file)) {}

  // The bytes the file already holds, before a download resumes after them.
  void resume(std::stop_token stop) {
    const int64_t size = fileSize(file_);
    // Does nothing for a missing or empty file. Otherwise it leaves hashed_ at the file's size, so
    // the first resumed write, at that offset, extends the digest.
    if (size > hashed_ && !readFromFile(size, stop)) throw PosixError(errno, "Cannot read " + file_.string());
  }

  // Told by the download's write, inside the transfer's callback: never throws, never
  // reads.
  void written(int64_t offset, const char* data, size_t size) noexcept {
    // The transfer began again from the start, for instance when a resume was not honoured. The
    // digest of the old bytes is dropped before the new ones are added.
    if (offset == 0 && hashed_ > 0) {
      try {
        restart();
      } catch (...) {
        // An exception leaving this noexcept function would end the process, so a failed restart
        // is only noted here.
        lost_ = true;  // read at the end instead
        return;
      }
    }
    // A gap or overlap cannot be added to a running hash. With 100 bytes hashed, a write at 150
    // sets lost_; later writes are then skipped and finish reads the whole file, unless a write at
    // 0 restarts the digest first.
    if (lost_ || offset != hashed_) {
      lost_ = true;
      return;
    }
    hash_.update(data, size);
    hashed_ += static_cast<int64_t>(size);
  }

  // Hashes what was copied: the copy of a local file, written here as it is read.
  void copy(const fs::path& from, std::stop_token stop) {
    const FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) throw fs::filesystem_error("cannot copy", from, file_, std::error_code(errno, std::generic_category()));
    // O_EXCL makes the copy fail if the destination already exists, so the caller removes an old
    // partial file first.
    const FileDescriptor out(::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out) throw fs::filesystem_error("cannot copy", from, file_, std::error_code(errno, std::generic_category()));
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> chunk(kReadChunkBytes);
    for (int64_t at = 0;;) {
      async::throwIfCancelled(stop);
      const ssize_t n = readRetrying(in.get(), chunk.data(), chunk.size());
      if (n < 0) throw fs::filesystem_error("cannot copy", from, file_, std::error_code(errno, std::generic_category()));
      if (n == 0) break;
      // A write may take fewer bytes than offered, so the rest of the chunk is offered again from
      // where it stopped. An interrupted write is repeated without moving on.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out.get(), chunk.data() + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw fs::filesystem_error("cannot copy", from, file_, std::error_code(errno, std::generic_category()));
        done += w;
      }
      // Hashed only after the whole chunk has been written, so the digest does not run ahead of
      // the file.
      written(at, chunk.data(), static_cast<size_t>(n));
      at += n;
    }
  }

  // The digest of the file as it now is. Throws PosixError when the file cannot be read,
  // CancellationError when `stop` fires.
  std::string finish(std::stop_token stop) {
    const int64_t size = fileSize(file_);
    // A file now shorter than what was hashed has been cut, so its digest starts over: with 100
    // bytes hashed and 80 left, those 80 are read from the start.
    if (lost_ || size < hashed_) restart();
    // Reads only the tail that was not reported. After a download that told of each write in order
    // the sizes are equal and nothing is read back.
    if (size > hashed_ && !readFromFile(size, stop)) throw PosixError(errno, "Cannot read " + file_.string());
    return hash_.finishHex();
  }

 private:
  void restart() {
    hash_ = Sha256();
    hashed_ = 0;
    lost_ = false;
  }

  // Hashes the file's bytes from `hashed_` to `end`; false when they cannot be read.
  bool readFromFile(int64_t end, std::stop_token stop) {
    const FileDescriptor fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::lseek(fd.get(), hashed_, SEEK_SET) != hashed_) return false;
    ::posix_fadvise(fd.get(), hashed_, end - hashed_, POSIX_FADV_SEQUENTIAL);
    std::vector<char> chunk(kReadChunkBytes);
    while (hashed_ < end) {
      async::throwIfCancelled(stop);
      const size_t want = static_cast<size_t>(std::min<int64_t>(end - hashed_, static_cast<int64_t>(chunk.size())));
      const ssize_t n = readRetrying(fd.get(), chunk.data(), want);
      // The end of the file before `end` counts as a failure too: the file shrank while being
      // read, and a digest of fewer bytes than asked for must not pass as complete.
      if (n <= 0) return false;
      hash_.update(chunk.data(), static_cast<size_t>(n));
      hashed_ += n;
    }
    return true;
  }

  fs::path file_;
  Sha256 hash_;
  int64_t hashed_ = 0;
  // While set, written bytes are not hashed and finish takes the digest from the file's first
  // byte. Cleared by restart.
  bool lost_ = false;
};

std::mutex& lastUpdateBehindMutex() {
  static std::mutex m;
  return m;
}

// Allocated once and deliberately not freed, so it can still be used while other statics are
// destroyed at exit. Callers hold lastUpdateBehindMutex around each access.
std::vector<RuntimeComponentBehind>& lastUpdateBehindValue() {
  static std::vector<RuntimeComponentBehind>& value = *new std::vector<RuntimeComponentBehind>();
  return value;
}

}  // namespace

RuntimeComponentStore::RuntimeComponentStore(std::shared_ptr<RuntimeComponentFetching> client, Path cacheRoot,
                                             Path lockURL)
    : client_(std::move(client)), cacheRoot_(std::move(cacheRoot)), lockURL_(std::move(lockURL)) {
  // Refused here because downloadToCache calls through the client without checking it.
  if (!client_) throw std::invalid_argument("a runtime component store needs a client");
}

// ---- the lock file

void RuntimeComponentStore::writeLock(const RuntimeComponentLock& lock) const {
  const fs::path folder = lockURL_.parent_path();
  fs::create_directories(folder);
  AtomicFile::write(lockURL_, RuntimeComponentLockCoding::encode(lock));
  // The rename is durable only once the folder's entry is on disk; a crash before that
  // could bring back the previous lock over archives a run has already pruned.
  const FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Best effort: a folder that cannot be opened or synced does not fail the write, as the new lock
  // is already in place.
  if (fd) ::fsync(fd.get());
}

// A missing lock is reported as an invalid feed. A lock that cannot be read or decoded throws
// whatever the reader or decoder throws.
RuntimeComponentLock RuntimeComponentStore::readLock() const {
  if (!fileExists(lockURL_)) throw RuntimeComponentStoreError::invalidFeed();
  return RuntimeComponentLockCoding::decode(AtomicFile::read(lockURL_));
}

// Two levels of absence: an empty outer value means the lock cannot tell, because it is unreadable
// or the component was skipped; an empty inner value means a readable lock has no such entry.
std::optional<std::optional<RuntimeComponentLockEntry>> RuntimeComponentStore::lockedEntryIfKnown(
    RuntimeComponentID id) const {
  RuntimeComponentLock lock;
  try {
    lock = readLock();
  } catch (...) {
    return std::nullopt;
  }
  // A skipped optional component counts as unknown rather than absent, and this is decided before
  // the entries are looked at.
  if (lock.skippedOptional &&
      std::find(lock.skippedOptional->begin(), lock.skippedOptional->end(), id) != lock.skippedOptional->end()) {
    return std::nullopt;
  }
  for (const auto& entry : lock.components) {
    if (entry.componentID == id) return std::optional<RuntimeComponentLockEntry>(entry);
  }
  // Builds a filled outer value around an empty inner one. Returning nullopt here would instead
  // say "unknown".
  return std::optional<RuntimeComponentLockEntry>();
}

// Works from the lock as it stands: paths are not repaired and archives are not hashed. An
// unreadable or unresolvable lock gives no fingerprint, while a failure in computing the
// fingerprint itself reaches the caller.
std::optional<baseline::SteamBaselineRuntimeFingerprint> RuntimeComponentStore::currentRequiredFingerprint(
    const std::optional<Path>& prepareScriptURL) const {
  std::optional<RuntimeComponentResolvedSet> set;
  try {
    set = readLock().resolvedSet();
  } catch (...) {
    return std::nullopt;
  }
  if (!set) return std::nullopt;
  return set->fingerprint(prepareScriptURL);
}

// Answers a copy made under the mutex, so the caller can use it while another thread sets a new
// list.
std::vector<RuntimeComponentBehind> RuntimeComponentStore::lastUpdateBehind() {
  std::lock_guard lock(lastUpdateBehindMutex());
  return lastUpdateBehindValue();
}

void RuntimeComponentStore::setLastUpdateBehind(std::vector<RuntimeComponentBehind> behind) {
  std::lock_guard lock(lastUpdateBehindMutex());
  lastUpdateBehindValue() = std::move(behind);
}

// ---- cache paths

fs::path RuntimeComponentStore::cacheURL(const RuntimeComponentRelease& release) const {
  return cacheRoot_ / release.componentID.rawValue() / sanitizedPathComponent(release.version) /
         sanitizedPathComponent(release.artifactKey);
}

fs::path RuntimeComponentStore::cacheURL(const RuntimeComponentLockEntry& entry) const {
  fs::path archive = cacheRoot_ / entry.componentID.rawValue() / sanitizedPathComponent(entry.version) /
                     sanitizedPathComponent(entry.artifactKey);
  // An entry with a digest of its own for the cached file was rebuilt as a raw tar, which lies
  // beside the place of the compressed archive.
  return entry.cachedFileSHA256 ? rawTarURL(archive) : archive;
}

fs::path RuntimeComponentStore::rawTarURL(const Path& archive) {
  const std::string name = archive.filename().string();
  constexpr std::string_view kTarXZ = ".tar.xz";
  if (name.size() >= kTarXZ.size() && name.compare(name.size() - kTarXZ.size(), kTarXZ.size(), kTarXZ) == 0) {
    // Drops only the last three characters: "seed.tar.xz" becomes "seed.tar". Any other name gains
    // a suffix instead, so "seed.zip" becomes "seed.zip.tar" and does not collide with the
    // archive.
    return archive.parent_path() / name.substr(0, name.size() - 3);
  }
  return archive.parent_path() / (name + ".tar");
}

// Named by the expected checksum, so a partial file left from different content is not picked up
// for resumption. It lies in the target's own folder, which lets the finished file be renamed into
// place.
fs::path RuntimeComponentStore::partialDownloadURL(const RuntimeComponentCachePlanItem& item) {
  return item.targetURL.parent_path() /
         ("." + sanitizedPathComponent(lowercased(item.release.checksumSHA256)) + ".part");
}

std::string RuntimeComponentStore::sha256Hex(const Path& file, const std::function<void(int64_t)>& progress,
                                             std::stop_token stop) {
  // Without a progress callback the digest cache answers. With one, the file is read here in full
  // so that there is progress to report.
  if (!progress) return RuntimeComponentDigestCache::sha256Hex(file, stop);

  // The file's state is taken before the first read and stored with the digest, so the digest is
  // not recorded against a state that arose during the hashing.
  const auto before = RuntimeComponentDigestCache::currentState(file);
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw PosixError(errno, "Cannot read " + file.string());
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 hash;
  int64_t total = 0;
  int64_t lastReported = 0;
  {
    std::vector<char> chunk(kReadChunkBytes);
    for (;;) {
      async::throwIfCancelled(stop);
      const ssize_t n = readRetrying(fd.get(), chunk.data(), chunk.size());
      if (n < 0) throw PosixError(errno, "Cannot read " + file.string());
      if (n == 0) break;
      hash.update(chunk.data(), static_cast<size_t>(n));
      total += n;
      if (total - lastReported >= kProgressStepBytes) {
        progress(total);
        lastReported = total;
      }
    }
  }
  // The final total is reported even when the last step was short: a 20 MiB file reports 16 MiB,
  // then 20 MiB. An empty file reports 0 once.
  progress(total);
  std::string digest = hash.finishHex();
  RuntimeComponentDigestCache::remember(file, before, digest);
  return digest;
}

// ---- cache upkeep

RuntimeComponentCachePlanItem RuntimeComponentStore::inspectCache(const RuntimeComponentRelease& release) const {
  if (!hasUsableNames(release)) throw RuntimeComponentStoreError::invalidFeed();
  const fs::path target = cacheURL(release);

  if (fileExists(target)) {
    if (sha256Hex(target) == lowercased(release.checksumSHA256)) {
      return {release, target, target, std::nullopt};
    }
    removeIgnoringFailure(target);
  }
  // Without a content digest from the feed a raw tar cannot be checked, so one that exists is
  // neither used nor removed.
  if (release.contentSHA256) {
    const fs::path raw = rawTarURL(target);
    if (fileExists(raw)) {
      // The content digest is compared as given, not lower-cased.
      if (sha256Hex(raw) == *release.contentSHA256) return {release, target, raw, release.contentSHA256};
      removeIgnoringFailure(raw);
    }
  }
  return {release, target, std::nullopt, std::nullopt};
}

// Fills the partial file, takes its digest and gives it its final name only when the digest
// matches. Cancellation or a failed transfer leaves the partial file in place, and the next
// attempt for the same checksum continues from it.
fs::path RuntimeComponentStore::downloadToCache(const RuntimeComponentCachePlanItem& item, int componentIndex,
                                                int componentTotal, int downloadIndex, int downloadTotal,
                                                int64_t completedBytesBeforeDownload, int64_t totalBytesExpected,
                                                const RuntimeComponentProgressCallback& progress,
                                                std::stop_token stop) const {
  const RuntimeComponentRelease& release = item.release;
  const int64_t size = release.sizeBytes;
  auto report = [&](RuntimeComponentUpdatePhase phase, int64_t written, std::optional<int64_t> expected,
                    int64_t totalWritten) {
    if (!progress) return;
    RuntimeComponentUpdateProgress p;
    p.phase = phase;
    p.release = release;
    p.componentIndex = componentIndex;
    p.componentTotal = componentTotal;
    p.downloadIndex = downloadIndex;
    p.downloadTotal = downloadTotal;
    p.bytesWritten = written;
    p.bytesExpected = expected;
    p.totalBytesWritten = totalWritten;
    p.totalBytesExpected = totalBytesExpected;
    progress(p);
  };

  fs::create_directories(item.targetURL.parent_path());
  const fs::path partial = partialDownloadURL(item);
  // Bytes left by an earlier attempt count as progress from the first report, so a resumed
  // download does not appear to start at zero.
  const int64_t existing = fileSize(partial);
  auto totalWith = [&](int64_t bytes) { return ByteCounts::add(completedBytesBeforeDownload, bytes); };
  report(RuntimeComponentUpdatePhase::requestingDownload, existing, size, totalWith(existing));

  // The digest is taken as the bytes are written (3 of 4 of a large download's time was
  // the read-back), and is still of the file's bytes; see WrittenFileDigest.
  WrittenFileDigest fileDigest(partial);
  if (auto local = ComponentURL::filePath(release.downloadURL)) {
    // A local source is copied from its beginning each time, and the copy refuses an existing
    // destination.
    removeIgnoringFailure(partial);
    fileDigest.copy(*local, stop);
    report(RuntimeComponentUpdatePhase::downloading, size, size, totalWith(size));
  } else {
    // Has to run before the transfer: the bytes already in the file are not reported again, and
    // without them the first resumed write would not follow on from the hash.
    fileDigest.resume(stop);
    client_->downloadComponentTelling(
        release, partial,
        [&](int64_t written, std::optional<int64_t> expected) {
          // When the transfer does not know the full length, the size from the feed stands in.
          report(RuntimeComponentUpdatePhase::downloading, written, expected ? *expected : size, totalWith(written));
        },
        [&](int64_t offset, const char* data, size_t bytes) { fileDigest.written(offset, data, bytes); },
        stop);
  }

  report(RuntimeComponentUpdatePhase::verifying, size, size, totalWith(size));
  async::throwIfCancelled(stop);
  const std::string digest = fileDigest.finish(stop);
  // Last chance to stop before the cache changes. finish may have read nothing, in which case it
  // made no check of its own.
  async::throwIfCancelled(stop);
  const std::string expected = lowercased(release.checksumSHA256);
  if (digest != expected) {
    // A wrong file is never resumed: the next attempt starts from zero.
    removeIgnoringFailure(partial);
    throw RuntimeComponentStoreError::checksumMismatch(release.componentID.rawValue(), expected, digest);
  }
  removeIgnoringFailure(item.targetURL);
  // Both names are in one folder, so no bytes are copied and the archive appears under its final
  // name whole.
  fs::rename(partial, item.targetURL);
  return item.targetURL;
}

// For each component in the lock, removes everything in its folder except the locked version: with
// 1.3 locked, 1.2 goes. Folders of components the lock does not mention are left alone, and failed
// removals are ignored.
void RuntimeComponentStore::pruneSupersededArchives(const RuntimeComponentLock& keeping) const {
  std::map<std::string, std::string> kept;
  for (const auto& entry : keeping.components) {
    // Sanitised as in cacheURL, because it is compared with the folder's name on disk. A raw
    // version that sanitising alters would match nothing, and the version in use would be deleted.
    kept.insert_or_assign(entry.componentID.rawValue(), sanitizedPathComponent(entry.version));
  }
  // Gathers the paths before anything is deleted, so the folder is not changed under its own
  // iterator. A folder that cannot be opened gives an empty list.
  auto children = [](const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return std::vector<fs::path>{};
      out.push_back(it->path());
    }
    return out;
  };
  for (const auto& component : children(cacheRoot_)) {
    auto found = kept.find(component.filename().string());
    if (found == kept.end()) continue;
    for (const auto& version : children(component)) {
      if (version.filename().string() == found->second) continue;
      std::error_code ec;
      fs::remove_all(version, ec);
    }
  }
}

// Points entries whose file has gone at the place this cache would keep it, for example after the
// cache folder moved, but only if the digest there matches. Absent when no entry changed, which
// spares the callers a write.
std::optional<RuntimeComponentLock> RuntimeComponentStore::repairedLock(const RuntimeComponentLock& lock) const {
  bool changed = false;
  std::vector<RuntimeComponentLockEntry> entries;
  entries.reserve(lock.components.size());
  for (const auto& entry : lock.components) {
    if (fileExists(entry.localPath)) {
      entries.push_back(entry);
      continue;
    }
    const fs::path candidate = cacheURL(entry);
    if (fileExists(candidate) && sha256Hex(candidate) == lowercased(entry.fileSHA256())) {
      entries.push_back(entry.replacingLocalPath(candidate));
      changed = true;
    } else {
      // Kept with its old path, not dropped, so that validateResolvedSet can report the component
      // as missing.
      entries.push_back(entry);
    }
  }
  if (!changed) return std::nullopt;
  return RuntimeComponentLock{lock.platform, lock.channel, std::chrono::system_clock::now(), std::move(entries),
                              lock.skippedOptional};
}

RuntimeComponentLock RuntimeComponentStore::repairStaleLocalPathsIfNeeded(const RuntimeComponentLock& lock) const {
  auto repaired = repairedLock(lock);
  if (!repaired) return lock;
  writeLock(*repaired);
  return *repaired;
}

// `holdingGate` says that the caller already has the update gate, so the repair may be written
// without asking for it. With no stale path nothing is written in either case.
RuntimeComponentLock RuntimeComponentStore::readRepairedLock(bool holdingGate) const {
  RuntimeComponentLock lock = readLock();
  const bool stale = std::any_of(lock.components.begin(), lock.components.end(),
                                 [](const RuntimeComponentLockEntry& e) { return !fileExists(e.localPath); });
  if (!stale || holdingGate) return repairStaleLocalPathsIfNeeded(lock);
  auto hold = RuntimeComponentUpdateGate::Hold::attempt(RuntimeComponentUpdateGate::shared());
  if (!hold.holds()) {
    // A run or fetch is writing: its own lock replaces this one, so the repair stays in
    // memory rather than overwrite what the run writes.
    return repairedLock(lock).value_or(lock);
  }
  // Read again under the gate: a run may have replaced the lock since the first read.
  return repairStaleLocalPathsIfNeeded(readLock());
}

void RuntimeComponentStore::validateResolvedSet(const RuntimeComponentResolvedSet& set) const {
  for (auto id : RuntimeComponentID::bootstrapCases()) {
    auto found = set.components.find(id);
    if (found == set.components.end()) {
      // An optional component may be missing from the set, but once listed it has to pass the same
      // checks as a required one.
      if (id.isOptional()) continue;
      throw RuntimeComponentStoreError::cachedComponentMissing(id.rawValue());
    }
    const RuntimeComponentLockEntry& entry = found->second;
    if (id == RuntimeComponentID::nwjs && !nwjsFactsFit(entry.nwjsRuntime, entry.version)) {
      throw RuntimeComponentStoreError::invalidFeed();
    }
    if (!fileExists(entry.localPath)) throw RuntimeComponentStoreError::cachedComponentMissing(id.rawValue());
    const std::string digest = sha256Hex(entry.localPath);
    const std::string expected = lowercased(entry.fileSHA256());
    if (digest != expected) throw RuntimeComponentStoreError::checksumMismatch(id.rawValue(), expected, digest);
  }
}

RuntimeComponentResolvedSet RuntimeComponentStore::loadResolvedSet() const { return loadResolvedSet(false); }

RuntimeComponentResolvedSet RuntimeComponentStore::loadResolvedSet(bool holdingGate) const {
  // Comes before the repair and the validation, as both ask for digests.
  RuntimeComponentDigestCache::adoptRecord(cacheRoot_ / RuntimeComponentDigestCache::kRecordName);
  const RuntimeComponentLock lock = readRepairedLock(holdingGate);
  auto set = lock.resolvedSet();
  if (!set) throw RuntimeComponentStoreError::invalidFeed();
  validateResolvedSet(*set);
  return *set;
}

// Answers from the lock without hashing the archive, apart from one found at a repaired path.
// Unlike lockedEntryIfKnown it throws when the lock cannot be read; an absent result means an
// unresolvable lock or no such component.
std::optional<RuntimeComponentLockEntry> RuntimeComponentStore::loadLockedEntry(RuntimeComponentID id) const {
  const RuntimeComponentLock lock = readRepairedLock(false);
  auto set = lock.resolvedSet();
  if (!set) return std::nullopt;
  auto found = set->components.find(id);
  if (found == set->components.end()) return std::nullopt;
  return found->second;
}

void RuntimeComponentStore::resetLocalCache(std::stop_token stop) const {
  // Held until the function returns, so the cache and the lock are not removed under a run that
  // has the gate.
  RuntimeComponentUpdateGate::Hold hold(RuntimeComponentUpdateGate::shared(), stop);
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link is found and removed as well.
  // remove_all deletes a link, not the folder it points to.
  if (fs::exists(fs::symlink_status(cacheRoot_, ec))) fs::remove_all(cacheRoot_);
  if (fs::exists(fs::symlink_status(lockURL_, ec))) fs::remove(lockURL_);
  fs::create_directories(cacheRoot_);
}

// Takes no hold of the update gate itself. A running rebuild's hidden files look just like
// abandoned ones, so it must run while no rebuild is under way.
void RuntimeComponentStore::sweepLeftovers() const {
  auto children = [](const fs::path& folder) {
    std::vector<fs::directory_entry> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(*it);
    return out;
  };
  // is_regular_file follows links, hence the second test: a link to a file is left where it is.
  auto isPlainFile = [](const fs::directory_entry& entry) {
    std::error_code ec;
    return entry.is_regular_file(ec) && !entry.is_symlink(ec);
  };
  // AtomicFile's temporary files for the lock: ".component-lock.json.tmp-<suffix>".
  const std::string lockTemporary = "." + lockURL_.filename().string() + ".tmp-";
  for (const auto& entry : children(lockURL_.parent_path())) {
    if (isPlainFile(entry) && entry.path().filename().string().rfind(lockTemporary, 0) == 0)
      removeIgnoringFailure(entry.path());
  }
  // Within version folders the only hidden files that outlive a run are partial
  // downloads (".<checksum>.part"), kept for resumption. The rest (a seed rebuild's
  // delta file, decoded base tar ".base.tar" and output ".tar.part") belonged to a run
  // that was killed.
  for (const auto& component : children(cacheRoot_)) {
    for (const auto& version : children(component.path())) {
      for (const auto& entry : children(version.path())) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] != '.' || !isPlainFile(entry)) continue;
        // ".ab12.part" is a download that can be resumed and stays. ".tar.part" also ends in
        // ".part" but is a rebuild's output, so it needs the second test to be removed.
        const bool partialDownload = name.ends_with(".part") && !name.ends_with(".tar.part");
        if (!partialDownload) removeIgnoringFailure(entry.path());
      }
    }
  }
}

// ---- feed helpers

std::map<RuntimeComponentID, RuntimeComponentRelease> RuntimeComponentStore::releasesByID(
    const std::vector<RuntimeComponentRelease>& releases) {
  std::map<RuntimeComponentID, RuntimeComponentRelease> out;
  for (const auto& release : releases) {
    if (release.componentID == RuntimeComponentID::nwjs && !nwjsFactsFit(release.nwjsRuntime, release.version)) {
      throw RuntimeComponentStoreError::invalidFeed();
    }
    if (!hasUsableNames(release)) throw RuntimeComponentStoreError::invalidFeed();
    // When the feed lists a component twice the later release wins, though the earlier one still
    // had to pass the checks above.
    out.insert_or_assign(release.componentID, release);
  }
  // One missing required component rejects the whole feed. Missing optional ones are simply not in
  // the map.
  for (auto id : RuntimeComponentID::requiredCases()) {
    if (!out.contains(id)) throw RuntimeComponentStoreError::invalidFeed();
  }
  return out;
}

std::vector<RuntimeComponentBehind> RuntimeComponentStore::componentsBehind(
    const RuntimeComponentResolvedSet& set, const std::map<RuntimeComponentID, RuntimeComponentRelease>& latest) {
  std::vector<RuntimeComponentBehind> out;
  for (auto id : RuntimeComponentID::bootstrapCases()) {
    auto release = latest.find(id);
    if (release == latest.end()) continue;
    auto entry = set.components.find(id);
    // Versions are compared for equality, not order: with 1.10 installed and 1.9 in the feed the
    // component is still listed, so a release withdrawn by the feed counts as a change.
    if (entry != set.components.end() && entry->second.version == release->second.version) continue;
    // A component that is in the feed but not in the set is listed without a current version.
    out.push_back({id, entry != set.components.end() ? std::optional<std::string>(entry->second.version) : std::nullopt,
                   release->second.version});
  }
  return out;
}

}  // namespace kelmar::components
