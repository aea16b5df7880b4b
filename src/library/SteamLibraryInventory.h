#pragma once
// The Steam games installed in a bottle, read from Steam's own files inside it (the
// library list, one app manifest per app, the artwork cache). Reads only; every call
// reads the disk afresh.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "library/BottleDrives.h"

namespace kelmar::library {

struct SteamGameArtwork {
  std::optional<std::filesystem::path> iconURL;
  std::optional<std::filesystem::path> logoURL;
  std::optional<std::filesystem::path> headerURL;
  std::optional<std::filesystem::path> capsuleURL;
  std::optional<std::filesystem::path> heroURL;

  // Small list picture and detail banner.
  std::optional<std::filesystem::path> listArtworkURL() const;
  std::optional<std::filesystem::path> detailArtworkURL() const;
  bool operator==(const SteamGameArtwork&) const = default;
};

struct SteamInstalledGame {
  struct OtherDriveInstall {
    std::string windowsPath;
    bool operator==(const OtherDriveInstall&) const = default;
  };

  std::uint64_t appID = 0;
  std::string name;
  std::optional<std::string> installDir;
  std::filesystem::path libraryURL;
  std::filesystem::path manifestURL;
  std::optional<std::chrono::system_clock::time_point> lastPlayed;
  std::optional<std::int64_t> sizeOnDisk;
  SteamGameArtwork artwork;
  std::optional<std::string> buildID;
  std::optional<std::string> manifestLastUpdated;
  std::optional<std::string> lastOwner;
  std::optional<std::int64_t> stateFlags;
  std::optional<OtherDriveInstall> otherDriveInstall;
  std::optional<std::filesystem::path> steamPrefixURL;

  std::uint64_t id() const { return appID; }
  // libraryURL/steamapps/common/<installDir>, when installDir is not empty.
  std::optional<std::filesystem::path> installationURL() const;
  // The same as text, for readers that need no path object.
  std::optional<std::string> installationPathText() const;
  bool isFullyInstalled() const;
  bool isChangingOnDisk() const;
  bool isReadyForAnalysis() const { return isFullyInstalled() && !isChangingOnDisk(); }
  bool needsUpdateBeforeLaunch() const;
  bool operator==(const SteamInstalledGame&) const = default;
};

// The platform's file-reading errors that refreshing a manifest reports.
class SteamLibraryFileError : public Error {
 public:
  enum class Code : long { fileReadCorruptFile = 259, fileReadInapplicableStringEncoding = 261 };
  explicit SteamLibraryFileError(Code code);
  Code fileCode() const { return code_; }
  std::string description() const override;

 private:
  Code code_;
};

namespace SteamLibraryInventoryScanner {

// App IDs of Steam tools, never listed as games.
const std::set<std::uint64_t>& steamToolAppIDs();

// Installed games of the bottle, ordered by name (locale-aware, case-insensitive).
// Whatever cannot be read is skipped.
std::vector<SteamInstalledGame> scan(const std::filesystem::path& steamPrefixURL);

// The game re-read from its manifest with its known artwork; throws the read error, or
// SteamLibraryFileError when the manifest no longer describes the same app.
SteamInstalledGame refreshManifest(const SteamInstalledGame& game);

// One manifest's game, or absent when it names no usable app. `otherDriveInstall` and
// `steamPrefixURL` are left absent.
std::optional<SteamInstalledGame> parseAppManifest(std::string_view text, const std::filesystem::path& manifestURL,
                                                   const std::filesystem::path& libraryURL,
                                                   const std::filesystem::path& appCacheURL,
                                                   const std::filesystem::path& steamGamesURL,
                                                   const std::optional<SteamGameArtwork>& cachedArtwork);

SteamGameArtwork artwork(std::uint64_t appID, const std::filesystem::path& steamPrefixURL);
SteamGameArtwork artwork(std::uint64_t appID, const std::filesystem::path& appCacheURL,
                         const std::filesystem::path& steamGamesURL);

// The Steam root first, then the folders libraryfolders.vdf lists, without duplicates.
std::vector<std::filesystem::path> allLibraryURLs(const std::filesystem::path& steamPrefixURL);
std::vector<std::filesystem::path> libraryURLs(std::string_view libraryFoldersText,
                                               const std::filesystem::path& steamRoot,
                                               const std::filesystem::path& steamPrefixURL);

// The unescaped "path" values of the Steam root's libraryfolders.vdf, in file order.
std::vector<std::string> libraryFolderPaths(const std::filesystem::path& steamPrefixURL);

// The host folder of a Steam library path, or absent.
std::optional<std::filesystem::path> localURL(std::string_view steamPath,
                                              const std::filesystem::path& steamPrefixURL,
                                              const std::vector<BottleDrives::Drive>& drives);

std::filesystem::path steamRootURL(const std::filesystem::path& steamPrefixURL);

// The "path" values of a libraryfolders.vdf text; empty when it does not parse.
std::vector<std::string> pathValues(std::string_view libraryFoldersText);

// Whether an install folder name from a manifest stays inside steamapps/common: a
// relative path without "." or ".." components, drive letter or zero byte.
bool isContainedInstallDir(std::string_view installDir);

}  // namespace SteamLibraryInventoryScanner

// The path with "." and ".." resolved and no trailing slash, as URL standardisation
// gives it.
std::filesystem::path standardizedPath(const std::filesystem::path& path);
// standardizedPath's text, for readers that need no path object.
std::string standardizedPathText(std::string path);

// The user's locale-aware, case-insensitive order; the compare form is negative, zero or
// positive as a orders before, the same as, or after b.
bool localizedCaseInsensitiveLess(std::string_view a, std::string_view b);
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);
// A key of the same order: a < b as strings exactly where the compare form is negative.
// Sorting many names through their keys makes one key per name rather than one
// comparison per pair.
std::string localizedCaseInsensitiveSortKey(std::string_view text);
// A key of that order, as localizedCaseInsensitiveSortKey is of its own.
std::string localizedStandardSortKey(std::string_view text);

}  // namespace kelmar::library
