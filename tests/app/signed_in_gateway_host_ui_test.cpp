// The signed-in host over a real component store and real gateway models: the gateway
// model exists only once the bootstrap has entered, its view's appearance drives it, a
// local reset from the model drops it and the next entry makes a new one with the
// account of that moment, and the model's account changes reach the routing. Under the
// root's routing a sign-in link's screen leaves the host and its gateway model as they
// are for the same account; another account gets a host of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

#include "app/HeldSteamLaunch.h"
#include "app/SilentPolicy.h"
#include "app/UnreachableService.h"
#include "account/AppUpdatePolicyCache.h"
#include "account/KelmarAccountProfile.h"
#include "account/KelmarServiceConfiguration.h"
#include "account/signin_support.h"
#include "app/ShellViewModels.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/gateway_fixture.h"
#include "app/shell/RuntimeBootstrapRouting.h"
#include "app/shell/RuntimeComponentBootstrapModel.h"
#include "app/shell/ShellChangeObservers.h"
#include "app/shell/ScriptedComponentService.h"
#include "async/Clock.h"
#include "async/WorkerPool.h"
#include "base/CancellationError.h"
#include "baseline/SteamBaselineRuntime.h"
#include "selfupdate/AppAutoUpdater.h"
#include "components/RuntimeComponentStore.h"
#include "core/AppQuitCoordinator.h"
#include "platform/UserDefaults.h"
#include "support/RecordingReleaseNotes.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/ReadQmlFiles.h"
#include "ui/signin/AuthScreenModel.h"

namespace kelmar::app {
namespace {

using namespace std::chrono_literals;

QQuickItem* itemNamed(QQuickItem* root, const char* name) {
  return testing::findItem(root, [name](QQuickItem* item) { return item->objectName() == QLatin1String(name); });
}

account::KelmarAccountSnapshot signedInAs(const std::string& email) {
  return account::KelmarAccountSnapshot::signedIn(
      account::KelmarAccountProfile("u-" + email, email, email, account::KelmarAccountProvider::email, true));
}

// An update policy that no longer supports this version (1.0): the forced-update check
// refuses the start.
class RefusingPolicy final : public account::AppUpdatePolicyFetching {
 public:
  account::AppUpdatePolicy fetchUpdatePolicy(const std::string& platform, const std::string& channel,
                                             std::optional<double>, std::stop_token) const override {
    account::AppRelease latest;
    latest.id = "r-152";
    latest.platform = platform;
    latest.channel = channel;
    latest.version = "1.5.2";
    latest.buildNumber = "300";
    latest.isLatest = true;
    latest.minimumSupportedVersion = "1.5";
    latest.downloadURL = net::URL::parse("https://example.com/Kelmar-1.5.2.dmg");
    latest.sizeBytes = 123456789;
    account::AppUpdatePolicy policy;
    policy.platform = platform;
    policy.channel = channel;
    policy.minimumSupportedVersion = "1.5";
    policy.latest = latest;
    return policy;
  }
};

class SignedInHost : public ::testing::Test {
 protected:
  // Each gateway model the host asks for: a real model over this test's folder, quit
  // coordinator and user defaults, with no Steam sampling and its report loads counted.
  std::unique_ptr<gateway::RuntimeGatewayModel> makeGateway(SignedInGatewayHostViewModel::GatewayArguments arguments) {
    gateway::RuntimeGatewayModel::Services services;
    services.authSessionStore = sessions;
    services.onRuntimeComponentsReset = std::move(arguments.onRuntimeComponentsReset);
    services.onAccountStateChange = std::move(arguments.routeAccountSnapshotSink);
    auto environment = gateway::testing::windowTestEnvironment(dir.path(), clock, defaults, quit, [this] { ++reportLoads; });
    if (configureSteamSession) configureSteamSession(environment.steamSession);
    auto model = std::make_unique<gateway::RuntimeGatewayModel>(std::move(services), std::move(environment));
    model->set(&gateway::RuntimeGatewayState::accountSnapshot, arguments.initialAccountSnapshot);
    made.push_back(model.get());
    return model;
  }

  // The gateway's release notes stay off the network here.
  using NoReleaseNotes = kelmar::testing::RecordingReleaseNotes;

  // `delay` runs the bootstrap's pauses (by default the main thread's timer).
  std::unique_ptr<SignedInGatewayHostViewModel> makeHost(ShellDelay delay = {}) {
    auto bootstrap = std::make_unique<RuntimeComponentBootstrapModel>(store, async::SystemClock::shared(), std::move(delay));
    RuntimeGatewayContainerViewModel::Seams seams;
    seams.defaults = &defaults;
    seams.releaseNotes = std::make_shared<NoReleaseNotes>();
    return std::make_unique<SignedInGatewayHostViewModel>(
        std::move(bootstrap), routing,
        [this](SignedInGatewayHostViewModel::GatewayArguments arguments) { return makeGateway(std::move(arguments)); },
        nullptr, std::move(seams));
  }

  bool entered(SignedInGatewayHostViewModel& host) {
    return harness.waitFor([&] { return host.hasGateway(); }, 20s);
  }

  // The host's view in a shown window, its bootstrap held at the pause that follows
  // "done" until endPause().
  struct HeldAtThePause {
    std::vector<std::function<void()>> held;
    std::unique_ptr<SignedInGatewayHostViewModel> host;
    QQuickItem* view = nullptr;
    QQuickWindow* window = nullptr;
    void endPause() {
      for (auto pending = std::exchange(held, {}); auto& then : pending) then();
    }
  };
  // Null, with the failure added, when the window or the pause does not come.
  std::unique_ptr<HeldAtThePause> showHeldAtThePause() {
    auto shown = std::make_unique<HeldAtThePause>();
    shown->host = makeHost([held = &shown->held](async::Seconds, std::function<void()> then) {
      held->push_back(std::move(then));
    });
    shown->view = qobject_cast<QQuickItem*>(harness.loadModuleFile(
        QStringLiteral("shell/SignedInGatewayHost.qml"), {{"host", QVariant::fromValue<QObject*>(shown->host.get())}}));
    shown->window = shown->view ? harness.show(shown->view) : nullptr;
    if (!shown->window) {
      ADD_FAILURE() << "the host's view is not shown";
      return nullptr;
    }
    SignedInGatewayHostViewModel& host = *shown->host;
    if (!harness.waitFor([&] { return host.bootstrapModel().phase() == QStringLiteral("done") && !shown->held.empty(); },
                         20s)) {
      ADD_FAILURE() << "no pause after \"done\": " << host.bootstrapModel().phase().toStdString();
      return nullptr;
    }
    return shown;
  }

  // The window's root over `stored` as the application makes it, with a silent update
  // policy, this fixture's components and its gateways.
  std::unique_ptr<RootRoutingViewModel> makeRoot(
      std::shared_ptr<account::test::MemorySessionStore> stored, selfupdate::AppAutoUpdater& updater,
      std::shared_ptr<account::AppUpdatePolicyFetching> policy = std::make_shared<kelmar::testing::SilentPolicy>()) {
    return std::make_unique<RootRoutingViewModel>(
        std::make_unique<RuntimeBootstrapRouting>(std::move(stored), nullptr, clock),
        std::make_unique<AppForceUpdateModel>(
            std::move(policy),
            account::AppUpdatePolicyCacheStore(dir.path() / "policy.json",
                                               {"test", *net::URL::parse("https://api.example.com/")}),
            InstalledAppVersion{"1.0", "1"}, "stable", clock),
        updater, [this] { return std::make_unique<RuntimeComponentBootstrapModel>(store); },
        [this](SignedInGatewayHostViewModel::GatewayArguments arguments) { return makeGateway(std::move(arguments)); });
  }

  kelmar::testing::QmlHarness harness;
  kelmar::testing::TempDir dir;
  std::shared_ptr<kelmar::testing::ScriptedService> service = [] {
    auto scripted = std::make_shared<kelmar::testing::ScriptedService>();
    scripted->publish("1.0");
    return scripted;
  }();
  std::shared_ptr<const components::RuntimeComponentStore> store = std::make_shared<components::RuntimeComponentStore>(
      service, dir.path() / "rc/cache", dir.path() / "rc/component-lock.json");
  std::shared_ptr<gateway::testing::MemorySessionStore> sessions = std::make_shared<gateway::testing::MemorySessionStore>();
  RuntimeBootstrapRouting routing{sessions, nullptr};
  async::ManualClock clock;
  platform::UserDefaults defaults{dir.path() / "defaults.json"};
  core::AppQuitCoordinator quit{[](std::function<void(core::AppQuitCoordinator::Outcome)> done) {
    done(core::AppQuitCoordinator::Outcome::settled);
  }};
  std::vector<gateway::RuntimeGatewayModel*> made;
  int reportLoads = 0;
  std::function<void(gateway::RuntimeGatewaySteamSessionEnvironment&)> configureSteamSession;
};

TEST_F(SignedInHost, MakesTheGatewayModelOnlyOnceTheBootstrapHasEnteredAndDrivesItWhenShown) {
  auto host = makeHost();
  EXPECT_FALSE(host->hasGateway());
  host->gatewayShown();  // nothing to drive yet
  host->start();
  EXPECT_EQ(host->bootstrapModel().phase(), QStringLiteral("working"));
  EXPECT_FALSE(host->hasGateway()) << "no gateway model while the overlay shows";
  ASSERT_TRUE(entered(*host));
  EXPECT_TRUE(host->bootstrapModel().isReady());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(host->gateway(), made.front());
  EXPECT_FALSE(host->gateway()->steamProcessObserver().isStarted());
  EXPECT_TRUE(quit.settleSession) << "the model registers its settle hook when it is made";

  host->gatewayShown();
  EXPECT_TRUE(host->gateway()->steamProcessObserver().isStarted());
  EXPECT_TRUE(harness.waitFor([&] { return reportLoads == 1; })) << "the runtime reports load";
  // Coming on screen again starts no second bootstrap and no second model.
  host->start();
  EXPECT_EQ(made.size(), 1u);
}

TEST_F(SignedInHost, LocalResetDropsTheGatewayAndTheNextEntryMakesANewOneWithTheCurrentAccount) {
  routing.setAccountSnapshot(signedInAs("first@example.com"));
  auto host = makeHost();
  host->start();
  ASSERT_TRUE(entered(*host));
  EXPECT_EQ(host->gateway()->state().accountSnapshot(), signedInAs("first@example.com"));

  routing.setAccountSnapshot(signedInAs("second@example.com"));
  // The removal's call back, as the model makes it.
  host->gateway()->services().onRuntimeComponentsReset();
  EXPECT_FALSE(host->hasGateway()) << "the overlay shows again";
  EXPECT_NE(host->bootstrapModel().phase(), QStringLiteral("entered"));
  ASSERT_TRUE(entered(*host));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(host->gateway(), made.back());
  EXPECT_EQ(host->gateway()->state().accountSnapshot(), signedInAs("second@example.com"));
}

// The host lets go of its model while Steam's start flow is held (as a language change,
// a sign-out or this reset does): the model's end stops the flow, and the task, which
// ends after the model, touches nothing of it.
TEST_F(SignedInHost, AModelDroppedWhileItsSteamStartIsHeldStopsTheStartAndIsLeftAlone) {
  auto held = std::make_shared<kelmar::testing::HeldSteamLaunch>();
  configureSteamSession = [held](gateway::RuntimeGatewaySteamSessionEnvironment& seams) {
    kelmar::testing::HeldSteamLaunch::configure(held, seams, kelmar::testing::HeldSteamLaunch::OnStop::cancel);
  };
  auto host = makeHost();
  host->start();
  ASSERT_TRUE(entered(*host));
  // Not shown: no report load replaces the runtime set below.
  gateway::RuntimeGatewayModel& model = *host->gateway();
  const auto root = dir.path() / "runtime/steam-baseline";
  model.set(&gateway::RuntimeGatewayState::steamBaselineRuntime,
            std::optional<baseline::SteamBaselineRuntime>(baseline::SteamBaselineRuntime(
                root, root / "wine/bin/wine", root / "external/D3DMetal.framework/D3DMetal", root / "gst")));
  model.set(&gateway::RuntimeGatewayState::steamBaselineDoctorReport, baseline::SteamBaselineRuntimeDoctorReport{});
  std::optional<std::exception_ptr> begun;
  model.beginSteamLaunch({}, {}, {}, [&](std::exception_ptr error) { begun = error; });
  ASSERT_TRUE(harness.waitFor([&] {
    std::lock_guard guard(held->lock);
    return held->entered == 1 && begun;
  }, 20s)) << "the start flow did not begin";
  ASSERT_FALSE(*begun);

  // The removal's call back, as the model makes it: the host drops the model.
  model.services().onRuntimeComponentsReset();
  EXPECT_FALSE(host->hasGateway());
  EXPECT_TRUE(harness.waitFor([&] {
    std::lock_guard guard(held->lock);
    return held->stopAsked;
  }, 20s)) << "the dropped model left its Steam start running";
  held->release();
  EXPECT_TRUE(harness.waitFor([&] { return held->idle(); }, 20s));
}

TEST_F(SignedInHost, TheModelsAccountChangesReachTheRouting) {
  routing.setAccountSnapshot(signedInAs("user@example.com"));
  auto host = makeHost();
  host->start();
  ASSERT_TRUE(entered(*host));
  host->gateway()->updateAccountSnapshot(account::KelmarAccountSnapshot::signedOut());
  EXPECT_EQ(routing.accountSnapshot(), account::KelmarAccountSnapshot::signedOut());
  EXPECT_TRUE(std::holds_alternative<RuntimeBootstrapRouteDecision::SignedOut>(routing.routeDecision().value));
}

using kelmar::testing::SilentPolicy;

TEST_F(SignedInHost, ASignInLinkKeepsTheHostAndItsGatewayForTheSameAccount) {
  auto stored = std::make_shared<account::test::MemorySessionStore>();
  stored->stored = account::test::session("u-ada");
  const net::URL link = *net::URL::parse("kelmar://auth/callback#type=signup&access_token=a3&refresh_token=r3");
  selfupdate::AppAutoUpdater updater;
  auto rootModel = makeRoot(stored, updater);
  RootRoutingViewModel& root = *rootModel;
  ASSERT_EQ(root.route(), QStringLiteral("signedIn"));
  const QPointer<SignedInGatewayHostViewModel> host = root.hostModel();
  ASSERT_TRUE(host);
  host->start();
  ASSERT_TRUE(entered(*host));
  gateway::RuntimeGatewayModel* const model = host->gateway();

  // A link in front, dismissed: the same host and gateway model come back.
  root.routing().consumePendingConfirmationDeepLink(link);
  EXPECT_EQ(root.route(), QStringLiteral("confirmation"));
  EXPECT_EQ(root.hostModel(), host.data()) << "the host stays under the link's screen";
  root.routing().confirmationConsumed();
  EXPECT_EQ(root.route(), QStringLiteral("signedIn"));
  ASSERT_EQ(root.hostModel(), host.data());
  EXPECT_EQ(host->gateway(), model);
  EXPECT_EQ(made.size(), 1u);

  // The link's account signed in: the old host goes, the new account gets its own.
  root.routing().consumePendingConfirmationDeepLink(link);
  stored->stored = account::test::session("u-bo");
  root.routing().refreshAccountSnapshot();
  EXPECT_EQ(root.hostModel(), nullptr) << "another account's window is not kept";
  root.routing().confirmationConsumed();
  ASSERT_NE(root.hostModel(), nullptr);
  EXPECT_TRUE(harness.waitFor([&] { return host.isNull(); })) << "the old host is let go";
}

// The gateway's view is compiled once the check has ended, while the bootstrap holds
// its pause, and not while the check runs; nothing of the gateway is made before the
// entry, and making its view then reads no file the pause had not read.
TEST_F(SignedInHost, CompilesTheGatewaysViewDuringThePauseAndMakesItOnlyAtTheEntry) {
  testing::ReadQmlFiles read(harness.engine());
  std::vector<std::function<void()>> held;
  auto host = makeHost([&held](async::Seconds, std::function<void()> then) { held.push_back(std::move(then)); });
  auto* view = qobject_cast<QQuickItem*>(harness.loadModuleFile(
      QStringLiteral("shell/SignedInGatewayHost.qml"), {{"host", QVariant::fromValue<QObject*>(host.get())}}));
  ASSERT_NE(view, nullptr);
  const auto gatewayFiles = [&] {
    QStringList files = read.matching(QStringLiteral("/gateway/"));
    files.removeDuplicates();
    files.sort();
    return files;
  };
  EXPECT_EQ(host->bootstrapModel().phase(), QStringLiteral("working"));
  EXPECT_EQ(gatewayFiles().join(' ').toStdString(), "") << "the check runs without the gateway's compile";

  // A first start downloads the components: its pause follows "done".
  ASSERT_TRUE(harness.waitFor([&] { return host->bootstrapModel().phase() == QStringLiteral("done"); }, 20s))
      << host->bootstrapModel().phase().toStdString();
  const auto compiled = [&] {
    auto* types = qobject_cast<QQmlComponent*>(view->property("gatewayTypes").value<QObject*>());
    return types && types->isReady();
  };
  ASSERT_TRUE(harness.waitFor(compiled, 20s)) << "the pause compiles the gateway's view";
  EXPECT_EQ(host->bootstrapModel().phase(), QStringLiteral("done"));
  const QStringList duringPause = gatewayFiles();
  EXPECT_TRUE(duringPause.filter(QStringLiteral("RuntimeGatewayContainerView.qml")).size() == 1);
  EXPECT_TRUE(duringPause.filter(QStringLiteral("GatewayHomeSection.qml")).size() == 1) << "with Home's section";
  EXPECT_TRUE(made.empty()) << "no gateway model before the entry";
  EXPECT_FALSE(host->hasGateway());
  EXPECT_EQ(itemNamed(view, "runtimeGatewayContainer"), nullptr) << "nor its view";

  // The pause ends: the model and the view, from what the pause compiled.
  ASSERT_FALSE(held.empty());
  for (auto pending = std::exchange(held, {}); auto& then : pending) then();
  ASSERT_TRUE(harness.waitFor([&] { return itemNamed(view, "runtimeGatewayContainer") != nullptr; }, 20s));
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(gatewayFiles(), duringPause);
}

// The bootstrap's overlay hides as the gateway's view is made, so the first frame that
// holds the view shows none of it, and is let go of once that frame is out; a local
// reset then brings a fresh overlay back, shown, over no view.
TEST_F(SignedInHost, TheOverlayHidesForTheViewsFirstFrameAndGoesOnceItIsOut) {
  auto shown = showHeldAtThePause();
  ASSERT_TRUE(shown);
  auto& host = shown->host;
  QQuickItem* view = shown->view;
  QQuickWindow* window = shown->window;
  const auto overlay = [&] { return itemNamed(window->contentItem(), "componentBootstrapOverlay"); };
  const auto gatewayView = [&] { return itemNamed(window->contentItem(), "runtimeGatewayContainer"); };
  const QPointer<QQuickItem> shownOverlay = overlay();
  ASSERT_TRUE(shownOverlay);
  EXPECT_TRUE(shownOverlay->isVisible());

  // Read while the first frame that holds the view is synchronised.
  struct FirstFrame {
    bool seen = false;
    bool overlayKept = false;
    bool overlayDrawn = true;
  };
  auto first = std::make_shared<FirstFrame>();
  QObject::connect(
      window, &QQuickWindow::beforeSynchronizing, window,
      [&, first] {
        if (first->seen || !gatewayView()) return;
        first->seen = true;
        first->overlayKept = !shownOverlay.isNull();
        first->overlayDrawn = shownOverlay && shownOverlay->isVisible();
      },
      Qt::DirectConnection);
  shown->endPause();
  ASSERT_TRUE(harness.waitFor([&] { return first->seen; }, 20s));
  EXPECT_FALSE(first->overlayDrawn) << "the view's first frame shows none of the overlay";
  EXPECT_TRUE(first->overlayKept) << "the overlay's teardown is not part of that frame";
  EXPECT_TRUE(harness.waitFor([&] { return shownOverlay.isNull(); })) << "it goes once the frame is out";
  EXPECT_NE(gatewayView(), nullptr);

  const QPointer<QObject> container = view->property("shownContainer").value<QObject*>();
  ASSERT_TRUE(container);
  host->gateway()->services().onRuntimeComponentsReset();
  ASSERT_TRUE(harness.waitFor([&] { return overlay() != nullptr && gatewayView() == nullptr; }));
  EXPECT_TRUE(overlay()->isVisible());
  // The dropped container (and its model) goes before the fixture does.
  EXPECT_TRUE(harness.waitFor([&] { return container.isNull(); }));
}

// The background work the gateway's appearance starts waits for the view's first frame:
// utility work asked for while that frame is made begins once it is out, and the view
// lets go of its hold then (not at the hold's limit), so nothing stays held.
TEST_F(SignedInHost, UtilityWorkAskedForDuringTheViewsFirstFrameBeginsOnceItIsOut) {
  auto shown = showHeldAtThePause();
  ASSERT_TRUE(shown);
  QQuickWindow* window = shown->window;
  const auto gatewayView = [&] { return itemNamed(window->contentItem(), "runtimeGatewayContainer"); };

  // Asked for while the first frame that holds the view is synchronised; each flag is
  // read on the thread that runs the job.
  struct FirstFrame {
    std::atomic<bool> synchronised{false};
    std::atomic<bool> out{false};
    std::atomic<bool> began{false};
    std::atomic<bool> beganAfterTheFrame{false};
  };
  auto first = std::make_shared<FirstFrame>();
  QObject::connect(
      window, &QQuickWindow::beforeSynchronizing, window,
      [&, first] {
        if (first->synchronised.load() || !gatewayView()) return;
        first->synchronised.store(true);
        async::WorkerPool::shared().detach(async::Priority::utility, [first] {
          first->beganAfterTheFrame.store(first->out.load());
          first->began.store(true);
        });
      },
      Qt::DirectConnection);
  QObject::connect(
      window, &QQuickWindow::frameSwapped, window,
      [first] {
        if (first->synchronised.load()) first->out.store(true);
      },
      Qt::DirectConnection);
  shown->endPause();
  ASSERT_TRUE(harness.waitFor([&] { return first->began.load(); }, 20s));
  EXPECT_TRUE(first->beganAfterTheFrame.load()) << "the work began before the view's first frame was out";
  QObject* hold = gatewayView() ? gatewayView()->findChild<QObject*>(QStringLiteral("backgroundWorkHold")) : nullptr;
  ASSERT_NE(hold, nullptr);
  EXPECT_TRUE(harness.waitFor([&] { return !hold->property("kept").toBool(); })) << "the view keeps its hold";
}

// The window's root over a stored session: the checking gate is made without the
// gateway's files, the gates pass, the overlay shows and the gateway's view follows
// once the bootstrap enters, with none of the sign-in screen's files read. A local reset brings the overlay back and the next entry a new view; a
// sign-out then reads the sign-in screen, which works over the root's requests, and a
// link makes a view of its own.
TEST_F(SignedInHost, TheWindowsRootReadsTheSignInScreenOnlyWhenItShows) {
  // The window's own services (the release notes) ask a port nobody listens on.
  const testing::UnreachableService unreachable;
  testing::ReadQmlFiles read(harness.engine());
  auto stored = std::make_shared<account::test::MemorySessionStore>();
  stored->stored = account::test::session("u-ada");
  selfupdate::AppAutoUpdater updater;
  auto rootModel = makeRoot(stored, updater);
  RootRoutingViewModel& root = *rootModel;
  ASSERT_EQ(root.route(), QStringLiteral("signedIn"));
  QObject* view = harness.loadModuleFile(QStringLiteral("shell/RuntimeBootstrapView.qml"),
                                         {{"model", QVariant::fromValue<QObject*>(&root)}});
  ASSERT_NE(view, nullptr);
  // Made while the forced-update check is still out: the checking gate needs neither
  // the gateway's files nor the sign-in screen's.
  EXPECT_EQ(root.forcedUpdatePhase(), QStringLiteral("checking"));
  EXPECT_EQ(read.matching(QStringLiteral("/gateway/")).join(' ').toStdString(), "");
  EXPECT_EQ(read.matching(QStringLiteral("/signin/")).join(' ').toStdString(), "");
  QQuickWindow* window = harness.show(view);
  ASSERT_NE(window, nullptr);
  QQuickItem* content = window->contentItem();

  const auto gatewayView = [&] { return itemNamed(content, "runtimeGatewayContainer"); };
  ASSERT_TRUE(harness.waitFor([&] { return gatewayView() != nullptr; }, 20s));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made.front()->steamProcessObserver().isStarted()) << "the gateway's view drives its model";
  EXPECT_EQ(itemNamed(content, "authScreen"), nullptr);
  // (The gateway shares a field and a symbol of the sign-in screen's, not the screen.)
  EXPECT_EQ(read.matching(QStringLiteral("/signin/KelmarAuth")).join(' ').toStdString(), "")
      << "a signed-in start reads none of the sign-in screen's files";
  EXPECT_EQ(read.matching(QStringLiteral("Panel.qml")).filter(QStringLiteral("/signin/")).join(' ').toStdString(), "");
  EXPECT_EQ(read.matching(QStringLiteral("ForceUpdateOverlay.qml")).join(' ').toStdString(), "")
      << "nor the forced-update screen's";

  // The reset's call back: the overlay, then a new view over a new model.
  QPointer<QQuickItem> firstView = gatewayView();
  root.hostModel()->gateway()->services().onRuntimeComponentsReset();
  EXPECT_TRUE(harness.waitFor([&] { return firstView.isNull(); })) << "the overlay replaces the gateway's view";
  ASSERT_TRUE(harness.waitFor([&] { return gatewayView() != nullptr && made.size() == 2u; }, 20s));
  EXPECT_TRUE(made.back()->steamProcessObserver().isStarted());

  // Signed out: the sign-in screen, read now, over the root's requests.
  stored->stored.reset();
  root.routing().setAccountSnapshot(account::KelmarAccountSnapshot::signedOut());
  ASSERT_EQ(root.route(), QStringLiteral("signedOut"));
  const auto screen = [&] { return itemNamed(content, "authScreen"); };
  ASSERT_TRUE(harness.waitFor([&] { return screen() != nullptr && gatewayView() == nullptr; }));
  EXPECT_EQ(read.matching(QStringLiteral("/signin/KelmarAuthScreen.qml")).size(), 1) << "read once, when it first shows";
  auto* screenModel = qobject_cast<ui::AuthScreenModel*>(screen()->property("model").value<QObject*>());
  ASSERT_NE(screenModel, nullptr);
  EXPECT_EQ(screenModel->requests(), root.signIn());
  EXPECT_EQ(screenModel->route(), QStringLiteral("signedOut"));
  screenModel->setEmail(QStringLiteral("ada@example.com"));
  screenModel->continueToPassword();
  EXPECT_EQ(screenModel->stepName(), QStringLiteral("password"));
  QQuickItem* const signedOutScreen = screen();

  // A link's decision gets a view of its own, and the sign-in form one again after it.
  root.routing().consumeRejectedRecoveryDeepLink(
      *net::URL::parse("kelmar://auth/recovery#error=access_denied&error_code=otp_expired"));
  ASSERT_EQ(root.route(), QStringLiteral("recoveryRejected"));
  ASSERT_TRUE(harness.waitFor([&] {
    QQuickItem* shown = screen();
    auto* m = shown ? qobject_cast<ui::AuthScreenModel*>(shown->property("model").value<QObject*>()) : nullptr;
    return m && m->route() == QLatin1String("recoveryRejected");
  }));
  EXPECT_NE(screen(), signedOutScreen);
  root.routing().recoveryRejectedDismissed();
  ASSERT_EQ(root.route(), QStringLiteral("signedOut"));
  ASSERT_TRUE(harness.waitFor([&] {
    QQuickItem* shown = screen();
    auto* m = shown ? qobject_cast<ui::AuthScreenModel*>(shown->property("model").value<QObject*>()) : nullptr;
    return m && m->route() == QLatin1String("signedOut") && m->stepName() != QLatin1String("password");
  })) << "the sign-in form starts afresh";
}

// A start the update policy refuses: the forced-update screen, read from its file only
// then, shows the root's requirement over the window background, and nothing of the
// route's content is made under it.
TEST_F(SignedInHost, ARefusedStartShowsTheForcedUpdateScreenReadOnlyThen) {
  const testing::UnreachableService unreachable;
  testing::ReadQmlFiles read(harness.engine());
  auto stored = std::make_shared<account::test::MemorySessionStore>();
  stored->stored = account::test::session("u-ada");
  selfupdate::AppAutoUpdater updater;
  auto rootModel = makeRoot(stored, updater, std::make_shared<RefusingPolicy>());
  RootRoutingViewModel& root = *rootModel;
  QObject* view = harness.loadModuleFile(QStringLiteral("shell/RuntimeBootstrapView.qml"),
                                         {{"model", QVariant::fromValue<QObject*>(&root)}});
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(read.matching(QStringLiteral("ForceUpdateOverlay.qml")).join(' ').toStdString(), "")
      << "the checking gate needs none of it";
  QQuickWindow* window = harness.show(view);
  ASSERT_NE(window, nullptr);
  QQuickItem* content = window->contentItem();

  const auto overlay = [&] { return itemNamed(content, "forcedUpdateOverlay"); };
  ASSERT_TRUE(harness.waitFor([&] { return overlay() != nullptr; }, 20s));
  ASSERT_EQ(root.forcedUpdatePhase(), QStringLiteral("required"));
  const QVariantMap requirement = root.requiredUpdate();
  EXPECT_EQ(overlay()->property("releaseVersion").toString(), requirement.value("releaseVersion").toString());
  EXPECT_FALSE(overlay()->property("releaseVersion").toString().isEmpty());
  EXPECT_EQ(overlay()->property("releaseBuild").toString(), QStringLiteral("300"));
  EXPECT_EQ(overlay()->property("downloadURL").toString(), QStringLiteral("https://example.com/Kelmar-1.5.2.dmg"));
  EXPECT_EQ(overlay()->property("sizeBytes").toDouble(), 123456789.0);
  EXPECT_EQ(overlay()->width(), window->contentItem()->width()) << "over the whole window";
  EXPECT_FALSE(read.matching(QStringLiteral("ForceUpdateOverlay.qml")).isEmpty());
  EXPECT_EQ(itemNamed(content, "signedInContent"), nullptr) << "no route content under the gate";
  EXPECT_TRUE(made.empty());
}

}  // namespace
}  // namespace kelmar::app
