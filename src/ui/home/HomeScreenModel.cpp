/*
 * Holds the inputs from the gateway together with the page's own values and turns them into one
 * map that the page binds to. Each change of inputs, motion setting or recent games ends in
 * rebuild(), which computes the whole map and signals only when it differs or the games were set.
 * Presses and links come back as calls, which are checked against the current inputs before a
 * signal or a platform call goes out. The recent games are read straight from their model and are
 * not part of the map.
 */
#include "ui/home/HomeScreenModel.h"

#include <QStandardPaths>

#include "localization/L10n.h"
#include "platform/Workspace.h"
#include "ui/home/HomeComponents.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {
namespace {

namespace P = HomePresentation;

QString q(const std::string& text) { return QString::fromStdString(text); }

// These strings are what the page compares against, so renaming one means changing the page too.
QString actionName(SteamGatewayPrimaryAction::Kind kind) {
  using K = SteamGatewayPrimaryAction::Kind;
  switch (kind) {
    case K::waiting: return QStringLiteral("waiting");
    case K::installRosetta: return QStringLiteral("installRosetta");
    case K::setUpApple: return QStringLiteral("setUpApple");
    case K::prepare: return QStringLiteral("prepare");
    case K::launch: return QStringLiteral("launch");
    case K::stop: return QStringLiteral("stop");
    case K::retry: return QStringLiteral("retry");
  }
  return {};
}

QString ringName(TolmRingState::Kind kind) {
  using K = TolmRingState::Kind;
  switch (kind) {
    case K::progressing: return QStringLiteral("progressing");
    case K::idle: return QStringLiteral("idle");
    case K::live: return QStringLiteral("live");
    case K::attention: return QStringLiteral("attention");
    case K::dormant: return QStringLiteral("dormant");
  }
  return {};
}

// The guide counts as done while the status line is of the installing kind.
bool appleSourceFound(const HomeScreenInputs& in) {
  return AppleGraphicsSetupStatus::kind(in.appleGraphicsSupportState, in.isUpdatingAppleGraphicsSupport) ==
         AppleGraphicsSetupStatus::Kind::installing;
}

}  // namespace

HomeScreenModel::HomeScreenModel(QObject* parent) : QObject(parent) {
  // Empty seams install the platform defaults, and the rebuild fills the map, so the page has
  // complete values before the first inputs arrive.
  setSeams({});
  rebuild();
}

HomeScreenModel::~HomeScreenModel() = default;

// Each seam left empty falls back to the platform's, so the methods below can call all three
// without a check. Passing seams again replaces the whole set, defaults included.
void HomeScreenModel::setSeams(Seams seams) {
  seams_ = std::move(seams);
  if (!seams_.openFolder)
    seams_.openFolder = [](const std::filesystem::path& path) { return platform::Workspace::shared().openFolder(path); };
  if (!seams_.openURL) seams_.openURL = [](const std::string& url) { return platform::Workspace::shared().openURL(url); };
  if (!seams_.downloadsFolder) {
    seams_.downloadsFolder = []() -> std::optional<std::filesystem::path> {
      const QStringList folders = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
      // The system may name no download folder; the caller then gets no path instead of an empty
      // one.
      if (folders.isEmpty()) return std::nullopt;
      return std::filesystem::path(folders.front().toStdString());
    };
  }
}

void HomeScreenModel::setRecentGamesModel(std::unique_ptr<HomeRecentGamesModel> model) {
  recentGames_ = std::move(model);
  // Drops the old observer first, so passing null also ends the refreshes on saved records.
  recordsSaved_.reset();
  if (recentGames_) {
    // The callback may capture this because the games model is owned here.
    recentGames_->setOnGamesChanged([this] { recentGamesChanged(); });
    recordsSaved_ = platform::NotificationCenter::defaultCenter().addObserver(
        history::LocalCompatibilityStore::recordsDidSaveNotification,
        [this](const platform::Notification&) { refreshRecentGames(); });
  }
  // Publishes the new model's current list, or clears the names when there is no model. Nothing is
  // loaded yet; that waits for the page to appear, for saved records or for a change of the
  // running state.
  recentGamesChanged();
}

void HomeScreenModel::setInputs(HomeScreenInputs inputs) {
  // The old values are read before inputs_ is replaced below, since the flags depend on the step
  // from old to new.
  const bool wasRunning = inputs_.scenario == SteamGatewayScenario::running;
  const bool wasUpdating = inputs_.isUpdatingAppleGraphicsSupport;
  const bool wasReady = P::appleStepReady(inputs_);
  const bool hadInputs = haveInputs_;
  // The page's own values stay the page's.
  inputs.recentGameNames = std::move(inputs_.recentGameNames);
  inputs.reduceMotion = inputs_.reduceMotion;
  inputs_ = std::move(inputs);
  haveInputs_ = true;
  // Only changes seen while the page is shown set the flags, never the first values.
  if (hadInputs) {
    const bool ready = P::appleStepReady(inputs_);
    // An update that was under way has ended. The import is remembered even if the Apple step is
    // not ready yet.
    if (wasUpdating && !inputs_.isUpdatingAppleGraphicsSupport) {
      appleImportedThisSession_ = true;
      if (ready) appleJustBecameReady_ = true;
    }
    // Readiness can arrive in a later set of inputs than the end of the import. If updating ends
    // with the step not ready and the next inputs make it ready, the flag is set here. Readiness
    // without an import in this session leaves it alone.
    if (!wasReady && ready && appleImportedThisSession_) appleJustBecameReady_ = true;
  }
  // Overwrites whatever the caller passed: the value belongs to the page and must be in place
  // before the rebuild reads it.
  inputs_.appleJustBecameReady = appleJustBecameReady_;
  rebuild();
  // Entering or leaving the running state may have changed what was played, so the list is read
  // again in both directions.
  if (hadInputs && wasRunning != (inputs_.scenario == SteamGatewayScenario::running)) refreshRecentGames();
}

void HomeScreenModel::appeared() { refreshRecentGames(); }

void HomeScreenModel::refreshRecentGames() {
  if (recentGames_) recentGames_->refresh();
}

void HomeScreenModel::setReduceMotion(bool reduceMotion) {
  if (inputs_.reduceMotion == reduceMotion) return;
  inputs_.reduceMotion = reduceMotion;
  rebuild();
}

void HomeScreenModel::recentGamesChanged() {
  std::vector<std::string> names;
  if (recentGames_) {
    for (const auto& game : recentGames_->games()) names.push_back(game.name());
  }
  inputs_.recentGameNames = std::move(names);
  // Forces the signal: a game's status or artwork can change while its name stays the same, and
  // the map, which holds no game entries, would then compare as equal.
  rebuild(true);
}

QVariantList HomeScreenModel::recentGames() const {
  QVariantList list;
  if (!recentGames_) return list;
  for (const auto& game : recentGames_->games()) {
    QVariantMap entry;
    entry[QStringLiteral("id")] = q(game.id());
    // Sent as text because a script number cannot hold every 64-bit ID exactly; openGame() parses
    // it back.
    entry[QStringLiteral("steamAppID")] = QString::number(game.steamAppID());
    entry[QStringLiteral("name")] = q(game.name());
    entry[QStringLiteral("statusTitle")] = q(CompatibilityStatuses::title(game.status()));
    const Tone tint = CompatibilityStatuses::tint(game.status());
    entry[QStringLiteral("statusTint")] = q(std::string(tint.member));
    entry[QStringLiteral("statusTintOpacity")] = tint.opacity;
    entry[QStringLiteral("latestRunSummary")] = q(L10n::tr(game.latestRunSummary()));
    // An empty string tells the page that there is no picture.
    entry[QStringLiteral("artworkURL")] = game.artworkURL() ? q(game.artworkURL()->string()) : QString();
    list.push_back(entry);
  }
  return list;
}

// Computes every key anew instead of patching the old map, so no value can linger from earlier
// inputs. gamesChanged skips the comparison at the end.
void HomeScreenModel::rebuild(bool gamesChanged) {
  const auto& in = inputs_;
  QVariantMap v;
  v[QStringLiteral("scenario")] = q(std::string(P::scenarioName(in.scenario)));
  v[QStringLiteral("heroStatusTitle")] = q(P::heroStatusTitle(in));
  v[QStringLiteral("heroHeadline")] = q(P::heroHeadline(in));
  v[QStringLiteral("heroSubhead")] = q(P::heroSubhead(in));
  const auto ring = P::ringState(in);
  v[QStringLiteral("ringState")] = ringName(ring.kind);
  v[QStringLiteral("ringLit")] = ring.lit;
  v[QStringLiteral("showsSetupSkeleton")] = P::showsSetupSkeleton(in);
  v[QStringLiteral("showsSetupFlow")] = P::showsSetupFlow(in);
  v[QStringLiteral("showsSetupCard")] = P::showsSetupCard(in);
  v[QStringLiteral("showsEjectNotice")] = P::showsEjectNotice(in);
  v[QStringLiteral("showsPreparationTrack")] = P::showsPreparationTrack(in);
  const auto pending = in.appleGraphicsSupportState.pendingUpdate();
  v[QStringLiteral("showsAppleGraphicsUpdate")] = P::showsAppleGraphicsUpdate(in) && pending.has_value();
  // The update keys exist only while an update is pending, so the page has to look at
  // showsAppleGraphicsUpdate before it reads them.
  if (pending) {
    v[QStringLiteral("updateInstalled")] = q(pending->installed);
    v[QStringLiteral("updateTarget")] = q(pending->target);
    v[QStringLiteral("updateHasCandidate")] = pending->candidate.has_value();
    v[QStringLiteral("updateDetail")] =
        q(AppleGraphicsUpdateStrip::detail(*pending, in.isUpdatingAppleGraphicsSupport));
  }
  v[QStringLiteral("isUpdatingAppleGraphicsSupport")] = in.isUpdatingAppleGraphicsSupport;
  v[QStringLiteral("showsPendingSteamSessionReport")] = P::showsPendingSteamSessionReport(in);
  v[QStringLiteral("showsIssueStrip")] = in.scenario == SteamGatewayScenario::running && in.hasPendingFailureReport;
  v[QStringLiteral("showsSteamInstallNotice")] = !in.isSteamInstalled;
  v[QStringLiteral("steamInstallNotice")] = q(HomeSteamInstallNotice::styledText(
      L10n::format("Windows Steam will be downloaded from Valve and installed. Use of Steam is subject to the "
                   "[Steam Subscriber Agreement](%@).",
                   {std::string(kSteamSubscriberAgreementURL)})));
  const bool launching = in.scenario == SteamGatewayScenario::launching;
  // Once Steam counts as running in the background, the track is hidden though the scenario is
  // still launching; the subhead explains the wait instead.
  v[QStringLiteral("showsLaunchTrack")] = launching && !P::isRunningWithoutVisibleWindow(in);
  v[QStringLiteral("launchStage")] = P::launchStage(in);
  v[QStringLiteral("showsStopBar")] = in.scenario == SteamGatewayScenario::stopping;
  // The idle value -1 becomes 0 so that the page gets a valid stage. The layout key below still
  // carries the -1.
  v[QStringLiteral("preparationStage")] = std::max(P::preparationStage(in), 0);
  // The stepper's steps.
  QVariantList steps;
  const auto setupSteps = HomeSetupStepper::setupSteps(in);
  for (const auto& step : setupSteps) {
    QVariantMap s;
    s[QStringLiteral("id")] = step.id;
    s[QStringLiteral("title")] = q(L10n::tr(step.title));
    s[QStringLiteral("numberLine")] = q(HomeSetupStepper::numberLine(step));
    s[QStringLiteral("state")] = q(std::string(HomeSetupStepper::stateName(step.state)));
    s[QStringLiteral("tolm")] = q(std::string(KelmarTolms::name(step.tolm)));
    s[QStringLiteral("accessibleName")] = q(HomeSetupStepper::accessibilityLabel(step));
    steps.push_back(s);
  }
  v[QStringLiteral("setupSteps")] = steps;
  // Follows the number of steps just built, so the stepper's width fits the steps it shows.
  v[QStringLiteral("stepperMaximumWidth")] = HomeSetupStepper::maximumWidth(setupSteps.size());
  // The primary row.
  const auto action = P::steamCardPrimaryAction(in);
  v[QStringLiteral("showsHeroPrimaryButton")] = P::showsHeroPrimaryButton(in);
  v[QStringLiteral("primaryAction")] = actionName(action.kind);
  v[QStringLiteral("primaryTitle")] = q(action.title());
  v[QStringLiteral("primaryIcon")] =
      action.icon() ? q(std::string(iconKindName(*action.icon()))) : QString();
  v[QStringLiteral("primaryProminent")] = action.isProminent();
  v[QStringLiteral("primaryShowsProgress")] = action.showsProgress();
  // The hint needs a prominent button, and needsAttention drops it even then.
  v[QStringLiteral("showsReturnHint")] = action.isProminent() && in.scenario != SteamGatewayScenario::needsAttention;
  v[QStringLiteral("showsViewDetails")] = in.scenario == SteamGatewayScenario::needsAttention;
  v[QStringLiteral("showsSessionStats")] = in.scenario == SteamGatewayScenario::running;
  v[QStringLiteral("sessionRunning")] = q(HomeSessionStats::running(in.processSnapshot));
  const auto memory = HomeSessionStats::memory(in.processSnapshot);
  // Empty when the snapshot yields no memory figure.
  v[QStringLiteral("sessionMemory")] = memory ? q(*memory) : QString();
  // The Apple step card.
  v[QStringLiteral("appleSourceFound")] = appleSourceFound(in);
  const auto transition = P::sectionTransition(in);
  v[QStringLiteral("transitionMoves")] = transition.moves;
  v[QStringLiteral("transitionOffsetY")] = transition.offsetY;
  v[QStringLiteral("reduceMotion")] = in.reduceMotion;
  v[QStringLiteral("hasRecentGames")] = !in.recentGameNames.empty();
  v[QStringLiteral("layoutKey")] = q(P::layoutKey(in));
  // The gateway republishes its inputs on every change of its own: one that leaves the
  // page as it was re-evaluates none of the page's bindings.
  if (!gamesChanged && v == view_) return;
  // Stored before the signal, so whoever reads the map in response gets the new values.
  view_ = std::move(v);
  emit viewChanged();
}

// Decides from the current inputs at the time of the press, not from what the page last drew. At
// most one signal goes out, and none when neither rule allows it, as when preparation is under way
// in the ready scenario.
void HomeScreenModel::pressPrimary() {
  if (P::primaryPressStopsLaunch(inputs_)) emit stopSteamRequested();
  else if (P::primaryPressRunsAction(inputs_)) emit primaryActionRequested();
}

void HomeScreenModel::openGame(const QString& appID) {
  bool ok = false;
  // The parse fails for empty text, for anything that is not a number and for values beyond 64
  // bits; such a press does nothing.
  const quint64 id = appID.toULongLong(&ok);
  if (ok) emit openGameRequested(id);
}

bool HomeScreenModel::openDownloadsFolder() {
  // False means either that no folder is known or that opening it failed; the caller cannot tell
  // which.
  const auto folder = seams_.downloadsFolder();
  if (!folder) return false;
  return seams_.openFolder(*folder);
}

bool HomeScreenModel::openLink(const QString& url) {
  const std::string text = url.toStdString();
  // Only these two addresses are opened, compared character by character, so even an added slash
  // is refused. A new link on the page has to be listed here as well, or pressing it does nothing.
  if (text != kAppleAccountURL && text != kSteamSubscriberAgreementURL) return false;
  return seams_.openURL(text);
}

QString HomeScreenModel::tr(const QString& key) const { return q(L10n::tr(key.toStdString())); }

// Works the status out from the current inputs on each call. The kind is sent as a name, the form
// announcesStatusChange() takes back.
QVariantMap HomeScreenModel::appleStatus() const {
  const auto& state = inputs_.appleGraphicsSupportState;
  const bool updating = inputs_.isUpdatingAppleGraphicsSupport;
  QVariantMap m;
  m[QStringLiteral("kind")] =
      q(std::string(AppleGraphicsSetupStatus::name(AppleGraphicsSetupStatus::kind(state, updating))));
  m[QStringLiteral("title")] = q(AppleGraphicsSetupStatus::title(state, updating));
  m[QStringLiteral("detail")] = q(AppleGraphicsSetupStatus::detail(state, updating));
  return m;
}

// The page keeps the kinds as names, so both are turned back into kinds first. An unknown previous
// name, such as an empty one, is passed on as no previous kind, while an unknown next name
// announces nothing.
bool HomeScreenModel::announcesStatusChange(const QString& previous, const QString& next) const {
  using K = AppleGraphicsSetupStatus::Kind;
  const auto kindOf = [](const QString& name) -> std::optional<K> {
    // A kind missing from this list would not be recognised by name, so a change to it would go
    // unannounced.
    for (const K k : {K::waiting, K::installing, K::tooOld}) {
      if (name.toStdString() == AppleGraphicsSetupStatus::name(k)) return k;
    }
    return std::nullopt;
  };
  const auto nextKind = kindOf(next);
  return nextKind && AppleGraphicsSetupStatus::announces(kindOf(previous), *nextKind);
}

QVariantList HomeScreenModel::guideSteps() const {
  // Builds the part shared by all steps. The accessory is an untranslated name that tells the page
  // which extra control belongs to the step; keys that only one step has are added afterwards.
  const auto step = [](int id, const char* title, const char* detail, const char* accessory) {
    QVariantMap m;
    m[QStringLiteral("id")] = id;
    m[QStringLiteral("badge")] = q(HomeGuideSteps::badge(id));
    m[QStringLiteral("title")] = q(L10n::tr(title));
    m[QStringLiteral("detail")] = q(L10n::tr(detail));
    m[QStringLiteral("accessory")] = QString::fromUtf8(accessory);
    return m;
  };
  QVariantMap first = step(1, "Open Apple's download page and sign in",
                           "Click the download button next to Game Porting Toolkit and sign in when asked, using an "
                           "Apple Account created with an email. The first time, Apple may ask for a verification "
                           "code and for you to accept its developer agreement. Accepting is free; no paid "
                           "membership is needed.",
                           "applePage");
  QVariantMap help;
  help[QStringLiteral("question")] = q(L10n::tr("Can't sign in with a phone number account?"));
  help[QStringLiteral("title")] = q(L10n::tr("Use an Apple Account created with an email"));
  help[QStringLiteral("message")] =
      q(L10n::tr("Apple's developer site doesn't accept accounts created with only a phone number and says the "
                 "account isn't eligible. Create one with an email; your current account isn't affected."));
  help[QStringLiteral("actionTitle")] = QStringLiteral("Create Apple Account");
  // This is one of the two addresses openLink() accepts; a different one here would need adding
  // there.
  help[QStringLiteral("actionURL")] = QString::fromUtf8(kAppleAccountURL);
  first[QStringLiteral("help")] = help;
  QVariantMap second = step(2, "Download the newest version of this file",
                            "After signing in, find it in the More Downloads list:", "downloadName");
  // The plain name is kept beside the translated one because the hint has the user paste it into a
  // search of Apple's page, where a translation might not be found.
  second[QStringLiteral("name")] = QString::fromUtf8(kAppleDownloadName);
  second[QStringLiteral("nameShown")] = q(L10n::tr(kAppleDownloadName));
  second[QStringLiteral("hint")] =
      q(L10n::tr("Can't find it? Copy the name, press Ctrl+F on the page and paste. If several versions are "
                 "listed, pick the highest version number."));
  QVariantMap third = step(3, "Double-click the downloaded file",
                           "Find it in your browser's download list or the Downloads folder. If Apple's license "
                           "appears, agree to continue. A new disk then shows up in the file manager's sidebar, and you can "
                           "close the window that opens.",
                           "downloadsFolder");
  return {first, second, third};
}

}  // namespace kelmar::ui
