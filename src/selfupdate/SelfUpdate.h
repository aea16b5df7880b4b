#pragma once
// The application's self-update framework. It reads an appcast feed (RSS with the
// widely used "sparkle" namespace attributes), picks the newest item whose build is
// newer than the running one, downloads it in the background, checks the package's
// EdDSA (Ed25519) signature against the public key from the bundle's information, and
// hands the verified package to the host's installer step, when the application quits
// or at once on request. The installer step of this host cannot install an
// application and reports so (SelfUpdateError::installUnsupported).
//
// The updater lives on the main thread; the network and the signature check run on
// worker threads, and every delegate callback arrives on the main thread.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "async/Clock.h"
#include "base/Error.h"
#include "net/URLSession.h"

namespace kelmar::selfupdate::SelfUpdate {

// The bundle information entry holding the base64 Ed25519 public key (32 bytes).
inline constexpr std::string_view kPublicEDKeyInfoKey = "SUPublicEDKey";
// The XML namespace of the appcast's own attributes and elements.
inline constexpr std::string_view kAppcastNamespace = "http://www.andymatuschak.org/xml-namespaces/sparkle";
// The longest appcast read; real feeds are a few kilobytes.
inline constexpr uint64_t kMaxAppcastBytes = 8ull << 20;
// The longest package read when its item states no length.
inline constexpr uint64_t kMaxPackageBytes = 4ull << 30;

struct AppcastItem {
  std::string title;
  // The build ("sparkle:version"), compared with the bundle's CFBundleVersion.
  std::string versionString;
  // The version shown to people ("sparkle:shortVersionString"); the build when absent.
  std::string displayVersionString;
  // The package (the enclosure's "url"); absent for an item that only informs.
  std::optional<std::string> fileURL;
  // The item's "link".
  std::optional<std::string> infoURL;
  std::optional<uint64_t> contentLength;
  // The package's signature ("sparkle:edSignature"), base64.
  std::optional<std::string> edSignature;

  bool operator==(const AppcastItem&) const = default;
};

class SelfUpdateError : public Error {
 public:
  enum class Case {
    missingPublicKey,     // the build carries no public key
    invalidPublicKey,     // the key is not base64 of 32 bytes
    invalidFeedURL,       // the feed address is not an http(s) address
    transportFailed,      // the request could not be made (detail: the transport's text)
    httpStatus,           // a non-2xx answer (status)
    malformedFeed,        // the feed is not a readable appcast (detail: why)
    missingSignature,     // the item has no signature
    signatureInvalid,     // the package does not match its signature
    packageUnreadable,    // the downloaded package cannot be read back
    installUnsupported,   // this host cannot install an application update
    tooLarge,             // the feed or the package is longer than its limit
  };

  static SelfUpdateError missingPublicKey();
  static SelfUpdateError invalidPublicKey();
  static SelfUpdateError invalidFeedURL(std::string url);
  static SelfUpdateError transportFailed(std::string detail);
  static SelfUpdateError httpStatus(long status);
  static SelfUpdateError malformedFeed(std::string detail);
  static SelfUpdateError missingSignature();
  static SelfUpdateError signatureInvalid();
  static SelfUpdateError packageUnreadable(std::string path);
  static SelfUpdateError installUnsupported();
  static SelfUpdateError tooLarge();

  Case kase() const { return case_; }
  const std::string& detail() const { return detail_; }
  long status() const { return status_; }
  // Technical English: these texts only reach the log.
  std::string description() const override;
  bool operator==(const SelfUpdateError& other) const {
    return case_ == other.case_ && detail_ == other.detail_ && status_ == other.status_;
  }

 private:
  SelfUpdateError(Case c, std::string detail, long status);
  Case case_;
  std::string detail_;
  long status_;
};

// The items of an appcast, in feed order; items without a build are left out.
// Throws SelfUpdateError::malformedFeed when the text is not XML or not an RSS feed.
std::vector<AppcastItem> parseAppcast(std::string_view xml);

// Orders builds part by part (parts separated by "."): two parts of digits compare as
// numbers, others as text, and a missing part counts as "0"; so "1.10" > "1.9",
// "412" > "411" and "1.0" == "1". Returns <0, 0 or >0.
int compareVersions(std::string_view a, std::string_view b);

// The newest item newer than `currentVersion`, if any.
std::optional<AppcastItem> bestUpdate(const std::vector<AppcastItem>& items, std::string_view currentVersion);

// The 32-byte key of its base64 text. Throws invalidPublicKey.
std::vector<unsigned char> decodePublicKey(std::string_view base64);

// True when `file` matches the base64 Ed25519 signature under the base64 public key.
// A signature that is not base64 of 64 bytes does not match. Throws invalidPublicKey or
// packageUnreadable.
bool verifySignature(const std::filesystem::path& file, std::string_view signatureBase64,
                     std::string_view publicKeyBase64);

// GET of an http(s) address (redirects followed) through `session`, the body of a 2xx
// answer of at most `maxBytes`. Throws SelfUpdateError (invalidFeedURL,
// transportFailed, httpStatus, tooLarge) or CancellationError.
std::string fetch(const std::string& url, std::stop_token stop = {}, uint64_t maxBytes = kMaxAppcastBytes,
                  net::URLSession& session = net::URLSession::shared());

// GET of an http(s) address into `destination` (created; must not exist), streamed to
// disk, at most `maxBytes`. On failure the file is removed and the error thrown as for
// fetch().
void download(const std::string& url, const std::filesystem::path& destination, std::stop_token stop = {},
              uint64_t maxBytes = kMaxPackageBytes, net::URLSession& session = net::URLSession::shared());

// The most bytes a package download of `item` takes: the length the appcast states,
// else kMaxPackageBytes.
uint64_t packageLimit(const AppcastItem& item);

// A downloaded, verified package waiting for installation.
struct ReadyUpdate {
  AppcastItem item;
  std::filesystem::path package;
};

// The host's installer step: checks the package against its signature once more and
// installs it. This host has no installer for application bundles, so after the check
// it throws installUnsupported (signatureInvalid when the package changed).
void installUpdate(const ReadyUpdate& update, std::string_view publicKeyBase64);

// What the updater asks of the application. Called on the main thread.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  // The feed address for this check.
  virtual std::string feedURLString() = 0;
  virtual void didFindValidUpdate(const AppcastItem& item) = 0;
  // The update is downloaded and verified; it will be installed when the application
  // quits, or now through `installImmediately`. Returns whether the application takes
  // charge of telling the user.
  virtual bool willInstallUpdateOnQuit(const AppcastItem& item, std::function<void()> installImmediately) = 0;
  // A cycle ended: nothing newer, a failure (`error`), or the update was dropped.
  virtual void didFinishUpdateCycle(std::exception_ptr error) = 0;
};

// What the updater asks of the application about showing updates itself. This host's
// framework has no update window of its own: an update that needs the user (an item
// without a package, or automatic downloads off) is announced through these and left
// to the application.
class UserDriverDelegate {
 public:
  virtual ~UserDriverDelegate() = default;
  virtual bool supportsGentleScheduledUpdateReminders() = 0;
  virtual bool standardShouldHandleShowingScheduledUpdate(const AppcastItem& item, bool immediateFocus) = 0;
  virtual void standardWillHandleShowingUpdate(bool handleShowingUpdate, const AppcastItem& item) = 0;
};

class Updater {
 public:
  virtual ~Updater() = default;
  virtual void setAutomaticallyChecksForUpdates(bool value) = 0;
  virtual void setAutomaticallyDownloadsUpdates(bool value) = 0;
  virtual void setUpdateCheckInterval(async::Seconds interval) = 0;
  // Throws SelfUpdateError when the updater cannot run (no or invalid public key).
  virtual void start() = 0;
  // Starts a check unless one runs or an update is already waiting.
  virtual void checkForUpdatesInBackground() = 0;
  // The application is quitting: a waiting update goes to the installer step (blocking).
  virtual void applicationWillTerminate() = 0;
};

struct Configuration {
  std::optional<std::string> publicEDKey;  // base64
  std::string hostVersion;                 // the running build
  std::filesystem::path downloadDirectory; // where packages are downloaded
};

// The main bundle's key and CFBundleVersion; downloads go to
// $XDG_CACHE_HOME (~/.cache)/<bundle identifier>/updates.
Configuration configurationFromMainBundle();

// The standard updater, not yet started. The delegates must outlive it.
std::unique_ptr<Updater> makeStandardUpdater(UpdaterDelegate& delegate, UserDriverDelegate& userDriver,
                                             Configuration configuration);

}  // namespace kelmar::selfupdate::SelfUpdate
