#pragma once
// Wine builds and D3DMetal libraries installed from elsewhere: Game Porting Toolkit (as
// an application or a package prefix), CrossOver, and folders or mounted evaluation
// images that carry D3DMetal. The locator only looks: it starts no process, writes no
// file and keeps no state beyond the default search roots. Every absolute location of
// the defaults goes through the host-root seam.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/WineRuntimeLocating.h"

namespace kelmar::host {

using Path = std::filesystem::path;

struct ExternalSteamRuntimeSearchRoots {
  std::vector<Path> gptkPrefixes;
  std::vector<Path> crossoverApps;
  std::vector<Path> gptkApps;
  std::vector<Path> gptkComponentRoots;
  bool scansMountedEvaluationEnvironments = true;

  bool operator==(const ExternalSteamRuntimeSearchRoots&) const = default;

  // The installations' usual places; built once, on first use (the home folder is read then).
  static const ExternalSteamRuntimeSearchRoots& defaultRoots();
};

// One usable Wine build found outside the system. It stands in for the system's own
// runtime wherever Wine is run.
struct ExternalSteamRuntime final : core::WineRuntimeLocating {
  enum class Kind { gamePortingToolkit, crossover };
  // "Game Porting Toolkit" or "CrossOver": the display label and the text of its errors.
  static std::string rawValue(Kind kind);

  Kind kind = Kind::gamePortingToolkit;
  Path wineBinaryURL;
  Path d3dMetalURL;
  std::optional<std::string> version;         // the application's; none for a package prefix
  std::optional<std::string> d3dMetalVersion;  // of the framework holding d3dMetalURL
  std::map<std::string, std::string> environmentOverrides;

  ExternalSteamRuntime() = default;
  ExternalSteamRuntime(Kind kind, Path wine, Path d3dMetal, std::optional<std::string> version,
                       std::optional<std::string> d3dMetalVersion, std::map<std::string, std::string> overrides);
  ExternalSteamRuntime(const ExternalSteamRuntime&) = default;
  ExternalSteamRuntime& operator=(const ExternalSteamRuntime&) = default;

  bool operator==(const ExternalSteamRuntime& other) const;

  Path wineBinary() const override { return wineBinaryURL; }
  // Both always throw ExternalSteamRuntimeError with the kind's raw value.
  std::vector<Path> dxvkDLLs() const override;
  core::MoltenVKRuntime moltenVKRuntime() const override;
  std::map<std::string, std::string> wineEnvironmentOverrides() const override { return environmentOverrides; }
  std::unique_ptr<core::WineRuntimeLocating> clone() const override;
};

// The D3DMetal files of one folder.
struct ExternalGPTKComponentSource {
  Path rootURL;  // where the search succeeded (a "redist" subfolder included)
  Path d3dMetalURL;
  Path libD3DSharedURL;
  std::optional<std::string> d3dMetalVersion;

  bool operator==(const ExternalGPTKComponentSource&) const = default;
};

struct ExternalSteamRuntimeReport {
  ExternalSteamRuntimeSearchRoots searchRoots;
  std::optional<ExternalSteamRuntime> gptkRuntime;
  std::optional<ExternalGPTKComponentSource> gptkComponentSource;
  std::optional<ExternalSteamRuntime> crossoverRuntime;

  bool operator==(const ExternalSteamRuntimeReport&) const = default;
  // A CrossOver runtime alone does not count.
  bool isGPTKReady() const { return gptkRuntime.has_value() || gptkComponentSource.has_value(); }
};

namespace ExternalSteamRuntimeLocator {

inline constexpr std::string_view kEvaluationVolumePrefix = "Evaluation environment for Windows games";

ExternalSteamRuntimeReport report(const ExternalSteamRuntimeSearchRoots& searchRoots);
// The source at `folder`, else at `folder`/redist.
std::optional<ExternalGPTKComponentSource> componentSource(const Path& folder);
// Every source on the mounted evaluation volumes (each volume, then its redist), in order.
std::vector<ExternalGPTKComponentSource> mountedGPTKComponentSources();
// The version of the framework bundle that contains `binary`; none outside a framework.
std::optional<std::string> frameworkVersion(const Path& binary);

// The steps, exposed for callers and tests that need one of them alone.
std::optional<ExternalSteamRuntime> firstGPTKRuntime(const std::vector<Path>& prefixes, const std::vector<Path>& apps);
std::optional<ExternalSteamRuntime> firstGPTKAppRuntime(const std::vector<Path>& apps);
std::optional<ExternalSteamRuntime> firstCrossOverRuntime(const std::vector<Path>& apps);
std::optional<ExternalGPTKComponentSource> firstGPTKComponentSource(const std::vector<Path>& roots,
                                                                    bool scansMountedEvaluationEnvironments);
std::optional<ExternalGPTKComponentSource> gptkComponentSource(const Path& folder);
std::vector<Path> mountedEvaluationEnvironmentRoots();

std::optional<Path> firstExecutable(const std::vector<Path>& candidates);
std::optional<Path> firstExistingFile(const std::vector<Path>& candidates);
// The first regular file (not a folder, not a link) named exactly `name` in a
// depth-first walk of `root` that skips hidden entries and enters bundle folders.
std::optional<Path> firstFileNamed(std::string_view name, const Path& root);
std::vector<Path> existingDirectories(const std::vector<Path>& candidates);
std::optional<Path> frameworkRoot(const Path& binary);
// CFBundleShortVersionString, else CFBundleVersion, of an XML or binary property list.
std::optional<std::string> plistVersion(const Path& file);
std::optional<std::string> bundleVersion(const Path& app);
std::vector<std::string> orderedUnique(const std::vector<std::string>& texts);
// `path`, a colon and the process's current value of `existingKey` when that is non-empty.
std::string prependedPath(const std::string& path, const char* existingKey);
std::string prependedPaths(const std::vector<std::string>& paths, const char* existingKey);

}  // namespace ExternalSteamRuntimeLocator
}  // namespace kelmar::host
