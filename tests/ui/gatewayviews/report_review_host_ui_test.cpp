// The review sheet's host in the signed-in window over the gateway's inputs and
// actions: present exactly while the prompt is presented and a report is under review,
// its answers carried to the report operations with the shown report's ID, the keys'
// answers following who opened the prompt, and the panel over the window.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QSignalSpy>

#include "ui/QmlHarness.h"
#include "ui/diagnostics/FailureReportReviewHost.h"
#include "ui/diagnostics/FailureReportReviewModel.h"
#include "ui/gateway/SteamGatewayViewInputs.h"

namespace kelmar::ui {
namespace {

reports::DiagnosticsFailureReport report(const std::string& id) {
  reports::DiagnosticsFailureReport r;
  r.id = id;
  r.title = "Steam did not start";
  r.trigger = reports::DiagnosticsFailureReportTrigger::steamLaunchTimeout;
  r.packagePath = "/nonexistent/KelmarDiagnostics-" + id;
  return r;
}

class ReportReviewHost : public ::testing::Test {
 protected:
  void SetUp() override {
    host.review().setSeams({[](std::function<void()> job) { job(); },
                            [](const std::filesystem::path&) { return std::vector<diagnostics::ReportLogLine>{}; }});
  }

  SteamGatewayViewActions actions() {
    SteamGatewayViewActions a;
    a.onUploadFailureReport = [this](const std::string& id) { calls.push_back("upload " + id); };
    a.onDismissFailureReport = [this](const std::string& id) {
      calls.push_back("later " + id);
      return closes;
    };
    a.onFinishFailureReport = [this](const std::string& id) {
      calls.push_back("done " + id);
      return closes;
    };
    a.onRevealFailureReportPackage = [this] { calls.push_back("reveal"); };
    return a;
  }

  kelmar::testing::QmlHarness harness;
  FailureReportReviewHost host;
  std::vector<std::string> calls;
  bool closes = true;
};

TEST_F(ReportReviewHost, PresentsOnlyWhileThePromptAndAReportAreBoth) {
  struct Row {
    bool prompt;
    bool hasReport;
    bool presented;
  };
  for (const Row row : {Row{false, false, false}, Row{true, false, false}, Row{false, true, false}, Row{true, true, true}}) {
    SteamGatewayViewInputs in;
    in.failureReportPromptPresented = row.prompt;
    if (row.hasReport) in.pendingFailureReport = report("r1");
    host.update(in, actions());
    EXPECT_EQ(host.presented(), row.presented) << row.prompt << row.hasReport;
  }
  // A sheet taken away keeps its report while it fades, but answers no more.
  EXPECT_TRUE(host.review().hasReport());
  SteamGatewayViewInputs closed;
  closed.pendingFailureReport = report("r1");
  host.update(closed, actions());
  host.review().press("upload");
  host.review().pressEscape();
  EXPECT_TRUE(calls.empty());
}

TEST_F(ReportReviewHost, AnswersReachTheOperationsWithTheShownReportsID) {
  SteamGatewayViewInputs in;
  in.failureReportPromptPresented = true;
  in.pendingFailureReport = report("r1");
  host.update(in, actions());
  host.review().press("upload");
  host.review().press("revealPackage");
  closes = false;
  host.review().press("later");
  EXPECT_EQ(calls, (std::vector<std::string>{"upload r1", "reveal", "later r1"}));
  host.update(in, actions());
  EXPECT_TRUE(host.presented()) << "a refused close leaves the sheet up";

  // Return sends only when the user opened the prompt; Escape is "later" either way.
  calls.clear();
  host.review().pressReturn();
  EXPECT_TRUE(calls.empty());
  in.failureReportPromptOpenedByUser = true;
  host.update(in, actions());
  host.review().pressReturn();
  host.review().pressEscape();
  EXPECT_EQ(calls, (std::vector<std::string>{"upload r1", "later r1"}));

  // The upload state reaches the sheet: while sending, its one button is disabled.
  calls.clear();
  in.diagnosticsUploadState = reports::DiagnosticsFailureReportUploadState::Uploading{3};
  host.update(in, actions());
  EXPECT_EQ(host.review().view().value("body").toString(), QStringLiteral("sending"));
  host.review().press("later");
  host.review().pressEscape();
  EXPECT_TRUE(calls.empty());
}

TEST_F(ReportReviewHost, ThePanelCoversTheWindowAndNeverShrinksBelowTheSheet) {
  EXPECT_EQ(host.panelFrame(1180, 760), QRectF(0, 0, 1180, 760));
  EXPECT_EQ(host.panelFrame(500, 400), QRectF(-50, -102, 600, 604));
}

}  // namespace
}  // namespace kelmar::ui
