#pragma once
// Every installed game's recipe standing, read from what is on disk: the cached
// catalog, the executor's managed manifest, each Steam account's launch options, the
// app-policy and path-policy records and the legacy graphics manifest in the bottle,
// the graphics plans, the run history and the baseline runtime's wrapper readiness.
// Only reads; runs off the main thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app/compatibility/CompatibilityRecipeViewModel.h"
#include "recipes/CompatibilityRecipeCatalogStore.h"
#include "recipes/CompatibilityRecipeCatalogVerifier.h"
#include "recipes/CompatibilityRecipeExecutor.h"

namespace kelmar::app::compatibility::CompatibilityRecipeViewModel {

// Where the application keeps what the presentations read besides the bottle; every
// default is the application's own location.
struct PresentationSources {
  std::filesystem::path backendPlansURL;       // AppPaths::compatibilityBackendPlansURL()
  std::filesystem::path localResultsURL;       // AppPaths::localCompatibilityResultsURL()
  std::filesystem::path runtimeDir;            // AppPaths::runtimeDir()
  std::optional<std::filesystem::path> bundledD3D11Wrapper;  // the bundle's wrapper DLL
  static PresentationSources standard();
};

// One presentation per app id with an active recipe; empty without a verified cached
// catalog or a loadable managed manifest. The catalog's signature is checked once per
// catalog file (CompatibilityRecipeCatalogCache), its expiry on every call.
Presentations presentations(const Inventory& inventory, const std::filesystem::path& steamPrefixURL,
                            std::chrono::system_clock::time_point now,
                            const recipes::CompatibilityRecipeCatalogVerifier& verifier,
                            const recipes::CompatibilityRecipeCatalogStore& store,
                            const recipes::CompatibilityRecipeExecutor& executor, bool automaticNWJSLaunchEnabled,
                            const PresentationSources& sources = PresentationSources::standard());

struct PendingAdvisorySnapshot {
  std::vector<ui::CompatibilityRecipeAdvisoryCandidate> candidates;
  std::set<uint64_t> installedAppIDs;
};
// The Steam bottle's games scanned, their presentations and install candidates; absent
// when the library cannot be scanned.
std::optional<PendingAdvisorySnapshot> pendingAdvisorySnapshot(bool automaticNWJSLaunchEnabled);

}  // namespace kelmar::app::compatibility::CompatibilityRecipeViewModel
