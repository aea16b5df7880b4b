// On-demand components: the offered version, the release checks and the cached fetch
// outside the lock file, over real cache folders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>

#include "ComponentTestKit.h"
#include "async/Cancellation.h"
#include "components/RuntimeComponentStore.h"
#include "components/RuntimeComponentStoreError.h"
#include "components/RuntimeComponentUpdateGate.h"

using namespace kelmar::components;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
using ID = RuntimeComponentID;
using Phase = RuntimeComponentUpdatePhase;
namespace fs = std::filesystem;

namespace {

// An accepted download URL: https, the vendor host and a bare path. Nothing is fetched from it,
// since ScriptedService answers the downloads.
constexpr const char* kVendor = "https://msedge.sf.dl.delivery.mp.microsoft.com/filestreamingservice/files/a/MicrosoftEdgeWebView2RuntimeInstallerX64.exe";

// Answers the feed and the downloads from its own fields. The counters are atomic because a fetch
// may run on a std::async thread while the test reads them; the other fields are plain, so tests
// set them before such a thread starts.
class ScriptedService : public RuntimeComponentFetching {
 public:
  std::vector<RuntimeComponentRelease> releases;
  // Null lets the feed succeed. Otherwise it is rethrown after the call has been counted, so a
  // failed fetch still shows in feedCalls.
  std::exception_ptr feedFailure;
  // Written for whatever release is asked for, so a release passes verification when its size and
  // digest were taken from this string.
  std::string artifact = "webview2 installer bytes";
  std::atomic<int> feedCalls{0};
  std::atomic<int> downloads{0};

  RuntimeComponentFeed fetchComponents(const std::string&, const std::string&, std::stop_token) override {
    ++feedCalls;
    if (feedFailure) std::rethrow_exception(feedFailure);
    return {"macos", "stable", releases};
  }
  void downloadComponent(const RuntimeComponentRelease&, const fs::path& destination,
                         const RuntimeComponentDownloadProgress& progress, std::stop_token) override {
    ++downloads;
    writeFile(destination, artifact);
    progress(static_cast<int64_t>(artifact.size()), static_cast<int64_t>(artifact.size()));
  }
};

// Size and digest come from bytes, so "x" gives a sizeBytes of 1. Tests that stop before a
// download pass "x"; a test that wants the download accepted passes service->artifact.
RuntimeComponentRelease webview2(const std::string& version, const std::string& url, const std::string& bytes) {
  RuntimeComponentRelease r;
  r.componentID = ID::webview2Runtime;
  r.version = version;
  r.runtimeSchemaVersion = 1;
  r.artifactKey = "MicrosoftEdgeWebView2RuntimeInstallerX64.exe";
  r.downloadURL = url;
  r.sizeBytes = static_cast<int64_t>(bytes.size());
  r.checksumSHA256 = kelmar::Sha256::hexOf(bytes);
  return r;
}

// Members are built in declaration order, and store needs service and dir first. The recorded
// offer is read through static calls on RuntimeComponentStore, so it is not tied to this fixture's
// store: a test sets it before reading it.
class OnDemand : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<ScriptedService> service = std::make_shared<ScriptedService>();
  RuntimeComponentStore store{service, dir / "rc" / "cache", dir / "rc" / "component-lock.json"};
  std::vector<RuntimeComponentUpdateProgress> events;

  // Returns the thrown error so that a test can look at its case and text. Without a throw,
  // ADD_FAILURE marks the test failed and the invalidFeed value merely satisfies the return type;
  // that mark matters where invalidFeed is the expected case.
  RuntimeComponentStoreError failure(ID id) {
    try {
      store.onDemandRelease(id, "macos", "stable");
    } catch (const RuntimeComponentStoreError& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return RuntimeComponentStoreError::invalidFeed();
  }
};

}  // namespace

TEST(OnDemandOffer, VendorURLRules) {
  const std::string host = "msedge.sf.dl.delivery.mp.microsoft.com";
  // Each refused row differs from an accepted URL in one part. Port 443 is refused even though it
  // is the https default, while upper case passes, as scheme and host are case-insensitive.
  const std::vector<std::pair<std::string, bool>> table{
      {kVendor, true},
      {"HTTPS://MSEDGE.SF.DL.DELIVERY.MP.MICROSOFT.COM/x.exe", true},
      {"http://" + host + "/x.exe", false},
      {"https://" + host + ":443/x.exe", false},
      {"https://user@" + host + "/x.exe", false},
      {"https://user:pw@" + host + "/x.exe", false},
      {"https://" + host + "/x.exe?sig=1", false},
      {"https://" + host + "/x.exe#frag", false},
      {"https://cdn.example.test/x.exe", false},
  };
  for (const auto& [url, offered] : table) {
    auto version = RuntimeComponentStore::offeredVersion({webview2("130.0", url, "x")});
    EXPECT_EQ(version.has_value(), offered) << url;
  }
}

TEST_F(OnDemand, OnlyTheOnDemandComponentIsAskedFor) {
  // The service's feed is empty, and a fetch of it would replace this offer with none. Finding
  // 129.0 at the end therefore shows, along with the zero feed calls, that the refusal came before
  // any fetch.
  RuntimeComponentStore::recordOnDemandOffer({webview2("129.0", kVendor, "x")});
  for (auto id : ID::allCases()) {
    if (id.isOnDemand()) continue;
    auto error = failure(id);
    EXPECT_EQ(error.kase(), RuntimeComponentStoreError::Case::missingComponent) << id.rawValue();
    EXPECT_EQ(error.text(), id.rawValue());
  }
  EXPECT_EQ(service->feedCalls, 0);
  EXPECT_EQ(RuntimeComponentStore::onDemandOfferedVersion(), "129.0");
}

TEST_F(OnDemand, FeedShapesTheOfferAndTheRelease) {
  // Only the second entry is a vendor URL: it is offered, yet the release (the first
  // entry) is refused.
  service->releases = {webview2("1.0", "https://cdn.example.test/x.exe", "x"), webview2("2.0", kVendor, "x")};
  EXPECT_EQ(failure(ID::webview2Runtime).kase(), RuntimeComponentStoreError::Case::invalidFeed);
  EXPECT_EQ(RuntimeComponentStore::onDemandOfferedVersion(), "2.0");

  service->releases = {};
  auto missing = failure(ID::webview2Runtime);
  EXPECT_EQ(missing.kase(), RuntimeComponentStoreError::Case::missingComponent);
  EXPECT_EQ(missing.text(), "webview2-runtime");
  EXPECT_EQ(RuntimeComponentStore::onDemandOfferedVersion(), std::nullopt);

  service->releases = {webview2("3.0", kVendor, "x")};
  EXPECT_EQ(store.onDemandRelease(ID::webview2Runtime, "macos", "stable").version, "3.0");
  EXPECT_EQ(RuntimeComponentStore::onDemandOfferedVersion(), "3.0");

  // A failed fetch clears what an earlier feed offered.
  service->feedFailure = std::make_exception_ptr(RuntimeComponentStoreError::authenticationRequired());
  EXPECT_EQ(failure(ID::webview2Runtime).kase(), RuntimeComponentStoreError::Case::authenticationRequired);
  EXPECT_EQ(RuntimeComponentStore::onDemandOfferedVersion(), std::nullopt);
}

TEST_F(OnDemand, EnsureDownloadsOnceAndClearsOlderVersions) {
  const fs::path component = dir / "rc" / "cache" / "webview2-runtime";
  writeFile(component / "1.0" / "old.exe", "old");
  writeFile(component / "stray.txt", "stray");
  service->releases = {webview2("2.0", kVendor, service->artifact)};

  auto record = [&](const RuntimeComponentUpdateProgress& p) { events.push_back(p); };
  auto first = store.ensureOnDemandComponent(ID::webview2Runtime, "macos", "stable", record);
  EXPECT_EQ(readFile(first.fileURL), service->artifact);
  EXPECT_EQ(first.release.version, "2.0");
  EXPECT_EQ(service->downloads, 1);
  EXPECT_EQ(events.front(), RuntimeComponentUpdateProgress::checkingManifest(1));
  const int64_t size = static_cast<int64_t>(service->artifact.size());
  EXPECT_EQ(events.back(), RuntimeComponentUpdateProgress::complete(1, size, size));

  // Cached and valid: straight from the manifest check to complete; old entries go.
  writeFile(component / "0.9" / "older.exe", "older");
  writeFile(component / "stray2", "stray");
  events.clear();
  auto second = store.ensureOnDemandComponent(ID::webview2Runtime, "macos", "stable", record);
  EXPECT_EQ(second.fileURL, first.fileURL);
  EXPECT_EQ(service->downloads, 1);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].phase, Phase::checkingManifest);
  EXPECT_EQ(events[1].phase, Phase::complete);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(component)) left.push_back(e.path().filename());
  // Directory order is unspecified, but with a single entry expected a plain vector comparison
  // will do, and it also catches a leftover temporary file.
  EXPECT_EQ(left, std::vector<std::string>{"2.0"});
  EXPECT_FALSE(fs::exists(dir / "rc" / "component-lock.json"));
}

TEST_F(OnDemand, FailedDownloadRemovesNothingAndReportsNoCompletion) {
  const fs::path component = dir / "rc" / "cache" / "webview2-runtime";
  writeFile(component / "1.0" / "old.exe", "old");
  // The service writes its 24-byte artifact, whereas this release declares 31 bytes and their
  // digest, so the download cannot pass verification.
  service->releases = {webview2("2.0", kVendor, "bytes the service will not send")};
  std::vector<RuntimeComponentUpdateProgress> seen;
  EXPECT_THROW(store.ensureOnDemandComponent(ID::webview2Runtime, "macos", "stable",
                                             [&](const auto& p) { seen.push_back(p); }),
               RuntimeComponentStoreError);
  // Old versions may be cleared only after the new one has been verified; otherwise a bad download
  // would leave no version at all.
  EXPECT_TRUE(fs::exists(component / "1.0" / "old.exe"));
  for (const auto& p : seen) EXPECT_NE(p.phase, Phase::complete);
}

// The update run records the offer of every feed it fetches, even when it fails later.
TEST_F(OnDemand, UpdateRunRecordsTheOffer) {
  service->releases = {webview2("7.0", kVendor, "x")};  // no bootstrap components: rejected
  EXPECT_THROW(store.ensureCurrentComponents("macos", "stable", {}, {}), RuntimeComponentStoreError);
  EXPECT_EQ(RuntimeComponentStore::onDemandOfferedVersion(), "7.0");
}

// A fetch waits while an update run or another fetch holds the cache, and a caller
// waiting there can still be cancelled.
TEST_F(OnDemand, AWaitingFetchCanBeCancelled) {
  service->releases = {webview2("1.0", kVendor, service->artifact)};
  auto& gate = RuntimeComponentUpdateGate::shared();
  std::optional<RuntimeComponentUpdateGate::Hold> running(std::in_place, gate, std::stop_token{});
  std::stop_source stop;
  // std::launch::async matters: a deferred call would not start until get(), and no waiter would
  // ever reach the gate.
  auto waiting = std::async(std::launch::async, [&] {
    return store.ensureOnDemandComponent(ID::webview2Runtime, "macos", "stable", {}, stop.get_token());
  });
  // Wait for the caller to queue up, for at most 30 seconds, so that the stop below hits a waiting
  // fetch and not one that has yet to reach the gate.
  EXPECT_TRUE(gate.waitForWaiters(1, std::chrono::seconds(30)));
  EXPECT_EQ(service->downloads, 0);
  stop.request_stop();
  // The gate is still held here, so it is the stop that ends the wait, not a release.
  EXPECT_THROW(waiting.get(), kelmar::CancellationError);
  running.reset();
  EXPECT_EQ(service->downloads, 0);

  // Uncancelled, it goes on once the gate is free.
  running.emplace(gate, std::stop_token{});
  auto patient = std::async(std::launch::async,
                            [&] { return store.ensureOnDemandComponent(ID::webview2Runtime, "macos", "stable"); });
  EXPECT_TRUE(gate.waitForWaiters(1, std::chrono::seconds(30)));
  // Must come before patient.get(), which would otherwise wait for a fetch that is itself waiting
  // for this hold.
  running.reset();
  EXPECT_EQ(readFile(patient.get().fileURL), service->artifact);
  EXPECT_EQ(service->downloads, 1);
}
