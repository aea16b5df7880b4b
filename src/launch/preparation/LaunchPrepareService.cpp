/*
 * A repeating main-thread timer scans a folder of small exchange files: a valid .req file is
 * marked with .seen, decided on its own thread and answered with .ack, and a .done receipt is
 * handed to a queue for settlement. activate() has to succeed before startReceiving() or
 * pollOnce() does anything, and stop() ends the session. The nonce in the file names ties the
 * steps together: finishDecision() stores under it what ingest() later takes out. work_ holds the
 * one decision allowed at a time, while the session string and loop_ let callbacks left over from
 * a stopped session notice that and return.
 */
#include "launch/preparation/LaunchPrepareService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "async/MainThread.h"
#include "async/TaskThreads.h"
#include "base/AtomicFile.h"
#include "base/Uuid.h"
#include "core/AppPaths.h"
#include "core/KelmarLog.h"
#include "launch/D3D12On7Guard.h"
#include "launch/D3D12On7GuardService.h"
#include "launch/preparation/GraphicsBackendSteamLaunchCoordinator.h"
#include "launch/RequestFolder.h"
#include "webview2/WebView2LaunchSupport.h"

namespace kelmar::launch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLaunchPrepareLog = "Launch preparation";

// Gives the word for the log lines only; whatever is neither routes nor deferred counts as "pass".
std::string_view answerWord(const LaunchPrepare::Answer& answer) {
  if (std::holds_alternative<LaunchPrepare::Answer::Routes>(answer.value)) return "routes";
  if (std::holds_alternative<LaunchPrepare::Answer::Deferred>(answer.value)) return "defer";
  return "pass";
}

// Creates the empty marker, never replacing a file that is already there.
void writeSeenMarker(const fs::path& path) {
  // O_EXCL makes an existing name, even a dangling link, an error, so a second marker for the same
  // nonce throws. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "create " + path.string());
  ::close(fd);
}

}  // namespace

// The test and the insertion happen under one lock, so of two threads passing the same app ID
// exactly one gets true: insert(42) gives true, the next insert(42) false.
bool LaunchPrepareService::HostAttempts::insert(std::uint64_t appID) {
  std::lock_guard lock(mutex_);
  return appIDs_.insert(appID).second;
}

bool LaunchPrepareService::HostAttempts::contains(std::uint64_t appID) const {
  std::lock_guard lock(mutex_);
  return appIDs_.count(appID) != 0;
}

LaunchPrepareService::SettlementPaths LaunchPrepareService::SettlementPaths::standard() {
  // The three values are all paths and fill storeURL, launchesURL and plansURL by position, so a
  // swapped order would still compile.
  return {core::AppPaths::compatibilityGraphicsRoutesURL(), core::AppPaths::compatibilityBackendLaunchesURL(),
          core::AppPaths::compatibilityBackendPlansURL()};
}

LaunchPrepareService::LaunchPrepareService(DecisionServices decisions, SettlementPaths paths)
    : decisions_(std::move(decisions)), paths_(std::move(paths)) {}

LaunchPrepareService& LaunchPrepareService::shared() {
  // The pointer is allocated once and never freed, so the service is not destroyed at exit while
  // threads or posted callbacks may still run. It goes through make() because weak_from_this()
  // needs an owning shared_ptr.
  static const std::shared_ptr<LaunchPrepareService>& instance = *new std::shared_ptr<LaunchPrepareService>(make());
  return *instance;
}

std::shared_ptr<LaunchPrepareService> LaunchPrepareService::make(DecisionServices decisions, SettlementPaths paths) {
  return std::make_shared<LaunchPrepareService>(std::move(decisions), std::move(paths));
}

fs::path LaunchPrepareService::directory(const fs::path& prefix) {
  return InputSourceLaunchWrapper::directory(prefix) / std::string(LaunchPrepare::kRequestsFolder);
}

void LaunchPrepareService::requireDirectory(const fs::path& prefix) {
  const fs::path root = InputSourceLaunchWrapper::directory(prefix);
  InputSourceLaunchWrapper::requireLocalDirectory(root, prefix);
  const fs::path folder = directory(prefix);
  const fs::file_status status = fs::symlink_status(folder);  // throws for a missing folder
  // A missing folder has the status not_found, which is no directory, so it ends in unsafePath
  // here too. The status is taken without following links; otherwise a link to a directory would
  // pass.
  if (!fs::is_directory(status) || fs::is_symlink(status)) throw D3D12On7Guard::Failure::unsafePath();
  // Resolving the root first lets the folder be compared with its place under the real root;
  // canonical() itself throws when the root does not exist.
  const fs::path resolvedRoot = fs::canonical(root);
  if (!D3D12On7Guard::samePath(folder, resolvedRoot / std::string(LaunchPrepare::kRequestsFolder))) {
    throw D3D12On7Guard::Failure::unsafePath();
  }
}

bool LaunchPrepareService::supports(const fs::path& runtimeBinary, std::string_view marker) {
  return D3D12On7Guard::supports(runtimeBinary, marker);
}

// Yields an app ID only for a deferred outcome, and even then nothing when no deferral was stored
// for the nonce.
std::optional<std::uint64_t> LaunchPrepareService::endedLaunch(std::optional<std::uint64_t> appID,
                                                               LaunchPrepare::Outcome outcome) {
  if (outcome != LaunchPrepare::Outcome::deferred) return std::nullopt;
  return appID;
}

bool LaunchPrepareService::activate(const SteamSessionLaunchContext& grant) {
  // Stopping first also clears the three preparer members, so they have to be set after
  // activate(), not before. When activation fails, receiver_ stays empty and startReceiving() does
  // nothing.
  stop();
  if (!grant.wineBinaryPath) return false;
  const fs::path wine = *grant.wineBinaryPath;
  if (!supports(wine, kMarker)) return false;
  const fs::path prefix = grant.prefixPath;
  try {
    InputSourceLaunchWrapper::install(prefix);
    const fs::path folder = directory(prefix);
    std::error_code ec;
    // The link itself is examined, so a link of this name counts as existing and is left for
    // requireDirectory() to refuse. EEXIST is accepted because someone else may create the folder
    // between the check and mkdir.
    if (!fs::exists(fs::symlink_status(folder, ec))) {
      // Parents are not made: the wrapper's installation made the root.
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), "create " + folder.string());
      }
    }
    requireDirectory(prefix);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Prepare launch preparation", error);
    return false;
  }
  // Deferring needs both the cancel marker and foreign window support; lacking either, the session
  // still runs but with canDefer false.
  const bool canDefer =
      supports(wine, kCancelMarker) && webview2::WebView2LaunchSupport::supportsForeignWindowSurface(wine);
  // The fresh random session tells this activation from an earlier one with the same prefix and
  // token.
  receiver_ = Receiver{prefix, grant.inputSourceToken, Uuid::random(), canDefer};
  return true;
}

void LaunchPrepareService::startReceiving() {
  if (receiving_ || !receiver_) return;
  receiving_ = true;
  // Each loop gets its own number. A first activate() and start make it 2; stop(), activate() and
  // start again make it 5, so a timer still carrying 2 returns in schedulePoll() and two loops
  // never run side by side.
  const std::uint64_t loop = ++loop_;
  std::weak_ptr<LaunchPrepareService> weak = weak_from_this();
  async::mainThread().post([weak, loop] {
    if (auto self = weak.lock()) self->schedulePoll(loop);
  });
}

void LaunchPrepareService::schedulePoll(std::uint64_t loop) {
  if (loop != loop_ || !receiving_ || !receiver_) return;
  // poll() takes references, and it can reach onDeferred, whose handler may call stop() and clear
  // receiver_. The copy keeps those strings alive until the pass ends.
  const Receiver receiver = *receiver_;
  poll(receiver.prefix, receiver.token, receiver.session, receiver.canDefer);
  std::weak_ptr<LaunchPrepareService> weak = weak_from_this();
  // Each pass starts one interval after the previous one ended.
  async::mainThread().postAfter(kPollInterval, [weak, loop] {
    if (auto self = weak.lock()) self->schedulePoll(loop);
  });
}

// Needs an activated receiver but no running loop, and schedules no further pass.
void LaunchPrepareService::pollOnce() {
  if (!receiver_) return;
  const Receiver receiver = *receiver_;
  poll(receiver.prefix, receiver.token, receiver.session, receiver.canDefer);
}

void LaunchPrepareService::stop() {
  receiver_.reset();
  receiving_ = false;
  ++loop_;
  // The decision thread holds its own pointer to the work, so it sees the stop request after work_
  // is dropped, and finishDecision() then discards its result.
  if (work_) work_->stop.request_stop();
  work_.reset();
  handled_.clear();
  unusable_.clear();
  decided_.clear();
  deferredRequests_.clear();
  hostPreparer = nullptr;
  wineMetalGLPreparer = nullptr;
  nativeFilePreparer = nullptr;
  // A new set is made instead of clearing the old one, because a decision thread still running
  // shares the old one and must not add app IDs to the next activation.
  hostAttempts_ = std::make_shared<HostAttempts>();
}

void LaunchPrepareService::poll(const fs::path& prefix, const std::string& token, const std::string& session,
                                bool canDefer) {
  if (!receiver_ || receiver_->session != session) return;
  try {
    requireDirectory(prefix);
  } catch (const std::exception&) {
    // An unusable folder only skips this pass; the loop goes on and checks again at the next one.
    return;
  }
  const fs::path folder = directory(prefix);
  auto listed = RequestFolder::list(folder);
  if (!listed) return;

  // Receipts come before the work_ and kMaximumHandled checks, so they are still taken in while a
  // decision runs or when no more requests are accepted. The sweep below does not name "done"
  // files, so this is where they are removed.
  for (const auto& entry : *listed) {
    if (entry.is("done")) ingest(entry.path, prefix, token);
  }

  const Date now = decisions_.now ? decisions_.now() : Clock::now();
  const auto entries = RequestFolder::sweepStale(std::move(*listed), {"req", "ack", "seen", "tmp"}, kStaleAge, now);

  // Once 4096 nonces have been handled, no new request is taken until stop() clears the set.
  if (work_ || handled_.size() >= kMaximumHandled) return;
  unusable_.beginRound(entries);
  for (const auto& entry : entries) {
    if (!entry.is("req") || !entry.isExchangeFile()) continue;
    const std::string& nonce = entry.nonce;
    if (handled_.count(nonce)) continue;
    // A request 69 s away from now is still taken, one at 70 s is not; reply() applies the same
    // limit.
    if (RequestFolder::distance(*entry.createdAt, now) >= kIntakeAge) continue;
    if (!unusable_.mayRead(entry)) continue;
    const auto body = D3D12On7GuardService::safeRead(entry.path, LaunchPrepare::kMaximumRequestBytes);
    const auto request = body ? LaunchPrepare::request(*body, nonce, token) : std::nullopt;
    if (!request) {
      // An unreadable or invalid file is not put in handled_; unusable_ decides on later passes
      // whether it may be read again.
      unusable_.remember(entry);
      continue;
    }
    const auto createdAt = entry.createdAt;

    // The nonce is recorded before the marker is written, so a request whose marker fails is not
    // tried again in this session, and the loop moves on to the next file.
    handled_.insert(nonce);
    try {
      writeSeenMarker(folder / (nonce + ".seen"));
    } catch (const std::exception& error) {
      core::KelmarLog::failure("Mark launch preparation seen", error);
      continue;
    }

    auto work = std::make_shared<Work>();
    work_ = work;
    // Time counts from the file's creation, not from this pass, so a delay in polling uses up part
    // of the request's 70 s.
    const Date received = *createdAt;
    // Copied on the main thread, since stop() sets the members to null while the decision may
    // still be calling them.
    const Preparers preparers{hostPreparer, wineMetalGLPreparer, nativeFilePreparer};
    std::weak_ptr<LaunchPrepareService> weak = weak_from_this();
    // The decision waits and scans; it never runs on the main thread, which goes on
    // polling (receipts, stale files) meanwhile. It is counted until its thread has
    // called the last of the services it was given.
    decisionThreads_->fetch_add(1);
    // The thread gets copies and a weak pointer, so it neither touches main-thread members nor
    // keeps the service alive. The counter is shared so that it can still be lowered after the
    // service is gone.
    async::TaskThreads::start([weak, work, request = *request, prefix, received, canDefer, preparers,
                 attempts = hostAttempts_, decisions = decisions_, session, nonce, entry = entry.path, token,
                 running = decisionThreads_] {
      // Declared first and so destroyed after the other locals, this lowers the count on every way
      // out of the thread function, including an exception.
      struct Ended {
        std::atomic<std::uint64_t>& count;
        ~Ended() { count.fetch_sub(1); }
      } ended{*running};
      Decision decision = decide(request, prefix, received, canDefer, preparers, attempts, work->stop.get_token(),
                                 decisions);
      async::mainThread().post([weak, work, session, request, nonce, entry, prefix, token, received,
                                decision = std::move(decision)]() mutable {
        if (auto self = weak.lock()) {
          self->finishDecision(work, session, request, nonce, entry, prefix, token, received, std::move(decision));
        }
      });
    });
    // One request per pass is enough, as work_ now blocks further intake until finishDecision()
    // clears it.
    return;
  }
}

void LaunchPrepareService::finishDecision(const std::shared_ptr<Work>& work, const std::string& session,
                                          const LaunchPrepare::Request& request, const std::string& nonce,
                                          const fs::path& requestURL, const fs::path& prefix, const std::string& token,
                                          Date received, Decision decision) {
  // After a stop the answer is dropped unsent. work_ needs no clearing here, because stop() has
  // already done so and it may by now belong to a newer session.
  if (!receiver_ || receiver_->session != session || work->stop.stop_requested()) return;
  // An answer that cannot be put into words the wrapper accepts (a route entry it would
  // refuse) becomes "pass", so the wrapper is not left waiting its whole time.
  if (!LaunchPrepare::ackBody(decision.answer, token, nonce)) {
    core::KelmarLog::notice(kLaunchPrepareLog, "appID=" + std::to_string(request.appID) + " answer=" +
                                                   std::string(answerWord(decision.answer)) +
                                                   " cannot be encoded; passing");
    decision.answer = LaunchPrepare::Answer::pass();
  }
  // Stored under the nonce for ingest(): a deferral keeps its app ID, routes keep their plan and
  // creation time. A "pass" stores nothing, so its receipt is settled without a plan.
  if (std::holds_alternative<LaunchPrepare::Answer::Deferred>(decision.answer.value)) {
    deferredRequests_[nonce] = request.appID;
  } else if (std::holds_alternative<LaunchPrepare::Answer::Routes>(decision.answer.value) && decision.plan) {
    decided_[nonce] = Decided{*decision.plan, received};
  }
  try {
    const bool sent = reply(decision.answer, requestURL, nonce, prefix, token, received,
                            decisions_.now ? decisions_.now() : Clock::now());
    std::string detail = "appID=" + std::to_string(request.appID) + " answer=" + std::string(answerWord(decision.answer));
    if (!sent) detail += " not sent: helper gone, late or already answered";
    core::KelmarLog::info(kLaunchPrepareLog, detail);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Reply launch preparation", error);
  }
  // Reached after a failed or unsent reply as well, so one bad answer does not block later
  // requests.
  if (work_ == work) work_.reset();
}

bool LaunchPrepareService::reply(const LaunchPrepare::Answer& answer, const fs::path& requestURL,
                                 const std::string& nonce, const fs::path& prefix, const std::string& token,
                                 Date received, Date now) {
  std::error_code ec;
  if (now - received >= kIntakeAge || !fs::exists(fs::symlink_status(requestURL, ec))) return false;
  // The decision may have taken many seconds since poll() checked the folder, so it is checked
  // again right before writing.
  requireDirectory(prefix);
  const fs::path ack = requestURL.parent_path() / (nonce + ".ack");
  // An existing answer is never replaced, and a link of that name counts as one.
  if (fs::exists(fs::symlink_status(ack, ec))) return false;
  // An answer the wrapper would refuse is not written: it would only be read as
  // "invalid" or "failed". "pass" goes in its place.
  auto body = LaunchPrepare::ackBody(answer, token, nonce);
  if (!body) body = LaunchPrepare::ackBody(LaunchPrepare::Answer::pass(), token, nonce);
  if (!body) throw InputSourceLaunchWrapper::Failure::invalidArguments();
  AtomicFile::write(ack, *body);
  return true;
}

void LaunchPrepareService::ingest(const fs::path& receipt, const fs::path& prefix, const std::string& token) {
  const std::string nonce = receipt.stem().string();
  std::optional<LaunchPrepare::Outcome> outcome;
  if (const auto body = D3D12On7GuardService::safeRead(receipt, kMaximumReceiptBytes)) {
    outcome = LaunchPrepare::receipt(*body, nonce, token);
  }
  std::error_code ignored;
  // Removed whether or not it could be read, and before settlement, so that a later pass does not
  // normally settle the same receipt twice.
  fs::remove(receipt, ignored);
  if (!InputSourceLaunchWrapper::validNonce(nonce) || !outcome) return;

  std::optional<Plan> plan;
  std::optional<Date> effectiveAt;
  if (auto found = decided_.find(nonce); found != decided_.end()) {
    plan = std::move(found->second.plan);
    effectiveAt = found->second.effectiveAt;
    // Taking the entry out ties the plan to a single receipt; a second one with this nonce would
    // settle without a plan.
    decided_.erase(found);
  }
  std::optional<std::uint64_t> deferredAppID;
  if (auto found = deferredRequests_.find(nonce); found != deferredRequests_.end()) {
    deferredAppID = found->second;
    deferredRequests_.erase(found);
  }
  if (const auto ended = endedLaunch(deferredAppID, *outcome)) {
    core::KelmarLog::info(kLaunchPrepareLog,
                          "appID=" + std::to_string(*ended) + " launch ended for a missing WebView2 Runtime");
    if (onDeferred) onDeferred(*ended);
  }

  // Counted before the thread starts, so settlementsInFlight() cannot read 0 between handing over
  // the job and its start.
  settlements_->fetch_add(1);
  async::TaskThreads::start([counter = settlements_, nonce, outcome = *outcome, plan = std::move(plan), effectiveAt,
                             prefix, paths = paths_] {
    try {
      // The job borrows the thread's captures by reference, which relies on run() returning only
      // after the job has ended; the count below drops after that.
      GraphicsBackendSteamLaunchCoordinator::preparationQueue().run(
          [&] { settle(nonce, outcome, plan, effectiveAt, prefix, paths); });
    } catch (...) {
      // The queue's own failure: the receipt stays unsettled, as a lost one would.
    }
    counter->fetch_sub(1);
  });
}

}  // namespace kelmar::launch
