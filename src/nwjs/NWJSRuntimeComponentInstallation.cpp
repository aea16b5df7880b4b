/*
 * Puts a managed NW.js component into a bottle from a locally cached archive, or confirms that the
 * one in place is intact. install() checks that the target lies inside the bottle, verifies an
 * existing component and sets a damaged one aside, then chooses the archive through the component
 * lock. The archive is unpacked into a staging folder beside the destination, checked against the
 * expected digests and renamed into place, so an unverified tree never bears the component's name.
 * The result of each attempt goes into a process-wide map, one outcome per bottle, guarded by a
 * single mutex.
 */
#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "base/AtomicFile.h"
#include "base/Error.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "base/Uuid.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "components/RuntimeComponentLock.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "core/SealedFolder.h"
#include "core/WineRuntimeLocating.h"
#include "nwjs/NWJSRuntimeComponentDigestCache.h"
#include "nwjs/NWJSRuntimeComponentInstaller.h"
#include "nwjs/NWJSRuntimeInstallErrors.h"
#include "nwjs/runtime/NWJSRuntimeProfileDoctorPaths.h"
#include "recipes/CompatibilityRecipeExecutor.h"

namespace fs = std::filesystem;

namespace kelmar::nwjs::NWJSRuntimeComponentInstaller {

// unpack against a deadline the caller shares with what follows the unpacking.
void unpackUntil(const fs::path& archivePath, const fs::path& into, const UnpackLimits& limits,
                 std::chrono::steady_clock::time_point deadline);

namespace {

constexpr const char* kInstallOperation = "Install the managed NW.js runtime";

std::mutex& outcomeLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, Outcome>& outcomes() {
  // Never destroyed, so it can still be used during exit. Callers hold outcomeLock() for as long
  // as they use the map or an iterator into it.
  static std::map<std::string, Outcome>& map = *new std::map<std::string, Outcome>();
  return map;
}

// Gives spellings of one path the same key: "/b/x/", "/b/./x" and "/b/x" all become "/b/x". The
// work is purely textual, so links are not resolved, and the path is used as given when it cannot
// be made absolute.
std::string bottleKey(const fs::path& bottleURL) {
  std::error_code ec;
  fs::path absolute = fs::absolute(bottleURL, ec);
  if (ec) absolute = bottleURL;
  fs::path normal = absolute.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal.string();
}

Outcome outcome(std::string result, std::optional<std::int32_t> errnoValue = std::nullopt,
                std::optional<std::string> destinationType = std::nullopt) {
  return Outcome{std::chrono::system_clock::now(), std::move(result), errnoValue, std::move(destinationType)};
}

// Looks at whole path components, so "a/../b" is refused while "a..b" passes. Empty and absolute
// names are refused as well.
bool isUnsafeMember(std::string_view name) {
  if (name.empty() || name.front() == '/') return true;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The reader and the disk writer have the same libarchive type but need different free functions,
// hence two deleters.
struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct DiskCloser {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Damaged data, refused names, an exceeded size budget and a passed deadline all surface as this
// one error, which names the archive.
[[noreturn]] void unpackFailure(const fs::path& archivePath) {
  throw InstallFileError(InstallFileError::fileReadUnknown, archivePath);
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PosixError(errno == 0 ? ENOENT : errno, path.string());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw PosixError(EIO, path.string());
  return bytes;
}

// The digest of one unpacked file, read through OutsideFile in pieces with the
// deadline checked before each. Throws PosixError (ENOENT when it is missing,
// ETIMEDOUT once the deadline passed).
std::string fileSHA256(const fs::path& path, std::chrono::steady_clock::time_point deadline) {
  // Cleared first, so that an open which fails without setting errno is reported as EIO and not
  // with a leftover value.
  errno = 0;
  const auto file = OutsideFile::open(path, std::nullopt, OutsideFile::Links::refuse);
  if (!file) throw PosixError(errno == 0 ? EIO : errno, path.string());
  Sha256 hash;
  std::string piece;
  // The offset advances by what was actually read, so a short piece skips nothing. A file of 2.5
  // MiB read in full pieces takes two of 1 MiB, one of 0.5 MiB and an empty one that ends the
  // loop.
  for (std::uint64_t offset = 0;; offset += piece.size()) {
    if (std::chrono::steady_clock::now() > deadline) throw PosixError(ETIMEDOUT, path.string());
    if (!file->readInto(offset, 1 << 20, piece)) throw PosixError(EIO, path.string());
    if (piece.empty()) break;
    hash.update(piece.data(), piece.size());
  }
  return hash.finishHex();
}

// Staging folders a killed install left behind, and damaged components set aside:
// removed before the next install stages its own (installs of a bottle run one at a
// time, inside the launch preparation).
void sweepStagingFolders(const fs::path& root) {
  std::error_code ec;
  fs::directory_iterator entries(root, ec);
  if (ec) return;
  // The paths are collected first and removed afterwards, so the folder is not changed while it is
  // being iterated.
  std::vector<fs::path> stale;
  for (const fs::directory_iterator end; entries != end; entries.increment(ec)) {
    if (ec) break;
    const std::string name = entries->path().filename().string();
    if (name.starts_with(".staging-") || name.starts_with(".damaged-")) stale.push_back(entries->path());
  }
  for (const auto& folder : stale) {
    // Each removal has its own handler: one folder that resists is logged and the others are still
    // removed.
    try {
      core::SealedFolder::removeSealed(folder);
      core::KelmarLog::info(kInstallOperation, "removed a staging folder an earlier install left: " +
                                                   folder.filename().string());
    } catch (...) {
      core::KelmarLog::failure("Remove a stale managed NW.js staging folder", std::current_exception());
    }
  }
}

// The staged install; throws the error that stopped it, with `stage` naming the stage
// that was current.
void stagedInstall(const fs::path& archivePath, const fs::path& destination, const NWJSRuntimeProfile::Layout& layout,
                   const std::string& expectedTree, const std::string& expectedExecutable, const UnpackLimits& limits,
                   std::string& stage, fs::path& staging) {
  // stage and staging are the caller's variables and are updated before each step, so after an
  // exception install() knows which step failed and which folder to remove.
  stage = "prepare";
  const fs::path root = destination.parent_path();
  fs::create_directories(root);
  // Set before the folder is created, so a half-made one is cleaned up too. As a sibling of the
  // destination it is on the same file system in the usual case, which the final rename needs.
  staging = root / (".staging-" + Uuid::random());
  fs::create_directories(staging);

  // Unpacking and verifying share one deadline: what the archive unpacked may read as
  // far larger than what it wrote.
  const auto deadline = std::chrono::steady_clock::now() + limits.timeLimit;
  stage = "unpack";
  unpackUntil(archivePath, staging, limits, deadline);

  stage = "seal";
  // Sealing comes before the digest, so the tree is verified in the state seal() leaves it in.
  seal(staging, true);

  stage = "verify_tree";
  std::string tree;
  // Whatever stops the hashing, the deadline included, is reported as a corrupt staging folder.
  try {
    tree = baseline::SteamBaselineRuntimeCurrentness::strictDirectorySHA256Hex(staging, deadline);
  } catch (...) {
    throw InstallFileError(InstallFileError::fileReadCorruptFile, staging);
  }
  if (tree != expectedTree) throw InstallFileError(InstallFileError::fileReadCorruptFile, staging);

  stage = "verify_executable";
  const fs::path executable = staging / "nw.exe";
  // Errors from fileSHA256() pass through unchanged here, so a missing nw.exe keeps its ENOENT,
  // while a wrong digest becomes the corrupt-file error.
  if (fileSHA256(executable, deadline) != expectedExecutable)
    throw InstallFileError(InstallFileError::fileReadCorruptFile, executable);

  stage = "move";
  // Undoes the seal on the top folder for the rename; the seal() call at the end puts it back
  // under the final name.
  unsealTop(staging);
  // rename() would replace an empty folder that appeared meanwhile; refuse any.
  if (entryType(destination) != "absent") throw PosixError(EEXIST, destination.string());
  fs::rename(staging, destination);

  // The verified component is already in place, so a record that cannot be written is logged and
  // does not fail the install.
  try {
    AtomicFile::write(installRecordURL(layout.rootURL(), destination.filename().string()),
                      encode(InstallRecord{expectedTree}));
  } catch (...) {
    core::KelmarLog::failure("Write the managed NW.js install record", std::current_exception());
  }

  // The stage name is used a second time, so a recorded "seal_failed" can mean the staging folder
  // or the finished component. In the second case the destination already exists, and a later
  // install() takes the path for an installed component.
  stage = "seal";
  seal(destination, false);
}

}  // namespace

nlohmann::json encode(const Outcome& value) {
  nlohmann::json body = {{"at", Json::iso8601(value.at, true)}, {"result", value.result}};
  // Absent optionals are left out of the object instead of being written as null; decodeOutcome()
  // accepts both forms.
  if (value.posixErrno) body["posixErrno"] = *value.posixErrno;
  if (value.destinationType) body["destinationType"] = *value.destinationType;
  return body;
}

Outcome decodeOutcome(const nlohmann::json& value) {
  if (!value.is_object()) throw Json::DecodingError("an install outcome must be an object");
  const auto at = value.find("at");
  const auto result = value.find("result");
  if (at == value.end() || !at->is_string()) throw Json::DecodingError("missing key \"at\"");
  if (result == value.end() || !result->is_string()) throw Json::DecodingError("missing key \"result\"");
  const auto date = Json::parseISO8601(at->get<std::string>());
  if (!date) throw Json::DecodingError("\"at\" is not an ISO 8601 date");
  Outcome out{*date, result->get<std::string>(), std::nullopt, std::nullopt};
  // A missing key and a null both mean no value, but a value of the wrong type is an error and is
  // not ignored.
  if (const auto e = value.find("posixErrno"); e != value.end() && !e->is_null()) {
    out.posixErrno = Json::integerNumber<std::int32_t>(*e);
    if (!out.posixErrno) throw Json::DecodingError("\"posixErrno\" must be an integer");
  }
  if (const auto t = value.find("destinationType"); t != value.end() && !t->is_null()) {
    if (!t->is_string()) throw Json::DecodingError("\"destinationType\" must be a string");
    out.destinationType = t->get<std::string>();
  }
  return out;
}

void record(const Outcome& value, const fs::path& bottleURL) {
  const std::string key = bottleKey(bottleURL);
  std::lock_guard lock(outcomeLock());
  // Replaces the bottle's earlier outcome; no history is kept.
  outcomes()[key] = value;
}

std::optional<Outcome> lastOutcome(const fs::path& bottleURL) {
  const std::string key = bottleKey(bottleURL);
  std::lock_guard lock(outcomeLock());
  const auto it = outcomes().find(key);
  if (it == outcomes().end()) return std::nullopt;
  // Returned as a copy, so the caller can go on using it after the lock is released and another
  // thread records a new outcome.
  return it->second;
}

std::optional<std::int32_t> posixErrno(const std::exception_ptr& error) {
  // The chain is walked because the errno may sit beneath a wrapping error; the first link in the
  // POSIX domain decides.
  for (const auto& link : errorChain(error, 32)) {
    if (link.domain == kPosixErrorDomain) return static_cast<std::int32_t>(link.code);
  }
  return std::nullopt;
}

// Returns either the archive's path or the reason for refusing it, which install() records as the
// outcome. The checks that need only the lock come first; hashing the whole archive comes last.
ArchiveChoice cachedArchiveURL(const fs::path& lockURL, const NWJSRuntimeProfile::PolicyID& policyID) {
  std::string bytes;
  try {
    bytes = readWhole(lockURL);
  } catch (...) {
    return {std::nullopt, "lock_unreadable"};
  }
  components::RuntimeComponentLock lock;
  try {
    lock = components::RuntimeComponentLockCoding::decode(bytes);
  } catch (...) {
    // A lock that can be read but not decoded gives the same refusal as one without an entry for
    // the component.
    return {std::nullopt, "lock_entry_missing"};
  }
  const components::RuntimeComponentLockEntry* entry = nullptr;
  for (const auto& candidate : lock.components) {
    if (candidate.componentID == components::RuntimeComponentID::nwjs) {
      // Points into lock.components, so the lock must stay alive and unchanged while the entry is
      // in use. The first matching entry is taken.
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return {std::nullopt, "lock_entry_missing"};
  // The default for an entry without release data, which is then accepted only with version
  // "0.112.0". It also stands in when valid release data yields no policy of its own; the
  // comparison below still has to match the requested policy.
  NWJSRuntimeProfile::PolicyID derived = NWJSRuntimeProfile::PolicyID::nwjsSDK0112();
  if (entry->nwjsRuntime) {
    if (!entry->nwjsRuntime->isValid() || entry->nwjsRuntime->version != entry->version)
      return {std::nullopt, "release_invalid"};
    derived = NWJSRuntimeProfile::PolicyID::fromRelease(entry->nwjsRuntime).value_or(derived);
  } else if (entry->version != "0.112.0") {
    return {std::nullopt, "release_invalid"};
  }
  if (derived.rawValue != policyID.rawValue) return {std::nullopt, "policy_mismatch"};
  std::string digest;
  try {
    // An archive that is missing or cannot be read ends with the same refusal as one whose digest
    // differs.
    digest = Sha256::hexOfFile(entry->localPath);
  } catch (...) {
    return {std::nullopt, "archive_checksum_mismatch"};
  }
  if (digest != Text::asciiLowercased(entry->fileSHA256())) return {std::nullopt, "archive_checksum_mismatch"};
  return {entry->localPath, ""};
}

void unpack(const fs::path& archivePath, const fs::path& into, const UnpackLimits& limits) {
  unpackUntil(archivePath, into, limits, std::chrono::steady_clock::now() + limits.timeLimit);
}

void unpackUntil(const fs::path& archivePath, const fs::path& into, const UnpackLimits& limits,
                 std::chrono::steady_clock::time_point deadline) {
  std::error_code ec;
  const auto archiveSize = fs::file_size(archivePath, ec);
  if (ec) unpackFailure(archivePath);
  // The limit for all members together. With 20 bytes per archive byte and an allowance of 500, an
  // archive of 1,000 bytes may unpack to 20,500.
  const std::uint64_t budget = archiveSize * limits.bytesPerArchiveByte + limits.fixedAllowance;
  std::uint64_t written = 0;

  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  std::unique_ptr<archive, DiskCloser> disk(archive_write_disk_new());
  if (!reader || !disk) unpackFailure(archivePath);
  archive_read_support_filter_all(reader.get());
  archive_read_support_format_all(reader.get());
  // Members are placed under `into` by this code after it has refused absolute and ".."
  // names itself; the disk writer then refuses ".." and any write through a link.
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                 ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM);
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK)
    unpackFailure(archivePath);
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // Warnings are tolerated while reading the archive; the writing calls below accept nothing but
    // ARCHIVE_OK.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) unpackFailure(archivePath);
    if (std::chrono::steady_clock::now() > deadline) unpackFailure(archivePath);
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr || isUnsafeMember(name)) unpackFailure(archivePath);
    // The name has to be relative by now, because joining an absolute path would discard the
    // target folder altogether.
    archive_entry_set_pathname(entry, (into / name).c_str());
    // A hard link names another member of the archive, so its target gets the same check and the
    // same prefix; otherwise it would be looked up from the current directory.
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      if (isUnsafeMember(hardlink)) unpackFailure(archivePath);
      archive_entry_set_hardlink(entry, (into / hardlink).c_str());
    }
    // Owners are the current user's; set-id bits are never kept.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    // A member's declared size is charged before it is written: a sparse member writes
    // few blocks but reads (and digests) as its whole size. Blocks reaching past it are
    // charged as they come.
    std::uint64_t charged = 0;
    // Charges only growth beyond what this member has already been charged. With a declared size
    // of 1,000, blocks ending at 400 and 1,000 add nothing, and one ending at 1,200 adds 200. The
    // total runs on across members.
    const auto charge = [&](std::uint64_t extent) {
      if (extent <= charged) return;
      written += extent - charged;
      charged = extent;
      if (written > budget) unpackFailure(archivePath);
    };
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      charge(static_cast<std::uint64_t>(archive_entry_size(entry)));
    }
    if (archive_write_header(disk.get(), entry) != ARCHIVE_OK) unpackFailure(archivePath);
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK && r != ARCHIVE_WARN) unpackFailure(archivePath);
      // Checked before the cast below, which would turn a negative offset into a huge unsigned
      // number.
      if (offset < 0) unpackFailure(archivePath);
      charge(static_cast<std::uint64_t>(offset) + size);
      // The deadline is checked for each block as well as for each member, so neither one huge
      // file nor a great many small ones can outrun it.
      if (std::chrono::steady_clock::now() > deadline) unpackFailure(archivePath);
      if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK) unpackFailure(archivePath);
    }
    if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) unpackFailure(archivePath);
  }
  // The disk writer applies some folder permissions and times only when it closes, so a failure
  // here still means an incomplete tree.
  if (archive_write_close(disk.get()) != ARCHIVE_OK) unpackFailure(archivePath);
}

bool install(const fs::path& bottleURL, const NWJSRuntimeProfile::PolicyID& policyID, const fs::path& lockURL,
             const std::string& expectedTreeSHA256, const std::string& expectedExecutableSHA256,
             const ReclaimContext& reclaim, const UnpackLimits& limits) {
  using NWJSRuntimeProfileDoctor::isContained;
  // Returns true only when a verified component stands at the destination, and records an outcome
  // before each return.
  const NWJSRuntimeProfile::Layout layout{bottleURL};
  const fs::path destination = layout.componentURL(policyID);
  const fs::path drive = bottleURL / "drive_c";
  // Containment is checked link by link: drive in bottle, component root in drive, destination in
  // root. One failed link refuses the whole target.
  const bool contained = isContained(drive, bottleURL) && isContained(layout.rootURL(), drive) &&
                         isContained(destination, layout.rootURL()) &&
                         !NWJSRuntimeProfileDoctor::mentionsSteamApps(layout.rootURL());

  std::error_code ec;
  if (fs::exists(destination, ec)) {
    if (!contained) {
      // A destination reached through a link out of the bottle is not ours to report as
      // installed: nothing there is resealed, reclaimed or used.
      core::KelmarLog::info(kInstallOperation, "refused: target is not inside the bottle");
      record(outcome("not_contained"), bottleURL);
      return false;
    }
    // Reached only for a contained target. A component folder that is still writable is sealed
    // again before its digest is trusted.
    if (entryType(destination) == "directory" && hasWritePermission(destination)) {
      try {
        seal(destination, true);
      } catch (...) {
        const auto error = std::current_exception();
        core::KelmarLog::failure("Reseal the managed NW.js runtime", error);
        record(outcome("seal_failed", posixErrno(error), entryType(destination)), bottleURL);
        return false;
      }
    }
    // A damaged component would refuse every managed launch: verified through the
    // digest cache (a tree whose identity holds is not hashed again), a mismatch is
    // set aside by one rename and installed anew below.
    NWJSRuntimeProfileDoctor::ComponentDigestCache digests(true);
    // An absent digest compares unequal, so a tree that cannot be hashed counts as damaged, as
    // does a destination that is not a folder.
    if (entryType(destination) == "directory" && digests.digest(destination) == expectedTreeSHA256) {
      reclaimSuperseded(layout, destination, expectedTreeSHA256, reclaim);
      record(outcome("already_installed"), bottleURL);
      return true;
    }
    // The random suffix avoids a clash with a folder set aside earlier, and the prefix is one that
    // sweepStagingFolders() looks for.
    const fs::path aside = layout.rootURL() / (".damaged-" + Uuid::random());
    try {
      unsealTop(destination);
      fs::rename(destination, aside);
      core::KelmarLog::info(kInstallOperation, "set aside a damaged component as " + aside.filename().string());
    } catch (...) {
      const auto error = std::current_exception();
      core::KelmarLog::failure("Set aside the damaged managed NW.js runtime", error);
      record(outcome("verify_failed", posixErrno(error), entryType(destination)), bottleURL);
      return false;
    }
  }
  // The earlier check covers a destination that exists; this one covers a fresh install, before
  // anything is written.
  if (!contained) {
    core::KelmarLog::info(kInstallOperation, "refused: target is not inside the bottle");
    record(outcome("not_contained"), bottleURL);
    return false;
  }
  const ArchiveChoice archive = cachedArchiveURL(lockURL, policyID);
  if (!archive.url) {
    core::KelmarLog::info(kInstallOperation, "component not downloaded yet (" + archive.refusal + ")");
    record(outcome(archive.refusal), bottleURL);
    return false;
  }
  // Runs only once an archive has been chosen, and also removes a component set aside earlier in
  // this same call.
  sweepStagingFolders(layout.rootURL());
  std::string stage = "prepare";
  fs::path staging;
  std::exception_ptr failure;
  try {
    stagedInstall(*archive.url, destination, layout, expectedTreeSHA256, expectedExecutableSHA256, limits, stage,
                  staging);
  } catch (...) {
    // Kept instead of handled at once, so the staging folder is cleaned up the same way after
    // success and failure. After a successful rename nothing is left under the staging name.
    failure = std::current_exception();
  }
  if (!staging.empty()) {
    try {
      core::SealedFolder::removeSealed(staging);
    } catch (...) {
      // A staging folder that cannot be removed stays; its name keeps it from ever
      // counting as a component.
    }
  }
  if (failure) {
    core::KelmarLog::failure(kInstallOperation, failure);
    // The stage name forms the result: an error while unpacking is recorded as "unpack_failed", a
    // wrong tree digest as "verify_tree_failed".
    record(outcome(stage + "_failed", posixErrno(failure), entryType(destination)), bottleURL);
    return false;
  }
  reclaimSuperseded(layout, destination, expectedTreeSHA256, reclaim);
  record(outcome("installed"), bottleURL);
  return true;
}

bool installIfNeeded(const core::WineRuntimeLocating&, const fs::path& bottleURL,
                     const NWJSRuntimeProfile::PolicyID& policyID) {
  try {
    // This local hides the record() function inside the try block only; the handler below is
    // outside its scope and calls the function.
    const auto record = NWJSRuntimeProfile::policy(policyID);
    static const recipes::CompatibilityRecipeExecutor& executor = *new recipes::CompatibilityRecipeExecutor();
    // A copy for the closure below, which then does not depend on the caller's path staying alive.
    const fs::path bottle = bottleURL;
    ReclaimContext context = ReclaimContext::with(
        executor, [bottle] { return steamAndGamesStopped(bottle, steam::SteamProcessMonitor::nativeProcessRows()); },
        NWJSRuntimeProfile::policy(NWJSRuntimeProfile::PolicyID::nwjsSDK0112()).componentTreeSHA256);
    return install(bottleURL, policyID, core::AppPaths::runtimeComponentLockURL(), record.componentTreeSHA256,
                   record.executableSHA256, context);
  } catch (...) {
    core::KelmarLog::failure(kInstallOperation, std::current_exception());
    // The same result as a failure in stagedInstall()'s first stage, but recorded here for
    // exceptions that leave install() or arise before it is called.
    record(outcome("prepare_failed"), bottleURL);
    return false;
  }
}

}  // namespace kelmar::nwjs::NWJSRuntimeComponentInstaller
