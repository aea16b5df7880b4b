/*
 * Finds, describes, removes and installs the WineMetalGL copies kept in version folders below a
 * runtime. The component store's lock decides which copy may be used: its answer becomes a Release
 * of Current, Withdrawn or Indeterminate, and locate picks from the validated folders accordingly.
 * Snapshots build on locate, and environment turns a found copy into variables for Wine. The
 * installer half reuses the same folder check and scan, so what it accepts is what the locator
 * later finds.
 */
#include "graphics/installers/WineMetalGLComponent.h"

#include <unicode/coll.h>

#include <algorithm>
#include <memory>

#include "baseline/runtime/SteamBaselineRuntimeLayout.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "graphics/wiring/WinePEMarks.h"
#include "library/PEImportAnalyzer.h"

namespace fs = std::filesystem;

namespace kelmar::graphics::installers::WineMetalGLComponentLocator {
namespace {

namespace marks = wiring::GraphicsBackendRouting;

// Orders newest first by comparing digit runs as numbers: "4.10.0" comes before "4.9.0". Without a
// collator it falls back to plain string order, where "4.9.0" would win. Equal versions give
// false, as a sort predicate must.
bool greaterVersion(const WineMetalGLComponent& a, const WineMetalGLComponent& b) {
  static const std::unique_ptr<icu::Collator>& collator = *new std::unique_ptr<icu::Collator>([] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (c) c->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    return c;
  }());
  if (!collator) return a.version > b.version;
  UErrorCode status = U_ZERO_ERROR;
  return collator->compareUTF8(a.version, b.version, status) == UCOL_GREATER;
}

}  // namespace

// The lookup has two levels: an empty outer optional means the store cannot tell, an empty inner
// one means it knows there is no entry. Merging them would make an unreadable lock look like a
// withdrawal.
Release release(const components::RuntimeComponentStore& store) {
  auto known = store.lockedEntryIfKnown(components::RuntimeComponentID::winemetalgl);
  if (!known) return Indeterminate{};
  if (!*known) return Withdrawn{};
  return Current{(*known)->version};
}

Release release() { return release(components::RuntimeComponentStore::standard()); }

// Accepts a folder when each listed Windows file reports its expected machine type and each Unix
// file is an x86_64 Mach-O; one mismatch rejects the whole copy.
std::optional<WineMetalGLComponent> component(const fs::path& folder) {
  for (const auto& file : kWindowsFiles) {
    if (library::PEImportAnalyzer::machine(folder / file.path) != file.machine) return std::nullopt;
  }
  for (const char* path : kUnixFiles) {
    if (!marks::isX86_64MachO(folder / path)) return std::nullopt;
  }
  // The folder name is the version, with nothing read from inside the files. Pass the path without
  // a trailing slash, since filename() would then be empty.
  return WineMetalGLComponent{folder.filename().string(), folder};
}

std::vector<WineMetalGLComponent> installed(const baseline::SteamBaselineRuntimeLayout& runtime) {
  std::vector<WineMetalGLComponent> found;
  std::error_code ec;
  // A missing components folder sets `ec` in the constructor and gives an empty list. An error
  // while advancing ends the scan and keeps the copies found so far.
  for (fs::directory_iterator it(runtime.rootURL() / kSubpath, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(".")) continue;
    std::error_code typeError;
    // Follows links, so a link to a version folder counts as one. The separate error code keeps
    // one unreadable entry from ending the loop.
    if (!it->is_directory(typeError)) continue;
    if (auto copy = component(it->path())) found.push_back(std::move(*copy));
  }
  // Newest first is what locate relies on when it takes front().
  std::stable_sort(found.begin(), found.end(), greaterVersion);
  return found;
}

// A withdrawn release yields nothing even if a good copy is on disk. When the lock is unknown the
// newest copy serves; when it names a version, only that exact one does, so with 4.4.1 locked an
// installed 4.4.0 is not a substitute.
std::optional<WineMetalGLComponent> locate(const baseline::SteamBaselineRuntimeLayout* runtime,
                                           const Release& release) {
  if (!runtime) return std::nullopt;
  if (std::holds_alternative<Withdrawn>(release)) return std::nullopt;
  auto copies = installed(*runtime);
  if (std::holds_alternative<Indeterminate>(release)) {
    if (copies.empty()) return std::nullopt;
    return copies.front();
  }
  const auto& version = std::get<Current>(release).version;
  for (auto& copy : copies) {
    if (copy.version == version) return copy;
  }
  return std::nullopt;
}

plans::GraphicsComponentSnapshot snapshot(const baseline::SteamBaselineRuntimeLayout* runtime) {
  return snapshot(runtime, release());
}

plans::GraphicsComponentSnapshot snapshot(const baseline::SteamBaselineRuntimeLayout* runtime, const Release& release) {
  plans::GraphicsComponentSnapshot result;
  if (auto copy = locate(runtime, release)) {
    result.available = true;
    result.version = copy->version;
    result.rootPath = copy->rootURL.string();
    return result;
  }
  // With no usable copy the complete file list is reported. It is not a check of single files: a
  // withdrawn release gives the same list.
  for (const auto& file : kWindowsFiles) result.missingFiles.emplace_back(file.path);
  for (const char* path : kUnixFiles) result.missingFiles.emplace_back(path);
  return result;
}

std::map<std::string, std::string> environment(const WineMetalGLComponent& component,
                                               const std::optional<std::string>& existingDLLPath) {
  const std::string dllPath = component.wineDLLPathURL().string();
  std::string logFolder = (core::AppPaths::logsDir() / kLogSubdirectory).string();
  // The trailing slash marks the value as a folder rather than a file name.
  if (!logFolder.ends_with('/')) logFolder += '/';
  // An inherited path keeps precedence: "/a" with our folder "/b" becomes "/a:/b". An empty
  // inherited value is treated as absent, which avoids a leading colon and thus an empty path
  // element.
  return {
      {"WINEDLLPATH", existingDLLPath && !existingDLLPath->empty() ? *existingDLLPath + ":" + dllPath : dllPath},
      {"KELMAR_GFX_DIR_MESAGL", dllPath},
      {"WINEMETALGL_X87", "0"},
      {"WINEMETALGL_LOG_FILE", logFolder},
  };
}

// Deletes without consulting the release itself, so the caller must have established Withdrawn
// first; calling it on Indeterminate would discard a copy that locate still offers.
void removeWithdrawn(const baseline::SteamBaselineRuntimeLayout& runtime, const fs::path& cacheRoot) {
  static constexpr std::string_view kOperation = "Remove withdrawn WineMetalGL";
  // Never while an install of this runtime's WineMetalGL publishes its version folder.
  BundledGraphicsComponentInstaller::InstallLock lock(runtime.rootURL(), kSubpath);
  for (const fs::path& folder : {runtime.rootURL() / kSubpath, cacheRoot / "winemetalgl"}) {
    std::error_code ec;
    // Looks at the entry itself, so a dangling link is still found and removed, while an absent
    // folder is passed over without a log line.
    if (!fs::exists(fs::symlink_status(folder, ec))) continue;
    // A link in the folder's place is removed itself, never followed.
    fs::remove_all(folder, ec);
    // A failure is logged and the loop goes on, so trouble in the runtime does not keep the cached
    // copy from being removed.
    if (ec) {
      core::KelmarLog::failure(kOperation, fs::filesystem_error("remove", folder, ec));
    } else {
      core::KelmarLog::info(kOperation, folder.string());
    }
  }
}

}  // namespace kelmar::graphics::installers::WineMetalGLComponentLocator

namespace kelmar::graphics::installers::WineMetalGLBundledComponentInstaller {

namespace Archive = BundledGraphicsComponentInstaller;

const BundledGraphicsComponentMetadata& metadata() {
  // componentsSubpath is the locator's own constant, which keeps installs in the folder that
  // installed() scans.
  static const BundledGraphicsComponentMetadata& pinned = *new BundledGraphicsComponentMetadata{
      .id = "winemetalgl",
      .displayName = "WineMetalGL",
      .version = "4.4.1-kelmar.1",
      .releaseTag = "winemetalgl-4.4.1",
      .license = "LGPL-3.0-or-later",
      .assetName = "x86_64-module.tar.xz",
      .assetURL = "https://github.com/kelmar-app/winemetalgl/releases/tag/winemetalgl-4.4.1",
      .releaseURL = "https://github.com/kelmar-app/winemetalgl/releases/tag/winemetalgl-4.4.1",
      .sourceURL = "https://github.com/kelmar-app/winemetalgl/tree/winemetalgl-4.4.1",
      .expectedArchiveSHA256 = "",
      .archiveEnvironmentKey = "KELMAR_WINEMETALGL_COMPONENT_ARCHIVE",
      .componentsSubpath = WineMetalGLComponentLocator::kSubpath,
  };
  return pinned;
}

std::optional<WineMetalGLComponent> installIfAvailable(const baseline::SteamBaselineRuntimeLayout& runtime,
                                                       const std::optional<components::RuntimeComponentLockEntry>& release,
                                                       std::chrono::system_clock::time_point now) {
  BundledGraphicsComponentMetadata wanted = metadata();
  std::optional<fs::path> archive;
  std::optional<std::string> digest;
  if (release) {
    wanted = wanted.overridingRelease(release->version, release->artifactKey, release->sourceURL);
    archive = release->localPath;
    // The digest of the file the lock names: the archive's own, or its raw tar's when
    // the store keeps the archive unpacked one level.
    digest = release->fileSHA256();
  }
  // Searches for the exact locked version instead of the newest: with 4.5.0 and 4.4.1 on disk and
  // 4.4.1 locked, the latter is returned. Without a release no copy is reported as present.
  const auto locate = [&]() -> std::optional<WineMetalGLComponent> {
    if (!release) return std::nullopt;
    for (auto& copy : WineMetalGLComponentLocator::installed(runtime)) {
      if (copy.version == release->version) return copy;
    }
    return std::nullopt;
  };
  const auto stage = [](const fs::path& officialRoot, const fs::path& stagingRoot) {
    for (const char* item : kStagedItems) {
      std::error_code ec;
      // Items the archive lacks are skipped here; whether the copy is complete is judged by
      // component(), passed below.
      if (!fs::exists(fs::symlink_status(officialRoot / item, ec))) continue;
      Archive::copyReplacing(officialRoot / item, stagingRoot / item);
    }
  };
  return Archive::installIfAvailable<WineMetalGLComponent>(
      wanted, runtime.rootURL(), archive, digest, now, locate,
      [](const fs::path& folder) { return WineMetalGLComponentLocator::component(folder); }, stage);
}

}  // namespace kelmar::graphics::installers::WineMetalGLBundledComponentInstaller
