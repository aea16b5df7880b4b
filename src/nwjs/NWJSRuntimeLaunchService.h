#pragma once
// The application's host of the NW.js launch requests while Steam runs: one instance
// for the process, whose state belongs to the current Steam session. Main thread only:
// every member below is read and written there, so no lock is taken.
//
// The session state, its failure announcement and the answers to the wrapper live
// here; the polling of the request folder and the pipeline of one request build on
// them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>

#include "nwjs/NWJSRuntimeLaunchFailureLog.h"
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

  static NWJSRuntimeLaunchService& shared();

  // Starts or stops the polling of the NW.js request folder for the current Steam
  // session; never fails.
  void refresh();
  // How many refreshes were asked for since the process started.
  std::uint64_t refreshCount() const { return refreshCount_; }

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
  bool holdsLaunch(const std::string& nonce) const { return launches_.count(nonce) != 0; }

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

 private:
  NWJSRuntimeLaunchService() = default;
  std::uint64_t refreshCount_ = 0;
  std::optional<Session> session_;
  std::map<std::string, std::stop_source> launches_;
  std::set<std::string> handled_;
  std::map<std::uint64_t, std::string> activeAppIDs_;
  bool automaticLaunchEnabled_ = false;
};

}  // namespace kelmar::nwjs
