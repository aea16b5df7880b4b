/*
 * Holds the latest snapshot of gateway values and actions and serves the window from it: the
 * selected section, the game waiting to be opened, the pending confirmations and the page models.
 * Data enters through update, which replaces both structs, reacts to what changed and emits
 * stateChanged; the library model listens to that signal and pulls its values back through the
 * link built in the constructor. User operations go the other way, from page signals or methods to
 * whichever action the latest update brought. Derived answers such as the scenario are computed
 * from a fresh view model on each read.
 */
#include "ui/gateway/SteamGatewayViewState.h"

#include <array>
#include <utility>

#include "base/Uuid.h"
#include "localization/L10n.h"
#include "ui/design/Announcements.h"
#include "ui/settings/SettingsPageModel.h"
#include "ui/library/CompatibilityAdvisoryPanelPresenter.h"
#include "ui/library/CompatibilityAdvisoryRules.h"

namespace kelmar::ui {

using core::SteamGatewaySteamState;
using Action = SteamGatewayPrimaryAction;

namespace {

// Serves both directions of the name lookup, so a new section needs one row here and a larger
// array size; without a row its name falls back to "steam".
constexpr std::array<std::pair<SteamGatewaySection, std::string_view>, 5> kSectionNames = {{
    {SteamGatewaySection::steam, "steam"},
    {SteamGatewaySection::compatibility, "compatibility"},
    {SteamGatewaySection::updates, "updates"},
    {SteamGatewaySection::diagnostics, "diagnostics"},
    {SteamGatewaySection::settings, "settings"},
}};

QString text(const std::string& value) { return QString::fromStdString(value); }
QString text(std::string_view value) { return QString::fromUtf8(value.data(), qsizetype(value.size())); }

// Zero passes as an ID, while an invalid or null value, or text such as "abc" that does not
// convert, gives no ID.
std::optional<uint64_t> appIDFrom(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  bool ok = false;
  const qulonglong id = value.toULongLong(&ok);
  if (!ok) return std::nullopt;
  return uint64_t(id);
}

// No ID becomes an invalid QVariant rather than 0, which appIDFrom would read back as an ID.
QVariant variantOf(const std::optional<uint64_t>& appID) {
  return appID ? QVariant(qulonglong(*appID)) : QVariant();
}

}  // namespace

std::string_view rawValue(SteamGatewaySection section) {
  for (const auto& [value, name] : kSectionNames) {
    if (value == section) return name;
  }
  return "steam";
}

std::optional<SteamGatewaySection> sectionFromRawValue(std::string_view name) {
  for (const auto& [value, raw] : kSectionNames) {
    if (raw == name) return value;
  }
  return std::nullopt;
}

std::string_view rawValue(SteamGatewayPrimaryAction::Kind kind) {
  switch (kind) {
    case Action::Kind::waiting: return "waiting";
    case Action::Kind::installRosetta: return "installRosetta";
    case Action::Kind::setUpApple: return "setUpApple";
    case Action::Kind::prepare: return "prepare";
    case Action::Kind::launch: return "launch";
    case Action::Kind::stop: return "stop";
    case Action::Kind::retry: return "retry";
  }
  return "waiting";
}

std::string_view rawValue(SteamGatewayScenario scenario) {
  using S = SteamGatewayScenario;
  switch (scenario) {
    case S::checkingSetup: return "checkingSetup";
    case S::rosettaMissing: return "rosettaMissing";
    case S::firstRun: return "firstRun";
    case S::needsApple: return "needsApple";
    case S::preparing: return "preparing";
    case S::ready: return "ready";
    case S::launching: return "launching";
    case S::running: return "running";
    case S::stopping: return "stopping";
    case S::needsAttention: return "needsAttention";
  }
  return "checkingSetup";
}

// The page models are wired before the first update, while inputs_ and actions_ still hold their
// defaults. The callbacks therefore capture this and look the action up when called, instead of
// copying a function that the next update would replace.
SteamGatewayViewState::SteamGatewayViewState(std::shared_ptr<GatewayReleaseNotes> releaseNotes, QObject* parent)
    : QObject(parent), home_(new HomeScreenModel(this)), releaseNotes_(std::move(releaseNotes)) {
  updates_ = new UpdatesScreenModel(
      releaseNotes_.get(),
      [this](std::optional<std::string> url, std::optional<std::string> build) {
        if (actions_.onInstallRelease) actions_.onInstallRelease(std::move(url), std::move(build));
      },
      this);
  connect(home_, &HomeScreenModel::primaryActionRequested, this, &SteamGatewayViewState::performPrimaryAction);
  connect(home_, &HomeScreenModel::stopSteamRequested, this, [this] { run(actions_.onStopSteam); });
  connect(home_, &HomeScreenModel::viewFailureDetailsRequested, this, &SteamGatewayViewState::viewFailureDetails);
  connect(home_, &HomeScreenModel::reviewFailureReportRequested, this, &SteamGatewayViewState::reviewSessionScopedReport);
  connect(home_, &HomeScreenModel::openLibraryRequested, this, [this] { openCompatibility(true); });
  connect(home_, &HomeScreenModel::openGameRequested, this, [this](quint64 appID) { openGame(uint64_t(appID)); });
  connect(home_, &HomeScreenModel::openGPTKDownloadRequested, this, &SteamGatewayViewState::openGPTKDownload);
  connect(home_, &HomeScreenModel::updateAppleGraphicsSupportRequested, this,
          &SteamGatewayViewState::updateAppleGraphicsSupport);
  highResolution_ = new HighResolutionDialogModel(this);
  connect(highResolution_, &HighResolutionDialogModel::requestChanged, this, &SteamGatewayViewState::stateChanged);
  display_ = new HighResolutionSectionModel(this);
  library_ = new CompatibilityScreenModel(this);
  CompatibilityScreenModel::GatewayLink link;
  // The two request IDs are counters: the library can tell a repeated request from an old one by
  // the changed number, even when section and selection stay the same.
  link.inputs = [this] {
    CompatibilityScreenInputs in;
    in.steamBaselineRuntime = inputs_.steamBaselineRuntime;
    in.steamState = inputs_.steamState;
    in.refreshRequestID = refreshRequestID_;
    in.rootRequestID = rootRequestID_;
    in.diagnosticsReportStateVersion = inputs_.diagnosticsReportStateVersion;
    return in;
  };
  link.pendingSelection = [this] { return pendingGameAppID_; };
  link.setPendingSelection = [this](std::optional<uint64_t> appID) {
    // Setting emits stateChanged, which calls back into the library, so an unchanged value must
    // stop here; otherwise a library that writes its selection back on that signal would loop.
    if (appID == pendingGameAppID_) return;
    pendingGameAppID_ = appID;
    emit stateChanged();
  };
  link.openSection = [this](SteamGatewaySection section) { select(section); };
  link.requestWebView2Confirmation = [this](uint64_t appID) { requestWebView2Confirmation(appID); };
  link.requestFixRelease = [this](std::function<void()> release) { requestFixRelease(std::move(release)); };
  // Read at the opening, so the actions of the latest update serve.
  link.detailServices = [this](const CompatibilityGameSummary& game) -> std::optional<GameDetailServices> {
    if (!actions_.makeGameDetailServices) return std::nullopt;
    return actions_.makeGameDetailServices(game);
  };
  // Read at each call, so the values and actions of the latest update serve.
  link.failureReports.pendingFailureReport = [this] { return inputs_.pendingFailureReport; };
  link.failureReports.onReportRun = [this](const history::LocalCompatibilityRunSession& session,
                                           const CompatibilityGameSummary& game,
                                           const std::optional<launch::LaunchSnapshot>& snapshot) {
    if (actions_.onReportRun) actions_.onReportRun(session, game, snapshot);
  };
  link.failureReports.onUpload = [this](const std::string& id) {
    if (actions_.onUploadFailureReport) actions_.onUploadFailureReport(id);
  };
  link.failureReports.onDismiss = [this](const std::string& id) {
    // Without an action the answer is false, meaning the report stays; the same holds for onFinish
    // below.
    return actions_.onDismissFailureReport && actions_.onDismissFailureReport(id);
  };
  link.failureReports.onFinish = [this](const std::string& id) {
    return actions_.onFinishFailureReport && actions_.onFinishFailureReport(id);
  };
  link.uploadState = [this] { return inputs_.diagnosticsUploadState; };
  link.reviewPresented = [this] { return inputs_.failureReportPromptPresented; };
  link.presentReview = [this] { run(actions_.onReviewFailureReport); };
  library_->setGatewayLink(std::move(link));
  // Connected after the link is set, so a notification from here finds the link in place.
  connect(this, &SteamGatewayViewState::stateChanged, library_, &CompatibilityScreenModel::gatewayChanged);
}

SteamGatewayViewState::~SteamGatewayViewState() = default;

// The order matters: the old values are saved, the new snapshot is stored, and only then do the
// reactions run, so that they use the new actions. The closing stateChanged is emitted even when
// no reaction applied, because any input may have changed.
void SteamGatewayViewState::update(SteamGatewayViewInputs inputs, SteamGatewayViewActions actions) {
  const bool first = !created_;
  created_ = true;
  // Both old values must be read before inputs_ is overwritten, or the comparisons below would
  // never see a change.
  const std::optional<uint64_t> previousRequest = inputs_.libraryGameRequest;
  const bool previousAdvanced = inputs_.advancedMode;
  inputs_ = std::move(inputs);
  actions_ = std::move(actions);
  // Advanced mode switched off leaves Diagnostics, which has no sidebar item.
  if (!first && previousAdvanced && !inputs_.advancedMode && section_ == SteamGatewaySection::diagnostics) {
    select(SteamGatewaySection::steam);
  }
  // A library request is acted on when it changes to a game, not for the value the
  // view was made with, and not when the model clears it.
  if (!first && inputs_.libraryGameRequest != previousRequest && inputs_.libraryGameRequest) {
    // For example, a request going from none to 620 stores 620, opens the library and consumes the
    // request; a later update with none is skipped. Asking for the same game again works only
    // after such a clearing, since an unchanged request is ignored.
    pendingGameAppID_ = *inputs_.libraryGameRequest;
    openCompatibility(false);
    run(actions_.onConsumeLibraryGameRequest);
  }
  // The new actions may give a different answer about the awaited confirmation, so an open overlay
  // is checked on each update.
  checkWebView2Overlay();
  // The section's switch is made once, over whatever actions the latest update brought,
  // so a check or an apply under way survives the rebuilds it causes.
  if (displaySection() == nullptr && actions_.checkHighResolutionBlock && actions_.onSetHighResolution &&
      actions_.onSetMSync) {
    using Answer = HighResolutionSwitch::BlockAnswer;
    HighResolutionSwitch::Actions a;
    a.checkBlock = [this](Answer answer) {
      // A missing action still answers, with no block, so the caller is not left waiting for a
      // reply.
      if (actions_.checkHighResolutionBlock) actions_.checkHighResolutionBlock(std::move(answer));
      else answer(std::nullopt);
    };
    a.setHighResolution = [this](bool on, Answer answer) {
      if (actions_.onSetHighResolution) actions_.onSetHighResolution(on, std::move(answer));
      else answer(std::nullopt);
    };
    a.setMSync = [this](bool on, Answer answer) {
      if (actions_.onSetMSync) actions_.onSetMSync(on, std::move(answer));
      else answer(std::nullopt);
    };
    display_->setActions(std::move(a), highResolution_);
  }
  display_->setSteamIsRunning(steamIsRunning());
  emit stateChanged();
}

// Null until update has received all three switch actions. Since the actions set on display_ stay,
// the section remains available even if a later update lacks one.
HighResolutionSectionModel* SteamGatewayViewState::displaySection() const {
  return display_->hasActions() ? display_ : nullptr;
}

// Copies the inputs into a new value on each call, so a caller needing several answers from one
// moment should keep the result.
SteamGatewayViewModel SteamGatewayViewState::viewModel() const {
  SteamGatewayViewModel value;
  value.externalReport = inputs_.externalReport;
  value.selectedGPTKAppPath = inputs_.selectedGPTKAppPath;
  value.steamBaselineRuntime = inputs_.steamBaselineRuntime;
  value.steamBaselineDoctorReport = inputs_.steamBaselineDoctorReport;
  value.steamState = inputs_.steamState;
  value.steamProcessSnapshot = inputs_.steamProcessSnapshot;
  value.runtimeOperation = inputs_.runtimeOperation;
  value.failureMessage = inputs_.failureMessage;
  value.runtimeReportsHydrated = inputs_.runtimeReportsHydrated;
  value.cachedRuntimeReady = inputs_.cachedRuntimeReady;
  value.cachedRuntimeNeedsPrepare = inputs_.cachedRuntimeNeedsPrepare;
  value.appleGraphicsMinimumSatisfied = inputs_.appleGraphicsMinimumSatisfied;
  // While a graphics update runs, componentReady and canPrepareRuntime are both false through this
  // field, so a runtime that is not ready cannot be prepared meanwhile.
  value.isImportingAppleGraphicsSupport = inputs_.isUpdatingAppleGraphicsSupport;
  value.runtimeMutationIsActive = inputs_.runtimeMutationBlocksLaunch;
  return value;
}

// The section is stored before sectionDidChange, which reads it for the title and the release
// notes. The signal is emitted even for the same section, because openCompatibility and openGame
// change request state beforehand and rely on it.
void SteamGatewayViewState::select(SteamGatewaySection section) {
  const bool changed = section != section_;
  section_ = section;
  if (changed) sectionDidChange();
  emit stateChanged();
}

// An unknown name is ignored and the current section stays.
void SteamGatewayViewState::selectSection(const QString& name) {
  if (const auto section = sectionFromRawValue(name.toStdString())) select(*section);
}

void SteamGatewayViewState::sectionDidChange() {
  // The focus stays where the change was asked (the sidebar, a link): the new page is said.
  Announcements::post(sectionTitle());
  const bool refreshed = actions_.onSectionChange ? actions_.onSectionChange() : false;
  // The Updates page asks for its notes even when the model did no refresh. Notes loaded less than
  // 30 seconds ago are kept, so moving quickly between sections does not reload them.
  if ((refreshed || section_ == SteamGatewaySection::updates) && releaseNotes_) releaseNotes_->loadIfNeeded(30.0);
}

// Going to the root drops the waiting game first, so the library does not open it again. The
// counters are raised before select, whose signal then delivers them together with the section.
void SteamGatewayViewState::openCompatibility(bool toRoot) {
  if (toRoot) {
    pendingGameAppID_.reset();
    ++rootRequestID_;
  }
  ++refreshRequestID_;
  select(SteamGatewaySection::compatibility);
}

void SteamGatewayViewState::openGame(const QVariant& steamAppID) {
  if (const auto appID = appIDFrom(steamAppID)) openGame(*appID);
}

// Leaves the root counter alone: raising it would ask the library for its root page at the same
// time as for this game.
void SteamGatewayViewState::openGame(uint64_t steamAppID) {
  pendingGameAppID_ = steamAppID;
  openCompatibility(false);
}

// A second request replaces the first, whose release then never runs. The new random ID tells the
// two confirmations apart.
void SteamGatewayViewState::requestFixRelease(std::function<void()> apply) {
  fixRelease_ = FixReleaseConfirmation{Uuid::random(), std::move(apply)};
  emit stateChanged();
}

void SteamGatewayViewState::presentHighResolutionDialog(HighResolutionDialogRequest request) {
  highResolution_->present(std::move(request));
}

// The check runs at once, so a game whose answer is not awaited clears its ID again before the
// signal and no overlay appears for it.
void SteamGatewayViewState::requestWebView2Confirmation(uint64_t steamAppID) {
  webView2AppID_ = steamAppID;
  checkWebView2Overlay();
  emit stateChanged();
}

void SteamGatewayViewState::confirmFixRelease() {
  if (!fixRelease_) return;
  // The function is moved out and the confirmation cleared before it runs. If it asks for another
  // confirmation, that one survives instead of being wiped by a reset afterwards.
  const auto apply = std::move(fixRelease_->apply);
  fixRelease_.reset();
  emit stateChanged();
  run(apply);
}

void SteamGatewayViewState::cancelFixRelease() {
  if (!fixRelease_) return;
  fixRelease_.reset();
  emit stateChanged();
}

void SteamGatewayViewState::confirmHighResolution() { highResolution_->confirm(); }
void SteamGatewayViewState::cancelHighResolution() { highResolution_->cancel(); }

// Either answer moves the transaction on, so the overlay asks again whether to stay.
void SteamGatewayViewState::confirmWebView2() {
  run(actions_.onConfirmWebView2Install);
  checkWebView2Overlay();
  emit stateChanged();
}
void SteamGatewayViewState::declineWebView2() {
  run(actions_.onDeclineWebView2Install);
  checkWebView2Overlay();
  emit stateChanged();
}

// An empty map stands for no card: no game asked about, no action, or no card from the action.
QVariantMap SteamGatewayViewState::webView2Card() const {
  if (!webView2AppID_ || !actions_.webView2ConfirmationCard) return {};
  const auto card = actions_.webView2ConfirmationCard(*webView2AppID_);
  return card ? advisoryCardContentMap(CompatibilityAdvisoryRules::cardContent(*card)) : QVariantMap();
}

// The overlay closes itself once the coordinator no longer awaits this game's answer.
void SteamGatewayViewState::checkWebView2Overlay() {
  if (!webView2AppID_) return;
  // A missing action counts as not awaiting, which closes the overlay.
  const bool awaits = actions_.webView2AwaitsConfirmation && actions_.webView2AwaitsConfirmation(*webView2AppID_);
  if (!awaits) webView2AppID_.reset();
}

// The action is worked out again at the press, not taken from what the button last showed. With
// Steam running and a failure message present the result is stop, so onStopSteam runs rather than
// onRetry.
void SteamGatewayViewState::performPrimaryAction() {
  switch (viewModel().primaryAction().kind) {
    case Action::Kind::installRosetta: run(actions_.onInstallRosetta); break;
    case Action::Kind::prepare: run(actions_.onPrepareRuntime); break;
    case Action::Kind::launch: run(actions_.onLaunchSteam); break;
    case Action::Kind::stop: run(actions_.onStopSteam); break;
    case Action::Kind::retry: run(actions_.onRetry); break;
    // Neither kind has an action to run here, so a press changes nothing.
    case Action::Kind::setUpApple:
    case Action::Kind::waiting: break;
  }
}

void SteamGatewayViewState::refresh() { run(actions_.onRefresh); }
void SteamGatewayViewState::openGPTKDownload() { run(actions_.onOpenGPTKDownload); }
void SteamGatewayViewState::updateAppleGraphicsSupport() { run(actions_.onUpdateAppleGraphicsSupport); }
void SteamGatewayViewState::viewFailureDetails() { run(actions_.onViewFailureDetails); }
void SteamGatewayViewState::reviewSessionScopedReport() { run(actions_.onReviewSessionScopedReport); }
void SteamGatewayViewState::launchSteam() { run(actions_.onLaunchSteam); }
void SteamGatewayViewState::createDiagnosticsPackage() { run(actions_.onCreateDiagnosticsPackage); }
void SteamGatewayViewState::revealDiagnosticsPackage() { run(actions_.onRevealDiagnosticsPackage); }
void SteamGatewayViewState::removeSteamRuntime() { run(actions_.onRemoveSteamRuntime); }
void SteamGatewayViewState::removeAppleGraphicsSupport() { run(actions_.onRemoveAppleGraphicsSupport); }
void SteamGatewayViewState::retryComponentUpdate() {
  // The offer is tested again at the call, since Steam may have left the stopped state after the
  // button was drawn.
  if (retryComponentUpdateOffered()) run(actions_.onRetryComponentUpdate);
}
void SteamGatewayViewState::verifyEmail() { run(actions_.onVerifyEmail); }
void SteamGatewayViewState::signOut() { run(actions_.onSignOut); }

void SteamGatewayViewState::appeared() {
  // Without a maximum age, notes already loaded for the interface language are kept however old
  // they are.
  if (releaseNotes_) releaseNotes_->loadIfNeeded(std::nullopt);
}

void SteamGatewayViewState::applicationBecameActive() {
  // Returning to the application reloads notes only once they are an hour old: 3600 seconds,
  // against 30 on a section change.
  if (releaseNotes_) releaseNotes_->loadIfNeeded(3600.0);
}

void SteamGatewayViewState::updaterChanged() {
  if (releaseNotes_) releaseNotes_->refresh();
}

QString SteamGatewayViewState::selectedSection() const { return text(rawValue(section_)); }
QString SteamGatewayViewState::sectionTitle() const { return text(SteamGatewaySections::title(section_)); }

// Only the Steam section has a breadcrumb; the others get an empty string.
QString SteamGatewayViewState::breadcrumb() const {
  if (section_ != SteamGatewaySection::steam) return {};
  return text(SteamGatewayScenarios::breadcrumb(viewModel().scenario()));
}

bool SteamGatewayViewState::showsDiagnose() const {
  return inputs_.advancedMode && section_ != SteamGatewaySection::diagnostics;
}

// Nothing is stored here: inputs_.advancedMode keeps its old value until the model answers with an
// update, which also handles leaving Diagnostics.
void SteamGatewayViewState::setAdvancedMode(bool on) {
  if (actions_.setAdvancedMode) actions_.setAdvancedMode(on);
}

QString SteamGatewayViewState::scenario() const { return text(rawValue(viewModel().scenario())); }
QString SteamGatewayViewState::primaryActionKind() const { return text(rawValue(viewModel().primaryAction().kind)); }
QString SteamGatewayViewState::primaryActionTitle() const { return text(viewModel().primaryAction().title()); }
QString SteamGatewayViewState::steamState() const { return text(ui::rawValue(inputs_.steamState)); }
// No failure and an empty failure message both read as an empty string here, while the scenario
// treats a present but empty message as a failure.
QString SteamGatewayViewState::failureMessage() const { return text(inputs_.failureMessage.value_or("")); }

QString SteamGatewayViewState::accountName() const {
  const auto* profile = inputs_.accountSnapshot.profile();
  return profile ? text(profile->name) : QString();
}

// Invalid when the account snapshot has no profile, so its absence differs from a profile with
// empty fields.
QVariant SteamGatewayViewState::accountProfile() const {
  const auto* profile = inputs_.accountSnapshot.profile();
  return profile ? QVariant(SettingsPageModel::profile(*profile)) : QVariant();
}

bool SteamGatewayViewState::retryComponentUpdateOffered() const {
  return inputs_.steamState == SteamGatewaySteamState::stopped && bool(actions_.onRetryComponentUpdate);
}

QVariant SteamGatewayViewState::pendingGameAppID() const { return variantOf(pendingGameAppID_); }

// A value that is no ID clears the selection. An equal value emits nothing, for the same reason as
// in the library link's setter.
void SteamGatewayViewState::setPendingGameAppID(const QVariant& value) {
  const auto appID = appIDFrom(value);
  if (appID == pendingGameAppID_) return;
  pendingGameAppID_ = appID;
  emit stateChanged();
}

QVariant SteamGatewayViewState::webView2ConfirmationAppID() const { return variantOf(webView2AppID_); }

}  // namespace kelmar::ui
