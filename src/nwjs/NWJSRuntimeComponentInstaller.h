#pragma once
// Puts the managed NW.js runtime into a bottle, once per policy, as a sealed folder
// (no write permission anywhere in its tree) whose tree and nw.exe digests are the
// policy's, from the component lock and the cached archive only; then reclaims the
// components the current one supersedes. Also the sealed layout of the managed root:
// install records beside the components and entry types read without following links.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/JsonFwd.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "steam/SteamBaselineProcessCleanup.h"
#include "steam/SteamProcessMonitor.h"
#include "steam/WineProcessScope.h"

namespace kelmar::core {
class WineRuntimeLocating;
}
namespace kelmar::recipes {
class CompatibilityRecipeExecutor;
struct CompatibilityRecipeManagedManifest;
}  // namespace kelmar::recipes

// The archive is outside input: every member's declared size counts against the
// unpacking bound before a byte of it is written. An install killed halfway leaves only
// its staging folder, which the next install of the bottle sweeps before staging anew.
namespace kelmar::nwjs::NWJSRuntimeComponentInstaller {

// Sealed layout.

// The record beside an installed component: the tree digest it was installed under.
struct InstallRecord {
  std::string componentTreeSHA256;
  bool operator==(const InstallRecord&) const = default;
};
// One object with the single key, no indentation.
std::string encode(const InstallRecord& record);
// Throws Json::DecodingError.
InstallRecord decodeInstallRecord(std::string_view bytes);

// <root>/.<directory>.install.json
std::filesystem::path installRecordURL(const std::filesystem::path& root, const std::string& directory);
// "directory", "file", "symlink", "other" or "absent", read without following a final
// link. Never fails.
std::string entryType(const std::filesystem::path& url);
// Takes the write permission off every entry of the tree (`recursive`) or off the entry
// itself, never following a link. Throws the file-write-unknown error (512).
void seal(const std::filesystem::path& url, bool recursive);
// Gives the owner write permission on the entry itself (not its contents). Throws the
// file-write-unknown error (512).
void unsealTop(const std::filesystem::path& url);
// Whether the entry's mode bits let anyone write it (the sealed test; it does not ask
// access(), which answers yes to root for any file).
bool hasWritePermission(const std::filesystem::path& url);
// A sealed tree is removed with core::SealedFolder::removeSealed.

// Outcomes.

struct Outcome {
  Json::Date at;
  std::string result;
  std::optional<std::int32_t> posixErrno;
  std::optional<std::string> destinationType;
  bool operator==(const Outcome&) const = default;
};
// Keys "at", "result", "posixErrno", "destinationType" (the last two left out when
// absent); "at" in ISO 8601 with fraction.
nlohmann::json encode(const Outcome& outcome);
Outcome decodeOutcome(const nlohmann::json& value);

// The last outcome recorded for the bottle in this process; the bottle path is
// standardised (no "." or "..", links not resolved) to key it.
std::optional<Outcome> lastOutcome(const std::filesystem::path& bottleURL);
void record(const Outcome& outcome, const std::filesystem::path& bottleURL);

// The POSIX error number in the error's chain of underlying errors, if any.
std::optional<std::int32_t> posixErrno(const std::exception_ptr& error);

// Reclaiming superseded components.

struct ReclaimContext {
  // Asked each time reclaim needs to know that Steam and every game of the bottle are
  // stopped.
  std::function<bool()> steamStopped;
  // Source of the managed recipe manifest and of the bottle's Steam accounts.
  std::function<recipes::CompatibilityRecipeManagedManifest()> loadManifest;
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path& bottle)> localConfigURLs;
  // The legacy built-in component's digest, for its folder when it has no record.
  std::string legacyTreeSHA256;
  // A folder's tree digest; absent when it cannot be computed. Default: the strict
  // directory digest.
  std::function<std::optional<std::string>(const std::filesystem::path&)> treeSHA256;

  // loadManifest and localConfigURLs from a recipe executor (which must outlive the
  // context), the strict tree digest.
  static ReclaimContext with(const recipes::CompatibilityRecipeExecutor& executor, std::function<bool()> steamStopped,
                             std::string legacyTreeSHA256);
};

// Removes superseded components of the managed root that nothing references, that
// still have the digest they were installed under, while Steam and its games are
// stopped and the current component is verified. Logs what it keeps; never throws.
void reclaimSuperseded(const NWJSRuntimeProfile::Layout& layout, const std::filesystem::path& current,
                       const std::string& currentTreeSHA256, const ReclaimContext& context);
bool isReferenced(const std::string& name, const recipes::CompatibilityRecipeManagedManifest& manifest,
                  const std::vector<std::string>& localConfigs);
bool isComponentName(const std::string& name);
// No Steam process of the bottle (and no uncertainty about one) and no other Windows
// program of the bottle running; absent rows count as running.
bool steamAndGamesStopped(const std::filesystem::path& bottleURL,
                          const std::optional<std::vector<steam::SteamProcessMonitor::ProcessRow>>& rows,
                          const std::function<std::optional<steam::WineProcessScope::Info>(int32_t)>& info =
                              steam::WineProcessScope::info,
                          const steam::SteamBaselineProcessCleanup::OpenFileLister& openFiles =
                              steam::SteamBaselineProcessCleanup::processOpenFileNames);

// Installing.

// The archive to unpack, or the refusal code that keeps it from being used.
struct ArchiveChoice {
  std::optional<std::filesystem::path> url;
  std::string refusal;
};
ArchiveChoice cachedArchiveURL(const std::filesystem::path& lockURL, const NWJSRuntimeProfile::PolicyID& policyID);

// Unpacking runs in-process and is bounded: at most this many bytes per byte of archive
// (plus a fixed allowance), and a deadline.
struct UnpackLimits {
  std::uint64_t bytesPerArchiveByte = 20;
  std::uint64_t fixedAllowance = 64ull * 1024 * 1024;
  std::chrono::steady_clock::duration timeLimit = std::chrono::minutes(10);
};
// Unpacks `archive` (any format libarchive reads, zip included) into the existing
// folder `into`, refusing absolute paths, ".." members and writes through links.
// Throws the file-read-unknown error (256) when the archive cannot be unpacked, the
// bound is passed or the deadline expires.
void unpack(const std::filesystem::path& archive, const std::filesystem::path& into, const UnpackLimits& limits = {});

// The staged install: true when the component is in place at the end ("installed" or
// "already_installed"). Never throws; every path records one outcome.
bool install(const std::filesystem::path& bottleURL, const NWJSRuntimeProfile::PolicyID& policyID,
             const std::filesystem::path& lockURL, const std::string& expectedTreeSHA256,
             const std::string& expectedExecutableSHA256, const ReclaimContext& reclaim,
             const UnpackLimits& limits = {});

// Installs or reseals the policy's managed NW.js component in the bottle from the
// application's component lock; true when it is in place at the end. Never throws.
bool installIfNeeded(const core::WineRuntimeLocating& runtime, const std::filesystem::path& bottleURL,
                     const NWJSRuntimeProfile::PolicyID& policyID);

}  // namespace kelmar::nwjs::NWJSRuntimeComponentInstaller
