#pragma once
// WineMetalGL in a bottle: its two libraries in the Windows system folders and, per
// executable routed to it, the override "opengl32" = "native" under
// HKEY_CURRENT_USER\Software\Wine\AppDefaults\<executable>\DllOverrides. What the
// system set is listed in a hidden manifest in the bottle, saved before the import that
// creates it, so that only the system's own rows are ever taken back. The manifest may
// also claim the bottle-wide override, which is only ever taken back; the window in
// which it was in force is the global era.
//
// Registry changes go through caller-given export and import closures; the state the
// bottle stores is read from its user.reg. Every read-modify-write of the manifest
// (with the import between its two saves) holds one process-wide lock, so that the
// launch preparation and a game prepared while Steam runs never lose each other's
// entries.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "graphics/installers/WineMetalGLComponent.h"
#include "graphics/plans/GraphicsBackendLaunchRecord.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"

namespace kelmar::core {
class WineRuntimeLocating;
}

namespace kelmar::graphics::installers::WineMetalGLPrefix {

using Path = std::filesystem::path;
using Date = std::chrono::system_clock::time_point;
using Plans = std::vector<plans::GraphicsBackendPlan>;
using Names = std::set<std::string>;
using GlobalEra = plans::GraphicsBackendPlanStore::WineMetalGLGlobalEra;

inline constexpr std::string_view valueName = "opengl32";
// Relative to the bottle folder.
inline constexpr std::string_view kManifestRelativePath = "drive_c/windows/system32/.kelmar-winemetalgl.json";
inline constexpr std::string_view kUserRegistryRelativePath = "user.reg";
inline constexpr std::string_view kGlobalOverrideKeyPath = "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides";
// The override as written, and as user.reg and exports show it (compared ignoring case).
inline constexpr std::string_view kNative = "native";
inline constexpr std::string_view kQuotedNative = "\"native\"";
// 2026-12-03T00:00:00Z in Unix seconds: no global era starts earlier.
inline constexpr std::int64_t kGlobalEraStartUnixSeconds = 1796256000;

Date globalEraStart();
// The end of an era still in force: the latest date a Date holds.
Date distantFuture();

// HKEY_CURRENT_USER\Software\Wine\AppDefaults\<executable>\DllOverrides, the name unchanged.
std::string appDefaultsKeyPath(std::string_view executable);

// Whether the registry writer takes `executable` as part of its AppDefaults key path
// (core::WineRegistryFile::isWritableName). Names from game folders are checked before
// they reach the registry.
bool writableExecutableName(std::string_view executable);

// ---- the manifest

struct Manifest {
  bool global = false;  // the bottle-wide override is claimed by the system
  std::optional<std::vector<std::string>> executables;  // stored sorted ascending
  std::optional<Date> globalUntil;                      // when the bottle-wide override was taken back

  Names ownedExecutables() const;
  bool operator==(const Manifest&) const = default;
};

// {"executables":[...],"global":false,"globalUntil":<seconds since 2001-01-01>}; the
// optional keys only when present. Decoding requires "global" and throws
// Json::DecodingError.
nlohmann::json encode(const Manifest& manifest);
Manifest decodeManifest(const nlohmann::json& json);

Path manifestURL(const Path& bottleURL);
// The default manifest when the file cannot be read or does not decode. Never throws.
Manifest loadManifest(const Path& url);
// Creates the folder, writes pretty-printed with sorted keys, atomically. Throws.
void save(const Manifest& manifest, const Path& url);

// The Steam bottle: <bottles folder>/<Steam preset id>.
Path steamBottleURL();

// `global` true: from globalEraStart() to distantFuture(); otherwise, with globalUntil
// later than globalEraStart(), up to globalUntil; else nothing.
std::optional<GlobalEra> globalEra(const Path& bottleURL);
std::optional<GlobalEra> globalEra();

// ---- pure rules

// The executables a plan routes to WineMetalGL: none unless it recommends WineMetalGL
// and is capable of it; every analysed executable under a recipe naming WineMetalGL;
// otherwise its wineMetalGLExecutables.
std::vector<std::string> targets(const plans::GraphicsBackendPlan& plan, Date now);
// Every plan's targets, lowercased.
Names desiredExecutables(const Plans& plans, Date now);

struct ExecutableChanges {
  std::vector<std::string> write;   // get the override now, ascending
  std::vector<std::string> remove;  // lose the override now, ascending
  Names owned;                      // the owned set after the change
  bool operator==(const ExecutableChanges&) const = default;
};

// Desired and owned names (within `scope` when given) against the "opengl32" rows of
// user.reg: an absent row of a desired name is written and owned, a native one owned
// as it is, any other value left alone and not owned; an owned name no longer desired
// is deleted where it is absent or native and no longer owned in every case. A name
// the registry writer refuses is neither written nor owned.
ExecutableChanges executableChanges(const Names& desired, const std::optional<Names>& scope, const Names& owned,
                                    std::string_view userRegistry);

// Whether the override could be placed for every named executable: false for no names
// and when any of them holds an "opengl32" override other than native.
bool canApply(const std::vector<std::string>& executables, std::string_view userRegistry);

// ---- the bottle

// user.reg as UTF-8 (invalid bytes replaced); the empty text when unreadable.
std::string userRegistry(const Path& bottleURL);
std::string steamPrefixUserRegistry();

// opengl32.dll and winemetalgl.dll both exist in system32 (nothing else is checked).
bool filesPresent(const Path& bottleURL);

// Copies the forwarder opengl32.dll and winemetalgl.dll of each architecture into
// system32 (x86_64-windows) and syswow64 (i386-windows), where those folders exist,
// writing only what differs. False when a source cannot be read or a write fails
// (logged as "Install WineMetalGL into the prefix"). Never throws.
bool installFiles(const WineMetalGLComponent& component, const Path& bottleURL);

// Exports a key as .reg text (absent when missing); imports .reg text and returns its
// exit status. Both may throw (CancellationError when cancelled).
using ExportOperation = std::function<std::optional<std::string>(const std::string& keyPath)>;
using ImportOperation = std::function<std::int32_t(const std::string& content)>;

// The live data of the bottle-wide "opengl32" value, or nothing. Throws the capture's errors.
std::optional<std::string> liveValue(const ExportOperation& exportKey);

// Drops the manifest's claim on the bottle-wide override (setting globalUntil to now),
// deleting the value first while it still holds native, and confirming the deletion by
// exporting the key again. Throws RegistryDefaults::Failure (importFailed,
// readBackMismatch; the manifest then unchanged), the closures' and file errors.
void takeBackGlobal(const Path& bottleURL, const ExportOperation& exportKey, const ImportOperation& importer, Date now);

// Brings the per-executable rows in line with `desired` (within `scope` when given),
// saving the owned list with every row about to be written before the import. Refused
// names are skipped with a failure line. Returns the owned set after the change. Throws
// RegistryDefaults::Failure::importFailed (the manifest then keeps the list saved
// before the import), the importer's and file errors.
Names reconcileExecutables(const Names& desired, const std::optional<Names>& scope, const Path& bottleURL,
                           const ImportOperation& importer);

// Wine's registry export and import for the named bottle.
struct RegistryAccess {
  ExportOperation exportKey;
  ImportOperation importer;
};
RegistryAccess registryAccess(const std::string& bottle, const core::WineRuntimeLocating& locator,
                              std::stop_token stop = {});

// At every Steam launch preparation: removes a withdrawn component, installs the chosen
// copy's libraries, takes back the bottle-wide override and reconciles the whole
// bottle's rows (every owned row is taken back while the libraries are not in place).
// The owned set, or nothing when the reconcile failed. Throws only CancellationError;
// other failures are logged ("Take back the global WineMetalGL value", "Reconcile
// WineMetalGL in the prefix").
std::optional<Names> apply(const baseline::SteamBaselineRuntimeLayout* runtime, const std::string& bottle,
                           const Path& bottleURL, const core::WineRuntimeLocating& locator, const Plans& plans,
                           Date now, std::stop_token stop = {});
std::optional<Names> apply(const baseline::SteamBaselineRuntimeLayout* runtime, const Path& bottleURL,
                           const Plans& plans, Date now, const RegistryAccess& registry,
                           const WineMetalGLComponentLocator::Release& release, std::stop_token stop = {});

// One game about to start while Steam runs: only its rows change, nothing is installed
// or removed. True when it has targets and every one of them now carries the override.
// Never throws; failures are logged as "Apply WineMetalGL for a game in session".
bool applyLive(const plans::GraphicsBackendPlan& plan, const Plans& plans,
               const baseline::SteamBaselineRuntimeLayout* runtime, const std::string& bottle, const Path& bottleURL,
               const core::WineRuntimeLocating& locator, Date now, std::stop_token stop = {});
bool applyLive(const plans::GraphicsBackendPlan& plan, const Plans& plans,
               const baseline::SteamBaselineRuntimeLayout* runtime, const Path& bottleURL, Date now,
               const ImportOperation& importer, const WineMetalGLComponentLocator::Release& release);

// The prepared-profile record of a WineMetalGL launch.
plans::GraphicsBackendLaunchRecord launchRecord(const plans::GraphicsBackendPlan& plan, plans::GraphicsBackend backend,
                                                const std::vector<std::string>& executables, Date now);

}  // namespace kelmar::graphics::installers::WineMetalGLPrefix
