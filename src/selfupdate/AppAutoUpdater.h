#pragma once
// The application's driver of its self-update framework (SelfUpdate.h): starts
// it on the service's feed, records what it reports, runs the short launch gate (an
// update already downloaded, or arriving quickly, is installed before the user starts
// working, unless Steam runs) and the update screens' install-now action.
//
// Confined to the main thread (async::mainThread()), callbacks of the framework included.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "async/Clock.h"
#include "platform/NotificationCenter.h"
#include "selfupdate/SelfUpdate.h"

namespace kelmar::selfupdate {

class AppAutoUpdater final : public SelfUpdate::UpdaterDelegate,
                             public SelfUpdate::UserDriverDelegate {
 public:
  enum class LaunchGate { checking, downloading, restarting, done };

  // What the feed address is made of: the service configuration's environment name and
  // base address.
  struct ServiceSettings {
    std::string appEnvironment;
    std::string apiBaseURL;
  };
  using ServiceSettingsProvider = std::function<std::optional<ServiceSettings>()>;

  // A main-thread asynchronous yes/no question; the answer comes on the main thread.
  using AsyncFlag = std::function<void(std::function<void(bool)>)>;
  // Runs the continuation on the main thread after the duration.
  using Delay = std::function<void(async::Seconds, std::function<void()>)>;
  using ControllerFactory = std::function<std::unique_ptr<SelfUpdate::Updater>(
      SelfUpdate::UpdaterDelegate&, SelfUpdate::UserDriverDelegate&)>;

  // An application-modal alert: a message and buttons, first button first. The runner
  // answers the chosen button's code: 1000 for the first, 1001 for the second, ...
  struct ModalAlert {
    std::string message;
    std::vector<std::string> buttons;
  };
  static constexpr long kAlertFirstButtonReturn = 1000;
  using ModalAlertRunner = std::function<long(const ModalAlert&)>;

  // The environment variable that replaces the feed in the development environment.
  static constexpr const char* kFeedOverrideVariable = "KELMAR_UPDATE_FEED_URL";
  static constexpr std::string_view kFeedPath = "v1/app/appcast.xml";

  static AppAutoUpdater& shared();
  AppAutoUpdater();
  ~AppAutoUpdater() override;
  AppAutoUpdater(const AppAutoUpdater&) = delete;
  AppAutoUpdater& operator=(const AppAutoUpdater&) = delete;

  // Configures and starts the framework, when the build carries its public key. Early
  // in the launch, once.
  void start();

  // Asynchronous, main thread; once per process. `completion` runs when the gate has
  // ended (at once when it already ran). `isIdle` defaults to "no Steam process in the
  // Steam bottle". The application passes 3 s, 30 s, 100 ms and 10 s.
  void runLaunchGate(async::Seconds checkTimeout, async::Seconds downloadTimeout, std::chrono::nanoseconds pollInterval,
                     std::chrono::nanoseconds relaunchGrace, AsyncFlag isIdle = {}, std::function<void()> completion = {},
                     std::stop_token stop = {});

  // Asynchronous, main thread: installs the ready update when it is `build` (asking
  // first while Steam runs), otherwise opens `url` as a web page (https only: the
  // address comes from the policy or the feed).
  void installOrOpen(std::optional<std::string> url, std::optional<std::string> build,
                     std::function<void()> completion = {});

  // The application is terminating: a waiting update goes to the framework's installer.
  void applicationWillTerminate();

  LaunchGate launchGate() const { return launchGate_; }
  const std::optional<std::string>& incomingVersion() const { return incomingVersion_; }
  const std::optional<std::string>& readyBuild() const { return readyBuild_; }
  bool isRunning() const { return controller_ != nullptr; }

  // Calls `onChange` on the main thread after launchGate, incomingVersion or
  // readyBuild changed, until the token goes away.
  [[nodiscard]] platform::NotificationCenter::Token observe(std::function<void()> onChange);

  // Replaceable: whether Steam runs in the Steam bottle (default: the process check off
  // the main thread), and the question before stopping it (default: the alert below).
  AsyncFlag steamIsRunning;
  std::function<bool()> confirmStoppingSteam;

  // The shell wires these at start-up: the service configuration, and the runner of
  // application-modal alerts. Without a runner nobody can be asked, and Steam is not
  // stopped (confirmStoppingSteam answers no).
  void setServiceSettingsProvider(ServiceSettingsProvider provider);
  void setModalAlertRunner(ModalAlertRunner runner);

  // The feed address of `settings`: in the "dev" environment a non-empty override wins;
  // otherwise the base address with "v1/app/appcast.xml" appended.
  static std::string feedAddress(const ServiceSettings& settings, const std::optional<std::string>& overrideValue);
  // "Updating will stop Steam and any running games. Continue?" with "Update", "Cancel".
  static ModalAlert stoppingSteamAlert();

  // Tests.
  void setControllerFactoryForTesting(ControllerFactory factory);
  void setTimingForTesting(async::Clock* clock, Delay delay);

  // Records of the framework's reports.
  void noteFoundUpdate(std::string version);
  void noteReady(std::string build, std::function<void()> installNow);
  void noteCycleFinished();

  // SelfUpdate::UpdaterDelegate
  std::string feedURLString() override;
  void didFindValidUpdate(const SelfUpdate::AppcastItem& item) override;
  bool willInstallUpdateOnQuit(const SelfUpdate::AppcastItem& item,
                               std::function<void()> installImmediately) override;
  void didFinishUpdateCycle(std::exception_ptr error) override;

  // SelfUpdate::UserDriverDelegate
  bool supportsGentleScheduledUpdateReminders() override { return true; }
  bool standardShouldHandleShowingScheduledUpdate(const SelfUpdate::AppcastItem&, bool) override {
    return false;
  }
  void standardWillHandleShowingUpdate(bool handleShowingUpdate, const SelfUpdate::AppcastItem& item) override;

 private:
  struct GateRun;
  void checkPhase(const std::shared_ptr<GateRun>& run);
  void leaveCheckPhase(const std::shared_ptr<GateRun>& run);
  void startDownloadPhase(const std::shared_ptr<GateRun>& run);
  void downloadPhase(const std::shared_ptr<GateRun>& run);
  void decide(const std::shared_ptr<GateRun>& run);
  void endGate(const std::shared_ptr<GateRun>& run);
  void setLaunchGate(LaunchGate gate);
  void changed();
  async::Clock& clock() const;
  void after(std::chrono::nanoseconds duration, std::function<void()> next);
  bool defaultConfirmStoppingSteam();

  LaunchGate launchGate_ = LaunchGate::checking;
  std::optional<std::string> incomingVersion_;
  std::unique_ptr<SelfUpdate::Updater> controller_;
  std::function<void()> installNow_;
  std::optional<std::string> readyBuild_;
  bool foundUpdate_ = false;
  bool cycleFinished_ = false;
  bool gateStarted_ = false;

  ServiceSettingsProvider serviceSettings_;
  ModalAlertRunner alertRunner_;
  ControllerFactory controllerFactory_;
  async::Clock* clock_ = nullptr;
  Delay delay_;
  struct Observers;
  std::shared_ptr<Observers> observers_;
  std::shared_ptr<bool> alive_;
};

}  // namespace kelmar::selfupdate
