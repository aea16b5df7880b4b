#pragma once
// The gateway view's own side: the state it keeps for as long as the signed-in gateway
// is shown (the selected section, the two Library request counters, the pending game,
// the three confirmation overlays), the navigation rules, the primary action's dispatch
// and what the sidebar, the toolbar and each section page read. The container replaces
// its inputs on every change of the gateway model; the state survives that. QML draws
// it (SteamGatewayView.qml); a section page gets this object as `gateway` and calls its
// invokables. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <QObject>
#include <QString>
#include <QVariant>

#include "ui/gateway/SteamGatewayViewInputs.h"
#include "ui/gateway/SteamGatewayViewModel.h"
#include "ui/home/HomeScreenModel.h"
#include "ui/library/CompatibilityScreenModel.h"
#include "ui/settings/HighResolutionSectionModel.h"
#include "ui/settings/HighResolutionSettings.h"

namespace kelmar::ui {

// A request to confirm turning off a game's automatic compatibility fix.
struct FixReleaseConfirmation {
  std::string id;
  std::function<void()> apply;
};

class SteamGatewayViewState final : public QObject {
  Q_OBJECT
  // The Home page's model: its inputs come from the container, its actions run here.
  Q_PROPERTY(QObject* home READ homeObject CONSTANT)
  // The Updates page's model, fed by the release notes.
  Q_PROPERTY(QObject* updates READ updatesObject CONSTANT)
  // The Library page's model: kept for the gateway's life, its page state while shown.
  Q_PROPERTY(QObject* library READ libraryObject CONSTANT)
  Q_PROPERTY(QString selectedSection READ selectedSection NOTIFY stateChanged)
  Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY stateChanged)
  Q_PROPERTY(QString breadcrumb READ breadcrumb NOTIFY stateChanged)
  Q_PROPERTY(bool showsDiagnose READ showsDiagnose NOTIFY stateChanged)
  Q_PROPERTY(bool advancedMode READ advancedMode WRITE setAdvancedMode NOTIFY stateChanged)
  Q_PROPERTY(QString scenario READ scenario NOTIFY stateChanged)
  Q_PROPERTY(QString primaryActionKind READ primaryActionKind NOTIFY stateChanged)
  Q_PROPERTY(QString primaryActionTitle READ primaryActionTitle NOTIFY stateChanged)
  Q_PROPERTY(bool componentReady READ componentReady NOTIFY stateChanged)
  Q_PROPERTY(bool runtimeReady READ runtimeReady NOTIFY stateChanged)
  Q_PROPERTY(bool runtimeNeedsPrepare READ runtimeNeedsPrepare NOTIFY stateChanged)
  Q_PROPERTY(bool canPrepareRuntime READ canPrepareRuntime NOTIFY stateChanged)
  Q_PROPERTY(bool isSteamInstalled READ isSteamInstalled NOTIFY stateChanged)
  Q_PROPERTY(QString steamState READ steamState NOTIFY stateChanged)
  Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY stateChanged)
  Q_PROPERTY(bool homeDot READ homeDot NOTIFY stateChanged)
  Q_PROPERTY(bool updatesBadge READ updatesBadge NOTIFY stateChanged)
  Q_PROPERTY(bool signedIn READ signedIn NOTIFY stateChanged)
  Q_PROPERTY(QString accountName READ accountName NOTIFY stateChanged)
  // The Settings page's account card: SettingsPageModel::profile of the signed-in
  // account, or null when signed out.
  Q_PROPERTY(QVariant accountProfile READ accountProfile NOTIFY stateChanged)
  Q_PROPERTY(bool isSendingEmailVerification READ isSendingEmailVerification NOTIFY stateChanged)
  Q_PROPERTY(bool retryComponentUpdateOffered READ retryComponentUpdateOffered NOTIFY stateChanged)
  Q_PROPERTY(bool steamIsRunning READ steamIsRunning NOTIFY stateChanged)
  Q_PROPERTY(int compatibilityRefreshRequestID READ compatibilityRefreshRequestID NOTIFY stateChanged)
  Q_PROPERTY(int compatibilityRootRequestID READ compatibilityRootRequestID NOTIFY stateChanged)
  Q_PROPERTY(QVariant pendingGameAppID READ pendingGameAppID WRITE setPendingGameAppID NOTIFY stateChanged)
  Q_PROPERTY(bool fixReleasePresented READ fixReleasePresented NOTIFY stateChanged)
  Q_PROPERTY(bool highResolutionPresented READ highResolutionPresented NOTIFY stateChanged)
  // The high-resolution/MSync dialog's pending request (HighResolutionModeDialog's model).
  Q_PROPERTY(QObject* highResolutionDialogModel READ highResolutionDialogObject CONSTANT)
  // The Settings page's display-and-performance section: its model while the container
  // supplies the three high-resolution actions, else null (the section is left out).
  Q_PROPERTY(QObject* displaySection READ displaySectionObject NOTIFY stateChanged)
  Q_PROPERTY(QVariant webView2ConfirmationAppID READ webView2ConfirmationAppID NOTIFY stateChanged)
  // The WebView2 confirmation's card content; empty while nothing is drawn.
  Q_PROPERTY(QVariantMap webView2Card READ webView2Card NOTIFY stateChanged)

 public:
  // `releaseNotes` is the Updates page's model, kept as long as this view.
  explicit SteamGatewayViewState(std::shared_ptr<GatewayReleaseNotes> releaseNotes, QObject* parent = nullptr);
  ~SteamGatewayViewState() override;

  // A rebuild: new inputs and actions; the owned state stays. The first call is the
  // view's creation, whose library request is not acted on.
  void update(SteamGatewayViewInputs inputs, SteamGatewayViewActions actions);
  const SteamGatewayViewInputs& inputs() const { return inputs_; }

  // A fresh value from the current inputs on every call.
  SteamGatewayViewModel viewModel() const;

  SteamGatewaySection section() const { return section_; }
  HomeScreenModel& home() { return *home_; }
  QObject* homeObject() const { return home_; }
  UpdatesScreenModel& updates() { return *updates_; }
  QObject* updatesObject() const { return updates_; }
  CompatibilityScreenModel& library() { return *library_; }
  QObject* libraryObject() const { return library_; }
  std::optional<uint64_t> pendingGame() const { return pendingGameAppID_; }
  const std::optional<HighResolutionDialogRequest>& highResolutionDialog() const { return highResolution_->request(); }
  QObject* highResolutionDialogObject() const { return highResolution_; }
  HighResolutionSectionModel* displaySection() const;
  QObject* displaySectionObject() const { return displaySection(); }
  std::optional<uint64_t> webView2Confirmation() const { return webView2AppID_; }

  // Navigation (the sidebar, the toolbar, the pages).
  void select(SteamGatewaySection section);
  Q_INVOKABLE void selectSection(const QString& name);
  Q_INVOKABLE void openCompatibility(bool toRoot);
  Q_INVOKABLE void openDiagnostics() { select(SteamGatewaySection::diagnostics); }
  Q_INVOKABLE void openHome() { select(SteamGatewaySection::steam); }
  // The Home page opens a game of the library.
  Q_INVOKABLE void openGame(const QVariant& steamAppID);
  void openGame(uint64_t steamAppID);

  // Requests of the pages for the overlays.
  void requestFixRelease(std::function<void()> apply);
  void presentHighResolutionDialog(HighResolutionDialogRequest request);
  void requestWebView2Confirmation(uint64_t steamAppID);
  // The overlays' buttons: each clears its state before its action runs.
  Q_INVOKABLE void confirmFixRelease();
  Q_INVOKABLE void cancelFixRelease();
  Q_INVOKABLE void confirmHighResolution();
  Q_INVOKABLE void cancelHighResolution();
  Q_INVOKABLE void confirmWebView2();
  Q_INVOKABLE void declineWebView2();

  // The Home page's main button: the action of the current state, worked out again now.
  Q_INVOKABLE void performPrimaryAction();
  // The pages' pass-through actions.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void openGPTKDownload();
  Q_INVOKABLE void updateAppleGraphicsSupport();
  Q_INVOKABLE void viewFailureDetails();
  Q_INVOKABLE void reviewSessionScopedReport();
  Q_INVOKABLE void launchSteam();
  Q_INVOKABLE void createDiagnosticsPackage();
  Q_INVOKABLE void revealDiagnosticsPackage();
  Q_INVOKABLE void removeSteamRuntime();
  Q_INVOKABLE void removeAppleGraphicsSupport();
  Q_INVOKABLE void retryComponentUpdate();
  Q_INVOKABLE void verifyEmail();
  Q_INVOKABLE void signOut();
  Q_INVOKABLE void openAccount() { select(SteamGatewaySection::settings); }

  // Release notes at the view's appearance, at the application's activation, and when
  // the self-update driver's incoming version or ready build changed.
  void appeared();
  void applicationBecameActive();
  void updaterChanged();
  // The release notes' published values changed (the badge).
  void releaseNotesChanged() {
    updates_->reload();
    emit stateChanged();
  }

  QString selectedSection() const;
  QString sectionTitle() const;
  QString breadcrumb() const;
  bool showsDiagnose() const;
  bool advancedMode() const { return inputs_.advancedMode; }
  void setAdvancedMode(bool on);
  QString scenario() const;
  QString primaryActionKind() const;
  QString primaryActionTitle() const;
  bool componentReady() const { return viewModel().componentReady(); }
  bool runtimeReady() const { return viewModel().runtimeReady(); }
  bool runtimeNeedsPrepare() const { return viewModel().runtimeHasBlockingFailure(); }
  bool canPrepareRuntime() const { return viewModel().canPrepareRuntime(); }
  bool isSteamInstalled() const { return inputs_.isSteamInstalled; }
  QString steamState() const;
  QString failureMessage() const;
  QVariant accountProfile() const;
  bool isSendingEmailVerification() const { return inputs_.isSendingEmailVerification; }
  bool homeDot() const { return viewModel().homeSidebarDot().has_value(); }
  bool updatesBadge() const { return releaseNotes_ && releaseNotes_->showsNewBadge(); }
  bool signedIn() const { return inputs_.accountSnapshot.isSignedIn(); }
  QString accountName() const;
  // Diagnostics gets the component retry only while Steam is stopped.
  bool retryComponentUpdateOffered() const;
  bool steamIsRunning() const { return inputs_.steamState == core::SteamGatewaySteamState::running; }
  int compatibilityRefreshRequestID() const { return refreshRequestID_; }
  int compatibilityRootRequestID() const { return rootRequestID_; }
  QVariant pendingGameAppID() const;
  // The Library page's write-back of the binding (none once handled).
  void setPendingGameAppID(const QVariant& value);
  bool fixReleasePresented() const { return fixRelease_.has_value(); }
  bool highResolutionPresented() const { return highResolution_->isPresented(); }
  QVariant webView2ConfirmationAppID() const;
  QVariantMap webView2Card() const;

 signals:
  void stateChanged();

 private:
  HomeScreenModel* home_ = nullptr;
  UpdatesScreenModel* updates_ = nullptr;
  CompatibilityScreenModel* library_ = nullptr;
  void sectionDidChange();
  void checkWebView2Overlay();
  static void run(const std::function<void()>& action) {
    if (action) action();
  }

  std::shared_ptr<GatewayReleaseNotes> releaseNotes_;
  SteamGatewayViewInputs inputs_;
  SteamGatewayViewActions actions_;
  bool created_ = false;
  SteamGatewaySection section_ = SteamGatewaySection::steam;
  int refreshRequestID_ = 0;
  int rootRequestID_ = 0;
  std::optional<uint64_t> pendingGameAppID_;
  std::optional<FixReleaseConfirmation> fixRelease_;
  HighResolutionDialogModel* highResolution_ = nullptr;
  HighResolutionSectionModel* display_ = nullptr;
  std::optional<uint64_t> webView2AppID_;
  uint64_t nextRequestID_ = 0;
};

// "steam", "compatibility", "updates", "diagnostics", "settings".
std::string_view rawValue(SteamGatewaySection section);
std::optional<SteamGatewaySection> sectionFromRawValue(std::string_view name);
// The primary action's case name ("waiting", "installRosetta", ...).
std::string_view rawValue(SteamGatewayPrimaryAction::Kind kind);
// The scenario's case name ("checkingSetup", ...).
std::string_view rawValue(SteamGatewayScenario scenario);

}  // namespace kelmar::ui
