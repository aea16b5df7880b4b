#pragma once
// Before Steam starts, the guard takes away the overrides it owns whose library is no
// longer the known build (a game update replaced or deleted it): it runs the launch
// wrapper's clean-up mode under Wine for each, then brings the manifest in line with
// what the registry holds. Every problem reaches the caller as a thrown error.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "launch/D3D12On7Guard.h"

namespace kelmar::core {
class WineRuntimeLocating;
struct RegistryKeySnapshot;
}

namespace kelmar::launch::D3D12On7Guard {

inline constexpr std::string_view kOverridesKey = "HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides";
// A clean-up run deletes one registry value; one that runs longer than this has hung.
inline constexpr double kCleanupTimeLimitSeconds = 60;
// Each export of the overrides key.
inline constexpr double kExportTimeLimitSeconds = 60;

// Lower-cased value name to the data text exactly as exported; a later line of the same
// name wins.
std::map<std::string, std::string> registryValues(const core::RegistryKeySnapshot& snapshot);

// Brings the owned entries in line with the exported key: a value that is gone ends its
// entry, a value of another kind relinquishes it, and the guard's own empty value whose
// file is no longer the known one makes the entry await removal. The names to clean,
// sorted.
std::vector<std::string> cleanup(const core::RegistryKeySnapshot& snapshot, Manifest& manifest,
                                 const std::function<FileIdentity(const std::string& valueName)>& identity);

// What reconcile runs under Wine, so tests can stand in for it.
struct ReconcileWine {
  // The exported text of a key, absent when the key does not exist; throws on failure.
  std::function<std::optional<std::string>(const std::string& keyPath)> exportKey;
  // The clean-up command's exit status; throws the runner's error (a run that outlived
  // its limit included).
  std::function<int32_t(const std::vector<std::string>& arguments)> runCleanup;
  // Both through the Wine runner, bounded, and stopped early with `stop`.
  static ReconcileWine standard(const std::string& bottle, const core::WineRuntimeLocating& runtimeLocator,
                                std::stop_token stop = {});
};

// The reconcile of one bottle (the prefix holds `drive_c`). Throws when the receipts or
// the manifest cannot be read, the manifest cannot be saved, an export or the wrapper's
// installation fails, Wine cannot run the clean-up (the entries then still await
// removal, for the next reconcile), or a clean-up left the value in place
// (Failure::invalidState).
void reconcile(const std::filesystem::path& prefix, const ReconcileWine& wine, std::string_view pinned = pinnedDigest());
void reconcile(const std::filesystem::path& prefix, const std::string& bottle,
               const core::WineRuntimeLocating& runtimeLocator, std::stop_token stop = {});

}  // namespace kelmar::launch::D3D12On7Guard
