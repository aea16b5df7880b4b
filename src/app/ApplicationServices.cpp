#include "app/ApplicationServices.h"

#include "graphics/plans/GraphicsBackendPlanRebuild.h"
#include "graphics/prefix/WineBuiltinDLLRestorer.h"
#include "steam/SteamProcessMonitorSnapshots.h"

namespace kelmar::app::ApplicationServices {

void installAtStart() {
  // The quit fallback and the update launch gate ask whether Steam still runs.
  steam::SteamProcessMonitor::installBottleProbe();
  // Plan refreshes rebuild through the full scan; engine-log observations are scoped by
  // the stored plans.
  graphics::plans::GraphicsBackendPlanRebuild::installPlanServices();
  // Every Wine run that uses DXVK needs the restorer of Wine's own DLLs.
  graphics::prefix::WineBuiltinDLLRestorer::installForWineRunner();
}

}  // namespace kelmar::app::ApplicationServices
