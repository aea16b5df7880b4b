#pragma once
// One call that brings a runtime's graphics components up to the releases the
// component store locked: Wine Mono, WineMetalGL, the Wine Mono link, DXMT and DXVK,
// in that order. The first three only log their failures; DXMT and DXVK are both
// always attempted and the first of their errors is thrown. Each install holds the
// archive installer's process-wide lock of its component in this runtime, so callers
// (runtime preparation, the Steam start flow, the application's seeding) never remove
// each other's published version folder.
#include <chrono>
#include <functional>
#include <optional>

#include "components/RuntimeComponentLock.h"
#include "graphics/installers/archive/BundledGraphicsComponentInstaller.h"
#include "graphics/prefix/DXMTComponentLocator.h"
#include "graphics/prefix/DXVKComponentLocator.h"

namespace kelmar::baseline {
class SteamBaselineRuntimeLayout;
}

namespace kelmar::graphics::installers {

using LockEntry = std::optional<components::RuntimeComponentLockEntry>;

namespace DXMTBundledComponentInstaller {
// The pinned DXMT release (v0.80, "dxmt-v0.80-builtin.tar.gz").
const BundledGraphicsComponentMetadata& metadata();
// Installs the archive (else the one KELMAR_DXMT_COMPONENT_ARCHIVE names) unless the
// copy DXMTComponentLocator finds already has the wanted version; nothing without an
// archive. `stageFiles` is the DXMT staging step. Throws what the archive installer
// throws.
std::optional<prefix::DXMTComponent> installIfAvailable(const baseline::SteamBaselineRuntimeLayout& runtime,
                                                        const std::optional<std::filesystem::path>& archiveURL,
                                                        const std::optional<std::string>& expectedSHA256,
                                                        const LockEntry& release,
                                                        std::chrono::system_clock::time_point now,
                                                        const BundledGraphicsComponentInstaller::StageFiles& stageFiles);
}  // namespace DXMTBundledComponentInstaller

namespace DXVKBundledComponentInstaller {
// The pinned DXVK release (2.7.1, "dxvk-2.7.1.tar.gz").
const BundledGraphicsComponentMetadata& metadata();
// The same for DXVK (DXVKComponentLocator, KELMAR_DXVK_COMPONENT_ARCHIVE).
std::optional<prefix::DXVKComponent> installIfAvailable(const baseline::SteamBaselineRuntimeLayout& runtime,
                                                        const std::optional<std::filesystem::path>& archiveURL,
                                                        const std::optional<std::string>& expectedSHA256,
                                                        const LockEntry& release,
                                                        std::chrono::system_clock::time_point now,
                                                        const BundledGraphicsComponentInstaller::StageFiles& stageFiles);
}  // namespace DXVKBundledComponentInstaller

namespace GraphicsRuntimeComponentInstaller {

// The four lock entries ("dxmt", "dxvk", "winemono", "winemetalgl"); any may be absent.
struct LockEntries {
  LockEntry dxmt;
  LockEntry dxvk;
  LockEntry wineMono;
  LockEntry wineMetalGL;
};

// The pieces of the install that other installers provide: the baseline's Wine Mono
// install (WineMonoBundledComponentInstaller.installIfAvailable) and the DXMT and DXVK
// staging steps.
struct ComponentSteps {
  std::function<void(const baseline::SteamBaselineRuntimeLayout&, const LockEntry&,
                     std::chrono::system_clock::time_point)>
      installWineMono;
  BundledGraphicsComponentInstaller::StageFiles stageDXMT;
  BundledGraphicsComponentInstaller::StageFiles stageDXVK;
};

// Logged steps: "Install Wine Mono component", "Install WineMetalGL component", "Link
// Wine Mono into runtime"; then DXMT and DXVK, both always attempted. Throws the DXMT
// error, else the DXVK error.
void installAvailable(const baseline::SteamBaselineRuntimeLayout& runtime, const LockEntries& entries,
                      const ComponentSteps& steps,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The system's own steps: the baseline's Wine Mono installer and the DXMT and DXVK
// staging.
const ComponentSteps& defaultSteps();
inline void installAvailable(const baseline::SteamBaselineRuntimeLayout& runtime, const LockEntries& entries,
                             std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
  installAvailable(runtime, entries, defaultSteps(), now);
}

// Links the installed Wine Mono at the runtime's share/wine/mono and logs what happened
// ("Link Wine Mono into runtime": "linked", "skipped: share/wine/mono is not ours",
// "skipped: Wine expects <version or unknown>"). Throws when replacing the link fails.
void linkWineMono(const baseline::SteamBaselineRuntimeLayout& runtime);

}  // namespace GraphicsRuntimeComponentInstaller
}  // namespace kelmar::graphics::installers
