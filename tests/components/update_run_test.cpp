// The component update run over real cache folders: planning, downloads, carry-over of
// optional components, fallback to the previous set, and the serialisation of runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "async/Cancellation.h"
#include "components/RuntimeComponentStore.h"
#include "components/RuntimeComponentStoreError.h"
#include "components/RuntimeComponentUpdateGate.h"
#include "base/AtomicFile.h"
#include "ComponentTestKit.h"

using namespace kelmar::components;
using namespace kelmar::components::testkit;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using ID = RuntimeComponentID;
using Phase = RuntimeComponentUpdatePhase;

namespace {

// The service: a scripted feed, and downloads of non-file URLs that write the bytes the
// test gave or fail as told.
class ScriptedUpdateService : public RuntimeComponentFetching {
 public:
  std::vector<RuntimeComponentRelease> releases;
  // Thrown after duringFeed has run, so a test can hold a run open and still have its feed fail.
  std::exception_ptr feedFailure;
  std::map<std::string, std::string> artifacts;  // by artifact key
  std::map<std::string, std::exception_ptr> downloadFailures;
  // Runs on the thread of the update that asked for the feed. Blocking in it keeps that update in
  // progress, which the tests of waiting runs rely on.
  std::function<void()> duringFeed;
  // Atomic because two updates on their own threads and the test's thread may touch it at once.
  std::atomic<int> feedCalls{0};

  RuntimeComponentFeed fetchComponents(const std::string&, const std::string&, std::stop_token) override {
    // Counted before duringFeed is called, so the callback sees the number of its own call: 1
    // during the first.
    ++feedCalls;
    if (duringFeed) duringFeed();
    if (feedFailure) std::rethrow_exception(feedFailure);
    return {"macos", "stable", releases};
  }
  void downloadComponent(const RuntimeComponentRelease& release, const fs::path& destination,
                         const RuntimeComponentDownloadProgress& progress, std::stop_token) override {
    // A told failure wins over the bytes. A key with neither makes artifacts.at throw, so an
    // unplanned download fails instead of writing an empty file.
    if (auto it = downloadFailures.find(release.artifactKey); it != downloadFailures.end())
      std::rethrow_exception(it->second);
    const std::string& bytes = artifacts.at(release.artifactKey);
    writeFile(destination, bytes);
    progress(static_cast<int64_t>(bytes.size()), static_cast<int64_t>(bytes.size()));
  }
};

class UpdateRun : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: sources and store use dir, and store
  // uses service, so those two have to stay above their users.
  TempDir dir;
  fs::path sources = dir / "sources";
  std::shared_ptr<ScriptedUpdateService> service = std::make_shared<ScriptedUpdateService>();
  RuntimeComponentStore store{service, dir / "rc" / "cache", dir / "rc" / "component-lock.json"};
  std::vector<RuntimeComponentUpdateProgress> events;

  RuntimeComponentProgressCallback recorder() {
    return [this](const RuntimeComponentUpdateProgress& p) { events.push_back(p); };
  }

  // A feed release served over the (scripted) network.
  RuntimeComponentRelease served(ID id, const std::string& version) {
    // The text names the version asked for even when the release is nwjs, whose own version and
    // key stay at 0.112.0.
    const std::string bytes = "served " + id.rawValue() + " " + version;
    RuntimeComponentRelease r;
    r.componentID = id;
    r.version = id == ID::nwjs ? "0.112.0" : version;
    r.runtimeSchemaVersion = 3;
    r.artifactKey = id.rawValue() + "-" + r.version + ".tar.xz";
    r.downloadURL = "https://cdn.example.test/" + r.artifactKey;
    r.sizeBytes = static_cast<int64_t>(bytes.size());
    // Size and checksum come from the very bytes stored under the key, so a download verifies
    // unless a test swaps the artifact afterwards.
    r.checksumSHA256 = kelmar::Sha256::hexOf(bytes);
    service->artifacts[r.artifactKey] = bytes;
    return r;
  }
  // The releases keep the order of ids, and the tests rely on it when they pick one by position,
  // such as releases[5] for winemono.
  std::vector<RuntimeComponentRelease> servedFeed(const std::string& version,
                                                  const std::vector<ID>& ids = ID::bootstrapCases()) {
    std::vector<RuntimeComponentRelease> out;
    for (auto id : ids) out.push_back(served(id, version));
    return out;
  }
  RuntimeComponentUpdateResult run(const std::vector<RuntimeComponentBehind>& known = {}, std::stop_token stop = {}) {
    // Starting from an empty list means events and phases() describe the latest run alone.
    events.clear();
    return store.ensureCurrentComponents("macos", "stable", known, recorder(), stop);
  }
  std::vector<Phase> phases() const {
    std::vector<Phase> out;
    for (const auto& e : events) out.push_back(e.phase);
    return out;
  }
};

// Returns the error for further checks. An exception of another type is not caught here and
// reaches the test framework.
template <class E, class F>
E thrown(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "expected error not thrown";
  // There is no E to return at this point, so the function can only leave by throwing.
  throw std::logic_error("unreachable");
}

}  // namespace

TEST_F(UpdateRun, FirstRunDownloadsEverythingAndLocksIt) {
  service->releases = servedFeed("2.0");
  auto result = run();
  EXPECT_TRUE(result.behind.empty());
  ASSERT_EQ(result.resolved.components.size(), 7u);
  auto lock = store.readLock();
  EXPECT_EQ(lock.components.size(), 7u);
  EXPECT_FALSE(lock.skippedOptional.has_value());
  // Hashes the files on disk, so the lock is checked against what was really stored and not just
  // against the feed.
  for (const auto& entry : lock.components) {
    EXPECT_EQ(RuntimeComponentStore::sha256Hex(entry.localPath), entry.checksumSHA256) << entry.componentID.rawValue();
  }
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), RuntimeComponentUpdateProgress::checkingManifest(7));
  const auto& done = events.back();
  EXPECT_EQ(done.phase, Phase::complete);
  int64_t total = 0;
  for (const auto& r : service->releases) total += r.sizeBytes;
  EXPECT_EQ(done.totalBytesWritten, total);
  EXPECT_EQ(done.totalBytesExpected, total);
  // Every download is numbered among the seven downloads.
  int readyDownloads = 0;
  for (const auto& e : events)
    if (e.phase == Phase::ready && e.downloadIndex) {
      // Download numbers start at 1 and arrive in order, 1 to 7. Ready events without a number
      // belong to components that were not downloaded and are passed over.
      EXPECT_EQ(++readyDownloads, *e.downloadIndex);
    }
  // Without this count the loop above would pass even if no event carried a download number.
  EXPECT_EQ(readyDownloads, 7);
}

TEST_F(UpdateRun, FullyCachedSetDownloadsNothing) {
  service->releases = servedFeed("2.0");
  run();
  const auto before = store.readLock();
  service->artifacts.clear();  // any download would now fail
  auto result = run();
  EXPECT_TRUE(result.behind.empty());
  // The cache is checked for the whole set before any component is reported ready: 1 + 7 × 2 + 7 +
  // 1 = 23 events.
  std::vector<Phase> expected{Phase::checkingManifest};
  for (int i = 0; i < 7; ++i) expected.insert(expected.end(), {Phase::checkingCache, Phase::cached});
  for (int i = 0; i < 7; ++i) expected.push_back(Phase::ready);
  expected.push_back(Phase::complete);
  EXPECT_EQ(phases(), expected);
  for (const auto& e : events)
    if (e.phase == Phase::ready) {
      // A cached component has no place among the downloads, and the total of downloads is zero.
      EXPECT_FALSE(e.downloadIndex.has_value());
      EXPECT_EQ(e.downloadTotal, 0);
    }
  EXPECT_EQ(store.readLock().components, before.components);
}

TEST_F(UpdateRun, OptionalComponentMissingFromTheFeedIsNotPlanned) {
  auto ids = ID::bootstrapCases();
  std::erase(ids, ID::winemono);
  service->releases = servedFeed("2.0", ids);
  run();
  // The total counts planned components, so leaving out winemono gives six and the progress can
  // still reach its end.
  EXPECT_EQ(events.back().componentTotal, 6);
  auto lock = store.readLock();
  EXPECT_EQ(lock.components.size(), 6u);
  // A component the feed never offered is not a skipped one. That list is for an optional download
  // that was planned and failed.
  EXPECT_FALSE(lock.skippedOptional.has_value());
}

// A failing optional download: carried over when its previous file is intact, listed
// as skipped without one, and never skipped when the failure is a cancellation.
TEST_F(UpdateRun, FailingOptionalDownload) {
  struct Case {
    const char* name;
    bool previousSet;
    bool cancellation;
  };
  for (const Case& c : {Case{"carried", true, false}, Case{"skipped", false, false}, Case{"cancelled", true, true},
                        Case{"cancellation wrapped by another layer", true, true}}) {
    SCOPED_TRACE(c.name);
    // Each case begins without a lock or cache, while the store object itself is reused.
    fs::remove_all(dir / "rc");
    std::optional<CachedSet> previous;
    if (c.previousSet) previous = cacheBootstrapSet(store, sources);
    service->releases = servedFeed("2.0");
    service->downloadFailures.clear();
    // A reference into the feed's vector, good until releases is assigned again in the next case.
    const auto& mono = service->releases[5];
    // The position is checked first, since failing a required component by mistake would test a
    // different rule.
    ASSERT_EQ(mono.componentID, ID::winemono);
    // The wrapped case is recognised by its name alone. Renaming it would turn it into a second
    // plain cancellation without any failure to show for it.
    const bool wrapped = std::string(c.name).find("wrapped") != std::string::npos;
    // The wrapped form hides the cancellation as the cause of another error, and it must be
    // recognised there too. Taken for an ordinary failure, it would let the run finish with
    // winemono carried over.
    service->downloadFailures[mono.artifactKey] =
        wrapped ? std::make_exception_ptr(kelmar::Error("Kelmar.Test.Layer", 7, "layer failed",
                                                        std::make_exception_ptr(kelmar::CancellationError())))
        : c.cancellation ? std::make_exception_ptr(kelmar::CancellationError())
                         : std::make_exception_ptr(RuntimeComponentStoreError::downloadFailed("HTTP 500"));
    auto result = run();
    auto lock = store.readLock();
    if (c.cancellation) {
      // Fell back: the previous lock stands and everything the feed changed is behind.
      EXPECT_EQ(lock, previous->lock);
      EXPECT_EQ(result.behind.size(), 6u);  // nwjs keeps its version
      continue;
    }
    if (c.previousSet) {
      ASSERT_EQ(lock.components.size(), 7u);
      // The carried entry moves from position 5 to the end, because the six newly downloaded
      // entries are written first.
      EXPECT_EQ(lock.components.back(), previous->lock.components[5]);  // after the new entries
      EXPECT_FALSE(lock.skippedOptional.has_value());
      // Carrying a component over does not make it current: it is still reported behind, with its
      // installed version 1.0.
      EXPECT_TRUE(std::any_of(result.behind.begin(), result.behind.end(),
                              [](const auto& b) { return b.componentID == ID::winemono && b.current == "1.0"; }));
    } else {
      EXPECT_EQ(lock.components.size(), 6u);
      EXPECT_EQ(lock.skippedOptional, std::vector<ID>{ID::winemono});
    }
    // An optional failure still lets the run complete, whether the component was carried or
    // skipped. The cancelled cases have left the loop body above.
    EXPECT_EQ(events.back().phase, Phase::complete);
  }
}

TEST_F(UpdateRun, RequiredDownloadFailureKeepsThePreviousSet) {
  auto previous = cacheBootstrapSet(store, sources);
  service->releases = servedFeed("2.0");
  // The third release fails, so the two before it have already been downloaded when the run gives
  // up.
  service->downloadFailures[service->releases[2].artifactKey] =
      std::make_exception_ptr(RuntimeComponentStoreError::downloadFailed("HTTP 500"));
  auto result = run();
  EXPECT_EQ(store.readLock(), previous.lock);
  EXPECT_EQ(result.resolved, *previous.lock.resolvedSet());
  ASSERT_EQ(result.behind.size(), 6u);
  // Checking by position fixes the order of the list as well as its content.
  EXPECT_EQ(result.behind[2], (RuntimeComponentBehind{ID::dxmt, "1.0", "2.0"}));
  // A fallback that leaves components behind does not report completion.
  EXPECT_NE(events.back().phase, Phase::complete);
  // What the run downloaded before the failure stays for the next run.
  EXPECT_TRUE(fs::exists(store.cacheURL(service->releases[0])));
}

// Without a feed the behind list comes from the caller's earlier list, kept only where
// it still describes the installed set.
TEST_F(UpdateRun, OfflineFallbackFiltersKnownBehind) {
  auto previous = cacheBootstrapSet(store, sources);
  service->feedFailure = std::make_exception_ptr(RuntimeComponentStoreError::authenticationRequired());
  // The two entries differ in whether their current version is the installed one: dxvk is
  // installed at 1.0, so that entry holds, while dxmt is also at 1.0 and the entry naming 0.9 is
  // dropped.
  const RuntimeComponentBehind matching{ID::dxvk, "1.0", "2.0"};
  const RuntimeComponentBehind stale{ID::dxmt, "0.9", "2.0"};

  auto quiet = run();
  EXPECT_TRUE(quiet.behind.empty());
  ASSERT_EQ(phases(), (std::vector<Phase>{Phase::checkingManifest, Phase::complete}));
  int64_t size = 0;
  // With nothing known behind, the fallback ends as a completed run whose byte count is the size
  // of the installed set, though nothing was downloaded.
  for (const auto& e : previous.lock.components) size += e.sizeBytes;
  EXPECT_EQ(events.back().totalBytesWritten, size);
  EXPECT_EQ(events.back().componentTotal, 7);

  auto behind = run({matching, stale});
  EXPECT_EQ(behind.behind, std::vector<RuntimeComponentBehind>{matching});
  EXPECT_EQ(phases(), std::vector<Phase>{Phase::checkingManifest});
}

TEST_F(UpdateRun, WithoutAPreviousSetTheStartingErrorSurfaces) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    // Only the kind of error is compared, so the arguments given to checksumMismatch below have no
    // effect.
    RuntimeComponentStoreError expected;
  };
  const std::vector<Case> cases{
      {"no session", [&] { service->feedFailure = std::make_exception_ptr(RuntimeComponentStoreError::authenticationRequired()); },
       RuntimeComponentStoreError::authenticationRequired()},
      {"undecodable lock",
       [&] {
         // Both the feed and the lock are bad here. The error that started the fallback must
         // surface, not the one from reading the lock.
         service->feedFailure = std::make_exception_ptr(RuntimeComponentStoreError::downloadFailed("offline"));
         writeFile(dir / "rc" / "component-lock.json", "{ not a lock");
       },
       RuntimeComponentStoreError::downloadFailed("offline")},
      {"corrupt download",
       [&] {
         service->releases = servedFeed("2.0");
         // The release keeps the checksum of the bytes it was made with, so the swapped artifact
         // downloads but fails verification.
         service->artifacts[service->releases[0].artifactKey] = "tampered";
       },
       RuntimeComponentStoreError::checksumMismatch("", "", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "rc");
    // Clears the failure left by the case before. The corrupt download needs a working feed to get
    // as far as its artifact.
    service->feedFailure = nullptr;
    c.arrange();
    auto error = thrown<RuntimeComponentStoreError>([&] { run(); });
    EXPECT_EQ(error.kase(), c.expected.kase());
  }
}

// A new set that fails its check must not displace the lock of the set that works.
TEST_F(UpdateRun, NewSetFailingValidationLeavesTheKnownGoodLock) {
  auto previous = cacheBootstrapSet(store, sources);
  service->releases = servedFeed("2.0");
  const auto seed = service->releases[0];
  // The seed's file is damaged after its download was verified.
  auto progress = [&](const RuntimeComponentUpdateProgress& p) {
    // Some events carry no release, hence the check before it is read. The write happens inside
    // the run, between the download's own verification and the check of the finished set.
    if (p.phase == Phase::ready && p.release && p.release->componentID == ID::steamBaselineSeed)
      writeFile(store.cacheURL(seed), "damaged after the check");
  };
  // Calls the store directly because run() would install the recorder in place of this callback.
  auto result = store.ensureCurrentComponents("macos", "stable", {}, progress);
  EXPECT_EQ(store.readLock(), previous.lock);
  EXPECT_EQ(result.resolved, *previous.lock.resolvedSet());
  EXPECT_EQ(result.behind.size(), 6u);
}

// Runs share partial files and the lock; a second run waits for the first.
TEST_F(UpdateRun, RunsAreSerialisedAcrossStores) {
  service->releases = servedFeed("2.0");
  // A separate store over the same paths, so the order of runs cannot rest on state inside one
  // store object.
  RuntimeComponentStore other{service, dir / "rc" / "cache", dir / "rc" / "component-lock.json"};
  std::promise<void> firstInside, releaseFirst;
  auto releaseFuture = releaseFirst.get_future().share();
  // Both ends are seen inside the run: the feed, and the run's last progress event.
  std::atomic<int> inside{0}, most{0};
  service->duringFeed = [&] {
    const int now = ++inside;
    int seen = most.load();
    // Raises most to now without losing a higher value from another thread. A failed exchange
    // reloads seen, and the loop ends once seen is at least now: with most at 1 and now at 2, it
    // stores 2.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Only the first call may enter: setting the promise a second time would throw.
    if (service->feedCalls == 1) {
      firstInside.set_value();
      releaseFuture.wait();
    }
  };
  auto leaving = [&](const RuntimeComponentUpdateProgress& p) {
    if (p.phase == Phase::complete) --inside;
  };
  auto first = std::async(std::launch::async, [&] { return store.ensureCurrentComponents("macos", "stable", {}, leaving); });
  // The second run starts after the first is known to be inside, which fixes which of them has to
  // wait.
  firstInside.get_future().wait();
  auto second = std::async(std::launch::async, [&] { return other.ensureCurrentComponents("macos", "stable", {}, leaving); });
  // Makes sure the second run has reached the gate before its absence from the feed is checked.
  // This expectation must not end the test: the futures' destructors would wait for a first run
  // nobody had released.
  EXPECT_TRUE(RuntimeComponentUpdateGate::shared().waitForWaiters(1, std::chrono::seconds(30)));
  EXPECT_EQ(service->feedCalls, 1) << "the second run waits at the gate";
  releaseFirst.set_value();
  first.get();
  second.get();
  EXPECT_EQ(service->feedCalls, 2);
  EXPECT_EQ(most, 1);
  EXPECT_EQ(inside, 0);
}

// A caller cancelled at the gate is a run that failed: the set in force stands when it
// loads; without one the cancellation surfaces.
TEST_F(UpdateRun, ARunCancelledAtTheGateFallsBack) {
  for (const bool previousSet : {true, false}) {
    SCOPED_TRACE(previousSet ? "previous set" : "no previous set");
    fs::remove_all(dir / "rc");
    std::optional<CachedSet> previous;
    if (previousSet) previous = cacheBootstrapSet(store, sources);
    service->releases = servedFeed("2.0");
    // The callback blocks when the count is 1, so the second case needs the count to start again.
    service->feedCalls = 0;
    std::promise<void> firstInside, releaseFirst;
    auto releaseFuture = releaseFirst.get_future().share();
    service->duringFeed = [&] {
      if (service->feedCalls == 1) {
        firstInside.set_value();
        releaseFuture.wait();
      }
    };
    // The blocking run uses this store without a recorder, so the waiting run alone writes to the
    // fixture's events.
    RuntimeComponentStore other{service, dir / "rc" / "cache", dir / "rc" / "component-lock.json"};
    auto first = std::async(std::launch::async, [&] { return other.ensureCurrentComponents("macos", "stable", {}); });
    firstInside.get_future().wait();

    std::stop_source stop;
    const RuntimeComponentBehind known{ID::dxvk, "1.0", "2.0"};
    auto waiting = std::async(std::launch::async, [&] { return run({known}, stop.get_token()); });
    EXPECT_TRUE(RuntimeComponentUpdateGate::shared().waitForWaiters(1, std::chrono::seconds(30)));
    // Requested after the waiter has been seen, so the cancellation strikes at the gate and not
    // before the call gets there.
    stop.request_stop();
    if (previousSet) {
      std::optional<RuntimeComponentUpdateResult> result;
      EXPECT_NO_THROW(result = waiting.get());
      // If no result came, the first run is released before the assertion returns, or its future's
      // destructor would block for good. The comma expression then yields false, so the assertion
      // still fails.
      ASSERT_TRUE(result || (releaseFirst.set_value(), false));
      EXPECT_EQ(result->resolved, *previous->lock.resolvedSet());
      // The entry survives the filter because dxvk is installed at 1.0.
      EXPECT_EQ(result->behind, std::vector<RuntimeComponentBehind>{known});
    } else {
      EXPECT_THROW(waiting.get(), kelmar::CancellationError);
    }
    EXPECT_EQ(service->feedCalls, 1) << "the cancelled caller never ran";
    releaseFirst.set_value();
    first.get();
    // The callback refers to promises local to this pass of the loop, so it is dropped before they
    // go.
    service->duringFeed = nullptr;
  }
}

// The loads' stale-path repair must not write over a running update's lock.
TEST_F(UpdateRun, AStalePathRepairWaitsForNoRunAndNeverWritesDuringOne) {
  auto set = cacheBootstrapSet(store, sources);
  // The lock names a data folder that has since moved.
  auto stale = set.lock;
  // Keeps the file names and changes the folder, so the files can still be found in the cache
  // although the recorded paths lead nowhere.
  for (auto& entry : stale.components) entry = entry.replacingLocalPath(fs::path("/moved/away") / entry.localPath.filename());
  store.writeLock(stale);
  // Raw bytes are kept because even a rewrite with equal content in another form would count as a
  // write.
  const std::string staleBytes = kelmar::AtomicFile::read(store.lockURL());

  {
    // Holds the gate as a running update does, up to the closing brace. The loads below answer on
    // this same thread, so they cannot be waiting for the gate.
    RuntimeComponentUpdateGate::Hold running(RuntimeComponentUpdateGate::shared(), {});
    EXPECT_EQ(store.loadResolvedSet(), *set.lock.resolvedSet()) << "the repaired set is answered";
    EXPECT_EQ(store.loadLockedEntry(ID::dxvk), set.lock.resolvedSet()->components.at(ID::dxvk));
    EXPECT_EQ(kelmar::AtomicFile::read(store.lockURL()), staleBytes) << "the lock is left to the run";
  }
  // The first load with the gate free answers the same set and also writes the repaired paths.
  EXPECT_EQ(store.loadResolvedSet(), *set.lock.resolvedSet());
  EXPECT_EQ(store.readLock().components, set.lock.components) << "repaired on disk once no run holds the gate";
}

// What a killed process left is swept at the start of the next run; partial downloads
// stay for resumption.
TEST_F(UpdateRun, ARunSweepsLeftoversOfAKilledProcess) {
  auto previous = cacheBootstrapSet(store, sources);
  // The feed fails, so the run installs nothing and whatever disappears was removed by the sweep.
  service->feedFailure = std::make_exception_ptr(RuntimeComponentStoreError::downloadFailed("offline"));
  const fs::path version = previous.lock.components[0].localPath.parent_path();
  // A partial download is a dot, 64 characters and .part. The leftover .bbbb.tar.part ends the
  // same way and must go, so the suffix alone does not decide.
  const fs::path partial = version / ("." + std::string(64, 'c') + ".part");
  const std::vector<fs::path> leftovers{dir / "rc" / ".component-lock.json.tmp-0123456789ab",
                                        version / ".seed-1-to-2.zst",
                                        version / (".aaaa.base.tar"),
                                        version / (".bbbb.tar.part")};
  for (const auto& file : leftovers) writeFile(file, "left behind");
  writeFile(partial, "resumable");
  // A file beside the lock that does not look like a leftover of the lock's writing has to stay.
  writeFile(dir / "rc" / "unrelated.json", "not ours");

  auto result = run();
  EXPECT_EQ(result.resolved, *previous.lock.resolvedSet());
  for (const auto& file : leftovers) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(partial));
  EXPECT_TRUE(fs::exists(dir / "rc" / "unrelated.json"));
  EXPECT_EQ(store.readLock(), previous.lock);
}
