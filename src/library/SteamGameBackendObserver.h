#pragma once
// What a game really ran on, learnt after the fact from the engine's own log inside the
// bottle (Unity's player log, Unreal's project log): the API the engine asked for or
// created, and whether DXVK announced itself there. Stateless; reads, never writes, and
// nothing fails outward: what cannot be read yields less.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/ObservedBackendRecord.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::library::SteamGameBackendObserver {

using Date = std::chrono::system_clock::time_point;

// Engine logs grow for as long as a game runs (a Player.log of hundreds of megabytes is
// common); every rule reads declarations, path lines and the DXVK banner, which engines
// write while starting, so only the head of a log is read.
inline constexpr std::size_t kLogReadLimit = 4 * 1024 * 1024;

// A closed range of time, both ends included.
struct RunWindow {
  Date lower;
  Date upper;
  bool contains(Date date) const { return lower <= date && date <= upper; }
};

std::optional<std::filesystem::path> driveCRoot(const std::vector<SteamInstalledGame>& games);
// The first kLogReadLimit bytes, decoded leniently (ill-formed UTF-8 becomes U+FFFD);
// a cut log loses its unfinished last line. Absent when the file cannot be read.
std::optional<std::string> readLog(const std::filesystem::path& url);
std::optional<Date> modificationDate(const std::filesystem::path& url);
ObservedGraphicsBackend backendFingerprint(std::string_view text);
std::optional<std::string> otherDriveLogRoot(const SteamInstalledGame& game);

// Unity.
struct UnityObservation {
  ObservedGraphicsAPI api;
  ObservedGraphicsBackend backend;
  EngineGraphicsDeclaration::Kind declarationKind;
  bool operator==(const UnityObservation&) const = default;
};
using OwnerMap = std::map<std::pair<std::string, std::string>, std::set<std::uint64_t>>;

std::map<std::uint64_t, ObservedBackendRecord> observeUnity(const std::vector<SteamInstalledGame>& inventory,
                                                             const std::filesystem::path& driveC, Date now);
std::vector<std::filesystem::path> unityPlayerLogs(const std::filesystem::path& driveC);
std::optional<UnityObservation> parseUnityPlayerLog(std::string_view text);
OwnerMap unityAppInfoOwners(const std::vector<SteamInstalledGame>& inventory);
std::optional<std::string> unityInstallDirName(std::string_view text);
// [company, product] from a Unity data folder's app.info: its first two non-empty lines.
std::optional<std::pair<std::string, std::string>> localLowFolder(const std::filesystem::path& dataDirectory);

// Unreal.
struct UnrealParse {
  ObservedGraphicsAPI api;
  ObservedGraphicsBackend backend;
  EngineGraphicsDeclaration::Kind declarationKind;
  bool operator==(const UnrealParse&) const = default;
};

std::map<std::uint64_t, ObservedBackendRecord> observeUnreal(
    const std::vector<SteamInstalledGame>& inventory, const std::optional<std::vector<SteamInstalledGame>>& projectPeers,
    const std::optional<std::vector<RunWindow>>& runWindows, Date now);
std::map<std::uint64_t, ObservedBackendRecord> observeUnreal(
    const std::vector<SteamInstalledGame>& inventory, const std::filesystem::path& driveC,
    const std::optional<std::vector<SteamInstalledGame>>& projectPeers,
    const std::optional<std::vector<RunWindow>>& runWindows, Date now);
std::optional<std::string> unrealProjectName(const std::filesystem::path& installURL);
std::vector<std::filesystem::path> unrealLogCandidates(const std::filesystem::path& install,
                                                       const std::filesystem::path& driveC, const std::string& project);
std::vector<std::filesystem::path> runLogs(const std::vector<std::filesystem::path>& logs, const std::string& project,
                                           const std::vector<RunWindow>& within);
std::optional<UnrealParse> parseUnrealLog(std::string_view text);
bool isOnlyProject(const std::string& project, const SteamInstalledGame& game,
                   const std::optional<std::vector<SteamInstalledGame>>& among);
bool unrealSourceIsUnambiguous(std::string_view text, const std::filesystem::path& logURL,
                               const std::filesystem::path& install, const std::optional<std::string>& otherDriveRoot,
                               bool projectAttributes);

// Both engines over the whole inventory; an Unreal record replaces a Unity one only
// when it is strictly newer.
std::map<std::uint64_t, ObservedBackendRecord> observe(const std::vector<SteamInstalledGame>& inventory, Date now);

}  // namespace kelmar::library::SteamGameBackendObserver
