#pragma once
// The shell's models as the QML views see them: the composition root that makes the
// long-lived account services once, the root routing of one view identity (the six
// routes under the update gates) and the component bootstrap of the signed-in host.
// Main thread only.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "account/AuthSessionStore.h"
#include "account/KelmarAuthCoordinator.h"
#include "app/shell/AppForceUpdateModel.h"
#include "app/shell/RuntimeBootstrapRouting.h"
#include "app/shell/RuntimeComponentBootstrapModel.h"
#include "platform/NotificationCenter.h"
#include "selfupdate/AppAutoUpdater.h"
#include "ui/signin/AuthScreenRequests.h"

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

class RootRoutingViewModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString route READ route NOTIFY changed)
  Q_PROPERTY(QString launchGate READ launchGate NOTIFY changed)
  Q_PROPERTY(QString incomingVersion READ incomingVersion NOTIFY changed)
  Q_PROPERTY(QString forcedUpdatePhase READ forcedUpdatePhase NOTIFY changed)
  Q_PROPERTY(QString requiredVersion READ requiredVersion NOTIFY changed)
  // Present only on the signed-in route: made once per host, dropped with it.
  Q_PROPERTY(QObject* bootstrap READ bootstrap NOTIFY changed)
  // The sign-in screens' requests and links.
  Q_PROPERTY(kelmar::ui::AuthScreenRequests* signIn READ signIn CONSTANT)

 public:
  using BootstrapFactory = std::function<std::unique_ptr<RuntimeComponentBootstrapModel>()>;
  // The start-up task's launch gate (default: AppAutoUpdater::shared().runLaunchGate
  // with 3 s, 30 s, 0.1 s and 10 s).
  using LaunchGateRunner = std::function<void(std::function<void()> done)>;

  RootRoutingViewModel(std::unique_ptr<RuntimeBootstrapRouting> routing, std::unique_ptr<AppForceUpdateModel> forceUpdate,
                       selfupdate::AppAutoUpdater& autoUpdater, BootstrapFactory makeBootstrap,
                       LaunchGateRunner runLaunchGate = {}, QObject* parent = nullptr);
  ~RootRoutingViewModel() override;

  QString route() const;
  QString launchGate() const;
  QString incomingVersion() const;
  QString forcedUpdatePhase() const;
  QString requiredVersion() const;
  QObject* bootstrap() const { return bootstrap_; }
  ui::AuthScreenRequests* signIn() const { return signIn_.get(); }
  RuntimeBootstrapRouting& routing() { return *routing_; }

  // The start-up task: the launch gate beside the forced-update check. Once.
  Q_INVOKABLE void start();
  // The route content came on screen: take in the links the store holds.
  Q_INVOKABLE void routeContentShown();

 signals:
  void changed();

 private:
  void update();

  std::unique_ptr<RuntimeBootstrapRouting> routing_;
  std::unique_ptr<ui::AuthScreenRequests> signIn_;
  std::unique_ptr<AppForceUpdateModel> forceUpdate_;
  selfupdate::AppAutoUpdater& autoUpdater_;
  BootstrapFactory makeBootstrap_;
  LaunchGateRunner runLaunchGate_;
  QPointer<ComponentBootstrapViewModel> bootstrap_;
  std::vector<platform::NotificationCenter::Token> observations_;
  // The link notifications, from the first time the route content shows.
  std::optional<platform::NotificationCenter::Token> linkListening_;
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
  };
  // The Keychain's place under the configured environment's service name and the
  // account "supabase-session", the session store over it, and the coordinator over
  // a sign-in service that resolves the current project per request.
  static Services makeServices();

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
