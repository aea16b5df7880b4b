#include "app/ApplicationServices.h"

#include <malloc.h>

#include "base/AtomicFileSweep.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppPaths.h"
#include "graphics/plans/services/GraphicsBackendPlanRebuild.h"
#include "graphics/prefix/WineBuiltinDLLRestorer.h"
#include "launch/preparation/LaunchPrepareService.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::app::ApplicationServices {

void installAtStart() {
  // Large blocks (pictures, textures, download buffers) get pages of their own that go
  // back to the system when freed. By default the heap raises that size each time such
  // a block is freed, so the start's short-lived full-window pictures ended up as free
  // but resident heap behind every later screen.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // What a writer left when it was killed or lost power: a document's temporaries are
  // otherwise swept only at its next write, which may never come.
  for (const auto& folder : core::AppPaths::documentFolders()) AtomicFile::removeAbandonedTemporaries(folder, "");
  // The quit fallback and the update launch gate ask whether Steam still runs.
  steam::SteamProcessMonitor::installBottleProbe();
  // Plan refreshes rebuild through the full scan; engine-log observations are scoped by
  // the stored plans.
  graphics::plans::GraphicsBackendPlanRebuild::installPlanServices();
  // Every Wine run that uses DXVK needs the restorer of Wine's own DLLs.
  graphics::prefix::WineBuiltinDLLRestorer::installForWineRunner();
  // The in-prefix launch-prepare host lives on the main thread; made here, on it, so
  // each Steam session only activates it.
  (void)launch::LaunchPrepareService::shared();
  // A deferred WebView2 host start needs the version the component feed offers.
  launch::LaunchPrepareService::installOfferedWebView2Version(
      [] { return components::RuntimeComponentStore::onDemandOfferedVersion(); });
}

}  // namespace kelmar::app::ApplicationServices
