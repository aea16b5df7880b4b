/*
 * Copies the watchdog's evidence field by field into the classifier's record, spelling its two
 * optional enum values as their raw strings.
 */
#include "diagnosticsources/DiagnosticsWatchdogFacts.h"

#include <string>

namespace kelmar::diagnosticsources {

diagnostics::DiagnosticsLaunchWatchdogFacts watchdogFacts(const steam::SteamLaunchWatchdogEvidence& evidence) {
  diagnostics::DiagnosticsLaunchWatchdogFacts facts;
  facts.startedAt = evidence.startedAt;
  facts.lastActivityAt = evidence.lastActivityAt;
  // An absent source or reason is left unassigned, because dereferencing an empty optional is
  // undefined.
  if (evidence.lastActivitySource) facts.lastActivitySource = std::string(steam::rawValue(*evidence.lastActivitySource));
  facts.activityCount = evidence.activityCount;
  facts.inactivityTimeoutSeconds = evidence.inactivityTimeoutSeconds;
  facts.timedOutAt = evidence.timedOutAt;
  if (evidence.timeoutReason) facts.timeoutReason = std::string(steam::rawValue(*evidence.timeoutReason));
  return facts;
}

}  // namespace kelmar::diagnosticsources
