#pragma once
// The failure report review sheet's place in the signed-in window: present exactly
// while the review prompt is presented and a report is under review, its model fed from
// the gateway's inputs on every change, and its answers handed to the gateway's report
// operations with the ID of the report it shows. The review decides when the sheet
// closes: a close it refuses leaves the sheet up. Main thread only; QtCore only.
#include <functional>
#include <optional>
#include <string>

#include <QObject>
#include <QRectF>
#include <QtQml/qqmlregistration.h>

#include "reports/DiagnosticsFailureReport.h"

namespace kelmar::ui {

struct SteamGatewayViewInputs;
struct SteamGatewayViewActions;
class FailureReportReviewModel;

class FailureReportReviewHost : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The window's container makes it")
  Q_PROPERTY(bool presented READ presented NOTIFY presentedChanged)
  Q_PROPERTY(QObject* review READ reviewObject CONSTANT)

 public:
  explicit FailureReportReviewHost(QObject* parent = nullptr);
  ~FailureReportReviewHost() override;

  // The gateway's values and operations after a change.
  void update(const SteamGatewayViewInputs& inputs, const SteamGatewayViewActions& actions);

  bool presented() const { return presented_; }
  FailureReportReviewModel& review() { return *review_; }
  QObject* reviewObject() const;
  // Where the sheet lies over a window of this size (ReportPanelPlacement).
  Q_INVOKABLE QRectF panelFrame(qreal windowWidth, qreal windowHeight) const;

 signals:
  void presentedChanged();

 private:
  FailureReportReviewModel* review_ = nullptr;
  bool presented_ = false;
  std::optional<reports::DiagnosticsFailureReport> report_;
  reports::DiagnosticsFailureReportUploadState::State uploadState_;
  bool returnSendsReport_ = false;
  std::function<void(const std::string&)> upload_;
  std::function<bool(const std::string&)> dismiss_;
  std::function<void()> revealPackage_;
  std::function<bool(const std::string&)> finish_;
};

}  // namespace kelmar::ui
