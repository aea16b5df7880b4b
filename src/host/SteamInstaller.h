#pragma once
// Installs the Windows edition of the Steam client into a bottle: fetches SteamSetup.exe
// once into <runtimeDir>/steam-installer/, installs the default fonts unless the caller
// already did, runs "SteamSetup.exe /S" in the bottle and checks that Steam.exe is there.
// The only state is a process-wide table of the latest attempt per bottle.
//
// The installer is Windows code run with the user's rights, so a file is run only when
// it is a plausible installer (a PE image of sane size): a cached file that is not is
// discarded and fetched again once, and a download that is not is refused, never cached.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "base/Error.h"
#include "core/RuntimeManifest.h"
#include "core/WineRuntimeLocating.h"
#include "host/FontInstaller.h"

namespace kelmar::net {
class URLSession;
}

namespace kelmar::host {

// Technical texts: they stay English.
class SteamInstallerError : public Error {
 public:
  enum class Case { downloadFailed, installFailed, steamExeNotFound };
  static constexpr std::string_view domain = "Kelmar.SteamInstallerError";
  static SteamInstallerError downloadFailed(std::string text);
  static SteamInstallerError installFailed(int32_t status);
  static SteamInstallerError steamExeNotFound(std::string path);

  Case kase() const { return case_; }
  const std::string& text() const { return text_; }  // downloadFailed, steamExeNotFound
  int32_t status() const { return status_; }          // installFailed
  std::string description() const override;
  bool operator==(const SteamInstallerError& other) const {
    return case_ == other.case_ && text_ == other.text_ && status_ == other.status_;
  }

 private:
  SteamInstallerError(Case c, std::string text, int32_t status);
  Case case_;
  std::string text_;
  int32_t status_ = 0;
};

namespace SteamInstaller {

using Path = std::filesystem::path;
using Date = std::chrono::system_clock::time_point;

inline constexpr const char* kCacheSubdir = "steam-installer";
inline constexpr const char* kCachedInstallerName = "SteamSetup.exe";
inline constexpr const char* kSteamExeRelativePath = "drive_c/Program Files (x86)/Steam/Steam.exe";
inline constexpr const char* kStagingFolder = "drive_c/kelmar-steam-setup";
// The user default that may name another HTTPS address for the installer.
inline constexpr const char* kInstallerURLKey = "kelmar.steamInstallerURL";
// Bounds of a plausible installer; the real one is a few megabytes.
inline constexpr uint64_t kMinimumInstallerBytes = 64 * 1024;
inline constexpr uint64_t kMaximumInstallerBytes = 256ull * 1024 * 1024;
// The installer run's time limit: a hung installer must not hang the start for ever.
inline constexpr double kInstallerTimeLimitSeconds = 600;

// The installer's download address: the user default kInstallerURLKey when it holds an
// https address, else the built-in one (the Steam client publisher's CDN).
std::string installerURL();

// The latest installation attempt of a bottle.
struct Attempt {
  Date startedAt;
  // "download_installer", "install_fonts", "run_installer", "installer_exited"
  std::string step;
  Date stepStartedAt;
  std::optional<int32_t> exitCode;  // only at "installer_exited"

  bool operator==(const Attempt&) const = default;
};
// Its JSON form is the diagnostics session's (diagnostics::SteamInstallAttempt), which
// carries it.

Path cachedInstallerURL(const Path& runtimeDir);
// The cached installer when its path is safe for Windows programs, else
// <bottle>/drive_c/kelmar-steam-setup/SteamSetup.exe.
Path installerRunURL(const Path& installer, const Path& bottleURL);
// A file at <bottle>/drive_c/Program Files (x86)/Steam/Steam.exe.
bool isInstalled(const Path& bottleURL);
// A copy of the bottle's latest attempt in this process, or absent. Any thread.
std::optional<Attempt> lastAttempt(const Path& bottleURL);

// Absent when `file` is a plausible installer, else why not.
std::optional<std::string> implausibleInstallerReason(const Path& file);

// The cached installer, fetched first when the cache lacks a plausible one. Throws
// SteamInstallerError::downloadFailed, the file system's errors, CancellationError.
Path ensureInstallerDownloaded(const Path& runtimeDir, std::stop_token stop = {});

// Installs Steam into bottle `bottle` and returns Steam.exe's path. `runtimeLocator`
// absent: the built-in RuntimeLocator over runtimeDir and manifest. `fontPreparation`
// present: the caller has installed the fonts. Throws WineError::bottleNotFound,
// SteamInstallerError, the font installer's, file system's and Wine layer's errors
// (WineError::timedOut when the installer outlives kInstallerTimeLimitSeconds),
// CancellationError.
Path install(const std::string& bottle, const Path& runtimeDir, const core::RuntimeManifest& manifest,
             const core::WineRuntimeLocating* runtimeLocator, const std::optional<FontInstallSummary>& fontPreparation,
             std::stop_token stop = {});

// The transport of the download (the shared session when null). For tests, which
// hand over a session that trusts their loopback server's certificate.
void setTransportForTesting(net::URLSession* session);

}  // namespace SteamInstaller

}  // namespace kelmar::host
