#pragma once
// The one published state of the pending failure reports: the report under review with
// its phase, and the list the store last gave. The creation side (which prepares and
// selects a new report) and the review side (which shows, sends and closes it) share one
// instance, so a report the creation selects is the one the review panel shows.
#include <vector>

#include "diagnostics/FailureReportPresentation.h"
#include "reports/DiagnosticsFailureReport.h"

namespace kelmar::app::reports {

struct PublishedFailureReports {
  diagnostics::FailureReportPresentation<::kelmar::reports::DiagnosticsFailureReport> presentation;
  std::vector<::kelmar::reports::DiagnosticsFailureReport> reports;
};

}  // namespace kelmar::app::reports
