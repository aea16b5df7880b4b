#pragma once
// The Wine Mono component as the health check shows it: whether the release the
// runtime's mscoree.dll asks for is visible to Wine through the runtime's link. Only the
// runtime link counts; a bottle link does not. When not available, `rootPath` carries a
// status text instead of a path.
#include "baseline/winemono/WineMonoComponent.h"
#include "graphics/plans/vocabulary/GraphicsBackendRecords.h"

namespace kelmar::baseline {
class SteamBaselineRuntime;
}

namespace kelmar::baseline::WineMonoComponentLocator {

// Never fails: unreadable folders and files count as absent.
graphics::plans::GraphicsComponentSnapshot snapshot(const SteamBaselineRuntime* runtime);

}  // namespace kelmar::baseline::WineMonoComponentLocator
