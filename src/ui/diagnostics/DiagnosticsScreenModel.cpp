/*
 * Turns the gateway's state and a snapshot of recent Wine call logs into the single `view` map
 * that QML draws. Gateway changes arrive through `gatewayDidChange`, which copies them into
 * `inputs_`; log snapshots arrive through `reload` and `deliver`, which fill `snapshot_`. Both
 * paths end in `rebuild`, which makes the whole map anew from those two members, the set of
 * expanded calls and the clock, then signals the change. Page actions are passed on to the
 * gateway, and three of them fall back to a signal when none is set. The seams must be in place
 * before the first `rebuild`, because it asks them for the time.
 */
#include "ui/diagnostics/DiagnosticsScreenModel.h"

#include <QVariantList>

#include "core/AppPaths.h"
#include "localization/L10n.h"
#include "platform/Workspace.h"
#include "ui/design/Announcements.h"
#include "ui/diagnostics/DiagnosticsModelSupport.h"
#include "ui/diagnostics/rules/DiagnosticsHealth.h"
#include "ui/gateway/SteamGatewayViewInputs.h"
#include "ui/gateway/SteamGatewayViewState.h"
#include "ui/presentation/DisplayNames.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

namespace {

using diagnostics::DiagnosticsHealth;
using diagnostics::DiagnosticsLocalSnapshot;
namespace Card = diagnostics::DiagnosticsHealthCard;
namespace Log = diagnostics::DiagnosticsWineCallLog;

using DiagnosticsModelSupport::tone;
QString q(const std::string& value) { return DiagnosticsModelSupport::text(value); }

QString stateName(HealthState state) {
  switch (state) {
    case HealthState::ok: return QStringLiteral("ok");
    case HealthState::warn: return QStringLiteral("warn");
    case HealthState::danger: return QStringLiteral("danger");
    case HealthState::accent: return QStringLiteral("accent");
    case HealthState::idle: return QStringLiteral("idle");
  }
  // Reached only by a value outside the enumerators above. The switch has no default, so a
  // compiler that checks enum switches can point out a newly added state.
  return QStringLiteral("idle");
}

// The strings match the names of this model's invokable methods `openHome`, `reset` and
// `retryUpdate`, so renaming one side means renaming the other.
QString fixName(DiagnosticsHealth::Fix fix) {
  switch (fix) {
    case DiagnosticsHealth::Fix::openHome: return QStringLiteral("openHome");
    case DiagnosticsHealth::Fix::reset: return QStringLiteral("reset");
    case DiagnosticsHealth::Fix::retryUpdate: return QStringLiteral("retryUpdate");
  }
  return QStringLiteral("reset");
}

// Builds one row of the maintenance list. Title and detail are lookup keys for `L10n::tr`, while
// the button text goes in as given, decoded as UTF-8 because the callers' titles end in an
// ellipsis character. `isBusy` only picks between the two button texts; `isDisabled` is separate,
// so a row can be disabled by work that belongs to another row and still show its normal title.
QVariantMap maintenanceRow(const char* title, const char* detail, const char* button, const char* busyButton,
                           bool isBusy, bool isDisabled, const char* action) {
  return {{QStringLiteral("title"), q(L10n::tr(title))},
          {QStringLiteral("detail"), q(L10n::tr(detail))},
          {QStringLiteral("buttonTitle"), QString::fromUtf8(isBusy ? busyButton : button)},
          {QStringLiteral("isBusy"), isBusy},
          {QStringLiteral("isDisabled"), isDisabled},
          {QStringLiteral("action"), QString::fromUtf8(action)}};
}

}  // namespace

// Copies the values out, so the page keeps showing them even if the gateway goes away. The running
// operation is reduced to a yes or no. `retryOffered` is a separate argument because the view
// state supplies it through its own getter, not through its inputs.
DiagnosticsScreenInputs DiagnosticsScreenInputs::of(const SteamGatewayViewInputs& gateway, bool retryOffered) {
  DiagnosticsScreenInputs inputs;
  inputs.steamBaselineDoctorReport = gateway.steamBaselineDoctorReport;
  inputs.failureMessage = gateway.failureMessage;
  inputs.runtimeOperationIsActive = gateway.runtimeOperation.isActive();
  inputs.runtimeMutationIsActive = gateway.runtimeMutationIsActive;
  inputs.isRemovingSteamRuntime = gateway.isRemovingSteamRuntime;
  inputs.isRemovingAppleGraphicsSupport = gateway.isRemovingAppleGraphicsSupport;
  inputs.isCreatingDiagnosticsPackage = gateway.isCreatingDiagnosticsPackage;
  inputs.lastDiagnosticsPackageURL = gateway.lastDiagnosticsPackageURL;
  inputs.retryComponentUpdateOffered = retryOffered;
  return inputs;
}

DiagnosticsScreenModel::DiagnosticsScreenModel(QObject* parent) : QObject(parent) {
  // An empty `Seams` selects the default for each member. This has to come before `rebuild`, which
  // calls `seams_.now()`; calling an empty `std::function` would throw.
  setSeams({});
  rebuild();
}

DiagnosticsScreenModel::~DiagnosticsScreenModel() = default;

// Replaces the whole set: a member left empty gets its default, not the value set earlier. A
// caller can therefore override one seam and leave the others alone.
void DiagnosticsScreenModel::setSeams(Seams seams) {
  if (!seams.runInBackground) seams.runInBackground = DiagnosticsModelSupport::threadPool();
  // Settled before `loadSnapshot`, whose default captures this folder. In the other order the
  // default reader would be bound to an empty path.
  if (seams.logsFolder.empty()) seams.logsFolder = core::AppPaths::logsDir();
  if (!seams.loadSnapshot) {
    // The folder is captured by value, so the job reads no member of this object while it runs on
    // another thread.
    seams.loadSnapshot = [folder = seams.logsFolder] { return DiagnosticsLocalSnapshot::loadSync(folder); };
  }
  if (!seams.reveal) {
    seams.reveal = [](const std::filesystem::path& path) { return platform::Workspace::shared().revealInFileManager(path); };
  }
  if (!seams.copy) seams.copy = [](const std::string& text) { Announcements::instance().copyText(q(text)); };
  if (!seams.now) seams.now = [] { return std::chrono::system_clock::now(); };
  seams_ = std::move(seams);
}

QObject* DiagnosticsScreenModel::gateway() const { return gateway_.data(); }

// Accepts a plain `QObject*` for QML. An object of another type casts to null and so has the same
// effect as clearing the gateway.
void DiagnosticsScreenModel::setGateway(QObject* gateway) {
  auto* state = qobject_cast<SteamGatewayViewState*>(gateway);
  if (state == gateway_) return;
  // Without this the previous gateway, if still alive, would go on triggering updates here after
  // the switch.
  if (gateway_) disconnect(gateway_, nullptr, this, nullptr);
  gateway_ = state;
  if (gateway_) connect(gateway_, &SteamGatewayViewState::stateChanged, this, &DiagnosticsScreenModel::gatewayDidChange);
  emit gatewayChanged();
  // Takes over the new gateway's current state at once; otherwise the page would show the old
  // values until the next `stateChanged`. It runs after `gatewayChanged`, so handlers of that
  // signal still see the previous `view`.
  gatewayDidChange();
}

void DiagnosticsScreenModel::gatewayDidChange() {
  // With the gateway cleared, the last inputs and the last view stay as they are.
  if (!gateway_) return;
  inputs_ = DiagnosticsScreenInputs::of(gateway_->inputs(), gateway_->retryComponentUpdateOffered());
  rebuild();
}

// Replaces the inputs whole. If a gateway is also set, its next `stateChanged` overwrites them.
void DiagnosticsScreenModel::setInputs(DiagnosticsScreenInputs inputs) {
  inputs_ = std::move(inputs);
  rebuild();
}

// Does not advance `loadGeneration_`, so a load already under way still replaces this snapshot
// when it is delivered.
void DiagnosticsScreenModel::setSnapshotForTesting(DiagnosticsLocalSnapshot snapshot) {
  snapshot_ = std::move(snapshot);
  rebuild();
}

void DiagnosticsScreenModel::appeared() { reload(); }

void DiagnosticsScreenModel::checkAgain() {
  if (gateway_) {
    gateway_->refresh();
  } else {
    emit refreshRequested();
  }
  reload();
}

void DiagnosticsScreenModel::reload() {
  // Numbers the load so that `deliver` can tell old from new. If the page appears (1) and "Check
  // again" is pressed (2) before the first read ends, result 1 is dropped because 1 != 2,
  // whichever finishes first. The callback captures the number by value; reading the member on
  // delivery would make each result look current.
  const std::uint64_t generation = ++loadGeneration_;
  DiagnosticsModelSupport::readOffMainThread(
      seams_.runInBackground, this, seams_.loadSnapshot,
      [generation](DiagnosticsScreenModel& self, DiagnosticsLocalSnapshot snapshot) {
        self.deliver(generation, std::move(snapshot));
      });
}

void DiagnosticsScreenModel::deliver(std::uint64_t generation, DiagnosticsLocalSnapshot snapshot) {
  if (generation != loadGeneration_) return;  // a newer load is on its way
  snapshot_ = std::move(snapshot);
  rebuild();
}

bool DiagnosticsScreenModel::busy() const { return inputs_.runtimeOperationIsActive || inputs_.runtimeMutationIsActive; }

void DiagnosticsScreenModel::openHome() {
  if (gateway_) gateway_->openHome();
}
void DiagnosticsScreenModel::reset() { removeSteamRuntime(); }
void DiagnosticsScreenModel::retryUpdate() {
  // Checks the offer as last copied into `inputs_`, so a press that arrives after the offer was
  // withdrawn does nothing, with or without a gateway.
  if (!inputs_.retryComponentUpdateOffered) return;
  if (gateway_) return gateway_->retryComponentUpdate();
  emit retryComponentUpdateRequested();
}
void DiagnosticsScreenModel::createPackage() {
  if (gateway_) gateway_->createDiagnosticsPackage();
}
void DiagnosticsScreenModel::revealPackage() {
  if (gateway_) return gateway_->revealDiagnosticsPackage();
  emit revealPackageRequested();
}
void DiagnosticsScreenModel::removeSteamRuntime() {
  if (gateway_) gateway_->removeSteamRuntime();
}
void DiagnosticsScreenModel::removeAppleGraphicsSupport() {
  if (gateway_) gateway_->removeAppleGraphicsSupport();
}

// Copies from all loaded calls, whether or not they are expanded on the page.
void DiagnosticsScreenModel::copyLogLines() { seams_.copy(Log::copyText(snapshot_.calls)); }

void DiagnosticsScreenModel::revealLog(const QString& file) {
  std::filesystem::path target = file.toStdString();
  // `setSeams` fills `logsFolder`, so the last fallback is available even before the first
  // snapshot has been delivered.
  if (target.empty()) target = snapshot_.latestLogFile.value_or(seams_.logsFolder);
  seams_.reveal(target);
}

void DiagnosticsScreenModel::toggleCall(const QString& id) {
  const std::string key = id.toStdString();
  // `erase` returns the number of entries removed: 1 means the call was open and is now closed, 0
  // means it was closed and has to be inserted. The set is not cleared when a new snapshot
  // arrives, so a call that keeps its ID across a reload stays open.
  if (!expanded_.erase(key)) expanded_.insert(key);
  rebuild();
}

// Recomputes the full map from current state instead of patching it, so callers only have to
// change a member and then call this. No key is left over from an earlier state.
void DiagnosticsScreenModel::rebuild() {
  const DiagnosticsHealth health(inputs_.steamBaselineDoctorReport, DiagnosticsHealth::pageState);
  const bool isBusy = busy();
  const auto header =
      Card::header(health, inputs_.failureMessage, inputs_.steamBaselineDoctorReport.generatedAt, seams_.now());
  QVariantMap view;
  view[QStringLiteral("header")] = QVariantMap{
      {QStringLiteral("state"), stateName(header.verdict)},
      {QStringLiteral("color"), tone(HealthStateColors::color(header.verdict))},
      {QStringLiteral("soft"), tone(HealthStateColors::soft(header.verdict))},
      {QStringLiteral("icon"), header.icon ? q(std::string(iconKindName(*header.icon))) : QString()},
      {QStringLiteral("isChecking"), health.isChecking},
      {QStringLiteral("title"), q(header.title)},
      {QStringLiteral("detail"), q(header.detail)},
      {QStringLiteral("checkAgainDisabled"), isBusy || health.isChecking}};

  // Stays empty while checking, but the key is still written below, so QML finds a list in either
  // case.
  QVariantList attention;
  if (!health.isChecking) {
    for (const auto& check : health.attention()) {
      const auto button = Card::fixButton(check, isBusy, inputs_.retryComponentUpdateOffered);
      const auto consequence = diagnostics::HealthRow::consequence(check);
      attention.push_back(QVariantMap{
          {QStringLiteral("id"), q(check.id)},
          {QStringLiteral("title"), q(diagnostics::HealthRow::localizedTitle(check))},
          {QStringLiteral("label"), q(L10n::tr(diagnostics::HealthRow::stateLabel(check)))},
          {QStringLiteral("consequence"), consequence ? q(L10n::tr(*consequence)) : QString()},
          {QStringLiteral("color"), tone(HealthStateColors::color(check.state))},
          {QStringLiteral("fixTitle"), q(button.title)},
          {QStringLiteral("fixVariant"),
           button.variant == Card::ButtonVariant::danger ? QStringLiteral("danger") : QStringLiteral("primary")},
          {QStringLiteral("fixEnabled"), button.enabled},
          {QStringLiteral("fix"), fixName(button.action)}});
    }
  }
  view[QStringLiteral("attention")] = attention;

  QVariantList groups;
  // Without this test on `checks`, a report with no checks would produce group headings with
  // nothing under them.
  if (!health.isChecking && !health.checks.empty()) {
    for (const auto group : DiagnosticsHealth::allGroups()) {
      QVariantList rows;
      for (const auto& check : health.checksIn(group)) {
        rows.push_back(QVariantMap{
            {QStringLiteral("id"), q(check.id)},
            {QStringLiteral("title"), q(diagnostics::HealthRow::localizedTitle(check))},
            {QStringLiteral("bold"), check.state != HealthState::ok},
            {QStringLiteral("hasBehind"), !check.behind.empty()},
            {QStringLiteral("color"), tone(HealthStateColors::color(check.state))},
            {QStringLiteral("labelColor"),
             tone(check.state == HealthState::ok ? Tone{"okInk", 1.0} : HealthStateColors::color(check.state))},
            {QStringLiteral("label"), q(L10n::tr(diagnostics::HealthRow::stateLabel(check)))},
            {QStringLiteral("help"), q(diagnostics::HealthRow::help(check).value_or(""))}});
      }
      groups.push_back(QVariantMap{{QStringLiteral("heading"), q(L10n::tr(DiagnosticsHealth::titleKey(group)))},
                                   {QStringLiteral("checks"), rows}});
    }
  }
  view[QStringLiteral("groups")] = groups;

  view[QStringLiteral("package")] = QVariantMap{
      {QStringLiteral("isCreating"), inputs_.isCreatingDiagnosticsPackage},
      {QStringLiteral("hasPackage"), inputs_.lastDiagnosticsPackageURL.has_value()},
      {QStringLiteral("createTitle"),
       QString::fromUtf8(inputs_.isCreatingDiagnosticsPackage ? "Creating report\u2026" : "Create report")}};
  view[QStringLiteral("maintenance")] = QVariantList{
      maintenanceRow("Reset Windows Steam and components",
                     "Removes the prepared Windows Steam and downloaded components, then checks and downloads the "
                     "current versions again.",
                     "Reset\u2026", "Resetting\u2026", inputs_.isRemovingSteamRuntime, isBusy, "removeSteamRuntime"),
      maintenanceRow("Remove Apple graphics support",
                     "Removes Apple graphics support and resets Windows Steam. Your games will not be deleted.",
                     "Remove\u2026", "Removing\u2026", inputs_.isRemovingAppleGraphicsSupport, isBusy,
                     "removeAppleGraphicsSupport")};

  QVariantList calls;
  // Indexed in step with `snapshot_.calls` below, so it has to hold one name per call in the same
  // order.
  const auto names = Log::rowNames(snapshot_.calls);
  for (std::size_t i = 0; i < snapshot_.calls.size(); ++i) {
    const auto& call = snapshot_.calls[i];
    // A day heading goes on the first call and wherever the day differs from the call before: for
    // days A, A, B the calls at 0 and 2 get one. Testing `i == 0` first also keeps the unsigned `i
    // - 1` from wrapping round.
    const bool heading = i == 0 || !Log::sameDay(call.date, snapshot_.calls[i - 1].date);
    QVariantList lines;
    for (std::size_t n = 0; n < call.lines.size(); ++n) {
      // Outside text: a mark in it only moves its digits and signs about.
      const std::string text = DisplayNames::logLine(call.lines[n].message);
      // The offset refers to the cleaned `text`, so both cuts must be made on that string and not
      // on the raw message. The separator itself stays with the rest: an offset of 4 in "path=C"
      // gives "path" and "=C". With no separator the key is empty and the whole line is the rest.
      const auto separator = Log::keySeparator(text);
      lines.push_back(QVariantMap{{QStringLiteral("id"), q(call.lines[n].id)},
                                  {QStringLiteral("number"), static_cast<int>(n + 1)},
                                  {QStringLiteral("key"), separator ? q(text.substr(0, *separator)) : QString()},
                                  {QStringLiteral("rest"), separator ? q(text.substr(*separator)) : q(text)}});
    }
    calls.push_back(QVariantMap{
        {QStringLiteral("id"), q(call.id)},
        {QStringLiteral("file"), q(call.sourceURL.string())},
        {QStringLiteral("time"), q(call.time)},
        {QStringLiteral("title"), q(L10n::tr(call.title))},
        {QStringLiteral("command"), q(DisplayNames::logLine(call.command))},
        {QStringLiteral("name"), q(names[i])},
        {QStringLiteral("heading"), heading ? q(Log::dayLabel(call.date)) : QString()},
        {QStringLiteral("expanded"), expanded_.contains(call.id)},
        {QStringLiteral("isTruncated"), call.isTruncated},
        {QStringLiteral("notice"),
         q(L10n::tr(call.copySource ? "Showing a shortened log. Use Reveal to find the full file."
                                    : "This log is too large to copy safely. Use Reveal to find the full file."))},
        {QStringLiteral("lines"), lines}});
  }
  view[QStringLiteral("slot")] = QVariantMap{{QStringLiteral("isLoading"), snapshot_.isLoading},
                                             {QStringLiteral("count"), static_cast<int>(snapshot_.calls.size())},
                                             {QStringLiteral("calls"), calls}};
  // Stored before the signal, so a handler that reads `view` gets the new map.
  view_ = std::move(view);
  emit viewChanged();
}

}  // namespace kelmar::ui
