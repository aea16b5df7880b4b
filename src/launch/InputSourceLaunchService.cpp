/*
 * Answers launch requests found in a session's folder by switching the keyboard layout and writing
 * one reply file for each. activate stores the session and refresh decides whether to poll;
 * runRound then lists the folder and continueRound walks the entries. The walk pauses at an
 * accepted request until the selector's callback enters answer, which resumes it, and a finished
 * walk schedules the next round. A shared Task flag and the life_ token keep calls that were
 * queued earlier from acting after a restart or on a destroyed service.
 */
#include "launch/InputSourceLaunchService.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "async/MainThread.h"
#include "base/AtomicFile.h"
#include "core/KelmarLog.h"
#include "launch/D3D12On7GuardService.h"
#include "launch/RequestFolder.h"
#include "platform/InputSources.h"
#include "platform/SystemLog.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"

namespace kelmar::launch {

namespace fs = std::filesystem;
namespace InputSources = platform::InputSources;
using Clock = std::chrono::system_clock;

namespace {

constexpr const char* kPrepareOperation = "Prepare input source launch requests";
constexpr const char* kReplyOperation = "Reply to input source launch request";

// The layout that was current before the US layout was selected; main thread only.
std::optional<std::string>& previousSource() {
  // Allocated once and never freed, so it stays usable during static destruction. It belongs to
  // the process, not to an instance, so all instances share one remembered layout.
  static std::optional<std::string>& source = *new std::optional<std::string>();
  return source;
}

// The lines the design writes to the system log directly rather than through the
// application's own log.
void systemLine(const std::string& line) {
  platform::SystemLog::write(platform::SystemLog::Level::notice, core::KelmarLog::subsystem(), "default", line);
}

}  // namespace

// Queued calls and rounds hold this through a shared_ptr, so the flag still reaches them after the
// service has dropped its own reference.
struct InputSourceLaunchService::Task {
  bool cancelled = false;
};

// One walk over a snapshot of the folder, kept alive by the selector's callback while a selection
// runs. The prefix is a copy, so that a change of session in the meantime can be noticed.
struct InputSourceLaunchService::Round {
  std::shared_ptr<Task> task;
  fs::path folder;
  fs::path prefix;
  std::vector<RequestFolder::Entry> entries;
  std::size_t next = 0;
  // The request under selection.
  std::string token;
  // Overwritten for each accepted request, which works because a round has at most one selection
  // running.
  std::uint64_t appID = 0;
};

InputSourceLaunchService& InputSourceLaunchService::shared() {
  // The manifest is loaded anew on each call, so changed recipes take effect without a restart.
  static InputSourceLaunchService service([] { return recipes::CompatibilityRecipeExecutor().loadManifest(); });
  return service;
}

InputSourceLaunchService::InputSourceLaunchService(ManifestProvider manifestProvider, InputSelector inputSelector,
                                                   FailureRecorder failureRecorder)
    : manifestProvider_(std::move(manifestProvider)),
      inputSelector_(std::move(inputSelector)),
      failureRecorder_(std::move(failureRecorder)) {}

InputSourceLaunchService::~InputSourceLaunchService() { cancelTask(); }

InputSourceLaunchService::FailureRecorder InputSourceLaunchService::defaultFailureRecorder() {
  return [](const LaunchFailure& failure) { nwjs::NWJSRuntimeLaunchFailureLog::record(failure); };
}

void InputSourceLaunchService::cancelTask() {
  // The flag has to be set before the reset: dropping the pointer alone would not stop a round
  // that is already queued.
  if (task_) task_->cancelled = true;
  task_.reset();
}

// The old session is dropped before the grant is checked, so a refused grant leaves none. A true
// result means the session was taken, not that polling began, since refresh may still decide
// against it. Unlike stop, this does not put the earlier layout back.
bool InputSourceLaunchService::activate(const SteamSessionLaunchContext& grant) {
  cancelTask();
  unusable_.clear();
  session_.reset();
  // Exactly 64 characters from 0-9 and a-f: 64 times 'a' passes, while 64 times 'A' or 63 times
  // 'a' is refused.
  const bool tokenUsable = grant.inputSourceToken.size() == 64 &&
                           std::all_of(grant.inputSourceToken.begin(), grant.inputSourceToken.end(),
                                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  if (!tokenUsable || !fs::path(grant.prefixPath).is_absolute()) return false;
  session_ = Session{grant.prefixPath, grant.inputSourceToken};
  refresh();
  return true;
}

void InputSourceLaunchService::stop() {
  cancelTask();
  unusable_.clear();
  session_.reset();
  restorePreviousSource();
}

void InputSourceLaunchService::refresh() {
  ++refreshCount_;
  // Each refresh replaces the running task. A round caught in the middle of a selection then
  // writes no reply, but its request file stays for the new task to find.
  cancelTask();
  if (!session_) return;
  Manifest manifest;
  try {
    manifest = manifestProvider_();
  } catch (...) {
    // Polling stays off until another refresh manages to read the manifest.
    return;
  }
  // One suitable entry is enough to start polling. Conflicts are not looked at here;
  // manifestAccepts weighs them for each request.
  const bool wanted = std::any_of(manifest.entries.begin(), manifest.entries.end(), [&](const auto& entry) {
    return entry.inputSourceWrapper && !manifest.disabledAppIDs.count(entry.appID);
  });
  if (!wanted) return;
  const fs::path prefix(session_->prefix);
  const fs::path folder = InputSourceLaunchWrapper::directory(prefix) / InputSourceLaunchWrapper::kRequestsFolder;
  // Not available yet: the session may begin before its bottle is made, and the folders
  // below are never made in its place. Declined without a word; the reconciliation ahead
  // of Steam's start refreshes again.
  std::error_code unknown;
  if (fs::symlink_status(prefix / "drive_c", unknown).type() == fs::file_type::not_found) return;
  try {
    // Comes before any mkdir, because a link along the path could otherwise have folders made
    // outside the prefix.
    InputSourceLaunchWrapper::requireContainedPath(folder, prefix);
    // Only the folders made here get 0700; an existing folder keeps its permissions.
    std::vector<fs::path> missing;
    std::error_code ec;
    // Climbs until a level exists. symlink_status does not follow links, so even a dangling link
    // counts as existing and ends the climb. If the last two levels are missing, the list holds
    // the child first and its parent second, hence the reverse walk below.
    for (fs::path level = folder; !level.empty() && !fs::exists(fs::symlink_status(level, ec)); level = level.parent_path()) {
      missing.push_back(level);
      // The parent of the root is the root itself, so without this the loop could not end there.
      if (level == level.parent_path()) break;
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
      // EEXIST is accepted because another process may have made the folder since the check above;
      // requireLocalDirectory below then verifies that it is a real directory.
      if (::mkdir(level->c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), level->string());
      }
    }
    InputSourceLaunchWrapper::requireLocalDirectory(folder, prefix);
  } catch (...) {
    core::KelmarLog::failure(kPrepareOperation, std::current_exception());
    return;
  }
  // Set before the round is queued, so isPolling is already true when refresh returns, although
  // the first round runs later from the main thread's queue.
  task_ = std::make_shared<Task>();
  scheduleRound(task_, std::chrono::milliseconds(0));
}

void InputSourceLaunchService::scheduleRound(const std::shared_ptr<Task>& task, std::chrono::milliseconds delay) {
  // A weak reference, so a queued call can see that the service is gone before it touches `this`.
  // The task is held strongly and can be read either way.
  std::weak_ptr<int> life = life_;
  auto run = [this, life, task] {
    if (task->cancelled || life.expired()) return;
    runRound(task);
  };
  if (delay.count() == 0) {
    async::mainThread().post(std::move(run));
  } else {
    async::mainThread().postAfter(delay, std::move(run));
  }
}

void InputSourceLaunchService::runRound(const std::shared_ptr<Task>& task) {
  auto round = std::make_shared<Round>();
  round->task = task;
  round->prefix = fs::path(session_ ? session_->prefix : std::string());
  round->folder = InputSourceLaunchWrapper::directory(round->prefix) / InputSourceLaunchWrapper::kRequestsFolder;
  try {
    InputSourceLaunchWrapper::requireLocalDirectory(round->folder, round->prefix);
    // If listing yields nothing or throws, the entries stay empty. The round still passes through
    // continueRound, which is the step that schedules the next one.
    if (auto listed = RequestFolder::list(round->folder)) {
      round->entries = RequestFolder::sweepStale(std::move(*listed), {"req", "tmp", "ack"}, kStaleAge, Clock::now());
    }
  } catch (...) {
    // The round ends silently; the next one tries again.
  }
  unusable_.beginRound(round->entries);
  continueRound(round);
}

// Asked before the selection and again after it, with a fresh manifest each time. An unreadable
// manifest counts as a refusal, and a conflict overrules an entry that is otherwise wrapped.
bool InputSourceLaunchService::manifestAccepts(std::uint64_t appID) const {
  Manifest manifest;
  try {
    manifest = manifestProvider_();
  } catch (...) {
    return false;
  }
  if (manifest.disabledAppIDs.count(appID)) return false;
  const bool wrapped = std::any_of(manifest.entries.begin(), manifest.entries.end(),
                                   [&](const auto& entry) { return entry.appID == appID && entry.inputSourceWrapper; });
  const bool conflict = std::any_of(manifest.conflicts.begin(), manifest.conflicts.end(),
                                    [&](const auto& c) { return c.appID == appID; });
  return wrapped && !conflict;
}

void InputSourceLaunchService::continueRound(const std::shared_ptr<Round>& round) {
  while (round->next < round->entries.size()) {
    // Advanced before any check, so each `continue`, and each return from answer, moves on to the
    // following entry.
    const std::size_t index = round->next++;
    const RequestFolder::Entry& entry = round->entries[index];
    if (!entry.is("req") || !entry.isExchangeFile()) continue;
    // An entry of unknown or excessive size is passed over without being opened.
    if (!entry.size || *entry.size > InputSourceLaunchWrapper::kMaximumRequestBytes) continue;
    if (!session_ || session_->prefix != round->prefix.string()) continue;
    // Files rejected earlier are held back here, which saves reading them again on every poll.
    if (!unusable_.mayRead(entry)) continue;
    const auto body = D3D12On7GuardService::safeRead(entry.path, InputSourceLaunchWrapper::kMaximumRequestBytes);
    const auto lines = body ? InputSourceLaunchWrapper::bodyLines(*body) : std::vector<std::string_view>{};
    // Copied, because the lines are views into body, which is gone by the time a delayed selection
    // reports back.
    const std::string token(lines.empty() ? std::string_view() : lines.front());
    const auto appID = body && token == session_->token
                           ? InputSourceLaunchWrapper::requestAppID(*body, entry.nonce, token)
                           : std::nullopt;
    // A request of another session or one that does not parse never becomes one to
    // answer; one the recipes do not accept yet may.
    if (!appID) {
      unusable_.remember(entry);
      continue;
    }
    if (!manifestAccepts(*appID)) continue;

    round->token = token;
    round->appID = *appID;
    std::weak_ptr<int> life = life_;
    // If the layout is already right, the callback runs before this call returns, so answer and
    // the rest of the walk nest inside it. The return below then keeps this outer loop from
    // walking the same round a second time.
    inputSelector_([this, life, round, index](std::optional<std::string> failure) {
      if (life.expired()) return;
      answer(round, index, std::move(failure));
    });
    return;  // the selection's callback goes on with the round
  }
  ++roundCount_;
  // Only the current task goes on; without the comparison, a refresh during a round could leave
  // two polling chains. The interval counts from the end of the round, so a real switch gives
  // about 500 ms of settling plus 100 ms between listings.
  if (!round->task->cancelled && task_ == round->task) scheduleRound(round->task, kPollInterval);
}

void InputSourceLaunchService::answer(const std::shared_ptr<Round>& round, std::size_t index,
                                      std::optional<std::string> failure) {
  const RequestFolder::Entry& entry = round->entries[index];
  std::error_code ec;
  // The session, the request or the recipes may have changed while the selection ran.
  const bool current = !round->task->cancelled && session_ && session_->token == round->token &&
                       session_->prefix == round->prefix.string() && fs::exists(fs::symlink_status(entry.path, ec)) &&
                       manifestAccepts(round->appID);
  if (round->task->cancelled) return;  // a stopped or restarted task writes nothing more
  // When the session, request or manifest no longer fits, nothing is written, but the walk still
  // goes on to the remaining entries.
  if (current) {
    bool replied = false;
    try {
      // The reply is written before the request is removed. If writing fails, the request is still
      // there for a later round; the reverse order would lose it unanswered.
      AtomicFile::write(round->folder / (entry.nonce + ".ack"), failure ? "no\n" : "ok\n");
      InputSourceLaunchWrapper::removeAnsweredRequest(entry.path);
      replied = true;
    } catch (...) {
      core::KelmarLog::failure(kReplyOperation, std::current_exception());
    }
    // Logged and recorded only once both steps worked, so a request that has to be retried is not
    // counted for the failed attempt.
    if (replied) {
      systemLine("Kelmar input source launch gate appID=" + std::to_string(round->appID) +
                 " result=" + (failure ? *failure : std::string("abc-confirmed")));
      if (failure) {
        failureRecorder_(LaunchFailure{round->appID, *entry.createdAt, Clock::now(), *failure, std::nullopt});
      }
    }
  }
  continueRound(round);
}

std::optional<std::string> InputSourceLaunchService::currentSourceID() { return InputSources::currentSourceID(); }

void InputSourceLaunchService::selectABCFailure(SelectionDone done) {
  const auto previous = currentSourceID();
  // Nothing is remembered on this path, as no switch takes place, and `done` runs at once without
  // the settle wait.
  if (previous == InputSources::kABCSourceID) {
    done(std::nullopt);
    return;
  }
  const auto sources = InputSources::installedSources(InputSources::kABCSourceID);
  if (!sources || sources->empty()) {
    done(std::string(kABCMissing));
    return;
  }
  const auto& source = sources->front();
  // The first installed match is used, and it is enabled only if needed. For both calls, 0 means
  // success.
  if (!source.enabled && InputSources::enable(source.id) != 0) {
    done(std::string(kABCEnableFailed));
    return;
  }
  if (InputSources::select(source.id) != 0) {
    done(std::string(kABCSelectFailed));
    return;
  }
  // Remembered for the end of the Steam session; the first layout before a run of
  // switches is the user's.
  if (previous && !previousSource()) previousSource() = previous;
  // The 500 in the text repeats kSettleWait by hand; the two have to be changed together.
  systemLine("Kelmar input source settling from=" + previous.value_or("unknown") + " delayMs=500");
  // A successful select is not taken as proof; the layout is read again after the wait. The
  // earlier layout is already remembered by now, so it can be restored even if the switch never
  // settles.
  settleABC(currentSourceID, std::move(done));
}

void InputSourceLaunchService::selectABC(std::function<void(bool)> done) {
  selectABCFailure([done = std::move(done)](std::optional<std::string> failure) { done(!failure); });
}

// The reader is passed as a function so that it runs after the wait, not before it. An unknown
// layout compares unequal and is reported as not settled.
void InputSourceLaunchService::settleABC(std::function<std::optional<std::string>()> currentSource,
                                         SelectionDone done) {
  async::mainThread().postAfter(kSettleWait, [currentSource = std::move(currentSource), done = std::move(done)] {
    const auto id = currentSource();
    done(id == InputSources::kABCSourceID ? std::nullopt : std::optional<std::string>(kABCNotSettled));
  });
}

void InputSourceLaunchService::restorePreviousSource() {
  // Emptied before any check, so each way out forgets the layout, and a failed restore is logged
  // but not tried again.
  const auto previous = std::exchange(previousSource(), std::nullopt);
  if (!previous || *previous == InputSources::kABCSourceID) return;
  // Another layout than the one selected here is the user's own choice and stays.
  if (currentSourceID() != InputSources::kABCSourceID) return;
  const int status = InputSources::select(*previous);
  if (status == 0) {
    core::KelmarLog::info("Restore input source", "to=" + *previous);
  } else {
    core::KelmarLog::notice("Restore input source", "to=" + *previous + " status=" + std::to_string(status));
  }
}

}  // namespace kelmar::launch
