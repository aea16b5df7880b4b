#include "ui/diagnostics/FailureReportReviewHost.h"

#include <utility>

#include "ui/diagnostics/FailureReportReviewModel.h"
#include "ui/diagnostics/ReportPanelPlacement.h"
#include "ui/gateway/SteamGatewayViewInputs.h"

namespace kelmar::ui {

FailureReportReviewHost::FailureReportReviewHost(QObject* parent)
    : QObject(parent), review_(new FailureReportReviewModel(this)) {
  // Only a presented sheet answers. Each answer runs on copies: the operation may rebuild
  // the window, which updates this.
  connect(review_, &FailureReportReviewModel::uploadRequested, this, [this] {
    if (!presented_ || !report_ || !upload_) return;
    const auto upload = upload_;
    upload(std::string(report_->id));
  });
  // "Later" and "done" are the review's to decide: it clears the prompt when it lets the
  // report go, and the next update takes the sheet away; a refusal leaves it up.
  connect(review_, &FailureReportReviewModel::laterRequested, this, [this] {
    if (!presented_ || !report_ || !dismiss_) return;
    const auto dismiss = dismiss_;
    (void)dismiss(std::string(report_->id));
  });
  connect(review_, &FailureReportReviewModel::doneRequested, this, [this] {
    if (!presented_ || !report_ || !finish_) return;
    const auto finish = finish_;
    (void)finish(std::string(report_->id));
  });
  connect(review_, &FailureReportReviewModel::revealPackageRequested, this, [this] {
    if (!presented_ || !revealPackage_) return;
    const auto reveal = revealPackage_;
    reveal();
  });
}

FailureReportReviewHost::~FailureReportReviewHost() = default;

QObject* FailureReportReviewHost::reviewObject() const { return review_; }

void FailureReportReviewHost::update(const SteamGatewayViewInputs& inputs, const SteamGatewayViewActions& actions) {
  upload_ = actions.onUploadFailureReport;
  dismiss_ = actions.onDismissFailureReport;
  revealPackage_ = actions.onRevealFailureReportPackage;
  finish_ = actions.onFinishFailureReport;
  const bool presented = inputs.failureReportPromptPresented && inputs.pendingFailureReport.has_value();
  // The sheet's model hears only of real changes, so an unchanged report keeps its rows;
  // a sheet taken away keeps its report while it fades.
  if (presented && inputs.pendingFailureReport != report_) {
    report_ = inputs.pendingFailureReport;
    review_->setReport(report_);
  }
  if (inputs.diagnosticsUploadState != uploadState_) {
    uploadState_ = inputs.diagnosticsUploadState;
    review_->setUploadState(uploadState_);
  }
  if (inputs.failureReportPromptOpenedByUser != returnSendsReport_) {
    returnSendsReport_ = inputs.failureReportPromptOpenedByUser;
    review_->setReturnSendsReport(returnSendsReport_);
  }
  if (presented != presented_) {
    presented_ = presented;
    emit presentedChanged();
  }
}

QRectF FailureReportReviewHost::panelFrame(qreal windowWidth, qreal windowHeight) const {
  const auto frame = diagnostics::overlayFrame(diagnostics::PanelRect{0, 0, windowWidth, windowHeight}, std::nullopt);
  return {frame.x, frame.y, frame.width, frame.height};
}

}  // namespace kelmar::ui
