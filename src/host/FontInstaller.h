#pragma once
// The bottle's CJK and emoji fonts. Pinned archives are brought into a font cache
// shared by all bottles (from the cache itself, a local file, the service's mirror or
// upstream, each checked by SHA-256), unpacked in a staging folder, copied flat into
// drive_c/windows/Fonts, completed with the "Microsoft YaHei" alias and the registry
// substitutes, and recorded in a marker so a later run skips them.
//
// Everything blocks the calling worker thread and stops at its next check when `stop`
// is requested, throwing CancellationError. Callers must not run two font steps for
// one bottle, or with one cache folder, at the same time.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/URL.h"
#include "base/Error.h"
#include "core/WineRuntimeLocating.h"
#include "host/FontPreparationEvidence.h"

namespace kelmar::host {

using Path = std::filesystem::path;

struct FontArchiveSpec {
  std::string name;         // marker key, failure key, unpack folder, first word of messages
  net::URL downloadURL;  // upstream https, or a file URL
  std::string sha256;       // 64 hexadecimal digits, either case

  bool operator==(const FontArchiveSpec&) const = default;
};

struct FontInstallSummary {
  std::vector<std::string> installedArchives;
  std::map<std::string, std::string> failures;  // archive name or "font-substitutes" -> message
  // Archives this build pins no digest for: never downloaded, never marked installed.
  std::vector<std::string> notConfiguredArchives;

  bool isComplete() const { return failures.empty(); }
  bool operator==(const FontInstallSummary&) const = default;
};

class FontInstallerError : public Error {
 public:
  enum class Case { downloadFailed, sha256Mismatch, unpackFailed, noFontsFound, registryImportFailed };

  static FontInstallerError downloadFailed(std::string message);
  static FontInstallerError sha256Mismatch(std::string name, std::string expected, std::string actual);
  static FontInstallerError unpackFailed(std::string name, std::string detail);
  static FontInstallerError noFontsFound(std::string name);
  static FontInstallerError registryImportFailed(int32_t status);

  Case kase() const { return case_; }
  // The message, archive name or nothing, by case.
  const std::string& text() const { return text_; }
  const std::string& expected() const { return expected_; }  // sha256Mismatch
  const std::string& actual() const { return actual_; }      // sha256Mismatch
  const std::string& detail() const { return detail_; }      // unpackFailed
  int32_t status() const { return status_; }                 // registryImportFailed

  std::string description() const override;
  bool operator==(const FontInstallerError& other) const {
    return case_ == other.case_ && text_ == other.text_ && expected_ == other.expected_ && actual_ == other.actual_ &&
           detail_ == other.detail_ && status_ == other.status_;
  }

 private:
  FontInstallerError(Case c, std::string text, std::string expected, std::string actual, std::string detail,
                     int32_t status);
  Case case_;
  std::string text_;
  std::string expected_;
  std::string actual_;
  std::string detail_;
  int32_t status_;
};

namespace FontInstaller {

using Substitutes = std::map<std::string, std::string>;
using PreparationProgress = std::function<void(const FontPreparationEvidence&)>;

// ---- archives and the font cache

// NotoSansSC (a zip of OpenType fonts) and TwemojiMozilla (one TrueType file).
const std::vector<FontArchiveSpec>& defaultArchives();
// <runtimeDir>/font-cache
Path cacheDir(const Path& runtimeDir);
// The last component of the download address's path, decoded; empty when there is none
// (or it could name something other than a file in the cache).
std::string archiveFileName(const FontArchiveSpec& archive);
// <cacheDir>/<archiveFileName>, or <cacheDir>/<name>.archive when that is empty.
Path cachedArchiveURL(const FontArchiveSpec& archive, const Path& cacheDir);
// <apiBaseURL>/v1/app/fonts/<archiveFileName>
net::URL mirrorURL(const FontArchiveSpec& archive, const net::URL& apiBaseURL);

// Whether the build pins a digest for `archive` (64 hexadecimal digits). Without one
// no source could ever be accepted, so the archive is not fetched at all.
bool hasPinnedDigest(const FontArchiveSpec& archive);
// The verified cached file of `archive`: the cache when its digest matches, else the
// local file for a file URL, else the mirror (when a base URL is given) and upstream
// in turn. Throws the cache folder's creation error, a local file's read error,
// FontInstallerError (downloadFailed with every attempt's note, sha256Mismatch for a
// local file) or CancellationError.
Path downloadArchive(const FontArchiveSpec& archive, const Path& cacheDir,
                     const std::optional<net::URL>& mirrorAPIBaseURL, FontPreparationTracker& observation,
                     std::stop_token stop = {});
// The file at `destination` checked against the archive's digest; a wrong file is
// deleted and sha256Mismatch thrown.
Path verifyChecksum(const FontArchiveSpec& archive, const Path& destination, std::stop_token stop = {});
// The text kept in FontInstallSummary::failures.
std::string errorMessage(const std::exception_ptr& error);

// ---- registry substitutes

inline constexpr const char* kSubstitutesFailureKey = "font-substitutes";
inline constexpr int kSubstitutesMarkerRevision = 4;
inline constexpr const char* kCJKFontFamily = "Noto Sans SC";
inline constexpr const char* kEmojiFontFile = "Twemoji.Mozilla.ttf";

// Eight Windows families, each standing in as "Noto Sans SC".
const Substitutes& defaultSubstitutes();
// "PingFang SC" when the host has exactly that family, else "Hiragino Sans GB".
std::string preferredCJKFamily(const std::set<std::string>& availableFamilies);
std::string preferredCJKFamily();  // of the host's current list
// The table with every "Noto Sans SC" turned into the host family.
Substitutes replacements(const Substitutes& substitutes, const std::string& cjkFamily);
Path substitutesMarkerURL(const Path& bottleURL);
bool isSubstituteMarkerCurrent(const Path& bottleURL, const Substitutes& substitutes);
void writeSubstitutesMarker(const Path& bottleURL, const Substitutes& substitutes, std::stop_token stop = {});
// The REGEDIT4 text the import is given (the host family as chosen now).
std::string substitutesRegistryContent(const Substitutes& substitutes, const Path& bottleURL,
                                       const std::string& cjkFamily);
// Imports the text for a non-empty table. Throws the import's errors,
// FontInstallerError::registryImportFailed for a non-zero status, the registry writer's
// refusal of unsafe names, CancellationError.
void applySubstitutes(const Substitutes& substitutes, const std::string& bottle, const Path& bottleURL,
                      const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop = {});
// The installer's step: skipped for an empty table or (unless forced) a current
// marker; a failure lands in `summary` under "font-substitutes". Throws only
// CancellationError.
void applySubstitutesIfNeeded(const Substitutes& substitutes, const std::string& bottle, const Path& bottleURL,
                              const core::WineRuntimeLocating& runtimeLocator, bool force, FontInstallSummary& summary,
                              std::stop_token stop = {});
// Always rewrites the entries and the marker. Throws the bottle's BottleError,
// CancellationError.
FontInstallSummary refreshSubstitutes(const std::string& bottle, const core::WineRuntimeLocating& runtimeLocator,
                                      const Substitutes& substitutes, std::stop_token stop = {});

// ---- the installer

// What the installed marker says: absent without a file, the names it lists, or the
// empty set for a file that cannot be read.
std::optional<std::set<std::string>> installedArchiveNames(const Path& bottleURL);
Path installedMarkerURL(const Path& bottleURL);
bool isFontFile(const Path& file);
// The design's `tar -xf`, which reads zip archives too: the host's bsdtar. Archive
// entries cannot leave the folder (no "..", absolute names or writes through links).
inline constexpr std::string_view kTarPath = "/usr/bin/bsdtar";
void unpack(const Path& archive, const std::string& fontName, const Path& folder);
// The font files below `folder` (hidden entries and links left out), in the order file
// browsers use for their names.
std::vector<Path> fontFiles(const Path& folder);
// Flat into `fontsFolder`; a later file with an earlier one's name replaces it.
void copy(const std::vector<Path>& fontFiles, const Path& fontsFolder, std::stop_token stop = {});
// Runs a program to its end with its output discarded; returns the status. Absent
// environment: the application's own. Throws WineError when it cannot start.
int32_t runProcessSync(const Path& executable, const std::vector<std::string>& arguments,
                       const std::optional<std::map<std::string, std::string>>& environment);

// Fonts for a bottle, once per archive; see the header comment. Archives without a
// pinned digest are passed over with one log line and listed in the summary's
// notConfiguredArchives; the run's evidence then ends "notConfigured" unless something
// failed. Throws only when the
// run cannot go on (cancellation, a missing bottle, Fonts or staging folder that
// cannot be made, a marker that cannot be written); archive failures come back in
// the summary.
FontInstallSummary installFonts(const std::string& bottle, const core::WineRuntimeLocating& runtimeLocator,
                                const Path& cacheDir, const std::vector<FontArchiveSpec>& archives,
                                const Substitutes& substitutes, const std::optional<net::URL>& mirrorAPIBaseURL,
                                const PreparationProgress& preparationProgress = {}, std::stop_token stop = {});

}  // namespace FontInstaller
}  // namespace kelmar::host
