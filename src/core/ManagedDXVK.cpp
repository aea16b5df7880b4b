/*
 * Places DXVK DLLs in a bottle, takes them out again, and sets the matching Wine overrides.
 * Install and removal both rely on a manifest of owned names: install widens it, changes the
 * files, then narrows it, while removal deletes the listed files before the manifest itself. The
 * overrides take a separate path, as registry text imported by a Wine process. The restorer that
 * brings back Wine's own DLLs is shared state behind a mutex.
 */
#include "core/ManagedDXVK.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "async/Cancellation.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/Text.h"
#include "core/WineRegistryFile.h"

namespace kelmar::core {

namespace fs = std::filesystem;

DXVKError::DXVKError(Case c, std::vector<std::string> names, int32_t status)
    : Error("Kelmar.DXVKError", static_cast<long>(c)), case_(c), names_(std::move(names)), status_(status) {}

DXVKError DXVKError::registryOverrideFailed(std::vector<std::string> names, int32_t status) {
  return {Case::registryOverrideFailed, std::move(names), status};
}

std::string DXVKError::description() const {
  std::string joined;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (i) joined += ", ";
    joined += names_[i];
  }
  return "Failed to set DXVK overrides for " + joined + ", exit code: " + std::to_string(status_);
}

namespace WineRunner {

namespace {

// Guards installedRestorer, which is reached only through the setter and getter below.
std::mutex restorerMutex;
std::shared_ptr<const BuiltinDLLRestoring> installedRestorer;

std::string asciiLower(std::string_view text) { return Text::asciiLowercased(text); }

// Expects a lower-cased name; "D3D11.dll" would not match.
bool isManagedName(const std::string& lowerName) {
  return std::find(managedDXVKDLLNames.begin(), managedDXVKDLLNames.end(), lowerName) != managedDXVKDLLNames.end();
}

bool entryExists(const fs::path& path) {
  // The link itself is examined, so a dangling link counts as present. A status that can't be read
  // counts as absent.
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Windows file names are case-insensitive, and so is the macOS file system Kelmar
// targets: a DLL recorded as d3d11.dll is the same file as D3D11.DLL.
std::optional<fs::path> existingEntry(const fs::path& folder, const std::string& name) {
  return Text::entryIgnoringCase(folder, name);
}

void removeEntry(const fs::path& path) {
  // Throws filesystem_error (the platform's file error) on failure.
  fs::remove(path);
}


}  // namespace

void setBuiltinDLLRestorer(std::shared_ptr<const BuiltinDLLRestoring> restorer) {
  std::lock_guard lock(restorerMutex);
  installedRestorer = std::move(restorer);
}

// Returns a shared copy, so a caller's restorer stays alive even if another is installed
// meanwhile. Null until one has been set.
std::shared_ptr<const BuiltinDLLRestoring> builtinDLLRestorer() {
  std::lock_guard lock(restorerMutex);
  return installedRestorer;
}

fs::path dxvkSystemFolder(const fs::path& bottle) { return bottle / "drive_c" / "windows" / "system32"; }

fs::path managedDXVKManifestURL(const fs::path& systemFolder) {
  return systemFolder / std::string(managedDXVKManifestName);
}

std::set<std::string> readManagedDXVKManifest(const fs::path& systemFolder) {
  std::set<std::string> names;
  try {
    const auto document = Json::parse(AtomicFile::read(managedDXVKManifestURL(systemFolder)));
    if (!document.is_array()) return {};
    for (const auto& entry : document) {
      // A single entry that is not text disqualifies the whole manifest, so no file is claimed on
      // the strength of a partly understood list.
      if (!entry.is_string()) return {};
    }
    for (const auto& entry : document) {
      std::string name = asciiLower(entry.get<std::string>());
      // Install and removal delete files by these names, so anything outside the seven, such as
      // kernel32.dll, is dropped here and left alone.
      if (isManagedName(name)) names.insert(std::move(name));
    }
  } catch (...) {
    return {};
  }
  return names;
}

void writeManagedDXVKManifest(const std::set<std::string>& names, const fs::path& systemFolder) {
  nlohmann::json document = nlohmann::json::array();
  for (const auto& name : names) document.push_back(name);
  AtomicFile::write(managedDXVKManifestURL(systemFolder), Json::write(document));
}

// Takes names without an extension. For "D3D11" and "dxgi" it sets d3d11 and dxgi and deletes
// d3d8, d3d9, d3d10, d3d10_1 and d3d10core, so overrides from an earlier run with other DLLs don't
// linger.
std::string dxvkOverrideRegistryContent(const std::vector<std::string>& enabledDLLNames) {
  std::set<std::string> enabled;
  for (const auto& name : enabledDLLNames) enabled.insert(asciiLower(name));
  WineRegistryFile::Section section{std::string(dllOverridesKeyPath), {}};
  for (const auto& name : enabled) section.values.emplace_back(name, "native,builtin");
  for (auto name : managedDXVKOverrideNames) {
    if (!enabled.count(std::string(name))) section.values.push_back(WineRegistryValue::deleting(std::string(name)));
  }
  return WineRegistryFile::content({section});
}

void applyDXVKRegistryOverrides(const std::vector<fs::path>& enabledDLLs, const fs::path& wineBinary,
                                const Environment& environment, std::optional<int> logFd, const fs::path& registryFile,
                                std::stop_token stop) {
  std::set<std::string> enabled;
  // Override names carry no extension, so "D3D11.dll" becomes "d3d11". The set also removes
  // duplicates and gives the sorted order that DXVKError promises.
  for (const auto& dll : enabledDLLs) enabled.insert(asciiLower(dll.stem().string()));
  const std::vector<std::string> names(enabled.begin(), enabled.end());

  const std::string content = dxvkOverrideRegistryContent(names);
  fs::create_directories(registryFile.parent_path());

  // In place before the write: a write that fails part way leaves nothing behind.
  struct RemoveOnExit {
    const fs::path& path;
    ~RemoveOnExit() {
      std::error_code ignored;
      // The error_code overload keeps a failed deletion from throwing out of the destructor, which
      // would end the process.
      fs::remove(path, ignored);
    }
  } removeOnExit{registryFile};
  AtomicFile::writeInPlace(registryFile, content);

  const int32_t status =
      runProcess(wineBinary, {"reg", "import", registryFile.string()}, environment, logFd, timeLimit(RunKind::registry), stop);
  // A stopped import did not fail to set the overrides; it was cancelled.
  async::throwIfCancelled(stop);
  if (status != 0) throw DXVKError::registryOverrideFailed(names, status);
}

void installDXVKDLLs(const std::vector<fs::path>& dlls, const fs::path& bottle, const std::optional<fs::path>& wineRoot,
                     const BuiltinDLLRestoring& restorer) {
  const fs::path systemFolder = dxvkSystemFolder(bottle);
  fs::create_directories(systemFolder);

  std::set<std::string> requested;
  for (const auto& dll : dlls) requested.insert(asciiLower(dll.filename().string()));
  const std::set<std::string> previous = readManagedDXVKManifest(systemFolder);
  std::vector<std::string> stale;
  // Needs both ranges in the same sorted order, which the sets provide. If d3d9.dll and d3d11.dll
  // were placed before and d3d11.dll and dxgi.dll are wanted now, only d3d9.dll is stale, while
  // the pending manifest below lists all three.
  std::set_difference(previous.begin(), previous.end(), requested.begin(), requested.end(), std::back_inserter(stale));

  // Record every name that may hold a placed file before touching any: a failure
  // part way then leaves the manifest listing more than is placed (harmless, the
  // removal restores Wine's copy through the prefix update) but never less.
  std::set<std::string> pending = previous;
  pending.insert(requested.begin(), requested.end());
  writeManagedDXVKManifest(pending, systemFolder);

  std::vector<fs::path> staleDestinations;
  for (const auto& name : stale) staleDestinations.push_back(systemFolder / name);
  // Fetched before any DLL is touched: if the restorer throws, the old DLLs are still in place and
  // only the manifest has grown.
  const auto blocks = restorer.d3d9RestorationData(staleDestinations, wineRoot);
  for (const auto& [destination, bytes] : blocks) {
    // Replace a differently cased copy rather than leave it beside Wine's own.
    if (auto existing = existingEntry(destination.parent_path(), destination.filename().string());
        existing && existing->filename() != destination.filename()) {
      removeEntry(*existing);
    }
    AtomicFile::write(destination, bytes);
  }

  for (const auto& name : stale) {
    // Wine's copy was already written above; going on would delete it again.
    if (blocks.count(systemFolder / name)) continue;
    // Must come before the restore, which copies only when the file is missing and would otherwise
    // leave the DXVK copy in place.
    if (auto existing = existingEntry(systemFolder, name)) removeEntry(*existing);
    restorer.restoreIfMissing(name, systemFolder, wineRoot);
  }

  for (const auto& dll : dlls) {
    const std::string fileName = dll.filename().string();
    // copy_file without options throws when the target exists, so the old copy goes first. The
    // lookup ignores case, so a D3D11.DLL also makes way for d3d11.dll.
    if (auto existing = existingEntry(systemFolder, fileName)) removeEntry(*existing);
    fs::copy_file(dll, systemFolder / fileName);
  }

  // Narrowed only after every file is in place. Done earlier, a failed step could leave a stale
  // DXVK DLL that no manifest lists and no later removal would find.
  writeManagedDXVKManifest(requested, systemFolder);
}

bool removeManagedDXVKDLLs(const fs::path& bottle) {
  const fs::path systemFolder = dxvkSystemFolder(bottle);
  bool removed = false;
  // The manifest outlives the files it lists: if a deletion throws, it is still there and a second
  // call can finish the work. Names whose file is already gone are skipped and don't count as
  // removed.
  for (const auto& name : readManagedDXVKManifest(systemFolder)) {
    if (auto existing = existingEntry(systemFolder, name)) {
      removeEntry(*existing);
      removed = true;
    }
  }
  const fs::path manifest = managedDXVKManifestURL(systemFolder);
  if (entryExists(manifest)) removeEntry(manifest);
  return removed;
}

}  // namespace WineRunner
}  // namespace kelmar::core
