/*
 * Turns the app policies that recipes switch on into per-executable Wine registry values, and
 * keeps a manifest of what was written so that a later pass can delete what is no longer wanted.
 * desiredPolicies joins recipes to game plans, and reconciliation compares that wish with the
 * previous manifest and path record to produce registry text, a path table, a claim and a final
 * manifest. Nothing here imports the text: saveClaim belongs before the import and saveApplied
 * after it. If a pass stops in between, the claim on disk still names each value that may have
 * reached the registry.
 */
#include "recipes/CompatibilityRecipeAppPolicyInstaller.h"

#include <algorithm>
#include <string>
#include <system_error>

#include "base/AtomicFile.h"
#include "base/Json.h"
#include "base/OutsideFile.h"
#include "base/Text.h"
#include "baseline/digests/FileContentSearch.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "graphics/wiring/DXGIDriverVersionRuntimeInstaller.h"
#include "platform/UserDefaults.h"
#include "recipes/CompatibilityRecipeAppPolicyPaths.h"

namespace fs = std::filesystem;

namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller {

namespace {

using Action = CompatibilityRecipeAction;
using core::WineRegistryValue;

// The executable's name goes between prefix and suffix: game.exe gives
// HKEY_CURRENT_USER\Software\Wine\AppDefaults\game.exe\Kelmar.
constexpr std::string_view kAppDefaultsPrefix = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\";
constexpr std::string_view kAppDefaultsSuffix = "\\Kelmar";
constexpr std::string_view kManifestFileName = ".kelmar-managed-app-policies.json";
// The manifest lists executables' names; anything far larger is not one.
constexpr std::uint64_t kManifestFileLimit = 16 * 1024 * 1024;

// std::unique drops only neighbouring equals, so the sort has to come first: {b, a, b} becomes {a,
// b, b}, then {a, b}.
std::vector<std::string> sortedDistinct(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// Sorted by name rather than by enumerator, so a manifest list does not depend on the order in
// which the policies are declared.
std::vector<std::string> valueNames(const PolicySet& policies) {
  std::vector<std::string> names;
  for (const auto policy : policies) names.push_back(valueName(policy));
  return sortedDistinct(std::move(names));
}

// An executable without an entry counts as one that lists nothing.
bool listsName(const ValueNames& map, const std::string& executable, const std::string& name) {
  const auto found = map.find(executable);
  return found != map.end() && std::find(found->second.begin(), found->second.end(), name) != found->second.end();
}

// Starting from an explicit object makes an empty map write {}; a default json value would write
// null, which decodeNames rejects.
nlohmann::json encodeNames(const ValueNames& names) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [executable, list] : names) object[executable] = list;
  return object;
}

// Strict on purpose of the caller: one entry of the wrong type throws, and readManifestState then
// treats the whole manifest as unreadable instead of trusting half of it.
ValueNames decodeNames(const nlohmann::json& value) {
  if (!value.is_object()) throw std::runtime_error("not an object");
  ValueNames names;
  for (const auto& [executable, list] : value.items()) {
    if (!list.is_array()) throw std::runtime_error("not an array");
    std::vector<std::string> out;
    for (const auto& name : list) {
      if (!name.is_string()) throw std::runtime_error("not a string");
      out.push_back(name.get<std::string>());
    }
    names[executable] = std::move(out);
  }
  return names;
}

template <typename Map>
void eraseRefused(Map& map) {
  std::erase_if(map, [](const auto& entry) { return isRefusedExecutableName(entry.first); });
}
// The set holds the names themselves rather than pairs keyed by them, so it needs its own
// overload.
void eraseRefused(std::set<std::string>& names) {
  std::erase_if(names, [](const std::string& name) { return isRefusedExecutableName(name); });
}

}  // namespace

// These strings are stored in both the registry and the manifest. After a rename, a readable
// manifest still lists the old name and gets it deleted, but for an unreadable one
// previousManifest knows only the current names, and the old value would stay behind.
std::string valueName(AppPolicy policy) {
  switch (policy) {
    case AppPolicy::disableVuplexAcceleratedPaint: return "DisableVuplexAcceleratedPaint";
    case AppPolicy::rosettaSelfModifyingCodeStep: return "RosettaSelfModifyingCodeStep";
    case AppPolicy::d3d12GeometryPipelineGuard: return "D3D12GeometryPipelineGuard";
    case AppPolicy::standardDisplayMode: return "StandardDisplayMode";
    case AppPolicy::rosettaCpuFidelity: return "RosettaCpuFidelity";
    case AppPolicy::metalShaderCacheExpand: return "MetalShaderCacheExpand";
    case AppPolicy::metalShaderCacheOwnDirectory: return "MetalShaderCacheOwnDirectory";
    case AppPolicy::d3dmetalReportNVIDIA: return "D3DMetalReportNVIDIA";
    case AppPolicy::d3d12CompatFixes: return "D3D12CompatFixes";
    case AppPolicy::d3d11VideoInterfaces: return "D3D11VideoInterfaces";
    case AppPolicy::d3d12RootSignatureGuard: return "D3D12RootSignatureGuard";
    case AppPolicy::dxgiWideDisplayModes: return "DXGIWideDisplayModes";
    case AppPolicy::dualStackIPv4Options: return "DualStackIPv4Options";
    case AppPolicy::mediaSource2DBuffers: return "MediaSource2DBuffers";
    case AppPolicy::d3d12DescriptorStride32: return "D3D12DescriptorStride32";
  }
  // Each enumerator returns above, so only a value outside the enumeration ends here. Leaving out
  // a default case lets the compiler warn when a new policy has no name.
  return {};
}

// Searches through valueName itself, so the two directions cannot drift apart. The match is exact,
// including letter case, and an unknown name gives nullopt.
std::optional<AppPolicy> policyOfValueName(std::string_view name) {
  for (const auto policy : allAppPolicies()) {
    if (valueName(policy) == name) return policy;
  }
  return std::nullopt;
}

const PolicySet& d3d12WrapperPolicies() {
  // Allocated once and never freed, so the reference stays valid even while other statics are
  // destroyed at exit.
  static const PolicySet& set = *new PolicySet{AppPolicy::d3d12GeometryPipelineGuard, AppPolicy::d3d12CompatFixes,
                             AppPolicy::d3d12RootSignatureGuard, AppPolicy::d3d12DescriptorStride32};
  return set;
}

const PolicySet& d3d11WrapperPolicies() {
  static const PolicySet& set = *new PolicySet{AppPolicy::d3d11VideoInterfaces};
  return set;
}

// Must hold the same policies that runtimeUnsupportedPolicies probes, because that function
// returns this set whole when there is no Wine root. Two of them are also in d3d12WrapperPolicies,
// so either condition can withhold them.
const PolicySet& runtimeTestedPolicies() {
  static const PolicySet& set = *new PolicySet{AppPolicy::d3d12RootSignatureGuard, AppPolicy::dxgiWideDisplayModes,
                             AppPolicy::dualStackIPv4Options, AppPolicy::mediaSource2DBuffers,
                             AppPolicy::d3d12DescriptorStride32};
  return set;
}

DesiredPolicies desiredPolicies(const std::vector<CompatibilityRecipe>& recipes,
                                const std::vector<graphics::plans::GraphicsBackendPlan>& plans) {
  // Holds pointers into `plans`, which therefore has to stay unchanged during this call. emplace
  // keeps the first plan when two share an app ID.
  std::map<std::uint64_t, const std::vector<std::string>*> namesByApp;
  for (const auto& plan : plans) namesByApp.emplace(plan.steamAppID, &plan.analysis.executableNames);
  DesiredPolicies desired;
  for (const auto& recipe : recipes) {
    // Comparing numbers lets \"+570\" in a recipe find the plan for 570. An ID that does not parse
    // or overflows 64 bits skips that recipe alone.
    const auto appID = parseUnsignedDecimal(recipe.steamAppID, kCatalogDecimalSigns);
    if (!appID) continue;
    const auto names = namesByApp.find(*appID);
    if (names == namesByApp.end() || names->second->empty()) continue;
    for (const auto& action : recipe.actions) {
      // `enabled` is optional, and comparing it with true rejects both false and absent. An action
      // with false is thus merely ignored: it does not cancel the same policy switched on by
      // another recipe.
      if (action.type != Action::ActionType::appPolicy || action.executablePath || action.enabled != true ||
          !action.policy)
        continue;
      // The policy goes to each executable of the game, and the set absorbs repeats from several
      // recipes.
      for (const auto& name : *names->second) desired[name].insert(*action.policy);
    }
  }
  return desired;
}

// A policy is withheld if any one of the three sources rules it out; readiness of a wrapper never
// takes a policy out of `unsupported`.
PolicySet unavailablePolicies(bool d3d12GuardReady, bool d3d11WrapperReady, const PolicySet& unsupported) {
  PolicySet out = unsupported;
  if (!d3d12GuardReady) out.insert(d3d12WrapperPolicies().begin(), d3d12WrapperPolicies().end());
  if (!d3d11WrapperReady) out.insert(d3d11WrapperPolicies().begin(), d3d11WrapperPolicies().end());
  return out;
}

PolicySet runtimeUnsupportedPolicies(const std::optional<fs::path>& wineRoot, const fs::path& prefix) {
  // Without a Wine root there is nothing to probe, so each probed policy counts as unsupported.
  if (!wineRoot) return runtimeTestedPolicies();
  namespace dxgi = graphics::wiring::DXGIDriverVersionRuntimeInstaller;
  const fs::path lib = *wineRoot / "lib/wine";
  // Support is recognised by a marker string inside the library file, so the marker here and the
  // one built into the library have to change together.
  const auto marked = [&](std::string_view relative, std::string_view marker) {
    return baseline::FileContentSearch::contains(lib / relative, marker);
  };
  PolicySet out;
  if (!dxgi::d3d12WrapperInterceptsRootSignatures(*wineRoot)) out.insert(AppPolicy::d3d12RootSignatureGuard);
  // The library is read only when the wrapper it belongs to is in place.
  if (!dxgi::dxgiWrapperIsReady(*wineRoot, prefix, platform::UserDefaults::standard()) ||
      !marked("x86_64-windows/kelmardxgi.dll", "kelmar-dxgi-wide-display-modes-1"))
    out.insert(AppPolicy::dxgiWideDisplayModes);
  if (!marked("x86_64-unix/ntdll.so", "kelmar-dual-stack-ipv4-options-1")) out.insert(AppPolicy::dualStackIPv4Options);
  if (!marked("x86_64-windows/winegstreamer.dll", "kelmar-media-source-2d-buffers-1"))
    out.insert(AppPolicy::mediaSource2DBuffers);
  if (!marked("x86_64-windows/kelmard3d12.dll", "kelmar-d3d12-descriptor-stride-32-1"))
    out.insert(AppPolicy::d3d12DescriptorStride32);
  return out;
}

// The single test behind both the dropping and the reporting of names, so the two agree on what is
// refused.
bool isRefusedExecutableName(std::string_view name) { return !core::WineRegistryFile::isWritableName(name); }

// reconciliation drops refused names silently, so this has to be given the unfiltered inputs to
// report them. A name found in several inputs is listed once.
std::vector<std::string> refusedExecutableNames(const DesiredPolicies& desired,
                                                const std::set<std::string>& executablesInScope,
                                                const ManifestState& previousState) {
  std::vector<std::string> refused;
  for (const auto& [name, policies] : desired)
    if (isRefusedExecutableName(name)) refused.push_back(name);
  for (const auto& name : executablesInScope)
    if (isRefusedExecutableName(name)) refused.push_back(name);
  if (previousState.kind == ManifestState::Kind::present) {
    for (const auto& [name, list] : previousState.manifest.executables)
      if (isRefusedExecutableName(name)) refused.push_back(name);
    if (previousState.manifest.claimed)
      for (const auto& [name, list] : *previousState.manifest.claimed)
        if (isRefusedExecutableName(name)) refused.push_back(name);
  }
  return sortedDistinct(std::move(refused));
}

std::vector<core::WineRegistryFile::Section> registrySections(const DesiredPolicies& desired, const Manifest& previous) {
  std::set<std::string> names;
  for (const auto& [name, policies] : desired) names.insert(name);
  // Names found only in the previous manifest are visited too; otherwise the values of a game that
  // is no longer wanted would never be deleted.
  for (const auto& [name, list] : previous.executables) names.insert(name);
  // Names that differ only in letter case share one key: Wine looks keys up that way.
  std::map<std::string, std::vector<std::string>> byLowerCase;
  for (const auto& name : names) byLowerCase[Text::lowercased(name)].push_back(name);
  std::vector<std::vector<std::string>> groups;
  for (auto& [lower, group] : byLowerCase) {
    std::sort(group.begin(), group.end());
    groups.push_back(group);
  }
  // The map ordered the groups by lower-case name; this orders them by the spelling that is
  // written, so Zed.exe comes before abc.exe.
  std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });

  std::vector<core::WineRegistryFile::Section> sections;
  for (const auto& group : groups) {
    // Both sets span all spellings in the group. With A wanted for Game.exe, and A and B written
    // earlier for game.exe, the single key Game.exe gets A=1 and a deletion of B. Handled one
    // spelling at a time, the second would delete the A that the first had set.
    std::set<std::string> wanted;
    std::set<std::string> written;
    for (const auto& name : group) {
      if (const auto found = desired.find(name); found != desired.end())
        for (const auto policy : found->second) wanted.insert(valueName(policy));
      if (const auto found = previous.executables.find(name); found != previous.executables.end())
        written.insert(found->second.begin(), found->second.end());
    }
    // A name whose lists are empty on both sides needs no key.
    if (wanted.empty() && written.empty()) continue;
    core::WineRegistryFile::Section section{
        std::string(kAppDefaultsPrefix) + group.front() + std::string(kAppDefaultsSuffix), {}};
    for (const auto& name : wanted) section.values.push_back(WineRegistryValue::dword(name, 1));
    // Wanted values are skipped here, so no section both sets and deletes the same value.
    for (const auto& name : written)
      if (!wanted.count(name)) section.values.push_back(WineRegistryValue::deleting(name));
    sections.push_back(std::move(section));
  }
  return sections;
}

// Empty text means there is nothing to import; saveClaim and saveApplied rely on that to leave the
// manifest alone.
std::string registryContent(const DesiredPolicies& desired, const Manifest& previous) {
  const auto sections = registrySections(desired, previous);
  return sections.empty() ? std::string() : core::WineRegistryFile::content(sections);
}

// Looks only at confirmed values. One that is merely claimed may never have reached the registry,
// so it still counts as missing and is written again.
DesiredPolicies missingPolicies(const DesiredPolicies& desired, const Manifest& written) {
  DesiredPolicies missing;
  for (const auto& [name, policies] : desired) {
    PolicySet absent;
    for (const auto policy : policies)
      if (!listsName(written.executables, name, valueName(policy))) absent.insert(policy);
    if (!absent.empty()) missing[name] = std::move(absent);
  }
  return missing;
}

// Only adds names and drops any claim; the additive branch of reconciliation puts the earlier
// claim back itself.
Manifest merging(const Manifest& manifest, const DesiredPolicies& with) {
  Manifest out{manifest.executables, std::nullopt};
  for (const auto& [name, policies] : with) {
    auto names = out.executables[name];
    for (const auto& value : valueNames(policies)) names.push_back(value);
    out.executables[name] = sortedDistinct(std::move(names));
  }
  return out;
}

// A list found on one side only is copied as it stands; sorting and removal of repeats happen only
// where both sides have the executable.
ValueNames unionOf(const ValueNames& a, const ValueNames& b) {
  ValueNames out = a;
  for (const auto& [name, list] : b) {
    const auto found = out.find(name);
    if (found == out.end()) {
      out.emplace(name, list);
      continue;
    }
    auto merged = found->second;
    merged.insert(merged.end(), list.begin(), list.end());
    found->second = sortedDistinct(std::move(merged));
  }
  return out;
}

// Executables without policies get no entry, so when nothing is wanted the result is empty and
// writeManifest removes the file.
Manifest manifest(const DesiredPolicies& desired) {
  Manifest out;
  for (const auto& [name, policies] : desired)
    if (!policies.empty()) out.executables[name] = valueNames(policies);
  return out;
}

Manifest previousManifest(const ManifestState& state, const std::set<std::string>& executablesInScope) {
  switch (state.kind) {
    case ManifestState::Kind::none:
      return {};
    case ManifestState::Kind::present:
      // Claimed values may have been imported by a pass that never finished, so they count as
      // written and can be deleted.
      return {unionOf(state.manifest.executables, state.manifest.claimed.value_or(ValueNames{})), std::nullopt};
    case ManifestState::Kind::unreadable: {
      // Nothing is known, so every value any pass could have written counts as written.
      std::vector<std::string> all;
      for (const auto policy : allAppPolicies()) all.push_back(valueName(policy));
      all = sortedDistinct(std::move(all));
      Manifest out;
      // Covers just the executables in scope, since the unreadable file cannot name others.
      // Deleting a value that was never set is the price of not leaving one behind.
      for (const auto& name : executablesInScope) out.executables[name] = all;
      return out;
    }
  }
  return {};
}

// Returns nullopt when there is nothing to do. Otherwise the result holds both the claim to save
// first and the manifest to save after a successful import; this function itself writes nothing.
std::optional<Reconciliation> reconciliation(const DesiredPolicies& desiredGiven, const PathTable& paths,
                                             const std::optional<PathRecord>& previousPaths,
                                             const ManifestState& previousStateGiven,
                                             const std::set<std::string>& executablesInScopeGiven,
                                             bool d3d12GuardReady, bool d3d11WrapperReady,
                                             const PolicySet& unsupported, bool additiveOnly) {
  // Names that cannot be keys of their own are dropped before anything is built from
  // them, so one such file name in a game folder does not spoil the other rows.
  DesiredPolicies desired = desiredGiven;
  eraseRefused(desired);
  std::set<std::string> executablesInScope = executablesInScopeGiven;
  eraseRefused(executablesInScope);
  ManifestState previousState = previousStateGiven;
  if (previousState.kind == ManifestState::Kind::present) {
    eraseRefused(previousState.manifest.executables);
    if (previousState.manifest.claimed) eraseRefused(*previousState.manifest.claimed);
  }

  const PolicySet unavailable = unavailablePolicies(d3d12GuardReady, d3d11WrapperReady, unsupported);
  // `desired` is kept next to this filtered copy because it still widens the scope below: an
  // executable whose policies are all unavailable must get its old values deleted.
  DesiredPolicies effective;
  for (const auto& [name, policies] : desired) {
    PolicySet kept;
    for (const auto policy : policies)
      if (!unavailable.count(policy)) kept.insert(policy);
    if (!kept.empty()) effective[name] = std::move(kept);
  }

  if (additiveOnly) {
    // An additive pass cannot tell what is missing without a readable manifest, and writing a new
    // one would lose the unreadable state that makes a full pass clean up.
    if (previousState.kind == ManifestState::Kind::unreadable) return std::nullopt;
    const Manifest previous =
        previousState.kind == ManifestState::Kind::present ? previousState.manifest : Manifest{};
    const DesiredPolicies missing = missingPolicies(effective, previous);
    if (missing.empty()) return std::nullopt;
    const ValueNames merged = merging(previous, missing).executables;
    Reconciliation result;
    // The empty manifest keeps deletions out of the text. `table` stays unset as well, so the path
    // record is not touched.
    result.content = registryContent(missing, Manifest{});
    // With A confirmed and B missing, the claim confirms A and claims A and B, while the final
    // manifest confirms both. Earlier claims stay in the final manifest because this pass deleted
    // nothing they name.
    result.claim = {previous.executables, unionOf(previous.claimed.value_or(ValueNames{}), merged)};
    result.manifest = {merged, previous.claimed};
    return result;
  }

  std::set<std::string> scope = executablesInScope;
  for (const auto& [name, policies] : desired) scope.insert(name);
  const Manifest previous = previousManifest(previousState, scope);
  const PathTable table = writtenPathTable(paths, unavailable);
  const auto sections = registrySections(effective, previous);
  // An empty table still has to be written when there is no record yet or the record is owned, so
  // that earlier rows do not outlive their policies.
  const bool writeTable = !table.empty() || !previousPaths || previousPaths->owned();
  if (sections.empty() && !writeTable) return std::nullopt;

  Reconciliation result;
  result.manifest = manifest(effective);
  // The claim confirms only values that were confirmed before and stay wanted. With A and B
  // confirmed and A and C now wanted, it confirms A alone, since B is about to go and C has not
  // arrived.
  if (previousState.kind == ManifestState::Kind::present) {
    for (const auto& [name, list] : previousState.manifest.executables) {
      std::vector<std::string> kept;
      for (const auto& value : list)
        if (listsName(result.manifest.executables, name, value)) kept.push_back(value);
      if (!kept.empty()) result.claim.executables[name] = std::move(kept);
    }
  }
  // Old and new values together: in the same example A, B and C. If the pass stops here, the next
  // one counts all three as written and can delete whichever is unwanted.
  result.claim.claimed = unionOf(previous.executables, result.manifest.executables);
  result.content = sections.empty() ? std::string() : core::WineRegistryFile::content(sections);
  if (writeTable) result.table = table;
  return result;
}

fs::path manifestURL(const fs::path& folder) { return folder / kManifestFileName; }

ManifestState readManifestState(const fs::path& folder) {
  const fs::path url = manifestURL(folder);
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present rather than as
  // no manifest.
  if (!fs::exists(fs::symlink_status(url, ec))) return {};
  try {
    const auto document = Json::parse(readOutsideFileOrThrow(url, kManifestFileLimit));
    if (!document.is_object() || !document.contains("executables")) return {ManifestState::Kind::unreadable, {}};
    Manifest manifest;
    manifest.executables = decodeNames(document.at("executables"));
    // A null claim reads the same as an absent one.
    if (document.contains("claimed") && !document.at("claimed").is_null())
      manifest.claimed = decodeNames(document.at("claimed"));
    return {ManifestState::Kind::present, std::move(manifest)};
  } catch (const std::exception&) {
    // Kept apart from the missing file: unreadable makes a full pass assume that every known value
    // was written, while a missing manifest means that none was.
    return {ManifestState::Kind::unreadable, {}};
  }
}

std::string encodeManifest(const Manifest& manifest) {
  nlohmann::json document = nlohmann::json::object();
  document["executables"] = encodeNames(manifest.executables);
  if (manifest.claimed) document["claimed"] = encodeNames(*manifest.claimed);
  return Json::write(document);
}

void writeManifest(const Manifest& manifest, const fs::path& folder) {
  const fs::path url = manifestURL(folder);
  // A claim that is present but empty counts as no claim, so a manifest that records nothing
  // leaves no file.
  if (manifest.executables.empty() && (!manifest.claimed || manifest.claimed->empty())) {
    // Removing what is not there is reported: the caller believed a record existed.
    if (!fs::remove(url)) throw fs::filesystem_error("remove", url, std::make_error_code(std::errc::no_such_file_or_directory));
    return;
  }
  AtomicFile::write(url, encodeManifest(manifest));
}

// Has to run before the import and before the table is applied, while the previous records still
// describe what is in place.
void saveClaim(const Reconciliation& result, const std::optional<PathRecord>& previousPaths, const fs::path& folder) {
  if (result.table) {
    // Keeps only rows already applied with exactly the policies wanted now. A row that is new,
    // changed or on its way out is left unconfirmed until saveApplied writes the full table.
    PathTable kept;
    const PathTable applied = previousPaths ? previousPaths->appliedTable() : PathTable{};
    for (const auto& [image, policies] : applied) {
      const auto wanted = result.table->find(image);
      if (wanted != result.table->end() && wanted->second == policies) kept.emplace(image, policies);
    }
    writePathRecord(PathRecord::of(kept, true), folder);
  }
  if (!result.content.empty()) writeManifest(result.claim, folder);
}

// The two halves succeed or fail separately. If the import failed, the claim from saveClaim stays
// on disk, and the next full pass treats its values as written.
void saveApplied(const Reconciliation& result, bool imported, bool tableApplied, const fs::path& folder) {
  if (imported && !result.content.empty()) writeManifest(result.manifest, folder);
  if (tableApplied && result.table) writePathRecord(PathRecord::of(*result.table, false), folder);
}

}  // namespace kelmar::recipes::CompatibilityRecipeAppPolicyInstaller
