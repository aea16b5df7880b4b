#pragma once
// The launch-prepare service's per-game WebView2 step while Steam runs: the game's
// WebView2 host gets its compositing rows (and, where the system owns it, its version
// override) in the bottle's registry at once, in session mode, so the other hosts'
// rows stay as they are. Answers whether the rows were brought in line; never throws.
#include <filesystem>

#include "app/compatibility/CompatibilityRecoveryPreparers.h"

namespace kelmar::app::compatibility {

// Declines, touching nothing, unless `context.mayPrepare` allows it and a prepared
// baseline runtime with the required fingerprint is found.
CompatibilityRecoveryPreparers::Preparer makeWebView2HostPreparer(const std::filesystem::path& prefixURL,
                                                                  CompatibilityRecoveryPreparers::Context context);

}  // namespace kelmar::app::compatibility
