/*
 * Joins the shell's models to the windows: state is turned into strings and maps for the views,
 * and the object tree behind a window is built and torn down here. ShellCompositionRoot makes a
 * RootRoutingViewModel, which makes a SignedInGatewayHostViewModel for a signed-in account, which
 * in turn makes the gateway container once the component bootstrap is ready. Changes come back
 * through observers: a model's change runs its owner's update(), which makes or drops the child
 * object and then signals the views. Construction starts no bootstrap and no launch check; those
 * wait for the start() calls. Children are deleted by hand where they use members of their owner.
 */
#include "app/ShellViewModels.h"

#include <chrono>
#include <utility>
#include <vector>

#include <QGuiApplication>
#include <QWindow>

#include "account/KelmarAuthService.h"
#include "account/KelmarServiceConfiguration.h"
#include "app/RuntimeGatewayContainer.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/reports/FailureReportReviewFlow.h"
#include "app/gateway/RuntimeGatewayState.h"
#include "async/MainThread.h"
#include "components/RuntimeComponentStore.h"
#include "core/KelmarLog.h"
#include "app/SignInScreenRequests.h"
#include "app/shell/MainWindowVisibility.h"
#include "localization/KelmarLanguagePreference.h"
#include "platform/UserDefaults.h"
#include "ui/design/InterfaceFont.h"
#include "ui/settings/SettingsPageModel.h"

namespace kelmar::app {
namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

namespace ShellStateNames {

// The name is picked by the position of the variant's active alternative, so the list must keep
// the order in which the alternatives are declared: index 4 gives "signedOut".
std::string route(const RuntimeBootstrapRouteDecision& decision) {
  using D = RuntimeBootstrapRouteDecision;
  static constexpr const char* names[] = {"recovery", "recoveryRejected", "confirmation", "confirmationRejected",
                                          "signedOut", "signedIn"};
  // Stops the build when an alternative is added or removed without its name. It compares counts
  // only, so a reordering passes unnoticed and has to be matched by hand.
  static_assert(std::variant_size_v<decltype(D::value)> == std::size(names));
  return names[decision.value.index()];
}

std::string launchGate(selfupdate::AppAutoUpdater::LaunchGate gate) {
  using G = selfupdate::AppAutoUpdater::LaunchGate;
  switch (gate) {
    case G::checking: return "checking";
    case G::downloading: return "downloading";
    case G::restarting: return "restarting";
    case G::done: return "done";
  }
  // Reached only by a value outside the named cases. The switch has no default, which lets the
  // compiler warn when a new case is left out.
  return "checking";
}

std::string forcedUpdatePhase(const AppForceUpdatePhase& phase) {
  switch (phase.kase) {
    case AppForceUpdatePhase::Case::checking: return "checking";
    case AppForceUpdatePhase::Case::required: return "required";
    case AppForceUpdatePhase::Case::passed: return "passed";
  }
  return "checking";
}

std::string bootstrapPhase(RuntimeComponentBootstrapModel::Phase::Case phase) {
  using P = RuntimeComponentBootstrapModel::Phase::Case;
  switch (phase) {
    case P::idle: return "idle";
    case P::working: return "working";
    case P::done: return "done";
    case P::doneClean: return "doneClean";
    case P::fellBack: return "fellBack";
    case P::entered: return "entered";
    case P::failed: return "failed";
  }
  return "idle";
}

}  // namespace ShellStateNames

// --- Component bootstrap ---

ComponentBootstrapViewModel::ComponentBootstrapViewModel(std::unique_ptr<RuntimeComponentBootstrapModel> model,
                                                         QObject* parent)
    : QObject(parent), model_(std::move(model)) {
  // The callback holds a bare this, so the observation must not outlive this object.
  observation_ = model_->observe([this] { emit changed(); });
}

ComponentBootstrapViewModel::~ComponentBootstrapViewModel() = default;

QString ComponentBootstrapViewModel::phase() const { return text(ShellStateNames::bootstrapPhase(model_->phase().kase)); }
QString ComponentBootstrapViewModel::title() const { return text(model_->title()); }
QString ComponentBootstrapViewModel::subtitle() const { return text(model_->subtitle()); }
// With no progress known the answer is an invalid QVariant, which the view can tell from a real
// 0.0 at the start of the work.
QVariant ComponentBootstrapViewModel::overallProgress() const {
  const auto progress = model_->overallProgress();
  return progress ? QVariant(*progress) : QVariant();
}
QString ComponentBootstrapViewModel::progressLabel() const { return text(model_->progressLabel()); }
QString ComponentBootstrapViewModel::slowNetworkHint() const { return text(model_->slowNetworkHint().value_or("")); }

void ComponentBootstrapViewModel::start() { model_->start(); }
void ComponentBootstrapViewModel::retry() { model_->retry(); }
void ComponentBootstrapViewModel::continueAfterFallback() { model_->continueAfterFallback(); }
void ComponentBootstrapViewModel::restartAfterLocalReset() { model_->restartAfterLocalReset(); }

// --- Signed-in host ---

SignedInGatewayHostViewModel::SignedInGatewayHostViewModel(std::unique_ptr<RuntimeComponentBootstrapModel> bootstrap,
                                                           RuntimeBootstrapRouting& routing, GatewayFactory makeGateway,
                                                           QObject* parent,
                                                           RuntimeGatewayContainerViewModel::Seams containerSeams)
    : QObject(parent),
      routing_(routing),
      makeGateway_(std::move(makeGateway)),
      containerSeams_(std::move(containerSeams)),
      bootstrap_(new ComponentBootstrapViewModel(std::move(bootstrap), this)) {
  // Observing covers later changes; the direct update() covers a bootstrap that is already ready
  // now, which would otherwise get no container until its next change.
  observation_ = bootstrap_->model().observe([this] { update(); });
  update();
}

// The observation ends first so that nothing the container does while going down can run update()
// on a half-destroyed host. The container is then deleted while routing_ and bootstrap_ can still
// be used; left to QObject's child cleanup, it would go only after this class's members.
SignedInGatewayHostViewModel::~SignedInGatewayHostViewModel() {
  observation_ = {};
  delete container_;
}

void SignedInGatewayHostViewModel::start() { bootstrap_->start(); }

// Does nothing before the bootstrap is ready, since there is no container to show yet.
void SignedInGatewayHostViewModel::gatewayShown() {
  if (container_) container_->shown();
}

// Brings the container in line with the bootstrap: ready without one makes it, not ready with one
// drops it, and the other two combinations change nothing. Repeated notifications in the same
// state are therefore harmless.
void SignedInGatewayHostViewModel::update() {
  const bool ready = bootstrap_->isReady();
  if (ready && !container_ && makeGateway_) {
    // The closures below end up in the gateway model, which can outlive the host because a dropped
    // container is deleted later. The QPointer turns null with the host, and late calls then do
    // nothing.
    QPointer<SignedInGatewayHostViewModel> self(this);
    GatewayArguments arguments;
    arguments.initialAccountSnapshot = routing_.accountSnapshot();
    arguments.routeAccountSnapshotSink = [self](const account::KelmarAccountSnapshot& snapshot) {
      if (self) self->routing_.setAccountSnapshot(snapshot);
    };
    arguments.onRuntimeComponentsReset = [self] {
      if (self) self->bootstrap_->restartAfterLocalReset();
    };
    // The factory is good for one call, as it moves its arguments out. The seams and makeGateway_
    // are copied instead, because a reset followed by a new bootstrap makes another container.
    container_ = new RuntimeGatewayContainerViewModel(
        [make = makeGateway_, arguments = std::move(arguments)]() mutable { return make(std::move(arguments)); },
        containerSeams_, this);
    emit gatewayChanged();
  } else if (!ready && container_) {
    // The reset reaches the host from inside the model's own step, so the container and
    // its model are let go of once that step has returned.
    RuntimeGatewayContainerViewModel* dropped = container_;
    // Cleared before hidden() runs, so a call that comes back into the host no longer finds the
    // old container. Taking away the parent leaves the posted task as the sole owner; otherwise a
    // host destroyed in the meantime would delete the container a second time.
    container_ = nullptr;
    dropped->setParent(nullptr);
    if (dropped->isShown()) dropped->hidden();
    async::mainThread().post([dropped] { delete dropped; });
    emit gatewayChanged();
  }
}

// --- Root routing ---

RootRoutingViewModel::RootRoutingViewModel(std::unique_ptr<RuntimeBootstrapRouting> routing,
                                           std::unique_ptr<AppForceUpdateModel> forceUpdate,
                                           selfupdate::AppAutoUpdater& autoUpdater, BootstrapFactory makeBootstrap,
                                           SignedInGatewayHostViewModel::GatewayFactory makeGateway,
                                           LaunchGateRunner runLaunchGate, QObject* parent)
    : QObject(parent),
      routing_(std::move(routing)),
      signIn_(std::make_unique<SignInScreenRequests>(*routing_)),
      forceUpdate_(std::move(forceUpdate)),
      autoUpdater_(autoUpdater),
      makeBootstrap_(std::move(makeBootstrap)),
      makeGateway_(std::move(makeGateway)),
      runLaunchGate_(std::move(runLaunchGate)) {
  // A runner that was passed in replaces the updater's own gate; an empty one selects it, with the
  // waiting times given here.
  if (!runLaunchGate_) {
    runLaunchGate_ = [this](std::function<void()> done) {
      using namespace std::chrono_literals;
      autoUpdater_.runLaunchGate(async::Seconds(3.0), async::Seconds(30.0), 100ms, 10s, {}, std::move(done));
    };
  }
  // Three independent sources feed one update(), which reads all their states afresh, so the order
  // in which they report does not matter. The final call makes the host at once for an account
  // that is already signed in.
  observations_.push_back(routing_->observe([this] { update(); }));
  observations_.push_back(forceUpdate_->observe([this] { update(); }));
  observations_.push_back(autoUpdater_.observe([this] { update(); }));
  update();
}

// Whatever leans on routing_ goes before it: the sign-in requests, the link listening, the
// observers, then the host, which keeps a reference to the routing. With the observers gone first,
// deleting the host cannot run update() and make a new one.
RootRoutingViewModel::~RootRoutingViewModel() {
  signIn_.reset();
  linkListening_.reset();
  observations_.clear();
  delete host_.data();
}

QString RootRoutingViewModel::route() const { return text(ShellStateNames::route(routing_->routeDecision())); }
QString RootRoutingViewModel::launchGate() const { return text(ShellStateNames::launchGate(autoUpdater_.launchGate())); }
QString RootRoutingViewModel::incomingVersion() const { return text(autoUpdater_.incomingVersion().value_or("")); }
QString RootRoutingViewModel::forcedUpdatePhase() const {
  return text(ShellStateNames::forcedUpdatePhase(forceUpdate_->phase()));
}
QString RootRoutingViewModel::requiredVersion() const {
  const auto requirement = forceUpdate_->requiredUpdate();
  return requirement ? text(requirement->displayVersion()) : QString();
}

// An empty map means that no update is required.
QVariantMap RootRoutingViewModel::requiredUpdate() const {
  const auto requirement = forceUpdate_->requiredUpdate();
  if (!requirement) return {};
  // A missing build becomes an empty string and a missing size -1.0, so a size of 0 remains a real
  // value. The size travels as a double, the number type of the view's scripts, and is exact up to
  // 2^53 bytes.
  return {{"releaseVersion", text(requirement->releaseVersion)},
          {"releaseBuild", text(requirement->releaseBuild.value_or(""))},
          {"downloadURL", text(requirement->downloadURL.absoluteString())},
          {"sizeBytes", requirement->sizeBytes ? double(*requirement->sizeBytes) : -1.0}};
}

// Reads the requirement again at the moment of the click, and does nothing if it has gone. The
// build is passed on as an optional, so a missing one stays missing rather than becoming the map's
// empty string.
void RootRoutingViewModel::installRequiredUpdate() {
  const auto requirement = forceUpdate_->requiredUpdate();
  if (!requirement) return;
  autoUpdater_.installOrOpen(requirement->downloadURL.absoluteString(), requirement->releaseBuild);
}

// Runs once per instance, and the flag is set before the calls so that a nested start() returns at
// once. The gate's completion callback is empty because its outcome arrives through the updater's
// observer.
void RootRoutingViewModel::start() {
  if (started_) return;
  started_ = true;
  // Both checks run at once; neither waits for the other.
  runLaunchGate_([] {});
  forceUpdate_->start();
}

// Listening begins before the waiting links are consumed, so a link arriving between the two steps
// is not lost. Later calls keep the one listener but consume pending links again.
void RootRoutingViewModel::routeContentShown() {
  if (!linkListening_) linkListening_ = routing_->listenForDeepLinks();
  routing_->consumeAllPendingDeepLinks();
}

void RootRoutingViewModel::update() {
  // The route and the account are judged apart. If account A is signed in and a confirmation link
  // opens, signedIn turns false while the profile is still A, so the host stays; if the profile
  // becomes B, the host is dropped, and a new one is made only once the route is signed in.
  const bool signedIn = std::holds_alternative<RuntimeBootstrapRouteDecision::SignedIn>(routing_->routeDecision().value);
  const account::KelmarAccountProfile* account = routing_->accountSnapshot().profile();
  // A sign-in link in front of the window keeps the host as it is underneath; only
  // another account, or none, drops it with its bootstrap and gateway model (later,
  // since a sign-out may come from inside the gateway model).
  if (host_ && (!account || account->userID != hostAccountID_)) {
    host_->deleteLater();
    host_ = nullptr;
    // The views let go of the old host before a new one is made.
    emit changed();
  }
  if (signedIn && !host_ && makeBootstrap_) {
    // The new host's bootstrap is made but not running; the host's start() must still be called.
    // The gateway factory is copied, so it remains available for the next account.
    host_ = new SignedInGatewayHostViewModel(makeBootstrap_(), *routing_, makeGateway_, this);
    hostAccountID_ = account ? account->userID : std::string();
  }
  // What the window draws, in the log whenever it changes: the gates, then the route.
  const std::string shown = "launch gate " + launchGate().toStdString() + ", forced update " +
                            forcedUpdatePhase().toStdString() + ", route " + route().toStdString();
  // Observers fire far more often than this text changes, and the comparison keeps repeats out of
  // the log. A typical entry reads "launch gate done, forced update passed, route signedIn".
  if (shown != lastShown_) {
    lastShown_ = shown;
    core::KelmarLog::info("Root routing", shown);
  }
  // Sent even when the logged text is the same, since the incoming version and the required update
  // are not part of it.
  emit changed();
}

// --- Composition root ---

ShellCompositionRoot::Services ShellCompositionRoot::makeServices(
    std::shared_ptr<ui::CompatibilityAdvisoryPanelPresenter> advisoryPanel) {
  // One session store is shared by the coordinator, the routing and the gateway models, so all of
  // them work on the same stored session. The factories not set here stay empty, and rebuild()
  // puts the defaults in their place.
  const auto configuration = account::KelmarServiceConfiguration::current();
  auto storage = std::make_shared<account::KeychainAuthSessionSecureStorage>(
      account::KeychainAuthSessionSecureStorage::defaultService(configuration),
      account::KeychainAuthSessionSecureStorage::defaultAccount);
  auto store = std::make_shared<account::AuthSessionStore>(storage);
  auto coordinator =
      std::make_shared<account::KelmarAuthCoordinator>(std::make_shared<account::KelmarAuthService>(), store);
  Services services;
  services.authSessionStore = store;
  services.authCoordinator = coordinator;
  services.makeGateway = gatewayFactory(store, std::move(advisoryPanel));
  return services;
}

SignedInGatewayHostViewModel::GatewayFactory ShellCompositionRoot::gatewayFactory(
    std::shared_ptr<account::AuthSessionStoring> authSessionStore,
    std::shared_ptr<ui::CompatibilityAdvisoryPanelPresenter> advisoryPanel) {
  // Can be called many times: the shared store and panel are captured by value, and every call
  // fills fresh services for a new model.
  return [authSessionStore, advisoryPanel](SignedInGatewayHostViewModel::GatewayArguments arguments) {
    gateway::RuntimeGatewayModel::Services services;
    services.authSessionStore = authSessionStore;
    services.compatibilityAdvisoryPanelPresenter = advisoryPanel;
    // Its own store over the same cache folder and lock file as the bootstrap's.
    services.runtimeComponentStore =
        std::make_shared<components::RuntimeComponentStore>(components::RuntimeComponentStore::standard());
    services.onRuntimeComponentsReset = std::move(arguments.onRuntimeComponentsReset);
    services.onAccountStateChange = std::move(arguments.routeAccountSnapshotSink);
    // The toolkit chosen in the settings widens the search for an external runtime.
    services.selectedGPTKAppPathProvider = [] {
      return platform::UserDefaults::standard()
          .string(RuntimeGatewayContainerViewModel::kSelectedGPTKAppPathKey)
          .value_or(std::string());
    };
    // Takes a snapshot of the top-level windows at each call and leaves it to MainWindowVisibility
    // to decide from name, visibility and minimised state. It must be called on the main thread,
    // as it reads Qt's windows.
    services.mainWindowIsVisible = [] {
      std::vector<MainWindowVisibility::Window> windows;
      for (const QWindow* window : QGuiApplication::topLevelWindows())
        windows.push_back({window->objectName().toStdString(), window->isVisible(),
                           window->windowStates().testFlag(Qt::WindowMinimized)});
      return MainWindowVisibility::isVisible(windows);
    };
    auto model = std::make_unique<gateway::RuntimeGatewayModel>(std::move(services));
    // The failure report flow: detection and creation, review and send, the sessions and
    // the package action, kept by the model.
    reports::FailureReportReviewFlow::install(*model, {});
    // Set before the model is handed out, so the container starts with the account the routing
    // already knows.
    model->set(&gateway::RuntimeGatewayState::accountSnapshot, std::move(arguments.initialAccountSnapshot));
    return model;
  };
}

ShellCompositionRoot::ShellCompositionRoot(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
  // Remembers the language the first windows are built in, for reloadLanguage() to compare
  // against.
  refreshID_ = text(localization::KelmarLanguagePreference::refreshID(
      localization::KelmarLanguagePreference::storedPreference()));
  // A language chosen in any settings page rebuilds the windows in it.
  connect(&ui::SettingsDefaultsNotice::instance(), &ui::SettingsDefaultsNotice::languageChanged, this,
          &ShellCompositionRoot::reloadLanguage);
  rebuild();
}

// Deletes the root while services_ still stands; as a plain child it would be destroyed after this
// class's members.
ShellCompositionRoot::~ShellCompositionRoot() { delete root_.data(); }

void ShellCompositionRoot::reloadLanguage() {
  const QString id = text(localization::KelmarLanguagePreference::refreshID(
      localization::KelmarLanguagePreference::storedPreference()));
  // A notice that leads to the same identifier must not rebuild, since that would throw away the
  // state of the open windows for nothing.
  if (id == refreshID_) return;
  refreshID_ = id;
  rebuild();
}

// The old root is deleted later because the language notice can come from a settings page that
// belongs to it. Until the event loop gets there, both roots exist side by side. The new root
// still needs its start() before the gates run.
void ShellCompositionRoot::rebuild() {
  // Every view-owned state starts over: the account is read again, both gates run again.
  if (root_) root_->deleteLater();
  // The new windows' texts take the language's families.
  ui::applyInterfaceFamilies();
  auto routing = std::make_unique<RuntimeBootstrapRouting>(services_.authSessionStore, services_.authCoordinator);
  auto forceUpdate = services_.makeForceUpdate ? services_.makeForceUpdate() : AppForceUpdateModel::makeDefault();
  // The updater is held by reference and reused by each new root, so one supplied by the services
  // must outlive them all.
  selfupdate::AppAutoUpdater& autoUpdater =
      services_.autoUpdater ? services_.autoUpdater() : selfupdate::AppAutoUpdater::shared();
  // Copied rather than moved out of services_, because the next language change needs the factory
  // again.
  RootRoutingViewModel::BootstrapFactory makeBootstrap = services_.makeBootstrap;
  if (!makeBootstrap) {
    makeBootstrap = [] {
      return std::make_unique<RuntimeComponentBootstrapModel>(
          std::make_shared<const components::RuntimeComponentStore>(components::RuntimeComponentStore::standard()));
    };
  }
  // The empty launch gate runner makes the root use the updater's own gate.
  root_ = new RootRoutingViewModel(std::move(routing), std::move(forceUpdate), autoUpdater, std::move(makeBootstrap),
                                   services_.makeGateway, {}, this);
  // Sent once root_ points to the new object, so views reading it in response never get the old
  // one.
  emit rootChanged();
}

}  // namespace kelmar::app
