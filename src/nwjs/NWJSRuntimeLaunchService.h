#pragma once
// The application's host of the NW.js launch requests while Steam runs: one instance
// for the process, whose state belongs to the current Steam session. Main thread only:
// every member below is read and written there, so no lock is taken.
//
// The session state, its failure announcement and the answers to the wrapper live
// here; the 0.1 s poll of the request folder, the pipeline of one accepted request and
// the observation of a managed launch (NWJSRuntimeLaunchPipeline.h) build on them. The
// poll and every request are chains of calls posted to the main thread; their long
// steps run on the worker pool and come back to the main thread, where a result is
// used only while its session is still the active one.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "launch/InputSourceLaunchWrapper.h"
#include "launch/RequestFolder.h"
#include "nwjs/runtime/NWJSRuntimeLaunchFailureLog.h"
#include "nwjs/NWJSRuntimeLaunchWrapper.h"

namespace kelmar::nwjs {

class NWJSRuntimeLaunchService {
 public:
  // One activation for one Steam session.
  struct Session {
    std::string id;  // a new UUID per activation; failure notifications carry it
    std::filesystem::path prefix;
    std::string token;  // Steam's KELMAR_INPUT_SOURCE_GRANT; every request's first line
    bool operator==(const Session&) const = default;
  };

  // No request beyond this many is taken up in one session.
  static constexpr std::size_t kHandledCapacity = 4096;

  // Request files older than this (or dated this far ahead) belong to no waiting
  // wrapper and are deleted, unless a launch still holds their nonce.
  static constexpr std::chrono::seconds kStaleAge{180};
  // A request is taken up only while its creation date lies less than this from now.
  static constexpr std::chrono::seconds kFreshness{45};
  // From this long after a request's creation no launch is committed or answered ok.
  static constexpr std::chrono::seconds kCutOff{45};
  // The preparation's own deadline, which bounds its save migration.
  static constexpr std::chrono::seconds kPreparationDeadline{35};
  static constexpr std::chrono::milliseconds kPollInterval{100};
  // How long a managed launch is followed, and the pause between its cycles.
  static constexpr std::chrono::seconds kObservationWindow{120};
  static constexpr std::chrono::milliseconds kObservationPause{1000};

  // What the service uses of the launch preparation, the recipes and the clock
  // (NWJSRuntimeLaunchPipeline.h); tests hold parts of it still.
  struct Dependencies;
  struct Run;

  static NWJSRuntimeLaunchService& shared();
  explicit NWJSRuntimeLaunchService(std::shared_ptr<const Dependencies> dependencies);
  ~NWJSRuntimeLaunchService();
  NWJSRuntimeLaunchService(const NWJSRuntimeLaunchService&) = delete;
  NWJSRuntimeLaunchService& operator=(const NWJSRuntimeLaunchService&) = delete;

  // Main thread. Ends any previous session, starts one for the Steam session's bottle
  // and token, starts the poll, and returns whether automatic requests are served
  // (recorded in the failure log's activations with the one reason they are not).
  // Requests configured by a recipe are served whenever the poll runs.
  bool activate(const launch::SteamSessionLaunchContext& grant);
  // Main thread. Ends the session: the poll and every request in flight are dropped
  // without a file being touched or anything answered.
  void stop();
  // Main thread. Starts the poll for the current session when none runs (after the
  // wrapper folder and the request folder passed their checks); otherwise nothing.
  void refresh();
  // How many refreshes were asked for since the instance was made.
  std::uint64_t refreshCount() const { return refreshCount_; }
  bool isPolling() const { return polling_; }
  // How many passes over the request folder have ended (tests wait on it).
  std::uint64_t passCount() const { return passCount_; }
  // How many accepted requests are in flight (prepared, answered or observed).
  std::size_t launchCount() const { return launches_.size(); }
  // One pass of the poll, for tests that drive the service themselves.
  void pollOnce();

  // The session's state changes: a new session with a new id (what an earlier one held
  // is emptied first), and the end of the session, which empties `handled`, `launches`
  // and the held apps together and turns automatic launches off.
  const Session& beginSession(const std::filesystem::path& prefix, std::string token);
  void endSession();

  const std::optional<Session>& session() const { return session_; }
  // True exactly while a session is active and `id` is its id.
  bool isCurrentFailureSession(std::string_view id) const;
  // The task has not been cancelled and `session` is still the active one.
  bool isCurrent(const Session& session, const std::stop_token& stop = {}) const;

  bool automaticLaunchEnabled() const { return automaticLaunchEnabled_; }
  void setAutomaticLaunchEnabled(bool enabled) { automaticLaunchEnabled_ = enabled; }

  // Takes the nonce up for this session: false without a session, when it was taken up
  // before, is held by a launch, or when kHandledCapacity nonces were taken up already.
  bool takeUp(const std::string& nonce);
  bool isHandled(const std::string& nonce) const { return handled_.count(nonce) != 0; }
  std::size_t handledCount() const { return handled_.size(); }

  // An accepted request's launch, from acceptance until its pipeline returns; the nonce
  // must have been taken up. Holding the app fails while another launch holds it.
  bool beginLaunch(const std::string& nonce, std::uint64_t appID, std::stop_source cancel = {});
  void endLaunch(const std::string& nonce);
  bool holdsApp(std::uint64_t appID) const { return activeAppIDs_.count(appID) != 0; }

  // Reports a failed launch of the given session: logged, recorded in the failure log
  // and posted as "NWJSRuntimeLaunchDidFail" with the same end time. Nothing happens
  // once the session has ended or changed, or the task was cancelled.
  void postFailure(const NWJSRuntimeLaunchWrapper::Request& request, const Session& session,
                   const std::string& attemptID, LaunchDate startedAt, const std::string& reason,
                   const std::optional<std::string>& detail, const std::stop_token& stop = {});

  // Writes `<nonce>.ack` in `directory` atomically, then removes the request file (one
  // already gone counts as removed). False without a session, for text over 128 KiB or
  // when the folder is not the session's request folder, all without a log line; false
  // with a log line when the write or the removal fails.
  bool reply(std::string_view text, const std::filesystem::path& request, const std::filesystem::path& directory,
             const std::string& nonce);

  // The text of a completion file: a regular file, never a link, smaller than 160
  // bytes and valid UTF-8, parsed against the session's token and the nonce; absent
  // for anything else. Opened without blocking.
  static std::optional<NWJSRuntimeLaunchWrapper::Completion> readCompletion(const std::filesystem::path& file,
                                                                          std::string_view token,
                                                                          std::string_view nonce);

 private:
  void poll(const std::filesystem::path& directory, const Session& session);
  void schedulePoll(std::uint64_t loop, const std::filesystem::path& directory, const Session& session);
  void accept(const NWJSRuntimeLaunchWrapper::Request& request, const std::filesystem::path& file,
              const std::filesystem::path& directory, const Session& session, LaunchDate created);
  LaunchDate now() const;

  // The request pipeline and the observation (NWJSRuntimeLaunchPipeline.cpp); each
  // step runs on the main thread.
  void prepare(const std::shared_ptr<Run>& run);
  void phaseB(const std::shared_ptr<Run>& run);
  void phaseC(const std::shared_ptr<Run>& run);
  void commitAndAnswer(const std::shared_ptr<Run>& run);
  void observe(const std::shared_ptr<Run>& run);
  void observeCycle(const std::shared_ptr<Run>& run);
  void settle(const std::shared_ptr<Run>& run);
  void fail(const std::shared_ptr<Run>& run, const std::string& reason, const std::optional<std::string>& detail);
  void finish(const std::shared_ptr<Run>& run);
  bool isCurrent(const Run& run) const;
  bool pastCutOff(const Run& run) const;
  // Runs `work` on the worker pool, then `then` on the main thread while the service
  // exists.
  template <class Work, class Then>
  void inBackground(bool utility, Work work, Then then);

  std::shared_ptr<const Dependencies> dependencies_;
  // Held weakly by every posted job: a job whose service is gone does nothing.
  std::shared_ptr<NWJSRuntimeLaunchService*> self_;
  bool polling_ = false;
  std::uint64_t loop_ = 0;  // a new number per started poll; an older loop's jobs stop
  std::uint64_t passCount_ = 0;
  std::uint64_t refreshCount_ = 0;
  std::optional<Session> session_;
  std::map<std::string, std::stop_source> launches_;
  std::set<std::string> handled_;
  launch::RequestFolder::UnusableFiles unusable_;
  std::map<std::uint64_t, std::string> activeAppIDs_;
  bool automaticLaunchEnabled_ = false;
};

}  // namespace kelmar::nwjs
