#pragma once
// The DXVK DLLs a Wine run may use: copied from the runtime into the bottle's 64-bit
// system folder and preferred through Wine's per-user DLL overrides, or taken out
// again. Only files this layer placed are ever replaced or removed; which these are is
// recorded in an ownership manifest beside them.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/Error.h"
#include "core/WineRunner.h"

namespace kelmar::core {

// Technical text: it stays English.
class DXVKError : public Error {
 public:
  enum class Case { registryOverrideFailed };

  // `names`: the enabled override names, sorted ascending; `status`: the import's.
  static DXVKError registryOverrideFailed(std::vector<std::string> names, int32_t status);

  Case kase() const { return case_; }
  const std::vector<std::string>& names() const { return names_; }
  int32_t status() const { return status_; }

  std::string description() const override;
  bool operator==(const DXVKError& other) const {
    return case_ == other.case_ && names_ == other.names_ && status_ == other.status_;
  }

 private:
  DXVKError(Case c, std::vector<std::string> names, int32_t status);
  Case case_;
  std::vector<std::string> names_;
  int32_t status_;
};

namespace WineRunner {

// How the DXVK installer puts Wine's own DLLs back in place of the stale DXVK copies
// it takes out. The prefix graphics files own that knowledge (it needs the runtime's
// builtin PE libraries); they provide the implementation, which keeps this layer free
// of a dependency on them.
class BuiltinDLLRestoring {
 public:
  virtual ~BuiltinDLLRestoring() = default;
  // The bytes to write per destination for stale d3d8.dll/d3d9.dll (and the
  // wined3d.dll they need); other names add nothing. May throw.
  virtual std::map<std::filesystem::path, std::string> d3d9RestorationData(
      const std::vector<std::filesystem::path>& destinations,
      const std::optional<std::filesystem::path>& wineRoot) const = 0;
  // Copies the runtime's own `fileName` into `prefixDirectory` when it is missing
  // there; true when it copied. Never throws.
  virtual bool restoreIfMissing(const std::string& fileName, const std::filesystem::path& prefixDirectory,
                                const std::optional<std::filesystem::path>& wineRoot) const = 0;
};

// The restorer `run` hands to installDXVKDLLs. The application installs it at start
// (graphics/prefix: WineBuiltinDLLRestorer::installForWineRunner()).
void setBuiltinDLLRestorer(std::shared_ptr<const BuiltinDLLRestoring> restorer);
std::shared_ptr<const BuiltinDLLRestoring> builtinDLLRestorer();

// The seven DLL file names this layer may manage, and their override value names.
inline constexpr std::array<std::string_view, 7> managedDXVKDLLNames = {
    "d3d8.dll", "d3d9.dll", "d3d10.dll", "d3d10_1.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"};
inline constexpr std::array<std::string_view, 7> managedDXVKOverrideNames = {"d3d8",      "d3d9",  "d3d10", "d3d10_1",
                                                                             "d3d10core", "d3d11", "dxgi"};
inline constexpr std::string_view managedDXVKManifestName = ".kelmar-managed-dxvk.json";
inline constexpr std::string_view dllOverridesKeyPath = "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides";

// <bottle>/drive_c/windows/system32: the only folder DLLs are placed in.
std::filesystem::path dxvkSystemFolder(const std::filesystem::path& bottle);
// <systemFolder>/.kelmar-managed-dxvk.json
std::filesystem::path managedDXVKManifestURL(const std::filesystem::path& systemFolder);

// The lower-cased managed names the manifest lists, restricted to the seven; a missing,
// unreadable or foreign manifest reads as empty. Never throws.
std::set<std::string> readManagedDXVKManifest(const std::filesystem::path& systemFolder);
// Compact sorted JSON array, written atomically. Throws PosixError.
void writeManagedDXVKManifest(const std::set<std::string>& names, const std::filesystem::path& systemFolder);

// One DllOverrides section: "native,builtin" for every enabled name, a deletion for
// every managed name not enabled.
std::string dxvkOverrideRegistryContent(const std::vector<std::string>& enabledDLLNames);

// Writes the override content to `registryFile` and runs `wine reg import` on it
// under the registry time limit (the file is deleted afterwards on every path, a
// failed write included). Throws DXVKError for a non-zero status, CancellationError
// when `stop` was requested, the runner's errors (WineError::timedOut at the limit),
// or the file system's.
void applyDXVKRegistryOverrides(const std::vector<std::filesystem::path>& enabledDLLs,
                                const std::filesystem::path& wineBinary, const Environment& environment,
                                std::optional<int> logFd, const std::filesystem::path& registryFile,
                                std::stop_token stop = {});

// Copies `dlls` (in order) into the bottle's system folder, puts Wine's own DLLs back
// for managed names no longer wanted, and records the requested names. Every name
// that may hold a placed file is recorded before any file changes, so a failure part
// way never leaves a placed DLL unrecorded. Throws the file system's errors.
void installDXVKDLLs(const std::vector<std::filesystem::path>& dlls, const std::filesystem::path& bottle,
                     const std::optional<std::filesystem::path>& wineRoot, const BuiltinDLLRestoring& restorer);

// Deletes the managed DLLs the manifest lists, then the manifest; true when a DLL was
// deleted. Nothing is restored here (the caller's prefix update does that).
bool removeManagedDXVKDLLs(const std::filesystem::path& bottle);

}  // namespace WineRunner
}  // namespace kelmar::core
