#pragma once
// Turns a verified release archive of a pinned graphics component (DXMT, DXVK,
// WineMetalGL, Wine Mono) into a versioned folder of the Wine runtime:
// <runtime root>/<componentsSubpath>/<version>, with its provenance "manifest.json".
//
// The work happens in hidden folders named with fresh UUIDs; the staged copy is
// validated, published by one rename, validated again, and older versions are pruned.
// Installs of one component into one runtime are serialised process-wide (InstallLock),
// so two callers never remove each other's published version folder.
#include <concepts>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/Error.h"
#include "base/JsonFwd.h"

namespace kelmar::graphics::installers {

// One pinned upstream release of a component.
struct BundledGraphicsComponentMetadata {
  std::string id;           // "dxmt", "dxvk", "winemono" or "winemetalgl"
  std::string displayName;  // used in error texts
  std::string version;      // also the installed version folder's name
  std::string releaseTag;
  std::string license;
  std::string assetName;
  std::string assetURL;  // upstream URL, or the component feed's artifact key
  std::string releaseURL;
  std::string sourceURL;
  std::string expectedArchiveSHA256;  // 64 lower-case hex digits, or empty when none is pinned
  std::string archiveEnvironmentKey;  // variable that may name a local archive
  std::string componentsSubpath;      // "components/<id>"

  // A copy with a feed release's fields in place of the pinned ones. The pinned digest
  // always stays: a feed's digest reaches the installer separately.
  BundledGraphicsComponentMetadata overridingRelease(const std::optional<std::string>& version,
                                                     const std::optional<std::string>& artifactKey,
                                                     const std::optional<std::string>& sourceURL) const;

  bool operator==(const BundledGraphicsComponentMetadata&) const = default;
};

// A located, installed component that exposes its version.
template <class C>
concept VersionedGraphicsComponent = requires(const C& component) {
  { component.version } -> std::convertible_to<std::string>;
};

// The provenance record "manifest.json" of every version folder.
struct BundledComponentInstallManifest {
  int schemaVersion = 1;
  std::string id;
  std::string version;
  std::string releaseTag;
  std::string license;
  std::string assetName;
  std::string assetURL;
  std::string releaseURL;
  std::string sourceURL;
  std::string sha256;  // the digest the archive was compared with; empty when none was given
  Json::Date installedAt;

  static BundledComponentInstallManifest make(const BundledGraphicsComponentMetadata& metadata,
                                              const std::string& sha256, Json::Date installedAt);
  // Pretty-printed, keys sorted.
  std::string encode() const;
  // Every key is required; throws Json::DecodingError otherwise.
  static BundledComponentInstallManifest decode(std::string_view text);

  bool operator==(const BundledComponentInstallManifest&) const = default;
};

class BundledGraphicsComponentInstallerError : public Error {
 public:
  enum class Code : long {
    archiveHashMismatch = 0,
    extractionFailed = 1,
    officialLayoutMissing = 2,
    installedComponentInvalid = 3,
  };
  static constexpr const char* kDomain = "Kelmar.BundledGraphicsComponentInstallerError";

  static BundledGraphicsComponentInstallerError archiveHashMismatch(std::string displayName, std::string expected,
                                                                    std::string actual);
  static BundledGraphicsComponentInstallerError extractionFailed(std::string displayName, int32_t status);
  static BundledGraphicsComponentInstallerError officialLayoutMissing(std::string displayName,
                                                                      std::filesystem::path path);
  static BundledGraphicsComponentInstallerError installedComponentInvalid(std::string displayName,
                                                                          std::filesystem::path path);

  Code errorCode() const { return code_; }
  const std::string& displayName() const { return displayName_; }
  int32_t exitStatus() const { return status_; }
  const std::filesystem::path& path() const { return path_; }

  std::string description() const override;
  bool operator==(const BundledGraphicsComponentInstallerError& other) const;

 private:
  explicit BundledGraphicsComponentInstallerError(Code code);
  Code code_;
  std::string displayName_;
  std::string expected_;
  std::string actual_;
  int32_t status_ = 0;
  std::filesystem::path path_;
};

namespace BundledGraphicsComponentInstaller {

// Copies what a component needs from the release folder into the staging folder.
using StageFiles = std::function<void(const std::filesystem::path& officialRoot, const std::filesystem::path& stagingRoot)>;

// The release-layout marker folders of a component id; absent for an unknown id.
std::optional<std::vector<std::string>> releaseMarkers(const std::string& componentID);

// The file the named variable points at, when it is set, not empty and exists.
std::optional<std::filesystem::path> bundledArchiveURL(const std::string& environmentKey);

// The digest of "<archive>.sha256" (its first word, when exactly 64 characters long),
// else `fallback`. The pinned digest stays authoritative outside development builds:
// there the side file is never read.
std::string packagedArchiveSHA256(const std::filesystem::path& archive, const std::string& fallback);
std::string packagedArchiveSHA256(const std::filesystem::path& archive, const std::string& fallback, bool developmentBuild);
bool isDevelopmentBuild();

// The upstream release folder inside an extraction folder: the folder itself or one of
// its entries, whichever alone carries every marker as a real folder. Throws the
// platform's corrupt-file error (NSCocoaErrorDomain 259) for an unknown id, no or
// several such folders; listing and attribute failures are thrown as they come.
std::filesystem::path archiveRoot(const std::filesystem::path& extractionFolder, const std::string& componentID);

// Unpacks with the host's tar, which detects the compression (gzip, xz, ...) from the
// data. A failure to start is thrown as is; a non-zero status is extractionFailed.
inline constexpr const char* kTarPath = "/usr/bin/bsdtar";
void extract(const std::filesystem::path& archive, const std::filesystem::path& folder, const std::string& displayName);

// Removes the destination (a failure there is ignored), then copies, folders recursively
// and links as links.
void copyReplacing(const std::filesystem::path& source, const std::filesystem::path& destination);

std::filesystem::path componentsRoot(const std::filesystem::path& runtimeRoot, const BundledGraphicsComponentMetadata& metadata);

// Holds the process-wide lock of one component in one runtime (keyed by its components
// folder). Recursive, so a caller that holds it across locate and install can call the
// install operations, which take it themselves.
class InstallLock {
 public:
  InstallLock(const std::filesystem::path& runtimeRoot, const std::string& componentsSubpath);
  InstallLock(const InstallLock&) = delete;
  InstallLock& operator=(const InstallLock&) = delete;

 private:
  std::shared_ptr<std::recursive_mutex> mutex_;
  std::unique_lock<std::recursive_mutex> hold_;
};

namespace detail {
// The install transaction over a validation that only answers whether a folder holds
// a valid copy (`stagedIsValid`) and one that takes the published folder
// (`acceptPublished`: false when it does not hold the metadata's version).
void installTransaction(const BundledGraphicsComponentMetadata& metadata, const std::filesystem::path& archive,
                        const std::filesystem::path& runtimeRoot, const std::optional<std::string>& expectedSHA256, Json::Date now,
                        const std::function<bool(const std::filesystem::path&)>& stagedIsValid, const StageFiles& stageFiles,
                        const std::function<bool(const std::filesystem::path&)>& acceptPublished);
}  // namespace detail

// Verifies (when a digest is given), unpacks, stages, records provenance, validates,
// publishes, validates again and prunes older versions; returns the published
// component. Throws BundledGraphicsComponentInstallerError, or the file error.
template <VersionedGraphicsComponent C>
C install(const BundledGraphicsComponentMetadata& metadata, const std::filesystem::path& archive, const std::filesystem::path& runtimeRoot,
          const std::optional<std::string>& expectedSHA256, Json::Date now,
          const std::function<std::optional<C>(const std::filesystem::path&)>& validate, const StageFiles& stageFiles) {
  std::optional<C> published;
  detail::installTransaction(
      metadata, archive, runtimeRoot, expectedSHA256, now,
      [&](const std::filesystem::path& folder) { return validate(folder).has_value(); }, stageFiles,
      [&](const std::filesystem::path& folder) {
        published = validate(folder);
        return published && std::string(published->version) == metadata.version;
      });
  return std::move(*published);
}

// Installs from `archive`, else from the archive the metadata's variable names, unless
// the installed copy (`locate`) already has the metadata's version. No archive: what
// `locate` finds. The install always receives a digest, so an archive that cannot be
// verified is never installed.
template <VersionedGraphicsComponent C>
std::optional<C> installIfAvailable(const BundledGraphicsComponentMetadata& metadata, const std::filesystem::path& runtimeRoot,
                                    const std::optional<std::filesystem::path>& archive,
                                    const std::optional<std::string>& expectedSHA256, Json::Date now,
                                    const std::function<std::optional<C>()>& locate,
                                    const std::function<std::optional<C>(const std::filesystem::path&)>& validate,
                                    const StageFiles& stageFiles) {
  InstallLock lock(runtimeRoot, metadata.componentsSubpath);
  const std::optional<std::filesystem::path> source = archive ? archive : bundledArchiveURL(metadata.archiveEnvironmentKey);
  if (!source) return locate();
  if (auto installed = locate(); installed && std::string(installed->version) == metadata.version) return installed;
  const std::string digest = expectedSHA256 ? *expectedSHA256
                                            : packagedArchiveSHA256(*source, metadata.expectedArchiveSHA256);
  return install<C>(metadata, *source, runtimeRoot, digest, now, validate, stageFiles);
}

}  // namespace BundledGraphicsComponentInstaller
}  // namespace kelmar::graphics::installers
