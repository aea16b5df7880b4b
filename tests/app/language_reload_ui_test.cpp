// A language picked on the Settings page reaches the composition root: the window gets a
// new view identity (refresh identifier) and a new root model over the same services;
// the appearance, which the palette follows without a rebuild, does not. A language
// picked while Steam runs rebuilds the window with a new gateway model, and the old
// model's launch task, which outlives it, touches nothing that went with it; the
// advisories the user answered stay answered.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include <QFont>
#include <QGuiApplication>
#include <QHostAddress>
#include <QMetaObject>
#include <QStringList>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTcpServer>

#include "app/HeldSteamLaunch.h"
#include "app/SilentPolicy.h"
#include "account/AppUpdatePolicyCache.h"
#include "account/KelmarServiceConfiguration.h"
#include "account/signin_support.h"
#include "app/ApplicationShell.h"
#include "app/ShellViewModels.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/reports/BackendChangeAdvisory.h"
#include "app/reports/FailureReportReviewFlow.h"
#include "app/gateway/gateway_fixture.h"
#include "app/shell/RuntimeComponentBootstrapModel.h"
#include "app/shell/ScriptedComponentService.h"
#include "async/Clock.h"
#include "async/WorkerPool.h"
#include "base/Error.h"
#include "base/Uuid.h"
#include "baseline/SteamBaselineRuntime.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppQuitCoordinator.h"
#include "localization/KelmarLanguagePreference.h"
#include "localization/L10n.h"
#include "net/URL.h"
#include "platform/PreferredLanguages.h"
#include "platform/UserDefaults.h"
#include "reports/DiagnosticsFailureReportStore.h"
#include "core/AppPaths.h"
#include "selfupdate/AppAutoUpdater.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/design/InterfaceFont.h"
#include "ui/library/CompatibilityAdvisoryPanelPresenter.h"
#include "ui/settings/SettingsPageModel.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app {
namespace {

using namespace std::chrono_literals;

TEST(LanguageReload, APickedLanguageRebuildsTheRootOnce) {
  testing::TempDir dir;
  platform::UserDefaults defaults(dir.path() / "defaults.json");
  platform::UserDefaults::setStandardForTesting(&defaults);
  platform::PreferredLanguages::setForTesting(std::vector<std::string>{"en-US"});
  localization::KelmarLanguagePreference::clearCacheForTesting();
  {
    testing::QmlHarness harness;
    // The services as the application makes them; no service is asked for anything here.
    ShellCompositionRoot root(ShellCompositionRoot::makeServices());
    ui::SettingsPageModel settings;
    const QString before = root.refreshID();
    const QPointer<RootRoutingViewModel> first = root.rootModel();

    settings.setAppearance(QStringLiteral("dark"));
    EXPECT_EQ(root.refreshID(), before) << "the appearance needs no rebuild";
    EXPECT_EQ(root.rootModel(), first.data());

    settings.setLanguage(QStringLiteral("ja"));
    EXPECT_NE(root.refreshID(), before);
    EXPECT_NE(root.rootModel(), first.data()) << "a new root model for the new view identity";
    const QString japanese = root.refreshID();
    const QPointer<RootRoutingViewModel> second = root.rootModel();
    // The rebuilt windows draw Japanese with the family fontconfig gives Japanese.
    const QString japaneseFamily = ui::scriptFamily("ja");
    ASSERT_FALSE(japaneseFamily.isEmpty());
    EXPECT_TRUE(QGuiApplication::font().families().contains(japaneseFamily))
        << QGuiApplication::font().families().join(QLatin1Char(',')).toStdString();

    settings.setLanguage(QStringLiteral("en"));
    EXPECT_NE(root.refreshID(), japanese);
    EXPECT_NE(root.rootModel(), second.data());
    EXPECT_FALSE(QGuiApplication::font().families().contains(japaneseFamily)) << "English gets the platform's font back";
  }
  platform::UserDefaults::setStandardForTesting(nullptr);
  platform::PreferredLanguages::setForTesting(std::nullopt);
  localization::KelmarLanguagePreference::clearCacheForTesting();
}

using kelmar::testing::SilentPolicy;

using kelmar::testing::HeldSteamLaunch;

// The texts of the window's visible text items.
std::vector<QString> windowTexts(QQuickWindow* window) {
  std::vector<QString> texts;
  std::vector<QQuickItem*> pending{window->contentItem()};
  while (!pending.empty()) {
    QQuickItem* item = pending.back();
    pending.pop_back();
    if (item->isVisible() && QByteArray(item->metaObject()->className()).startsWith("QQuickText")) {
      const QString text = item->property("text").toString();
      if (!text.isEmpty()) texts.push_back(text);
    }
    for (QQuickItem* child : item->childItems()) pending.push_back(child);
  }
  return texts;
}

bool shows(QQuickWindow* window, const QString& text) {
  for (const QString& shown : windowTexts(window))
    if (shown == text) return true;
  return false;
}

// What a test here sets for the process, put back however it ends: the defaults in the
// test's folder, English preferred, and a service whose every ask (the release notes, the
// graphics policy) is refused at once.
struct EnglishOnAClosedService {
  EnglishOnAClosedService() : defaults(dir.path() / "defaults.json") {
    platform::UserDefaults::setStandardForTesting(&defaults);
    platform::PreferredLanguages::setForTesting(std::vector<std::string>{"en-US"});
    localization::KelmarLanguagePreference::clearCacheForTesting();
    quint16 port = 0;
    {
      QTcpServer listener;
      if (listener.listen(QHostAddress::LocalHost)) port = listener.serverPort();
    }
    EXPECT_NE(port, 0) << "no loopback port to close";
    const std::string closed = "http://127.0.0.1:" + std::to_string(port) + "/";
    account::KelmarServiceConfiguration::setCurrentForTesting(account::KelmarServiceConfiguration{
        "prod", *net::URL::parse(closed + "api/"), *net::URL::parse(closed), "no-reply@mail.kelmar.app", std::nullopt,
        std::nullopt});
  }
  ~EnglishOnAClosedService() {
    account::KelmarServiceConfiguration::setCurrentForTesting(std::nullopt);
    platform::UserDefaults::setStandardForTesting(nullptr);
    platform::PreferredLanguages::setForTesting(std::nullopt);
    localization::KelmarLanguagePreference::clearCacheForTesting();
  }
  testing::TempDir dir;
  platform::UserDefaults defaults;
};

// The signed-in window's services over the stand-ins: a stored session, a component
// service with its one release, a policy service that refuses every ask, and gateway
// models made over the test's folder with an installed runtime in every report, each kept
// in `made`. `shape` fits a model's services and environment to the case; `made` models
// take the failure report flow over the real store where `withReports` is set, as the
// application's factory installs it. Made after the case's harness, gone before it.
class SignedInStandIns {
  // First: the members after it are made from its folder.
  EnglishOnAClosedService& setting_;

 public:
  using Shape = std::function<void(gateway::RuntimeGatewayModel::Services&, gateway::RuntimeGatewayModel::Environment&)>;

  explicit SignedInStandIns(EnglishOnAClosedService& setting) : setting_(setting) {
    scripted->publish("1.0");
    sessions->stored = account::test::session("u-ada");
  }

  ShellCompositionRoot::Services services(Shape shape, bool withReports) {
    ShellCompositionRoot::Services services;
    services.authSessionStore = sessions;
    services.makeGateway = [this, shape = std::move(shape),
                            withReports](SignedInGatewayHostViewModel::GatewayArguments arguments) {
      const std::filesystem::path& dir = setting_.dir.path();
      gateway::RuntimeGatewayModel::Services modelServices;
      modelServices.authSessionStore = sessions;
      modelServices.onRuntimeComponentsReset = std::move(arguments.onRuntimeComponentsReset);
      modelServices.onAccountStateChange = std::move(arguments.routeAccountSnapshotSink);
      auto environment = gateway::testing::windowTestEnvironment(dir, clock, setting_.defaults, quit, [] {});
      environment.runtimeReportLoader = [root = dir / "runtime/steam-baseline"](const std::string&) {
        gateway::RuntimeReportsSnapshot reports;
        reports.steamBaselineRuntime = baseline::SteamBaselineRuntime(
            root, root / "wine/bin/wine", root / "external/D3DMetal.framework/D3DMetal", root / "gst");
        return reports;
      };
      if (shape) shape(modelServices, environment);
      auto model = std::make_unique<gateway::RuntimeGatewayModel>(std::move(modelServices), std::move(environment));
      if (withReports) reports::FailureReportReviewFlow::install(*model, {});
      model->set(&gateway::RuntimeGatewayState::accountSnapshot, arguments.initialAccountSnapshot);
      made.push_back(model.get());
      return model;
    };
    services.makeForceUpdate = [this] {
      return std::make_unique<AppForceUpdateModel>(
          std::make_shared<SilentPolicy>(),
          account::AppUpdatePolicyCacheStore(setting_.dir.path() / "policy.json",
                                             {"test", *net::URL::parse("https://api.example.com/")}),
          InstalledAppVersion{"1.0", "1"}, "stable");
    };
    services.autoUpdater = [this]() -> selfupdate::AppAutoUpdater& { return updater; };
    services.makeBootstrap = [store = store] { return std::make_unique<RuntimeComponentBootstrapModel>(store); };
    return services;
  }

  std::shared_ptr<testing::ScriptedService> scripted = std::make_shared<testing::ScriptedService>();
  std::shared_ptr<const components::RuntimeComponentStore> store = std::make_shared<const components::RuntimeComponentStore>(
      scripted, setting_.dir.path() / "rc/cache", setting_.dir.path() / "rc/component-lock.json");
  std::shared_ptr<account::test::MemorySessionStore> sessions = std::make_shared<account::test::MemorySessionStore>();
  async::ManualClock clock;
  core::AppQuitCoordinator quit{
      [](std::function<void(core::AppQuitCoordinator::Outcome)> done) { done(core::AppQuitCoordinator::Outcome::settled); }};
  selfupdate::AppAutoUpdater updater;
  std::vector<gateway::RuntimeGatewayModel*> made;
};

// The window signed in on the stand-ins (a stored session, a component service with
// its one release, a policy service that refuses every ask), the gateway over this test's
// folder and Steam launched, its launcher held; then Deutsch is picked.
TEST(LanguageReload, ALanguagePickedWhileSteamRunsRebuildsTheWindowAndTheOldLaunchEndsAlone) {
  EnglishOnAClosedService setting;
  auto held = std::make_shared<HeldSteamLaunch>();
  {
    testing::QmlHarness harness;
    SignedInStandIns standIns(setting);
    auto services = standIns.services(
        [&](gateway::RuntimeGatewayModel::Services&, gateway::RuntimeGatewayModel::Environment& environment) {
          HeldSteamLaunch::configure(held, environment.steamSession, HeldSteamLaunch::OnStop::noteAndRunOn);
        },
        false);
    const std::vector<gateway::RuntimeGatewayModel*>& made = standIns.made;

    ShellCompositionRoot root(std::move(services));
    ApplicationShell shell(harness.engine(), &root);
    ASSERT_TRUE(shell.showMainWindow());
    QQuickWindow* window = shell.mainWindow();
    const QString english = QString::fromStdString(L10n::tr("Launch Steam"));

    // Signed in: the bootstrap enters, the gateway shows and takes in its reports.
    ASSERT_TRUE(harness.waitFor([&] {
      const auto* host = root.rootModel()->hostModel();
      return host && host->hasGateway() && host->gateway()->state().runtimeReportsHydrated();
    }, 30s)) << "the window never reached the signed-in gateway";
    ASSERT_EQ(made.size(), 1u);
    const QPointer<RootRoutingViewModel> first = root.rootModel();
    gateway::RuntimeGatewayModel& model = *root.rootModel()->hostModel()->gateway();
    std::optional<std::exception_ptr> begun;
    model.beginSteamLaunch({}, {}, {}, [&](std::exception_ptr error) { begun = error; });
    ASSERT_TRUE(harness.waitFor([&] {
      std::lock_guard guard(held->lock);
      return held->entered == 1 && begun;
    }, 20s)) << "the start flow did not begin: "
             << (begun && *begun ? localizedDescription(*begun) : std::string("no answer"));
    ASSERT_FALSE(*begun);

    ui::SettingsPageModel settings;
    settings.setLanguage(QStringLiteral("de"));
    EXPECT_NE(root.rootModel(), first.data()) << "a new root for the new language";
    // The old root goes with its host and gateway model; the model's end asks its
    // launch to stop. Steam then ends, and the launch's task goes on after its model.
    EXPECT_TRUE(harness.waitFor([&] { return first.isNull(); }, 20s));
    EXPECT_TRUE(harness.waitFor([&] {
      std::lock_guard guard(held->lock);
      return held->stopAsked;
    }, 20s)) << "the dropped model left its Steam launch as it was";
    held->release();

    // The window in German over a gateway model of its own.
    const QString german = QString::fromStdString(L10n::tr("Launch Steam"));
    EXPECT_NE(german, english);
    EXPECT_TRUE(harness.waitFor([&] {
      return root.rootModel()->hostModel() && root.rootModel()->hostModel()->hasGateway() && shows(window, german);
    }, 30s)) << "the window never showed the gateway in German";
    EXPECT_FALSE(shows(window, english));
    // The rebuilt window on Home puts the keyboard on its first control (Home's item of
    // the sidebar, where a fresh Tab starts), not on nothing.
    const auto focusIn = [&](const char* name) {
      for (QQuickItem* up = window->activeFocusItem(); up; up = up->parentItem())
        if (up->objectName() == QLatin1String(name)) return true;
      return false;
    };
    EXPECT_TRUE(harness.waitFor([&] { return focusIn("sidebarItem-steam"); }, 20s))
        << "focus on " << (window->activeFocusItem() ? window->activeFocusItem()->metaObject()->className() : "nothing");
    EXPECT_EQ(made.size(), 2u);
    EXPECT_TRUE(harness.waitFor([&] { return held->idle(); }, 20s)) << "a launch task still runs";
    // The model's own runner put the launch, which outlived its model, on a thread the
    // teardown can let go, not on the pool that static destruction joins.
    EXPECT_FALSE(held->onPoolWorker.load()) << "the launch task ran on a worker of the shared pool";
  }
}

// A game crashed in the Steam session that runs (its pending report, which names that
// session, in the failure report store), then Deutsch is picked: the rebuilt window's
// gateway model finds the same Steam process running and goes on with its session, so
// Home still says "Issue detected." and Stop Steam still offers the report's review.
TEST(LanguageReload, ALanguagePickedAfterACrashKeepsHomesNoticeAndTheOfferAtStopSteam) {
  EnglishOnAClosedService setting;
  // Steam as the observer finds it, the same process before and after the change.
  const auto running = gateway::testing::makeSteamSnapshot(
      {.steam = 4100, .webhelper = 4101, .windowTitle = std::string("Steam"), .windowOwner = 4100});
  {
    testing::QmlHarness harness;
    SignedInStandIns standIns(setting);
    auto services = standIns.services(
        [](gateway::RuntimeGatewayModel::Services& modelServices, gateway::RuntimeGatewayModel::Environment& environment) {
          // Stop Steam ends it: no Steam process after the stop.
          modelServices.steamStopOperation = [](std::function<void()>, std::stop_token) {
            return std::optional<steam::SteamProcessSnapshot>();
          };
          environment.steamSession.bottleSnapshot = [] { return std::optional<steam::SteamProcessSnapshot>(); };
        },
        true);
    const std::vector<gateway::RuntimeGatewayModel*>& made = standIns.made;

    ShellCompositionRoot root(std::move(services));
    ApplicationShell shell(harness.engine(), &root);
    ASSERT_TRUE(shell.showMainWindow());
    QQuickWindow* window = shell.mainWindow();
    const auto gatewayShown = [&] {
      const auto* host = root.rootModel()->hostModel();
      return host && host->hasGateway() && host->gateway()->state().runtimeReportsHydrated();
    };
    ASSERT_TRUE(harness.waitFor(gatewayShown, 30s)) << "the window never reached the signed-in gateway";
    gateway::RuntimeGatewayModel& first = *root.rootModel()->hostModel()->gateway();
    first.applySteamProcessSnapshot(running);
    ASSERT_EQ(first.state().steamState(), gateway::SteamGatewaySteamState::running);
    auto* firstFlow = reports::FailureReportReviewFlow::installedIn(first);
    ASSERT_NE(firstFlow, nullptr);
    const auto session = firstFlow->sessions().steamDiagnosticsSession();
    ASSERT_TRUE(session && session->isActive());

    // The crash's report, as the failure scan saves it for the running session.
    ::kelmar::reports::DiagnosticsFailureReport report;
    report.id = Uuid::random();
    report.uploadIdempotencyKey = Uuid::random();
    report.createdAt = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    report.trigger = ::kelmar::reports::DiagnosticsFailureReportTrigger::classifiedLogFailure;
    report.dedupeKey = "launch:" + report.id;
    report.title = "Road Game crashed";
    report.steamSessionID = session->id;
    report.sessionStartedAt = std::chrono::time_point_cast<std::chrono::seconds>(session->startedAt);
    ::kelmar::reports::DiagnosticsFailureReportGame game;
    game.steamAppID = 480;
    game.title = "Road Game";
    game.startedAt = report.createdAt;
    game.endedAt = report.createdAt;
    game.exitCode = 3;
    game.source = ::kelmar::reports::DiagnosticsFailureReportGame::Source::steamRun;
    report.game = game;
    const auto package = core::AppPaths::diagnosticsPackagesDir() / ("KelmarDiagnostics-" + report.id);
    std::filesystem::create_directories(package);
    std::ofstream(package / "summary.txt") << "crash";
    report.packagePath = package.string();
    ASSERT_TRUE(::kelmar::reports::DiagnosticsFailureReportStore().savePendingReport(report));
    first.operations().reloadPendingFailureReport(false);
    ASSERT_TRUE(harness.waitFor([&] { return shows(window, QString::fromStdString(L10n::tr("Issue detected."))); }, 20s))
        << "Home never said the issue before the change";

    const QPointer<RootRoutingViewModel> before = root.rootModel();
    ui::SettingsPageModel settings;
    settings.setLanguage(QStringLiteral("de"));
    EXPECT_TRUE(harness.waitFor([&] { return before.isNull(); }, 20s));
    ASSERT_TRUE(harness.waitFor([&] { return made.size() == 2u && gatewayShown(); }, 30s))
        << "the window never rebuilt its gateway";
    gateway::RuntimeGatewayModel& second = *root.rootModel()->hostModel()->gateway();
    second.applySteamProcessSnapshot(running);
    ASSERT_EQ(second.state().steamState(), gateway::SteamGatewaySteamState::running);
    const QString issue = QString::fromStdString(L10n::tr("Issue detected."));
    EXPECT_NE(issue, QStringLiteral("Issue detected."));
    EXPECT_TRUE(harness.waitFor([&] { return shows(window, issue); }, 20s))
        << "the rebuilt Home lost the notice of the crash";

    second.stopSteam();
    EXPECT_TRUE(harness.waitFor([&] { return second.state().failureReportPromptPresented(); }, 30s))
        << "Stop Steam offered no review of the crash's report";
    auto* secondFlow = reports::FailureReportReviewFlow::installedIn(second);
    ASSERT_NE(secondFlow, nullptr);
    ASSERT_TRUE(secondFlow->review().pendingFailureReport());
    EXPECT_EQ(secondFlow->review().pendingFailureReport()->id, report.id);
  }
}

// The floating panel placed on one screen, no Steam window found.
ui::QuickAdvisoryPanelPresenter::Environment onePanelScreen() {
  using Rect = ui::CompatibilityAdvisoryRules::Rect;
  ui::QuickAdvisoryPanelPresenter::Environment e;
  e.steamWindowFrame = [] { return std::optional<Rect>(); };
  e.screens = [] { return std::vector<platform::ScreenList::Screen>{{{0, 0, 1600, 1000}, {0, 30, 1600, 970}}}; };
  e.mainVisibleFrame = [] { return std::optional<Rect>(Rect{0, 30, 1600, 970}); };
  e.mainWindowFrame = [] { return std::optional<Rect>(); };
  e.compositing = [] { return true; };
  e.appearanceSetting = [] { return std::optional<std::string>(); };
  e.desktopColorScheme = [] { return std::optional<platform::DesktopColorScheme>(); };
  return e;
}

// Two advisories of the running Steam session over the real floating panel: the game
// whose graphics setting was switched, answered with the card's OK, then another game's
// fix, still on screen when Deutsch is picked. The rebuilt window's gateway model goes
// on with the same Steam session: the unanswered card comes back in German with an OK
// that answers it, and the answered one, which the failure check finds again in the
// session's failed run, stays answered.
TEST(LanguageReload, AnAdvisoryAnsweredBeforeALanguageChangeStaysAnswered) {
  EnglishOnAClosedService setting;
  const auto running = gateway::testing::makeSteamSnapshot(
      {.steam = 4100, .webhelper = 4101, .windowTitle = std::string("Steam"), .windowOwner = 4100});
  {
    testing::QmlHarness harness;
    auto panel = std::make_shared<ui::QuickAdvisoryPanelPresenter>(harness.engine(), onePanelScreen());
    SignedInStandIns standIns(setting);
    auto services = standIns.services(
        [&](gateway::RuntimeGatewayModel::Services& modelServices, gateway::RuntimeGatewayModel::Environment& environment) {
          modelServices.compatibilityAdvisoryPanelPresenter = panel;
          environment.steamSession.bottleSnapshot = [] { return std::optional<steam::SteamProcessSnapshot>(); };
        },
        true);
    const std::vector<gateway::RuntimeGatewayModel*>& made = standIns.made;

    ShellCompositionRoot root(std::move(services));
    ApplicationShell shell(harness.engine(), &root);
    ASSERT_TRUE(shell.showMainWindow());
    const auto gatewayShown = [&] {
      const auto* host = root.rootModel()->hostModel();
      return host && host->hasGateway() && host->gateway()->state().runtimeReportsHydrated();
    };
    const auto recipeSession = [](const gateway::RuntimeGatewayModel& model) {
      return model.state().compatibilityRecipeAdvisoryState().steamSessionID();
    };
    const auto shownID = [&] { return panel->currentAdvisory() ? panel->currentAdvisory()->id() : std::string(); };
    const auto pressOK = [&] {
      ASSERT_NE(panel->panelWindow(), nullptr);
      QMetaObject::invokeMethod(panel->panelWindow(), "confirmed");
    };
    const ui::CompatibilityRecipeAdvisoryCandidate switched{480, "Road Game", "", false};

    ASSERT_TRUE(harness.waitFor(gatewayShown, 30s)) << "the window never reached the signed-in gateway";
    gateway::RuntimeGatewayModel& first = *root.rootModel()->hostModel()->gateway();
    first.applySteamProcessSnapshot(running);
    ASSERT_TRUE(harness.waitFor([&] { return recipeSession(first).has_value(); }, 20s)) << "no recipe session";
    reports::BackendChangeAdvisory::presentGraphicsBackendChangedAdvisory(first, switched, *recipeSession(first));
    auto queue = first.state().compatibilityRecipeAdvisoryState();
    queue.presentLaunchFailureAdvisory({{490, "Harbor Lights", "", false}}, *recipeSession(first));
    first.set(&gateway::RuntimeGatewayState::compatibilityRecipeAdvisoryState, std::move(queue));
    ASSERT_TRUE(harness.waitFor([&] { return shownID() == "graphicsBackendChanged-480"; }, 20s)) << shownID();
    pressOK();
    ASSERT_TRUE(harness.waitFor([&] { return shownID() == "launchFailed-490"; }, 20s)) << shownID();

    const QPointer<RootRoutingViewModel> before = root.rootModel();
    ui::SettingsPageModel settings;
    settings.setLanguage(QStringLiteral("de"));
    EXPECT_TRUE(harness.waitFor([&] { return before.isNull(); }, 20s));
    EXPECT_EQ(shownID(), "") << "the card whose buttons answered to the dropped model stayed";
    ASSERT_TRUE(harness.waitFor([&] { return made.size() == 2u && gatewayShown(); }, 30s))
        << "the window never rebuilt its gateway";
    gateway::RuntimeGatewayModel& second = *root.rootModel()->hostModel()->gateway();
    second.applySteamProcessSnapshot(running);
    ASSERT_TRUE(harness.waitFor([&] { return recipeSession(second).has_value(); }, 20s)) << "no recipe session";
    const QString german = QString::fromStdString(L10n::tr("Compatibility fix available"));
    EXPECT_NE(german, QStringLiteral("Compatibility fix available"));
    EXPECT_TRUE(harness.waitFor(
        [&] { return shownID() == "launchFailed-490" && panel->panelWindow() && shows(panel->panelWindow(), german); },
        20s))
        << "the unanswered advisory did not come back in German: " << shownID();

    // The session's failed run, found again by the check that goes on with the session.
    reports::BackendChangeAdvisory::presentGraphicsBackendChangedAdvisory(second, switched, *recipeSession(second));
    pressOK();
    EXPECT_TRUE(harness.waitFor([&] { return !second.state().compatibilityRecipeAdvisoryState().current(); }, 20s))
        << "the card's OK did not reach the new model, or the answered advisory came back: " << shownID();
    harness.processEventsFor(200ms);
    EXPECT_EQ(shownID(), "") << "an answered advisory came back after the language change";
  }
}

}  // namespace
}  // namespace kelmar::app
