/*
 * Finds Game Porting Toolkit and CrossOver installations, and folders holding D3DMetal components,
 * by probing known file layouts. A runtime counts only if one root yields both an executable Wine
 * binary and a D3DMetal binary; its versions then come from property lists and its environment
 * puts its own folders ahead of the inherited ones. Component sources need D3DMetal and its shared
 * library instead. The report runs these searches over one set of roots. Apart from the default
 * roots nothing is cached, so each search reflects the disk at the time of the call.
 */
#include "host/ExternalSteamRuntimeLocator.h"

#include <plist/plist.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "base/Text.h"
#include "base/AtomicFile.h"
#include "host/ExternalSteamRuntimeError.h"
#include "platform/HostRoot.h"

namespace kelmar::host {

namespace fs = std::filesystem;

// ---- values

std::string ExternalSteamRuntime::rawValue(Kind kind) {
  // The locator's KELMAR_STEAM_RUNTIME values repeat these texts as literals, so a change here
  // must be made there too.
  return kind == Kind::crossover ? "CrossOver" : "Game Porting Toolkit";
}

ExternalSteamRuntime::ExternalSteamRuntime(Kind k, Path wine, Path d3dMetal, std::optional<std::string> v,
                                           std::optional<std::string> d3dV, std::map<std::string, std::string> o)
    : kind(k),
      wineBinaryURL(std::move(wine)),
      d3dMetalURL(std::move(d3dMetal)),
      version(std::move(v)),
      d3dMetalVersion(std::move(d3dV)),
      environmentOverrides(std::move(o)) {}

bool ExternalSteamRuntime::operator==(const ExternalSteamRuntime& other) const {
  return kind == other.kind && wineBinaryURL == other.wineBinaryURL && d3dMetalURL == other.d3dMetalURL &&
         version == other.version && d3dMetalVersion == other.d3dMetalVersion &&
         environmentOverrides == other.environmentOverrides;
}

std::vector<Path> ExternalSteamRuntime::dxvkDLLs() const {
  // Throws for both kinds; the label tells the reader which runtime refused.
  throw ExternalSteamRuntimeError::dxvkUnsupported(rawValue(kind));
}

core::MoltenVKRuntime ExternalSteamRuntime::moltenVKRuntime() const {
  throw ExternalSteamRuntimeError::moltenVKUnsupported(rawValue(kind));
}

std::unique_ptr<core::WineRuntimeLocating> ExternalSteamRuntime::clone() const {
  return std::make_unique<ExternalSteamRuntime>(*this);
}

const ExternalSteamRuntimeSearchRoots& ExternalSteamRuntimeSearchRoots::defaultRoots() {
  // Built once, on first use, and deliberately never freed, so the reference stays valid even
  // while other statics are destroyed at exit. A later change of HOME has no effect.
  static const ExternalSteamRuntimeSearchRoots& roots = *new ExternalSteamRuntimeSearchRoots([] {
    ExternalSteamRuntimeSearchRoots r;
    r.gptkPrefixes = {platform::HostRoot::resolve("/usr/local/opt/game-porting-toolkit"),
                      platform::HostRoot::resolve("/opt/homebrew/opt/game-porting-toolkit")};
    r.gptkApps = {platform::HostRoot::resolve("/Applications/Game Porting Toolkit.app")};
    const char* home = std::getenv("HOME");
    // Added last, so the copy in the system-wide folder is tried before the user's own.
    if (home && *home) r.gptkApps.push_back(Path(home) / "Applications/Game Porting Toolkit.app");
    r.crossoverApps = {platform::HostRoot::resolve("/Applications/CrossOver.app"),
                       platform::HostRoot::resolve("/Applications/CrossOver Preview.app")};
    r.scansMountedEvaluationEnvironments = true;
    return r;
  }());
  return roots;
}

namespace ExternalSteamRuntimeLocator {
namespace {

// The plain path form: no trailing separator (the root itself stays "/").
std::string plain(const Path& path) {
  // Matters for parent_path: on "/a/b/" it would give "/a/b", on "/a/b" it gives "/a".
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// `relative` must not start with a slash, because the path operator would then drop the base.
Path join(const Path& base, std::string_view relative) { return Path(plain(base)) / relative; }

std::optional<std::string> normalizedVersion(plist_t value) {
  if (!value || plist_get_node_type(value) != PLIST_STRING) return std::nullopt;
  char* raw = nullptr;
  // The library hands back an allocated copy, which must be released once the text has been taken
  // from it.
  plist_get_string_val(value, &raw);
  if (!raw) return std::nullopt;
  std::string text = Text::trimmed(raw);
  std::free(raw);
  // A blank version counts as none, which lets the caller try its next key.
  if (text.empty()) return std::nullopt;
  return text;
}

std::map<std::string, std::string> prefixEnvironment(const Path& prefix) {
  // For the prefix "/opt/x" and an inherited PATH of "/usr/bin", PATH becomes
  // "/opt/x/bin:/usr/bin".
  const std::string bin = plain(join(prefix, "bin"));
  const std::string lib = plain(join(prefix, "lib"));
  return {{"KELMAR_STEAM_RUNTIME", "Game Porting Toolkit"},
          {"PATH", prependedPath(bin, "PATH")},
          {"DYLD_FRAMEWORK_PATH", prependedPath(lib, "DYLD_FRAMEWORK_PATH")},
          {"DYLD_FALLBACK_LIBRARY_PATH", prependedPath(lib, "DYLD_FALLBACK_LIBRARY_PATH")},
          {"WINEESYNC", "1"}};
}

}  // namespace

// ---- file tests

std::optional<Path> firstExecutable(const std::vector<Path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // Directories are ruled out first, because X_OK on a directory only means that it may be
    // searched.
    if (fs::is_directory(candidate, ec)) continue;
    if (fs::exists(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::optional<Path> firstExistingFile(const std::vector<Path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // Links are followed, so a framework's top-level link to its binary is accepted and a dangling
    // link is not. The candidate's own path is returned, not the link's target.
    auto status = fs::status(candidate, ec);
    if (!ec && fs::exists(status) && !fs::is_directory(status)) return candidate;
  }
  return std::nullopt;
}

std::vector<Path> existingDirectories(const std::vector<Path>& candidates) {
  std::vector<Path> out;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) out.push_back(candidate);
  }
  return out;
}

std::optional<Path> firstFileNamed(std::string_view name, const Path& root) {
  // Depth-first, children in name order so the same tree always gives the same file.
  std::error_code ec;
  // An unreadable or absent folder gives none, and the level above goes on with its next child.
  if (!fs::is_directory(root, ec)) return std::nullopt;
  std::vector<fs::directory_entry> children;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with('.')) continue;
    children.push_back(*it);
  }
  if (ec) return std::nullopt;
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& child : children) {
    std::error_code sec;
    // The link itself is examined here, so links neither match nor are entered, which rules out
    // endless loops. In a versioned framework the search therefore returns the real file, such as
    // Versions/A/D3DMetal, and not the link at the top.
    auto status = child.symlink_status(sec);
    if (sec) continue;
    if (fs::is_regular_file(status)) {
      if (child.path().filename() == name) return child.path();
    } else if (fs::is_directory(status)) {
      if (auto found = firstFileNamed(name, child.path())) return found;
    }
  }
  return std::nullopt;
}

// ---- versions

std::optional<Path> frameworkRoot(const Path& binary) {
  // Climbs from the binary's folder to the nearest enclosing framework: from
  // D3DMetal.framework/Versions/A/D3DMetal it passes A and Versions and stops at
  // D3DMetal.framework.
  Path folder = Path(plain(binary)).parent_path();
  for (;;) {
    Path parent = folder.parent_path();
    // At the root a path is its own parent, and a relative path runs out to an empty one; both end
    // the climb.
    if (folder.empty() || parent == folder) return std::nullopt;
    if (folder.extension() == ".framework") return folder;
    folder = parent;
  }
}

std::optional<std::string> frameworkVersion(const Path& binary) {
  auto root = frameworkRoot(binary);
  if (!root) return std::nullopt;
  // The versioned layout keeps the list under Resources, the flat layout at the framework's top.
  if (auto v = plistVersion(join(*root, "Resources/Info.plist"))) return v;
  return plistVersion(join(*root, "Info.plist"));
}

std::optional<std::string> plistVersion(const Path& file) {
  std::string bytes;
  try {
    bytes = AtomicFile::read(file);
  } catch (...) {
    return std::nullopt;
  }
  // The parser takes a 32-bit length, so a larger size would be cut off by the cast.
  if (bytes.empty() || bytes.size() > UINT32_MAX) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return std::nullopt;
  std::optional<std::string> result;
  if (plist_get_node_type(root) == PLIST_DICT) {
    // Items returned by the dictionary belong to the root, so their text must be copied before the
    // root is freed. The build version is used only when the short one is absent, not a string or
    // blank.
    result = normalizedVersion(plist_dict_get_item(root, "CFBundleShortVersionString"));
    if (!result) result = normalizedVersion(plist_dict_get_item(root, "CFBundleVersion"));
  }
  plist_free(root);
  return result;
}

std::optional<std::string> bundleVersion(const Path& app) { return plistVersion(join(app, "Contents/Info.plist")); }

// ---- environment values

std::vector<std::string> orderedUnique(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  // The first occurrence keeps its place, so the search priority survives: /a, /b, /a gives /a,
  // /b.
  for (const auto& text : texts)
    if (seen.insert(text).second) out.push_back(text);
  return out;
}

std::string prependedPath(const std::string& path, const char* existingKey) {
  const char* existing = std::getenv(existingKey);
  // An empty inherited value is treated as unset, because a trailing colon in PATH would add the
  // current directory to the search.
  if (existing && *existing) return path + ":" + existing;
  return path;
}

std::string prependedPaths(const std::vector<std::string>& paths, const char* existingKey) {
  std::string joined;
  for (const auto& path : paths) joined += (joined.empty() ? "" : ":") + path;
  const char* existing = std::getenv(existingKey);
  // With no folders the inherited value is passed on as it is, so the variable is not wiped.
  // Otherwise /a and /b before an inherited /c give "/a:/b:/c".
  if (joined.empty()) return existing ? existing : "";
  if (existing && *existing) return joined + ":" + existing;
  return joined;
}

// ---- runtimes

std::optional<ExternalSteamRuntime> firstGPTKRuntime(const std::vector<Path>& prefixes, const std::vector<Path>& apps) {
  // A complete app bundle wins over every prefix.
  if (auto app = firstGPTKAppRuntime(apps)) return app;
  for (const auto& prefix : prefixes) {
    // Both binaries must come from the same prefix; one that has only Wine or only D3DMetal is
    // passed over.
    auto wine = firstExecutable({join(prefix, "bin/wine64"), join(prefix, "bin/wine")});
    if (!wine) continue;
    auto d3d = firstExistingFile({join(prefix, "lib/D3DMetal.framework/D3DMetal"),
                                  join(prefix, "lib/external/D3DMetal.framework/D3DMetal"),
                                  join(prefix, "lib/libD3DMetal.dylib")});
    if (!d3d) continue;
    // A prefix has no app bundle to read, so the runtime version stays absent and only D3DMetal's
    // can be known.
    return ExternalSteamRuntime(ExternalSteamRuntime::Kind::gamePortingToolkit, *wine, *d3d, std::nullopt,
                                frameworkVersion(*d3d), prefixEnvironment(prefix));
  }
  return std::nullopt;
}

std::optional<ExternalSteamRuntime> firstGPTKAppRuntime(const std::vector<Path>& apps) {
  for (const auto& app : apps) {
    const Path resources = join(app, "Contents/Resources");
    const Path wineRoot = join(resources, "wine");
    auto wine = firstExecutable({join(wineRoot, "bin/wine64"), join(wineRoot, "bin/wine")});
    if (!wine) continue;
    // The known places are tried in order of preference before the slower walk through all of
    // Resources.
    auto d3d = firstExistingFile({join(resources, "lib/D3DMetal.framework/D3DMetal"),
                                  join(resources, "lib/external/D3DMetal.framework/D3DMetal"),
                                  join(wineRoot, "lib/D3DMetal.framework/D3DMetal"),
                                  join(wineRoot, "lib/external/D3DMetal.framework/D3DMetal"),
                                  join(wineRoot, "lib64/apple_gptk/external/D3DMetal.framework/D3DMetal")});
    if (!d3d) d3d = firstFileNamed("D3DMetal", resources);
    if (!d3d) continue;

    std::vector<std::string> libraryFolders;
    // The last entry adds the framework's own folder: lib/external/D3DMetal.framework/D3DMetal
    // gives lib/external. If the framework lies directly in lib, that folder is listed twice,
    // hence the removal of duplicates below. Folders that do not exist are left out, and earlier
    // ones are searched first.
    for (const auto& folder : existingDirectories({join(resources, "lib"), join(wineRoot, "lib"),
                                                   join(wineRoot, "lib64"), d3d->parent_path().parent_path()}))
      libraryFolders.push_back(plain(folder));
    libraryFolders = orderedUnique(libraryFolders);

    std::map<std::string, std::string> environment = {
        {"KELMAR_STEAM_RUNTIME", "Game Porting Toolkit"},
        {"PATH", prependedPath(plain(join(wineRoot, "bin")), "PATH")},
        {"DYLD_FRAMEWORK_PATH", prependedPaths(libraryFolders, "DYLD_FRAMEWORK_PATH")},
        {"DYLD_FALLBACK_LIBRARY_PATH", prependedPaths(libraryFolders, "DYLD_FALLBACK_LIBRARY_PATH")},
        {"WINEESYNC", "1"}};
    // The app's version and D3DMetal's version are read from separate lists and may differ or be
    // absent independently.
    return ExternalSteamRuntime(ExternalSteamRuntime::Kind::gamePortingToolkit, *wine, *d3d, bundleVersion(app),
                                frameworkVersion(*d3d), std::move(environment));
  }
  return std::nullopt;
}

std::optional<ExternalSteamRuntime> firstCrossOverRuntime(const std::vector<Path>& apps) {
  for (const auto& app : apps) {
    const Path root = join(app, "Contents/SharedSupport/CrossOver");
    auto wine = firstExecutable({join(root, "bin/wine64"), join(root, "bin/wine")});
    if (!wine) continue;
    // The apple_gptk copy takes precedence over a D3DMetal placed directly in the library folders.
    auto d3d = firstExistingFile({join(root, "lib64/apple_gptk/external/D3DMetal.framework/D3DMetal"),
                                  join(root, "lib64/D3DMetal.framework/D3DMetal"),
                                  join(root, "lib/D3DMetal.framework/D3DMetal")});
    if (!d3d) d3d = firstFileNamed("D3DMetal", root);
    if (!d3d) continue;
    // Only the label and PATH are set for CrossOver; unlike the toolkit, it gets no library paths
    // and no WINEESYNC here.
    return ExternalSteamRuntime(ExternalSteamRuntime::Kind::crossover, *wine, *d3d, bundleVersion(app),
                                frameworkVersion(*d3d),
                                {{"KELMAR_STEAM_RUNTIME", "CrossOver"},
                                 {"PATH", prependedPath(plain(join(root, "bin")), "PATH")}});
  }
  return std::nullopt;
}

// ---- component sources

std::optional<ExternalGPTKComponentSource> gptkComponentSource(const Path& folder) {
  const std::vector<Path> external = {join(folder, "lib/external"), join(folder, "wine/lib/external"),
                                      join(folder, "runtime-wow64/wine/lib/external")};
  std::vector<Path> d3dCandidates = {join(folder, "lib/D3DMetal.framework/D3DMetal")};
  std::vector<Path> sharedCandidates = {join(folder, "lib/libd3dshared.dylib")};
  // Both lists follow the same folder order, with lib itself ahead of the external folders, but
  // each is searched on its own. The two files must both exist under the folder, not necessarily
  // side by side.
  for (const auto& e : external) {
    d3dCandidates.push_back(join(e, "D3DMetal.framework/D3DMetal"));
    sharedCandidates.push_back(join(e, "libd3dshared.dylib"));
  }
  auto d3d = firstExistingFile(d3dCandidates);
  if (!d3d) return std::nullopt;
  auto shared = firstExistingFile(sharedCandidates);
  if (!shared) return std::nullopt;
  return ExternalGPTKComponentSource{Path(plain(folder)), *d3d, *shared, frameworkVersion(*d3d)};
}

std::optional<ExternalGPTKComponentSource> componentSource(const Path& folder) {
  // The folder itself is preferred; its redist subfolder is tried only when the folder is
  // incomplete.
  if (auto source = gptkComponentSource(folder)) return source;
  return gptkComponentSource(join(folder, "redist"));
}

std::vector<Path> mountedEvaluationEnvironmentRoots() {
  std::vector<Path> roots;
  std::error_code ec;
  const Path volumes = platform::HostRoot::resolve("/Volumes");
  std::vector<Path> entries;
  for (fs::directory_iterator it(volumes, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with('.')) continue;
    if (name.starts_with(kEvaluationVolumePrefix)) entries.push_back(it->path());
  }
  // A listing that fails partway is discarded whole, so a partial set of volumes is never
  // returned. A missing volumes folder also ends here as an empty result.
  if (ec) return {};
  // The listing's order is the file system's; name order keeps reports stable.
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<ExternalGPTKComponentSource> mountedGPTKComponentSources() {
  std::vector<ExternalGPTKComponentSource> sources;
  for (const auto& root : mountedEvaluationEnvironmentRoots()) {
    // Both places are checked independently, so one volume can contribute two sources, its root
    // ahead of its redist folder.
    if (auto source = gptkComponentSource(root)) sources.push_back(*source);
    if (auto source = gptkComponentSource(join(root, "redist"))) sources.push_back(*source);
  }
  return sources;
}

std::optional<ExternalGPTKComponentSource> firstGPTKComponentSource(const std::vector<Path>& roots,
                                                                    bool scansMountedEvaluationEnvironments) {
  std::vector<std::string> paths;
  // Mounted volumes go in front of the given roots, so a complete source on a volume wins.
  if (scansMountedEvaluationEnvironments)
    for (const auto& root : mountedEvaluationEnvironmentRoots()) paths.push_back(plain(root));
  for (const auto& root : roots) paths.push_back(plain(root));
  // Duplicates are found by text after trailing slashes are dropped: "/x/" and "/x" are probed
  // once, while two links to one folder are probed separately.
  for (const auto& path : orderedUnique(paths)) {
    if (auto source = gptkComponentSource(path)) return source;
    if (auto source = gptkComponentSource(join(path, "redist"))) return source;
  }
  return std::nullopt;
}

ExternalSteamRuntimeReport report(const ExternalSteamRuntimeSearchRoots& searchRoots) {
  // The results are passed by position, so their order must match the report's. Each search stands
  // alone: finding no toolkit does not stop the search for CrossOver.
  return {searchRoots, firstGPTKRuntime(searchRoots.gptkPrefixes, searchRoots.gptkApps),
          firstGPTKComponentSource(searchRoots.gptkComponentRoots, searchRoots.scansMountedEvaluationEnvironments),
          firstCrossOverRuntime(searchRoots.crossoverApps)};
}

}  // namespace ExternalSteamRuntimeLocator
}  // namespace kelmar::host
