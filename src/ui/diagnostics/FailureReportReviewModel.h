#pragma once
// The failure report review sheet's model: the report under review, its upload state and
// the host's flags (set by the host on every change), the sheet's own view state (the
// log excerpt's expansion, the rows read from the report's package), and every decision
// as one map, `view`, for QML. The user's choice leaves as a signal; the per-game
// opt-out is written here. Main thread only; QtCore only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "reports/DiagnosticsFailureReport.h"
#include "ui/diagnostics/rules/ReportLogExcerpts.h"

namespace kelmar::ui {

class FailureReportReviewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
  Q_PROPERTY(bool hasReport READ hasReport NOTIFY viewChanged)

 public:
  struct Seams {
    // Runs a job away from the main thread. Default: the global thread pool.
    std::function<void(std::function<void()>)> runInBackground;
    // Reads a package's redacted logs. Default: ReportPackageLogLoader::loadRows.
    std::function<std::vector<diagnostics::ReportLogLine>(const std::filesystem::path&)> loadRows;
  };

  explicit FailureReportReviewModel(QObject* parent = nullptr);
  ~FailureReportReviewModel() override;
  void setSeams(Seams seams);

  // The host's values. A report with another ID empties the package rows and reads the
  // new report's; the expansion stays.
  void setReport(std::optional<reports::DiagnosticsFailureReport> report);
  void setUploadState(reports::DiagnosticsFailureReportUploadState::State state);
  void setReturnSendsReport(bool sends);
  const std::vector<diagnostics::ReportLogLine>& packageLogRows() const { return packageRows_; }

  bool hasReport() const { return report_.has_value(); }
  QVariantMap view() const { return view_; }

  Q_INVOKABLE void toggleExpandedLog();
  Q_INVOKABLE void setAutoPromptMuted(bool muted);
  // A footer button by its action name ("upload", "later", "revealPackage", "done").
  Q_INVOKABLE void press(const QString& action);
  Q_INVOKABLE void pressReturn();
  Q_INVOKABLE void pressEscape();

 signals:
  void viewChanged();
  void uploadRequested();
  void laterRequested();
  void revealPackageRequested();
  void doneRequested();

 private:
  void loadPackageRows();
  void deliver(const std::string& reportID, std::vector<diagnostics::ReportLogLine> rows);
  void rebuild();
  void perform(int action);

  Seams seams_;
  std::optional<reports::DiagnosticsFailureReport> report_;
  reports::DiagnosticsFailureReportUploadState::State uploadState_;
  bool forceProtected_ = false;
  bool returnSendsReport_ = false;
  bool expandedLog_ = false;
  std::vector<diagnostics::ReportLogLine> packageRows_;
  QVariantMap view_;
};

}  // namespace kelmar::ui
