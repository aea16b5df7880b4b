#pragma once
// The launch watchdog's record in the form the failure log classifier reads.
#include "diagnostics/DiagnosticsClassifier.h"
#include "steam/SteamLaunchWatchdog.h"

namespace kelmar::diagnosticsources {

diagnostics::DiagnosticsLaunchWatchdogFacts watchdogFacts(const steam::SteamLaunchWatchdogEvidence& evidence);

}  // namespace kelmar::diagnosticsources
