#pragma once
// The Library page's side of failure reports: the de-duplication key sets it keeps, a
// row's report state, the report-run step and the presentation of one report in the
// review panel, with the state changes in their order. The gateway's report flow
// prepares, stores, uploads and closes reports; this page only asks and presents.
// Free of Qt; main thread only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "async/MainThread.h"
#include "history/LocalCompatibilityRunRecord.h"
#include "launch/journal/LaunchSnapshot.h"
#include "reports/DiagnosticsFailureReport.h"
#include "ui/library/LibraryComponentRules.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"

namespace kelmar::ui {

namespace LibraryReportKeys {
// "launch:" and the linked launch's id in lower case, else the session's report key.
std::string dedupeKey(const history::LocalCompatibilityRunSession& session,
                      const std::optional<launch::LaunchSnapshot>& linkedLaunch);
// The snapshot stored under the session's id, when it is of the same app.
std::optional<launch::LaunchSnapshot> linkedLaunch(const history::LocalCompatibilityRunSession& session,
                                                    const std::map<std::string, launch::LaunchSnapshot>& snapshots);
}  // namespace LibraryReportKeys

// The four sets read from the pending failure reports document.
struct LibraryReportKeySets {
  std::set<std::string> pending;
  std::set<std::string> uploaded;
  std::set<std::string> ignored;
  std::set<std::string> superseded;
  // Each set on its own: one that cannot be read is empty.
  static LibraryReportKeySets read(const std::filesystem::path& url);
};

class LibraryFailureReports {
 public:
  struct Environment {
    async::MainThread* mainThread = nullptr;
    // The linked launch snapshots, read afresh (all apps).
    std::function<std::map<std::string, launch::LaunchSnapshot>()> linkedLaunchSnapshots;
    // The key through the store's aliases; may throw.
    std::function<std::string(const std::string&)> resolvedDedupeKey;
    // Whether the user may report the session.
    std::function<bool(const history::LocalCompatibilityRunSession&)> isReportable;
  };
  // The gateway's side, as the page's inputs give it.
  struct Gateway {
    std::function<std::optional<reports::DiagnosticsFailureReport>()> pendingFailureReport;
    std::function<void(const history::LocalCompatibilityRunSession&, const CompatibilityGameSummary&,
                       const std::optional<launch::LaunchSnapshot>&)>
        onReportRun;
    std::function<void(const std::string& reportID)> onUpload;
    std::function<bool(const std::string& reportID)> onDismiss;
    std::function<bool(const std::string& reportID)> onFinish;
  };

  LibraryFailureReports(Environment environment, Gateway gateway);
  LibraryFailureReports(const LibraryFailureReports&) = delete;
  LibraryFailureReports& operator=(const LibraryFailureReports&) = delete;

  // The store-backed sets from a load; the page's own unavailable set stays.
  void apply(const LibraryReportKeySets& sets);
  const std::set<std::string>& pendingKeys() const { return pending_; }
  const std::set<std::string>& uploadedKeys() const { return uploaded_; }
  const std::set<std::string>& ignoredKeys() const { return ignored_; }
  const std::set<std::string>& unavailableKeys() const { return unavailable_; }
  std::set<std::string> withheldKeys() const;

  CompatibilityListReportState reportState(const CompatibilityGameSummary& game,
                                           const std::map<std::string, launch::LaunchSnapshot>& linked) const;

  // The detail page's report action for one run of the game.
  void reportRun(const history::LocalCompatibilityRunSession& session, const CompatibilityGameSummary& game);
  // The gateway's pending report changed its key (absent included).
  void reportArrived(const std::optional<std::string>& dedupeKey);
  // The upload state changed.
  void uploadStateChanged(const reports::DiagnosticsFailureReportUploadState::State& state);

  void uploadActiveReport();
  void closeActiveReportPresentation();
  void finishActiveReport();
  void clearActiveReportPresentation();

  const std::optional<std::string>& activeReportDedupeKey() const { return activeKey_; }
  const std::optional<reports::DiagnosticsFailureReport>& activeReport() const { return activeReport_; }
  const std::optional<std::string>& preparingReportDedupeKey() const { return preparingKey_; }
  // Called whenever the presentation changed.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

 private:
  void presentActiveReport(const reports::DiagnosticsFailureReport& report, bool forceProtectedStartupBlocker);
  void changed();

  Environment environment_;
  Gateway gateway_;
  std::set<std::string> pending_, uploaded_, ignored_, superseded_, unavailable_;
  std::optional<std::string> activeKey_;
  std::optional<reports::DiagnosticsFailureReport> activeReport_;
  bool force_ = false;
  std::optional<std::string> preparingKey_;
  std::function<void()> onChange_;
  std::shared_ptr<LibraryFailureReports*> self_;
};

}  // namespace kelmar::ui
