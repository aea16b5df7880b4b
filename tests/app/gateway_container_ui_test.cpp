// The gateway container over a real gateway model: what the view receives from the
// model's state, the hooks in their order with faked notifications, activation and
// volume events, the alerts and dialogs with their buttons and Escape, and the window
// that draws them.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QSignalSpy>
#include <QVariant>

#include "app/RuntimeGatewayContainer.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/gateway_fixture.h"
#include "app/shell/ShellNotifications.h"
#include "async/Clock.h"
#include "core/AppQuitCoordinator.h"
#include "core/RosettaSupport.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeEvents.h"
#include "support/RecordingReleaseNotes.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/settings/HighResolutionSectionModel.h"
#include "ui/settings/HighResolutionSettings.h"

namespace kelmar::app {
namespace {

using gateway::RuntimeGatewayModel;
using gateway::RuntimeGatewayState;
using core::SteamGatewaySteamState;

// Stands in for the system's volume events. Handlers stay registered until their token's callback
// takes them out, so an empty list proves that the container has let go of its observers.
struct FakeVolumes final : platform::VolumeEvents {
  std::vector<std::shared_ptr<Handler>> handlers;
  platform::NotificationCenter::Token observe(Handler handler) override {
    // The shared pointer gives each registration an identity that can be compared. The same
    // handler observed twice makes two entries, and each token removes its own.
    auto held = std::make_shared<Handler>(std::move(handler));
    handlers.push_back(held);
    // The callback captures this fake, so it must not run after the fake is gone. It also holds
    // the handler, which keeps the pointer it compares valid.
    return platform::NotificationCenter::Token([this, held] { std::erase(handlers, held); });
  }
  void fire(platform::VolumeEvent event) {
    // The loop runs over a copy because a handler may end its own observation or start another,
    // which would change the list under the iteration. The copied pointers also keep each handler
    // alive during its call.
    for (const auto& handler : std::vector(handlers)) (*handler)(event);
  }
};

using CountingReleaseNotes = kelmar::testing::RecordingReleaseNotes;

// Tests hold the container in a local variable, so it is destroyed before the fixture's members,
// to which its seams and environment refer. Work is observed through counters such as reportLoads,
// which the injected callbacks raise.
class GatewayContainer : public ::testing::Test {
 protected:
  // The container calls this through the factory it is given. The test's own adjustment is applied
  // last, after the standard fakes, so it can override them; it has to be set before the container
  // is made.
  std::unique_ptr<RuntimeGatewayModel> makeModel() {
    RuntimeGatewayModel::Services services;
    services.authSessionStore = std::make_shared<gateway::testing::MemorySessionStore>();
    services.onRuntimeComponentsReset = [this] { ++componentResets; };
    auto environment = gateway::testing::windowTestEnvironment(dir.path(), clock, defaults, quit, [this] { ++reportLoads; });
    // The hook is empty in tests that don't need it, and calling an empty std::function would
    // throw.
    if (adjustEnvironment) adjustEnvironment(environment);
    return std::make_unique<RuntimeGatewayModel>(std::move(services), std::move(environment));
  }

  std::unique_ptr<RuntimeGatewayContainerViewModel> makeContainer() {
    RuntimeGatewayContainerViewModel::Seams seams;
    seams.volumes = &volumes;
    seams.defaults = &defaults;
    seams.releaseNotes = notes;
    seams.installRosetta = [this] { ++rosettaRequests; };
    // Nothing is connected here: the callback is kept, and a test calls it to play the application
    // becoming active. The empty connection matches that, as there is no signal behind it.
    seams.observeActivation = [this](QObject*, std::function<void()> onActive) {
      activate = std::move(onActive);
      return QMetaObject::Connection();
    };
    return std::make_unique<RuntimeGatewayContainerViewModel>([this] { return makeModel(); }, std::move(seams));
  }

  // Waits until the count is reached, then 20 ms longer so that a surplus load shows up too. If 2
  // is expected and a trigger loads twice, this returns 3 and the caller's equality check fails. A
  // wait that times out returns the lower count and fails the same way.
  int loadsSettled(int atLeast) {
    harness.waitFor([&] { return reportLoads >= atLeast; });
    harness.processEventsFor(std::chrono::milliseconds(20));
    return reportLoads;
  }

  // Keeps the order in which the container lists its dialogs, so comparisons with a list check the
  // order as well.
  QStringList dialogIDs(const RuntimeGatewayContainerViewModel& container) {
    QStringList ids;
    for (const QVariant& dialog : container.dialogs()) ids << dialog.toMap().value("id").toString();
    return ids;
  }

  // Declared first and therefore destroyed last, after the other members.
  kelmar::testing::QmlHarness harness;
  kelmar::testing::TempDir dir;
  async::ManualClock clock;
  // Uses the directory in its initialiser, so dir has to be declared before it.
  platform::UserDefaults defaults{dir.path() / "defaults.json"};
  // Settles at once, inside the call, so a quit request never leaves a test waiting.
  core::AppQuitCoordinator quit{[](std::function<void(core::AppQuitCoordinator::Outcome)> done) {
    done(core::AppQuitCoordinator::Outcome::settled);
  }};
  FakeVolumes volumes;
  std::shared_ptr<CountingReleaseNotes> notes = std::make_shared<CountingReleaseNotes>();
  // Empty until the container asks to observe activation; check it before calling.
  std::function<void()> activate;
  int reportLoads = 0;
  int componentResets = 0;
  int rosettaRequests = 0;
  std::function<void(RuntimeGatewayModel::Environment&)> adjustEnvironment;
};

// The Settings page's display-and-performance section over the real model: the container
// supplies its three actions; a flip asks the model, the dialog's confirmation has the
// model write the preference, and a busy Steam gives the blocked dialog.
TEST_F(GatewayContainer, TheDisplaySectionAsksAndAppliesThroughTheModel) {
  // Restores the standard defaults on every way out, including the early return of a failed
  // ASSERT. It is declared before the container, so the container is destroyed while the test's
  // defaults are still the standard ones.
  struct StandardDefaults {
    explicit StandardDefaults(platform::UserDefaults* d) { platform::UserDefaults::setStandardForTesting(d); }
    ~StandardDefaults() { platform::UserDefaults::setStandardForTesting(nullptr); }
  } standard(&defaults);  // the section reads the preferences from the standard defaults
  adjustEnvironment = [](RuntimeGatewayModel::Environment& e) {
    e.processCommandLines = [] { return std::map<int32_t, std::string>{}; };  // no game runs
  };
  auto container = makeContainer();
  ui::SteamGatewayViewState& view = container->viewState();
  ui::HighResolutionSectionModel* section = view.displaySection();
  ASSERT_NE(section, nullptr);
  using Kind = ui::HighResolutionDialogRequest::Kind;

  section->requestHighResolution(true);
  // The request is answered through the event loop, so the dialog has to be waited for rather than
  // read directly after the call.
  ASSERT_TRUE(harness.waitFor([&] { return view.highResolutionPresented(); }));
  EXPECT_EQ(view.highResolutionDialog()->kind, Kind::confirm);
  EXPECT_FALSE(defaults.boolean("kelmar.highResolutionMode").has_value()) << "asking writes nothing";
  view.confirmHighResolution();
  // Confirming only starts the change; the section shows the new preference once the model has
  // applied it.
  ASSERT_TRUE(harness.waitFor([&] { return section->preferred(); }));
  EXPECT_EQ(defaults.boolean("kelmar.highResolutionMode"), true);

  // One stop in flight is enough to make Steam busy. The same kind of request that brought up a
  // confirmation above now ends in the blocked dialog.
  container->model().set(&RuntimeGatewayState::steamStopsInFlight, 1);
  section->requestMSync(true);
  ASSERT_TRUE(harness.waitFor([&] { return view.highResolutionPresented(); }));
  EXPECT_EQ(view.highResolutionDialog()->kind, Kind::blocked);
  EXPECT_EQ(view.highResolutionDialog()->block, "steamBusy");
  // A blocked request must leave the preference as it was.
  EXPECT_FALSE(section->msyncPreferred());
}

// The inputs are read anew after each change to the model, so each expectation tests the mapping
// of the state set just before it.
TEST_F(GatewayContainer, MapsTheModelsStateToTheViewsInputs) {
  auto container = makeContainer();
  RuntimeGatewayModel& model = container->model();
  defaults.set(RuntimeGatewayContainerViewModel::kSelectedGPTKAppPathKey, "");
  // The state shown is derived from this count as well as from the model's Steam state: with 1
  // stop in flight it reads stopping, and with 0 it reads stopped, though steamState itself is not
  // touched here.
  model.set(&RuntimeGatewayState::steamStopsInFlight, 1);
  EXPECT_EQ(container->viewInputs().selectedGPTKAppPath, std::nullopt) << "an empty path is none";
  EXPECT_EQ(container->viewInputs().steamState, SteamGatewaySteamState::stopping) << "a stop still in flight";
  model.set(&RuntimeGatewayState::steamStopsInFlight, 0);
  EXPECT_EQ(container->viewInputs().steamState, SteamGatewaySteamState::stopped);
  // Activity and blocking are separate answers: installing graphics components counts as a running
  // change but still allows a launch.
  model.set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::installingGraphicsComponents);
  EXPECT_TRUE(container->viewInputs().runtimeMutationIsActive);
  EXPECT_FALSE(container->viewInputs().runtimeMutationBlocksLaunch);
  model.set(&RuntimeGatewayState::runtimeMutation, ui::RuntimeGatewayMutation::idle);
  // The component retry reaches the caller's reset once per tap, while Steam is stopped.
  container->viewState().retryComponentUpdate();
  EXPECT_EQ(componentResets, 1);
  // Advanced mode is the user default, written back by the view.
  container->viewState().setAdvancedMode(true);
  EXPECT_EQ(defaults.boolean(RuntimeGatewayContainerViewModel::kAdvancedModeKey), true);
  EXPECT_TRUE(container->viewState().advancedMode());
}

// The number of report loads is the probe for all hooks. It runs from 0 before the view is shown
// to 1 after the view task, 2 to 4 after the three triggers and 5 after activation, and must stay
// at 5 once the view is hidden.
TEST_F(GatewayContainer, HooksRunInOrderAndObserversOnlyWhileShown) {
  auto container = makeContainer();
  RuntimeGatewayModel& model = container->model();
  EXPECT_FALSE(model.steamProcessObserver().isStarted());
  // Nothing is observed before the view comes on screen.
  platform::NotificationCenter::defaultCenter().post(std::string(core::RosettaSupport::didInstallNotification));
  volumes.fire(platform::VolumeEvent::mounted);
  // Gives a wrongly registered observer time to act; without the pause a late load would go
  // unseen.
  harness.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(reportLoads, 0);

  container->shown();
  EXPECT_TRUE(model.steamProcessObserver().isStarted());
  const int afterViewTask = loadsSettled(1);
  EXPECT_EQ(afterViewTask, 1) << "the view task reads the runtime reports";
  // The first load is recorded without an age limit, unlike the one that activation makes further
  // down.
  EXPECT_EQ(notes->calls, std::vector<std::string>{"load none"});
  // Rosetta installed, a volume mounted, one unmounted: one report load each.
  const std::pair<const char*, std::function<void()>> triggers[] = {
      {"rosetta", [] { platform::NotificationCenter::defaultCenter().post(std::string(core::RosettaSupport::didInstallNotification)); }},
      {"mount", [this] { volumes.fire(platform::VolumeEvent::mounted); }},
      {"unmount", [this] { volumes.fire(platform::VolumeEvent::unmounted); }},
  };
  // A running total rather than a difference, so a surplus load from one trigger can't be mistaken
  // for the load of the next.
  int expected = afterViewTask;
  for (const auto& [name, trigger] : triggers) {
    trigger();
    ++expected;
    EXPECT_EQ(loadsSettled(expected), expected) << name;
  }
  // Becoming active: the reports again, and the release notes at most an hour old.
  ASSERT_TRUE(activate);
  activate();
  ++expected;
  EXPECT_EQ(loadsSettled(expected), expected);
  EXPECT_EQ(notes->calls.back(), "load 3600");

  container->hidden();
  // The same notification and volume event that each caused a load while the view was shown.
  platform::NotificationCenter::defaultCenter().post(std::string(core::RosettaSupport::didInstallNotification));
  volumes.fire(platform::VolumeEvent::unmounted);
  harness.processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(reportLoads, expected) << "the observers end when the view leaves";
  // Shows that the registration itself has ended, not just that its handler ignores events.
  EXPECT_TRUE(volumes.handlers.empty());
}

// Recorders replace two of the model's operations before the container is shown, so the calls made
// by the view task are caught too. The order within each pair is part of the expectation: the
// policy sync comes before the polling.
TEST_F(GatewayContainer, SteamStateChangesReachTheModelOnlyAfterTheFirstValue) {
  auto container = makeContainer();
  RuntimeGatewayModel& model = container->model();
  std::vector<std::string> calls;
  model.operations().updateBackendPolicySync = [&](SteamGatewaySteamState state) {
    calls.push_back("sync " + std::string(ui::rawValue(state)));
  };
  model.operations().updateCompatibilityFailurePolling = [&](SteamGatewaySteamState state) {
    calls.push_back("poll " + std::string(ui::rawValue(state)));
  };
  // Not on screen: no reaction.
  model.set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::launching);
  EXPECT_TRUE(calls.empty());
  container->shown();
  // The view task applies the current state once, after its one wait.
  ASSERT_TRUE(harness.waitFor([&] { return calls.size() >= 2; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"sync launching", "poll launching"}));
  calls.clear();
  model.set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::running);
  // Checked without running the event loop: once the view is shown, a change reaches both
  // operations before set() returns.
  EXPECT_EQ(calls, (std::vector<std::string>{"sync running", "poll running"}));
  calls.clear();
  model.set(&RuntimeGatewayState::steamState, SteamGatewaySteamState::running);
  EXPECT_TRUE(calls.empty()) << "the same value is no change";
}

// Dialogs are checked here as data, without a window. What is listed follows from the model's
// state, so closing a dialog means that its button has changed that state.
TEST_F(GatewayContainer, DialogsFollowTheModelAndTheirButtons) {
  auto container = makeContainer();
  RuntimeGatewayModel& model = container->model();
  // No alert without a failure.
  model.set(&RuntimeGatewayState::failureDetailsPresented, true);
  // The flag alone is not enough: the alert needs both the flag and a failure to describe, and it
  // appears when the next step supplies the failure.
  EXPECT_TRUE(dialogIDs(*container).isEmpty());
  model.set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure{"f1", "Steam failed", false, true}));
  ASSERT_EQ(dialogIDs(*container), QStringList{"failure"});
  EXPECT_FALSE(container->dialogs().front().toMap().value("alternativeTitle").toString().isEmpty());
  // "Set Up a New Environment…": the alert closes and the keep-environment dialog comes up.
  container->chooseDialogAlternative("failure");
  EXPECT_FALSE(model.state().failureDetailsPresented());
  EXPECT_EQ(dialogIDs(*container), QStringList{"keepEnvironment"});
  container->cancelDialog("keepEnvironment");
  EXPECT_FALSE(model.state().keepEnvironmentConfirmation());
  // A failure without the rebuild offer: OK alone.
  model.set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure{"f2", "Steam failed", false, false}));
  // The alternative chosen earlier cleared the presented flag, so a new failure alone would stay
  // unlisted; this call raises the flag again.
  container->viewState().viewFailureDetails();
  ASSERT_EQ(dialogIDs(*container), QStringList{"failure"});
  EXPECT_TRUE(container->dialogs().front().toMap().value("alternativeTitle").toString().isEmpty());
  EXPECT_TRUE(container->dialogs().front().toMap().value("cancelTitle").toString().isEmpty());
  container->confirmDialog("failure");
  EXPECT_TRUE(dialogIDs(*container).isEmpty());
  // The removals only ask first.
  container->viewState().removeSteamRuntime();
  container->viewState().removeAppleGraphicsSupport();
  // Both questions can be pending at once, and they are listed in this order.
  EXPECT_EQ(dialogIDs(*container), (QStringList{"removeRuntime", "removeAppleGraphics"}));
  container->cancelDialog("removeRuntime");
  container->cancelDialog("removeAppleGraphics");
  EXPECT_FALSE(model.state().removeRuntimeConfirmation() || model.state().removeAppleGraphicsConfirmation());
  // The Apple e-mail sheet is no dialog of the list: it shows while its model presents
  // it, its field writes the address back, and Cancel closes it.
  QSignalSpy sheetChanges(container.get(), &RuntimeGatewayContainerViewModel::emailSheetChanged);
  model.appleEmailVerification().setPresented(true);
  EXPECT_TRUE(dialogIDs(*container).isEmpty());
  EXPECT_TRUE(container->emailSheet().value("presented").toBool());
  // At least one signal, since the exact number of updates is not part of the rule.
  EXPECT_GE(sheetChanges.count(), 1);
  container->editEmailSheet("ada@example.com");
  EXPECT_EQ(model.appleEmailVerification().email(), "ada@example.com");
  // Reads the address back through the container, so the edit is checked in both directions.
  EXPECT_EQ(container->emailSheet().value("email").toString(), "ada@example.com");
  container->cancelEmailSheet();
  EXPECT_FALSE(model.appleEmailVerification().isPresented());
  EXPECT_FALSE(container->emailSheet().value("presented").toBool());
  // The account notice closes with OK and comes back for a new notice.
  model.set(&RuntimeGatewayState::accountActionNotice,
            std::optional<ui::RuntimeAccountActionNotice>(ui::RuntimeAccountActionNotice{"n1", "Email sent", "Check your inbox."}));
  EXPECT_EQ(dialogIDs(*container), QStringList{"accountNotice"});
  container->confirmDialog("accountNotice");
  // OK clears the notice itself instead of a separate flag, so setting the next notice is enough
  // to bring the dialog back.
  EXPECT_EQ(model.state().accountActionNotice(), std::nullopt);
  model.set(&RuntimeGatewayState::accountActionNotice,
            std::optional<ui::RuntimeAccountActionNotice>(ui::RuntimeAccountActionNotice{"n2", "Email sent", "Again."}));
  EXPECT_EQ(dialogIDs(*container), QStringList{"accountNotice"});
}

// Runs the same closing rules through real mouse and key events. Each change to the model is
// followed by a short run of the event loop, because the scene has to catch up before an item can
// be found, clicked or seen to be gone.
TEST_F(GatewayContainer, WindowDialogsCloseByButtonEscapeAndTheModel) {
  auto container = makeContainer();
  RuntimeGatewayModel& model = container->model();
  // The explicit size gives the items a layout, which the clicks depend on because they aim at an
  // item's centre.
  QObject* root = harness.loadModuleFile("gateway/RuntimeGatewayContainerView.qml",
                                         {{"container", QVariant::fromValue<QObject*>(container.get())},
                                          {"width", 1180},
                                          {"height", 760}});
  ASSERT_NE(root, nullptr);
  QQuickWindow* window = harness.show(root);
  ASSERT_NE(window, nullptr);
  // The test never calls shown() itself: loading and showing the view has to do that.
  EXPECT_TRUE(container->isShown());
  const auto find = [&](const QString& name) {
    // Visibility is part of the match, so a closed dialog that is still in the item tree counts as
    // gone.
    return kelmar::testing::findItem(window->contentItem(), [&](QQuickItem* i) { return i->objectName() == name && i->isVisible(); });
  };
  const auto click = [&](QQuickItem* item) {
    // A failed ASSERT returns from this lambda only; the test goes on, and the caller's following
    // expectations fail as well.
    ASSERT_NE(item, nullptr);
    // The click needs window coordinates, so the item's own centre is mapped to the scene. For an
    // item 80 by 24 that is the point (40, 12) plus its offset in the scene.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    harness.processEventsFor(std::chrono::milliseconds(20));
  };
  const auto button = [&](const QString& dialog, const QString& name) {
    QQuickItem* d = find(dialog);
    // Searches inside the named dialog because button names such as cancelButton are shared
    // between dialogs. A dialog that isn't up gives null, which click() reports.
    return d ? kelmar::testing::findItem(d, [&](QQuickItem* i) { return i->objectName() == name; }) : nullptr;
  };
  // Cancel button, Escape and the model's own clearing, for each confirmation.
  struct Row {
    const char* id;
    // A pointer to member lets one row both set the flag through the model and read it from the
    // state.
    gateway::Published<bool> RuntimeGatewayState::*flag;
  };
  const Row rows[] = {{"removeRuntime", &RuntimeGatewayState::removeRuntimeConfirmation},
                      {"removeAppleGraphics", &RuntimeGatewayState::removeAppleGraphicsConfirmation},
                      {"keepEnvironment", &RuntimeGatewayState::keepEnvironmentConfirmation}};
  for (const Row& row : rows) {
    const QString name = QStringLiteral("gatewayDialog-") + row.id;
    model.set(row.flag, true);
    harness.processEventsFor(std::chrono::milliseconds(20));
    click(button(name, "cancelButton"));
    // The first parentheses pick the published member through the pointer, the second read its
    // value. They are needed because a call binds tighter than the member-pointer operator.
    EXPECT_FALSE((model.state().*row.flag)()) << row.id;
    EXPECT_EQ(find(name), nullptr) << row.id;
    model.set(row.flag, true);
    harness.processEventsFor(std::chrono::milliseconds(20));
    // Makes sure the dialog is up before Escape is sent, which tells a dialog that never appeared
    // from one that ignores the key.
    ASSERT_NE(find(name), nullptr) << row.id;
    QTest::keyClick(window, Qt::Key_Escape);
    harness.processEventsFor(std::chrono::milliseconds(20));
    EXPECT_FALSE((model.state().*row.flag)()) << row.id;
    model.set(row.flag, true);
    harness.processEventsFor(std::chrono::milliseconds(20));
    // Here nobody touches the window: the dialog has to go because the model withdrew the
    // question.
    model.set(row.flag, false);
    harness.processEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(find(name), nullptr) << row.id;
  }
  // The failure alert's OK.
  model.set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(ui::GatewayFailure{"f1", "Steam failed", false, false}));
  // The failure is set first, so there is something to show when the flag goes up.
  model.set(&RuntimeGatewayState::failureDetailsPresented, true);
  harness.processEventsFor(std::chrono::milliseconds(20));
  click(button("gatewayDialog-failure", "confirmButton"));
  EXPECT_FALSE(model.state().failureDetailsPresented());
  EXPECT_EQ(find("gatewayDialog-failure"), nullptr);
  // The Apple-account e-mail sheet comes up with the model's presenting and goes with Escape.
  model.appleEmailVerification().setPresented(true);
  harness.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_NE(find("appleEmailVerificationSheet"), nullptr);
  QTest::keyClick(window, Qt::Key_Escape);
  harness.processEventsFor(std::chrono::milliseconds(20));
  // Escape must reach the model and not merely hide the sheet, otherwise the two would disagree.
  EXPECT_FALSE(model.appleEmailVerification().isPresented());
  EXPECT_EQ(find("appleEmailVerificationSheet"), nullptr);
  // The view lets go of the container before the container goes.
  root->setProperty("container", QVariant::fromValue<QObject*>(nullptr));
}

}  // namespace
}  // namespace kelmar::app
