#include "launch/D3D12On7GuardReconcile.h"

#include <algorithm>

#include "base/Text.h"
#include "core/WineBottleRuns.h"
#include "core/WineRegistrySnapshot.h"
#include "launch/D3D12On7GuardService.h"
#include "launch/InputSourceLaunchWrapper.h"

namespace kelmar::launch::D3D12On7Guard {

namespace fs = std::filesystem;

namespace {

// The empty string value the guard writes, as the export shows its data.
constexpr std::string_view kEmptyStringData = "\"\"";

bool isOwned(const Entry& entry) { return !entry.relinquished && (entry.confirmed || entry.operation == Action::remove); }

void relinquish(Entry& entry) {
  entry.confirmed = false;
  entry.relinquished = true;
  entry.operation = Action::pass;
}

FileIdentity identityOf(const std::string& valueName, const fs::path& prefix, std::string_view pinned) {
  const auto url = hostURL(valueName + ".dll", prefix);
  if (!url) return FileIdentity::unreadable;
  return fileIdentity(*url, pinned);
}

core::RegistryKeySnapshot exportOverrides(const ReconcileWine& wine,
                                          const std::optional<std::vector<std::string>>& names) {
  std::optional<std::map<std::string, std::vector<std::string>>> byKey;
  if (names) byKey = std::map<std::string, std::vector<std::string>>{{std::string(kOverridesKey), *names}};
  return core::WineRegistrySnapshot::capture({std::string(kOverridesKey)}, byKey, false, wine.exportKey).front();
}

}  // namespace

std::map<std::string, std::string> registryValues(const core::RegistryKeySnapshot& snapshot) {
  std::map<std::string, std::string> values;
  if (!snapshot.valueLines) return values;
  for (const auto& line : *snapshot.valueLines) {
    if (const auto value = core::WineRegistrySnapshot::valueOfLine(line)) {
      values.insert_or_assign(Text::lowercased(value->first), value->second);
    }
  }
  return values;
}

std::vector<std::string> cleanup(const core::RegistryKeySnapshot& snapshot, Manifest& manifest,
                                 const std::function<FileIdentity(const std::string& valueName)>& identity) {
  const auto values = registryValues(snapshot);
  std::vector<std::string> stale;
  std::vector<Entry> owned;
  for (const auto& [key, entry] : manifest.entries) {
    if (isOwned(entry)) owned.push_back(entry);
  }
  for (const auto& entry : owned) {
    const std::string key = Text::lowercased(entry.valueName);
    const auto value = values.find(key);
    if (value == values.end()) {
      observe(Value::absent, entry.valueName, manifest);
    } else if (value->second == kEmptyStringData) {
      const FileIdentity id = identity(entry.valueName);
      if (id == FileIdentity::foreign || id == FileIdentity::missing) {
        Entry awaiting = entry;
        awaiting.confirmed = false;
        awaiting.operation = Action::remove;
        manifest.entries.insert_or_assign(key, awaiting);
        stale.push_back(entry.valueName);
      }
    } else {
      observe(Value::other, entry.valueName, manifest);
    }
  }
  std::sort(stale.begin(), stale.end());
  return stale;
}

ReconcileWine ReconcileWine::standard(const std::string& bottle, const core::WineRuntimeLocating& runtimeLocator,
                                      std::stop_token stop) {
  auto locator = std::shared_ptr<const core::WineRuntimeLocating>(runtimeLocator.clone());
  ReconcileWine wine;
  wine.exportKey = [bottle, locator, stop](const std::string& keyPath) {
    return core::WineRunner::exportRegistryKey(keyPath, bottle, *locator, stop, kExportTimeLimitSeconds);
  };
  wine.runCleanup = [bottle, locator, stop](const std::vector<std::string>& arguments) {
    return core::WineRunner::runMaintenance(bottle, arguments, *locator, kCleanupTimeLimitSeconds, {}, stop);
  };
  return wine;
}

void reconcile(const fs::path& prefix, const std::string& bottle, const core::WineRuntimeLocating& runtimeLocator,
               std::stop_token stop) {
  reconcile(prefix, ReconcileWine::standard(bottle, runtimeLocator, stop));
}

void reconcile(const fs::path& prefix, const ReconcileWine& wine, std::string_view pinned) {
  D3D12On7GuardService::ingestReceipts(prefix);
  Manifest manifest = load(prefix);

  // Quick test: no Wine process and no export while every owned file is still the known
  // one (or cannot be told).
  bool anyStale = false;
  std::vector<std::string> names;
  for (const auto& [key, entry] : manifest.entries) {
    if (!isOwned(entry)) continue;
    names.push_back(entry.valueName);
    if (anyStale) continue;
    if (const auto url = hostURL(entry.valueName + ".dll", prefix)) {
      const FileIdentity id = fileIdentity(*url, pinned);
      anyStale = id == FileIdentity::foreign || id == FileIdentity::missing;
    }
  }
  if (!anyStale) return;

  const auto before = exportOverrides(wine, names);
  const std::string pinnedText(pinned);
  const auto stale = cleanup(before, manifest, [&](const std::string& name) { return identityOf(name, prefix, pinnedText); });
  // The entries now awaiting removal are on disk before any Wine process runs.
  save(manifest, prefix);
  if (stale.empty()) return;

  InputSourceLaunchWrapper::install(prefix);
  const std::string program =
      (InputSourceLaunchWrapper::directory(prefix) / std::string(InputSourceLaunchWrapper::kProgramName)).string();
  for (const auto& name : stale) {
    // A runner error, a time-out included, leaves every entry awaiting removal.
    const int32_t status = wine.runCleanup({program, "--runtime", "d3d12on7-cleanup", "--", name});
    if (status == 0) continue;
    if (const auto it = manifest.entries.find(Text::lowercased(name)); it != manifest.entries.end()) {
      relinquish(it->second);
      save(manifest, prefix);
    }
    if (status == 2) continue;
    throw Failure::invalidState();
  }

  const auto values = registryValues(exportOverrides(wine, std::nullopt));
  bool stillThere = false;
  for (const auto& name : stale) {
    const std::string key = Text::lowercased(name);
    const auto it = manifest.entries.find(key);
    const auto value = values.find(key);
    if (value != values.end() && value->second == kEmptyStringData) stillThere = true;
    if (it == manifest.entries.end() || it->second.relinquished) continue;
    if (value == values.end()) {
      manifest.entries.erase(it);
    } else if (value->second != kEmptyStringData) {
      relinquish(it->second);
    }
  }
  save(manifest, prefix);
  if (stillThere) throw Failure::invalidState();
}

}  // namespace kelmar::launch::D3D12On7Guard
