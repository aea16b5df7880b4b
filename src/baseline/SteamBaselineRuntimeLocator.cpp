/*
 * Finds a usable baseline runtime on disk. preferred walks the search roots in order, skips those
 * whose seed is not current, and hands the rest to runtime, which accepts a root only when all its
 * parts pass. The candidate lists fix where each part may lie and which place wins, and the health
 * report uses the same lists and file tests to explain what is missing. Nothing is cached, so each
 * call reads the disk again.
 */
#include "baseline/SteamBaselineRuntimeLocator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "baseline/digests/FileContentSearch.h"
#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "baseline/SteamBaselineRuntimeIntegrity.h"
#include "graphics/wiring/GraphicsBackendRouting.h"

namespace fs = std::filesystem;

namespace kelmar::baseline::SteamBaselineRuntimeLocator {
namespace {

// The bytes a Wine build that still points at its build folder's GStreamer carries.
constexpr const char* kBuildFolderGStreamer = "steam-baseline-work/deps/gstreamer";

// Makes paths comparable as text: "/a/b/../c/" becomes "/a/c/" and then "/a/c". The size test
// keeps a bare "/" from being emptied. Symbolic links are not resolved, so two names for one
// folder stay different.
fs::path standardized(const fs::path& path) {
  std::string text = fs::absolute(path).lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The entries must be relative, since joining an absolute path would replace the base. Their order
// is kept and serves as the order of preference.
std::vector<fs::path> below(const fs::path& base, std::initializer_list<const char*> relative) {
  std::vector<fs::path> out;
  for (const char* r : relative) out.push_back(base / r);
  return out;
}


template <class Test>
std::optional<fs::path> firstMatching(const std::vector<fs::path>& candidates, Test test) {
  for (const auto& candidate : candidates) {
    if (test(candidate)) return candidate;
  }
  return std::nullopt;
}

// Drops the file name and its folder: <root>/bin/wine64 gives <root>.
fs::path wineRootOf(const fs::path& wineBinaryURL) { return wineBinaryURL.parent_path().parent_path(); }

}  // namespace

// Accepts whatever is not a folder, following links. A failed stat, for whatever reason, counts as
// no file.
bool isFile(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool isFolder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The file test comes first because folders usually carry the execute permission as well and would
// pass access alone.
bool isExecutableFile(const fs::path& path) { return isFile(path) && ::access(path.c_str(), X_OK) == 0; }

fs::path defaultRoot(const fs::path& runtimeDir) { return runtimeDir / kRuntimeID; }

// The root from the environment comes before the default one, so it wins when both hold a usable
// runtime. An empty variable is ignored.
std::vector<fs::path> searchRoots(const fs::path& runtimeDir) {
  std::vector<fs::path> roots;
  if (const char* override = std::getenv("KELMAR_STEAM_BASELINE_ROOT"); override && *override) {
    roots.push_back(standardized(override));
  }
  roots.push_back(standardized(defaultRoot(runtimeDir)));
  std::vector<fs::path> unique;
  for (auto& root : roots) {
    // Removes a repeated root while keeping the order, which sorting would lose. If the variable
    // names the default root, one entry remains and that root is examined once.
    if (std::find(unique.begin(), unique.end(), root) == unique.end()) unique.push_back(std::move(root));
  }
  return unique;
}

// The first executable one wins, and its place decides the Wine root against which the other parts
// are checked.
std::vector<fs::path> wineCandidates(const fs::path& root) {
  return below(root, {"wine/bin/wine", "runtime-wow64/wine/bin/wine", "bin/wine", "bin/wine64"});
}
std::vector<fs::path> d3dMetalCandidates(const fs::path& root) {
  return below(root, {"wine/lib/external/D3DMetal.framework/D3DMetal",
                      "runtime-wow64/wine/lib/external/D3DMetal.framework/D3DMetal",
                      "lib/external/D3DMetal.framework/D3DMetal",
                      "lib64/apple_gptk/external/D3DMetal.framework/D3DMetal"});
}
std::vector<fs::path> gstreamerCandidates(const fs::path& root) {
  return below(root, {"wine/lib/GStreamer.framework", "runtime-wow64/wine/lib/GStreamer.framework",
                      "lib/GStreamer.framework"});
}
std::vector<fs::path> gnutlsCandidates(const fs::path& wineRoot) {
  return below(wineRoot, {"lib/libgnutls.30.dylib", "lib/libgnutls.dylib"});
}
std::vector<fs::path> gnutlsDependencyCandidates(const fs::path& wineRoot) {
  return below(wineRoot, {"lib/libiconv.2.dylib", "lib/libiconv.dylib"});
}
std::vector<fs::path> gnutlsModuleCandidates(const fs::path& wineRoot) {
  return below(wineRoot, {"lib/wine/x86_64-unix/bcrypt.so", "lib/wine/x86_64-unix/secur32.so",
                          "lib/wine/x86_64-unix/crypt32.so"});
}
std::vector<fs::path> gstreamerH264PluginCandidates(const fs::path& framework) {
  return below(framework, {"Versions/1.0/lib/gstreamer-1.0/libgstlibav.dylib",
                           "Versions/1.0/lib/gstreamer-1.0/libgstopenh264.dylib"});
}

// Needs one file from each of the two library lists and one module that names libgnutls.dylib. The
// libraries alone are not enough, because without such a module nothing shows that Wine was built
// to load them.
bool runtimeHasGnuTLSSupport(const fs::path& wineBinaryURL) {
  const fs::path root = wineRootOf(wineBinaryURL);
  if (!firstMatching(gnutlsCandidates(root), isFile)) return false;
  if (!firstMatching(gnutlsDependencyCandidates(root), isFile)) return false;
  return firstMatching(gnutlsModuleCandidates(root), [](const fs::path& module) {
           return FileContentSearch::containsCString(module, "libgnutls.dylib");
         }).has_value();
}

// Both halves of the bridge must exist, and the Unix half must not contain the build folder's
// path, which would tie it to a GStreamer outside this runtime.
bool runtimeHasGStreamerBridge(const fs::path& wineBinaryURL) {
  const fs::path root = wineRootOf(wineBinaryURL);
  const fs::path unixBridge = root / "lib/wine/x86_64-unix/winegstreamer.so";
  if (!isFile(unixBridge) || !isFile(root / "lib/wine/x86_64-windows/winegstreamer.dll")) return false;
  return !FileContentSearch::contains(unixBridge, kBuildFolderGStreamer);
}

// Adds the framework's side to the bridge test: either H.264 plugin will do, but the plugin
// scanner is required.
bool runtimeHasGStreamerSupport(const fs::path& wineBinaryURL, const fs::path& gstreamerFrameworkURL) {
  if (!runtimeHasGStreamerBridge(wineBinaryURL)) return false;
  if (!firstMatching(gstreamerH264PluginCandidates(gstreamerFrameworkURL), isFile)) return false;
  return isFile(gstreamerFrameworkURL / "Versions/1.0/libexec/gstreamer-1.0/gst-plugin-scanner");
}

// A root counts only as a whole: the first part that fails gives an absent result without saying
// which it was. D3DMetal and GStreamer are searched below the root, while the bridge and GnuTLS
// tests use the root of the Wine binary that was found.
std::optional<SteamBaselineRuntime> runtime(const fs::path& root) {
  const auto wine = firstMatching(wineCandidates(root), isExecutableFile);
  if (!wine) return std::nullopt;
  const fs::path wineRoot = wineRootOf(*wine);
  const auto d3dMetal = firstMatching(d3dMetalCandidates(root), isFile);
  if (!d3dMetal) return std::nullopt;
  if (!SteamBaselineRuntimeIntegrity::d3d10BridgeStatus(wineRoot).isReady()) return std::nullopt;
  if (!runtimeHasGnuTLSSupport(*wine)) return std::nullopt;
  const auto gstreamer = firstMatching(gstreamerCandidates(root), isFolder);
  if (!gstreamer) return std::nullopt;
  if (!runtimeHasGStreamerSupport(*wine, *gstreamer)) return std::nullopt;
  if (!graphics::wiring::GraphicsBackendRouting::isReady(root, wineRoot)) return std::nullopt;
  return SteamBaselineRuntime(root, *wine, *d3dMetal, *gstreamer);
}

std::optional<SteamBaselineRuntime> preferred(const fs::path& runtimeDir,
                                              const std::optional<SteamBaselineRuntimeFingerprint>& requiredFingerprint) {
  for (const auto& root : searchRoots(runtimeDir)) {
    // Without a required fingerprint currentness is not tested. An outdated root is passed over
    // even if it came from the environment, and the search goes on with the next one.
    if (requiredFingerprint && !SteamBaselineRuntimeCurrentness::isCurrent(root, *requiredFingerprint)) continue;
    if (auto found = runtime(root)) return found;
  }
  return std::nullopt;
}

// Lists each Wine candidate of each root, found or not, in the order they are tried: four paths
// for one root, eight when the variable names a second.
std::vector<std::string> searchedPaths(const fs::path& runtimeDir) {
  std::vector<std::string> paths;
  for (const auto& root : searchRoots(runtimeDir)) {
    for (const auto& candidate : wineCandidates(root)) paths.push_back(candidate.string());
  }
  return paths;
}

}  // namespace kelmar::baseline::SteamBaselineRuntimeLocator
