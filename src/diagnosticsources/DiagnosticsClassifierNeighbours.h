#pragma once
// The application's failure log classifier: its rules compiled once with the library
// scan's graphics crash modules, Wine's debug-line parser and page-fault owner from the
// game evidence, and the protected components of the anti-cheat detector. (The launch
// watchdog's record in the form the classifier reads: DiagnosticsWatchdogFacts.h.)
#include "diagnostics/DiagnosticsClassifier.h"

namespace kelmar::diagnosticsources {

// Built once, thread-safely, on first use.
const diagnostics::DiagnosticsClassifier::Tables& standardClassifierTables();

}  // namespace kelmar::diagnosticsources
