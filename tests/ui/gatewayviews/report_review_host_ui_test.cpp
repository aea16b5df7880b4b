// The review sheet's host in the signed-in window over the gateway's inputs and
// actions: present exactly while the prompt is presented and a report is under review,
// its answers carried to the report operations with the shown report's ID, the keys'
// answers following who opened the prompt, and the panel over the window.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QQuickItem>
#include <QScopeGuard>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>

#include "platform/UserDefaults.h"
#include "support/RecordingReleaseNotes.h"
#include "support/TestSupport.h"
#include "ui/KeyboardWalk.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/gateway/SteamGatewayViewState.h"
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

// In the signed-in window the sheet opens with the keyboard on its default button (Return's
// own where the user opened it, else "Later"), keeps it inside, and when it goes gives it
// back to the control that had it before; its box is checked by Space.
TEST_F(ReportReviewHost, TheSheetOpensOnItsDefaultButtonAndGivesTheKeyboardBackWhenItGoes) {
  kelmar::testing::TempDir dir;
  platform::UserDefaults defaults(dir / "defaults.json");
  platform::UserDefaults::setStandardForTesting(&defaults);
  const auto restore = qScopeGuard([] { platform::UserDefaults::setStandardForTesting(nullptr); });
  DesignEnvironment::instance().setReduceMotion(true);
  SteamGatewayViewState state(std::make_shared<kelmar::testing::RecordingReleaseNotes>());
  SteamGatewayViewInputs ready;
  ready.runtimeReportsHydrated = true;
  state.update(ready, {});
  // "Report this run" of a list's row, which the list makes anew when its runs change.
  auto page = harness.createPage(QStringLiteral(R"QML(
      property var runs: [1]
      property string reportTitle: "Report this run"
      Column {
          x: 400
          y: 300
          z: -1
          Repeater {
              model: parent.parent.runs
              delegate: KelmarButton { objectName: "reportRun"; title: parent.parent.reportTitle }
          }
      }
      RuntimeGatewayContainerView {
          anchors.fill: parent
          container: QtObject {
              property var view: null
              readonly property var dialogs: []
              readonly property var emailSheet: ({presented: false})
              readonly property var emailFooter: null
              property var reportReview: null
              function shown() {}
              function hidden() {}
          }
      })QML"),
                                 1180, 760, QStringLiteral("gateway/ReviewSheetProbe.qml"));
  ASSERT_NE(page, nullptr);
  // The container's view and review, as the application's container hands them over.
  auto* view = kelmar::testing::findItem(qobject_cast<QQuickItem*>(page.get()), [](QQuickItem* item) {
    return item->objectName() == QLatin1String("runtimeGatewayContainer");
  });
  ASSERT_NE(view, nullptr);
  QObject* container = view->property("container").value<QObject*>();
  ASSERT_NE(container, nullptr);
  container->setProperty("view", QVariant::fromValue<QObject*>(&state));
  container->setProperty("reportReview", QVariant::fromValue<QObject*>(&host));
  QQuickWindow* window = harness.show(page.get());
  ASSERT_NE(window, nullptr);
  window->requestActivate();
  ASSERT_TRUE(harness.waitFor([&] { return window->isActive(); }));
  const auto find = [&](const char* name) {
    return kelmar::testing::findItem(window->contentItem(), [&](QQuickItem* item) {
      return item->objectName() == QLatin1String(name) && item->isVisible();
    });
  };
  const auto focusedName = [&] {
    return window->activeFocusItem() ? kelmar::testing::keyboardName(window->activeFocusItem()).toStdString() : "";
  };

  auto shown = report("r1");
  reports::DiagnosticsFailureReportGame game;
  game.steamAppID = 570;
  game.title = "Dota 2";
  shown.game = game;
  struct Row {
    bool openedByUser;
    const char* opening;
    bool rowMadeAnew;
  };
  for (const Row row : {Row{true, "Agree & send report", true}, Row{false, "Later", false}}) {
    SCOPED_TRACE(row.opening);
    calls.clear();
    QPointer<QQuickItem> opener = find("reportRun");
    ASSERT_NE(opener, nullptr);
    opener->forceActiveFocus(Qt::TabFocusReason);
    SteamGatewayViewInputs in = ready;
    in.failureReportPromptPresented = true;
    in.failureReportPromptOpenedByUser = row.openedByUser;
    in.pendingFailureReport = shown;
    host.update(in, actions());
    state.update(in, {});
    ASSERT_TRUE(harness.waitUntilIdle(*window));
    QQuickItem* sheet = find("failureReportReviewSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(focusedName(), row.opening) << "the sheet opens without the keyboard on its button";
    EXPECT_TRUE(sheet->isAncestorOf(window->activeFocusItem()));
    if (row.openedByUser) {
      // On its button Return does what the sheet's Return does: it sends, once.
      QTest::keyClick(window, Qt::Key_Return);
      EXPECT_EQ(calls, (std::vector<std::string>{"upload r1"}));
      calls.clear();
      // The box, by Tab, is checked by Space.
      for (int i = 0; i < 10 && focusedName() != "Don't show this automatically for this game when Steam stops"; ++i)
        QTest::keyClick(window, Qt::Key_Tab);
      ASSERT_EQ(focusedName(), "Don't show this automatically for this game when Steam stops");
      QTest::keyClick(window, Qt::Key_Space);
      ASSERT_TRUE(harness.waitUntilIdle(*window));
      EXPECT_TRUE(host.review().view().value("optOutChecked").toBool()) << "Space does not check the box";
      EXPECT_EQ(defaults.boolean("kelmar.failureReportAutoPromptMuted.570"), true);
      QTest::keyClick(window, Qt::Key_Space);
      ASSERT_TRUE(harness.waitUntilIdle(*window));
      EXPECT_EQ(defaults.boolean("kelmar.failureReportAutoPromptMuted.570"), false);
    }
    if (row.rowMadeAnew) {
      // Made anew with other words (the row's report is being prepared).
      page->setProperty("reportTitle", QStringLiteral("Preparing report"));
      page->setProperty("runs", QVariantList{});
      page->setProperty("runs", QVariantList{1});
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      ASSERT_TRUE(harness.waitUntilIdle(*window));
      ASSERT_TRUE(opener.isNull()) << "the row was not made anew";
      ASSERT_NE(find("reportRun"), nullptr);
    }
    // "Later" by Escape; the sheet goes, and the keyboard is where it was before.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(calls, (std::vector<std::string>{"later r1"}));
    in.failureReportPromptPresented = false;
    host.update(in, actions());
    state.update(in, {});
    ASSERT_TRUE(harness.waitUntilIdle(*window));
    EXPECT_EQ(find("failureReportReviewSheet"), nullptr);
    QQuickItem* focused = window->activeFocusItem();
    EXPECT_TRUE(focused && focused->objectName() == "reportRun" && focused == find("reportRun"))
        << "after the sheet the keyboard is on " << focusedName();
  }
}

TEST_F(ReportReviewHost, ThePanelCoversTheWindowAndNeverShrinksBelowTheSheet) {
  EXPECT_EQ(host.panelFrame(1180, 760), QRectF(0, 0, 1180, 760));
  EXPECT_EQ(host.panelFrame(500, 400), QRectF(-50, -102, 600, 604));
}

}  // namespace
}  // namespace kelmar::ui
