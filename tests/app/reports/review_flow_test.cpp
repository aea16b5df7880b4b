// The flow put together over a gateway model: the model's own stop and launch paths
// reach the sessions and the review through its operations, and the flow goes with
// the model.
#include <gtest/gtest.h>

#include "app/reports/FailureReportReviewFlow.h"
#include "app/reports/review_test_support.h"

namespace kelmar::app::reports {
namespace {

using gateway::RuntimeGatewayState;
using testing::ReviewFixture;

FailureReportReviewFlow::Services flowServices(ReviewFixture& f, std::vector<bool>* evaluations) {
  FailureReportReviewFlow::Services s;
  s.review.store = f.store();
  s.review.defaults = &f.gateway().defaults();
  s.review.clock = &f.gateway().clock();
  testing::immediateSessions(s.sessions, f);
  s.reports.evaluateLatestCompatibilityFailure = [evaluations](PendingCompatibilityFailureEvaluationRequest request) {
    evaluations->push_back(request.presentWhenReady);
  };
  s.uploadClient = std::make_shared<diagnosticsupload::DiagnosticsUploadClient>(*net::URL::parse("http://127.0.0.1:9/"),
                                                                                 nullptr);
  return s;
}

TEST(ReviewFlowTest, TheModelsStopPresentsTheEndedSessionsReport) {
  ReviewFixture f;
  std::vector<bool> evaluations;
  auto& flow = FailureReportReviewFlow::install(f.model(), flowServices(f, &evaluations));
  auto& operations = f.model().operations();
  ASSERT_TRUE(operations.handleNWJSRuntimeLaunchFailure);
  ASSERT_TRUE(operations.handleGameProcessesEnded);

  operations.beginSteamDiagnosticsSession(f.gateway().clock().now());
  const auto session = flow.sessions().steamDiagnosticsSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->origin, SteamDiagnosticsSession::Origin::userLaunch);
  const Report report = f.addReport({session->id, 620});

  const auto ended = operations.endSteamDiagnosticsSessionIfActive(f.gateway().clock().now(), std::nullopt,
                                                                   std::nullopt, true);
  ASSERT_EQ(ended, session->id);
  EXPECT_EQ(evaluations, std::vector<bool>{true});
  operations.presentPendingFailureReportIfAvailable(ended);
  EXPECT_TRUE(f.model().state().failureReportPromptPresented());
  ASSERT_TRUE(flow.review().pendingFailureReport());
  EXPECT_EQ(flow.review().pendingFailureReport()->id, report.id);

  operations.reloadPendingFailureReport(false);
  EXPECT_EQ(flow.review().pendingFailureReports().size(), 1u);
}

TEST(ReviewFlowTest, TheFlowGoesWithItsModel) {
  ReviewFixture f;
  std::vector<bool> evaluations;
  std::weak_ptr<int> gone;
  {
    auto& flow = FailureReportReviewFlow::install(f.model(), flowServices(f, &evaluations));
    flow.sessions().beginSteamDiagnosticsSession(SteamDiagnosticsSession::Origin::userLaunch, f.gateway().clock().now());
    auto marker = std::make_shared<int>(0);
    gone = marker;
    f.model().keepFeature(marker);
  }
  f.gateway().make();  // the model and all it keeps are released
  EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace kelmar::app::reports
