#include "nwjs/NWJSRuntimeLaunchService.h"

#include <chrono>

#include "base/AtomicFile.h"
#include "base/Uuid.h"
#include "core/KelmarLog.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "platform/NotificationCenter.h"

namespace kelmar::nwjs {

NWJSRuntimeLaunchService& NWJSRuntimeLaunchService::shared() {
  static NWJSRuntimeLaunchService service;
  return service;
}

void NWJSRuntimeLaunchService::refresh() { ++refreshCount_; }

const NWJSRuntimeLaunchService::Session& NWJSRuntimeLaunchService::beginSession(const std::filesystem::path& prefix,
                                                                                 std::string token) {
  endSession();
  session_ = Session{Uuid::random(), prefix, std::move(token)};
  return *session_;
}

void NWJSRuntimeLaunchService::endSession() {
  for (auto& [nonce, cancel] : launches_) cancel.request_stop();
  launches_.clear();
  handled_.clear();
  activeAppIDs_.clear();
  session_.reset();
  automaticLaunchEnabled_ = false;
}

bool NWJSRuntimeLaunchService::isCurrentFailureSession(std::string_view id) const {
  return session_ && session_->id == id;
}

bool NWJSRuntimeLaunchService::isCurrent(const Session& session, const std::stop_token& stop) const {
  return !stop.stop_requested() && session_ && session_->id == session.id;
}

bool NWJSRuntimeLaunchService::takeUp(const std::string& nonce) {
  if (!session_ || handled_.size() >= kHandledCapacity) return false;
  if (handled_.count(nonce) || launches_.count(nonce)) return false;
  handled_.insert(nonce);
  return true;
}

bool NWJSRuntimeLaunchService::beginLaunch(const std::string& nonce, std::uint64_t appID, std::stop_source cancel) {
  if (!session_ || !handled_.count(nonce) || launches_.count(nonce) || activeAppIDs_.count(appID)) return false;
  launches_.emplace(nonce, std::move(cancel));
  activeAppIDs_.emplace(appID, nonce);
  return true;
}

void NWJSRuntimeLaunchService::endLaunch(const std::string& nonce) {
  launches_.erase(nonce);
  for (auto it = activeAppIDs_.begin(); it != activeAppIDs_.end();) {
    it = it->second == nonce ? activeAppIDs_.erase(it) : std::next(it);
  }
}

void NWJSRuntimeLaunchService::postFailure(const NWJSRuntimeLaunchWrapper::Request& request, const Session& session,
                                           const std::string& attemptID, LaunchDate startedAt,
                                           const std::string& reason, const std::optional<std::string>& detail,
                                           const std::stop_token& stop) {
  if (!isCurrent(session, stop)) return;
  core::KelmarLog::info("NW.js launch preparation failed", "appID=" + std::to_string(request.appID) +
                                                              " reason=" + reason + " detail=" + detail.value_or("-"));
  const LaunchDate endedAt = std::chrono::system_clock::now();
  NWJSRuntimeLaunchFailureLog::record({request.appID, startedAt, endedAt, reason, detail});
  const NWJSRuntimeLaunchFailure failure{request.appID, attemptID, session.id, startedAt, endedAt, reason};
  platform::NotificationCenter::defaultCenter().post(nwjsRuntimeLaunchDidFail, failure.encode());
}

bool NWJSRuntimeLaunchService::reply(std::string_view text, const std::filesystem::path& request,
                                     const std::filesystem::path& directory, const std::string& nonce) {
  if (!session_ || !launch::InputSourceLaunchWrapper::validNonce(nonce)) return false;
  if (text.size() > NWJSRuntimeLaunchWrapper::kMaximumBodyBytes) return false;
  try {
    NWJSRuntimeLaunchWrapper::requireDirectory(directory, session_->prefix);
  } catch (const std::exception&) {
    return false;
  }
  try {
    AtomicFile::write(directory / (nonce + ".ack"), text);
    launch::InputSourceLaunchWrapper::removeAnsweredRequest(request);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Reply to NW.js launch request", error);
    return false;
  }
  return true;
}

}  // namespace kelmar::nwjs
