// The upload state the review sheet is given for each phase of the presentation.
#include <gtest/gtest.h>

#include "app/reports/FailureReportReview.h"

namespace kelmar::app::reports {
namespace {

namespace Upload = ::kelmar::reports::DiagnosticsFailureReportUploadState;
using Phase = diagnostics::FailureReportPhase;

// The upload state carries less than the phase: Uploading{"r1", 7} becomes Uploading{7}, and
// Rejected and Failed keep only their message. Accepted keeps both the report's id and the remote
// one.
TEST(ReviewUploadStateTest, EachPhaseHasItsUploadState) {
  const struct {
    Phase::Value phase;
    Upload::State state;
  } rows[] = {
      {Phase::Idle{}, Upload::Idle{}},
      {Phase::Preparing{}, Upload::Preparing{}},
      {Phase::Uploading{"r1", 7}, Upload::Uploading{7}},
      {Phase::Accepted{"r1", "remote-9"}, Upload::Accepted{"r1", "remote-9"}},
      {Phase::Rejected{"r1", "blocked"}, Upload::Rejected{"blocked"}},
      {Phase::Failed{std::nullopt, "offline"}, Upload::Failed{"offline"}},
  };
  for (const auto& row : rows) {
    // The printed index is the phase's position in its variant, which tells which row failed.
    EXPECT_EQ(diagnosticsUploadState(Phase{row.phase}), row.state) << row.phase.index();
  }
}

}  // namespace
}  // namespace kelmar::app::reports
