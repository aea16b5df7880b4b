/*
 * Installs a runtime component from an archive into a folder named after its version and records
 * its origin in manifest.json. installTransaction is the main path: under a lock for the
 * components folder it hashes and unpacks the archive through one descriptor, finds the release
 * folder inside, checks its links, and has the caller's callback stage the files. The staged
 * folder is validated before it replaces the installed version, and other versions go last. Work
 * is done in dot-named folders beside the target, which a destructor removes on success and on
 * failure. Errors are thrown, while clean-up failures are ignored.
 */
#include "graphics/installers/archive/BundledGraphicsComponentInstaller.h"

#include "base/BuildConfiguration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>
#include <sstream>

#include "base/AtomicFile.h"
#include "base/ChildProcess.h"
#include "base/Error.h"
#include "base/FileDescriptor.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "base/Uuid.h"
#include "core/CocoaFileError.h"
#include "localization/L10n.h"
#include "platform/HostRoot.h"

namespace L10n = kelmar::localization::L10n;


namespace kelmar::graphics::installers {

namespace fs = std::filesystem;

// ---- metadata

BundledGraphicsComponentMetadata BundledGraphicsComponentMetadata::overridingRelease(
    const std::optional<std::string>& newVersion, const std::optional<std::string>& artifactKey,
    const std::optional<std::string>& newSourceURL) const {
  // Edits a copy, so the built-in metadata stays as it is and a field without an override keeps
  // its value.
  BundledGraphicsComponentMetadata copy = *this;
  if (newVersion) copy.version = *newVersion;
  if (artifactKey) {
    copy.assetURL = *artifactKey;
    // The asset name is the last non-empty piece of the key: "dxvk/v2/dxvk.tar.gz" gives
    // "dxvk.tar.gz". A key of slashes alone leaves the old name, though assetURL is still
    // replaced.
    std::string last;
    std::stringstream pieces(*artifactKey);
    for (std::string piece; std::getline(pieces, piece, '/');) {
      if (!piece.empty()) last = piece;
    }
    if (!last.empty()) copy.assetName = last;
  }
  if (newSourceURL) {
    // A release override carries a single URL, which serves as both the release page and the
    // source.
    copy.releaseURL = *newSourceURL;
    copy.sourceURL = *newSourceURL;
  }
  return copy;
}

// ---- manifest

BundledComponentInstallManifest BundledComponentInstallManifest::make(const BundledGraphicsComponentMetadata& m,
                                                                      const std::string& sha256,
                                                                      Json::Date installedAt) {
  // Values are matched by position and many are strings, so a swapped pair would still compile.
  // Keep this order in step with the type's.
  return {1, m.id, m.version, m.releaseTag, m.license, m.assetName, m.assetURL, m.releaseURL, m.sourceURL, sha256,
          installedAt};
}

std::string BundledComponentInstallManifest::encode() const {
  Json::json object{{"schemaVersion", schemaVersion}, {"id", id},
                    {"version", version},             {"releaseTag", releaseTag},
                    {"license", license},             {"assetName", assetName},
                    {"assetURL", assetURL},           {"releaseURL", releaseURL},
                    {"sourceURL", sourceURL},         {"sha256", sha256},
                    {"installedAt", Json::iso8601(installedAt)}};
  return Json::write(object, {Json::Style::pretty});
}

BundledComponentInstallManifest BundledComponentInstallManifest::decode(std::string_view text) {
  // Each key is required, and the names must match those in encode; renaming one here alone would
  // make manifests already on disk fail to decode.
  const Json::json object = Json::parse(text);
  BundledComponentInstallManifest manifest;
  manifest.schemaVersion = Json::required<int>(object, "schemaVersion");
  manifest.id = Json::required<std::string>(object, "id");
  manifest.version = Json::required<std::string>(object, "version");
  manifest.releaseTag = Json::required<std::string>(object, "releaseTag");
  manifest.license = Json::required<std::string>(object, "license");
  manifest.assetName = Json::required<std::string>(object, "assetName");
  manifest.assetURL = Json::required<std::string>(object, "assetURL");
  manifest.releaseURL = Json::required<std::string>(object, "releaseURL");
  manifest.sourceURL = Json::required<std::string>(object, "sourceURL");
  manifest.sha256 = Json::required<std::string>(object, "sha256");
  manifest.installedAt = Json::requiredWholeSecondDateISO(object, "installedAt");
  return manifest;
}

// ---- errors

BundledGraphicsComponentInstallerError::BundledGraphicsComponentInstallerError(Code code)
    : Error(kDomain, static_cast<long>(code)), code_(code) {}

// Each factory sets just the fields its message needs. The others keep their defaults, which
// operator== compares too.
BundledGraphicsComponentInstallerError BundledGraphicsComponentInstallerError::archiveHashMismatch(
    std::string displayName, std::string expected, std::string actual) {
  BundledGraphicsComponentInstallerError error(Code::archiveHashMismatch);
  error.displayName_ = std::move(displayName);
  error.expected_ = std::move(expected);
  error.actual_ = std::move(actual);
  return error;
}

BundledGraphicsComponentInstallerError BundledGraphicsComponentInstallerError::extractionFailed(std::string displayName,
                                                                                                int32_t status) {
  BundledGraphicsComponentInstallerError error(Code::extractionFailed);
  error.displayName_ = std::move(displayName);
  error.status_ = status;
  return error;
}

BundledGraphicsComponentInstallerError BundledGraphicsComponentInstallerError::officialLayoutMissing(
    std::string displayName, fs::path path) {
  BundledGraphicsComponentInstallerError error(Code::officialLayoutMissing);
  error.displayName_ = std::move(displayName);
  error.path_ = std::move(path);
  return error;
}

BundledGraphicsComponentInstallerError BundledGraphicsComponentInstallerError::installedComponentInvalid(
    std::string displayName, fs::path path) {
  BundledGraphicsComponentInstallerError error(Code::installedComponentInvalid);
  error.displayName_ = std::move(displayName);
  error.path_ = std::move(path);
  return error;
}

std::string BundledGraphicsComponentInstallerError::description() const {
  // The numbered placeholders let a translation put the values in another order. There is no
  // default case, so a compiler can warn when a new code has no message.
  switch (code_) {
    case Code::archiveHashMismatch:
      return L10n::format("%1$@ runtime component archive hash mismatch. Expected %2$@, got %3$@.",
                          {displayName_, expected_, actual_});
    case Code::extractionFailed:
      // The status as plain digits: it is a code, not a quantity to group.
      return L10n::format("%1$@ runtime component archive extraction failed with exit code %2$@.",
                          {displayName_, std::to_string(status_)});
    case Code::officialLayoutMissing:
      return L10n::format("%1$@ runtime component archive is missing expected release layout: %2$@.",
                          {displayName_, path_.string()});
    case Code::installedComponentInvalid:
      return L10n::format("Installed %1$@ component is invalid: %2$@.", {displayName_, path_.string()});
  }
  // Reached only with a value outside the enumerators handled above.
  return {};
}

// Compares the code and the details, so two errors of the same kind about different paths or
// hashes are not equal.
bool BundledGraphicsComponentInstallerError::operator==(const BundledGraphicsComponentInstallerError& other) const {
  return code_ == other.code_ && displayName_ == other.displayName_ && expected_ == other.expected_ &&
         actual_ == other.actual_ && status_ == other.status_ && path_ == other.path_;
}

namespace BundledGraphicsComponentInstaller {
namespace {

// The platform's corrupt-file read error, without a file name.
class CorruptFileError : public Error {
 public:
  CorruptFileError() : Error(core::kCocoaErrorDomain, 259) {}
  std::string description() const override {
    return L10n::tr("The file couldn’t be opened because it isn’t in the correct format.");
  }
};

bool isRealFolder(const fs::path& path) {
  std::error_code ec;
  // Does not follow links, so a link to a folder is not a real folder here.
  const fs::file_status status = fs::symlink_status(path, ec);
  // A missing path is a plain no. Other errors, such as denied access, are thrown, so they are not
  // mistaken for an absent folder.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    throw fs::filesystem_error("cannot read the attributes", path, ec);
  }
  return !ec && status.type() == fs::file_type::directory;
}

// A missing path is fine and failures are ignored. A link is removed itself; its target is left
// alone.
void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Removes the work folders on every way out of the transaction.
struct WorkFolders {
  fs::path extraction;
  fs::path staging;
  // Runs during a throw as well. After a successful rename the staging path no longer exists, and
  // removing it does nothing.
  ~WorkFolders() {
    removeQuietly(extraction);
    removeQuietly(staging);
  }
};

// The archive read from an open descriptor, from its current offset.
void extractFrom(int archive, const fs::path& folder, const std::string& displayName) {
  ChildProcess::Options options;
  options.executable = platform::HostRoot::resolve(kTarPath);
  // The lone dash makes tar read the archive from standard input. The folder given to -C must
  // already exist.
  options.arguments = {"-xf", "-", "-C", folder.string()};
  options.standardInput = ChildProcess::Stream::descriptor(archive);
  ChildProcess tar = ChildProcess::start(options);
  const ChildProcess::Exit exit = tar.wait();
  // A tar killed by a signal counts as failed whatever code is reported with it.
  if (exit.signalled || exit.code != 0) {
    throw BundledGraphicsComponentInstallerError::extractionFailed(displayName, exit.code);
  }
}

// The digest of an open file from its start; the offset is back at the start after.
std::string digestOf(int fd, const fs::path& archive) {
  Sha256 digest;
  // Reads in pieces of 1 MiB, so memory use does not grow with the archive.
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = readRetrying(fd, buffer.data(), buffer.size());
    if (n < 0) throw PosixError(errno, "Cannot read " + archive.string());
    if (n == 0) break;
    digest.update(buffer.data(), static_cast<size_t>(n));
  }
  // The child process shares this descriptor's offset. Without the rewind tar would start at the
  // end of the file and find no data.
  if (::lseek(fd, 0, SEEK_SET) != 0) throw PosixError(errno, "Cannot read " + archive.string());
  return digest.finishHex();
}

// Refuses (the platform's corrupt-file error) a release folder holding a link that is
// absolute or resolves outside the folder, so no copy of it can reach other files.
void refuseLinksLeaving(const fs::path& componentRoot) {
  // Made canonical first, because the link targets below are resolved too; a link in the path
  // leading to the root would otherwise make inner targets look foreign.
  const fs::path root = fs::canonical(componentRoot);
  const auto inside = [&root](const fs::path& path) {
    // With root /a/r, /a/r/lib gives "lib" and is inside, while /a/x gives "../x" and is outside.
    // The root itself gives "." and passes.
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
  };
  // The iterator does not descend into linked folders by default, so each link is examined as an
  // entry and the walk stays within the root.
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    if (!it->is_symlink()) continue;
    const fs::path target = fs::read_symlink(it->path());
    // Resolved as the system would, through every link on the way; what does not exist
    // yet is taken as written, so a dangling link cannot point out either.
    std::error_code ec;
    // A relative target starts from the folder holding the link: in /r/lib, "../b" becomes /r/b
    // and passes, while "../../b" becomes /b and is refused.
    const fs::path resolved =
        target.is_absolute() ? target : fs::weakly_canonical(fs::canonical(it->path().parent_path()) / target, ec);
    if (target.is_absolute() || ec || !inside(resolved)) throw CorruptFileError();
  }
}

std::string lockKey(const fs::path& folder) {
  std::error_code ec;
  // Different spellings of one folder must give one key, or two installs could run there at once.
  // The weak form also works before the folder exists.
  fs::path key = fs::weakly_canonical(folder, ec);
  if (ec) key = fs::absolute(folder, ec).lexically_normal();
  return key.string();
}

}  // namespace

std::optional<std::vector<std::string>> releaseMarkers(const std::string& componentID) {
  // Folders that must all be present for a directory to count as the release root. The map is
  // allocated once and not destroyed, so it remains usable during exit.
  static const std::map<std::string, std::vector<std::string>>& markers = *new std::map<std::string, std::vector<std::string>>{
      {"dxmt", {"x86_64-windows", "x86_64-unix"}},
      {"dxvk", {"x64", "x32"}},
      {"winemono", {"bin", "lib", "support"}},
      {"winemetalgl", {"lib", "forwarder"}},
  };
  auto it = markers.find(componentID);
  if (it == markers.end()) return std::nullopt;
  return it->second;
}

std::optional<fs::path> bundledArchiveURL(const std::string& environmentKey) {
  const char* value = std::getenv(environmentKey.c_str());
  // An empty variable is treated like an unset one.
  if (!value || !*value) return std::nullopt;
  std::error_code ec;
  // The link itself is examined, so a link counts as present even when its target is missing.
  if (!fs::exists(fs::symlink_status(value, ec))) return std::nullopt;
  return fs::path(value);
}

bool isDevelopmentBuild() { return BuildConfiguration::developmentBuild; }

std::string packagedArchiveSHA256(const fs::path& archive, const std::string& fallback) {
  return packagedArchiveSHA256(archive, fallback, isDevelopmentBuild());
}

std::string packagedArchiveSHA256(const fs::path& archive, const std::string& fallback, bool developmentBuild) {
  // Outside a development build the sidecar file is not looked at and the given hash stands.
  if (!developmentBuild) return fallback;
  // Appended to the full name: "a.tar.gz" gives "a.tar.gz.sha256", whereas replacing the extension
  // would drop ".gz".
  const fs::path sidecar = fs::path(archive.string() + ".sha256");
  std::error_code ec;
  if (!fs::exists(sidecar, ec)) return fallback;
  std::string text;
  try {
    text = AtomicFile::read(sidecar);
  } catch (const std::exception&) {
    return fallback;
  }
  // Takes the first word, so the usual checksum layout of a digest followed by a file name works.
  // A blank file gives the fallback.
  const size_t start = text.find_first_not_of(" \n\t");
  if (start == std::string::npos) return fallback;
  const size_t end = text.find_first_of(" \n\t", start);
  const std::string first = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // A SHA-256 digest is 64 hex characters long. A first word of another length, such as a
  // 40-character SHA-1, gives the fallback.
  return first.size() == 64 ? first : fallback;
}

fs::path archiveRoot(const fs::path& extractionFolder, const std::string& componentID) {
  const auto markers = releaseMarkers(componentID);
  if (!markers) throw CorruptFileError();
  // Both the folder itself and its direct entries are tried, because an archive may or may not
  // wrap its contents in a top folder. Nothing deeper is searched.
  std::vector<fs::path> candidates{extractionFolder};
  for (const auto& entry : fs::directory_iterator(extractionFolder)) candidates.push_back(entry.path());
  std::optional<fs::path> found;
  int qualifying = 0;
  for (const auto& candidate : candidates) {
    if (!isRealFolder(candidate)) continue;
    bool complete = true;
    for (const auto& marker : *markers) {
      if (!isRealFolder(candidate / marker)) {
        complete = false;
        break;
      }
    }
    if (!complete) continue;
    ++qualifying;
    found = candidate;
  }
  // Exactly one match is required. None means the layout is not the expected one, and with two
  // there is no way to tell which is the release.
  if (qualifying != 1) throw CorruptFileError();
  return *found;
}

// Unpacks without checking a hash or the layout; the target folder must exist beforehand.
void extract(const fs::path& archive, const fs::path& folder, const std::string& displayName) {
  const FileDescriptor file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) throw PosixError(errno, "Cannot read " + archive.string());
  extractFrom(file.get(), folder, displayName);
}

void copyReplacing(const fs::path& source, const fs::path& destination) {
  // Cleared first because the copy options do not allow overwriting, so a file left behind would
  // make the copy throw.
  removeQuietly(destination);
  // Links are copied as links, not as the files they point to.
  fs::copy(source, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

fs::path componentsRoot(const fs::path& runtimeRoot, const BundledGraphicsComponentMetadata& metadata) {
  return runtimeRoot / metadata.componentsSubpath;
}

// Gives one mutex per components folder within this process. It is recursive, so a thread already
// holding the lock can start installTransaction for the same folder without blocking itself.
InstallLock::InstallLock(const fs::path& runtimeRoot, const std::string& componentsSubpath) {
  static std::mutex registryMutex;
  static std::map<std::string, std::shared_ptr<std::recursive_mutex>>& registry = *new std::map<std::string, std::shared_ptr<std::recursive_mutex>>();
  {
    std::lock_guard guard(registryMutex);
    // The registry mutex covers just this lookup. It is released before the wait below, so a long
    // install in one folder does not hold up another.
    auto& slot = registry[lockKey(runtimeRoot / componentsSubpath)];
    if (!slot) slot = std::make_shared<std::recursive_mutex>();
    mutex_ = slot;
  }
  hold_ = std::unique_lock(*mutex_);
}

namespace detail {

void installTransaction(const BundledGraphicsComponentMetadata& metadata, const fs::path& archive,
                        const fs::path& runtimeRoot, const std::optional<std::string>& expectedSHA256, Json::Date now,
                        const std::function<bool(const fs::path&)>& stagedIsValid, const StageFiles& stageFiles,
                        const std::function<bool(const fs::path&)>& acceptPublished) {
  // Taken before anything is read or written and held to the end, so no other holder of this lock
  // changes the folder between validation and clean-up.
  InstallLock lock(runtimeRoot, metadata.componentsSubpath);

  // What is unpacked is the file that was verified, whatever later takes its name.
  const FileDescriptor archiveFile(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archiveFile) throw PosixError(errno, "Cannot read " + archive.string());
  // Without an expected hash the check is skipped and the manifest records an empty sha256.
  if (expectedSHA256) {
    const std::string actual = digestOf(archiveFile.get(), archive);
    if (actual != *expectedSHA256) {
      throw BundledGraphicsComponentInstallerError::archiveHashMismatch(metadata.displayName, *expectedSHA256, actual);
    }
  }

  const fs::path root = componentsRoot(runtimeRoot, metadata);
  const fs::path versionFolder = root / metadata.version;
  fs::create_directories(root);

  // Both folders sit in the components root, so the later rename stays within one file system. The
  // random part keeps them apart from leftovers, and the leading dot keeps them out of the version
  // clean-up.
  WorkFolders work{root / (".extract-" + metadata.version + "-" + Uuid::random()),
                   root / ("." + metadata.version + ".tmp-" + Uuid::random())};
  fs::create_directory(work.extraction);
  extractFrom(archiveFile.get(), work.extraction, metadata.displayName);
  const fs::path officialRoot = archiveRoot(work.extraction, metadata.id);
  // Must come before staging, since stageFiles is the first step to work with the unpacked files.
  refuseLinksLeaving(officialRoot);

  fs::create_directory(work.staging);
  stageFiles(officialRoot, work.staging);
  const auto manifest = BundledComponentInstallManifest::make(metadata, expectedSHA256.value_or(""), now);
  // Written before validation, so stagedIsValid sees the folder as it will be published.
  AtomicFile::write(work.staging / "manifest.json", manifest.encode());

  // Last stop before the installed version is touched: a failure up to here leaves it in place.
  if (!stagedIsValid(work.staging)) {
    throw BundledGraphicsComponentInstallerError::installedComponentInvalid(metadata.displayName, work.staging);
  }

  // A rename cannot replace a folder that has contents, so the old copy of this version goes
  // first. If it could not be removed, the rename throws.
  removeQuietly(versionFolder);
  fs::rename(work.staging, versionFolder);

  // Checked again at the final path. A refusal throws before the clean-up below, so the other
  // versions are still there.
  if (!acceptPublished(versionFolder)) {
    throw BundledGraphicsComponentInstallerError::installedComponentInvalid(metadata.displayName, versionFolder);
  }

  // Names are gathered first and removed afterwards, because deleting entries during the walk
  // could disturb it.
  std::vector<fs::path> older;
  std::error_code ec;
  // An error while listing just ends the walk; the new version is already in place, so the install
  // still counts as done.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // When version 2.1 is installed, a "2.0" folder is removed, while "2.1" and dot-named entries,
    // including this run's extraction folder, are passed over.
    if (!name.starts_with(".") && name != metadata.version) older.push_back(it->path());
  }
  for (const auto& entry : older) removeQuietly(entry);
}

}  // namespace detail
}  // namespace BundledGraphicsComponentInstaller
}  // namespace kelmar::graphics::installers
