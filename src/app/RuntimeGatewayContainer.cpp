/*
 * Connects the gateway model to the views that present it. rebuild() is the centre: changes in the
 * model, the report review, the email sheet and advanced mode lead to it, and it reads a fresh set
 * of inputs and actions, hands them to the views, and renews the dialog list. User choices travel
 * the other way, through those actions or through dialog ids, change the model, and show up in a
 * later rebuild. shown() and hidden() bracket the time on screen; between them further observers
 * are active and rebuild() also tells the model about Steam state and operation changes.
 */
#include "app/RuntimeGatewayContainer.h"

#include <chrono>
#include <string>
#include <utility>

#include <QGuiApplication>
#include <QPointer>
#include <QVariantMap>

#include "app/compatibility/CompatibilityLibraryRecipeServices.h"
#include "app/gateway/GameDetailPlayFlow.h"
#include "app/gateway/GamePlayRunFollower.h"
#include "app/gateway/HighResolutionSwitchBlock.h"
#include "app/gateway/RuntimeGatewayDialogs.h"
#include "app/gateway/RuntimeGatewayHomeReports.h"
#include "app/gateway/RuntimeGatewayModel.h"
#include "app/gateway/RuntimeGatewayState.h"
#include "app/shell/AppUpdatesViewModel.h"
#include "app/home/HomeGatewayBinding.h"
#include "app/reports/FailureReportReviewFlow.h"
#include "app/reports/UserRunReport.h"
#include "app/shell/ShellNotifications.h"
#include "async/MainThread.h"
#include "core/RosettaSupport.h"
#include "ui/diagnostics/FailureReportReviewHost.h"
#include "ui/home/HomeRecentGamesModel.h"
#include "ui/settings/HighResolutionSettings.h"
#include "ui/settings/SettingsPageModel.h"
#include "ui/library/CompatibilityLibraryModel.h"
#include "ui/library/WebView2Confirmation.h"
#include "ui/detail/DetailWebView2InstallerAdapter.h"
#include "localization/L10n.h"
#include "platform/UserDefaults.h"
#include "platform/VolumeEvents.h"
#include "selfupdate/AppAutoUpdater.h"
#include "webview2/WebView2InstallCoordinator.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app {

using gateway::RuntimeGatewayDialogs::Confirmation;
using gateway::RuntimeGatewayModel;
using gateway::RuntimeGatewayState;
using gateway::GatewayConfirmationDialog;
using gateway::GatewayDialogButtonRole;
using core::SteamGatewaySteamState;

namespace {

// There is no default arm, so a compiler that warns about unhandled enumerators can point here
// when one is added. The return after the switch only serves a value outside the four.
ui::ReleaseStanding standing(AppUpdateReleaseStatus status) {
  switch (status) {
    case AppUpdateReleaseStatus::installed: return ui::ReleaseStanding::installed;
    case AppUpdateReleaseStatus::available: return ui::ReleaseStanding::available;
    case AppUpdateReleaseStatus::newer: return ui::ReleaseStanding::newer;
    case AppUpdateReleaseStatus::previous: return ui::ReleaseStanding::previous;
  }
  return ui::ReleaseStanding::previous;
}

// The release feed behind the Updates page, channel "stable".
class AppUpdatesReleaseNotes final : public ui::GatewayReleaseNotes {
 public:
  // Owns the view model. model() lends it out so that the container can observe it.
  explicit AppUpdatesReleaseNotes(std::unique_ptr<AppUpdatesViewModel> model) : model_(std::move(model)) {}
  // Both loads read the clock at the moment of the call and pass it along with the age limit; this
  // one leaves the locale absent.
  void loadIfNeeded(std::optional<double> maxAge) override {
    model_->loadIfNeeded(std::nullopt, maxAge, std::chrono::system_clock::now());
  }
  void loadIfNeeded(const std::string& locale, double maxAge) override {
    model_->loadIfNeeded(locale, maxAge, std::chrono::system_clock::now());
  }
  void refresh() override { model_->refresh(); }
  void markReleaseNotesSeen() override { model_->markReleaseNotesSeen(); }
  bool showsNewBadge() const override { return model_->showsNewBadge(); }
  // Builds a new value on each call, with the cards in the order of the model's releases. Title
  // and standing are asked of the model per release, since the release itself does not supply them
  // here.
  ui::ReleaseNotesSnapshot snapshot() const override {
    ui::ReleaseNotesSnapshot snapshot;
    snapshot.isLoading = model_->isLoading();
    snapshot.errorMessage = model_->errorMessage();
    for (const auto& release : model_->releases()) {
      ui::ReleaseCardSource card;
      card.id = release.id;
      card.title = model_->title(release);
      card.standing = standing(model_->status(release));
      card.notesMarkdown = release.notesMarkdown;
      card.releasedAt = release.releasedAt;
      card.sizeBytes = release.sizeBytes;
      // A release without a download address leaves the card's downloadURL as it was constructed.
      if (release.downloadURL) card.downloadURL = release.downloadURL->absoluteString();
      card.buildNumber = release.buildNumber;
      snapshot.releases.push_back(std::move(card));
    }
    return snapshot;
  }
  AppUpdatesViewModel& model() { return *model_; }

 private:
  std::unique_ptr<AppUpdatesViewModel> model_;
};

QString text(const std::string& value) { return QString::fromStdString(value); }

struct ConfirmationEntry {
  Confirmation confirmation;
  const char* id;
};
// Ties each confirmation to the id used outside. The ids leave through presentedDialogs() and come
// back through confirmDialog() and cancelDialog(), so a confirmation that is not in this table is
// neither shown nor answered. The order here is also the order in which several open confirmations
// are listed.
constexpr ConfirmationEntry kConfirmations[] = {
    {Confirmation::keepEnvironment, "keepEnvironment"},
    {Confirmation::removeRuntime, "removeRuntime"},
    {Confirmation::removeAppleGraphics, "removeAppleGraphics"},
    {Confirmation::stopSteamForAppleGraphicsUpdate, "stopSteamForAppleGraphicsUpdate"},
};

// Absent for an id that is not in the table. That includes "failure" and "accountNotice", which
// the callers handle before they ask here.
std::optional<Confirmation> confirmationNamed(const QString& id) {
  for (const auto& entry : kConfirmations) {
    if (id == QLatin1String(entry.id)) return entry.confirmation;
  }
  return std::nullopt;
}

// Three confirmations have a headline of their own, with dialog.message as the body. For
// stopSteamForAppleGraphicsUpdate the message is the headline, and presentedDialogs() puts the
// informative text below it instead.
std::string titleOf(Confirmation confirmation, const GatewayConfirmationDialog& dialog) {
  switch (confirmation) {
    case Confirmation::keepEnvironment: return L10n::tr("Set up a new Windows Steam environment?");
    case Confirmation::removeRuntime: return L10n::tr("Remove Steam setup and downloaded components?");
    case Confirmation::removeAppleGraphics: return L10n::tr("Remove Apple graphics support from this computer?");
    case Confirmation::stopSteamForAppleGraphicsUpdate: return dialog.message;
  }
  return dialog.message;
}

}  // namespace

// Order matters here: the seams are filled first, then the model is made, then the views, and only
// then are observers attached, because rebuild() uses the model, view_ and reportReview_ without
// checking them.
RuntimeGatewayContainerViewModel::RuntimeGatewayContainerViewModel(
    std::function<std::unique_ptr<RuntimeGatewayModel>()> makeModel, Seams seams, QObject* parent)
    : QObject(parent), seams_(std::move(seams)) {
  // A seam the caller left empty gets its live counterpart. The rest of the class uses them
  // without null checks.
  if (!seams_.notifications) seams_.notifications = &platform::NotificationCenter::defaultCenter();
  if (!seams_.volumes) seams_.volumes = &platform::VolumeEvents::system();
  if (!seams_.defaults) seams_.defaults = &platform::UserDefaults::standard();
  if (!seams_.updater) seams_.updater = &selfupdate::AppAutoUpdater::shared();
  if (!seams_.releaseNotes) seams_.releaseNotes = std::make_shared<AppUpdatesReleaseNotes>(AppUpdatesViewModel::makeDefault());
  if (!seams_.installRosetta) seams_.installRosetta = [] { core::RosettaSupport::requestInstall(); };
  if (!seams_.observeActivation) {
    // The connection is tied to `context`, so Qt drops it when that object is destroyed. onActive
    // runs only on a change to the active state, not on a change to inactive or hidden.
    seams_.observeActivation = [](QObject* context, std::function<void()> onActive) {
      auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
      // Without a QGuiApplication there is nothing to watch. The empty connection returned can
      // still be passed to disconnect(), which then does nothing, so hidden() needs no special
      // case.
      if (!application) return QMetaObject::Connection();
      return QObject::connect(application, &QGuiApplication::applicationStateChanged, context,
                              [onActive = std::move(onActive)](Qt::ApplicationState state) {
                                if (state == Qt::ApplicationActive) onActive();
                              });
    };
  }
  model_ = makeModel();
  view_ = new ui::SteamGatewayViewState(seams_.releaseNotes, this);
  reportReview_ = new ui::FailureReportReviewHost(this);
  if (auto* flow = reports::FailureReportReviewFlow::installedIn(*model_))
    reviewObservation_ = flow->review().observe([this] { rebuild(); });
  view_->home().setRecentGamesModel(
      std::make_unique<ui::HomeRecentGamesModel>(ui::HomeRecentGamesModel::Environment::live(async::mainThread())));
  view_->library().setUserDefaults(&platform::UserDefaults::standard());
  view_->library().setLibraryModel(std::make_unique<ui::CompatibilityLibraryModel>(
      ui::CompatibilityLibraryModel::Environment::live(async::mainThread())));
  // A run's end reaches every view of its game whatever page shows: the model's follower
  // of the Play flows imports it into the Library's store, whose save Home reads again.
  // The games' runs are handed over as the summaries hold them, shared, never copied.
  model_->playRunFollower().setEnvironment(
      {[this](const std::set<std::uint64_t>& games,
              std::function<void(gateway::GamePlayRunFollower::RunsByGame)> done) {
         ui::CompatibilityLibraryModel* library = view_->library().libraryModel();
         // `done` is called on this path too, with no runs, so the follower gets its answer even
         // when there is no library.
         if (!library) return done({});
         // The summaries are read inside the callback, after the refresh, so that they include the
         // run that has just ended.
         library->refreshRunRecords([library, games, done] {
           gateway::GamePlayRunFollower::RunsByGame runs;
           for (const auto& game : library->gameSummaries()) {
             // Only the games asked for are answered, and one the library does not hold is simply
             // missing. Asked for 10 and 20 with a library of 10 and 30, the result has the runs
             // of 10 alone.
             if (!games.count(game.steamAppID())) continue;
             const auto held = std::make_shared<const ui::CompatibilityGameSummary>(game);
             // Uses shared_ptr's aliasing constructor: the pointer leads to the runs inside the
             // summary, while the ownership is that of `held`. The runs therefore stay valid for
             // as long as the follower keeps the pointer, whatever the library does with its own
             // list.
             runs[game.steamAppID()] = gateway::GamePlayRunFollower::SharedRuns(held, &held->runs());
           }
           done(std::move(runs));
         });
       },
       {},
       {},
       {}});
  // The detail page's recipe switch and runtime-profile row; its Open Steam starts Steam.
  view_->library().setRecipeServices(
      compatibility::CompatibilityLibraryRecipeServices::live([m = model_.get()] { m->launchSteam(); }));
  // Only the feed made by default above can be observed this way. With release notes supplied
  // through the seams the cast gives null, and no observation is set up here.
  if (auto* feed = dynamic_cast<AppUpdatesReleaseNotes*>(seams_.releaseNotes.get())) {
    releaseNotesObservation_ = feed->model().observe([this] { view_->releaseNotesChanged(); });
  }
  // Advanced mode switched in the settings window (or in another page) shows here at once.
  connect(&ui::SettingsDefaultsNotice::instance(), &ui::SettingsDefaultsNotice::advancedModeChanged, this,
          [this] { rebuild(); });
  // The starting point for the comparison in shown(): an updater notice that leaves both values as
  // they were does nothing. hidden() does not reset them, so a change that happened off screen
  // still counts as one at the first notice after the next shown().
  seenIncomingVersion_ = seams_.updater->incomingVersion();
  seenReadyBuild_ = seams_.updater->readyBuild();
  modelObservation_ = model_->observe([this] { rebuild(); });
  emailFooter_ = new ui::EmailVerificationFooterModel(this);
  emailFooter_->setSecondsRemaining(
      [this](async::WallTime at) { return model_->appleEmailVerification().resendSecondsRemaining(at); });
  // The sheet has two audiences: the signal is for readers of emailSheet(), and the rebuild
  // refreshes the inputs of the views.
  emailSheetObservation_ = model_->appleEmailVerification().observe([this] {
    emit emailSheetChanged();
    rebuild();
  });
  // Gives the views their first inputs and actions. shown_ is not set yet, so the change reactions
  // at the end of rebuild() are skipped.
  rebuild();
}

// A container destroyed while on screen goes through hidden() first, so the model still gets its
// handleDisappear() and the on-screen observers are gone before anything else is taken apart.
RuntimeGatewayContainerViewModel::~RuntimeGatewayContainerViewModel() {
  if (shown_) hidden();
  // The follower's import and telling reach this container's views.
  model_->playRunFollower().setEnvironment({});
  // These observers call back into this object, so they are dropped while its members still exist.
  modelObservation_ = {};
  emailSheetObservation_ = {};
  releaseNotesObservation_ = {};
  reviewObservation_ = {};
}

QObject* RuntimeGatewayContainerViewModel::reportReviewObject() const { return reportReview_; }

// Collects everything the views show from the model's state, the stored defaults and the report
// flow. The struct starts empty each time, so nothing from an earlier rebuild can linger, and a
// value whose source is absent keeps its initial state.
ui::SteamGatewayViewInputs RuntimeGatewayContainerViewModel::viewInputs() const {
  const RuntimeGatewayState& s = model_->state();
  ui::SteamGatewayViewInputs in;
  in.externalReport = s.externalReport();
  // An empty stored path counts as none.
  const std::string path = seams_.defaults->string(kSelectedGPTKAppPathKey).value_or("");
  if (!path.empty()) in.selectedGPTKAppPath = path;
  in.steamBaselineRuntime = s.steamBaselineRuntime();
  in.steamBaselineDoctorReport = s.steamBaselineDoctorReport();
  in.appleGraphicsMinimumSatisfied = model_->appleGraphicsMinimumSatisfied();
  // A stop still in flight shows as stopping even once the model says stopped.
  in.steamState = s.steamState() == SteamGatewaySteamState::stopped && s.steamStopsInFlight() >= 1
                      ? SteamGatewaySteamState::stopping
                      : s.steamState();
  in.steamLaunchStatus = s.steamLaunchStatus();
  in.steamProcessSnapshot = s.steamProcessSnapshot();
  in.runtimeOperation = s.runtimeOperation();
  in.libraryGameRequest = s.libraryGameRequest();
  in.runtimeReportsHydrated = s.runtimeReportsHydrated();
  in.cachedRuntimeReady = s.cachedRuntimeReady();
  in.isSteamInstalled = s.isSteamInstalled();
  in.cachedRuntimeNeedsPrepare = s.cachedRuntimeNeedsPrepare();
  if (s.failure()) in.failureMessage = s.failure()->message;
  in.runtimeMutationIsActive = model_->runtimeMutationIsActive();
  in.runtimeMutationBlocksLaunch = model_->runtimeMutationBlocksLaunch();
  in.isRemovingSteamRuntime = model_->isRemovingSteamRuntime();
  in.isUpdatingAppleGraphicsSupport = model_->isUpdatingAppleGraphicsSupport();
  in.isRemovingAppleGraphicsSupport = model_->isRemovingAppleGraphicsSupport();
  in.isCreatingDiagnosticsPackage = s.isCreatingDiagnosticsPackage();
  in.lastDiagnosticsPackageURL = s.lastDiagnosticsPackageURL();
  in.diagnosticsReportStateVersion = s.diagnosticsReportStateVersion();
  // Without an installed report flow the report fields stay at their initial values. viewActions()
  // makes the same check and leaves the matching actions unset.
  if (auto* flow = reports::FailureReportReviewFlow::installedIn(*model_)) {
    const auto& review = flow->review();
    in.pendingFailureReport = review.pendingFailureReport();
    in.hasPendingSessionScopedReport = review.homePendingSessionScopedReport().has_value();
    in.diagnosticsUploadState = reports::diagnosticsUploadState(review.reportPresentation().phase);
    // Home's notice of a failure in the Steam session running now.
    const auto& session = flow->sessions().steamDiagnosticsSession();
    // The order of the conditions matters: `session` is tested before its members are read. The
    // notice needs Steam running and an active session, so a failure that is still pending after
    // Steam stops does not raise it.
    in.showsRunningFailureReportNotice =
        s.steamState() == SteamGatewaySteamState::running && session && session->isActive() &&
        gateway::RuntimeGatewayHomeReports::showsRunningFailureReportNotice(
            review.pendingFailureReports(), flow->creation().currentSteamSessionFailureSignal(), session->id,
            *seams_.defaults);
  }
  in.failureReportPromptPresented = s.failureReportPromptPresented();
  in.failureReportPromptOpenedByUser = s.failureReportPromptOpenedByUser;
  in.accountSnapshot = s.accountSnapshot();
  in.isSendingEmailVerification = s.isSendingEmailVerification();
  // A setting that was never stored counts as off.
  in.advancedMode = seams_.defaults->boolean(kAdvancedModeKey).value_or(false);
  return in;
}

// Called on each rebuild, so building the actions must have no effect of its own; the work happens
// when one is invoked. The lambdas hold a plain pointer to the model and must not be called after
// it is gone. An action whose service is missing stays unset.
ui::SteamGatewayViewActions RuntimeGatewayContainerViewModel::viewActions() {
  RuntimeGatewayModel* m = model_.get();
  ui::SteamGatewayViewActions a;
  a.onSectionChange = [m] { return m->handleSectionDidChange(std::chrono::system_clock::now()); };
  a.onConsumeLibraryGameRequest = [m] { gateway::SteamSectionControls::libraryGameRequestHandled(*m); };
  a.onRefresh = [m] { m->refreshRuntimeReports(); };
  a.onOpenGPTKDownload = [m] { m->openAppleGraphicsDownload(); };
  a.onUpdateAppleGraphicsSupport = [m] { m->updateAppleGraphicsSupport(); };
  // Whether to force is read at the tap, not when the view was built.
  a.onPrepareRuntime = [m] { m->prepareSteamBaselineRuntime(m->shouldForcePrepareRuntime()); };
  a.onLaunchSteam = [m] { m->launchSteam(); };
  a.onStopSteam = [m] { m->stopSteam(); };
  a.onRetry = [m] { m->retryAfterFailure(); };
  // This and the two remove actions only raise a flag. The next rebuild lists the dialog, and a
  // removal begins no earlier than its confirmDialog().
  a.onViewFailureDetails = [m] { m->set(&RuntimeGatewayState::failureDetailsPresented, true); };
  a.onRemoveSteamRuntime = [m] { m->set(&RuntimeGatewayState::removeRuntimeConfirmation, true); };
  a.onRetryComponentUpdate = [m] { gateway::SteamSectionControls::runtimeComponentsReset(*m); };
  a.onRemoveAppleGraphicsSupport = [m] { m->set(&RuntimeGatewayState::removeAppleGraphicsConfirmation, true); };
  a.onVerifyEmail = [m] { m->verifyEmail(); };
  a.onSignOut = [m] { m->signOut(); };
  a.onInstallRosetta = seams_.installRosetta;
  if (auto* flow = reports::FailureReportReviewFlow::installedIn(*m)) {
    // The flow lives as long as the model, which outlives every press of the window.
    reports::FailureReportReview* review = &flow->review();
    reports::DiagnosticsPackageAction* package = &flow->package();
    a.onCreateDiagnosticsPackage = [package] { package->createDiagnosticsPackage(); };
    a.onRevealDiagnosticsPackage = [package] { package->revealDiagnosticsPackage(); };
    a.onReviewFailureReport = [review] { review->reviewPendingFailureReport(); };
    a.onReviewSessionScopedReport = [review] { review->reviewLatestSteamSessionReport(); };
    a.onUploadFailureReport = [review](const std::string& id) { review->uploadPendingFailureReport(id); };
    // Dismissing and finishing take the same route and differ only in the intent passed; the view
    // gets the result back in both cases.
    a.onDismissFailureReport = [review](const std::string& id) {
      return review->closeFailureReport(id, reports::FailureReportCloseIntent::later);
    };
    a.onRevealFailureReportPackage = [review] { review->revealPendingFailureReportPackage(); };
    a.onFinishFailureReport = [review](const std::string& id) {
      return review->closeFailureReport(id, reports::FailureReportCloseIntent::done);
    };
    reports::PendingFailureReportFlow* creation = &flow->creation();
    a.onReportRun = [creation](const history::LocalCompatibilityRunSession& run, const ui::CompatibilityGameSummary& game,
                               const std::optional<launch::LaunchSnapshot>& snapshot) {
      creation->createPendingFailureReportIfNeeded(reports::UserRunReport::request(run, game, snapshot));
    };
  }
  // Captures the updater pointer itself, so this action does not reach back into the container.
  a.onInstallRelease = [updater = seams_.updater](std::optional<std::string> url, std::optional<std::string> build) {
    updater->installOrOpen(std::move(url), std::move(build));
  };
  // Writes to the same store from which viewInputs() reads the setting.
  a.setAdvancedMode = [this](bool on) { ui::SettingsPageModel::writeAdvancedMode(*seams_.defaults, on); };
  // The display-and-performance section's block check and applies, answering with the
  // block's raw value.
  using Answer = ui::HighResolutionSwitch::BlockAnswer;
  // Turns the view's answer callback, which takes an optional string, into one that takes an
  // optional block. No block stays absent instead of becoming an empty string. The three actions
  // below copy this helper, because it is local to the function.
  const auto raw = [](Answer answer) {
    return [answer = std::move(answer)](std::optional<gateway::HighResolutionSwitchBlock> block) {
      answer(block ? std::optional<std::string>(std::string(gateway::rawValue(*block))) : std::nullopt);
    };
  };
  a.checkHighResolutionBlock = [m, raw](Answer answer) { m->highResolutionSwitchBlock(raw(std::move(answer))); };
  a.onSetHighResolution = [m, raw](bool on, Answer answer) { m->setHighResolutionMode(on, raw(std::move(answer))); };
  a.onSetMSync = [m, raw](bool on, Answer answer) { m->setMSyncMode(on, raw(std::move(answer))); };
  if (auto coordinator = m->webView2InstallCoordinator()) {
    // Held weakly, so actions kept by a view do not keep the coordinator alive. Once it is gone,
    // the two questions answer false and absent, and the two commands do nothing.
    std::weak_ptr<webview2::WebView2InstallCoordinator> weak = coordinator;
    // Asking while the game's transaction awaits the answer, drawn once its offer was
    // looked up; declining ends the transaction.
    a.webView2AwaitsConfirmation = [weak](uint64_t appID) {
      const auto c = weak.lock();
      return c && ui::WebView2Confirmation::isAsking(c->transaction(), appID);
    };
    a.webView2ConfirmationCard = [weak](uint64_t appID) -> std::optional<ui::CompatibilityRecipeAdvisory> {
      const auto c = weak.lock();
      return c ? ui::WebView2Confirmation::card(c->transaction(), appID) : std::nullopt;
    };
    a.onConfirmWebView2Install = [weak] {
      if (const auto c = weak.lock()) c->confirm();
    };
    a.onDeclineWebView2Install = [weak] {
      if (const auto c = weak.lock()) c->cancel();
    };
  }
  a.makeGameDetailServices = [m](const ui::CompatibilityGameSummary& game) -> std::optional<ui::GameDetailServices> {
    auto webView2 = m->webView2InstallCoordinator();
    // Without an installer coordinator the page gets no services at all, not a partial set.
    if (!webView2) return std::nullopt;
    // Called for its effect, with the result ignored: the at() on the next line needs an entry for
    // this id, so the two must stay in this order.
    m->gamePlayCoordinator(game.steamAppID(), game.installedGame());
    auto play = m->gamePlayCoordinators().at(game.steamAppID());
    ui::GameDetailServices services;
    services.play = std::make_unique<gateway::GameDetailPlayFlow>(play);
    services.webView2 = std::make_unique<ui::DetailWebView2InstallerAdapter>(std::move(webView2));
    services.advisoryPanelShowsWebView2Install = [m] { return m->isShowingWebView2CardOverSteam(); };
    // The Play flow's own changes, and the model's, which publish the installer's.
    services.observe = [m, weak = std::weak_ptr<gateway::GamePlayCoordinator>(play)](std::function<void()> onChange) {
      auto tokens = std::make_shared<std::vector<platform::NotificationCenter::Token>>();
      if (const auto coordinator = weak.lock()) tokens->push_back(coordinator->observe(onChange));
      tokens->push_back(m->observe(onChange));
      return std::shared_ptr<void>(tokens);
    };
    return services;
  };
  return a;
}

// Reads its values from view_ rather than from the model, so it gives current answers only after
// view_->update(). rebuild() calls the two in that order.
home::HomeGatewayViewValues RuntimeGatewayContainerViewModel::homeValues() const {
  const auto viewModel = view_->viewModel();
  home::HomeGatewayViewValues values;
  values.scenario = viewModel.scenario();
  values.primaryAction = viewModel.primaryAction();
  values.componentReady = view_->componentReady();
  values.runtimeReady = view_->runtimeReady();
  values.runtimeNeedsPrepare = view_->runtimeNeedsPrepare();
  values.canPrepareRuntime = view_->canPrepareRuntime();
  values.hasPendingSessionScopedReport = view_->inputs().hasPendingSessionScopedReport;
  // Filled from the running-session notice, not from the mere presence of a pending report: one
  // left over from an earlier session does not set it.
  values.hasPendingFailureReport = view_->inputs().showsRunningFailureReportNotice;
  return values;
}

// Two guards come first. During the opening task of shown() a call is only noted and made up for
// afterwards; a call that arrives while the views are being updated is dropped, which keeps an
// update that publishes a change from recursing.
void RuntimeGatewayContainerViewModel::rebuild() {
  if (holdingRebuild_) {
    rebuildHeld_ = true;
    return;
  }
  if (rebuilding_) return;
  rebuilding_ = true;
  auto inputs = viewInputs();
  auto actions = viewActions();
  // The review host takes copies and has to come first, because the next line moves both structs
  // into view_.
  reportReview_->update(inputs, actions);
  view_->update(std::move(inputs), std::move(actions));
  view_->home().setInputs(home::HomeGatewayBinding::inputs(*model_, homeValues()));
  // Cleared before the dialogs and the change reactions, so a model change made by one of those
  // can cause a rebuild of its own.
  rebuilding_ = false;
  // Only a real change replaces the dialogs, so an open one keeps its focus.
  QVariantList presented = presentedDialogs();
  if (presented != dialogs_) {
    dialogs_ = std::move(presented);
    emit dialogsChanged();
  }
  // Off screen the views are still kept up to date, but the model is not told about the changes.
  if (!shown_) return;
  // The change reactions, not for the values the view came on screen with.
  const SteamGatewaySteamState steamState = model_->state().steamState();
  // Compares the model's own state, not the one that viewInputs() shows: stopped with one stop in
  // flight is displayed as stopping but reported here as stopped.
  if (seenSteamState_ != steamState) {
    // Stored before the handler runs. If the handler publishes a change, the nested rebuild()
    // finds the same state already seen and does not call it again.
    seenSteamState_ = steamState;
    model_->handleSteamStateChange(steamState);
  }
  const ui::SteamGatewayRuntimeOperation operation = model_->state().runtimeOperation();
  if (seenRuntimeOperation_ != operation) {
    seenRuntimeOperation_ = operation;
    model_->handleRuntimeOperationChange(operation);
  }
}

// A second call without hidden() in between does nothing, so observers are not registered twice.
void RuntimeGatewayContainerViewModel::shown() {
  if (shown_) return;
  shown_ = true;
  model_->handleAppear();
  model_->refreshAppleAccountEmail();
  // Recorded before the opening task, so that a change the task makes still differs from these
  // values when the held rebuild compares them.
  seenSteamState_ = model_->state().steamState();
  seenRuntimeOperation_ = model_->state().runtimeOperation();
  {
    // Each of the task's first steps publishes its change (the reports, the graphics
    // policy, the pending report...): the page, just made, is rebuilt once for all of
    // them, and the change reactions see the state they leave.
    holdingRebuild_ = true;
    // Clears the flag on each way out of the block, an exception included. If it stayed set, later
    // rebuilds would be noted and never carried out.
    struct Release {
      RuntimeGatewayContainerViewModel* self;
      ~Release() { self->holdingRebuild_ = false; }
    } release{this};
    model_->handleViewTask();
  }
  // Reads and clears the note in one step, before rebuilding. Five changes published by the task
  // lead to one rebuild, and none to no rebuild.
  if (std::exchange(rebuildHeld_, false)) rebuild();
  RuntimeGatewayModel* m = model_.get();
  // Kept so that hidden() can cut it. The observers below go into shownObservations_ for the same
  // reason, and hidden() clears that list as a whole.
  activation_ = seams_.observeActivation(this, [this] { applicationBecameActive(); });
  shownObservations_.push_back(seams_.notifications->addObserver(
      std::string(core::RosettaSupport::didInstallNotification), [m](const platform::Notification&) {
        m->refreshRuntimeReports();
      }));
  shownObservations_.push_back(seams_.volumes->observe([m](platform::VolumeEvent) { m->refreshRuntimeReports(); }));
  shownObservations_.push_back(seams_.notifications->addObserver(
      ShellNotification::kelmarAuthEmailChangeReturn,
      [m](const platform::Notification&) { m->refreshAppleAccountEmail(); }));
  // The updater's two values reload the release notes whenever they change.
  shownObservations_.push_back(seams_.updater->observe([this] {
    const auto incoming = seams_.updater->incomingVersion();
    const auto ready = seams_.updater->readyBuild();
    if (incoming != seenIncomingVersion_ || ready != seenReadyBuild_) {
      seenIncomingVersion_ = incoming;
      seenReadyBuild_ = ready;
      view_->updaterChanged();
    }
  }));
  // Comes last: the held rebuild has run and the observers are in place, so the view appears with
  // current inputs.
  view_->appeared();
}

// Reached only between shown() and hidden(), which make and cut the connection that leads here.
void RuntimeGatewayContainerViewModel::applicationBecameActive() {
  model_->handleAppDidBecomeActive();
  view_->applicationBecameActive();
}

void RuntimeGatewayContainerViewModel::hidden() {
  if (!shown_) return;
  // Cleared before handleDisappear(), so a change the model publishes while leaving still updates
  // the views but sets off no change reaction. The observers set up in the constructor stay.
  shown_ = false;
  QObject::disconnect(activation_);
  shownObservations_.clear();
  seenSteamState_.reset();
  seenRuntimeOperation_.reset();
  model_->handleDisappear();
}

// Lists the failure alert, then the open confirmations in table order, then the account notice.
// Each map has the same seven keys, with an empty string where a dialog has no such button.
// rebuild() compares the result by value, so the same state must give an equal list.
QVariantList RuntimeGatewayContainerViewModel::presentedDialogs() const {
  const RuntimeGatewayState& s = model_->state();
  QVariantList list;
  // Needs both the flag and a failure: the flag alone has no message to show.
  if (s.failureDetailsPresented() && s.failure()) {
    QVariantMap failure;
    failure["id"] = "failure";
    failure["title"] = text(L10n::tr("Steam action failed"));
    failure["message"] = text(L10n::tr(s.failure()->message));
    failure["confirmTitle"] = text(L10n::tr("OK"));
    failure["confirmRole"] = "plain";
    failure["cancelTitle"] = QString();
    // Only a failure that offers the rebuild gets the second button, which is answered by
    // chooseDialogAlternative().
    failure["alternativeTitle"] =
        s.failure()->offersKeptEnvironmentRebuild ? text(L10n::tr("Set Up a New Environment…")) : QString();
    list.append(failure);
  }
  for (const auto& entry : kConfirmations) {
    if (!gateway::RuntimeGatewayDialogs::isPresented(s, entry.confirmation)) continue;
    const GatewayConfirmationDialog dialog = gateway::RuntimeGatewayDialogs::dialog(entry.confirmation);
    QVariantMap map;
    map["id"] = entry.id;
    map["title"] = text(titleOf(entry.confirmation, dialog));
    // In the stop-Steam dialog the message already serves as the title, so the body is the
    // informative text, or empty when there is none.
    map["message"] = text(entry.confirmation == Confirmation::stopSteamForAppleGraphicsUpdate
                              ? dialog.informativeText.value_or("")
                              : dialog.message);
    map["confirmTitle"] = text(dialog.confirmTitle);
    map["confirmRole"] = dialog.confirmRole == GatewayDialogButtonRole::destructive ? "destructive" : "plain";
    map["cancelTitle"] = text(dialog.cancelTitle);
    map["alternativeTitle"] = QString();
    list.append(map);
  }
  if (const auto notice = gateway::RuntimeGatewayDialogs::accountNotice(s)) {
    QVariantMap map;
    map["id"] = "accountNotice";
    map["title"] = text(L10n::tr(notice->title));
    map["message"] = text(L10n::tr(notice->message));
    map["confirmTitle"] = text(notice->dismissTitle);
    map["confirmRole"] = "plain";
    map["cancelTitle"] = QString();
    map["alternativeTitle"] = QString();
    list.append(map);
  }
  return list;
}

// The fixed ids are checked before the table is searched; an unknown id does nothing.
void RuntimeGatewayContainerViewModel::confirmDialog(const QString& id) {
  if (id == QLatin1String("failure")) {
    model_->set(&RuntimeGatewayState::failureDetailsPresented, false);
  } else if (id == QLatin1String("accountNotice")) {
    gateway::RuntimeGatewayDialogs::dismissAccountNotice(*model_);
  } else if (const auto confirmation = confirmationNamed(id)) {
    // The dialog must still be open in the model. Without this check a second press, or an answer
    // that arrives after the dialog has closed, would carry out the confirmed action again.
    if (gateway::RuntimeGatewayDialogs::isPresented(model_->state(), *confirmation)) {
      gateway::RuntimeGatewayDialogs::confirm(*model_, *confirmation);
    }
  }
}

// For the failure alert and the account notice, cancelling does the same as confirming, since both
// only need closing.
void RuntimeGatewayContainerViewModel::cancelDialog(const QString& id) {
  if (id == QLatin1String("failure")) {
    model_->set(&RuntimeGatewayState::failureDetailsPresented, false);
  } else if (id == QLatin1String("accountNotice")) {
    gateway::RuntimeGatewayDialogs::dismissAccountNotice(*model_);
  } else if (const auto confirmation = confirmationNamed(id)) {
    gateway::RuntimeGatewayDialogs::cancel(*model_, *confirmation);
  }
}

// A snapshot of the sheet, to be read again after emailSheetChanged(). An absent message becomes
// an empty string, and isError tells an error message from an ordinary one.
QVariantMap RuntimeGatewayContainerViewModel::emailSheet() const {
  const auto& sheet = model_->appleEmailVerification();
  return {{"presented", sheet.isPresented()},
          {"email", text(sheet.email())},
          {"isSending", sheet.isSending()},
          {"message", text(sheet.message().value_or(""))},
          {"isError", sheet.isError()}};
}

void RuntimeGatewayContainerViewModel::editEmailSheet(const QString& email) {
  // Equal text is not set again. A field that shows the sheet's value and reports its own edits
  // could otherwise keep passing the same text back and forth.
  if (email.toStdString() != model_->appleEmailVerification().email())
    model_->appleEmailVerification().setEmail(email.toStdString());
}

void RuntimeGatewayContainerViewModel::sendEmailSheet() {
  // The callback may arrive after this container has been destroyed; the QPointer is null by then
  // and the refresh is skipped.
  QPointer<RuntimeGatewayContainerViewModel> self(this);
  model_->appleEmailVerification().send([self] {
    if (self) self->model_->refreshAccountSnapshot();
  });
}

void RuntimeGatewayContainerViewModel::cancelEmailSheet() { model_->appleEmailVerification().setPresented(false); }

void RuntimeGatewayContainerViewModel::chooseDialogAlternative(const QString& id) {
  // No other dialog has an alternative button. Nothing is set up at this point: the flag raised
  // below only opens the keepEnvironment dialog, which has to be confirmed in turn.
  if (id != QLatin1String("failure")) return;
  // The alert closes, then the keep-environment dialog comes up.
  model_->set(&RuntimeGatewayState::failureDetailsPresented, false);
  model_->set(&RuntimeGatewayState::keepEnvironmentConfirmation, true);
}

}  // namespace kelmar::app
