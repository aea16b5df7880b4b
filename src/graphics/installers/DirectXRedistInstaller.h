#pragma once
// The DirectX June 2010 redistributable in the Steam bottle: whether it is there (a
// probe of four of its DLLs in system32 and syswow64), Steam's own registry marker,
// the per-bottle attempt record, and the install that runs Steam's copy of DXSETUP.exe
// silently, at most three times per Wine runtime, never leaving its processes behind
// unconfirmed.
//
// The read-only side never throws: every failure becomes a value. The install runs
// inside the serialised launch preparation, so it takes no lock of its own.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "core/WineRuntimeLocating.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::graphics::installers::DirectXRedistInstaller {

using Path = std::filesystem::path;

inline constexpr std::array<std::string_view, 4> probeDLLs = {"d3dx9_43.dll", "d3dx11_43.dll", "d3dcompiler_43.dll",
                                                              "xinput1_3.dll"};
// Lower-case name prefixes of the files the redistributable writes ("d3dx10" has no
// underscore on purpose: it also covers d3dx10.dll).
inline constexpr std::array<std::string_view, 10> packageFilePrefixes = {
    "d3dx9_", "d3dx10", "d3dx11_", "d3dcompiler_", "d3dcsx_", "xinput1_", "xaudio2_", "x3daudio", "xactengine", "xapofx"};
// Relative to a Steam library folder.
inline constexpr std::string_view installerRelativePath =
    "steamapps/common/Steamworks Shared/_CommonRedist/DirectX/Jun2010/DXSETUP.exe";
// Relative to the bottle folder.
inline constexpr std::string_view stateRelativePath = "drive_c/windows/system32/.kelmar-directx-redist.json";
// Key names as Wine's registry files store them: lower case here, each separator two
// backslash characters.
inline constexpr std::string_view steamMarkerSection =
    "[software\\\\wow6432node\\\\valve\\\\steam\\\\apps\\\\commonredist\\\\directx\\\\jun2010]";
inline constexpr std::string_view steamMarkerValuePrefix = "\"dxsetup\"=dword:";
inline constexpr std::string_view steamRootRelativePath = "drive_c/Program Files (x86)/Steam";

inline constexpr std::uint16_t kMachineAMD64 = 0x8664;
inline constexpr std::uint16_t kMachineI386 = 0x014C;

// The verdict on one probe DLL.
enum class DLLKind { native, builtin, missing, invalid };
std::string_view rawValue(DLLKind kind);
std::optional<DLLKind> dllKindFromRawValue(std::string_view raw);

// Steam's own record of having run the redistributable, in the bottle's system.reg.
enum class SteamMarker { unreadable, absent, zero, set };
std::string_view rawValue(SteamMarker marker);
std::optional<SteamMarker> steamMarkerFromRawValue(std::string_view raw);

// The attempt record, one per bottle.
struct State {
  std::string runtimeIdentity;  // fileIdentity() of the Wine executable of the last attempt
  std::int64_t attempts = 0;    // runs started for that identity
  std::optional<std::int32_t> lastExitCode;
  std::optional<bool> cleanupPending;  // absent counts as not pending

  bool operator==(const State&) const = default;
};
// Keys as the fields; absent optionals left out.
nlohmann::json encode(const State& state);
// Requires runtimeIdentity and attempts; throws Json::DecodingError.
State decodeState(const nlohmann::json& json);
// The record at `url`, or absent when it cannot be read or decoded.
std::optional<State> readState(const Path& url);
// Compact JSON, written atomically (the folder is not created). False, with a failure
// log, when encoding or writing fails.
bool write(const State& state, const Path& url);
// <bottle>/drive_c/windows/system32/.kelmar-directx-redist.json
Path stateURL(const Path& steamPrefixURL);

struct Status {
  std::optional<std::string> installerPath;
  std::map<std::string, DLLKind> system32;  // probe DLL name to verdict
  std::map<std::string, DLLKind> syswow64;

  // Every probe DLL in both folders is native.
  bool isInstalled() const;
  bool operator==(const Status&) const = default;
};

// What the diagnostics package records of the redistributable.
struct DiagnosticsSnapshot {
  bool installerPresent = false;
  SteamMarker steamMarker = SteamMarker::absent;
  std::map<std::string, DLLKind> system32;
  std::map<std::string, DLLKind> syswow64;
  std::optional<std::int64_t> kelmarAttempts;
  std::optional<std::int32_t> kelmarLastExitCode;

  bool operator==(const DiagnosticsSnapshot&) const = default;
};
nlohmann::json encode(const DiagnosticsSnapshot& snapshot);
// Requires the first four keys; throws Json::DecodingError.
DiagnosticsSnapshot decodeDiagnosticsSnapshot(const nlohmann::json& json);

// `libraryURLs` absent: the bottle's Steam libraries (the Steam root first); empty: no
// installer is looked for.
Status status(const Path& steamPrefixURL, const std::optional<std::vector<Path>>& libraryURLs);
// The first library's installer that is a readable file.
std::optional<Path> installerURL(const std::vector<Path>& libraryURLs);
DLLKind dllKind(const Path& url, std::uint16_t machine);
// Never `unreadable`: the caller maps a failed read to it.
SteamMarker steamMarker(std::string_view systemRegistry);
DiagnosticsSnapshot diagnosticsSnapshot(const Path& steamPrefixURL);

// The Windows form of a path for programs run in the bottle: C: inside its drive_c,
// else Z: over the whole host path. Links are not resolved.
std::string windowsPath(const Path& url, const Path& steamPrefixURL);
// "<path>|<size>|<modification seconds since 1970>", -1 and -1.0 for what cannot be
// read. Only ever compared with strings this system wrote earlier.
std::string fileIdentity(const Path& url);
// No symbolic link among the redistributable's files in system32 and syswow64, and
// both folders (where they exist) could be listed; logs why not.
bool packageTargetsAreSafe(const Path& bottleURL);

// ---- Installation ----

// Technical text stays in the log; the description is the user's sentence.
class InstallationError : public Error {
 public:
  enum class Case { processesNotStopped };
  static constexpr std::string_view domain = "Kelmar.DirectXRedistInstaller.InstallationError";
  static InstallationError processesNotStopped();

  Case kase() const { return case_; }
  std::string description() const override;
  bool operator==(const InstallationError& other) const { return case_ == other.case_; }

 private:
  explicit InstallationError(Case c);
  Case case_;
};

inline constexpr std::string_view kInstallerSilentArgument = "/silent";
inline constexpr double kInstallerTimeLimitSeconds = 180;
inline constexpr double kShutdownTimeLimitSeconds = 12;
inline constexpr std::int64_t kMaximumAttempts = 3;
inline constexpr std::uint64_t kRedistDepotID = 228990;

// The replaceable Wine and process handling of one install; an empty function is the
// default: WineRunner::runMaintenance (no extra DLL overrides, the caller's stop token),
// WineRunner::shutdown with kShutdownTimeLimitSeconds, and the lingering-process
// clean-up over <runtimeDir>/steam-baseline and the bottle.
struct InstallSeams {
  // (bottle, arguments, runtime, time limit in seconds, stop) -> exit code
  std::function<std::int32_t(const std::string&, const std::vector<std::string>&, const core::WineRuntimeLocating&,
                             double, std::stop_token)>
      runMaintenance;
  // (bottle, runtime) -> code (unused; only an error matters)
  std::function<std::int32_t(const std::string&, const core::WineRuntimeLocating&)> shutdown;
  // (bottle folder) -> no process of the bottle or runtime is left
  std::function<bool(const Path&)> cleanup;
};

// The manifest lists the redistributable's depot in its "SharedDepots" block.
bool dependsOnRedist(std::string_view manifestText);
bool shouldInstall(bool hasDependentGame, const Status& status, const std::optional<State>& state,
                   const std::string& runtimeIdentity);

// Runs DXSETUP.exe /silent when a fully installed game needs the redistributable, the
// probe says it is missing, an installer is in a Steam library and attempts remain for
// this Wine runtime. Returns when nothing was needed, when it skipped, and after a run
// whose stop was confirmed (whatever its exit code). Throws CancellationError at its
// checkpoints (a cancelled run still has its stop confirmed first) and
// InstallationError::processesNotStopped when the stop cannot be confirmed; the record
// then keeps cleanupPending, and every later call confirms it first.
void installIfNeeded(const std::string& bottle, const Path& bottleURL,
                     const std::vector<library::SteamInstalledGame>& inventory,
                     const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop = {},
                     const InstallSeams& seams = {});

}  // namespace kelmar::graphics::installers::DirectXRedistInstaller
