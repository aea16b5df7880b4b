/*
 * Builds a support package off the calling thread and brings the outcome back to the main thread.
 * createDiagnosticsPackage copies the model's state into a request and raises
 * isCreatingDiagnosticsPackage, a worker job runs the builder, and finish lowers the flag and
 * publishes either the folder or a failure. The flag is also the guard against a second build, so
 * each started build has to reach finish; BuildEnd sees to that even for a job that never runs.
 * The alive_ token stops a late outcome from reaching a destroyed action.
 */
#include "app/reports/DiagnosticsPackageAction.h"

#include <exception>

#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "base/CancellationError.h"
#include "base/Error.h"
#include "base/Uuid.h"
#include "localization/L10n.h"
#include "platform/Workspace.h"
#include "webview2/WebView2InstallCoordinator.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::reports {

using gateway::RuntimeGatewayState;

// Empty services are filled in here, so later code calls them unchecked. buildPackage and
// sessionForPackage get no default: a missing builder ends as a failed build, a missing session
// source as a package without a session.
DiagnosticsPackageAction::DiagnosticsPackageAction(gateway::RuntimeGatewayModel& model, Services services)
    : model_(model), services_(std::move(services)) {
  if (!services_.clock) services_.clock = &async::SystemClock::shared();
  if (!services_.makeRedactor) services_.makeRedactor = [] { return diagnostics::DiagnosticsRedactor::forCurrentUser(); };
  if (!services_.runInBackground) {
    services_.runInBackground = [](std::function<void()> job) {
      async::WorkerPool::shared().detach(async::Priority::userInitiated, std::move(job));
    };
  }
  if (!services_.revealInFileManager) {
    services_.revealInFileManager = [](const std::filesystem::path& path) {
      return platform::Workspace::shared().revealInFileManager(path);
    };
  }
}

DiagnosticsPackageAction::~DiagnosticsPackageAction() = default;

namespace {

// Ends the build exactly once, also when its job is dropped unrun.
class BuildEnd {
 public:
  using Finish = std::function<void(const std::optional<std::filesystem::path>&, std::exception_ptr)>;
  explicit BuildEnd(Finish finish) : finish_(std::move(finish)) {}
  BuildEnd(const BuildEnd&) = delete;
  BuildEnd& operator=(const BuildEnd&) = delete;
  // Runs when the last copy of the job is gone. If the job ended normally this does nothing;
  // otherwise the build ends as cancelled.
  ~BuildEnd() {
    if (!ended_) end(std::nullopt, std::make_exception_ptr(CancellationError()));
  }
  void end(const std::optional<std::filesystem::path>& folder, std::exception_ptr error) {
    if (ended_) return;
    // Set before the callback, so that if finish_ throws, neither the job's catch block nor the
    // destructor calls it a second time.
    ended_ = true;
    finish_(folder, std::move(error));
  }

 private:
  Finish finish_;
  bool ended_ = false;
};

}  // namespace

void DiagnosticsPackageAction::createDiagnosticsPackage() {
  const auto& state = model_.state();
  if (state.isCreatingDiagnosticsPackage()) return;
  std::optional<std::string> failureMessage;
  // Copied before the failure is cleared below, so the package still carries the message the user
  // was seeing.
  if (state.failure()) failureMessage = state.failure()->message;
  auto session = services_.sessionForPackage ? services_.sessionForPackage() : std::nullopt;
  model_.set(&RuntimeGatewayState::isCreatingDiagnosticsPackage, true);
  model_.set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>());
  // Taken after the session: opening one clears the watchdog evidence.
  DiagnosticsPackageRequest request{state.externalReport(),
                                    state.steamBaselineRuntime(),
                                    state.steamState(),
                                    state.runtimeOperation(),
                                    std::move(failureMessage),
                                    state.steamLaunchWatchdogEvidence(),
                                    state.steamLaunchHandoffEvidence(),
                                    std::move(session),
                                    std::nullopt,
                                    services_.clock->now(),
                                    services_.makeRedactor()};
  if (const auto& coordinator = model_.services().webView2InstallCoordinator)
    request.webView2ExpectedVersion = coordinator->expectedVersion();
  // `this` is captured raw and may dangle by the time the worker ends. The token is tested inside
  // the posted call, on the main thread where the action is also used, so it cannot expire between
  // the test and finish.
  std::weak_ptr<int> alive = alive_;
  auto end = std::make_shared<BuildEnd>([this, alive](const std::optional<std::filesystem::path>& folder, std::exception_ptr error) {
    async::mainThread().post([this, alive, folder, error] {
      if (!alive.expired()) finish(folder, error);
    });
  });
  // The job owns copies of the builder and the request and reads neither the model nor services_.
  // BuildEnd is shared because std::function needs a copyable job and BuildEnd cannot be copied.
  services_.runInBackground([end, build = services_.buildPackage, request = std::move(request)] {
    try {
      if (!build) throw std::runtime_error("No diagnostics package builder");
      end->end(build(request), nullptr);
    } catch (...) {
      end->end(std::nullopt, std::current_exception());
    }
  });
}

// The folder alone decides success; the error is read only without one. A job dropped unrun
// arrives here with a CancellationError and is shown as a failure like any other.
void DiagnosticsPackageAction::finish(const std::optional<std::filesystem::path>& folder,
                                      const std::exception_ptr& error) {
  model_.set(&RuntimeGatewayState::isCreatingDiagnosticsPackage, false);
  if (folder) {
    model_.set(&RuntimeGatewayState::lastDiagnosticsPackageURL, folder);
    reveal(*folder);
    return;
  }
  ui::GatewayFailure failure;
  failure.id = Uuid::random();
  failure.message = L10n::format("Could not create support report: %@", {localizedDescription(error)});
  model_.set(&RuntimeGatewayState::failure, std::optional<ui::GatewayFailure>(std::move(failure)));
  model_.set(&RuntimeGatewayState::failureDetailsPresented, true);
}

// A failed build leaves the stored folder alone, so this opens the last package that succeeded,
// and does nothing if there has been none.
void DiagnosticsPackageAction::revealDiagnosticsPackage() {
  if (const auto& folder = model_.state().lastDiagnosticsPackageURL()) reveal(*folder);
}

// Captures copies instead of `this`, so the job may outlive the action. The result is dropped: a
// folder that cannot be shown raises no failure.
void DiagnosticsPackageAction::reveal(const std::filesystem::path& folder) {
  async::WorkerPool::shared().detach(async::Priority::userInitiated,
                                     [reveal = services_.revealInFileManager, folder] { (void)reveal(folder); });
}

}  // namespace kelmar::app::reports
