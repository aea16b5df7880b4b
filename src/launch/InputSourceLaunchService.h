#pragma once
// The application's host of the input-source gate while Steam runs: it polls the
// `requests` folder of the session's bottle, checks each request against the session
// and the recipes' managed manifest, selects the plain US keyboard layout, waits until
// the switch has settled, answers "ok" or "no", and logs the result.
//
// Everything here runs on the main thread. The poll task and the selection's settle
// wait are chains of calls posted to the main thread, so other main-thread work
// (activate, stop, refresh) runs in their gaps; a round re-checks the session, the
// request and the manifest after the selection before it answers.
//
// The layout the user had before the first switch is remembered and put back when the
// Steam session ends, unless the user picked another layout in between.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "launch/InputSourceLaunchWrapper.h"
#include "launch/RequestFolder.h"
#include "nwjs/runtime/NWJSRuntimeLaunchFailureLog.h"

namespace kelmar::recipes {
struct CompatibilityRecipeManagedManifest;
}

namespace kelmar::launch {

class InputSourceLaunchService {
 public:
  using Manifest = recipes::CompatibilityRecipeManagedManifest;
  // Reads the recipe executor's managed manifest; throws while a recipe transaction is
  // pending or when the manifest cannot be read.
  using ManifestProvider = std::function<Manifest()>;
  // The selection's outcome: nothing on success, else a failure code.
  using SelectionDone = std::function<void(std::optional<std::string>)>;
  // Selects the US layout; calls `done` once, on the main thread, possibly later.
  using InputSelector = std::function<void(SelectionDone done)>;

  // A gate answer of "no", as the NW.js launch failure log records it (the gate is
  // asked in front of NW.js games too, so diagnostics read one list).
  using LaunchFailure = nwjs::NWJSRuntimeLaunchFailureLog::Entry;
  using FailureRecorder = std::function<void(const LaunchFailure&)>;

  // The failure codes of the selection.
  static constexpr const char* kABCMissing = "input_source_abc_missing";
  static constexpr const char* kABCEnableFailed = "input_source_abc_enable_failed";
  static constexpr const char* kABCSelectFailed = "input_source_abc_select_failed";
  static constexpr const char* kABCNotSettled = "input_source_abc_not_settled";
  static constexpr std::chrono::milliseconds kSettleWait{500};
  static constexpr std::chrono::milliseconds kPollInterval{100};
  static constexpr std::chrono::seconds kStaleAge{10};

  // The one instance, with the default providers: the recipe executor's manifest, the
  // US layout selection of selectABCFailure and the default failure recorder.
  static InputSourceLaunchService& shared();

  explicit InputSourceLaunchService(ManifestProvider manifestProvider, InputSelector inputSelector = selectABCFailure,
                                    FailureRecorder failureRecorder = defaultFailureRecorder());
  ~InputSourceLaunchService();
  InputSourceLaunchService(const InputSourceLaunchService&) = delete;
  InputSourceLaunchService& operator=(const InputSourceLaunchService&) = delete;

  // Serves the Steam session that has just started; true when it took the session (an
  // absolute prefix and a token of 64 lower-case hex characters), so the session may
  // send its games' wrapper here. A grant it cannot serve leaves it without a session.
  bool activate(const SteamSessionLaunchContext& grant);
  // Stops serving when the Steam session ends, and puts back the layout the user had
  // before the gate or the Play preparation switched it (see restorePreviousSource).
  void stop();
  // Re-evaluates whether to poll: only while a managed entry that is not disabled runs
  // its game through the wrapper. The recipe reconciliation calls it after each run.
  void refresh();

  static FailureRecorder defaultFailureRecorder();

  bool isPolling() const { return task_ != nullptr; }
  // How many refreshes were asked for since the instance was made.
  std::uint64_t refreshCount() const { return refreshCount_; }
  // How many poll rounds have ended since the instance was made (tests wait on it).
  std::uint64_t roundCount() const { return roundCount_; }

  // The ID of the current keyboard input source, or nothing.
  static std::optional<std::string> currentSourceID();
  // Selects the US layout: nothing on success, else a failure code; `done` is called
  // on the main thread, at once when the layout was current already, else after the
  // settle wait.
  static void selectABCFailure(SelectionDone done);
  // True when selectABCFailure succeeded.
  static void selectABC(std::function<void(bool)> done);
  // Waits the settle time, then tells whether `currentSource` yields the US layout.
  static void settleABC(std::function<std::optional<std::string>()> currentSource, SelectionDone done);

  // Puts back the layout that was current before the first switch to the US layout
  // since the last restore, when the US layout is still current (the user did not
  // change it meanwhile); forgets the remembered layout either way. Never fails.
  static void restorePreviousSource();

 private:
  struct Task;
  struct Round;
  struct Session {
    std::string prefix;
    std::string token;
  };

  void cancelTask();
  void scheduleRound(const std::shared_ptr<Task>& task, std::chrono::milliseconds delay);
  void runRound(const std::shared_ptr<Task>& task);
  void continueRound(const std::shared_ptr<Round>& round);
  void answer(const std::shared_ptr<Round>& round, std::size_t index, std::optional<std::string> failure);
  bool manifestAccepts(std::uint64_t appID) const;

  std::shared_ptr<Task> task_;
  std::optional<Session> session_;
  ManifestProvider manifestProvider_;
  InputSelector inputSelector_;
  FailureRecorder failureRecorder_;
  RequestFolder::UnusableFiles unusable_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  std::uint64_t refreshCount_ = 0;
  std::uint64_t roundCount_ = 0;
};

}  // namespace kelmar::launch
