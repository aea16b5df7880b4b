#pragma once
// The user's request for a support package: one local, redacted diagnostic package
// built from the gateway model's state at that moment, scoped to the current or last
// Steam diagnostics session, then its folder selected in the file manager. One build at
// a time; nothing is uploaded. Main thread only.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/gateway/RuntimeGatewayModel.h"
#include "async/Clock.h"
#include "diagnostics/DiagnosticsRecords.h"
#include "diagnostics/DiagnosticsRedactor.h"

namespace kelmar::app::reports {

// What the package builder is given.
struct DiagnosticsPackageRequest {
  host::ExternalSteamRuntimeReport externalReport;
  std::optional<baseline::SteamBaselineRuntime> steamBaselineRuntime;
  gateway::SteamGatewaySteamState steamState = gateway::SteamGatewaySteamState::stopped;
  ui::SteamGatewayRuntimeOperation runtimeOperation;
  std::optional<std::string> failureMessage;
  std::optional<steam::SteamLaunchWatchdogEvidence> launchWatchdogEvidence;
  std::optional<steam::SteamLaunchHandoffEvidence> launchHandoffEvidence;
  std::optional<diagnostics::SteamDiagnosticsSession> steamSession;
  std::optional<std::string> webView2ExpectedVersion;
  std::chrono::system_clock::time_point now;
  diagnostics::DiagnosticsRedactor redactor;
};

class DiagnosticsPackageAction {
 public:
  struct Services {
    // Writes the package and answers its folder; throws when it cannot. Blocking, on a
    // worker. The application gives the package builder.
    std::function<std::filesystem::path(const DiagnosticsPackageRequest&)> buildPackage;
    // The session the package is scoped to (may open one).
    std::function<std::optional<diagnostics::SteamDiagnosticsSession>()> sessionForPackage;
    async::Clock* clock = nullptr;  // SystemClock::shared()
    // The current user's home folder and login name. Default: DiagnosticsRedactor::forCurrentUser.
    std::function<diagnostics::DiagnosticsRedactor()> makeRedactor;
    // Runs the build on a worker. Default: the worker pool at user-initiated priority.
    // A job it drops unrun still ends the build.
    std::function<void(std::function<void()>)> runInBackground;
    // Selects a folder in the file manager, on a worker. Default:
    // Workspace::shared().revealInFileManager.
    std::function<bool(const std::filesystem::path&)> revealInFileManager;
  };

  DiagnosticsPackageAction(gateway::RuntimeGatewayModel& model, Services services);
  ~DiagnosticsPackageAction();
  DiagnosticsPackageAction(const DiagnosticsPackageAction&) = delete;
  DiagnosticsPackageAction& operator=(const DiagnosticsPackageAction&) = delete;

  // Returns at once; a second request while a build runs is ignored.
  void createDiagnosticsPackage();
  void revealDiagnosticsPackage();

 private:
  void finish(const std::optional<std::filesystem::path>& folder, const std::exception_ptr& error);
  void reveal(const std::filesystem::path& folder);

  gateway::RuntimeGatewayModel& model_;
  Services services_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelmar::app::reports
