#pragma once
// The shell's models as the QML views see them: the composition root that makes the
// long-lived account services once, the root routing of one view identity (the six
// routes under the update gates), and the signed-in host with its component bootstrap
// and, once that has entered, the gateway model. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QVariantMap>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "account/AuthSessionStore.h"
#include "account/KelmarAccountProfile.h"
#include "account/KelmarAuthCoordinator.h"
#include "app/RuntimeGatewayContainer.h"
#include "app/shell/AppForceUpdateModel.h"
#include "app/shell/RuntimeBootstrapRouting.h"
#include "app/shell/RuntimeComponentBootstrapModel.h"
#include "platform/NotificationCenter.h"
#include "selfupdate/AppAutoUpdater.h"
#include "ui/presentation/CompatibilityRecipeAdvisory.h"
#include "ui/signin/AuthScreenRequests.h"

namespace kelmar::app::gateway {
class RuntimeGatewayModel;
}

namespace kelmar::app {

// The names the views switch on.
namespace ShellStateNames {
std::string route(const RuntimeBootstrapRouteDecision& decision);
std::string launchGate(selfupdate::AppAutoUpdater::LaunchGate gate);
std::string forcedUpdatePhase(const AppForceUpdatePhase& phase);
std::string bootstrapPhase(RuntimeComponentBootstrapModel::Phase::Case phase);
}  // namespace ShellStateNames

class ComponentBootstrapViewModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  Q_PROPERTY(QVariant overallProgress READ overallProgress NOTIFY changed)
  Q_PROPERTY(QString progressLabel READ progressLabel NOTIFY changed)
  Q_PROPERTY(QString slowNetworkHint READ slowNetworkHint NOTIFY changed)
  Q_PROPERTY(bool isReady READ isReady NOTIFY changed)

 public:
  explicit ComponentBootstrapViewModel(std::unique_ptr<RuntimeComponentBootstrapModel> model, QObject* parent = nullptr);
  ~ComponentBootstrapViewModel() override;

  QString phase() const;
  QString title() const;
  QString subtitle() const;
  QVariant overallProgress() const;
  QString progressLabel() const;
  QString slowNetworkHint() const;
  bool isReady() const { return model_->isReady(); }
  RuntimeComponentBootstrapModel& model() { return *model_; }

  // The host's view task: does nothing while a run is in progress or once entered.
  Q_INVOKABLE void start();
  Q_INVOKABLE void retry();
  Q_INVOKABLE void continueAfterFallback();
  // The gateway threw the local components away.
  Q_INVOKABLE void restartAfterLocalReset();

 signals:
  void changed();

 private:
  std::unique_ptr<RuntimeComponentBootstrapModel> model_;
  platform::NotificationCenter::Token observation_;
};

// The signed-in route's host. The gateway container, and with it the gateway model it
// makes and owns, exists exactly while the bootstrap is in `entered`: it is made when
// the bootstrap enters and dropped when a local reset sends the bootstrap back, so each
// entry gets a new one that starts from scratch.
class SignedInGatewayHostViewModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* bootstrap READ bootstrap CONSTANT)
  Q_PROPERTY(bool hasGateway READ hasGateway NOTIFY gatewayChanged)
  // The RuntimeGatewayContainerViewModel, or null.
  Q_PROPERTY(QObject* container READ container NOTIFY gatewayChanged)

 public:
  // What the host hands the gateway model it makes.
  struct GatewayArguments {
    // The routing's account state when the model is made.
    account::KelmarAccountSnapshot initialAccountSnapshot;
    // Account changes the model learns of, back to the routing (main thread).
    std::function<void(const account::KelmarAccountSnapshot&)> routeAccountSnapshotSink;
    // The model threw the local components away (main thread).
    std::function<void()> onRuntimeComponentsReset;
  };
  using GatewayFactory = std::function<std::unique_ptr<gateway::RuntimeGatewayModel>(GatewayArguments)>;

  // `routing` must outlive the host.
  SignedInGatewayHostViewModel(std::unique_ptr<RuntimeComponentBootstrapModel> bootstrap,
                               RuntimeBootstrapRouting& routing, GatewayFactory makeGateway, QObject* parent = nullptr,
                               RuntimeGatewayContainerViewModel::Seams containerSeams = {});
  ~SignedInGatewayHostViewModel() override;

  QObject* bootstrap() const { return bootstrap_; }
  ComponentBootstrapViewModel& bootstrapModel() { return *bootstrap_; }
  bool hasGateway() const { return container_ != nullptr; }
  QObject* container() const { return container_; }
  // Absent while the bootstrap has not entered.
  gateway::RuntimeGatewayModel* gateway() const { return container_ ? &container_->model() : nullptr; }

  // The host's view task.
  Q_INVOKABLE void start();
  // The gateway's view came on screen: the model's appearance and view task (Steam
  // watched, runtime reports, the Apple graphics policy, the recipe catalog).
  Q_INVOKABLE void gatewayShown();

 signals:
  void gatewayChanged();

 private:
  void update();

  RuntimeBootstrapRouting& routing_;
  GatewayFactory makeGateway_;
  RuntimeGatewayContainerViewModel::Seams containerSeams_;
  ComponentBootstrapViewModel* bootstrap_;
  RuntimeGatewayContainerViewModel* container_ = nullptr;
  platform::NotificationCenter::Token observation_;
};

class RootRoutingViewModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString route READ route NOTIFY changed)
  Q_PROPERTY(QString launchGate READ launchGate NOTIFY changed)
  Q_PROPERTY(QString incomingVersion READ incomingVersion NOTIFY changed)
  Q_PROPERTY(QString forcedUpdatePhase READ forcedUpdatePhase NOTIFY changed)
  Q_PROPERTY(QString requiredVersion READ requiredVersion NOTIFY changed)
  // The forced update's release: {releaseVersion, releaseBuild, downloadURL, sizeBytes}
  // (sizeBytes -1 when unknown), empty while none is required.
  Q_PROPERTY(QVariantMap requiredUpdate READ requiredUpdate NOTIFY changed)
  // Made when the signed-in route is entered; kept under a sign-in link's screen while
  // the same account stays signed in, dropped when the account changes or signs out.
  Q_PROPERTY(QObject* host READ host NOTIFY changed)
  // The sign-in screens' requests and links.
  Q_PROPERTY(kelmar::ui::AuthScreenRequests* signIn READ signIn CONSTANT)

 public:
  using BootstrapFactory = std::function<std::unique_ptr<RuntimeComponentBootstrapModel>()>;
  // The start-up task's launch gate (default: AppAutoUpdater::shared().runLaunchGate
  // with 3 s, 30 s, 0.1 s and 10 s).
  using LaunchGateRunner = std::function<void(std::function<void()> done)>;

  RootRoutingViewModel(std::unique_ptr<RuntimeBootstrapRouting> routing, std::unique_ptr<AppForceUpdateModel> forceUpdate,
                       selfupdate::AppAutoUpdater& autoUpdater, BootstrapFactory makeBootstrap,
                       SignedInGatewayHostViewModel::GatewayFactory makeGateway = {}, LaunchGateRunner runLaunchGate = {},
                       QObject* parent = nullptr);
  ~RootRoutingViewModel() override;

  QString route() const;
  QString launchGate() const;
  QString incomingVersion() const;
  QString forcedUpdatePhase() const;
  QString requiredVersion() const;
  QVariantMap requiredUpdate() const;
  QObject* host() const { return host_; }
  SignedInGatewayHostViewModel* hostModel() const { return host_; }
  ui::AuthScreenRequests* signIn() const { return signIn_.get(); }
  RuntimeBootstrapRouting& routing() { return *routing_; }

  // The start-up task: the launch gate beside the forced-update check. Once.
  Q_INVOKABLE void start();
  // The route content came on screen: take in the links the store holds.
  Q_INVOKABLE void routeContentShown();
  // "Update Now" on the forced-update screen: the self-update driver installs the
  // required build or opens its download address.
  Q_INVOKABLE void installRequiredUpdate();

 signals:
  void changed();

 private:
  void update();

  std::unique_ptr<RuntimeBootstrapRouting> routing_;
  std::unique_ptr<ui::AuthScreenRequests> signIn_;
  std::unique_ptr<AppForceUpdateModel> forceUpdate_;
  selfupdate::AppAutoUpdater& autoUpdater_;
  BootstrapFactory makeBootstrap_;
  SignedInGatewayHostViewModel::GatewayFactory makeGateway_;
  LaunchGateRunner runLaunchGate_;
  QPointer<SignedInGatewayHostViewModel> host_;
  std::string hostAccountID_;  // the account the host was made for
  std::vector<platform::NotificationCenter::Token> observations_;
  // The link notifications, from the first time the route content shows.
  std::optional<platform::NotificationCenter::Token> linkListening_;
  std::string lastShown_;
  bool started_ = false;
};

// The one place the long-lived account services are made. A new view identity (a
// change of kelmar.language) makes a new root routing model over the same services.
class ShellCompositionRoot final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString refreshID READ refreshID NOTIFY rootChanged)
  Q_PROPERTY(QObject* root READ root NOTIFY rootChanged)

 public:
  struct Services {
    std::shared_ptr<account::AuthSessionStoring> authSessionStore;
    std::shared_ptr<account::KelmarAuthCoordinating> authCoordinator;
    // Makes the signed-in host's gateway model; empty: the host shows no gateway.
    SignedInGatewayHostViewModel::GatewayFactory makeGateway;
    // What every root is made with anew, each empty for the application's own: the
    // forced-update gate (AppForceUpdateModel::makeDefault), the self-update driver of
    // the launch gate (AppAutoUpdater::shared) and the signed-in host's component
    // bootstrap (over RuntimeComponentStore::standard).
    std::function<std::unique_ptr<AppForceUpdateModel>()> makeForceUpdate;
    std::function<selfupdate::AppAutoUpdater&()> autoUpdater;
    RootRoutingViewModel::BootstrapFactory makeBootstrap;
  };
  // The Keychain's place under the configured environment's service name and the
  // account "supabase-session", the session store over it, the coordinator over a
  // sign-in service that resolves the current project per request, and the gateway
  // model over the same store with its own default component store.
  // `advisoryPanel` is the application's one floating advisory panel, which every
  // gateway model drives; none shows no advisory.
  static Services makeServices(std::shared_ptr<ui::CompatibilityAdvisoryPanelPresenter> advisoryPanel = {});
  // The gateway models of the application: the real services over `authSessionStore`.
  static SignedInGatewayHostViewModel::GatewayFactory gatewayFactory(
      std::shared_ptr<account::AuthSessionStoring> authSessionStore,
      std::shared_ptr<ui::CompatibilityAdvisoryPanelPresenter> advisoryPanel = {});

  explicit ShellCompositionRoot(Services services, QObject* parent = nullptr);
  ~ShellCompositionRoot() override;

  QString refreshID() const { return refreshID_; }
  QObject* root() const { return root_; }
  RootRoutingViewModel* rootModel() const { return root_; }
  const Services& services() const { return services_; }

  // Reads kelmar.language again; a new refresh identifier rebuilds the root.
  Q_INVOKABLE void reloadLanguage();

 signals:
  void rootChanged();

 private:
  void rebuild();

  Services services_;
  QString refreshID_;
  QPointer<RootRoutingViewModel> root_;
};

}  // namespace kelmar::app
