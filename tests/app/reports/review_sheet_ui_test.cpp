// The failure report flow reached from the window: the container over a gateway model
// with the real flow installed and a real pending report store, drawing the window's
// container view. A report the review presents shows the review sheet by its
// accessible names; "Later" closes it and keeps the report; sending starts the
// review's upload; a close the review refuses leaves the sheet up; Home's "Review
// report" and the Diagnostics page's support report card reach the flow.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include "app/RuntimeGatewayContainer.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/gateway_fixture.h"
#include "app/reports/FailureReportReviewFlow.h"
#include "app/reports/review_test_support.h"
#include "async/Clock.h"
#include "core/AppQuitCoordinator.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeEvents.h"
#include "support/RecordingReleaseNotes.h"
#include "support/TestSupport.h"
#include "support/WindowDriver.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/diagnostics/DiagnosticsScreenModel.h"
#include "ui/diagnostics/FailureReportReviewHost.h"
#include "ui/diagnostics/FailureReportReviewModel.h"

namespace kelmar::app::reports {
namespace {

using gateway::RuntimeGatewayModel;
using gateway::RuntimeGatewayState;
using testing::ReviewFixture;
// The tests don't vary the trigger; one value is enough for each report they add.
constexpr auto kTrigger = ::kelmar::reports::DiagnosticsFailureReportTrigger::steamLaunchTimeout;

// Drops the handler and returns an empty token, so no volume event reaches the container during a
// test.
struct NoVolumes final : platform::VolumeEvents {
  platform::NotificationCenter::Token observe(Handler) override { return {}; }
};

// A test adds its reports to f first, then calls openWindow(), or makeContainer() alone when it
// needs only state and no view. The container builds its model through makeModel(), which points
// the flow's background work, deletes and reveals at members of this fixture, so the test decides
// when a job runs and whether it fails.
class ReviewSheetWindow : public ::testing::Test {
 protected:
  // DesignEnvironment is one shared instance, so each test sets it again: the gallery test can
  // leave early while the appearance is dark. Motion is reduced because sheetShown() gives the
  // view only 20 ms of events.
  void SetUp() override {
    ui::DesignEnvironment::instance().setReduceMotion(true);
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
  }
  // The view lets go of the container before the container goes.
  void TearDown() override {
    // Root is null in a test that made a container but no window.
    if (root) root->setProperty("container", QVariant::fromValue<QObject*>(nullptr));
    // Lets the view handle the null container while the real one is still alive.
    harness.processEventsFor(std::chrono::milliseconds(10));
    container.reset();
  }

  // The model of the window, with the flow installed as the composition root does, its
  // workers in the test's hands.
  std::unique_ptr<RuntimeGatewayModel> makeModel() {
    // The container calls this as its model factory. Jobs for uploads and packages are queued
    // rather than run, and the store, defaults and clock are the fixture's own, so f.pendingIDs()
    // sees what the sheet deletes.
    RuntimeGatewayModel::Services services;
    services.authSessionStore = std::make_shared<gateway::testing::MemorySessionStore>();
    auto environment = gateway::testing::windowTestEnvironment(f.gateway().bottle().parent_path() / "window", f.gateway().clock(),
                                                               f.gateway().defaults(), quit, [] {});
    auto model = std::make_unique<RuntimeGatewayModel>(std::move(services), std::move(environment));
    FailureReportReviewFlow::Services s;
    s.review.store = f.store();
    s.review.defaults = &f.gateway().defaults();
    s.review.clock = &f.gateway().clock();
    // Nothing runs these jobs. A send therefore stays in its uploading phase until the test drops
    // the job.
    s.review.runInBackground = [this](std::function<void()> job) { uploads.push_back(std::move(job)); };
    s.review.deletePendingReport = [this](const std::string& id) {
      // Throws before the store is touched, so a refused discard leaves the report pending. The
      // flag is read on each call, which lets a test change it while the sheet is open.
      if (refuseDiscard) throw std::runtime_error("read-only document");
      f.store()->deletePendingReport(id, false, true);
    };
    testing::immediateSessions(s.sessions, f);
    s.reports.evaluateLatestCompatibilityFailure = [](PendingCompatibilityFailureEvaluationRequest) {};
    // A loopback address that is not contacted here, since the queued upload jobs are never run.
    s.uploadClient = std::make_shared<diagnosticsupload::DiagnosticsUploadClient>(
        *net::URL::parse("http://127.0.0.1:9/"), nullptr);
    s.package.buildPackage = [this](const DiagnosticsPackageRequest&) -> std::filesystem::path {
      // Counted before the failure check, so a build that throws is counted too.
      ++packageBuilds;
      if (packageFails) throw std::runtime_error("disk full");
      // Only a path: no folder is made, and reveal() does no more than record it.
      return f.packagesRoot() / "support";
    };
    s.package.runInBackground = [this](std::function<void()> job) { packageJobs.push_back(std::move(job)); };
    s.package.revealInFileManager = [this](const std::filesystem::path& path) { return reveal(path); };
    // The review and the package action share one list of reveals, so waitForReveals() counts both
    // kinds together.
    s.review.revealInFileManager = [this](const std::filesystem::path& path) { return reveal(path); };
    // Must come before the model is returned: review() later finds the flow through the
    // container's model.
    FailureReportReviewFlow::install(*model, std::move(s));
    return model;
  }

  // Leaves the sheet closed; a test presents a report itself through review().
  void openWindow() {
    makeContainer();
    root = harness.loadModuleFile("gateway/RuntimeGatewayContainerView.qml",
                                  {{"container", QVariant::fromValue<QObject*>(container.get())},
                                   {"width", 1180},
                                   {"height", 760}});
    ASSERT_NE(root, nullptr);
    window = harness.show(root);
    ASSERT_NE(window, nullptr);
  }

  // The container keeps borrowed pointers to the volumes and defaults, both of which are fixture
  // members declared before it.
  void makeContainer() {
    RuntimeGatewayContainerViewModel::Seams seams;
    seams.volumes = &volumes;
    seams.defaults = &f.gateway().defaults();
    seams.releaseNotes = std::make_shared<kelmar::testing::RecordingReleaseNotes>();
    seams.installRosetta = [] {};
    // Returns an empty connection and drops the callback, so activation of the application is
    // never reported.
    seams.observeActivation = [](QObject*, std::function<void()>) { return QMetaObject::Connection(); };
    container = std::make_unique<RuntimeGatewayContainerViewModel>([this] { return makeModel(); }, std::move(seams));
  }

  // The file manager's selections, made on workers.
  bool reveal(const std::filesystem::path& path) {
    // Reveals can come from a worker while the test thread reads the list.
    std::lock_guard lock(revealMutex);
    revealed.push_back(path);
    return true;
  }
  // Returns a copy made under the lock, so the caller can compare it while workers go on adding.
  std::vector<std::filesystem::path> revealedSoFar() {
    std::lock_guard lock(revealMutex);
    return revealed;
  }
  std::vector<std::filesystem::path> waitForReveals(std::size_t count) {
    // Each poll takes the lock only for its copy, so a worker is not kept out while the test
    // waits.
    harness.waitFor([&] { return revealedSoFar().size() >= count; });
    return revealedSoFar();
  }

  // Needs makeContainer() first, since the flow is looked up from the container's model.
  FailureReportReview& review() { return FailureReportReviewFlow::installedIn(container->model())->review(); }

  // Needs an open window. An item that exists but is hidden counts as no sheet, which is what
  // makes a closed prompt detectable.
  QQuickItem* sheet() {
    return kelmar::testing::findItem(window->contentItem(), [](QQuickItem* item) {
      return item->objectName() == QLatin1String("failureReportReviewSheet") && item->isVisible();
    });
  }
  // A control of the sheet by its accessible name.
  bool sheetHas(const QString& name) {
    // Processes no events itself, so call it after sheetShown() has let the view catch up. Without
    // a sheet the answer is false.
    QQuickItem* shown = sheet();
    return shown && kelmar::testing::findItem(shown, [&](QQuickItem* item) {
             return item->isVisible() && kelmar::testing::WindowDriver::nameOf(item) == name;
           });
  }
  bool sheetShown() {
    // State changes reach the view through events; looking at once could find the sheet as it was
    // before the change.
    harness.processEventsFor(std::chrono::milliseconds(20));
    return sheet() != nullptr;
  }

  // Declared first and so destroyed last: the model, the container and the driver all use its
  // folders, store, defaults or clock.
  ReviewFixture f;
  // Reports a settled outcome at once, so nothing in a test waits for a quit.
  core::AppQuitCoordinator quit{[](std::function<void(core::AppQuitCoordinator::Outcome)> done) {
    done(core::AppQuitCoordinator::Outcome::settled);
  }};
  NoVolumes volumes;
  kelmar::testing::QmlHarness harness;
  kelmar::testing::WindowDriver driver{f.packagesRoot().parent_path() / "screens", std::chrono::seconds(5)};
  // The model's callbacks capture the fixture and use members declared below this one. TearDown()
  // resets the container while those still exist.
  std::unique_ptr<RuntimeGatewayContainerViewModel> container;
  QObject* root = nullptr;
  QQuickWindow* window = nullptr;
  // Jobs held here have not started; clearing the list destroys them unrun.
  std::vector<std::function<void()>> uploads;
  std::vector<std::function<void()>> packageJobs;
  std::mutex revealMutex;
  std::vector<std::filesystem::path> revealed;
  int packageBuilds = 0;
  bool packageFails = false;
  bool refuseDiscard = false;
};

TEST_F(ReviewSheetWindow, APresentedReportShowsTheSheetLaterClosesItAndSendUploads) {
  // The fields are session, app, trigger, minute and protected blocker: a report of app 620 with
  // no session, made at the base date.
  const Report report = f.addReport({std::nullopt, 620, kTrigger, 0, std::nullopt});
  openWindow();
  EXPECT_FALSE(sheetShown()) << "no report presented yet";

  review().reviewPendingFailureReport();
  ASSERT_TRUE(sheetShown());
  EXPECT_TRUE(sheetHas("Later"));
  EXPECT_TRUE(sheetHas("Agree & send report"));
  EXPECT_TRUE(sheetHas("Show in Files"));
  EXPECT_TRUE(driver.click("Show in Files"));
  EXPECT_EQ(waitForReveals(1), std::vector<std::filesystem::path>{report.packageURL()}) << "the report's package";
  EXPECT_TRUE(sheetShown());
  EXPECT_TRUE(driver.click("Later"));
  EXPECT_FALSE(sheetShown()) << "later closes the prompt";
  EXPECT_FALSE(container->model().state().failureReportPromptPresented());
  EXPECT_EQ(f.pendingIDs(), std::vector<std::string>{report.id}) << "the report stays pending";

  // Later left the report in the store, so the same one can be presented again.
  review().reviewPendingFailureReport();
  ASSERT_TRUE(sheetShown());
  EXPECT_TRUE(driver.click("Agree & send report"));
  // The click queues one job and does not run it, which holds the phase at uploading for the
  // checks below.
  EXPECT_EQ(uploads.size(), 1u) << "the review's send began";
  ASSERT_NE(review().reportPresentation().phase.uploading(), nullptr);
  EXPECT_TRUE(sheetShown()) << "the sheet stays while the report is sent";
  // The sheet's own model is read here, to show that the body changes along with the review's
  // phase.
  auto* model = qobject_cast<ui::FailureReportReviewModel*>(container->reportReview().reviewObject());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->view().value("body").toString(), QStringLiteral("sending"));
  uploads.clear();  // the dropped send ends as failed, never stays uploading
  // The end of a dropped send is waited for, not expected straight after the clear.
  harness.waitFor([&] { return review().reportPresentation().phase.uploading() == nullptr; });
  // After the failure the sheet goes back to its review body and stays open.
  EXPECT_EQ(model->view().value("body").toString(), QStringLiteral("review"));
  EXPECT_TRUE(sheetShown());
}

TEST_F(ReviewSheetWindow, ACloseTheReviewRefusesLeavesTheSheetUp) {
  // The last field marks a protected startup blocker. Such a report gets a sheet with OK, and OK
  // discards the report, unlike Later.
  const Report report = f.addReport({std::nullopt, 620, kTrigger,
                                     0, true});
  openWindow();
  review().reviewPendingFailureReport();
  ASSERT_TRUE(sheetShown());
  ASSERT_TRUE(sheetHas("OK")) << "a protected report is blocked";
  // From here the delete behind OK throws, so the prompt has to stay in the model's state as well
  // as on screen.
  refuseDiscard = true;
  EXPECT_TRUE(driver.click("OK"));
  EXPECT_TRUE(sheetShown()) << "the store kept the report";
  EXPECT_TRUE(container->model().state().failureReportPromptPresented());
  EXPECT_EQ(f.pendingIDs(), std::vector<std::string>{report.id});
  refuseDiscard = false;
  // The same sheet accepts a second try once the delete works, and this time the report leaves the
  // store.
  EXPECT_TRUE(driver.click("OK"));
  EXPECT_FALSE(sheetShown());
  EXPECT_TRUE(f.pendingIDs().empty());
}

TEST_F(ReviewSheetWindow, HomesReviewReportOpensTheSessionsReport) {
  const std::string session = "6C1E3B0A-0000-4000-8000-000000000001";
  // With a session set, the report is offered on Home as that session's report.
  const Report report = f.addReport({session, 620, kTrigger, 0, std::nullopt});
  openWindow();
  // Loads the report without presenting it: the sheet is still closed below until Home asks for
  // it.
  review().reloadPendingFailureReport(false);
  harness.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_TRUE(container->viewState().inputs().hasPendingSessionScopedReport);
  EXPECT_TRUE(container->viewState().home().view().value("showsPendingSteamSessionReport").toBool())
      << "Home offers the session's report";
  EXPECT_FALSE(sheetShown());
  container->viewState().home().reviewFailureReport();
  ASSERT_TRUE(sheetShown());
  ASSERT_TRUE(review().pendingFailureReport());
  EXPECT_EQ(review().pendingFailureReport()->id, report.id);
  // Records that the user asked for the prompt, as opposed to it being presented unasked.
  EXPECT_TRUE(container->model().state().failureReportPromptOpenedByUser);
}

TEST_F(ReviewSheetWindow, HomesIssueNoticeFollowsTheRunningSessionsReports) {
  // No window is needed, because the notice is read from the view inputs.
  makeContainer();
  auto* flow = FailureReportReviewFlow::installedIn(container->model());
  flow->sessions().beginSteamDiagnosticsSession(SteamDiagnosticsSession::Origin::userLaunch, f.gateway().clock().now());
  const auto session = flow->sessions().steamDiagnosticsSession();
  ASSERT_TRUE(session);
  // Carries the id of the session just begun; the notice is about reports of the running session.
  f.addReport({session->id, 620, kTrigger, 0, std::nullopt});
  review().reloadPendingFailureReport(false);
  EXPECT_FALSE(container->viewInputs().showsRunningFailureReportNotice) << "Steam is not running";
  // The report is unchanged; only Steam's state turns the notice on.
  container->model().set(&RuntimeGatewayState::steamState, core::SteamGatewaySteamState::running);
  EXPECT_TRUE(container->viewInputs().showsRunningFailureReportNotice);
  EXPECT_TRUE(container->viewState().home().inputs().hasPendingFailureReport);
  // The mute is kept per app, here 620. No reload follows, so the next read of the inputs must
  // already take it into account.
  f.gateway().defaults().set(::kelmar::reports::DiagnosticsFailureReport::autoPromptMutedKey(620), true);
  EXPECT_FALSE(container->viewInputs().showsRunningFailureReportNotice) << "a muted game's report";
}

TEST_F(ReviewSheetWindow, TheSupportReportCardBuildsAndRevealsThroughThePackageAction) {
  // The page is driven directly as a model, while the container behind it is the one the window
  // shows.
  openWindow();
  ui::DiagnosticsScreenModel page;
  page.setGateway(&container->viewState());
  EXPECT_FALSE(page.view().value("package").toMap().value("isCreating").toBool());

  page.createPackage();
  ASSERT_EQ(packageJobs.size(), 1u) << "create reaches the package action";
  // The card shows the build as soon as it is asked for, before the queued job has run.
  EXPECT_TRUE(page.view().value("package").toMap().value("isCreating").toBool());
  page.createPackage();
  EXPECT_EQ(packageJobs.size(), 1u) << "one build at a time";
  // Takes the list out before running its job. That leaves packageJobs empty, so a later size of 1
  // means one new job, and the finished job is destroyed at the end of the statement.
  std::exchange(packageJobs, {}).front()();
  harness.waitFor([&] { return !page.view().value("package").toMap().value("isCreating").toBool(); });
  EXPECT_EQ(packageBuilds, 1);
  EXPECT_TRUE(page.view().value("package").toMap().value("hasPackage").toBool());
  EXPECT_EQ(container->model().state().lastDiagnosticsPackageURL(), f.packagesRoot() / "support");
  EXPECT_EQ(waitForReveals(1).back(), f.packagesRoot() / "support") << "a new package is shown at once";
  page.revealPackage();
  // The build's own reveal was the first, so the second can only come from this request.
  EXPECT_EQ(waitForReveals(2).back(), f.packagesRoot() / "support") << "Show report reveals the built package";

  // The earlier package exists by now; this build throws, and the text of its exception must reach
  // the failure the window shows.
  packageFails = true;
  page.createPackage();
  ASSERT_EQ(packageJobs.size(), 1u);
  std::exchange(packageJobs, {}).front()();
  harness.waitFor([&] { return container->model().state().failure().has_value(); });
  EXPECT_NE(container->viewInputs().failureMessage.value_or("").find("disk full"), std::string::npos);
  EXPECT_FALSE(page.view().value("package").toMap().value("isCreating").toBool());
}

// The gallery's pictures of the sheet over the signed-in window, in both appearances.
TEST_F(ReviewSheetWindow, GalleryDrawsTheSheetOverTheWindow) {
  f.addReport({std::nullopt, 620, kTrigger, 0, std::nullopt});
  openWindow();
  review().reviewPendingFailureReport();
  ASSERT_TRUE(sheetShown());
  const auto folder = kelmar::testing::binaryDir() / "ui-gallery";
  for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    ui::DesignEnvironment::instance().setAppearance(appearance);
    // Gives the window time to redraw in the new appearance before it is grabbed.
    harness.processEventsFor(std::chrono::milliseconds(150));
    const std::string file =
        std::string("report-review-over-window-") + (appearance == ui::Appearance::dark ? "dark" : "light") + ".png";
    const QImage image = kelmar::testing::grabToPng(*window, folder / file);
    ASSERT_FALSE(image.isNull()) << file;
    EXPECT_EQ(image.size(), QSize(1180, 760)) << file;
  }
  // The environment is shared, so the light appearance is put back for whatever runs next.
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
}

}  // namespace
}  // namespace kelmar::app::reports
