// The send of the report under review and the record of an accepted upload.
#include <exception>

#include "account/AccessTokenProviding.h"
#include "app/reports/FailureReportReview.h"
#include "app/reports/UploadFailureMessages.h"
#include "async/MainThread.h"
#include "base/CancellationError.h"
#include "components/DeviceIdentity.h"
#include "core/KelmarLog.h"
#include "localization/L10n.h"
#include "reports/DiagnosticsFailureReportStore.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::reports {

using diagnosticsupload::DiagnosticsUploadReport;
using diagnosticsupload::DiagnosticsUploadReceipt;
namespace Policy = ::kelmar::reports::DiagnosticsFailureReportUploadPolicy;

// Runs on the worker, called by runUpload, and turns the report into the upload client's own type
// so the client needs none of the review's types. The policy is asked again here, so canUpload and
// protectedStartupBlocker describe the very copy being sent. Enums cross as their raw strings.
DiagnosticsUploadReport uploadReport(const Report& report) {
  DiagnosticsUploadReport out;
  out.canUpload = Policy::canUpload(report, false);
  out.uploadIdempotencyKey = report.uploadIdempotencyKey;
  out.packagePath = report.packageURL();
  out.redactionReplacementCount = report.redactionReplacementCount;
  out.protectedStartupBlocker = Policy::isProtectedStartupBlocker(report, false);
  out.createdAt = report.createdAt;
  out.trigger = std::string(rawValue(report.trigger));
  out.confidence = std::string(rawValue(report.confidence));
  out.failureCategory = std::string(rawValue(report.failureCategory));
  out.includedLogCount = report.includedLogCount;
  // Only the presence of a Steam session crosses over; the id itself is not copied.
  out.hasSteamSessionID = report.steamSessionID.has_value();
  if (report.game) {
    using Source = ::kelmar::reports::DiagnosticsFailureReportGame::Source;
    DiagnosticsUploadReport::Game game;
    // The two Source enums are separate types matched case by case. There is no default, so a
    // source added to the report type needs its own case here as well.
    switch (report.game->source) {
      case Source::steamRun: game.source = DiagnosticsUploadReport::Game::Source::steamRun; break;
      case Source::launchScope: game.source = DiagnosticsUploadReport::Game::Source::launchScope; break;
      case Source::unknownLegacy: game.source = DiagnosticsUploadReport::Game::Source::unknownLegacy; break;
    }
    game.steamAppID = report.game->steamAppID;
    game.title = report.game->title;
    game.executableName = report.game->executableName;
    game.backend = report.game->backend;
    // A game without an exit code leaves the field as it was constructed, which keeps "no code"
    // distinct from a code of 0.
    if (report.game->exitCode) game.exitCode = *report.game->exitCode;
    game.durationSeconds = report.game->durationSeconds;
    out.game = std::move(game);
  }
  return out;
}

// A request for a report that is no longer the selected one is dropped without a message. The
// report is copied because selected refers into presentation_, which the steps below change, and
// because the worker needs its own copy.
void FailureReportReview::uploadPendingFailureReport(const std::string& reportID) {
  const auto& selected = presentation_.selected;
  if (!selected || selected->id != reportID) return;
  Report report = *selected;
  // A policy refusal is shown to the user and ends here, before the uploading phase begins.
  if (!Policy::canUpload(report, false)) {
    changePresentation([&](ReportPresentation& p) {
      p.refuseUpload(reportID, L10n::tr("Diagnostic reports aren't sent for games with anti-cheat."));
    });
    return;
  }
  const auto count = report.redactionReplacementCount;
  // beginUpload decides whether a send may start; on false no worker job is queued, so runUpload
  // is entered only with the phase open.
  if (!changePresentation([&](ReportPresentation& p) { return p.beginUpload(reportID, count); })) return;
  runUpload(reportID, std::move(report));
}

namespace {

// Ends the send's uploading phase exactly once, whichever way the worker's job ends:
// with an answer, a thrown error, or never run at all (the job dropped with the pool).
class UploadEnd {
 public:
  using Finish = std::function<void(std::function<void(FailureReportReview&)>)>;
  explicit UploadEnd(Finish finish, std::string reportID) : finish_(std::move(finish)), reportID_(std::move(reportID)) {}
  UploadEnd(const UploadEnd&) = delete;
  UploadEnd& operator=(const UploadEnd&) = delete;
  // Runs when the last shared owner lets go. If the job was destroyed unrun, no outcome was set,
  // and the send ends as a cancellation instead of staying in the uploading phase.
  ~UploadEnd() {
    if (!ended_) fail(std::make_exception_ptr(CancellationError()));
  }
  void end(std::function<void(FailureReportReview&)> step) {
    // The first outcome wins. After a normal end, a later fail or the destructor changes nothing.
    if (ended_) return;
    ended_ = true;
    finish_(std::move(step));
  }
  void fail(const std::exception_ptr& error) {
    // The error becomes text on the calling thread, and the step captures the text and a copy of
    // the id, because this object may be gone when the main thread runs it.
    std::string message = UploadFailureMessages::diagnosticsUploadErrorMessage(error);
    end([id = reportID_, message = std::move(message)](FailureReportReview& review) {
      review.changePresentation([&](ReportPresentation& p) { p.failUpload(id, message); });
    });
  }

 private:
  Finish finish_;
  std::string reportID_;
  bool ended_ = false;
};

}  // namespace

// The worker captures each service it needs and never reads through this, so the review may be
// destroyed while the send runs. Everything that touches the review goes through onMain, which
// posts to the main thread and drops the step once alive has expired. That check holds only if the
// review is also destroyed on the main thread.
void FailureReportReview::runUpload(std::string reportID, Report report) {
  std::weak_ptr<int> alive = alive_;
  auto onMain = [this, alive](std::function<void(FailureReportReview&)> step) {
    async::mainThread().post([this, alive, step = std::move(step)] {
      if (!alive.expired()) step(*this);
    });
  };
  auto end = std::make_shared<UploadEnd>(onMain, reportID);
  services_.runInBackground([end, onMain, reportID, report = std::move(report),
                             tokenProvider = services_.tokenProvider, identities = services_.deviceIdentityProvider,
                             client = services_.uploadClient, clock = clock_]() mutable {
    try {
      // A missing token provider and a provider with no token take the same path: the user is
      // asked to sign in again.
      const auto token = tokenProvider ? tokenProvider->accessToken(clock->now()) : std::nullopt;
      if (!token) {
        end->end([id = reportID](FailureReportReview& review) {
          review.changePresentation([&](ReportPresentation& p) {
            p.failUpload(id, L10n::tr("Sign in again before sending this support report."));
          });
        });
        return;
      }
      // Thrown so that a missing service reaches the catch below and ends the send like any other
      // upload error.
      if (!identities || !client) throw std::runtime_error("No diagnostics upload service");
      const components::DeviceIdentity identity = identities->currentIdentity();
      const DiagnosticsUploadReceipt receipt =
          client->upload(uploadReport(report), *token, identity, clock->now(), [onMain, reportID](std::int64_t n, std::int64_t taken) {
            onMain([reportID, n, taken](FailureReportReview& review) {
              review.changePresentation([&](ReportPresentation& p) { p.updateUploadProgress(reportID, n, taken); });
            });
          });
      end->end([reportID, receipt](FailureReportReview& review) { review.finishUpload(reportID, receipt); });
    } catch (...) {
      end->fail(std::current_exception());
    }
  });
}

// Any status other than "accepted" is treated as a block by the privacy check, even when the
// receipt lists no matches.
void FailureReportReview::finishUpload(const std::string& reportID, const DiagnosticsUploadReceipt& receipt) {
  if (receipt.status == "accepted") {
    // accept must come first, since settleAcceptedReceipt reads the receipt back from the
    // presentation. When accept returns false, nothing is recorded in the store.
    if (changePresentation([&](ReportPresentation& p) { return p.accept(reportID, receipt.id); }))
      (void)settleAcceptedReceipt();
    return;
  }
  // Labels "A" and "B" join to "A, B" and go into the specific message; with no matches the string
  // stays empty and the general message is used.
  std::string joined;
  for (const auto& match : receipt.scanMatches) {
    if (!joined.empty()) joined += ", ";
    joined += UploadFailureMessages::diagnosticsScanMatchLabel(match);
  }
  std::string message =
      joined.empty()
          ? L10n::tr("The privacy check blocked this upload. Recreate the support report and try again.")
          : L10n::format("The privacy check blocked this upload because private identifiers were still present: %@.",
                         {joined});
  changePresentation([&](ReportPresentation& p) { p.rejectUpload(reportID, std::move(message)); });
}

// The receipt is a pair of local report id and remote id. False means there was nothing to settle
// or the store did not record it. Calling again is harmless after success, because a receipt the
// store already holds returns true without a second write.
bool FailureReportReview::settleAcceptedReceipt() {
  const auto receipt = presentation_.unsettledReceipt();
  if (!receipt) return false;
  if (services_.store->hasUploadReceipt(receipt->second)) return true;
  return commitAcceptedUpload(receipt->first, receipt->second);
}

// A store exception is logged and reported as false, not passed on. The pending reports are
// reloaded and the state version raised in either case, so the interface follows what the store
// really holds.
bool FailureReportReview::commitAcceptedUpload(const std::string& reportID, const std::string& remoteReportID) {
  bool recorded = false;
  try {
    recorded = services_.store->markPendingReportUploaded(reportID, remoteReportID, clock_->now(), true);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Mark diagnostics report uploaded", error);
  }
  publishPendingReports(loadPendingReports("Reload pending diagnostics failure reports"));
  raiseReportStateVersion();
  return recorded;
}

}  // namespace kelmar::app::reports
