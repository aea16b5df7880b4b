#pragma once
// Wine Mono as a component of the baseline runtime: the installed release inside
// <runtime root>/components/winemono, the version the runtime's mscoree.dll asks for,
// and the symbolic links that make the release visible to Wine, in the runtime
// (<Wine root>/share/wine/mono) and, where a dotted path needs it, in a bottle
// (drive_c/windows/mono/mono-2.0). A link is replaced only when it is absent or points
// into the components folder, and always in one step (a temporary link renamed over it).
//
// This library sits below the graphics component installers, which link Wine Mono while
// they install; it therefore uses only the record's inline accessors.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/JsonFwd.h"
#include "components/RuntimeComponentLock.h"
#include "graphics/installers/archive/BundledGraphicsComponentInstaller.h"

namespace kelmar::baseline {

class SteamBaselineRuntimeLayout;

struct WineMonoComponent {
  std::string version;           // e.g. "10.4.1"
  std::filesystem::path rootURL;  // the release folder that holds the Mono folder

  // <rootURL>/wine-mono-<version>
  std::filesystem::path monoDirectoryURL() const { return rootURL / ("wine-mono-" + version); }
  bool operator==(const WineMonoComponent&) const = default;
};

namespace WineMonoComponentLocator {

inline constexpr const char* kComponentsSubpath = "components/winemono";
inline constexpr const char* kMonoFolderPrefix = "wine-mono-";
// Inside the Mono folder, in this order.
inline const std::vector<std::string> kRequiredFiles = {"bin/libmono-2.0-x86.dll", "bin/libmono-2.0-x86_64.dll"};

struct LinkResult {
  enum class Kind { versionMismatch, linked, alreadyLinked, skipped, occupied };
  Kind kind = Kind::skipped;
  // versionMismatch only: the version mscoree.dll asks for, absent when it names none.
  std::optional<std::string> expected;

  static LinkResult versionMismatch(std::optional<std::string> expected) { return {Kind::versionMismatch, std::move(expected)}; }
  static LinkResult linked() { return {Kind::linked, std::nullopt}; }
  static LinkResult alreadyLinked() { return {Kind::alreadyLinked, std::nullopt}; }
  static LinkResult skipped() { return {Kind::skipped, std::nullopt}; }
  static LinkResult occupied() { return {Kind::occupied, std::nullopt}; }
  bool operator==(const LinkResult&) const = default;
};

// <runtime root>/components/winemono
std::filesystem::path componentsDirectory(const SteamBaselineRuntimeLayout& runtime);
// Two levels above the runtime's wine file.
std::filesystem::path wineRoot(const SteamBaselineRuntimeLayout& runtime);
// <Wine root>/share/wine/mono
std::filesystem::path dataDirectoryLinkURL(const std::filesystem::path& wineRoot);
// <bottle>/drive_c/windows/mono/mono-2.0
std::filesystem::path prefixLinkURL(const std::filesystem::path& bottle);

// The release in one folder: exactly one "wine-mono-<version>" entry holding both
// required files; else absent. Never fails.
std::optional<WineMonoComponent> component(const std::filesystem::path& folder);
// The first release among the visible entries of the components folder. Never fails.
std::optional<WineMonoComponent> installed(const SteamBaselineRuntimeLayout* runtime);

// The version <Wine root>/lib/wine/x86_64-windows/mscoree.dll names; absent when
// unreadable or when it names none.
std::optional<std::string> expectedVersion(const std::filesystem::path& wineRoot);
// The digits and dots after the first UTF-16LE "\wine-mono-".
std::optional<std::string> expectedVersionInMscoree(std::span<const uint8_t> bytes);

// Throw only when the link's folder, the temporary link or the rename fails.
LinkResult linkIntoRuntime(const SteamBaselineRuntimeLayout& runtime);
LinkResult linkIntoPrefix(const std::filesystem::path& bottle, const SteamBaselineRuntimeLayout& runtime);

// The one-step replacement both link operations use.
LinkResult replaceLink(const std::filesystem::path& linkPath, const std::filesystem::path& target,
                       const SteamBaselineRuntimeLayout& runtime);

}  // namespace WineMonoComponentLocator

// Installs the Wine Mono release from its archive into <runtime root>/components/winemono
// through the shared component archive installer.
namespace WineMonoBundledComponentInstaller {

// Where the release is published upstream; the paths below it are fixed.
inline constexpr const char* kDefaultDownloadHost = "https://dl.winehq.org/";

// The built-in release: 10.4.1, no pinned digest (an archive needs the lock entry's digest
// or a .sha256 side file).
graphics::installers::BundledGraphicsComponentMetadata metadata(const std::string& downloadHost = kDefaultDownloadHost);

// With a lock entry, its archive; without one, the archive KELMAR_WINEMONO_COMPONENT_ARCHIVE
// names. Without an archive, or when the installed release already has the version:
// the installed release (possibly none). Throws what the archive installer throws.
std::optional<WineMonoComponent> installIfAvailable(const SteamBaselineRuntimeLayout& runtime,
                                                    const std::optional<components::RuntimeComponentLockEntry>& release,
                                                    Json::Date now);

// Copies the unpacked Mono folder, and LICENSES beside it, into the staging folder.
void stageFiles(const std::filesystem::path& officialRoot, const std::filesystem::path& targetTempRoot);

}  // namespace WineMonoBundledComponentInstaller
}  // namespace kelmar::baseline
