#pragma once
// Per-executable Wine app policies from recipes: one DWORD value set to 1 per policy in
// HKEY_CURRENT_USER\Software\Wine\AppDefaults\<exe>\Kelmar, with a record of what was
// written (.kelmar-managed-app-policies.json in the bottle's system32) so that values
// no longer wanted are taken away again and values never written are never touched.
// Stateless. The image-path table of the same policies lives in
// CompatibilityRecipeAppPolicyPaths.h; running `reg import` and the policy-paths tool,
// and the order of a whole pass, are the launch coordinator's.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/WineRegistryFile.h"
#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeExecutablePath.h"

namespace kelmar::graphics::plans {
struct GraphicsBackendPlan;
}

namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller {

using AppPolicy = CompatibilityRecipeAction::AppPolicy;
using PolicySet = std::set<AppPolicy>;
// Executable file name (as a plan lists it, never case-folded) to its policies.
using DesiredPolicies = std::map<std::string, PolicySet>;
// Executable file name to registry value names.
using ValueNames = std::map<std::string, std::vector<std::string>>;

// The registry value name of a policy ("D3D12CompatFixes", ...).
std::string valueName(AppPolicy policy);
// The policy of a registry value name; absent for a name no policy has.
std::optional<AppPolicy> policyOfValueName(std::string_view name);
// The policies that need the Direct3D 12 guard wrapper, and the Direct3D 11 one.
const PolicySet& d3d12WrapperPolicies();
const PolicySet& d3d11WrapperPolicies();
// The five policies the runtime support tests decide.
const PolicySet& runtimeTestedPolicies();

// The record of written values. `executables` lists the values known to be written,
// `claimed` those an unconfirmed pass may have written.
struct Manifest {
  ValueNames executables;
  std::optional<ValueNames> claimed;
  bool operator==(const Manifest&) const = default;
};

struct ManifestState {
  enum class Kind { none, present, unreadable };
  Kind kind = Kind::none;
  Manifest manifest;  // present only
  bool operator==(const ManifestState&) const = default;
};

struct PathRecord;  // CompatibilityRecipeAppPolicyPaths.h

// The change one pass makes: the REGEDIT4 text to import (may be empty), the record to
// store before the import and the one to store after it succeeded, and the image-path
// table to hand to the policy-paths tool (absent: leave the table alone).
struct Reconciliation {
  std::string content;
  Manifest claim;
  Manifest manifest;
  std::optional<std::map<std::string, PolicySet>> table;
  bool operator==(const Reconciliation&) const = default;
};

// Policies of the recipes' per-name app-policy actions (enabled, no executable path)
// for every executable name of the first plan of each recipe's app.
DesiredPolicies desiredPolicies(const std::vector<CompatibilityRecipe>& recipes,
                                const std::vector<graphics::plans::GraphicsBackendPlan>& plans);

PolicySet unavailablePolicies(bool d3d12GuardReady, bool d3d11WrapperReady, const PolicySet& unsupported);

// The tested policies the runtime under `wineRoot` cannot honour (all five without a
// runtime). Never fails: an unreadable file makes its policy unsupported.
PolicySet runtimeUnsupportedPolicies(const std::optional<std::filesystem::path>& wineRoot,
                                     const std::filesystem::path& prefix);

// Whether an executable name cannot name its own AppDefaults key: the registry writer
// refuses it (core::WineRegistryFile::isWritableName).
bool isRefusedExecutableName(std::string_view name);
// The names of `desired`, `executablesInScope` and a present manifest that
// isRefusedExecutableName refuses, ascending, without duplicates.
std::vector<std::string> refusedExecutableNames(const DesiredPolicies& desired,
                                                const std::set<std::string>& executablesInScope,
                                                const ManifestState& previousState);

std::vector<core::WineRegistryFile::Section> registrySections(const DesiredPolicies& desired, const Manifest& previous);
std::string registryContent(const DesiredPolicies& desired, const Manifest& previous);

DesiredPolicies missingPolicies(const DesiredPolicies& desired, const Manifest& written);
Manifest merging(const Manifest& manifest, const DesiredPolicies& with);
ValueNames unionOf(const ValueNames& a, const ValueNames& b);
Manifest manifest(const DesiredPolicies& desired);
Manifest previousManifest(const ManifestState& state, const std::set<std::string>& executablesInScope);

// The change from the recorded state to the wanted one; absent when there is nothing to
// do. Executable names isRefusedExecutableName refuses are left out of everything: no
// section, no claim, no manifest entry (the other names still apply).
std::optional<Reconciliation> reconciliation(const DesiredPolicies& desired,
                                             const std::map<std::string, PolicySet>& paths,
                                             const std::optional<PathRecord>& previousPaths,
                                             const ManifestState& previousState,
                                             const std::set<std::string>& executablesInScope, bool d3d12GuardReady,
                                             bool d3d11WrapperReady, const PolicySet& unsupported, bool additiveOnly);

std::filesystem::path manifestURL(const std::filesystem::path& folder);
ManifestState readManifestState(const std::filesystem::path& folder);
// Compact, sorted keys; an empty manifest removes the file instead (an absent file is
// reported as the file system's error). Throws.
void writeManifest(const Manifest& manifest, const std::filesystem::path& folder);
std::string encodeManifest(const Manifest& manifest);

// Before the change: the path record's claim (when a table is carried), then the claim
// manifest (when there is content). Throws the first write error.
void saveClaim(const Reconciliation& result, const std::optional<PathRecord>& previousPaths,
               const std::filesystem::path& folder);
// After the change: the final manifest after a good import of non-empty content, the
// path record (unclaimed) after the tool succeeded. Throws the first write error.
void saveApplied(const Reconciliation& result, bool imported, bool tableApplied, const std::filesystem::path& folder);

}  // namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller
