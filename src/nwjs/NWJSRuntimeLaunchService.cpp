/*
 * Watches a request folder in the bottle during a session and answers launch requests by writing
 * reply files or starting a launch. Activation begins a session and refresh starts a chain of
 * timed polls on the main thread; a poll sweeps stale files, checks fresh requests against the
 * session token, and accepts them, passes them on or leaves them. Accepted work continues in a
 * posted task and is tracked by nonce so that it can be cancelled. Session ids and a loop counter
 * let callbacks from an earlier session or poll chain recognise that they are outdated.
 */
#include "nwjs/NWJSRuntimeLaunchService.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "async/MainThread.h"
#include "base/AtomicFile.h"
#include "base/Uuid.h"
#include "core/KelmarLog.h"
#include "launch/D3D12On7GuardService.h"
#include "launch/InputSourceLaunchWrapper.h"
#include "nwjs/NWJSRuntimeLaunchPipeline.h"
#include "platform/NotificationCenter.h"

namespace kelmar::nwjs {

namespace fs = std::filesystem;

namespace {

using launch::RequestFolder::distance;

bool isExchangeExtension(const std::string& extension) {
  return extension == ".req" || extension == ".tmp" || extension == ".ack" || extension == ".done";
}

}  // namespace

NWJSRuntimeLaunchService& NWJSRuntimeLaunchService::shared() {
  // Allocated once and never destroyed, so its destructor does not run at process exit.
  static NWJSRuntimeLaunchService* service =
      new NWJSRuntimeLaunchService(std::make_shared<const Dependencies>(Dependencies::standard()));
  return *service;
}

// self_ is a liveness token: posted callbacks hold it weakly and do nothing once the destructor
// has reset it. They must not capture this directly.
NWJSRuntimeLaunchService::NWJSRuntimeLaunchService(std::shared_ptr<const Dependencies> dependencies)
    : dependencies_(std::move(dependencies)), self_(std::make_shared<NWJSRuntimeLaunchService*>(this)) {}

NWJSRuntimeLaunchService::~NWJSRuntimeLaunchService() {
  for (auto& [nonce, cancel] : launches_) cancel.request_stop();
  self_.reset();
}

LaunchDate NWJSRuntimeLaunchService::now() const {
  return dependencies_->now ? dependencies_->now() : std::chrono::system_clock::now();
}

// Begins the session even if automatic launches turn out to be unavailable, because other requests
// are still served. The result speaks of automatic launches only.
bool NWJSRuntimeLaunchService::activate(const launch::SteamSessionLaunchContext& grant) {
  stop();
  beginSession(fs::path(grant.prefixPath), grant.inputSourceToken);
  std::optional<std::string> unavailable;
  if (!grant.wineBinaryPath) {
    unavailable = "wine_binary_unknown";
  } else if (!dependencies_->supportsAutomaticLaunch(*grant.wineBinaryPath)) {
    unavailable = "wine_without_automatic_launch";
  } else {
    try {
      dependencies_->installWrapper(session_->prefix);
      automaticLaunchEnabled_ = true;
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Prepare optional automatic NW.js wrapper", error);
      unavailable = "wrapper_install_failed";
    }
  }
  refresh();
  // Set only if everything before succeeded, so an earlier, more specific reason is not
  // overwritten. Without a running poll nobody would answer the wrapper, so the feature is
  // switched off again.
  if (automaticLaunchEnabled_ && !polling_) unavailable = "receiver_unavailable";
  automaticLaunchEnabled_ = automaticLaunchEnabled_ && polling_;
  NWJSRuntimeLaunchFailureLog::recordActivation({now(), automaticLaunchEnabled_, unavailable});
  return automaticLaunchEnabled_;
}

void NWJSRuntimeLaunchService::stop() {
  polling_ = false;
  // Retires callbacks already queued: if the chain runs as loop 3, this makes it 4, and a pass
  // that still carries 3 returns without rescheduling.
  ++loop_;
  endSession();
}

void NWJSRuntimeLaunchService::refresh() {
  ++refreshCount_;
  // May be called repeatedly: a running poll is left alone, and after a failed attempt polling_ is
  // still false, so the next call tries again.
  if (!session_ || polling_) return;
  // A copy, because the callbacks outlive this call and session_ may be replaced meanwhile.
  const Session session = *session_;
  const fs::path directory = NWJSRuntimeLaunchWrapper::directory(session.prefix);
  // Not available yet: the session may begin before its bottle, or the bottle's wrapper
  // folder, is made. Declined without a word; the reconciliation that installs the
  // wrapper refreshes again.
  std::error_code unknown;
  if (fs::symlink_status(directory.parent_path(), unknown).type() == fs::file_type::not_found) return;
  try {
    launch::InputSourceLaunchWrapper::requireLocalDirectory(directory.parent_path(), session.prefix);
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(directory, missing))) {
      // Parents are not made: the wrapper folder passed its check above.
      if (::mkdir(directory.c_str(), 0700) != 0) {
        throw fs::filesystem_error("create the NW.js requests folder", directory,
                                   std::error_code(errno, std::generic_category()));
      }
    }
    // Applies to a folder that already existed as well as to one just made.
    NWJSRuntimeLaunchWrapper::requireDirectory(directory, session.prefix);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Prepare NW.js launch requests", error);
    return;
  }
  polling_ = true;
  const std::uint64_t loop = ++loop_;
  std::weak_ptr<NWJSRuntimeLaunchService*> weak = self_;
  async::mainThread().post([weak, loop, directory, session] {
    if (const auto self = weak.lock()) (*self)->schedulePoll(loop, directory, session);
  });
}

void NWJSRuntimeLaunchService::schedulePoll(std::uint64_t loop, const fs::path& directory, const Session& session) {
  // Ends an outdated chain. Without the number, a stop followed by a quick refresh would leave two
  // chains running, since polling_ would be true again.
  if (loop != loop_ || !polling_) return;
  poll(directory, session);
  ++passCount_;
  std::weak_ptr<NWJSRuntimeLaunchService*> weak = self_;
  // Each pass starts one interval after the previous one ended.
  async::mainThread().postAfter(kPollInterval, [weak, loop, directory, session] {
    if (const auto self = weak.lock()) (*self)->schedulePoll(loop, directory, session);
  });
}

// Runs a single pass without scheduling another; it is counted even when there is no session.
void NWJSRuntimeLaunchService::pollOnce() {
  if (session_) poll(NWJSRuntimeLaunchWrapper::directory(session_->prefix), *session_);
  ++passCount_;
}

void NWJSRuntimeLaunchService::poll(const fs::path& directory, const Session& session) {
  // Compared by the random id and not by prefix, so a restart in the same bottle counts as a new
  // session.
  if (!session_ || session_->id != session.id) return;
  std::optional<std::vector<launch::RequestFolder::Entry>> entries;
  try {
    NWJSRuntimeLaunchWrapper::requireDirectory(directory, session.prefix);
    entries = launch::RequestFolder::list(directory);
  } catch (const std::exception&) {
    // Quiet, because it would otherwise log on each pass; the next pass tries again.
    return;
  }
  if (!entries) return;
  const LaunchDate now = this->now();
  unusable_.beginRound(*entries);
  for (const auto& entry : *entries) {
    // Checked again for each entry so that the rest of a listing is not answered on behalf of a
    // session that has ended meanwhile.
    if (!session_ || session_->id != session.id) return;
    const fs::path& file = entry.path;
    const std::string& nonce = entry.nonce;
    const std::string extension = "." + entry.extension;
    if (!launch::InputSourceLaunchWrapper::validNonce(nonce) || !isExchangeExtension(extension)) continue;
    if (!entry.isExchangeFile()) continue;  // a link's own status is never regular
    const LaunchDate created = *entry.createdAt;
    // The distance from now, not the signed age: a file dated far ahead (a clock set
    // back, a copied bottle) would otherwise never be taken up nor deleted.
    if (distance(now, created) > kStaleAge && !launches_.count(nonce)) {
      std::error_code error;
      fs::remove(file, error);
      continue;
    }
    if (extension != ".req") continue;
    // handled_ grows until the session ends, so the capacity bounds the requests taken up per
    // session. A nonce found there has been dealt with and is not acted on twice.
    if (handled_.size() >= kHandledCapacity || handled_.count(nonce) || launches_.count(nonce)) continue;
    // A request exactly kFreshness old is already too old; from there until it is stale it is left
    // lying, neither answered nor deleted.
    if (distance(now, created) >= kFreshness) continue;
    if (!entry.size || *entry.size > NWJSRuntimeLaunchWrapper::kMaximumBodyBytes) continue;
    if (!unusable_.mayRead(entry)) continue;
    const auto body = launch::D3D12On7GuardService::safeRead(file, NWJSRuntimeLaunchWrapper::kMaximumBodyBytes);
    if (!body) {
      unusable_.remember(entry);
      continue;
    }
    // Parsing and authentication are separate results: a body can prove to be an automatic request
    // of this session and still not parse, and it then gets a pass reply below.
    const auto request = NWJSRuntimeLaunchWrapper::request(*body, nonce, session.token);
    const bool automatic = NWJSRuntimeLaunchWrapper::authenticatedAutomaticRequest(*body, nonce, session.token);
    // The switch holds back automatic requests only.
    const bool served = request && (!request->automatic || automaticLaunchEnabled_);
    if (served && dependencies_->ownsRequest(*request)) {
      accept(*request, file, directory, session, created);
    } else if (automatic) {
      // Marked before replying, so a reply that fails is not attempted again on the next pass.
      handled_.insert(nonce);
      reply("pass\n", file, directory, nonce);
      // Tested in order. The last reason is what remains when the request parsed and the feature
      // is on: ownsRequest declined it. An unparsed request is logged with app id 0.
      const char* reason = !request ? "request_unreadable"
                           : !automaticLaunchEnabled_ ? "automatic_unavailable"
                                                      : "steam_account_mismatch";
      NWJSRuntimeLaunchFailureLog::recordPass({request ? request->appID : 0, created, this->now(), reason, std::nullopt});
    } else if (!request) {
      // Not a request of this session at all: it never becomes one to answer.
      unusable_.remember(entry);
    }
    // Anything else is not answered: it is read again while fresh and swept when stale.
  }
}

void NWJSRuntimeLaunchService::accept(const NWJSRuntimeLaunchWrapper::Request& request, const fs::path& file,
                                      const fs::path& directory, const Session& session, LaunchDate created) {
  handled_.insert(request.nonce);
  const std::string attemptID = Uuid::random();
  if (!request.automatic) {
    // One launch at a time per app, for requests that are not automatic. A second one is answered
    // with no while the first holds the app; automatic requests neither check nor take this hold.
    if (activeAppIDs_.count(request.appID)) {
      NWJSRuntimeLaunchFailureLog::recordDuplicate(request.appID, created);
      reply("no\n", file, directory, request.nonce);
      return;
    }
    // The nonce is stored as the holder, so that finish releases only a hold of its own launch.
    activeAppIDs_[request.appID] = request.nonce;
  }
  auto run = std::make_shared<Run>();
  run->request = request;
  run->file = file;
  run->directory = directory;
  run->session = session;
  run->attemptID = attemptID;
  run->startedAt = created;
  // A copied stop source shares its state with the original, so a stop requested through launches_
  // reaches this run.
  launches_.emplace(request.nonce, run->cancel);
  std::weak_ptr<NWJSRuntimeLaunchService*> weak = self_;
  // Posted so that the poll can go on with its remaining entries; the shared pointer keeps the run
  // alive until then.
  async::mainThread().post([weak, run] {
    if (const auto self = weak.lock()) (*self)->prepare(run);
  });
}

void NWJSRuntimeLaunchService::finish(const std::shared_ptr<Run>& run) {
  // When the session has changed, endSession has already cleared the maps, and what they hold now
  // belongs to the new session.
  if (!session_ || session_->id != run->session.id) return;
  launches_.erase(run->request.nonce);
  const auto held = activeAppIDs_.find(run->request.appID);
  // An automatic launch can finish while another launch holds the same app; comparing the nonce
  // keeps that hold in place.
  if (held != activeAppIDs_.end() && held->second == run->request.nonce) activeAppIDs_.erase(held);
}

std::optional<NWJSRuntimeLaunchWrapper::Completion> NWJSRuntimeLaunchService::readCompletion(const fs::path& file,
                                                                                           std::string_view token,
                                                                                           std::string_view nonce) {
  std::error_code error;
  const auto status = fs::symlink_status(file, error);
  // A link is refused, not followed. A missing, oversized or unreadable file gives the same empty
  // result.
  if (error || fs::is_symlink(status) || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(file, error);
  // The limit itself is excluded, here and in the read below, which asks for at most one byte
  // less.
  if (error || size >= NWJSRuntimeLaunchWrapper::kCompletionLimitBytes) return std::nullopt;
  const auto body = launch::D3D12On7GuardService::safeRead(file, NWJSRuntimeLaunchWrapper::kCompletionLimitBytes - 1);
  if (!body) return std::nullopt;
  return NWJSRuntimeLaunchWrapper::completion(*body, token, nonce);
}

const NWJSRuntimeLaunchService::Session& NWJSRuntimeLaunchService::beginSession(const std::filesystem::path& prefix,
                                                                                 std::string token) {
  // Cancels what the previous session still had running. The returned reference is valid only
  // until the session ends.
  endSession();
  session_ = Session{Uuid::random(), prefix, std::move(token)};
  return *session_;
}

void NWJSRuntimeLaunchService::endSession() {
  // Must come before the clear, since these handles are how the running launches are told to stop.
  for (auto& [nonce, cancel] : launches_) cancel.request_stop();
  launches_.clear();
  handled_.clear();
  unusable_.clear();
  activeAppIDs_.clear();
  session_.reset();
  automaticLaunchEnabled_ = false;
}

bool NWJSRuntimeLaunchService::isCurrentFailureSession(std::string_view id) const {
  return session_ && session_->id == id;
}

bool NWJSRuntimeLaunchService::isCurrent(const Session& session, const std::stop_token& stop) const {
  // Both conditions matter: a launch can be cancelled within a live session, and its session can
  // be replaced by another.
  return !stop.stop_requested() && session_ && session_->id == session.id;
}

// First step of takeUp, beginLaunch, endLaunch: it reserves the nonce, and beginLaunch refuses one
// that was not reserved.
bool NWJSRuntimeLaunchService::takeUp(const std::string& nonce) {
  if (!session_ || handled_.size() >= kHandledCapacity) return false;
  if (handled_.count(nonce) || launches_.count(nonce)) return false;
  handled_.insert(nonce);
  return true;
}

bool NWJSRuntimeLaunchService::beginLaunch(const std::string& nonce, std::uint64_t appID, std::stop_source cancel) {
  // Everything is checked before anything is inserted, so a refusal leaves both maps unchanged.
  if (!session_ || !handled_.count(nonce) || launches_.count(nonce) || activeAppIDs_.count(appID)) return false;
  launches_.emplace(nonce, std::move(cancel));
  activeAppIDs_.emplace(appID, nonce);
  return true;
}

void NWJSRuntimeLaunchService::endLaunch(const std::string& nonce) {
  launches_.erase(nonce);
  // The map is keyed by app id, so the holder is found by scanning for its nonce. The nonce stays
  // in handled_ and cannot be taken up again in this session.
  for (auto it = activeAppIDs_.begin(); it != activeAppIDs_.end();) {
    it = it->second == nonce ? activeAppIDs_.erase(it) : std::next(it);
  }
}

void NWJSRuntimeLaunchService::postFailure(const NWJSRuntimeLaunchWrapper::Request& request, const Session& session,
                                           const std::string& attemptID, LaunchDate startedAt,
                                           const std::string& reason, const std::optional<std::string>& detail,
                                           const std::stop_token& stop) {
  // A cancelled launch or one from an earlier session is neither logged nor announced.
  if (!isCurrent(session, stop)) return;
  core::KelmarLog::info("NW.js launch preparation failed", "appID=" + std::to_string(request.appID) +
                                                              " reason=" + reason + " detail=" + detail.value_or("-"));
  const LaunchDate endedAt = std::chrono::system_clock::now();
  NWJSRuntimeLaunchFailureLog::record({request.appID, startedAt, endedAt, reason, detail});
  // The notification carries the attempt and session ids but not the detail, which goes to the
  // logs only.
  const NWJSRuntimeLaunchFailure failure{request.appID, attemptID, session.id, startedAt, endedAt, reason};
  platform::NotificationCenter::defaultCenter().post(nwjsRuntimeLaunchDidFail, failure.encode());
}

bool NWJSRuntimeLaunchService::reply(std::string_view text, const std::filesystem::path& request,
                                     const std::filesystem::path& directory, const std::string& nonce) {
  // The nonce becomes part of a file name below, so it is validated before use.
  if (!session_ || !launch::InputSourceLaunchWrapper::validNonce(nonce)) return false;
  if (text.size() > NWJSRuntimeLaunchWrapper::kMaximumBodyBytes) return false;
  try {
    NWJSRuntimeLaunchWrapper::requireDirectory(directory, session_->prefix);
  } catch (const std::exception&) {
    return false;
  }
  try {
    // The answer is written before the request is removed, so a failed write leaves the request in
    // place.
    AtomicFile::write(directory / (nonce + ".ack"), text);
    launch::InputSourceLaunchWrapper::removeAnsweredRequest(request);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Reply to NW.js launch request", error);
    return false;
  }
  return true;
}

}  // namespace kelmar::nwjs
