/*
 * Requests pass through a chain of short steps: a main-thread poll takes one request out of the
 * folder, a worker judges it, and a second main-thread step loads the manifest afresh, records the
 * intent and writes the answer. The step on the worker gets copies and a weak handle, so the
 * instance fields are not touched off the main thread. A session number travels with each request
 * and is compared at every return to the main thread, which is how work from an ended activation
 * is dropped. Receipts take a separate path that needs no instance, so they can be ingested
 * without an activation.
 */
#include "launch/D3D12On7GuardService.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>

#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "base/AtomicFile.h"
#include "base/FileDescriptor.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "core/KelmarLog.h"
#include "launch/RequestFolder.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/runtime/NWJSRuntimeProfileDoctorPaths.h"
#include "outcomes/scan/AntiCheatDetectorScan.h"
#include "steam/SteamProcessMonitor.h"
#include "steam/WineProcessScope.h"

namespace kelmar::launch {

namespace fs = std::filesystem;
namespace Guard = D3D12On7Guard;
using Clock = std::chrono::system_clock;

namespace {

constexpr std::string_view kSetAsideFolder = ".kelmar-d3d12on7-set-aside";

bool hasExtension(const fs::path& file, std::string_view extension) {
  return file.extension().string() == "." + std::string(extension);
}

std::string nonceOf(const fs::path& file) { return file.stem().string(); }

// Manifest keys are lower-cased value names, so "D3D12on7" and "d3d12ON7" find the same entry. The
// result is a copy: it stays valid when the manifest is changed or goes out of scope, but it does
// not follow later changes either.
std::optional<Guard::Entry> entryFor(const Guard::Manifest& manifest, std::string_view valueName) {
  const auto it = manifest.entries.find(Text::lowercased(valueName));
  if (it == manifest.entries.end()) return std::nullopt;
  return it->second;
}

// Entries are keyed by value name, not by nonce, hence the walk over the whole manifest.
// Relinquished entries do not count, so a receipt for one is treated like a receipt nobody asked
// for.
bool isAwaited(const Guard::Manifest& manifest, std::string_view nonce) {
  for (const auto& [key, entry] : manifest.entries) {
    if (entry.nonce == nonce && !entry.relinquished &&
        (entry.operation == Guard::Action::add || entry.operation == Guard::Action::remove)) {
      return true;
    }
  }
  return false;
}

// Receipts that could neither be moved nor deleted, so each is logged once, not at every
// poll. Receipts are taken in by the poll on the main thread and by the reconcile on a
// worker.
bool firstTimeKept(const fs::path& receipt) {
  static std::mutex mutex;
  static std::set<std::string>& kept = *new std::set<std::string>();
  std::lock_guard lock(mutex);
  // Bounds the memory at 4096 names. After the clear, a receipt that is still stuck is logged once
  // more, which is the accepted price.
  if (kept.size() >= D3D12On7GuardService::kMaximumHandled) kept.clear();
  return kept.insert(receipt.string()).second;
}

// Moves a receipt that cannot be used out of the requests folder, so it neither blocks
// every later ingestion nor is lost to whoever looks into why. The name is renamed, never
// followed: a link, a pipe or a folder planted there moves as it is. When it cannot be
// moved it is deleted; when that fails too it stays, skipped, with one log line. Never
// throws.
void setAsideReceipt(const fs::path& prefix, const fs::path& receipt) {
  const fs::path folder = prefix / std::string(kSetAsideFolder);
  std::error_code error;
  // The status is taken without following links, so a dangling link counts as present and nothing
  // is created through it. The second look below then refuses anything but a real directory, and
  // the receipt goes straight to deletion.
  if (!fs::exists(fs::symlink_status(folder, error))) {
    fs::create_directory(folder, error);
    if (!error) fs::permissions(folder, fs::perms::owner_all, error);
  }
  const auto status = fs::symlink_status(folder, error);
  bool moved = false;
  if (!error && fs::is_directory(status) && !fs::is_symlink(status)) {
    const fs::path target = AtomicFile::setAsideName(folder / receipt.filename(), Clock::now());
    // RENAME_NOREPLACE makes the kernel refuse when the target name exists, even if it appeared
    // after the name was chosen, so a receipt set aside earlier is not overwritten. A refusal
    // counts as not moved and leads to the deletion below.
    moved = ::renameat2(AT_FDCWD, receipt.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
  }
  bool deleted = false;
  if (!moved) {
    // Removes a file, a link itself or an empty folder. A folder with something in it makes this
    // fail, and that is one way a receipt ends up "kept, skipped".
    fs::remove(receipt, error);
    deleted = !error || error == std::errc::no_such_file_or_directory;
  }
  if (!moved && !deleted && !firstTimeKept(receipt)) return;
  core::KelmarLog::notice("Set aside an unusable D3D12on7 guard receipt",
                          "nonce=" + nonceOf(receipt) + (moved ? " moved" : deleted ? " deleted" : " kept, skipped"));
}

// Deletes a receipt that has been used or that nobody awaits; one that cannot be deleted
// is set aside. Never throws.
void discardReceipt(const fs::path& prefix, const fs::path& receipt) {
  std::error_code error;
  fs::remove(receipt, error);
  if (error && error != std::errc::no_such_file_or_directory) setAsideReceipt(prefix, receipt);
}

}  // namespace

// What one request carries from poll to the worker and on to decide. The receiver is a copy, so
// prefix and token outlive a stop() in between. The entry is the manifest's state at poll time and
// serves validation alone; decide looks it up again.
struct D3D12On7GuardService::Taken {
  Guard::Request request;
  fs::path file;
  Receiver receiver;
  std::optional<Guard::Entry> entry;
};

D3D12On7GuardService::Dependencies D3D12On7GuardService::Dependencies::standard() {
  Dependencies dependencies;
  dependencies.now = [] { return Clock::now(); };
  dependencies.pinned = std::string(Guard::pinnedDigest());
  // The validator captures its own copy of the digest. Replacing `pinned` in the returned
  // dependencies therefore changes what decide compares with but not what validation uses; a test
  // that swaps one has to swap the other too.
  const std::string pinned = dependencies.pinned;
  dependencies.validate = [pinned](const Guard::Request& request, const fs::path& prefix,
                                   const std::optional<Guard::Entry>& entry) {
    return D3D12On7GuardService::validate(request, prefix, entry, pinned);
  };
  return dependencies;
}

D3D12On7GuardService& D3D12On7GuardService::shared() {
  // Allocated and not deleted, so no destructor runs at process exit while a worker or a posted
  // job might still refer to the service.
  static D3D12On7GuardService* instance = new D3D12On7GuardService(Dependencies::standard());
  return *instance;
}

D3D12On7GuardService::D3D12On7GuardService(Dependencies dependencies)
    : dependencies_(std::move(dependencies)), self_(std::make_shared<D3D12On7GuardService*>(this)) {}

// Expires the weak handles of all posted jobs. Locking a handle keeps only the small pointer cell
// alive, not the service behind it, so destruction has to happen on the main thread, where it
// cannot fall between a job's lock and its use of the service.
D3D12On7GuardService::~D3D12On7GuardService() { self_.reset(); }

fs::path D3D12On7GuardService::directory(const fs::path& prefix) {
  return InputSourceLaunchWrapper::directory(prefix) / std::string(Guard::kRequestsFolder);
}

// Repeated before each use of the folder, not just at activation, because programs in the bottle
// can replace it between two polls. The link test looks at the last path component; the comparison
// with the resolved root also catches a folder that resolves to somewhere else.
void D3D12On7GuardService::requireDirectory(const fs::path& prefix) {
  const fs::path root = InputSourceLaunchWrapper::directory(prefix);
  InputSourceLaunchWrapper::requireLocalDirectory(root, prefix);
  const fs::path folder = directory(prefix);
  const fs::file_status status = fs::symlink_status(folder);  // errors pass on
  if (fs::is_symlink(status) || !fs::is_directory(status)) throw Guard::Failure::unsafePath();
  if (!Guard::samePath(folder, fs::canonical(root) / std::string(Guard::kRequestsFolder))) {
    throw Guard::Failure::unsafePath();
  }
}

bool D3D12On7GuardService::isLive(const fs::path& file, Clock::time_point now) {
  const auto created = RequestFolder::creationDate(file);
  // A file that is gone or whose creation date cannot be read counts as dead, so callers need no
  // separate existence check.
  if (!created) return false;
  const auto age = now - *created;
  return age >= Clock::duration::zero() && age < kLiveWindow;
}

// The old activation is stopped first, and session and receiver are set only after every step has
// succeeded. A failure at any point thus leaves the service inactive, not half on the previous
// bottle.
bool D3D12On7GuardService::activate(const SteamSessionLaunchContext& grant) {
  stop();
  if (!grant.wineBinaryPath) return false;
  if (!Guard::supports(*grant.wineBinaryPath)) return false;
  const fs::path prefix(grant.prefixPath);
  try {
    InputSourceLaunchWrapper::install(prefix);
    const fs::path folder = directory(prefix);
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(folder, missing))) {
      // EEXIST is accepted because something else may have created the name since the look above.
      // Whether it is an acceptable directory is left to requireDirectory, which runs in either
      // case.
      if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("create the D3D12on7 requests folder", folder,
                                   std::error_code(errno, std::generic_category()));
      }
    }
    requireDirectory(prefix);
    (void)Guard::load(prefix);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Prepare D3D12on7 guard", error);
    return false;
  }
  // The counter is not reset by stop(), so numbers do not recur. If session 1 is stopped and the
  // bottle activated again, the new session is 2, and a late decision carrying 1 matches neither 0
  // nor 2.
  session_ = ++nextSession_;
  receiver_ = Receiver{prefix, grant.inputSourceToken, session_};
  return true;
}

void D3D12On7GuardService::stop() {
  session_ = 0;
  receiver_.reset();
  receiving_ = false;
  // Has to be cleared here: a decision still in flight returns at its session check before it
  // reaches its own reset, and without this line the next activation would take up no request.
  deciding_ = false;
  handled_.clear();
  answeredAdds_.clear();
  unusable_.clear();
}

void D3D12On7GuardService::startReceiving() {
  if (receiving_ || !receiver_ || receiver_->session != session_) return;
  receiving_ = true;
  const std::uint64_t session = session_;
  std::weak_ptr<D3D12On7GuardService*> weak = self_;
  // The first poll is posted, so it never runs inside the caller. Each poll then schedules the
  // next after it has finished, so polls cannot overlap, and the chain ends by itself once the
  // session number has changed.
  async::mainThread().post([weak, session] {
    if (const auto self = weak.lock(); self && (*self)->session_ == session) {
      (*self)->pollOnce();
      (*self)->scheduleNextPoll(session);
    }
  });
}

void D3D12On7GuardService::scheduleNextPoll(std::uint64_t session) {
  std::weak_ptr<D3D12On7GuardService*> weak = self_;
  async::mainThread().postAfter(kPollInterval, [weak, session] {
    const auto self = weak.lock();
    if (!self || (*self)->session_ != session || !(*self)->receiving_) return;
    (*self)->pollOnce();
    (*self)->scheduleNextPoll(session);
  });
}

void D3D12On7GuardService::pollOnce() {
  if (receiver_ && receiver_->session == session_) poll(*receiver_);
}

void D3D12On7GuardService::poll(const Receiver& receiver) {
  if (session_ != receiver.session) return;
  const fs::path folder = directory(receiver.prefix);
  std::optional<std::vector<RequestFolder::Entry>> listed;
  try {
    requireDirectory(receiver.prefix);
    listed = RequestFolder::list(folder);
  } catch (const std::exception&) {
    return;
  }
  if (!listed) return;
  const auto now = dependencies_.now();

  // Files of wrappers that were killed or gave up long ago: nobody waits for them.
  const auto entries = RequestFolder::sweepStale(std::move(*listed), {"req", "tmp", "ack"}, kStaleAge, now);
  std::vector<fs::path> kept;
  kept.reserve(entries.size());
  for (const auto& entry : entries) kept.push_back(entry.path);

  // An ingestion failure does not end the poll. It is held until a request is taken and then turns
  // that request into a pass, because a decision on a manifest that lacks a receipt could be
  // wrong. With no request waiting it is dropped, and the next poll tries again.
  std::exception_ptr ingestError;
  try {
    ingestReceipts(receiver.prefix, kept);
  } catch (...) {
    ingestError = std::current_exception();
  }
  // Checked after the ingestion, so receipts are still taken in while a decision runs. The set of
  // handled nonces only grows during an activation; at 4096 no further request is taken up until
  // stop() empties it.
  if (deciding_ || handled_.size() >= kMaximumHandled) return;

  unusable_.beginRound(entries);
  std::optional<Taken> taken;
  for (const auto& entry : entries) {
    if (!entry.is("req") || !entry.isExchangeFile()) continue;
    if (handled_.count(entry.nonce)) continue;
    // Liveness first: a dead wrapper's request is never read again.
    const auto age = now - *entry.createdAt;
    if (age < Clock::duration::zero() || age >= kLiveWindow) continue;
    if (!unusable_.mayRead(entry)) continue;
    const auto body = safeRead(entry.path, Guard::kMaximumRequestBytes);
    auto request = body ? Guard::request(*body, entry.nonce, receiver.token) : std::nullopt;
    if (!request) {
      unusable_.remember(entry);
      continue;
    }
    taken = Taken{std::move(*request), entry.path, receiver, std::nullopt};
    break;
  }
  if (!taken) return;
  // Marked before anything can fail, so a request is taken up once per activation even when its
  // manifest cannot be read or its answer cannot be written.
  handled_.insert(taken->request.nonce);

  std::optional<Guard::Manifest> manifest;
  std::exception_ptr stateError = ingestError;
  if (!stateError) {
    try {
      manifest = Guard::load(receiver.prefix);
    } catch (...) {
      stateError = std::current_exception();
    }
  }
  if (stateError) {
    core::KelmarLog::failure("Read D3D12on7 guard state; passing launch", stateError);
    answerPass(*taken);
    return;
  }
  taken->entry = entryFor(*manifest, taken->request.valueName());

  deciding_ = true;
  auto shared = std::make_shared<Taken>(std::move(*taken));
  std::weak_ptr<D3D12On7GuardService*> weak = self_;
  // Copied out so that the worker calls its own copy and never reaches into the service, which may
  // be stopped or destroyed in the meantime.
  const auto validate = dependencies_.validate;
  async::WorkerPool::shared().detach(async::Priority::userInitiated, [weak, shared, validate] {
    bool valid = false;
    try {
      valid = validate(shared->request, shared->receiver.prefix, shared->entry);
    } catch (...) {
      valid = false;
    }
    async::mainThread().post([weak, shared, valid] {
      if (const auto self = weak.lock()) (*self)->decide(shared, valid);
    });
  });
}

void D3D12On7GuardService::answerPass(const Taken& taken) const {
  try {
    reply(Guard::Action::pass, taken.request, taken.file, taken.receiver.prefix, taken.receiver.token);
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Reply D3D12on7 guard pass", error);
  }
}

void D3D12On7GuardService::decide(std::shared_ptr<Taken> taken, bool valid) {
  // After stop() (and perhaps a new activation) the result belongs to nobody.
  if (session_ != taken->receiver.session) return;
  deciding_ = false;
  // Validation may have outlasted the 10 s window. The request is then dropped without an answer,
  // and since the deciding flag is already down, the next poll can take another one.
  if (!isLive(taken->file)) return;
  try {
    requireDirectory(taken->receiver.prefix);
  } catch (const std::exception&) {
    return;
  }
  const auto& request = taken->request;
  const fs::path& prefix = taken->receiver.prefix;
  try {
    Guard::Manifest manifest = Guard::load(prefix);
    // Another wrapper was told to add this value moments ago and has not reported yet: it
    // may be adding it right now, so this one changes nothing (and the absent value it
    // read does not end that entry).
    if (const auto pending = entryFor(manifest, request.valueName()); pending && addInFlight(*pending)) {
      reply(Guard::Action::pass, request, taken->file, prefix, taken->receiver.token);
      return;
    }
    // Runs even when validation failed: what the wrapper read from the registry is worth recording
    // although the guard will not act on it. That is why the invalid branch below also saves.
    const bool changed = Guard::observe(request.value, request.valueName(), manifest);
    Guard::Action answer = Guard::Action::pass;
    if (valid) {
      const std::string key = Text::lowercased(request.valueName());
      const auto entry = entryFor(manifest, request.valueName());
      const Guard::Action action =
          Guard::action(request.requiresOverride(dependencies_.pinned), request.value, entry);
      if (action != Guard::Action::pass) {
        // The manifest never grows beyond what load accepts; the wrapper runs into its
        // own time limit instead.
        if (manifest.entries.size() >= Guard::kMaximumEntries && !manifest.entries.count(key)) return;
        // The intent is saved before the answer goes out, so the wrapper cannot change the
        // registry without a record on disk. If the save throws, the launch gets a pass instead.
        Guard::recordIntent(action, request, taken->receiver.token, manifest);
        Guard::save(manifest, prefix);
        answer = action;
      } else if (changed) {
        Guard::save(manifest, prefix);
      }
    } else if (changed) {
      Guard::save(manifest, prefix);
    }
    // Saving takes time, so session and age are checked once more. If either fails, the intent
    // stays on disk unanswered; it is not in answeredAdds_, so it does not count as in flight and
    // the next request for the value is decided normally.
    if (session_ != taken->receiver.session || !isLive(taken->file)) return;
    if (reply(answer, request, taken->file, prefix, taken->receiver.token) && answer == Guard::Action::add) {
      if (answeredAdds_.size() >= kMaximumHandled) answeredAdds_.clear();
      answeredAdds_[request.nonce] = dependencies_.now();
    }
  } catch (const std::exception& error) {
    core::KelmarLog::failure("Prepare D3D12on7 guard decision; passing launch", error);
    // This cannot contradict an answer already written, because reply refuses when the `.ack`
    // exists.
    if (session_ == taken->receiver.session) answerPass(*taken);
  }
}

bool D3D12On7GuardService::addInFlight(const Guard::Entry& entry) const {
  if (entry.confirmed || entry.relinquished || entry.operation != Guard::Action::add) return false;
  const auto answered = answeredAdds_.find(entry.nonce);
  // An add answered 29 s ago still blocks other requests for the value; at 30 s it no longer does,
  // so a wrapper that died without a receipt holds the value up only briefly.
  return answered != answeredAdds_.end() && RequestFolder::distance(answered->second, dependencies_.now()) < kStaleAge;
}

bool D3D12On7GuardService::reply(Guard::Action action, const Guard::Request& request, const fs::path& file,
                                 const fs::path& prefix, std::string_view token) const {
  if (!isLive(file)) return false;
  requireDirectory(prefix);
  fs::path ack = file;
  ack.replace_extension(".ack");
  // Anything there, a link included, means the request was answered already; a name
  // that cannot be looked at is not written over either.
  std::error_code error;
  const auto existing = fs::symlink_status(ack, error);
  if (fs::exists(existing) || (error && error != std::errc::no_such_file_or_directory)) return false;
  AtomicFile::write(ack, std::string(token) + "\n" + request.nonce + "\n" + std::string(Guard::rawValue(action)) + "\n");
  core::KelmarLog::info("D3D12on7 guard", "appID=" + std::to_string(request.appID) + " action=" +
                                              std::string(Guard::rawValue(action)));
  return true;
}

void D3D12On7GuardService::ingestReceipts(const fs::path& prefix, const std::optional<std::vector<fs::path>>& files) {
  const fs::path folder = directory(prefix);
  std::error_code error;
  const auto present = fs::symlink_status(folder, error);
  // A missing folder means there is nothing to ingest and is no error. Any other failure to look
  // at it falls through to requireDirectory, which throws.
  if (!fs::exists(present) && (!error || error == std::errc::no_such_file_or_directory)) return;
  requireDirectory(prefix);
  std::vector<fs::path> listing;
  if (files) {
    listing = *files;
  } else {
    std::error_code listError;
    const auto listed = RequestFolder::list(folder, listError);
    if (!listed) throw fs::filesystem_error("list the D3D12on7 requests folder", folder, listError);
    for (const auto& entry : *listed) listing.push_back(entry.path);
  }
  std::vector<fs::path> receipts;
  for (const auto& file : listing) {
    if (hasExtension(file, "done")) receipts.push_back(file);
  }
  // Leaves before the manifest is read, which keeps the usual poll, ten times a second with no
  // receipts, cheap.
  if (receipts.empty()) return;
  Guard::Manifest manifest = Guard::load(prefix);
  for (const auto& receipt : receipts) {
    const std::string nonce = nonceOf(receipt);
    if (!InputSourceLaunchWrapper::validNonce(nonce)) continue;
    // Determined before consumeReceipt, which may change the very entry this looks for.
    const bool awaited = isAwaited(manifest, nonce);
    const auto body = safeRead(receipt, kMaximumReceiptBytes);
    if (!body) {
      // Any Windows program of the bottle can put anything under this name; one that
      // cannot be read must not stop every later ingestion. An awaited entry stays
      // unconfirmed.
      setAsideReceipt(prefix, receipt);
      continue;
    }
    // Saved first, deleted second: if the save throws, the receipt is still there for the next
    // ingestion. One that is awaited but not accepted stays in the folder and is read again.
    if (Guard::consumeReceipt(*body, manifest)) {
      Guard::save(manifest, prefix);
      discardReceipt(prefix, receipt);
    } else if (!awaited) {
      discardReceipt(prefix, receipt);
    }
  }
}

bool D3D12On7GuardService::validate(const Guard::Request& request, const fs::path& prefix,
                                    const std::optional<Guard::Entry>& entry, std::string_view pinned) {
  try {
    if (request.value == Guard::Value::other || request.value == Guard::Value::error) return false;
    const auto executable = Guard::hostURL(request.executable, prefix);
    const auto dll = Guard::hostURL(request.dll, prefix);
    if (!executable || !dll) return false;
    // The library is hashed here again, so a digest the wrapper reported for a file that has since
    // changed, or that was never true, ends in false.
    const auto digest = Guard::libraryDigest(*dll);
    if (!digest || *digest != request.sha256) return false;
    // The guard's own confirmed value is in place. If it is still required, the request is valid
    // at once; if not, as after a game update, the folder must be idle first. Neither case needs
    // the inventory and anti-cheat checks below, which apply only to a value that is absent and
    // required.
    const bool ownInPlace =
        entry && entry->confirmed && !entry->relinquished && request.value == Guard::Value::disabled;
    const bool required = request.requiresOverride(pinned);
    if (ownInPlace && required) return true;
    if (!directoryIsIdle(executable->parent_path(), prefix)) return false;
    if (ownInPlace) return true;
    if (!required || request.value != Guard::Value::absent) return false;

    const auto games = library::SteamLibraryInventoryScanner::scan(prefix);
    const library::SteamInstalledGame* game = nullptr;
    for (const auto& candidate : games) {
      if (candidate.appID == request.appID) {
        game = &candidate;
        break;
      }
    }
    if (!game || !game->isReadyForAnalysis()) return false;
    const auto installation = game->installationURL();
    if (!installation) return false;
    // Both files must lie inside the installation of the app ID named, so a request cannot pair
    // one game's ID with another game's files.
    if (!nwjs::NWJSRuntimeProfileDoctor::isContained(*executable, *installation) ||
        !nwjs::NWJSRuntimeProfileDoctor::isContained(*dll, *installation)) {
      return false;
    }
    const auto snapshot = outcomes::AntiCheatDetector::staticSnapshot(*game);
    // Without a fingerprint the scan is no basis for a verdict, so it counts against the request
    // just as a protected game does.
    if (!snapshot.fingerprint) return false;
    return !outcomes::AntiCheatDetector::report(snapshot, *game, Clock::now(), {}).isProtected;
  } catch (const std::exception&) {
    return false;
  }
}

bool D3D12On7GuardService::directoryIsIdle(const fs::path& folder, const fs::path& prefix) {
  const auto rows = steam::SteamProcessMonitor::nativeProcessRows();
  // An unobtainable process list counts as busy, as do unreadable Wine processes and those of
  // unknown ownership further down.
  if (!rows) return false;
  static const std::set<std::string>& kWineNames = *new std::set<std::string>{"wine", "wine64", "wine-preloader", "wine64-preloader", "wineserver"};
  static const std::set<std::string>& kQuietNames = *new std::set<std::string>{"wineserver", "wine-preloader", "wine64-preloader"};
  std::error_code error;
  const fs::path wrapper = fs::weakly_canonical(InputSourceLaunchWrapper::directory(prefix) /
                                                    std::string(InputSourceLaunchWrapper::kProgramName),
                                                error);
  const std::string folderPath = fs::weakly_canonical(folder, error).lexically_normal().string();
  for (const auto& row : *rows) {
    const auto info = steam::WineProcessScope::info(row.pid);
    const std::string command = Text::lowercased(row.command);
    if (!info) {
      // A process that ended after the listing runs nothing any more.
      if (::kill(row.pid, 0) != 0 && errno == ESRCH) continue;
      if (command.ends_with(".exe") || command.find("wine") != std::string::npos) return false;
      continue;
    }
    if (!kWineNames.count(Text::lowercased(fs::path(info->executable).filename().string()))) continue;
    std::vector<fs::path> programs;
    for (const auto& argument : info->arguments) {
      std::string_view text = argument;
      while (!text.empty() && text.front() == '"') text.remove_prefix(1);
      while (!text.empty() && text.back() == '"') text.remove_suffix(1);
      if (!Text::lowercased(text).ends_with(".exe")) continue;
      if (text.starts_with("/")) {
        programs.emplace_back(std::string(text));
      } else if (const auto host = Guard::hostURL(text, prefix)) {
        programs.push_back(*host);
      }
    }
    if (!programs.empty()) {
      std::error_code resolveError;
      const fs::path first = fs::weakly_canonical(programs.front(), resolveError);
      // A process whose first program is the launch wrapper is skipped before its other arguments
      // are looked at. Otherwise a game path passed to the wrapper would make the folder look
      // busy.
      if (!resolveError && first == wrapper) continue;
    }
    const auto ownership = steam::WineProcessScope::ownership(row.pid, prefix, info);
    if (ownership == steam::WineProcessScope::Ownership::foreign) continue;
    if (ownership == steam::WineProcessScope::Ownership::unknown) return false;
    if (programs.empty()) {
      if (kQuietNames.count(command)) continue;
      return false;
    }
    for (const auto& program : programs) {
      if (!program.string().starts_with("/")) continue;
      std::error_code resolveError;
      const std::string path = fs::weakly_canonical(program, resolveError).lexically_normal().string();
      if (resolveError) continue;
      // The added slash keeps neighbours apart: for the folder "/games/A", "/games/A/bin/x.exe"
      // counts as inside and "/games/AB/x.exe" does not.
      if (path == folderPath || path.starts_with(folderPath + "/")) return false;
    }
  }
  return true;
}

}  // namespace kelmar::launch
