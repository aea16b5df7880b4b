#pragma once
// The plan store's standard services, wired to the real subsystems: the manifest
// refresh, the run history, the outcome binding, the Unity fallback evidence and the
// WineMetalGL era of the Steam bottle. The store's own library sits below most of them,
// so they are put together here, above them all.
#include <filesystem>

#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "library/SteamLibraryInventory.h"

namespace kelmar::graphics::plans::GraphicsBackendPlanStore {

// The store's services wired to the real subsystems.
Services standardServices();

// Reconciles the stored plans with the current run history and the WineMetalGL
// recovery file, under the run history's publication lock, through the standard
// services. Never throws: errors are logged.
void rederivePlans(const Path& plansURL, const Path& wineMetalGLRecoveryURL);

// library::SteamLibraryInventoryScanner::refreshManifest(game), answered from its last
// reading of the same manifest for the same game while one stat shows the file as it was
// then; a manifest changed in the few seconds before it was read is read afresh every
// time. Launch preparation reads every installed game's manifest twice per call. Throws
// what refreshManifest throws; callable from any thread.
library::SteamInstalledGame settledManifest(const library::SteamInstalledGame& game);

}  // namespace kelmar::graphics::plans::GraphicsBackendPlanStore
