#pragma once
// The Steam diagnostics sessions: the record of each run of Windows Steam (why it was
// opened, its window, the Steam setup evidence of that run), begun when the user starts
// Steam or a running Steam is found, and ended whenever Steam stops. The end stops the
// in-prefix request services, keeps the ended session published until the next begins,
// and starts the after-stop work: the WineMetalGL recovery's close-out and the run
// history's refresh, each on a worker, then the report step. Main thread only.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/gateway/RuntimeGatewayModel.h"
#include "app/reports/PendingFailureReportRequest.h"
#include "app/reports/UtilityWorker.h"
#include "app/shell/ShellChangeObservers.h"
#include "async/Clock.h"
#include "diagnostics/DiagnosticsRecords.h"
#include "platform/NotificationCenter.h"
#include "ui/presentation/GatewayRecords.h"

namespace kelmar::app::reports {

using diagnostics::SteamDiagnosticsSession;

class SteamDiagnosticsSessions {
 public:
  struct Services {
    async::Clock* clock = nullptr;  // SystemClock::shared()
    std::filesystem::path steamPrefixURL;  // the Steam bottle (AppPaths, the preset's id)
    // Stops the in-prefix request services (input source, NW.js, D3D12-on-7 guard,
    // launch prepare, in that order). Default: their shared instances.
    std::function<void()> stopRequestServices;
    // Runs blocking work on a worker; `done` back on the main thread. Default: the
    // worker pool at utility priority.
    std::function<void(std::function<void()> work, std::function<void()> done)> runInBackground;
    // The pause before the report step when a report may be presented after the stop.
    // Default: the main thread's timer.
    ShellDelay delay;
    // The WineMetalGL recovery's close-out of the ended session. Blocking.
    std::function<void(const std::string& steamSessionID, std::chrono::system_clock::time_point stoppedAt)>
        closeWineMetalGLRecovery;
    // The run history rebuilt from Steam's logs. Blocking; may throw.
    std::function<std::vector<history::LocalCompatibilityRunRecord>(
        const std::optional<baseline::SteamBaselineRuntime>& runtime, std::chrono::system_clock::time_point now)>
        refreshRunHistory;
    PendingFailureReportEntryPoints reports;
    // The application's logs folder, whose run logs of Steam tell a runtime crash from a
    // network failure. Default: AppPaths::logsDir().
    std::filesystem::path logsURL;
    // The Steam bottle's recorded high-resolution and MSync modes. Default: what the
    // bottle's state files record (absent when nothing was ever recorded).
    std::function<std::optional<bool>()> recordedHighResolution;
    std::function<std::optional<bool>()> recordedMSync;
  };

  static constexpr std::chrono::milliseconds kReportSettleDelay{700};

  SteamDiagnosticsSessions(gateway::RuntimeGatewayModel& model, Services services);
  ~SteamDiagnosticsSessions();
  SteamDiagnosticsSessions(const SteamDiagnosticsSessions&) = delete;
  SteamDiagnosticsSessions& operator=(const SteamDiagnosticsSessions&) = delete;

  // The active session, or after a stop the ended one until the next begins.
  const std::optional<SteamDiagnosticsSession>& steamDiagnosticsSession() const { return session_; }

  [[nodiscard]] platform::NotificationCenter::Token observe(std::function<void()> onChange) {
    return observers_.add(std::move(onChange));
  }

  void beginSteamDiagnosticsSession(SteamDiagnosticsSession::Origin origin, std::chrono::system_clock::time_point at);
  // A running Steam found without an active session: goes on with the session a
  // dropped model handed over for that same Steam process (a language change, a
  // sign-out), else begins an adopted one.
  void adoptSteamDiagnosticsSessionIfNeeded();
  // At the model's end: the active session of a Steam that runs on, with its process,
  // waits for the next model's adoption (one use; any other begin drops it).
  void handOverSteamDiagnosticsSession();
  std::optional<SteamDiagnosticsSession> endSteamDiagnosticsSessionIfActive(
      std::chrono::system_clock::time_point at, std::optional<std::string> failureMessage,
      std::optional<::kelmar::reports::SteamSessionFailureKind> failureKind, bool presentReportAfterStop);
  // A launch failure's text, with the network advice when Steam's logs since the active
  // session began show it could not reach its services and the runtime did not crash.
  std::string steamLaunchFailureMessage(std::string base) const;
  // The running session's high-resolution and MSync modes, where it has none yet.
  void recordSteamDiagnosticsSessionModes();
  // The session a support package is scoped to; opens one for a Steam that runs without.
  std::optional<SteamDiagnosticsSession> diagnosticsSessionForPackage();

  // Puts the begin, adopt and end into the model's operations.
  void installInto(gateway::RuntimeGatewayModel& model);

 private:
  struct AfterStop;
  void runAfterStop(std::shared_ptr<AfterStop> work);

  gateway::RuntimeGatewayModel& model_;
  Services services_;
  std::optional<SteamDiagnosticsSession> session_;
  ShellChangeObservers observers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelmar::app::reports
