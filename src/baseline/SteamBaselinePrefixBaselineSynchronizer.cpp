/*
 * Places a Wine runtime's managed graphics DLLs into a Steam bottle, or removes ones it placed
 * earlier, as a single transaction. Constant name tables and the runtime's folders feed a plan
 * with one entry per DLL and architecture; sync checks that plan, trims it against the previous
 * record, stages it inside the bottle and commits it with the new record as the last operation.
 * Steam's web caches are cleared only after the commit succeeds. A second entry point compares
 * what is on disk first and runs the same sync only when something disagrees.
 */
#include "baseline/SteamBaselinePrefixBaselineSynchronizer.h"

#include <algorithm>
#include <cerrno>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Uuid.h"
#include "baseline/SteamBaselineRuntime.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"

namespace fs = std::filesystem;
namespace dxgi = kelmar::graphics::wiring::DXGIDriverVersionRuntimeInstaller;

namespace kelmar::baseline::SteamBaselinePrefixBaselineSynchronizer {
namespace {

using Case = SteamBaselinePrefixBaselineSyncError::Case;

// A file that cannot be opened is logged and counts as unmarked, so both callers treat an absent
// dxgi.dll as carrying no marker.
bool carriesWrapperMarker(const fs::path& path) {
  const auto file = OutsideFile::open(path);
  if (!file) {
    core::KelmarLog::unreadableFile("Check a managed graphics module", path, errno);
    return false;
  }
  return file->contains({dxgi::marker});
}

// Goes two levels up from the binary: /rt/bin/wine gives /rt, the folder that lib/wine is then
// looked up in.
fs::path wineRootOf(const SteamBaselineRuntime& runtime) { return runtime.wineBinaryURL().parent_path().parent_path(); }

std::string encodeManifest(const PrefixBaselineManifest& manifest) {
  nlohmann::json doc = nlohmann::json::object();
  doc["managedFiles"] = manifest.managedFiles;
  // The key is left out when there is no fingerprint; readManifest accepts a missing key as well
  // as a null one.
  if (manifest.runtimeFingerprint) doc["runtimeFingerprint"] = *manifest.runtimeFingerprint;
  doc["runtimeRootPath"] = manifest.runtimeRootPath;
  return Json::write(doc, {Json::Style::pretty, true});
}

}  // namespace

const std::vector<std::string>& managedDLLNames() {
  // Allocated once and never destroyed, so the returned reference stays valid even while static
  // objects are torn down at exit. The other name tables here do the same.
  static const std::vector<std::string>& names = *new std::vector<std::string>{"d2d1.dll", "d2d1_wine.dll", "d3d10.dll", "d3d10_1.dll",
                                                 "d3d10core.dll", "d3d11.dll", "d3dcompiler_47.dll", "rxdg.dll",
                                                 "rx12.dll", "rx11.dll", "dxgi.dll"};
  return names;
}

const std::set<std::string>& providerDLLNames() {
  static const std::set<std::string>& names = *new std::set<std::string>{"rxdg.dll", "rx12.dll", "rx11.dll"};
  return names;
}

const std::set<std::string>& openWineBridgeDLLNames() {
  static const std::set<std::string>& names = *new std::set<std::string>{"d3d10.dll", "d3d10_1.dll", "d3d10core.dll", "d3dcompiler_47.dll",
                                              "dxgi.dll"};
  return names;
}

const std::vector<ManagedArchitecture>& managedArchitectures() {
  // Derives the required sets from the name lists. Of the 11 managed names the 3 provider DLLs are
  // never required, which leaves 8 for x86_64. The i386 set also leaves out d3d11.dll and has 7,
  // so a runtime without a 32-bit d3d11.dll still counts as complete.
  static const std::vector<ManagedArchitecture>& architectures = *new std::vector<ManagedArchitecture>([] {
    std::set<std::string> x64, x86;
    for (const auto& name : managedDLLNames()) {
      if (providerDLLNames().count(name)) continue;
      x64.insert(name);
      if (name != "d3d11.dll") x86.insert(name);
    }
    return std::vector<ManagedArchitecture>{{"x86_64-windows", "drive_c/windows/system32", 0x8664, x64},
                                            {"i386-windows", "drive_c/windows/syswow64", 0x014C, x86}};
  }());
  return architectures;
}

fs::path baselineSourceURL(const std::string& name, const fs::path& sourceDirectory) {
  if (openWineBridgeDLLNames().count(name)) {
    // For /rt/lib/wine/x86_64-windows and dxgi.dll this looks at
    // /rt/lib/kelmar-open-wine-builtins/x86_64-windows/dxgi.dll. That copy wins when it exists;
    // otherwise the path in the source folder is returned without a check, and the caller must
    // test it.
    const fs::path open = sourceDirectory.parent_path().parent_path() / "kelmar-open-wine-builtins" /
                          sourceDirectory.filename() / name;
    if (regularFileExists(open)) return open;
  }
  return sourceDirectory / name;
}

// Yields 19 entries: 11 for x86_64 and 8 for i386, where provider DLLs are skipped. An entry whose
// source was not found stays in the plan with an empty source, which later means removal. Nothing
// is written here, so a throw leaves the bottle as it was.
std::vector<PlannedManagedFile> planManagedFiles(const SteamBaselineRuntime& runtime, const fs::path& wineRoot,
                                                 const fs::path& steamPrefixURL, const fs::path& system32,
                                                 const fs::path& syswow64, bool requireComplete,
                                                 const std::map<std::string, fs::path>& providerPlaceholders) {
  std::vector<PlannedManagedFile> plan;
  for (const ManagedArchitecture& arch : managedArchitectures()) {
    const fs::path sourceFolder = wineRoot / "lib/wine" / arch.sourceDirectory;
    const fs::path targetFolder = arch.sourceDirectory == "x86_64-windows" ? system32 : syswow64;
    for (const std::string& name : managedDLLNames()) {
      const std::string relative = "lib/wine/" + arch.sourceDirectory + "/" + name;
      std::optional<fs::path> source;
      if (providerDLLNames().count(name)) {
        if (arch.machine != 0x8664) continue;
        if (auto it = providerPlaceholders.find(name); it != providerPlaceholders.end() && regularFileExists(it->second))
          source = it->second;
      } else {
        const fs::path candidate = baselineSourceURL(name, sourceFolder);
        if (regularFileExists(candidate)) source = candidate;
      }
      // Applies to any bottle, not just the application's own: a dxgi.dll with the wrapper marker
      // must not become the baseline copy.
      if (name == "dxgi.dll" && source && carriesWrapperMarker(*source))
        throw SteamBaselinePrefixBaselineSyncError(Case::invalidManagedDLL, relative);
      if (requireComplete && arch.requiredDLLNames.count(name) && !source)
        throw SteamBaselinePrefixBaselineSyncError(Case::missingManagedDLL, relative);
      // Both roots are tested because sync checks that the Wine root lies inside the runtime root
      // only for the application's own bottle. Provider placeholders go through the same test.
      if (source && (!isDescendant(*source, wineRoot) || !isDescendant(*source, runtime.rootURL())))
        throw SteamBaselinePrefixBaselineSyncError(Case::managedPathEscapesBoundary, source->string());
      const fs::path target = targetFolder / name;
      if (!isDescendant(target, steamPrefixURL))
        throw SteamBaselinePrefixBaselineSyncError(Case::managedPathEscapesBoundary, target.string());
      plan.push_back({source, target, arch.manifestPrefix + "/" + name, relative, arch.machine});
    }
  }
  return plan;
}

std::optional<PrefixBaselineManifest> readManifest(const fs::path& location) {
  // The record lists a few dozen names; anything far larger is not one.
  constexpr std::uint64_t kManifestLimit = 4 * 1024 * 1024;
  // The limit is 4 * 1024 * 1024 = 4,194,304 bytes.
  const auto bytes = readOutsideFile(location, kManifestLimit);
  if (!bytes) {
    core::KelmarLog::unreadableFile("Read the managed baseline record", location, errno);
    return std::nullopt;
  }
  try {
    const auto doc = nlohmann::json::parse(*bytes);
    PrefixBaselineManifest manifest;
    // at() throws when a required key is missing, and the catch below turns that, a wrong type or
    // broken JSON into "no record". Sync then removes no file, since it cannot tell which ones it
    // placed.
    manifest.runtimeRootPath = doc.at("runtimeRootPath").get<std::string>();
    manifest.managedFiles = doc.at("managedFiles").get<std::vector<std::string>>();
    if (auto it = doc.find("runtimeFingerprint"); it != doc.end() && !it->is_null())
      manifest.runtimeFingerprint = it->get<SteamBaselineRuntimeFingerprint>();
    return manifest;
  } catch (...) {
    return std::nullopt;
  }
}

// Without a current fingerprint there is nothing to compare, so the caches stay. With one, a
// missing record or a record without a fingerprint counts as a change.
bool shouldClearSteamCaches(const std::optional<PrefixBaselineManifest>& previous,
                            const std::optional<SteamBaselineRuntimeFingerprint>& current) {
  if (!current) return false;
  if (!previous || !previous->runtimeFingerprint) return true;
  return !(*previous->runtimeFingerprint == *current);
}

SteamBaselinePrefixBaselineSyncResult sync(const SteamBaselineRuntime& runtime, const fs::path& steamPrefixURL,
                                           const std::optional<SteamBaselineRuntimeFingerprint>& fingerprint,
                                           const SteamBaselinePrefixBaselineSyncHooks& hooks,
                                           const platform::UserDefaults& defaults, bool d3d11WrapperRequested) {
  const fs::path driveC = steamPrefixURL / "drive_c";
  const fs::path wineRoot = wineRootOf(runtime);
  const bool appManaged = sameFileLocation(core::BottleManager::steamBottleURL(), steamPrefixURL);
  // All three conditions apply only to the application's own bottle, and they are checked before
  // prepare can touch the runtime.
  if (appManaged && (!isRuntimeEligibleForAppManagedPrefix(runtime.rootURL()) ||
                     !isRuntimeEligibleForAppManagedPrefix(wineRoot) || !isDescendant(wineRoot, runtime.rootURL())))
    throw SteamBaselinePrefixBaselineSyncError(Case::externalRuntimeCannotWriteManagedPrefix);

  try {
    // Failure here is logged and not fatal: readyDirectory decides next whether there are provider
    // DLLs to place, and the baseline DLLs are synced either way.
    dxgi::prepare(wineRoot, defaults, d3d11WrapperRequested ? dxgi::bundledD3D11Wrapper() : std::nullopt);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Prepare optional D3DMetal corrections", error);
  }
  const auto ready = dxgi::readyDirectory(wineRoot, defaults);
  // An uninitialised bottle has no drive_c. The empty result has no manifestURL, and the bottle is
  // left untouched.
  if (!directoryExists(driveC)) return {};

  std::map<std::string, fs::path> placeholders;
  if (ready) {
    for (const char* name : {"rxdg", "rx12", "rx11"}) {
      const fs::path file = *ready / "prefix" / (std::string(name) + ".dll");
      std::error_code ec;
      // symlink_status does not follow links, so a link is listed even if its target is gone;
      // planManagedFiles tests again for a regular file.
      if (fs::exists(fs::symlink_status(file, ec))) placeholders[std::string(name) + ".dll"] = file;
    }
  }
  const fs::path system32 = driveC / "windows/system32", syswow64 = driveC / "windows/syswow64";
  // The appManaged flag makes a missing required DLL an error for the application's own bottle; in
  // other bottles the entry just has no source.
  auto plan = planManagedFiles(runtime, wineRoot, steamPrefixURL, system32, syswow64, appManaged, placeholders);
  if (appManaged) {
    for (const auto& file : plan) {
      if (file.sourceURL && !isPortableExecutable(*file.sourceURL, file.expectedMachine))
        throw SteamBaselinePrefixBaselineSyncError(Case::invalidManagedDLL, file.relativeSourcePath);
    }
  }
  // Created only after planning, because the plan has by then rejected targets that resolve
  // outside the bottle.
  fs::create_directories(system32);
  fs::create_directories(syswow64);

  const fs::path manifestURL = steamPrefixURL / kManifestRelativePath;
  const auto previous = readManifest(manifestURL);
  // A library the runtime does not carry is removed only when an earlier sync placed
  // it: a file of the bottle's own (Wine's, the user's) is never deleted.
  std::erase_if(plan, [&](const PlannedManagedFile& file) {
    if (file.sourceURL) return false;
    // With no previous record every entry without a source is dropped. With one, it stays only if
    // its path is listed: a recorded drive_c/windows/system32/rxdg.dll that has lost its source is
    // kept and so gets removed.
    return !previous || std::find(previous->managedFiles.begin(), previous->managedFiles.end(), file.manifestPath) ==
                            previous->managedFiles.end();
  });
  std::optional<SteamBaselineRuntimeFingerprint> recorded = fingerprint;
  // A call without a fingerprint keeps the recorded one, but only for the same runtime root.
  // Otherwise the new record would pair this runtime with another one's fingerprint.
  if (!recorded && previous && previous->runtimeRootPath == runtime.rootURL().string()) recorded = previous->runtimeFingerprint;
  // Uses the fingerprint passed in, not the carried-over one, so a sync without a fingerprint
  // never clears caches.
  const bool clearCaches = shouldClearSteamCaches(previous, fingerprint);

  PrefixBaselineManifest next;
  next.runtimeRootPath = runtime.rootURL().string();
  next.runtimeFingerprint = recorded;
  // Entries planned for removal are left out, so the new record stops claiming them once the
  // commit succeeds.
  for (const auto& file : plan)
    if (file.sourceURL) next.managedFiles.push_back(file.manifestPath);
  std::sort(next.managedFiles.begin(), next.managedFiles.end());

  // Staging sits inside the bottle's own windows folder so that files can be moved into place by
  // rename; the random suffix keeps separate runs apart.
  const fs::path staging = driveC / "windows" / (".kelmar-baseline-staging-" + Uuid::random());
  if (!isDescendant(staging, steamPrefixURL))
    throw SteamBaselinePrefixBaselineSyncError(Case::managedPathEscapesBoundary, staging.string());
  fs::create_directories(staging);
  bool keepStaging = false;
  // Runs on every way out, exceptions included. It holds a reference to keepStaging, so setting
  // the flag later still takes effect, and the error_code overload keeps a failed removal from
  // throwing out of the destructor.
  struct Cleanup {
    const fs::path& path;
    bool& keep;
    ~Cleanup() {
      std::error_code ec;
      if (!keep) fs::remove_all(path, ec);
    }
  } cleanup{staging, keepStaging};

  validateAtomicMoveFileSystem(staging, {system32, syswow64, manifestURL.parent_path()});
  auto operations = stageManagedFiles(plan, staging, appManaged);
  const fs::path payload = staging / "payload/.kelmar-baseline-managed.json";
  fs::create_directories(payload.parent_path());
  AtomicFile::write(payload, encodeManifest(next));
  // The record is an operation like the DLLs and comes last in the list, so it is replaced in the
  // same transaction as the files it describes.
  operations.push_back({manifestURL, payload, staging / "backup/.kelmar-baseline-managed.json"});
  try {
    commitStagedOperations(operations, steamPrefixURL, hooks);
  } catch (const SteamBaselinePrefixBaselineSyncError& error) {
    if (error.kase() != Case::rollbackFailed) throw;
    std::error_code ec;
    const fs::path backup = staging / "backup";
    // A missing backup folder sets ec and gives the end iterator. Staging is kept only when the
    // folder can be listed and has at least one entry, since those are originals that were not put
    // back.
    const bool holdsFiles = fs::directory_iterator(backup, ec) != fs::directory_iterator();
    if (!ec && holdsFiles) {
      keepStaging = true;
      throw SteamBaselinePrefixBaselineSyncError(Case::rollbackFailed,
                                                 error.text() + "; originals kept at " + backup.string());
    }
    throw;
  }
  std::vector<std::string> cleared;
  // Runs after the commit: if the commit throws, this line is not reached and the caches are left
  // alone.
  if (clearCaches) cleared = clearSteamWebCaches(driveC);
  std::sort(cleared.begin(), cleared.end());
  return {next.managedFiles, manifestURL, cleared};
}

// Checks whether the bottle and the derived folder still match what is expected, and returns
// without writing when they do.
void syncAfterInitialization(const SteamBaselineRuntime& runtime, const fs::path& steamPrefixURL,
                             const platform::UserDefaults& defaults, bool d3d11WrapperRequested) {
  const auto wrapper = d3d11WrapperRequested ? dxgi::bundledD3D11Wrapper() : std::nullopt;
  const fs::path wineRoot = wineRootOf(runtime);
  const fs::path system32 = steamPrefixURL / "drive_c/windows/system32";
  const bool dxgiClean = !carriesWrapperMarker(system32 / "dxgi.dll");
  const auto ready = dxgi::readyDirectory(wineRoot, defaults);
  std::optional<dxgi::ExpectedContents> expected;
  try {
    expected = dxgi::expectedContents(wineRoot, defaults, wrapper);
  } catch (...) {
    // A failure to work out the expected contents is handled like having none: a derived folder
    // that exists then counts as stale.
    expected.reset();
  }
  const fs::path tree = dxgi::derivedDirectory(wineRoot);
  std::error_code ec;
  const bool stale = expected ? !dxgi::matches(*expected, tree, false) : fs::exists(fs::symlink_status(tree, ec));
  bool providersAgree = true;
  for (const char* name : {"rxdg", "rx12", "rx11"}) {
    const std::string file = std::string(name) + ".dll";
    const auto bottleCopy = readOutsideFile(system32 / file, OutsideFile::kModuleLimit);
    const auto readyCopy = ready ? readOutsideFile(tree / "prefix" / file, OutsideFile::kModuleLimit) : std::nullopt;
    // Compares optionals, so two absent files agree. When no ready directory exists, readyCopy is
    // always empty and any provider DLL readable in system32 forces a sync.
    if (bottleCopy != readyCopy) providersAgree = false;
  }
  // The last condition covers contents that are expected while no ready directory is available;
  // that also needs a sync, which calls prepare again.
  if (dxgiClean && !stale && providersAgree && !(expected && !ready)) return;
  // Passing no fingerprint leaves the Steam caches alone and lets sync carry over the recorded
  // fingerprint when the runtime root is unchanged.
  sync(runtime, steamPrefixURL, std::nullopt, {}, defaults, d3d11WrapperRequested);
}

}  // namespace kelmar::baseline::SteamBaselinePrefixBaselineSynchronizer
