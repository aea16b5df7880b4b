/*
 * Copies the parts of a located D3DMetal installation into a staging folder and swaps that folder
 * in as the overlay cache. importSource drives the steps: recovery settles interrupted renames,
 * copyOverlay fills the staging tree, the locator and the digest check it, and publish moves it
 * into place through the given FileOperations. After recovery the current cache is left alone
 * until publish starts, so a failure while copying or checking costs just the staging folder.
 */
#include "graphics/wiring/AppleGraphicsOverlayImporter.h"

#include <system_error>

#include "baseline/digests/SteamBaselineRuntimeCurrentness.h"
#include "graphics/wiring/AppleGraphicsOverlayManifest.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::wiring {

namespace Cache = SteamBaselineGPTKOverlayCache;
using host::ExternalGPTKComponentSource;
namespace Locator = host::ExternalSteamRuntimeLocator;

AppleGraphicsOverlayImportError::AppleGraphicsOverlayImportError(Case kase, std::string text)
    : Error("AppleGraphicsOverlayImportError", static_cast<long>(kase), std::move(text)), case_(kase) {}

AppleGraphicsOverlayImportError AppleGraphicsOverlayImportError::invalidSource(const fs::path& root) {
  return {Case::invalidSource, "Apple graphics source is no longer available at " + root.string() + "."};
}
AppleGraphicsOverlayImportError AppleGraphicsOverlayImportError::versionMismatch(const std::string& expected,
                                                                               const std::optional<std::string>& actual) {
  return {Case::versionMismatch,
          "The staged Apple graphics version changed from " + expected + " to " + actual.value_or("unknown") + "."};
}
AppleGraphicsOverlayImportError AppleGraphicsOverlayImportError::invalidStaging() {
  return {Case::invalidStaging, "The staged Apple graphics cache is incomplete."};
}
AppleGraphicsOverlayImportError AppleGraphicsOverlayImportError::invalidPublishedCache() {
  return {Case::invalidPublishedCache, "The published Apple graphics cache is incomplete."};
}

namespace AppleGraphicsOverlayImporter {
namespace {

// Looks at the item itself and not at a link's target, so a dangling link still counts as present.
// An error while looking counts as absent.
bool importItemExists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void removeImportItemQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

// Rebuilds the lib/external and lib/wine layout from wherever the framework sits. A binary under
// /x/lib/external/D3DMetal.framework gives the library folder /x/lib and the root /x.
void copyOverlay(const ExternalGPTKComponentSource& source, const fs::path& staging) {
  const fs::path framework = frameworkRoot(source.d3dMetalURL);
  fs::path library = framework.parent_path();
  // A framework directly in lib has no external level to drop: /x/lib/D3DMetal.framework also ends
  // at the root /x.
  if (library.filename() == "external") library = library.parent_path();
  const fs::path wineRoot = library.parent_path();

  const fs::path external = staging / "lib/external";
  fs::create_directories(external);
  fs::copy_file(source.libD3DSharedURL, external / "libd3dshared.dylib");
  // Links inside the framework are copied as links, so a folder reached through one is not copied
  // a second time.
  fs::copy(framework, external / "D3DMetal.framework", fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  for (const char* architecture : {"x86_64-windows", "i386-windows"}) {
    for (const char* name : Cache::kWindowsDLLNames) {
      fs::path file = wineRoot / "lib/wine" / architecture / name;
      // A DLL the source lacks is skipped, and its architecture folder is made only once there is
      // a file to put in it.
      if (!importItemExists(file)) continue;
      // The application's own driver-version wrapper never stands in for D3DMetal's DXGI.
      if (std::string_view(architecture) == "x86_64-windows" && std::string_view(name) == "dxgi.dll") {
        file = DXGIDriverVersionRuntimeInstaller::originalProvider(wineRoot, file);
      }
      const fs::path folder = staging / "lib/wine" / architecture;
      fs::create_directories(folder);
      fs::copy_file(file, folder / name);
    }
  }
  // The Unix modules are not copied from the source; each is made as a link with one shared target
  // text.
  for (const char* module : Cache::kUnixModuleNames) {
    const fs::path folder = staging / "lib/wine/x86_64-unix";
    fs::create_directories(folder);
    fs::create_symlink(Cache::kUnixModuleLinkTarget, folder / (std::string(module) + ".so"));
  }
}

// Staging becomes the published cache. A replaced usable cache becomes the previous
// one; the older previous is only set aside until the new cache is in place, so a
// failed final rename loses no copy.
void publish(const fs::path& staging, const fs::path& current, const fs::path& previous, bool preservesCurrentAsPrevious,
             const fs::path& runtimeDir, const Cache::FileOperations& files) {
  // These two record how far the swap has come, so that a failure undoes just the renames that
  // took place.
  std::optional<fs::path> olderPrevious;
  bool movedCurrent = false;
  const auto restoreOlderPrevious = [&] {
    // Puts the older copy back only where the previous name is free, so it cannot displace a cache
    // that has moved there in the meantime.
    if (!olderPrevious || importItemExists(previous) || !importItemExists(*olderPrevious)) return;
    try {
      files.rename(*olderPrevious, previous);
    } catch (...) {
      // Left under its set-aside name, which the next recovery still considers.
    }
  };
  if (importItemExists(current)) {
    // Only a usable cache is worth keeping as the previous one. An unusable one is deleted, and
    // the existing previous copy stays where it is.
    if (preservesCurrentAsPrevious) {
      if (importItemExists(previous)) {
        const fs::path aside = Cache::newSetAsideRoot(runtimeDir);
        files.rename(previous, aside);
        olderPrevious = aside;
      }
      try {
        files.rename(current, previous);
        movedCurrent = true;
      } catch (...) {
        restoreOlderPrevious();
        throw;
      }
    } else {
      // The new cache is renamed onto this name, so a removal that fails ends the publish before
      // that rename is tried.
      std::error_code ec;
      fs::remove_all(current, ec);
      if (ec) throw fs::filesystem_error("cannot remove", current, ec);
    }
  }
  try {
    files.rename(staging, current);
  } catch (...) {
    // The order matters here: moving the replaced cache back to current frees the previous name,
    // which restoreOlderPrevious needs free before it returns the older copy.
    if (movedCurrent && !importItemExists(current)) {
      try {
        files.rename(previous, current);
      } catch (...) {
      }
    }
    restoreOlderPrevious();
    throw;
  }
  if (olderPrevious) removeImportItemQuietly(*olderPrevious);
}

}  // namespace

fs::path frameworkRoot(const fs::path& d3dMetal) {
  // A trailing slash leaves an empty last component after normalising, so it is dropped first;
  // otherwise the name test would look at an empty name.
  fs::path folder = d3dMetal.lexically_normal();
  if (folder.has_filename() == false && folder.has_parent_path()) folder = folder.parent_path();
  // The root directory counts as one component, so the climb ends there: /a/b goes to /a, then to
  // /, and that is returned when no folder has the framework's name.
  const auto components = [](const fs::path& p) { return std::distance(p.begin(), p.end()); };
  while (folder.filename() != "D3DMetal.framework" && components(folder) >= 2) folder = folder.parent_path();
  return folder;
}

AppleGraphicsOverlayImportResult importSource(const ExternalGPTKComponentSource& source, const fs::path& runtimeDir,
                                              std::chrono::system_clock::time_point now,
                                              const Cache::FileOperations& files) {
  const fs::path current = Cache::defaultRoot(runtimeDir);
  const fs::path previous = Cache::previousRoot(runtimeDir);

  Cache::recoverInterruptedPublish(runtimeDir, files);
  // The installation is looked up afresh from its root, and the copy uses this result instead of
  // the paths in the caller's record, which may be out of date.
  const auto located = Locator::componentSource(source.rootURL);
  if (!located) throw AppleGraphicsOverlayImportError::invalidSource(source.rootURL);

  const fs::path staging = Cache::newStagingRoot(runtimeDir);
  fs::create_directories(staging);
  // Runs on every way out once the folder is made. After a successful publish the staging name has
  // been renamed away, so there is nothing left to remove.
  struct StagingCleanUp {
    fs::path path;
    ~StagingCleanUp() {
      if (importItemExists(path)) removeImportItemQuietly(path);
    }
  } cleanUp{staging};

  copyOverlay(*located, staging);
  // The copy has to pass as a source in its own right, by the same lookup that accepted the
  // original.
  auto staged = Locator::componentSource(staging);
  if (!staged) throw AppleGraphicsOverlayImportError::invalidStaging();
  // A source without a known version skips this check. With a known one, a staged copy whose
  // version cannot be read is a mismatch too.
  if (located->d3dMetalVersion && staged->d3dMetalVersion != located->d3dMetalVersion) {
    throw AppleGraphicsOverlayImportError::versionMismatch(*located->d3dMetalVersion, staged->d3dMetalVersion);
  }
  const std::string fingerprint = baseline::SteamBaselineRuntimeCurrentness::appleGraphicsOverlaySHA256(staging);

  AppleGraphicsOverlayManifest manifest;
  manifest.id = Cache::kCacheID;
  manifest.schemaVersion = AppleGraphicsOverlayManifest::kSchemaVersion;
  // Trailing slashes are trimmed, so /Volumes/Kit/ is recorded as /Volumes/Kit, while a lone / is
  // kept.
  manifest.source = located->rootURL.string();
  while (manifest.source.size() > 1 && manifest.source.ends_with('/')) manifest.source.pop_back();
  manifest.sourceKind = AppleGraphicsOverlayManifest::sourceKindOf(manifest.source);
  manifest.d3dMetalVersion = located->d3dMetalVersion;
  manifest.sourceFingerprintSHA256 = fingerprint;
  manifest.importedAt = now;
  manifest.write(staging);
  // Looked up once more with the manifest in place, while the cache now in use is still untouched.
  if (!Locator::componentSource(staging)) throw AppleGraphicsOverlayImportError::invalidStaging();

  // Must be asked before publish, which moves or deletes what is at the current path.
  const bool replacing = Locator::componentSource(current).has_value();
  publish(staging, current, previous, replacing, runtimeDir, files);

  // The result is located again because the staging paths stopped existing with the rename.
  auto published = Locator::componentSource(current);
  if (!published) throw AppleGraphicsOverlayImportError::invalidPublishedCache();
  return {*published, Locator::componentSource(previous), replacing};
}

}  // namespace AppleGraphicsOverlayImporter
}  // namespace kelmar::graphics::wiring
