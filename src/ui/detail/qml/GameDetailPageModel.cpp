/*
 * New inputs arrive in setInputs and changes of the observed objects in refresh; both end up in
 * rebuild, which computes the whole view map again and resets the run list with it. Two background
 * reads, the folder check and the DLSS scan, answer later and call rebuild themselves. Each
 * carries a generation number, so an answer overtaken by a newer request is dropped. The user's
 * choices on the settings rows go out through callbacks and are not stored here: the page shows
 * them once the owner passes changed inputs.
 */
#include "GameDetailPageModel.h"

#include "history/LocalCompatibilityRunSessionVerdicts.h"
#include "localization/L10n.h"
#include "ui/design/KelmarIcons.h"
#include "ui/diagnostics/DiagnosticsModelSupport.h"
#include "ui/detail/GameDetailRowRules.h"
#include "ui/detail/GameFolderOpening.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// The names the reportState role hands to QML. A value outside the enumerators falls through the
// switch and reads as unavailable.
QString reportStateName(CompatibilityRunReportState state) {
  switch (state) {
    case CompatibilityRunReportState::unavailable: return QStringLiteral("unavailable");
    case CompatibilityRunReportState::preparing: return QStringLiteral("preparing");
    case CompatibilityRunReportState::ready: return QStringLiteral("ready");
    case CompatibilityRunReportState::uploaded: return QStringLiteral("uploaded");
  }
  return QStringLiteral("unavailable");
}

QString fillName(LaunchProgressFillKind kind) {
  switch (kind) {
    case LaunchProgressFillKind::determinate: return QStringLiteral("determinate");
    case LaunchProgressFillKind::stalled: return QStringLiteral("stalled");
    case LaunchProgressFillKind::indeterminate: return QStringLiteral("indeterminate");
    case LaunchProgressFillKind::complete: return QStringLiteral("complete");
    case LaunchProgressFillKind::failed: return QStringLiteral("failed");
  }
  return QStringLiteral("indeterminate");
}

QVariantMap buttonMap(const LaunchBannerRules::Button& button) {
  // A button without an action is the cancel button, so every read of button.action below has to
  // stay behind this test.
  const bool cancel = !button.action;
  return {{QStringLiteral("kind"), cancel ? QStringLiteral("cancel") : q(std::string(button.action->id()))},
          {QStringLiteral("title"), cancel ? q(L10n::tr("Cancel")) : q(button.action->label)},
          {QStringLiteral("icon"), !cancel && button.action->icon ? q(std::string(iconKindName(*button.action->icon))) : QString()},
          {QStringLiteral("variant"), q(button.variant)},
          {QStringLiteral("isDisabled"), !button.isEnabled},
          {QStringLiteral("showsProgress"), button.showsProgress}};
}

QVariantList texts(const std::vector<std::string>& keys) {
  QVariantList out;
  for (const auto& key : keys) out.push_back(q(L10n::tr(key)));
  return out;
}

}  // namespace

// ---- runs --------------------------------------------------------------------------

int GameDetailRunsModel::rowCount(const QModelIndex& parent) const {
  // The list is flat, so a valid parent has no children. Without inputs or a game it is empty.
  if (parent.isValid() || !inputs_ || !inputs_->game) return 0;
  return int(inputs_->game->runs().size());
}

// Null for a row out of range or when no game is set. The pointer leads into the current inputs,
// so don't keep it past the next setInputs.
const history::LocalCompatibilityRunSession* GameDetailRunsModel::session(int row) const {
  if (!inputs_ || !inputs_->game || row < 0 || row >= int(inputs_->game->runs().size())) return nullptr;
  return &inputs_->game->runs()[size_t(row)];
}

QVariant GameDetailRunsModel::data(const QModelIndex& index, int role) const {
  const auto* s = session(index.row());
  if (!s) return {};
  namespace Row = CompatibilityRunRowRules;
  // A lambda, so that the report state is worked out just for the two roles that need it, tinted
  // and reportState. It may dereference inputs_->game because session() has already returned a
  // row.
  const auto state = [&] {
    return CompatibilityReportPresentation::detailReportState(*s, *inputs_->game, inputs_->reportDedupeKeys,
                                                              inputs_->preparingReportDedupeKey, inputs_->linkedLaunchSnapshots);
  };
  switch (role) {
    case dateLabel: return q(Row::dateLabel(*s, dates_));
    case durationLabel: return q(Row::durationLabel(*s));
    case resultLabel: return q(L10n::tr(CompatibilityReportPresentation::runResultLabel(*s, *inputs_->game, inputs_->steamState)));
    case dotColor: return q(Row::statusDotColor(*s, inputs_->steamState));
    case textColor: return q(Row::statusTextColor(*s));
    case tinted: return Row::hasFailureTint(*s, state());
    case highResolution: return Row::highResolution(*s);
    case msync: return Row::msync(*s);
    case reportState: return reportStateName(state());
    case sessionID: return q(s->id);
    default: return {};
  }
}

QHash<int, QByteArray> GameDetailRunsModel::roleNames() const {
  return {{dateLabel, "dateLabel"}, {durationLabel, "durationLabel"}, {resultLabel, "resultLabel"},
          {dotColor, "dotColor"},   {textColor, "textColor"},         {tinted, "tinted"},
          {highResolution, "highResolution"}, {msync, "msync"},      {reportState, "reportState"},
          {sessionID, "sessionID"}};
}

// The inputs are borrowed, not copied: the page passes the address of its own member, or null to
// empty the list. The full reset makes views discard their rows and ask again.
void GameDetailRunsModel::reset(const GameDetailPageInputs* inputs, DetailDateEnvironment dates) {
  beginResetModel();
  inputs_ = inputs;
  dates_ = std::move(dates);
  endResetModel();
}

// ---- page --------------------------------------------------------------------------

GameDetailPageModel::GameDetailPageModel(DetailPlayFlow& launch, DetailWebView2Installer& webView2,
                                         GameDetailPageCallbacks callbacks, QObject* parent)
    : QObject(parent), launch_(launch), webView2_(webView2), callbacks_(std::move(callbacks)), runs_(this) {
  // The Play flow's own look interval: a game that ends between two looks is found in
  // Steam's log instead, as soon as the flow could have seen it.
  runImports_.setInterval(2000);
  // A tick just asks for an import. The runs it finds come back through setInputs, which hands
  // them to actions_->runsImported.
  connect(&runImports_, &QTimer::timeout, this, [this] {
    if (callbacks_.onImportRuns) callbacks_.onImportRuns();
  });
}

// The labels already in the view were made with the old calendar, hence the rebuild.
void GameDetailPageModel::setDateEnvironmentForTesting(DetailDateEnvironment dates) {
  dates_ = std::move(dates);
  rebuild();
}

void GameDetailPageModel::setInputs(GameDetailPageInputs inputs) {
  const bool first = !hasInputs_;
  // Compared here because inputs_ is overwritten below. The first inputs count as a change even
  // when they request no launch, so runAutoLaunch is called for them too.
  const bool autoLaunchChanged = first || inputs.autoLaunchRequested != inputs_.autoLaunchRequested;
  const std::uint64_t appID = inputs.game ? inputs.game->steamAppID() : 0;
  // actions_ is kept while the app ID stays the same, so what it tracks survives updates of the
  // same game. Another ID replaces it. The ID is 0 without a game, and the first call creates the
  // object even then, so actions_ is set from here on.
  if (!actions_ || (inputs_.game ? inputs_.game->steamAppID() : 0) != appID) {
    GameDetailLaunchActions::Callbacks c{callbacks_.onLaunchAction, callbacks_.onRequestWebView2Confirmation,
                                         callbacks_.onRunFinished, callbacks_.onConsumeAutoLaunch,
                                         callbacks_.advisoryPanelShowsWebView2Install};
    actions_ = std::make_unique<GameDetailLaunchActions>(appID, launch_, webView2_, std::move(c));
  }
  inputs_ = std::move(inputs);
  hasInputs_ = true;
  // Filled once. If the phase moves between two refreshes and setInputs runs in between, the old
  // value must stay here, or refresh() would see no difference and never report the change to
  // actions_.
  if (!lastPhase_) lastPhase_ = launch_.phase();
  startFolderCheck();
  // Has to come before rebuild: for a changed game it clears the old scan, which would otherwise
  // decide the new game's MetalFX row.
  startDLSSScan();
  rebuild();
  if (autoLaunchChanged) actions_->runAutoLaunch(inputs_.autoLaunchRequested, inputs_.backendPlan);
  if (inputs_.game) actions_->runsImported(inputs_.game->runs());
  // Comes last, because the launch and the runs handed over just above can change whether a run is
  // still awaited.
  followRunWait();
}

void GameDetailPageModel::followRunWait() {
  const bool waiting = actions_ && actions_->awaitsRun();
  // Starting an active QTimer restarts its interval. Without the isActive test, refreshes arriving
  // every 500 ms would keep pushing the 2000 ms tick back and no import would happen.
  if (waiting && !runImports_.isActive()) runImports_.start();
  if (!waiting) runImports_.stop();
}

void GameDetailPageModel::refresh() {
  // Before the first setInputs there is nothing to report to or show.
  if (!actions_) return;
  // Only changes of the phase count, never its first value.
  const GamePlayPhase phase = launch_.phase();
  if (lastPhase_ && !(*lastPhase_ == phase)) {
    const GamePlayPhase previous = *lastPhase_;
    // Recorded before the call, so that a refresh() reached from playPhaseChanged doesn't report
    // the same change twice.
    lastPhase_ = phase;
    actions_->playPhaseChanged(previous, phase);
  } else {
    lastPhase_ = phase;
  }
  // Runs even when the phase is unchanged, since the WebView2 installer may be what changed.
  rebuild();
  followRunWait();
}

void GameDetailPageModel::startFolderCheck() {
  std::optional<std::filesystem::path> identity;
  if (inputs_.game && inputs_.game->installedGame()) identity = inputs_.game->installedGame()->installationURL();
  // Generation 0 means that no check has run yet. The first call therefore goes ahead even without
  // an install folder, where identity and folderIdentity_ are both empty and would compare equal.
  if (folderGeneration_ != 0 && identity == folderIdentity_) return;
  folderIdentity_ = identity;
  // Example: folder A starts check 1, then folder B starts check 2. When A's answer arrives, it
  // carries 1 while folderGeneration_ is 2, so it is dropped whichever of them finishes first.
  const std::uint64_t generation = ++folderGeneration_;
  // The file system is never asked on the main thread; a stale answer is dropped.
  DiagnosticsModelSupport::readOffMainThread(
      DiagnosticsModelSupport::threadPool(), this, [identity] { return GameFolderOpening::resolveGameFolder(identity); },
      [generation](GameDetailPageModel& page, std::optional<std::filesystem::path> folder) {
        if (page.folderGeneration_ != generation) return;
        page.gameFolder_ = std::move(folder);
        // The view is rebuilt before the signal, so a listener already finds hasFolder up to date.
        page.rebuild();
        emit page.gameFolderResolved();
      });
}

void GameDetailPageModel::setDLSSScanner(DLSSScanner scanner) {
  dlssScanner_ = std::move(scanner);
  // Forgetting the identity makes startDLSSScan go past its same-game test, so the new scanner is
  // asked about the game already shown. Before the first inputs nothing starts; setInputs does it
  // then.
  dlssIdentity_.reset();
  if (hasInputs_) {
    startDLSSScan();
    rebuild();
  }
}

void GameDetailPageModel::startDLSSScan() {
  std::optional<library::SteamInstalledGame> identity;
  if (inputs_.game) identity = inputs_.game->installedGame();
  // dlssIdentity_ has two levels. An empty outer optional means nothing has been asked yet; an
  // empty inner one means it was asked while no installed game was set. Comparing the inner value
  // keeps repeated updates of the same game from scanning again.
  if (dlssIdentity_ && *dlssIdentity_ == identity) return;
  dlssIdentity_ = identity;
  dlssScan_.reset();
  // Raised before the early return below, so a scan still running for the previous game is dropped
  // even when no new one starts. In that case dlssScanFinished is not emitted.
  const std::uint64_t generation = ++dlssGeneration_;
  if (!identity || !dlssScanner_) return;
  // The scan reads the game's folder and the plan store: never on the main thread.
  DiagnosticsModelSupport::readOffMainThread(
      DiagnosticsModelSupport::threadPool(), this, [scanner = dlssScanner_, game = *identity] { return scanner(game); },
      [generation](GameDetailPageModel& page, std::optional<graphics::plans::GraphicsBackendPlan::DLSSScan> scan) {
        if (page.dlssGeneration_ != generation) return;
        page.dlssScan_ = std::move(scan);
        page.rebuild();
        emit page.dlssScanFinished();
      });
}

// Used both to draw the row and to check a flip of its switch, so the two follow the same rules.
// While the scan is running dlssScan_ is empty, so a game with MetalFX off gets its row with the
// rebuild that follows the answer.
std::optional<GameMetalFXRow::Presentation> GameDetailPageModel::metalFXPresentation() const {
  if (!inputs_.backendPlan || !inputs_.game) return std::nullopt;
  const bool running = GameDetailPageRules::isGameRunning(launch_.phase(), inputs_.steamState, *inputs_.game);
  return GameMetalFXRow::presentation(*inputs_.backendPlan, dlssScan_, running);
}

std::optional<GameGraphicsBackendRow::Control> GameDetailPageModel::backendControl() const {
  if (!inputs_.backendPlan) return std::nullopt;
  return GameGraphicsBackendRow::control(*inputs_.backendPlan, inputs_.isApplyingBackend,
                                         webView2_.rendersThroughWebView2(*inputs_.backendPlan));
}

void GameDetailPageModel::rebuild() {
  QVariantMap v;
  // Without a game the view becomes an empty map and the list is cut off from the inputs, so
  // nothing of the previous game stays on the page.
  if (!inputs_.game || !actions_) {
    view_ = v;
    runs_.reset(nullptr, dates_);
    emit viewChanged();
    return;
  }
  const auto& game = *inputs_.game;
  const bool hasPlan = inputs_.backendPlan.has_value();
  const auto launch = actions_->launchPresentation();
  // Readiness is asked of a plan; without one the page goes on as if WebView2 were not required.
  const auto readiness = hasPlan ? webView2_.readiness(*inputs_.backendPlan) : webview2::WebView2Readiness::notRequired;
  const bool running = GameDetailPageRules::isGameRunning(launch_.phase(), inputs_.steamState, game);

  // Banner.
  QVariantMap banner;
  banner[QStringLiteral("name")] = q(game.name());
  banner[QStringLiteral("status")] = int(game.status());
  const auto artwork = game.detailArtworkURL() ? game.detailArtworkURL() : game.artworkURL();
  banner[QStringLiteral("artwork")] = artwork ? q(artwork->string()) : QString();
  banner[QStringLiteral("hasFolder")] = gameFolder_.has_value();
  banner[QStringLiteral("statusLabel")] = launch.statusLabel ? q(*launch.statusLabel) : QString();
  const auto pill = LaunchBannerRules::pillColors(launch.tone);
  banner[QStringLiteral("pill")] = QVariantMap{{QStringLiteral("fill"), q(pill.fill)},
                                               {QStringLiteral("border"), q(pill.border)},
                                               {QStringLiteral("text"), q(pill.text)}};
  banner[QStringLiteral("showsDot")] = launch.statusIndicator == GameLaunchPresentation::StatusIndicator::dot;
  // Fills in when there is no status label, so the banner carries a launch status or the last test
  // summary, not both.
  banner[QStringLiteral("timestamp")] =
      launch.statusLabel ? QString() : q(GameDetailPageRules::lastTestSummary(game, dates_));
  const auto summary = GameDetailPageRules::headerSummary(hasPlan, launch, readiness);
  banner[QStringLiteral("headerSummary")] = summary ? q(*summary) : QString();
  banner[QStringLiteral("hasProgress")] = launch.progress.has_value();
  if (launch.progress) {
    banner[QStringLiteral("progressFill")] = fillName(launch.progress->kind);
    banner[QStringLiteral("progressFraction")] = launch.progress->fraction;
  }
  // Needs the progress as well as its label: a label alone would be text without a bar.
  banner[QStringLiteral("progressLabel")] = launch.progressLabel && launch.progress ? q(*launch.progressLabel) : QString();
  QVariantList buttons;
  // No plan means no buttons, whatever the launch presentation offers.
  if (hasPlan && !LaunchBannerRules::isEmpty(launch))
    for (const auto& b : LaunchBannerRules::buttons(launch)) buttons.push_back(buttonMap(b));
  banner[QStringLiteral("actions")] = buttons;
  v[QStringLiteral("banner")] = banner;

  v[QStringLiteral("statusSummary")] = q(L10n::tr(GameDetailPageRules::statusSummary(game)));

  // Settings rows, each with whether a divider stands before it.
  const auto control = backendControl();
  GameDetailPageRules::SettingsRows shown;
  shown.backend = control.has_value();
  const auto metalFX = metalFXPresentation();
  shown.metalFX = metalFX.has_value();
  shown.recipe = inputs_.recipePresentation.has_value();
  shown.runtimeProfile = inputs_.runtimeProfilePresentation.has_value();
  QVariantList rows;
  // The branches below dereference control, metalFX and the two presentations without a test. They
  // rely on shown() naming a row only if its flag was set above.
  for (const auto& [name, divided] : shown.shown()) {
    QVariantMap row{{QStringLiteral("kind"), q(name)}, {QStringLiteral("divided"), divided}};
    if (name == "backend") {
      const auto p = GameGraphicsBackendRow::presentation(*control, running);
      row[QStringLiteral("dot")] = p.isSwitchable ? QStringLiteral("accent") : QStringLiteral("lineStrong");
      row[QStringLiteral("title")] = q(L10n::tr("Graphics backend"));
      const auto line = GameGraphicsBackendRow::detailLine(p);
      row[QStringLiteral("details")] = line ? QVariantList{q(*line)} : QVariantList{};
      // Both parts are needed, because selectBackend ignores a choice when the control is not a
      // selector.
      row[QStringLiteral("switchable")] = p.isSwitchable && control->kind == GameGraphicsBackendRow::Control::Kind::selector;
      row[QStringLiteral("value")] = q(L10n::tr(p.value));
      row[QStringLiteral("leftTitle")] = q(p.leftTitle ? *p.leftTitle : p.value);
      // Two-way: any choice other than dxmt is shown as d3dMetal. selectBackend accepts these same
      // two strings.
      row[QStringLiteral("selected")] =
          control->selected == GameGraphicsBackendRow::Choice::dxmt ? QStringLiteral("dxmt") : QStringLiteral("d3dMetal");
      row[QStringLiteral("applying")] = control->isApplying;
    } else if (name == "metalFX") {
      // The dot tells whether MetalFX can serve the game, not whether it is on.
      row[QStringLiteral("dot")] = metalFX->isAvailable ? QStringLiteral("accent") : QStringLiteral("lineStrong");
      row[QStringLiteral("title")] = q(L10n::tr("DLSS Super Resolution (MetalFX)"));
      row[QStringLiteral("details")] = metalFX->detail ? QVariantList{q(L10n::tr(*metalFX->detail))} : QVariantList{};
      row[QStringLiteral("switchOn")] = metalFX->isOn;
      // The same flag as for the backend row. setMetalFX refuses a flip while it is set.
      row[QStringLiteral("applying")] = inputs_.isApplyingBackend;
    } else if (name == "recipe") {
      const auto r = CompatibilityRecipeStatusRow::view(inputs_.recipePresentation->state, inputs_.recipeEnabledTarget);
      row[QStringLiteral("dot")] = q(r.dot);
      row[QStringLiteral("title")] = q(L10n::tr("Automatic compatibility fix"));
      row[QStringLiteral("details")] = QVariantList{q(L10n::tr(r.detail))};
      row[QStringLiteral("switchOn")] = r.switchOn;
    } else {
      // This last branch takes every name not matched above, so a new kind of row needs its own
      // branch before it.
      const auto r = CompatibilityRuntimeProfileRow::view(*inputs_.runtimeProfilePresentation);
      row[QStringLiteral("dot")] = q(r.dot);
      row[QStringLiteral("title")] = q(L10n::tr("Kelmar compatibility fix"));
      row[QStringLiteral("details")] = texts(r.details);
      row[QStringLiteral("pill")] = QVariantMap{{QStringLiteral("text"), q(L10n::tr(r.pill))},
                                                {QStringLiteral("ink"), q(r.pillText)},
                                                {QStringLiteral("fill"), q(r.pillFill)},
                                                {QStringLiteral("border"), q(r.pillBorder)}};
      row[QStringLiteral("showsSwitch")] = r.showsSwitch;
      row[QStringLiteral("switchOn")] = r.switchOn;
      QVariantList profileButtons;
      for (const auto& b : r.buttons) {
        // These strings come back through runtimeProfileAction, which parses the same four names;
        // change both together. A kind not listed leaves the string empty, and an empty string
        // does nothing there.
        QString kind;
        switch (b.action.kind) {
          case CompatibilityRuntimeProfilePresentation::Action::Kind::setAutomatic: kind = QStringLiteral("setAutomatic"); break;
          case CompatibilityRuntimeProfilePresentation::Action::Kind::restoreBundled: kind = QStringLiteral("restoreBundled"); break;
          case CompatibilityRuntimeProfilePresentation::Action::Kind::openSteam: kind = QStringLiteral("openSteam"); break;
          case CompatibilityRuntimeProfilePresentation::Action::Kind::keepCurrentLaunchOptions:
            kind = QStringLiteral("keepCurrentLaunchOptions");
            break;
        }
        profileButtons.push_back(QVariantMap{{QStringLiteral("title"), q(b.title)},
                                             {QStringLiteral("kind"), kind},
                                             {QStringLiteral("variant"), q(b.variant)}});
      }
      row[QStringLiteral("buttons")] = profileButtons;
    }
    rows.push_back(row);
  }
  v[QStringLiteral("rows")] = rows;

  v[QStringLiteral("showsGraphicsFact")] = GameDetailPageRules::showsGraphicsFact(hasPlan, control);
  v[QStringLiteral("graphicsFact")] = q(GameBackendFact::label(inputs_.observedBackend, !game.runs().empty()));
  v[QStringLiteral("steamIsRunning")] = inputs_.steamState == core::SteamGatewaySteamState::running;
  v[QStringLiteral("reportableRuns")] = QString::number(CompatibilityReportPresentation::reportableSessionCount(
      game, inputs_.reportDedupeKeys, inputs_.linkedLaunchSnapshots));
  v[QStringLiteral("runCount")] = int(game.runs().size());
  view_ = v;
  // The map and the list are both replaced before viewChanged, so a handler that reads either one
  // sees the same inputs.
  runs_.reset(&inputs_, dates_);
  emit viewChanged();
}

void GameDetailPageModel::close() {
  if (callbacks_.onClose) callbacks_.onClose();
}

void GameDetailPageModel::bannerAction(const QString& kind) {
  const auto parsed = GameLaunchActionKinds::fromRawValue(kind.toStdString());
  // An unknown kind is ignored, as is a click before the first inputs.
  if (!parsed || !actions_) return;
  actions_->bannerAction(*parsed, inputs_.backendPlan);
  // The action may change what launchPresentation returns, so the banner is made again at once
  // instead of waiting for refresh().
  rebuild();
}

void GameDetailPageModel::bannerCancel() {
  if (!actions_) return;
  actions_->bannerCancel();
  rebuild();
}

bool GameDetailPageModel::openGameFolder() {
  // False until the folder check has found a folder, which matches hasFolder in the banner.
  if (!gameFolder_) return false;
  return GameFolderOpening::openGameFolder(*gameFolder_);
}

void GameDetailPageModel::selectBackend(const QString& choice) {
  // Worked out again from the current inputs instead of read from the view, so a click is judged
  // by the plan as it is now.
  const auto control = backendControl();
  if (!control || control->kind != GameGraphicsBackendRow::Control::Kind::selector) return;
  // Only the two segments' names count: anything else would read as "not DXMT".
  if (choice != QStringLiteral("dxmt") && choice != QStringLiteral("d3dMetal")) return;
  const auto picked = choice == QStringLiteral("dxmt") ? GameGraphicsBackendRow::Choice::dxmt
                                                       : GameGraphicsBackendRow::Choice::d3dMetal;
  // Writing the selected segment again does nothing.
  if (picked == control->selected || control->isApplying) return;
  if (callbacks_.onUseDXMT) callbacks_.onUseDXMT(picked == GameGraphicsBackendRow::Choice::dxmt);
}

void GameDetailPageModel::setMetalFX(bool enabled) {
  const auto metalFX = metalFXPresentation();
  // A hidden row, an unchanged value and a running backend change all stop here. With the row on,
  // setMetalFX(true) does nothing and setMetalFX(false) goes to the owner.
  if (!metalFX || metalFX->isOn == enabled || inputs_.isApplyingBackend) return;
  if (callbacks_.onSetMetalFX) callbacks_.onSetMetalFX(enabled);
}

void GameDetailPageModel::setRecipeEnabled(bool enabled) {
  if (callbacks_.onRecipeEnabledChange) callbacks_.onRecipeEnabledChange(enabled);
}

void GameDetailPageModel::runtimeProfileAction(const QString& kind, bool enabled) {
  using A = CompatibilityRuntimeProfilePresentation::Action;
  std::optional<A::Kind> parsed;
  if (kind == QStringLiteral("setAutomatic")) parsed = A::Kind::setAutomatic;
  else if (kind == QStringLiteral("restoreBundled")) parsed = A::Kind::restoreBundled;
  else if (kind == QStringLiteral("openSteam")) parsed = A::Kind::openSteam;
  else if (kind == QStringLiteral("keepCurrentLaunchOptions")) parsed = A::Kind::keepCurrentLaunchOptions;
  // enabled has a meaning for setAutomatic alone. For the other kinds it is forced to false, so
  // ("openSteam", true) reaches the owner as openSteam with false. An unknown kind leaves parsed
  // empty and is ignored.
  if (parsed && callbacks_.onRuntimeProfileAction)
    callbacks_.onRuntimeProfileAction(A{*parsed, *parsed == A::Kind::setAutomatic && enabled});
}

void GameDetailPageModel::reportRun(int row) {
  // A row number out of range gives null. A session also proves that inputs_.game is set, which
  // the state lookup below depends on.
  const auto* s = runs_.session(row);
  if (!s || !callbacks_.onReportRun) return;
  // Only a row whose state is ready reports.
  const auto state = CompatibilityReportPresentation::detailReportState(
      *s, *inputs_.game, inputs_.reportDedupeKeys, inputs_.preparingReportDedupeKey, inputs_.linkedLaunchSnapshots);
  if (state == CompatibilityRunReportState::ready) callbacks_.onReportRun(*s);
}

void GameDetailPageModel::openSettings() {
  if (callbacks_.onOpenSettings) callbacks_.onOpenSettings();
}

}  // namespace kelmar::ui
