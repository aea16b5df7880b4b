#include "host/SteamInstaller.h"

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>

#include "account/KelmarServiceConfiguration.h"
#include "async/Cancellation.h"
#include "base/OutsideFile.h"
#include "base/Uuid.h"
#include "core/AppPaths.h"
#include "core/BottleManager.h"
#include "core/RuntimeLocator.h"
#include "core/WineBottleRuns.h"
#include "core/WineError.h"
#include "net/URL.h"
#include "net/URLSession.h"
#include "platform/UserDefaults.h"

namespace kelmar::host {

namespace fs = std::filesystem;

SteamInstallerError::SteamInstallerError(Case c, std::string text, int32_t status)
    : Error(domain, static_cast<long>(c)), case_(c), text_(std::move(text)), status_(status) {}

SteamInstallerError SteamInstallerError::downloadFailed(std::string text) {
  return SteamInstallerError(Case::downloadFailed, std::move(text), 0);
}
SteamInstallerError SteamInstallerError::installFailed(int32_t status) {
  return SteamInstallerError(Case::installFailed, {}, status);
}
SteamInstallerError SteamInstallerError::steamExeNotFound(std::string path) {
  return SteamInstallerError(Case::steamExeNotFound, std::move(path), 0);
}

std::string SteamInstallerError::description() const {
  switch (case_) {
    case Case::downloadFailed:
      return "Failed to download Steam installer: " + text_;
    case Case::installFailed:
      return "Steam installer exited with non-zero status: " + std::to_string(status_);
    case Case::steamExeNotFound:
      return "Steam.exe missing after install at: " + text_;
  }
  return {};
}

namespace SteamInstaller {

namespace {

// The Steam client publisher's public download host; the user default may name another.
constexpr const char* kBuiltInInstallerURL = "https://cdn.akamai.steamstatic.com/client/installer/SteamSetup.exe";

std::mutex attemptLock;
std::map<std::string, Attempt>& attempts() {
  static std::map<std::string, Attempt>& table = *new std::map<std::string, Attempt>();
  return table;
}

std::atomic<net::URLSession*> transportOverride{nullptr};

net::URLSession& transport() {
  net::URLSession* session = transportOverride.load();
  return session != nullptr ? *session : net::URLSession::shared();
}

// "." and ".." resolved and no trailing separator, so the spellings of one folder share a key.
std::string bottleKey(const Path& bottleURL) {
  Path normal = bottleURL.lexically_normal();
  std::string text = normal.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

void enter(const std::string& step, const Path& bottleURL, std::optional<int32_t> exitCode = std::nullopt) {
  const Date now = std::chrono::system_clock::now();
  std::lock_guard lock(attemptLock);
  auto& table = attempts();
  const std::string key = bottleKey(bottleURL);
  Date startedAt = now;
  if (step != "download_installer") {
    if (auto it = table.find(key); it != table.end()) startedAt = it->second.startedAt;
  }
  table[key] = Attempt{startedAt, step, now, exitCode};
}

void removeQuietly(const Path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

uint32_t littleEndian32(const unsigned char* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

void download(const Path& destination, std::stop_token stop) {
  const Path temporary =
      destination.parent_path() / ("." + std::string(kCachedInstallerName) + ".download-" + Uuid::random());
  struct Cleanup {
    Path path;
    bool keep = false;
    ~Cleanup() {
      if (!keep) removeQuietly(path);
    }
  } cleanup{temporary};

  net::URLSessionResponse response;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw SteamInstallerError::downloadFailed("cannot write " + temporary.string());
    net::URLRequest request;
    request.url = installerURL();
    // An installer larger than this is not one; the transfer stops instead of filling the disk.
    request.maxBodyBytes = kMaximumInstallerBytes;
    try {
      response = transport().stream(
          request, [&out](std::string_view piece) { out.write(piece.data(), static_cast<std::streamsize>(piece.size())); },
          stop);
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception&) {
      throw SteamInstallerError::downloadFailed(localizedDescription(std::current_exception()));
    }
    out.flush();
    if (!out) throw SteamInstallerError::downloadFailed("cannot write " + temporary.string());
  }
  if (response.http && (response.http->statusCode < 200 || response.http->statusCode > 299)) {
    throw SteamInstallerError::downloadFailed("HTTP " + std::to_string(response.http->statusCode));
  }
  if (auto reason = implausibleInstallerReason(temporary)) {
    throw SteamInstallerError::downloadFailed("the download is not a Windows installer (" + *reason + ")");
  }
  std::error_code moveError;
  fs::rename(temporary, destination, moveError);
  if (moveError) throw SteamInstallerError::downloadFailed("move failed: " + moveError.message());
  cleanup.keep = true;
}

}  // namespace

std::string installerURL() {
  if (auto configured = platform::UserDefaults::standard().string(kInstallerURLKey)) {
    auto url = net::URL::parse(*configured);
    if (url && url->scheme() == "https") return *configured;
  }
  return kBuiltInInstallerURL;
}

Path cachedInstallerURL(const Path& runtimeDir) { return runtimeDir / kCacheSubdir / kCachedInstallerName; }

Path installerRunURL(const Path& installer, const Path& bottleURL) {
  if (!core::AppPaths::needsDotFreeAlias(installer)) return installer;
  return bottleURL / kStagingFolder / kCachedInstallerName;
}

bool isInstalled(const Path& bottleURL) {
  std::error_code ignored;
  return fs::is_regular_file(bottleURL / kSteamExeRelativePath, ignored);
}

std::optional<Attempt> lastAttempt(const Path& bottleURL) {
  std::lock_guard lock(attemptLock);
  auto& table = attempts();
  auto it = table.find(bottleKey(bottleURL));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> implausibleInstallerReason(const Path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return "not a file";
  const uint64_t size = fs::file_size(file, error);
  if (error) return "unreadable";
  if (size < kMinimumInstallerBytes) return std::to_string(size) + " bytes is too small";
  if (size > kMaximumInstallerBytes) return std::to_string(size) + " bytes is too large";
  const auto opened = OutsideFile::open(file, kMaximumInstallerBytes);
  const auto head = opened ? opened->head(64) : std::nullopt;
  if (!head || head->size() < 64) return "unreadable";
  unsigned char dos[64];
  std::memcpy(dos, head->data(), sizeof dos);
  if (dos[0] != 'M' || dos[1] != 'Z') return "no MZ header";
  const uint32_t peOffset = littleEndian32(dos + 0x3C);
  if (peOffset < sizeof(dos) || uint64_t(peOffset) + 24 > size) return "no PE header";
  const auto header = opened->read(peOffset, 24);
  if (!header || header->size() < 24) return "no PE header";
  unsigned char pe[24];
  std::memcpy(pe, header->data(), sizeof pe);
  if (std::memcmp(pe, "PE\0\0", 4) != 0) return "no PE signature";
  const uint16_t characteristics = uint16_t(pe[22] | pe[23] << 8);
  constexpr uint16_t kExecutableImage = 0x0002, kDLL = 0x2000;
  if (!(characteristics & kExecutableImage) || (characteristics & kDLL)) return "not a program";
  return std::nullopt;
}

Path ensureInstallerDownloaded(const Path& runtimeDir, std::stop_token stop) {
  const Path cached = cachedInstallerURL(runtimeDir);
  std::error_code error;
  if (fs::exists(cached, error)) {
    if (!implausibleInstallerReason(cached)) return cached;
    // A damaged cache is dropped and fetched once more; the download itself is checked.
    fs::remove_all(cached);
  }
  fs::create_directories(cached.parent_path());
  download(cached, stop);
  return cached;
}

Path install(const std::string& bottle, const Path& runtimeDir, const core::RuntimeManifest& manifest,
             const core::WineRuntimeLocating* runtimeLocator, const std::optional<FontInstallSummary>& fontPreparation,
             std::stop_token stop) {
  async::throwIfCancelled(stop);
  Path bottleURL;
  try {
    bottleURL = core::BottleManager::requireExistingURL(bottle);
  } catch (const core::BottleError& e) {
    if (e.kase() == core::BottleError::Case::notFound) throw core::WineError::bottleNotFound(bottle);
    throw;
  }

  enter("download_installer", bottleURL);
  const Path installer = ensureInstallerDownloaded(runtimeDir, stop);

  std::optional<core::RuntimeLocator> builtIn;
  if (runtimeLocator == nullptr) {
    builtIn.emplace(runtimeDir, manifest);
    runtimeLocator = &*builtIn;
  }

  if (!fontPreparation) {
    enter("install_fonts", bottleURL);
    FontInstaller::installFonts(bottle, *runtimeLocator, FontInstaller::cacheDir(runtimeDir),
                                FontInstaller::defaultArchives(), FontInstaller::defaultSubstitutes(),
                                account::KelmarServiceConfiguration::current().apiBaseURL, {}, stop);
  }
  async::throwIfCancelled(stop);

  const Path runURL = installerRunURL(installer, bottleURL);
  const Path runFolder = runURL.parent_path();
  const bool staged = runURL != installer;
  struct StagingCleanup {
    bool active;
    Path folder;
    ~StagingCleanup() {
      if (active) removeQuietly(folder);
    }
  } stagingCleanup{staged, runFolder};
  if (staged) {
    removeQuietly(runFolder);
    fs::create_directories(runFolder);
    fs::copy_file(installer, runURL, fs::copy_options::overwrite_existing);
  }

  enter("run_installer", bottleURL);
  const int32_t status = core::WineRunner::run(bottle, {runURL.string(), "/S"}, *runtimeLocator, false,
                                               core::WineRunner::CommandPurpose::maintenance, stop,
                                               kInstallerTimeLimitSeconds);
  enter("installer_exited", bottleURL, status);
  if (status != 0) throw SteamInstallerError::installFailed(status);

  const Path steamExe = bottleURL / kSteamExeRelativePath;
  if (!isInstalled(bottleURL)) throw SteamInstallerError::steamExeNotFound(steamExe.string());
  return steamExe;
}

void setTransportForTesting(net::URLSession* session) { transportOverride.store(session); }

}  // namespace SteamInstaller

}  // namespace kelmar::host
