// Errors, the configuration from the bundle, and the updater's state between checks.
#include "selfupdate/SelfUpdate.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "async/Cancellation.h"
#include "async/MainThread.h"
#include "async/WorkerPool.h"
#include "platform/Bundle.h"
#include "platform/StandardFolders.h"

namespace kelmar::selfupdate::SelfUpdate {
namespace fs = std::filesystem;

// MARK: - Errors

SelfUpdateError::SelfUpdateError(Case c, std::string detail, long status)
    : Error("Kelmar.SelfUpdateError", static_cast<long>(c)), case_(c), detail_(std::move(detail)), status_(status) {}

// The factories fill only the field that description() uses for their case: detail_ for an
// address, a reason or a path, status_ for an HTTP answer.
SelfUpdateError SelfUpdateError::missingPublicKey() { return {Case::missingPublicKey, {}, 0}; }
SelfUpdateError SelfUpdateError::invalidPublicKey() { return {Case::invalidPublicKey, {}, 0}; }
SelfUpdateError SelfUpdateError::invalidFeedURL(std::string url) { return {Case::invalidFeedURL, std::move(url), 0}; }
SelfUpdateError SelfUpdateError::transportFailed(std::string detail) { return {Case::transportFailed, std::move(detail), 0}; }
SelfUpdateError SelfUpdateError::httpStatus(long status) { return {Case::httpStatus, {}, status}; }
SelfUpdateError SelfUpdateError::malformedFeed(std::string detail) { return {Case::malformedFeed, std::move(detail), 0}; }
SelfUpdateError SelfUpdateError::missingSignature() { return {Case::missingSignature, {}, 0}; }
SelfUpdateError SelfUpdateError::signatureInvalid() { return {Case::signatureInvalid, {}, 0}; }
SelfUpdateError SelfUpdateError::packageUnreadable(std::string path) { return {Case::packageUnreadable, std::move(path), 0}; }
SelfUpdateError SelfUpdateError::installUnsupported() { return {Case::installUnsupported, {}, 0}; }
SelfUpdateError SelfUpdateError::tooLarge() { return {Case::tooLarge, {}, 0}; }

std::string SelfUpdateError::description() const {
  // There is no default label, so a compiler can warn when a new case lacks a text; the return
  // after the switch covers a value outside the enumerators.
  switch (case_) {
    case Case::missingPublicKey: return "The build has no public update-signing key.";
    case Case::invalidPublicKey: return "The public update-signing key is not a valid Ed25519 key.";
    case Case::invalidFeedURL: return "The update feed address is not an http(s) address: \"" + detail_ + "\".";
    case Case::transportFailed: return "The update request failed: " + detail_;
    case Case::httpStatus: return "The update server answered with status " + std::to_string(status_) + ".";
    case Case::malformedFeed: return "The update feed could not be read: " + detail_;
    case Case::missingSignature: return "The update has no signature.";
    case Case::signatureInvalid: return "The update's signature does not match the downloaded package.";
    case Case::packageUnreadable: return "The downloaded update cannot be read: " + detail_;
    case Case::installUnsupported: return "This system cannot install application updates.";
    case Case::tooLarge: return "The update feed or package is longer than allowed.";
  }
  return "Self-update error.";
}

// MARK: - Configuration

Configuration configurationFromMainBundle() {
  const platform::Bundle& bundle = platform::Bundle::main();
  Configuration c;
  // A missing key is not an error yet; it stays empty here and StandardUpdater::start() refuses
  // it.
  c.publicEDKey = bundle.infoString(std::string(kPublicEDKeyInfoKey));
  c.hostVersion = bundle.infoString("CFBundleVersion").value_or("0");
  fs::path cache;
  // An empty or relative value is ignored, since a relative one would depend on the working
  // directory.
  if (const char* env = std::getenv("XDG_CACHE_HOME"); env && *env == '/') cache = env;
  else cache = platform::StandardFolders::homeDirectory() / ".cache";
  // The folder must belong to this application alone, because start() deletes the entries in it
  // that begin with "update-".
  c.downloadDirectory = cache / bundle.identifier().value_or("app.kelmar.Kelmar") / "updates";
  return c;
}

// MARK: - The standard updater

namespace {

// A file name from the package address that cannot leave its folder.
std::string packageFileName(const std::string& url) {
  // Cuts the query and fragment first, so a slash inside them does not count:
  // "dir/App-1.2.zip?from=a/b" gives "App-1.2.zip". Without a slash, npos + 1 wraps to 0 and the
  // whole text is the name.
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string name = path.substr(path.find_last_of('/') + 1);
  // Refusing a leading dot also rules out "." and "..". An address that ends in a slash has an
  // empty name and becomes "update".
  bool ok = !name.empty() && name.size() <= 100 && name.front() != '.';
  for (char c : name) {
    // The cast is needed because isalnum() is undefined for negative char values. A percent escape
    // such as "%20" fails here and gives the fallback name.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') ok = false;
  }
  return ok ? name : "update";
}

// Packages of earlier runs (the application ended while one waited) are downloaded
// again when still current; keeping them only fills the disk.
void removeLeftoverDownloads(const fs::path& directory) {
  // A folder that does not exist yet sets ec, and the loop simply does not run.
  std::error_code ec;
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("update-")) {
      // Kept apart from ec, so one entry that cannot be removed does not end the loop.
      std::error_code ignored;
      fs::remove_all(it->path(), ignored);
    }
  }
}

// A thin shell around a shared Core. Timers and worker tasks hold the Core weakly, so they may
// finish after the updater is gone. A cycle runs from beginCycle() through foundUpdate() to a
// verified package in ready, with network and file work on a worker and state changes on the main
// thread.
class StandardUpdater final : public Updater {
 public:
  StandardUpdater(UpdaterDelegate& delegate, UserDriverDelegate& userDriver, Configuration configuration)
      : core_(std::make_shared<Core>(delegate, userDriver, std::move(configuration))) {}

  ~StandardUpdater() override {
    // The stop request cancels running work and keeps late results from reaching the delegates,
    // which may be gone by then.
    core_->stop.request_stop();
    core_->dropReady();
  }

  void setAutomaticallyChecksForUpdates(bool value) override { core_->automaticChecks = value; }
  void setAutomaticallyDownloadsUpdates(bool value) override { core_->automaticDownloads = value; }
  void setUpdateCheckInterval(async::Seconds interval) override { core_->interval = interval; }

  void start() override {
    if (core_->started) return;
    if (!core_->configuration.publicEDKey || core_->configuration.publicEDKey->empty()) {
      throw SelfUpdateError::missingPublicKey();
    }
    // The decoded key is not kept; the call is here so that an error it throws stops the start
    // before started is set.
    decodePublicKey(*core_->configuration.publicEDKey);
    core_->started = true;
    // No cycle can begin before started is set, so this cannot remove a download of the current
    // run.
    removeLeftoverDownloads(core_->configuration.downloadDirectory);
    if (core_->automaticChecks) Core::scheduleCheck(core_);
  }

  void checkForUpdatesInBackground() override { Core::beginCycle(core_); }

  void applicationWillTerminate() override {
    // Comes first so that a running check or download gives up and its result is no longer
    // delivered.
    core_->stop.request_stop();
    if (!core_->ready) return;
    std::exception_ptr error;
    try {
      // Runs directly on the main thread, because work posted to a worker might not finish before
      // the process ends. The key is present: ready is filled only after start() accepted it.
      installUpdate(*core_->ready, *core_->configuration.publicEDKey);
    } catch (...) {
      error = std::current_exception();
    }
    core_->dropReady();
    core_->delegate.didFinishUpdateCycle(error);
  }

 private:
  // Main-thread state of the updater. It is idle, in a cycle, or holding a ready package, and the
  // last two both keep a new cycle from starting. The delegates are references and must outlive
  // the updater.
  struct Core {
    Core(UpdaterDelegate& d, UserDriverDelegate& u, Configuration c)
        : delegate(d), userDriver(u), configuration(std::move(c)) {}

    UpdaterDelegate& delegate;
    UserDriverDelegate& userDriver;
    const Configuration configuration;
    bool automaticChecks = false;
    bool automaticDownloads = false;
    async::Seconds interval{3600};
    bool started = false;
    bool inCycle = false;
    std::optional<ReadyUpdate> ready;
    std::stop_source stop;

    void dropReady() {
      if (!ready) return;
      std::error_code ec;
      // The parent is the folder mkdtemp() made for this one download, so nothing else is removed.
      // What cannot be deleted now is tried again at the next start.
      fs::remove_all(ready->package.parent_path(), ec);
      ready.reset();
    }

    // Runs `work` on a worker, then `then` with its result (or error) on the main
    // thread, unless the updater is gone by then.
    template <class Result>
    static void offMain(const std::shared_ptr<Core>& core, std::function<Result(std::stop_token)> work,
                        std::function<void(Core&, std::optional<Result>, std::exception_ptr)> then) {
      std::weak_ptr<Core> weak = core;
      std::stop_token stop = core->stop.get_token();
      async::WorkerPool::shared().detach(async::Priority::utility, [weak, stop, work = std::move(work), then = std::move(then)] {
        std::optional<Result> result;
        std::exception_ptr error;
        try {
          // Runs on a worker, so work must use its own copies and not the Core. An exception is
          // carried to the main thread, where then receives either a result or an error.
          result = work(stop);
        } catch (...) {
          error = std::current_exception();
        }
        async::mainThread().post([weak, then, result = std::move(result), error] {
          // After a stop, then is skipped and inCycle may stay set; that has no effect, since
          // beginCycle() refuses after a stop as well.
          if (auto core = weak.lock(); core && !core->stop.stop_requested()) then(*core, result, error);
        });
      });
    }

    static void scheduleCheck(const std::shared_ptr<Core>& core) {
      std::weak_ptr<Core> weak = core;
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(core->interval);
      // The timer holds the Core weakly; a strong reference would keep it alive for up to a whole
      // interval.
      async::mainThread().postAfter(ms, [weak] {
        auto core = weak.lock();
        if (!core || core->stop.stop_requested() || !core->automaticChecks) return;
        beginCycle(core);
        // Arms the next timer whether or not a cycle began, so a failed check is tried again one
        // interval later. Turning automatic checks off ends the chain at the next firing.
        scheduleCheck(core);
      });
    }

    void endCycle(std::exception_ptr error) {
      // Cleared before the report, so a delegate that asks for a new check from the callback is
      // not refused.
      inCycle = false;
      delegate.didFinishUpdateCycle(error);
    }

    static void beginCycle(const std::shared_ptr<Core>& core) {
      // A waiting package blocks new checks until it is dropped, so a second download cannot
      // replace it and leave its folder behind.
      if (!core->started || core->inCycle || core->ready || core->stop.stop_requested()) return;
      core->inCycle = true;
      // Address and version are fetched here because the delegate may be called only on the main
      // thread; the worker gets copies.
      const std::string url = core->delegate.feedURLString();
      const std::string hostVersion = core->configuration.hostVersion;
      offMain<std::optional<AppcastItem>>(
          core,
          [url, hostVersion](std::stop_token stop) {
            return bestUpdate(parseAppcast(fetch(url, stop)), hostVersion);
          },
          [weak = std::weak_ptr<Core>(core)](Core& self, std::optional<std::optional<AppcastItem>> found,
                                             std::exception_ptr error) {
            // The outer optional is empty when the work failed, the inner one when the feed offers
            // no suitable update. The second case ends the cycle without an error.
            if (error || !found || !*found) return self.endCycle(error);
            // The callback gets a plain reference, but the next step needs a shared_ptr to start
            // another worker task.
            if (auto strong = weak.lock()) foundUpdate(strong, **found);
          });
    }

    static void foundUpdate(const std::shared_ptr<Core>& core, const AppcastItem& item) {
      // Told before the download starts; this report moves the launch gate from its check phase to
      // its download phase.
      core->delegate.didFindValidUpdate(item);
      if (!item.fileURL || !core->automaticDownloads) {
        // No window of our own: the application is told and the cycle ends.
        const bool handle = core->userDriver.standardShouldHandleShowingScheduledUpdate(item, false);
        core->userDriver.standardWillHandleShowingUpdate(handle, item);
        return core->endCycle(nullptr);
      }
      // Refused before anything is transferred. The worker below also relies on this test when it
      // dereferences edSignature.
      if (!item.edSignature) return core->endCycle(std::make_exception_ptr(SelfUpdateError::missingSignature()));
      const Configuration configuration = core->configuration;
      offMain<ReadyUpdate>(
          core,
          [item, configuration](std::stop_token stop) {
            std::error_code ec;
            // The error is not looked at here, because mkdtemp() then fails as well and its
            // exception names the folder.
            fs::create_directories(configuration.downloadDirectory, ec);
            std::string pattern = (configuration.downloadDirectory / "update-XXXXXX").string();
            // mkdtemp() replaces the six X characters in place, so pattern must be writable and
            // afterwards holds the real path. A new folder for each download keeps equal package
            // names apart.
            if (!::mkdtemp(pattern.data())) {
              throw SelfUpdateError::transportFailed("cannot create a download folder in " +
                                                     configuration.downloadDirectory.string() + ": " +
                                                     std::strerror(errno));
            }
            const fs::path folder = pattern;
            ReadyUpdate update{item, folder / packageFileName(*item.fileURL)};
            try {
              download(*item.fileURL, update.package, stop, packageLimit(item));
              // The signature is checked on the complete file, and a ReadyUpdate leaves this
              // function only when it matches.
              if (!verifySignature(update.package, *item.edSignature, *configuration.publicEDKey)) {
                throw SelfUpdateError::signatureInvalid();
              }
            } catch (...) {
              // A failed, cancelled or refused download takes its folder with it; the rethrow
              // passes the original error to offMain().
              fs::remove_all(folder, ec);
              throw;
            }
            return update;
          },
          [weak = std::weak_ptr<Core>(core)](Core& self, std::optional<ReadyUpdate> update, std::exception_ptr error) {
            if (error || !update) return self.endCycle(error);
            // Stored before the delegate is told, because the delegate may call installNow at once
            // and installImmediately() does nothing without a ready update.
            self.ready = std::move(*update);
            self.inCycle = false;
            // The delegate may keep this function for long; with a weak reference it does not keep
            // the Core alive, and it does nothing once the updater is gone.
            std::function<void()> installNow = [weak] {
              if (auto core = weak.lock()) installImmediately(core);
            };
            // Either way the update waits for the quit; the answer only says who tells the user.
            self.delegate.willInstallUpdateOnQuit(self.ready->item, installNow);
          });
    }

    static void installImmediately(const std::shared_ptr<Core>& core) {
      if (!core->ready) return;
      // Copied for the worker, since the main thread may drop ready while the installation runs.
      const ReadyUpdate update = *core->ready;
      const std::string key = *core->configuration.publicEDKey;
      offMain<bool>(
          core,
          [update, key](std::stop_token) {
            installUpdate(update, key);
            // offMain() needs a result type it can store in an optional; the value itself is
            // ignored.
            return true;
          },
          [](Core& self, std::optional<bool>, std::exception_ptr error) {
            // Only a failed installation comes back: a successful one relaunches.
            self.dropReady();
            // With ready dropped, the next timer can start a cycle and download the update again.
            // inCycle was already cleared when the package became ready, so endCycle() is not
            // needed.
            self.delegate.didFinishUpdateCycle(error);
          });
    }
  };

  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<Updater> makeStandardUpdater(UpdaterDelegate& delegate, UserDriverDelegate& userDriver,
                                             Configuration configuration) {
  // Nothing is checked or scheduled yet; the configuration is examined in start(), and cycles are
  // refused until that succeeds.
  return std::make_unique<StandardUpdater>(delegate, userDriver, std::move(configuration));
}

}  // namespace kelmar::selfupdate::SelfUpdate
