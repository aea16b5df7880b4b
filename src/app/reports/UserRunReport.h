#pragma once
// The user's request for a report about one recorded game run: a report request of its
// own, with a Steam diagnostics session made to span the run, that the pending-report
// creation handles like any other (and keeps as its held request while another report
// is being built). Pure.
#include <optional>

#include "app/reports/PendingFailureReportRequest.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "launch/journal/LaunchSnapshot.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"

namespace kelmar::app::reports::UserRunReport {

// The session made for the run: a fresh id, origin compatibilityRun, the run
// snapshot's start and end, nothing else.
PendingFailureReportCreationRequest request(const history::LocalCompatibilityRunSession& run, const ui::CompatibilityGameSummary& game,
                              const std::optional<launch::LaunchSnapshot>& launchSnapshot);

}  // namespace kelmar::app::reports::UserRunReport
