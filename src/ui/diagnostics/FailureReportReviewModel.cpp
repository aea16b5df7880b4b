/*
 * Prepares a failure report for the review sheet as one `view` map and turns button and key
 * presses into request signals. The report, the upload state and a few flags are set from outside;
 * a new report also starts a background read of its package's log rows, which come back through
 * `deliver`. Setters, toggles and deliveries end in `rebuild`, which asks `FailureReportReview`
 * for texts, buttons and focus. Presses ask the same rules again and only emit a signal, leaving
 * the work to whoever is connected, such as `FailureReportReviewHost`.
 */
#include "ui/diagnostics/FailureReportReviewModel.h"

#include <QVariantList>

#include "localization/L10n.h"
#include "platform/UserDefaults.h"
#include "ui/diagnostics/DiagnosticsModelSupport.h"
#include "ui/diagnostics/rules/FailureReportReview.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {

namespace {

using diagnostics::FailureReportReview;
namespace Excerpts = diagnostics::ReportLogExcerpts;

using DiagnosticsModelSupport::tone;
QString q(const std::string& value) { return DiagnosticsModelSupport::text(value); }

// Used in both directions: `rebuild` writes these strings into the button list and `press`
// compares against them. A changed string therefore stays consistent here, but QML also receives
// it.
QString actionName(FailureReportReview::Action action) {
  switch (action) {
    case FailureReportReview::Action::upload: return QStringLiteral("upload");
    case FailureReportReview::Action::later: return QStringLiteral("later");
    case FailureReportReview::Action::revealPackage: return QStringLiteral("revealPackage");
    case FailureReportReview::Action::done: return QStringLiteral("done");
  }
  return QStringLiteral("done");
}

QString bodyName(FailureReportReview::Body body) {
  switch (body) {
    case FailureReportReview::Body::sending: return QStringLiteral("sending");
    case FailureReportReview::Body::success: return QStringLiteral("success");
    case FailureReportReview::Body::blocked: return QStringLiteral("blocked");
    case FailureReportReview::Body::review: return QStringLiteral("review");
  }
  return QStringLiteral("review");
}

// The badge appears from two repeats on: a count of 3 gives "×3", a count of 1 gives an empty
// string. `badgeName` is filled in either way.
QVariantList groupsOf(const std::vector<diagnostics::ReportLogGroup>& groups) {
  QVariantList out;
  for (const auto& group : groups) {
    out.push_back(QVariantMap{{QStringLiteral("id"), q(group.row.id)},
                              {QStringLiteral("time"), q(group.row.time)},
                              {QStringLiteral("message"), q(group.message)},
                              {QStringLiteral("count"), group.count},
                              {QStringLiteral("badge"), group.count >= 2 ? q("\u00d7" + std::to_string(group.count)) : QString()},
                              {QStringLiteral("badgeName"), q(L10n::format("Repeated %d times", {group.count}))}});
  }
  return out;
}

QVariantList trLines(std::initializer_list<const char*> keys) {
  QVariantList out;
  for (const char* key : keys) out.push_back(q(L10n::tr(key)));
  return out;
}

}  // namespace

FailureReportReviewModel::FailureReportReviewModel(QObject* parent) : QObject(parent) {
  setSeams({});
  rebuild();
}

FailureReportReviewModel::~FailureReportReviewModel() = default;

// Fills each missing seam with its default. A read already started keeps the loader it copied, so
// a change here affects only later reads.
void FailureReportReviewModel::setSeams(Seams seams) {
  if (!seams.runInBackground) seams.runInBackground = DiagnosticsModelSupport::threadPool();
  if (!seams.loadRows) seams.loadRows = &diagnostics::ReportPackageLogLoader::loadRows;
  seams_ = std::move(seams);
}

void FailureReportReviewModel::setReport(std::optional<reports::DiagnosticsFailureReport> report) {
  // A missing report counts as an empty ID. Going from "a" to "a" with other contents changed
  // keeps the loaded rows; "a" to "b" clears and reloads them; "a" to none only clears them.
  const bool newID = (report ? report->id : std::string()) != (report_ ? report_->id : std::string());
  // Has to come before `loadPackageRows`, which reads the ID and package path from `report_`, and
  // before a delivery, which is compared with it.
  report_ = std::move(report);
  if (newID) {
    packageRows_.clear();
    if (report_) loadPackageRows();
  }
  rebuild();
}

void FailureReportReviewModel::setUploadState(reports::DiagnosticsFailureReportUploadState::State state) {
  uploadState_ = std::move(state);
  rebuild();
}

void FailureReportReviewModel::setReturnSendsReport(bool sends) {
  returnSendsReport_ = sends;
  rebuild();
}

// Requires `report_` to be set, since it is dereferenced unchecked. The loader and the package
// path are copied into the job, so the background thread touches no member. The ID travels with
// the callback so that `deliver` can match the rows to their report.
void FailureReportReviewModel::loadPackageRows() {
  const std::string reportID = report_->id;
  DiagnosticsModelSupport::readOffMainThread(
      seams_.runInBackground, this, [load = seams_.loadRows, package = report_->packageURL()] { return load(package); },
      [reportID](FailureReportReviewModel& self, std::vector<diagnostics::ReportLogLine> rows) {
        self.deliver(reportID, std::move(rows));
      });
}

void FailureReportReviewModel::deliver(const std::string& reportID, std::vector<diagnostics::ReportLogLine> rows) {
  // A read that finishes after the sheet moved to another report belongs to the old one.
  if (!report_ || report_->id != reportID) return;
  packageRows_ = std::move(rows);
  rebuild();
}

void FailureReportReviewModel::toggleExpandedLog() {
  expandedLog_ = !expandedLog_;
  rebuild();
}

// The choice is stored per game in the user defaults under a key made from the Steam app ID, not
// in this object. `rebuild` reads it back from there, so the write has to come first. A report
// without a game has no such key and is left alone.
void FailureReportReviewModel::setAutoPromptMuted(bool muted) {
  if (!report_ || !report_->game) return;
  platform::UserDefaults::standard().set(reports::DiagnosticsFailureReport::autoPromptMutedKey(report_->game->steamAppID),
                                         muted);
  rebuild();
}

// Maps an action to its signal and changes nothing here. It does not check whether the action is
// allowed; the callers in this file get that from `FailureReportReview`. A number that matches no
// enumerator emits nothing.
void FailureReportReviewModel::perform(int action) {
  switch (static_cast<FailureReportReview::Action>(action)) {
    case FailureReportReview::Action::upload: emit uploadRequested(); break;
    case FailureReportReview::Action::later: emit laterRequested(); break;
    case FailureReportReview::Action::revealPackage: emit revealPackageRequested(); break;
    case FailureReportReview::Action::done: emit doneRequested(); break;
  }
}

// Looks the action up among the buttons as they are now, not as QML last drew them. A press on a
// button that has since been disabled or removed is ignored.
void FailureReportReviewModel::press(const QString& action) {
  if (!report_) return;
  const FailureReportReview review{*report_, uploadState_, forceProtected_};
  for (const auto& button : review.footerButtons()) {
    // Returns straight after the first match, so one press emits at most one signal even if two
    // buttons share an action.
    if (button.enabled && actionName(button.action) == action) return perform(static_cast<int>(button.action));
  }
}

// The rules may give no action for the current state, and then the key does nothing.
// `returnSendsReport_` also goes into `focusAction` in `rebuild`, so the key and the focused
// button depend on the same setting.
void FailureReportReviewModel::pressReturn() {
  if (!report_) return;
  if (const auto action = FailureReportReview{*report_, uploadState_, forceProtected_}.returnAction(returnSendsReport_)) {
    perform(static_cast<int>(*action));
  }
}

void FailureReportReviewModel::pressEscape() {
  if (!report_) return;
  if (const auto action = FailureReportReview{*report_, uploadState_, forceProtected_}.escapeAction()) {
    perform(static_cast<int>(*action));
  }
}

void FailureReportReviewModel::rebuild() {
  QVariantMap view;
  // Without a report the map is empty, with none of the keys below, and the change is still
  // signalled so that QML drops the old contents.
  if (!report_) {
    view_ = view;
    emit viewChanged();
    return;
  }
  // Built from the same three members as in `press`, `pressReturn` and `pressEscape`. Keep them in
  // step, or the sheet would offer one thing and the keys do another.
  const FailureReportReview review{*report_, uploadState_, forceProtected_};
  const auto redactor = kelmar::diagnostics::DiagnosticsRedactor::forCurrentUser();
  const bool protectedReport = review.isProtectedStartupBlocker();
  view[QStringLiteral("body")] = bodyName(review.body());
  view[QStringLiteral("showsHeader")] = review.showsHeader();
  view[QStringLiteral("protected")] = protectedReport;
  view[QStringLiteral("headerTitle")] = q(review.headerTitle());
  view[QStringLiteral("headerMeta")] = q(review.headerMeta());
  view[QStringLiteral("summary")] = q(review.summaryText());
  view[QStringLiteral("whatHappened")] = q(review.whatHappened());
  view[QStringLiteral("sendingTitle")] = q(review.sendingTitle());
  view[QStringLiteral("sendingCounts")] = q(review.sendingCounts());
  view[QStringLiteral("successDetail")] = q(review.successDetail());
  const auto status = review.statusMessage();
  view[QStringLiteral("statusMessage")] = status ? q(*status) : QString();
  view[QStringLiteral("statusInk")] = tone(HealthStateColors::ink(review.statusPillState()));
  view[QStringLiteral("statusSoft")] = tone(HealthStateColors::soft(review.statusPillState()));
  view[QStringLiteral("statusIcon")] = q(std::string(iconKindName(review.statusIcon())));
  view[QStringLiteral("expandedLog")] = expandedLog_;
  // The collapsed list comes from the report alone and so is complete at once. The expanded one
  // also takes the package rows, which are empty until the background read is delivered; that
  // delivery rebuilds the list. Both are given the redactor.
  view[QStringLiteral("groups")] = expandedLog_ ? groupsOf(Excerpts::expandedLogGroups(*report_, packageRows_, redactor))
                                                : groupsOf(Excerpts::collapsedLogGroups(*report_, redactor));
  view[QStringLiteral("showsOptOut")] = review.showsOptOut();
  // Unchecked when the report has no game or when no choice was ever stored for it.
  view[QStringLiteral("optOutChecked")] =
      report_->game && platform::UserDefaults::standard()
                           .boolean(reports::DiagnosticsFailureReport::autoPromptMutedKey(report_->game->steamAppID))
                           .value_or(false);
  QVariantList buttons;
  for (const auto& button : review.footerButtons()) {
    buttons.push_back(QVariantMap{
        {QStringLiteral("title"), q(button.title)},
        {QStringLiteral("kind"), button.kind == FailureReportReview::ButtonKind::primary   ? QStringLiteral("primary")
                                 : button.kind == FailureReportReview::ButtonKind::neutral ? QStringLiteral("neutral")
                                                                                           : QStringLiteral("link")},
        {QStringLiteral("minWidth"), button.minWidth},
        {QStringLiteral("enabled"), button.enabled},
        {QStringLiteral("action"), actionName(button.action)}});
  }
  view[QStringLiteral("buttons")] = buttons;
  const auto focused = review.focusAction(returnSendsReport_);
  view[QStringLiteral("focusAction")] = focused ? actionName(*focused) : QString();
  // This list and the next are fixed wording, not derived from the report, so they have to be kept
  // true by hand when the contents of a report change.
  view[QStringLiteral("sent")] = trLines({"What happened in this run", "Selected redacted diagnostics",
                                          "Your computer and Kelmar versions", "Steam setup details needed for support"});
  view[QStringLiteral("notSent")] = trLines({"Steam passwords, tokens, or cookies", "Friends, chats, or purchases",
                                             "Game saves, progress, or screenshots",
                                             "Complete unredacted logs or private file paths"});
  view_ = std::move(view);
  emit viewChanged();
}

}  // namespace kelmar::ui
