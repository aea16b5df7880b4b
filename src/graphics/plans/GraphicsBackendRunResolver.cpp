/*
 * Works out the backend of a past run from launch records first and the legacy manifest second.
 * backend asks launchForRun for the record that started the run; without one, fromManifest looks
 * the executable up in the manifest. With a DXMT or DXVK record, the manifest can still override
 * the answer if it was written after the last launch naming the executable and no later than the
 * run. ManagedManifestOnce carries the manifest between calls, so sharing one object shares one
 * disk read.
 */
#include "graphics/plans/GraphicsBackendRunResolver.h"

#include <algorithm>

#include "base/Text.h"
#include "graphics/plans/vocabulary/GraphicsBackendInstaller.h"
#include "graphics/plans/GraphicsBackendPlanStore.h"

namespace kelmar::graphics::plans::GraphicsBackendRunResolver {

using history::LocalCompatibilityBackend;

namespace {

std::optional<ManagedGraphicsManifest> manifestIn(const std::filesystem::path& steamPrefixURL) {
  return GraphicsBackendInstaller::readManagedManifest(steamPrefixURL / "drive_c" / "windows" / "system32");
}

LocalCompatibilityBackend lookup(const ManagedGraphicsManifest& manifest, std::uint64_t appID,
                                 const std::string& lowercasedName, std::optional<Date> notNewerThan) {
  // A manifest written after the run says nothing about the state the run started with.
  if (notNewerThan && manifest.updatedAt > *notNewerThan) return LocalCompatibilityBackend::unknown;
  const ManagedGraphicsManifest::AppDefault* appWide = nullptr;
  for (const auto& entry : manifest.appDefaults) {
    if (entry.steamAppID != appID) continue;
    // An exact name match wins; otherwise the app's first entry answers, whatever its name. With
    // a.exe on dxmt and then b.exe on dxvk, b.exe gives dxvk and c.exe gives dxmt.
    if (Text::lowercased(entry.executableName) == lowercasedName) return localCompatibilityBackend(entry.backend);
    if (!appWide) appWide = &entry;
  }
  return appWide ? localCompatibilityBackend(appWide->backend) : LocalCompatibilityBackend::unknown;
}

LocalCompatibilityBackend fromManifest(const ManagedGraphicsManifest* manifest, std::uint64_t appID,
                                       const std::string& lowercasedName, std::optional<Date> notNewerThan) {
  if (!manifest) return LocalCompatibilityBackend::unknown;
  return lookup(*manifest, appID, lowercasedName, notNewerThan);
}

}  // namespace

ManagedManifestOnce::ManagedManifestOnce(std::filesystem::path steamPrefixURL) : steamPrefixURL_(std::move(steamPrefixURL)) {}
// Defined here, where ManagedGraphicsManifest is complete, because the header just
// forward-declares it and unique_ptr needs the full type to delete it.
ManagedManifestOnce::~ManagedManifestOnce() = default;

const ManagedGraphicsManifest* ManagedManifestOnce::manifest() {
  if (!read_) {
    // Set before reading, so a missing or damaged manifest is not tried again.
    read_ = true;
    if (auto read = manifestIn(steamPrefixURL_)) manifest_ = std::make_unique<ManagedGraphicsManifest>(std::move(*read));
  }
  return manifest_.get();
}

LocalCompatibilityBackend backend(std::uint64_t appID, const std::string& executableName, Date startedAt,
                                  const std::vector<GraphicsBackendLaunchRecord>& launches,
                                  const std::filesystem::path& steamPrefixURL) {
  ManagedManifestOnce manifest(steamPrefixURL);
  return backend(appID, executableName, startedAt, launches, manifest);
}

LocalCompatibilityBackend backend(std::uint64_t appID, const std::string& executableName, Date startedAt,
                                  const std::vector<GraphicsBackendLaunchRecord>& launches,
                                  ManagedManifestOnce& manifestOnce) {
  const auto launch = GraphicsBackendPlanStore::launchForRun(appID, executableName, startedAt, launches);
  if (!launch) return fromManifest(manifestOnce.manifest(), appID, Text::lowercased(executableName), startedAt);

  const LocalCompatibilityBackend answer = localCompatibilityBackend(launch->backend);
  // Only a bottle-wide default written between the game's last named launch and the run
  // can have replaced a DXMT or DXVK launch; other backends were never set that way.
  if (answer != LocalCompatibilityBackend::dxmt && answer != LocalCompatibilityBackend::dxvk) return answer;

  const std::string name = Text::lowercased(executableName);
  std::optional<Date> latestNamed;
  for (const auto& record : launches) {
    if (record.steamAppID != appID || record.launchedAt > startedAt) continue;
    const bool names = std::any_of(record.executableNames.begin(), record.executableNames.end(),
                                   [&](const std::string& listed) { return Text::lowercased(listed) == name; });
    if (names && (!latestNamed || record.launchedAt > *latestNamed)) latestNamed = record.launchedAt;
  }
  // Without a named launch there is no start for the replacement window, so the record stands.
  if (!latestNamed) return answer;

  const auto* manifest = manifestOnce.manifest();
  if (!manifest) return answer;
  // The manifest has to fall after the named launch and not after the run. For a launch at 10:00
  // and a run at 10:30, one from 10:10 is consulted, while one from 10:00 or 10:40 leaves the
  // record's answer.
  if (!(manifest->updatedAt > *latestNamed) || manifest->updatedAt > startedAt) return answer;

  const LocalCompatibilityBackend legacy = lookup(*manifest, appID, name, startedAt);
  // The builtin entry only says the legacy installer stepped aside, not what ran.
  return legacy == LocalCompatibilityBackend::wineBuiltin ? LocalCompatibilityBackend::unknown : legacy;
}

}  // namespace kelmar::graphics::plans::GraphicsBackendRunResolver
