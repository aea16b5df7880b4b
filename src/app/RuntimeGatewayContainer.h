#pragma once
// The signed-in window's content root: makes and owns the window's one gateway model,
// fills the gateway view from the model's published state with one action per user
// operation, carries the window's alerts and confirmation dialogs, and ties the
// model's lifecycle hooks to the view's life and to the platform's notifications
// (the application becoming active, Rosetta installed, volumes mounted or unmounted,
// the e-mail-change link). Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QMetaObject>
#include <QObject>
#include <QVariantMap>
#include <QString>
#include <QVariant>

#include "core/SteamGatewaySteamState.h"
#include "platform/NotificationCenter.h"
#include "ui/gateway/SteamGatewayViewState.h"
#include "ui/settings/EmailVerificationFooterModel.h"
#include "app/home/HomeGatewayBinding.h"
#include "ui/presentation/GatewayRecords.h"

namespace kelmar::ui {
class FailureReportReviewHost;
}
namespace kelmar::platform {
class UserDefaults;
class VolumeEvents;
}  // namespace kelmar::platform
namespace kelmar::selfupdate {
class AppAutoUpdater;
}

namespace kelmar::app {

namespace gateway {
class RuntimeGatewayModel;
}

class RuntimeGatewayContainerViewModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* view READ view CONSTANT)
  // The alerts and dialogs presented now, in the order they are attached: each a map of
  // id, title, message, confirmTitle, confirmRole ("plain", "destructive"), cancelTitle
  // (empty: the alert has one button) and alternativeTitle (empty: none).
  Q_PROPERTY(QVariantList dialogs READ dialogs NOTIFY dialogsChanged)
  // The Apple-account e-mail sheet: {presented, email, isSending, message, isError}, and
  // its footer (an EmailVerificationFooterModel counting the resend cooldown down).
  Q_PROPERTY(QVariantMap emailSheet READ emailSheet NOTIFY emailSheetChanged)
  Q_PROPERTY(QObject* emailFooter READ emailFooter CONSTANT)
  // The failure report review sheet over the window (a FailureReportReviewHost).
  Q_PROPERTY(QObject* reportReview READ reportReviewObject CONSTANT)

 public:
  // The outside world; every empty member takes the real one.
  struct Seams {
    platform::NotificationCenter* notifications = nullptr;
    platform::VolumeEvents* volumes = nullptr;
    platform::UserDefaults* defaults = nullptr;
    selfupdate::AppAutoUpdater* updater = nullptr;
    // The Updates page's release notes (default: the release feed of channel "stable").
    std::shared_ptr<ui::GatewayReleaseNotes> releaseNotes;
    // Rosetta's install request (default: RosettaSupport::requestInstall).
    std::function<void()> installRosetta;
    // Connects the application's becoming active (default: QGuiApplication's state
    // change to Qt::ApplicationActive); answers the connection to end it.
    std::function<QMetaObject::Connection(QObject* context, std::function<void()> onActive)> observeActivation;
  };

  static constexpr const char* kSelectedGPTKAppPathKey = "kelmar.selectedGPTKAppPath";
  static constexpr const char* kAdvancedModeKey = "kelmar.advancedMode";

  RuntimeGatewayContainerViewModel(std::function<std::unique_ptr<gateway::RuntimeGatewayModel>()> makeModel,
                                   Seams seams, QObject* parent = nullptr);
  ~RuntimeGatewayContainerViewModel() override;

  gateway::RuntimeGatewayModel& model() { return *model_; }
  QObject* view() const { return view_; }
  ui::SteamGatewayViewState& viewState() { return *view_; }
  QVariantList dialogs() const { return dialogs_; }
  QVariantMap emailSheet() const;
  QObject* emailFooter() const { return emailFooter_; }
  ui::FailureReportReviewHost& reportReview() { return *reportReview_; }
  QObject* reportReviewObject() const;

  // The view's life: the appearance hook, the account e-mail check, the view task and
  // the observers, in that order; then the disappearance.
  Q_INVOKABLE void shown();
  Q_INVOKABLE void hidden();
  bool isShown() const { return shown_; }

  // The dialogs' buttons; Escape is cancel.
  Q_INVOKABLE void confirmDialog(const QString& id);
  Q_INVOKABLE void cancelDialog(const QString& id);
  Q_INVOKABLE void chooseDialogAlternative(const QString& id);
  // The e-mail sheet's field, its send button and its closing.
  Q_INVOKABLE void editEmailSheet(const QString& email);
  Q_INVOKABLE void sendEmailSheet();
  Q_INVOKABLE void cancelEmailSheet();

  // What the view receives now.
  ui::SteamGatewayViewInputs viewInputs() const;

 signals:
  void dialogsChanged();
  void emailSheetChanged();

 private:
  void rebuild();
  // What the gateway view decides for the Home screen's inputs.
  home::HomeGatewayViewValues homeValues() const;
  QVariantList presentedDialogs() const;
  ui::SteamGatewayViewActions viewActions();
  void applicationBecameActive();

  std::unique_ptr<gateway::RuntimeGatewayModel> model_;
  Seams seams_;
  ui::SteamGatewayViewState* view_ = nullptr;
  ui::EmailVerificationFooterModel* emailFooter_ = nullptr;
  platform::NotificationCenter::Token modelObservation_;
  platform::NotificationCenter::Token emailSheetObservation_;
  platform::NotificationCenter::Token releaseNotesObservation_;
  ui::FailureReportReviewHost* reportReview_ = nullptr;
  // The failure report review's presentation, which changes apart from the model's state.
  platform::NotificationCenter::Token reviewObservation_;
  std::vector<platform::NotificationCenter::Token> shownObservations_;
  QMetaObject::Connection activation_;
  QVariantList dialogs_;
  bool shown_ = false;
  bool rebuilding_ = false;
  // While the view task's first, synchronous steps run, their changes come to the view
  // as one rebuild at the end rather than one each.
  bool holdingRebuild_ = false;
  bool rebuildHeld_ = false;
  // The values the change reactions last saw; none before the view came on screen.
  std::optional<core::SteamGatewaySteamState> seenSteamState_;
  std::optional<ui::SteamGatewayRuntimeOperation> seenRuntimeOperation_;
  std::optional<std::string> seenIncomingVersion_;
  std::optional<std::string> seenReadyBuild_;
};

}  // namespace kelmar::app
