#pragma once
// The Diagnostics page's one model: the gateway's values it shows (the doctor's report,
// the failure message, the busy flags, the last support package), its own snapshot of
// the recent Wine call logs, read off the main thread when the page appears and on
// "Check again", and every decision as one map, `view`, for QML. The page's actions go
// to the gateway's view state; copying and revealing a log are done here. Main thread
// only; QtCore only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "baseline/SteamBaselineRuntimeHealth.h"
#include "ui/diagnostics/rules/DiagnosticsWineCallLog.h"

namespace kelmar::ui {

struct SteamGatewayViewInputs;
class SteamGatewayViewState;

// What the page shows of the gateway.
struct DiagnosticsScreenInputs {
  baseline::SteamBaselineRuntimeDoctorReport steamBaselineDoctorReport = baseline::SteamBaselineRuntimeDoctorReport::loading();
  std::optional<std::string> failureMessage;
  bool runtimeOperationIsActive = false;
  bool runtimeMutationIsActive = false;
  bool isRemovingSteamRuntime = false;
  bool isRemovingAppleGraphicsSupport = false;
  bool isCreatingDiagnosticsPackage = false;
  std::optional<std::filesystem::path> lastDiagnosticsPackageURL;
  // The component retry is offered (only while Steam is stopped).
  bool retryComponentUpdateOffered = false;

  // The gateway's values as the page takes them.
  static DiagnosticsScreenInputs of(const SteamGatewayViewInputs& gateway, bool retryComponentUpdateOffered);
};

class DiagnosticsScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
  Q_PROPERTY(QObject* gateway READ gateway WRITE setGateway NOTIFY gatewayChanged)

 public:
  struct Seams {
    // Runs a job away from the main thread. Default: the global thread pool.
    std::function<void(std::function<void()>)> runInBackground;
    // Reads the logs folder. Default: DiagnosticsLocalSnapshot::loadSync of the logs folder.
    std::function<diagnostics::DiagnosticsLocalSnapshot()> loadSnapshot;
    // Default: the logs folder of AppPaths.
    std::filesystem::path logsFolder;
    // Default: Workspace::shared().revealInFileManager.
    std::function<bool(const std::filesystem::path&)> reveal;
    // Default: the pasteboard through Announcements.
    std::function<void(const std::string&)> copy;
    // Default: the current time.
    std::function<std::chrono::system_clock::time_point()> now;
  };

  explicit DiagnosticsScreenModel(QObject* parent = nullptr);
  ~DiagnosticsScreenModel() override;
  void setSeams(Seams seams);

  // The gateway's view state: its inputs feed the page on every change and its actions
  // carry out the page's.
  QObject* gateway() const;
  void setGateway(QObject* gateway);
  // The page's inputs set whole (without a gateway: the gallery and tests).
  void setInputs(DiagnosticsScreenInputs inputs);
  const DiagnosticsScreenInputs& inputs() const { return inputs_; }
  const diagnostics::DiagnosticsLocalSnapshot& snapshot() const { return snapshot_; }
  // The gallery's fixed list.
  void setSnapshotForTesting(diagnostics::DiagnosticsLocalSnapshot snapshot);

  QVariantMap view() const { return view_; }

  // The page came on screen: the first load of the logs.
  Q_INVOKABLE void appeared();
  // "Check again": the gateway refreshes its reports and the list reloads.
  Q_INVOKABLE void checkAgain();
  Q_INVOKABLE void openHome();
  Q_INVOKABLE void reset();
  Q_INVOKABLE void retryUpdate();
  Q_INVOKABLE void createPackage();
  Q_INVOKABLE void revealPackage();
  Q_INVOKABLE void removeSteamRuntime();
  Q_INVOKABLE void removeAppleGraphicsSupport();
  Q_INVOKABLE void copyLogLines();
  // The call's file, else the newest log, else the logs folder (empty: no file).
  Q_INVOKABLE void revealLog(const QString& file);
  Q_INVOKABLE void toggleCall(const QString& id);

 signals:
  void viewChanged();
  void gatewayChanged();
  // Actions when no gateway is set (tests and the gallery listen).
  void refreshRequested();
  void retryComponentUpdateRequested();
  void revealPackageRequested();

 private:
  void reload();
  void deliver(std::uint64_t generation, diagnostics::DiagnosticsLocalSnapshot snapshot);
  void gatewayDidChange();
  void rebuild();
  bool busy() const;

  Seams seams_;
  QPointer<SteamGatewayViewState> gateway_;
  DiagnosticsScreenInputs inputs_;
  diagnostics::DiagnosticsLocalSnapshot snapshot_;
  // Every load has its generation; a load that finishes after a newer one started is
  // dropped, so the newest request wins, not the last to finish.
  std::uint64_t loadGeneration_ = 0;
  std::set<std::string> expanded_;
  QVariantMap view_;
};

}  // namespace kelmar::ui
