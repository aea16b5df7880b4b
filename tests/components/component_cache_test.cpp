/*
 * Checks the runtime component store from the naming of a cached file to the reset of the whole
 * cache. A release goes to inspectCache, which answers with a plan item; downloadToCache takes
 * that item, fills a partial file beside the target, checks its digest and moves it into place. A
 * lock then names the cached files, and loadResolvedSet reads it back, repairs paths that went
 * stale and verifies the files. Downloads come from local files, or from ScriptedFetcher where the
 * URL is an https one, so the tests transfer nothing over a network. storeError turns a thrown
 * store error into a value the tests can compare.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ComponentTestKit.h"
#include "async/Cancellation.h"
#include "components/RuntimeComponentDigestCache.h"
#include "components/RuntimeComponentStore.h"
#include "components/RuntimeComponentStoreError.h"
#include "components/RuntimeComponentUpdateGate.h"
#include "core/AppPaths.h"
#include "base/Sha256.h"
#include "platform/StandardFolders.h"
#include "support/TestSupport.h"

using namespace kelmar::components;
using namespace kelmar::components::testkit;
using ID = RuntimeComponentID;
using Phase = RuntimeComponentUpdatePhase;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Gives each test its own folder and a store whose cache and lock lie inside it, so tests share no
// cached files. The declaration order matters: sources and store are initialised from dir, so dir
// has to stay first.
class ComponentCache : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path sources = dir / "sources";
  RuntimeComponentStore store = RuntimeComponentStore::standard(dir / "rc" / "cache", dir / "rc" / "component-lock.json");

  // Writes the source file as a side effect and takes the checksum and size from the bytes, so the
  // release is downloadable at once. Calling it again with the same id, version and key overwrites
  // that source.
  RuntimeComponentRelease release(ID id, const std::string& version, const std::string& key, const std::string& bytes) {
    return localRelease(id, version, key, bytes, sources);
  }
};

// Runs f and hands back the store error it throws, so a test can compare case, text and digests.
// An exception of another type passes through and fails the test by itself.
template <class F>
RuntimeComponentStoreError storeError(F&& f) {
  try {
    f();
  } catch (const RuntimeComponentStoreError& e) {
    return e;
  }
  // The failure is recorded before a value is returned, because the function must return
  // something: a test that expects invalidFeed would otherwise pass when nothing was thrown.
  ADD_FAILURE() << "no RuntimeComponentStoreError";
  return RuntimeComponentStoreError::invalidFeed();
}

// A stand-in service: appends what it is told to the partial file, or fails.
class ScriptedFetcher : public RuntimeComponentFetching {
 public:
  std::string bytesToAppend;
  // Left empty, it plays a service that does not say how long the answer is; the store then falls
  // back on the release's own size.
  std::optional<int64_t> reportedExpected;
  // Thrown when half of the bytes are written, so a failed transfer leaves a partial file behind.
  std::exception_ptr failure;
  // Runs after the last byte is written and reported, the point where a test can cancel a transfer
  // that is already complete.
  std::function<void()> beforeReturn;
  // Size of the partial file when the download began, or -1 if there was none; it shows whether
  // the store kept earlier bytes for a resume.
  int64_t sizeSeenAtStart = -1;

  RuntimeComponentFeed fetchComponents(const std::string&, const std::string&, std::stop_token) override { return {}; }

  // Appends in two halves and reports after each, counting the bytes already there. With 8 bytes
  // in the file and 12 to append, the reports are 14 and then 20. The existing content is read
  // first because each write replaces the whole file.
  void downloadComponent(const RuntimeComponentRelease&, const fs::path& destination,
                         const RuntimeComponentDownloadProgress& progress, std::stop_token) override {
    sizeSeenAtStart = fs::exists(destination) ? static_cast<int64_t>(fs::file_size(destination)) : -1;
    std::string existing = fs::exists(destination) ? readFile(destination) : "";
    writeFile(destination, existing + bytesToAppend.substr(0, bytesToAppend.size() / 2));
    progress(static_cast<int64_t>(existing.size() + bytesToAppend.size() / 2), reportedExpected);
    if (failure) std::rethrow_exception(failure);
    writeFile(destination, existing + bytesToAppend);
    progress(static_cast<int64_t>(existing.size() + bytesToAppend.size()), reportedExpected);
    if (beforeReturn) beforeReturn();
  }
};

}  // namespace

// ---- paths

// Every store can download: one without a client is refused where it is made, never
// met as a crash once an update runs. The application's store makes its client only
// when it first asks the service, so readers of the lock pay nothing for it.
TEST(ComponentStoreClient, AStoreWithoutAClientIsRefusedAndTheApplicationsHasOne) {
  EXPECT_THROW(RuntimeComponentStore(nullptr), std::invalid_argument);
  const RuntimeComponentStore store = RuntimeComponentStore::standard();
  EXPECT_NE(store.client(), nullptr);
  EXPECT_EQ(store.lockURL(), kelmar::core::AppPaths::runtimeComponentLockURL());
}

// Each scalar outside the allowed set becomes one "-", however many bytes it takes. The names ".."
// and "" come through unchanged, so this step alone does not keep a path inside its folder;
// inspectCache has to refuse them.
TEST(ComponentCachePaths, SanitisedPathComponents) {
  const std::vector<std::pair<std::string, std::string>> table{
      {"1.2 beta/3", "1.2-beta-3"},
      {"wine-11.0_x", "wine-11.0_x"},
      {"caf\u00e9", "caf-"},          // one scalar, two bytes
      {"\xF0\x9F\x98\x80x", "-x"},    // one scalar, four bytes
      {"a\\b:c", "a-b-c"},
      {"..", ".."},
      {"", ""},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(RuntimeComponentStore::sanitizedPathComponent(in), out) << in;
}

// Only a name ending in ".tar.xz" loses its ".xz". Other names get ".tar" added, so "seed.xz"
// gives "seed.xz.tar" and not "seed".
TEST(ComponentCachePaths, RawTarBesideTheArchive) {
  EXPECT_EQ(RuntimeComponentStore::rawTarURL("/c/x/1/seed.tar.xz"), fs::path("/c/x/1/seed.tar"));
  EXPECT_EQ(RuntimeComponentStore::rawTarURL("/c/x/1/seed.zip"), fs::path("/c/x/1/seed.zip.tar"));
  EXPECT_EQ(RuntimeComponentStore::rawTarURL("/c/x/1/seed.xz"), fs::path("/c/x/1/seed.xz.tar"));
}

// The location is cache root, component, version, key, with version and key sanitised one by one:
// "2025 03/1" becomes the single folder "2025-03-1". The partial file is named after the checksum
// in lower case, so a release with other bytes does not resume from it.
TEST_F(ComponentCache, ReleaseAndEntryLocations) {
  auto r = release(ID::steamBaselineSeed, "2025 03/1", "seeds/base.tar.xz", "x");
  r.checksumSHA256 = "ABCDEF";
  const fs::path target = dir / "rc" / "cache" / "steam-baseline-seed" / "2025-03-1" / "seeds-base.tar.xz";
  EXPECT_EQ(store.cacheURL(r), target);
  RuntimeComponentCachePlanItem item{r, target, std::nullopt, std::nullopt};
  EXPECT_EQ(RuntimeComponentStore::partialDownloadURL(item), target.parent_path() / ".abcdef.part");

  auto entry = entryFor(r, "/old/place");
  EXPECT_EQ(store.cacheURL(entry), target);
  // The presence of this digest is what makes the entry point to the raw tar; "raw" is no real
  // digest, and the location is computed without looking at the file.
  entry.cachedFileSHA256 = "raw";
  EXPECT_EQ(store.cacheURL(entry), target.parent_path() / "seeds-base.tar");
}

// ---- digest

TEST_F(ComponentCache, DigestStreamsAndReportsProgressAtMostEvery16MiB) {
  const fs::path file = dir / "big.bin";
  // 40 MiB and 17 bytes cross the reporting step twice, at 16 and 32 MiB. The remaining 8 MiB and
  // 17 bytes are less than a step and are covered by the closing report of the full size.
  std::string bytes(40 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131);
  writeFile(file, bytes);
  std::vector<int64_t> reports;
  auto digest = RuntimeComponentStore::sha256Hex(file, [&](int64_t n) { reports.push_back(n); });
  EXPECT_EQ(digest, kelmar::Sha256::hexOf(bytes));
  EXPECT_EQ(reports, (std::vector<int64_t>{16 << 20, 32 << 20, static_cast<int64_t>(bytes.size())}));
  EXPECT_EQ(RuntimeComponentStore::sha256Hex(file), digest);

  // An empty file still gives one report, of 0, so a listener hears of the end in this case too.
  std::vector<int64_t> empty;
  writeFile(dir / "empty", "");
  EXPECT_EQ(RuntimeComponentStore::sha256Hex(dir / "empty", [&](int64_t n) { empty.push_back(n); }),
            kelmar::Sha256::hexOf(""));
  EXPECT_EQ(empty, std::vector<int64_t>{0});
  EXPECT_THROW(RuntimeComponentStore::sha256Hex(dir / "missing"), kelmar::Error);
  EXPECT_THROW(RuntimeComponentStore::sha256Hex(dir / "missing", [](int64_t) {}), kelmar::Error);
}

// ---- inspection

TEST_F(ComponentCache, InspectionFindsAVerifiedArchiveOrRawTar) {
  auto r = release(ID::dxvk, "2.4", "dxvk-2.4.tar.xz", "dxvk archive");
  r.checksumSHA256 = kelmar::Sha256::hexOf("dxvk archive");
  for (auto& c : r.checksumSHA256) c = static_cast<char>(std::toupper(c));  // compared in lower case
  const fs::path target = store.cacheURL(r);

  auto nothing = store.inspectCache(r);
  EXPECT_EQ(nothing, (RuntimeComponentCachePlanItem{r, target, std::nullopt, std::nullopt}));

  writeFile(target, "dxvk archive");
  EXPECT_EQ(store.inspectCache(r), (RuntimeComponentCachePlanItem{r, target, target, std::nullopt}));

  // A wrong archive is deleted; a raw tar counts only with a content digest.
  writeFile(target, "tampered");
  // The raw tar survives this inspection although it cannot be used: without a content digest
  // there is nothing to judge it by, so it is neither accepted nor deleted.
  const fs::path raw = RuntimeComponentStore::rawTarURL(target);
  writeFile(raw, "raw tar");
  EXPECT_EQ(store.inspectCache(r).cachedURL, std::nullopt);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::exists(raw));

  // With the digest known the raw tar is accepted in place of the missing archive. The item keeps
  // the archive's location as its target, and its last field carries the digest that was matched.
  r.contentSHA256 = kelmar::Sha256::hexOf("raw tar");
  EXPECT_EQ(store.inspectCache(r), (RuntimeComponentCachePlanItem{r, target, raw, r.contentSHA256}));

  // The content digest is compared exactly as given.
  auto upper = *r.contentSHA256;
  // Unlike the archive's checksum, this digest is not brought to lower case first. The upper-case
  // form therefore counts as a mismatch, and the raw tar is deleted like a wrong archive.
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  r.contentSHA256 = upper;
  EXPECT_EQ(store.inspectCache(r).cachedURL, std::nullopt);
  EXPECT_FALSE(fs::exists(raw));
}

TEST_F(ComponentCache, InspectionRefusesNamesThatLeaveTheirFolder) {
  auto base = release(ID::dxvk, "2.4", "dxvk.tar.xz", "x");
  // Inspection deletes files that fail their digest, so a name that resolves to another folder
  // could cost a file that belongs to something else. This one lies a level above the version
  // folder and must outlive all the refused names.
  writeFile(dir / "rc" / "cache" / "dxvk" / "keep", "untouched");
  for (const char* bad : {"", ".", ".."}) {
    auto byVersion = base;
    byVersion.version = bad;
    auto byKey = base;
    byKey.artifactKey = bad;
    EXPECT_EQ(storeError([&] { store.inspectCache(byVersion); }), RuntimeComponentStoreError::invalidFeed()) << bad;
    EXPECT_EQ(storeError([&] { store.inspectCache(byKey); }), RuntimeComponentStoreError::invalidFeed()) << bad;
  }
  // "/" becomes "-", so a key of "../x" stays inside its folder.
  auto sneaky = base;
  sneaky.artifactKey = "../../x";
  EXPECT_EQ(store.cacheURL(sneaky).filename(), "..-..-x");
  EXPECT_EQ(readFile(dir / "rc" / "cache" / "dxvk" / "keep"), "untouched");
}

// ---- download into the cache

TEST_F(ComponentCache, LocalSourceIsCopiedVerifiedAndMoved) {
  auto r = release(ID::gstreamer, "1.24", "gst.tar.xz", "gstreamer bytes");
  auto item = store.inspectCache(r);
  std::vector<RuntimeComponentUpdateProgress> events;
  // The numbers are component 2 of 7, download 1 of 3, 100 bytes already fetched by earlier
  // downloads and 1000 expected in all. They differ from one another so that a swapped argument
  // shows up in the events.
  auto path = store.downloadToCache(item, 2, 7, 1, 3, 100, 1000, [&](const auto& p) { events.push_back(p); });
  EXPECT_EQ(path, item.targetURL);
  EXPECT_EQ(readFile(path), "gstreamer bytes");
  EXPECT_FALSE(fs::exists(RuntimeComponentStore::partialDownloadURL(item)));

  const int64_t s = r.sizeBytes;
  ASSERT_EQ(events.size(), 3u);
  // A local copy reports its bytes once, at full size. The text is 15 bytes long, so the running
  // total goes from 100 to 115 and stays there while the digest is checked.
  const std::vector<std::tuple<Phase, int64_t, int64_t>> expected{
      {Phase::requestingDownload, 0, 100}, {Phase::downloading, s, 100 + s}, {Phase::verifying, s, 100 + s}};
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& e = events[i];
    EXPECT_EQ(e.phase, std::get<0>(expected[i]));
    EXPECT_EQ(e.bytesWritten, std::get<1>(expected[i]));
    EXPECT_EQ(e.totalBytesWritten, std::get<2>(expected[i]));
    EXPECT_EQ(e.bytesExpected, s);
    EXPECT_EQ(e.release, r);
    EXPECT_EQ(e.componentIndex, 2);
    EXPECT_EQ(e.componentTotal, 7);
    EXPECT_EQ(e.downloadIndex, 1);
    EXPECT_EQ(e.downloadTotal, 3);
    EXPECT_EQ(e.totalBytesExpected, 1000);
  }
  // The next inspection finds it without a download.
  EXPECT_EQ(store.inspectCache(r).cachedURL, item.targetURL);
}

// A partial file with the wrong digest must go, since a later attempt would otherwise resume from
// its bytes and fail again. The expected digest is given in upper case and comes back in the error
// in lower case.
TEST_F(ComponentCache, WrongDigestDeletesThePartialFile) {
  auto r = release(ID::dxvk, "2.4", "dxvk.tar.xz", "actual bytes");
  r.checksumSHA256 = std::string(64, 'E');
  auto item = store.inspectCache(r);
  // Written after inspectCache on purpose: the inspection would have deleted it for not matching
  // the release's checksum.
  writeFile(item.targetURL, "old archive");  // never replaced by a wrong file
  auto error = storeError([&] { store.downloadToCache(item, 1, 1, 1, 1, 0, 0, {}); });
  EXPECT_EQ(error, RuntimeComponentStoreError::checksumMismatch("dxvk", std::string(64, 'e'),
                                                                kelmar::Sha256::hexOf("actual bytes")));
  EXPECT_FALSE(fs::exists(RuntimeComponentStore::partialDownloadURL(item)));
  EXPECT_EQ(readFile(item.targetURL), "old archive");
}

TEST_F(ComponentCache, NetworkDownloadResumesAndReportsThroughTheClient) {
  auto fetcher = std::make_shared<ScriptedFetcher>();
  RuntimeComponentStore withClient(fetcher, store.cacheRoot(), store.lockURL());
  const std::string full = "0123456789abcdefghij";
  RuntimeComponentRelease r = release(ID::dxmt, "0.6", "dxmt.tar.xz", full);
  // The https URL sends the download to the client; with the file URL that release() sets, the
  // store would copy the source itself.
  r.downloadURL = "https://cdn.example.test/dxmt.tar.xz";
  auto item = withClient.inspectCache(r);
  const fs::path partial = RuntimeComponentStore::partialDownloadURL(item);
  // Eight bytes are left from an earlier attempt. With 50 bytes counted before this download, the
  // totals run 58 at the request, 64 after the first half and 70 at the end.
  writeFile(partial, full.substr(0, 8));
  fetcher->bytesToAppend = full.substr(8);

  std::vector<RuntimeComponentUpdateProgress> events;
  auto path = withClient.downloadToCache(item, 3, 6, 2, 2, 50, 500, [&](const auto& p) { events.push_back(p); });
  EXPECT_EQ(fetcher->sizeSeenAtStart, 8);
  EXPECT_EQ(readFile(path), full);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].phase, Phase::requestingDownload);
  EXPECT_EQ(events[0].bytesWritten, 8);
  EXPECT_EQ(events[0].totalBytesWritten, 58);
  EXPECT_EQ(events[1].phase, Phase::downloading);
  EXPECT_EQ(events[1].bytesWritten, 14);
  EXPECT_EQ(events[1].bytesExpected, 20);  // the release's size when the client knows none
  EXPECT_EQ(events[1].totalBytesWritten, 64);
  EXPECT_EQ(events[2].bytesWritten, 20);
  EXPECT_EQ(events[3].phase, Phase::verifying);

  fetcher->reportedExpected = 999;
  // The first download moved the partial file to its target, so this one starts from nothing and
  // the fetcher has to supply all 20 bytes. The reported size of 999 reaches the listener and does
  // not fail the download; the digest decides.
  fetcher->bytesToAppend = full;
  fs::remove(path);
  events.clear();
  withClient.downloadToCache(item, 3, 6, 2, 2, 0, 500, [&](const auto& p) { events.push_back(p); });
  EXPECT_EQ(events[1].bytesExpected, 999);
}

TEST_F(ComponentCache, FailuresOtherThanADigestMismatchKeepThePartialFile) {
  auto fetcher = std::make_shared<ScriptedFetcher>();
  RuntimeComponentStore withClient(fetcher, store.cacheRoot(), store.lockURL());
  RuntimeComponentRelease r = release(ID::dxmt, "0.6", "dxmt.tar.xz", "0123456789");
  r.downloadURL = "https://cdn.example.test/dxmt.tar.xz";
  auto item = withClient.inspectCache(r);
  const fs::path partial = RuntimeComponentStore::partialDownloadURL(item);
  fetcher->bytesToAppend = "0123456789";

  // The failure strikes after half of the ten bytes, so "01234" is what a later attempt can resume
  // from.
  fetcher->failure = std::make_exception_ptr(RuntimeComponentStoreError::downloadFailed("dxmt: HTTP 503"));
  EXPECT_EQ(storeError([&] { withClient.downloadToCache(item, 1, 1, 1, 1, 0, 0, {}); }),
            RuntimeComponentStoreError::downloadFailed("dxmt: HTTP 503"));
  EXPECT_EQ(readFile(partial), "01234");

  // Cancelled after the transfer: no digest, no move, the partial file stays.
  fs::remove(partial);
  // The leftover half is removed above because the fetcher appends to whatever it finds. The
  // complete ten bytes match the checksum, so it is the cancellation alone that keeps the file
  // from reaching its target.
  fetcher->failure = nullptr;
  std::stop_source stop;
  fetcher->beforeReturn = [&] { stop.request_stop(); };
  EXPECT_THROW(withClient.downloadToCache(item, 1, 1, 1, 1, 0, 0, {}, stop.get_token()), kelmar::CancellationError);
  EXPECT_EQ(readFile(partial), "0123456789");
  EXPECT_FALSE(fs::exists(item.targetURL));
}

// ---- pruning

TEST_F(ComponentCache, PruningKeepsOnlyLockedVersionsOfLockedComponents) {
  // Only the folders of components named in the lock are pruned, and a file standing where such a
  // folder would be is left alone. In the dxvk folder everything goes except the locked version,
  // and that folder keeps its partial download too.
  const fs::path cache = store.cacheRoot();
  writeFile(cache / "dxvk" / "1.0" / "dxvk.tar.xz", "v1");
  writeFile(cache / "dxvk" / "2.0-rc" / "dxvk.tar.xz", "v2");  // version "2.0 rc", sanitised
  writeFile(cache / "dxvk" / "2.0-rc" / ".abc.part", "partial");
  writeFile(cache / "dxvk" / "stray-file", "x");
  writeFile(cache / "mesagl" / "1" / "m.tar.xz", "m");
  writeFile(cache / "unknown" / "1" / "u", "u");
  writeFile(cache / "gstreamer", "a file where a folder would be");

  auto dxvk = paperEntry(ID::dxvk, "1.5");
  // If the earlier entry counted instead, the locked version would be 1.5 and the folder "2.0-rc"
  // would be deleted. The comparison uses the sanitised name, as the folder on disk carries that
  // one.
  auto dxvk2 = paperEntry(ID::dxvk, "2.0 rc");  // the later entry wins
  store.pruneSupersededArchives(lockOf({dxvk, paperEntry(ID::gstreamer), dxvk2}));

  EXPECT_FALSE(fs::exists(cache / "dxvk" / "1.0"));
  EXPECT_FALSE(fs::exists(cache / "dxvk" / "stray-file"));
  EXPECT_EQ(readFile(cache / "dxvk" / "2.0-rc" / "dxvk.tar.xz"), "v2");
  EXPECT_TRUE(fs::exists(cache / "dxvk" / "2.0-rc" / ".abc.part"));
  EXPECT_TRUE(fs::exists(cache / "mesagl" / "1" / "m.tar.xz"));
  EXPECT_TRUE(fs::exists(cache / "unknown" / "1" / "u"));
  EXPECT_TRUE(fs::is_regular_file(cache / "gstreamer"));

  RuntimeComponentStore nowhere = RuntimeComponentStore::standard(dir / "no-cache", dir / "no-lock.json");
  nowhere.pruneSupersededArchives(lockOf({dxvk}));  // nothing to list: no failure
}

// ---- verification and loading

TEST_F(ComponentCache, LoadVerifiesEveryPresentBootstrapFile) {
  auto set = cacheBootstrapSet(store, sources, ID::requiredCases());  // no optional ones
  auto resolved = store.loadResolvedSet();
  EXPECT_EQ(resolved, *set.lock.resolvedSet());

  const fs::path dxmt = resolved.dxmtArchiveURL();
  const std::string bytes = readFile(dxmt);
  // One byte changes and the length stays the same, so a check of the size would miss it and only
  // the digest can tell.
  writeFile(dxmt, bytes.substr(0, bytes.size() - 1) + "!");
  auto mismatch = storeError([&] { store.loadResolvedSet(); });
  EXPECT_EQ(mismatch.kase(), RuntimeComponentStoreError::Case::checksumMismatch);
  EXPECT_EQ(mismatch.text(), "dxmt");
  EXPECT_EQ(mismatch.expected(), resolved.components.at(ID::dxmt).checksumSHA256);
  EXPECT_TRUE(fs::exists(dxmt));  // left for the next update run to replace

  fs::remove(dxmt);
  auto missing = storeError([&] { store.loadResolvedSet(); });
  EXPECT_EQ(missing, RuntimeComponentStoreError::cachedComponentMissing("dxmt"));
  EXPECT_EQ(missing.description(), "Cached runtime component is missing: dxmt.");
}

TEST_F(ComponentCache, ValidationChecksOptionalFilesAndNWJSFacts) {
  auto set = cacheBootstrapSet(store, sources);
  auto resolved = *set.lock.resolvedSet();
  store.validateResolvedSet(resolved);

  auto brokenMono = resolved;
  // The file itself is intact and the recorded checksum is wrong. A component the set could do
  // without is still verified once the set names it.
  brokenMono.components.at(ID::winemono).checksumSHA256 = std::string(64, '0');
  EXPECT_EQ(storeError([&] { store.validateResolvedSet(brokenMono); }).kase(),
            RuntimeComponentStoreError::Case::checksumMismatch);

  auto noNWJS = resolved;
  noNWJS.components.erase(ID::nwjs);
  EXPECT_EQ(storeError([&] { store.validateResolvedSet(noNWJS); }),
            RuntimeComponentStoreError::cachedComponentMissing("nwjs"));

  // The archive stays the same in all the cases, so its digest matches and the facts alone decide.
  // Version 0.112.0 needs none; 0.113.0 needs facts that name the same version and hold digests of
  // the proper form.
  const std::string tree(64, 'a');
  struct Case {
    std::string version;
    std::optional<NWJSRuntimeReleaseMetadata> facts;
    bool valid;
  };
  const std::vector<Case> cases{
      {"0.112.0", std::nullopt, true},
      {"0.113.0", std::nullopt, false},
      {"0.113.0", NWJSRuntimeReleaseMetadata{"0.113.0", tree, tree}, true},
      {"0.113.0", NWJSRuntimeReleaseMetadata{"0.114.0", tree, tree}, false},
      {"0.113.0", NWJSRuntimeReleaseMetadata{"0.113.0", "short", tree}, false},
  };
  for (const auto& c : cases) {
    auto changed = resolved;
    changed.components.at(ID::nwjs).version = c.version;
    changed.components.at(ID::nwjs).nwjsRuntime = c.facts;
    if (c.valid) {
      EXPECT_NO_THROW(store.validateResolvedSet(changed)) << c.version;
    } else {
      EXPECT_EQ(storeError([&] { store.validateResolvedSet(changed); }), RuntimeComponentStoreError::invalidFeed())
          << c.version;
    }
  }
}

TEST_F(ComponentCache, IncompleteOrMissingLocksDoNotLoad) {
  // With no lock at all both calls throw. An incomplete lock is treated differently by the two:
  // the whole set is refused, while a single entry is answered with nothing.
  EXPECT_EQ(storeError([&] { store.loadResolvedSet(); }), RuntimeComponentStoreError::invalidFeed());
  EXPECT_EQ(storeError([&] { store.loadLockedEntry(ID::dxvk); }), RuntimeComponentStoreError::invalidFeed());

  // nwjs is left out. The lock does name dxvk, and still loadLockedEntry gives no entry for it,
  // because the lock as a whole is incomplete.
  auto set = cacheBootstrapSet(store, sources, {ID::steamBaselineSeed, ID::gstreamer, ID::dxmt, ID::dxvk});
  EXPECT_EQ(storeError([&] { store.loadResolvedSet(); }), RuntimeComponentStoreError::invalidFeed());
  EXPECT_EQ(store.loadLockedEntry(ID::dxvk), std::nullopt);
}

TEST_F(ComponentCache, LoadLockedEntryAnswersWithoutVerifying) {
  auto set = cacheBootstrapSet(store, sources, ID::requiredCases());
  auto dxvk = store.loadLockedEntry(ID::dxvk);
  ASSERT_TRUE(dxvk.has_value());
  // The entry comes from the lock alone, so the altered file goes unnoticed here; a caller that
  // needs the content checked has to use loadResolvedSet.
  writeFile(dxvk->localPath, "altered");
  EXPECT_EQ(store.loadLockedEntry(ID::dxvk), dxvk);
  EXPECT_EQ(store.loadLockedEntry(ID::winemono), std::nullopt);
}

TEST(ComponentCacheMove, LockSurvivesMovingTheDataFolder) {
  // The data folder first lives elsewhere, then is moved to where the application's
  // folders are now (AppPaths under this test's XDG_DATA_HOME).
  const fs::path dataHome = kelmar::platform::StandardFolders::applicationSupportDirectory();
  const fs::path before = dataHome / "Kelmar-before-move";
  TempDir sourceDir;
  RuntimeComponentLock written;
  {
    RuntimeComponentStore old = RuntimeComponentStore::standard(before / "runtime-components" / "cache",
                              before / "runtime-components" / "component-lock.json");
    auto set = cacheBootstrapSet(old, sourceDir.path());
    // One entry uses the raw tar beside its archive.
    auto& seed = set.lock.components[0];
    const fs::path raw = RuntimeComponentStore::rawTarURL(seed.localPath);
    writeFile(raw, "unpacked seed");
    fs::remove(seed.localPath);
    // Path and digest have to change together: the digest tells the store to look for the raw tar,
    // not the archive, when it works out the new location after the move.
    seed.localPath = raw;
    seed.cachedFileSHA256 = kelmar::Sha256::hexOf("unpacked seed");
    old.writeLock(set.lock);
    written = set.lock;
  }
  // The target must not exist yet or must be an empty folder, or the rename throws.
  fs::rename(before, dataHome / "Kelmar");

  RuntimeComponentStore store = RuntimeComponentStore::standard();
  ASSERT_EQ(store.lockURL(), kelmar::core::AppPaths::runtimeComponentLockURL());
  // Read before loadResolvedSet, because loading repairs the stale paths and writes the lock
  // again.
  const std::string staleText = readFile(store.lockURL());
  auto resolved = store.loadResolvedSet();
  for (const auto& [id, entry] : resolved.components) {
    SCOPED_TRACE(id.rawValue());
    EXPECT_EQ(entry.localPath.string().rfind(kelmar::core::AppPaths::runtimeComponentCacheDir().string(), 0), 0u);
    EXPECT_TRUE(fs::exists(entry.localPath));
  }
  EXPECT_EQ(resolved.seedArchiveURL().filename(), "steam-baseline-seed.tar");

  auto repaired = store.readLock();
  EXPECT_NE(readFile(store.lockURL()), staleText);
  // The lock was built with a fixed moment in the past, so any repair stamped with the current
  // time is later.
  EXPECT_GT(repaired.updatedAt, written.updatedAt);
  EXPECT_EQ(repaired.components.size(), written.components.size());
  for (size_t i = 0; i < written.components.size(); ++i) {
    // Compares each entry with its old self under the new path, which shows that the repair
    // touched nothing but the path.
    EXPECT_EQ(repaired.components[i], written.components[i].replacingLocalPath(repaired.components[i].localPath));
  }
  const std::string repairedText = readFile(store.lockURL());
  EXPECT_EQ(store.loadResolvedSet(), resolved);
  EXPECT_EQ(readFile(store.lockURL()), repairedText);  // a second load changes nothing
}

TEST_F(ComponentCache, StalePathsAreRepairedOnlyWithAMatchingFile) {
  auto set = cacheBootstrapSet(store, sources, ID::requiredCases());
  auto lock = set.lock;
  // Stale, with no file at its cache location: kept as it is.
  auto ghost = paperEntry(ID::winemono);
  // Added before the reference to the dxvk entry is taken, since push_back may move the entries
  // and leave such a reference dangling.
  lock.components.push_back(ghost);
  // Stale, with a different file at its cache location: kept as it is.
  auto& dxvk = lock.components[3];
  const fs::path dxvkPath = dxvk.localPath;
  dxvk.localPath = "/moved/away/dxvk.tar.xz";
  dxvk.checksumSHA256 = std::string(64, 'f');
  store.writeLock(lock);
  const std::string text = readFile(store.lockURL());
  EXPECT_EQ(store.repairStaleLocalPathsIfNeeded(lock), lock);
  EXPECT_EQ(readFile(store.lockURL()), text);  // not rewritten

  // The true checksum is back, so the file at the cache location now matches and this entry is
  // repaired, while the ghost entry beside it stays stale. The lock on disk still held the wrong
  // checksum; the repair writes the lock it was handed.
  dxvk.checksumSHA256 = set.lock.components[3].checksumSHA256;
  auto repaired = store.repairStaleLocalPathsIfNeeded(lock);
  EXPECT_EQ(repaired.components[3].localPath, dxvkPath);
  EXPECT_EQ(repaired.components.back(), ghost);
  EXPECT_EQ(store.readLock().components, repaired.components);
}

// ---- reset

TEST_F(ComponentCache, ResetRemovesEverythingAndRecreatesTheCache) {
  store.resetLocalCache();  // nothing downloaded yet
  EXPECT_TRUE(fs::is_directory(store.cacheRoot()));
  EXPECT_TRUE(fs::is_empty(store.cacheRoot()));

  cacheBootstrapSet(store, sources);
  ASSERT_TRUE(fs::exists(store.lockURL()));
  store.resetLocalCache();
  EXPECT_TRUE(fs::is_empty(store.cacheRoot()));
  EXPECT_FALSE(fs::exists(store.lockURL()));
  EXPECT_EQ(storeError([&] { store.loadResolvedSet(); }), RuntimeComponentStoreError::invalidFeed());
}

// The reset pulls the whole cache away: it waits for a run or fetch that holds it, and
// a caller waiting there can be cancelled with nothing removed.
TEST_F(ComponentCache, ResetWaitsForTheGateAndCanBeCancelledThere) {
  cacheBootstrapSet(store, sources);
  auto& gate = RuntimeComponentUpdateGate::shared();
  // Held in an optional so the test can let go of the gate in the middle, with reset(), while both
  // futures are still in scope.
  std::optional<RuntimeComponentUpdateGate::Hold> running(std::in_place, gate, std::stop_token{});

  std::stop_source stop;
  auto cancelled = std::async(std::launch::async, [&] { store.resetLocalCache(stop.get_token()); });
  // Waits until the other thread stands at the gate before the stop is requested. Without this the
  // stop could arrive earlier, and the test would not show that a waiting caller can be cancelled.
  EXPECT_TRUE(gate.waitForWaiters(1, std::chrono::seconds(30)));
  stop.request_stop();
  EXPECT_THROW(cancelled.get(), kelmar::CancellationError);
  EXPECT_TRUE(fs::exists(store.lockURL()));

  auto patient = std::async(std::launch::async, [&] { store.resetLocalCache(); });
  EXPECT_TRUE(gate.waitForWaiters(1, std::chrono::seconds(30)));
  EXPECT_TRUE(fs::exists(store.lockURL())) << "nothing removed while the gate is held";
  // The gate has to be released before get(), which would otherwise wait for a reset that is
  // itself waiting for the gate.
  running.reset();
  patient.get();
  EXPECT_FALSE(fs::exists(store.lockURL()));
  EXPECT_TRUE(fs::is_empty(store.cacheRoot()));
}

// Byte totals come from the feed's sizes: near the top of the range they saturate
// instead of wrapping negative.
TEST_F(ComponentCache, ProgressTotalsSaturate) {
  auto r = release(ID::dxvk, "2.0", "dxvk.tar.xz", "dxvk archive bytes");
  std::vector<RuntimeComponentUpdateProgress> reports;
  const int64_t top = std::numeric_limits<int64_t>::max();
  // The archive has 18 bytes and only 3 fit below the top of the range. The sum would pass it by
  // 15, so both later reports stay at the maximum.
  store.downloadToCache(store.inspectCache(r), 1, 1, 1, 1, top - 3, top,
                        [&](const RuntimeComponentUpdateProgress& p) { reports.push_back(p); });
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].totalBytesWritten, top - 3) << "nothing in the partial file yet";
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i].totalBytesWritten, top);
}

// ---- feed helpers

TEST(ComponentFeedIndex, AcceptsCompleteFeedsOnly) {
  auto make = [](ID id, std::string version) {
    RuntimeComponentRelease r;
    r.componentID = id;
    r.version = std::move(version);
    r.artifactKey = id.rawValue() + ".tar.xz";
    return r;
  };
  std::vector<RuntimeComponentRelease> feed;
  // The required ones take places 0 to 4, with nwjs at 4; webview2Runtime follows at 5 and the
  // second dxvk at 6. The cases below change releases by these places, so a new order of
  // requiredCases() would make them test something else.
  for (auto id : ID::requiredCases()) feed.push_back(make(id, id == ID::nwjs ? "0.112.0" : "1.0"));
  feed.push_back(make(ID::webview2Runtime, "120"));
  feed.push_back(make(ID::dxvk, "2.0"));  // a later release replaces an earlier one

  auto map = RuntimeComponentStore::releasesByID(feed);
  EXPECT_EQ(map.size(), 6u);  // no winemono needed; the on-demand one stays
  EXPECT_EQ(map.at(ID::dxvk).version, "2.0");

  struct Case {
    const char* what;
    std::function<void(std::vector<RuntimeComponentRelease>&)> change;
  };
  const std::string digest(64, 'a');
  // Each case spoils a fresh copy in one way. The first removes dxvk by its id because the feed
  // holds it twice. Facts are checked even for 0.112.0, which needs none, and the last case shows
  // that an on-demand release must have a usable key too.
  const std::vector<Case> refused{
      {"no dxvk", [](auto& f) { std::erase_if(f, [](const auto& r) { return r.componentID == ID::dxvk; }); }},
      {"nwjs 0.113.0 without facts", [](auto& f) { f[4].version = "0.113.0"; }},
      {"nwjs facts of another version",
       [&](auto& f) { f[4].nwjsRuntime = NWJSRuntimeReleaseMetadata{"0.113.0", digest, digest}; }},
      {"invalid nwjs facts",
       [&](auto& f) { f[4].nwjsRuntime = NWJSRuntimeReleaseMetadata{"0.112.0", "nope", digest}; }},
      {"version ..", [](auto& f) { f[1].version = ".."; }},
      {"empty artifact key", [](auto& f) { f[0].artifactKey = ""; }},
      {"on-demand key .", [](auto& f) { f[5].artifactKey = "."; }},
  };
  for (const auto& c : refused) {
    auto changed = feed;
    c.change(changed);
    EXPECT_EQ(storeError([&] { RuntimeComponentStore::releasesByID(changed); }),
              RuntimeComponentStoreError::invalidFeed())
        << c.what;
  }
  auto withFacts = feed;
  withFacts[4].version = "0.113.0";
  withFacts[4].nwjsRuntime = NWJSRuntimeReleaseMetadata{"0.113.0", digest, digest};
  EXPECT_NO_THROW(RuntimeComponentStore::releasesByID(withFacts));
}

TEST(ComponentFeedIndex, ComponentsBehindCompareVersionsForEqualityOnly) {
  // The lock has to be complete, as the result of resolvedSet() is dereferenced without a check.
  // winemetalgl is in the set but has no counterpart in the latest releases, so it is not reported
  // as behind.
  auto lock = lockOf({paperEntry(ID::steamBaselineSeed, "1.0"), paperEntry(ID::gstreamer, "1.0"),
                      paperEntry(ID::dxmt, "1.0"), paperEntry(ID::dxvk, "1.0"), paperEntry(ID::nwjs),
                      paperEntry(ID::winemetalgl, "3")});
  auto set = *lock.resolvedSet();
  auto release = [](ID id, std::string version) {
    RuntimeComponentRelease r;
    r.componentID = id;
    r.version = std::move(version);
    return r;
  };
  std::map<ID, RuntimeComponentRelease> latest{
      {ID::webview2Runtime, release(ID::webview2Runtime, "9")},  // not a bootstrap component
      {ID::dxvk, release(ID::dxvk, "0.9")},                      // older than the set's: still behind
      {ID::winemono, release(ID::winemono, "9.1")},              // not in the set
      {ID::gstreamer, release(ID::gstreamer, "1.0")},            // current
      {ID::steamBaselineSeed, release(ID::steamBaselineSeed, "1.0.0")},
  };
  // Any difference in the text counts: "1.0" against "1.0.0" is behind, and so is "1.0" against
  // the older "0.9". A bootstrap component missing from the set is reported without a current
  // version.
  EXPECT_EQ(RuntimeComponentStore::componentsBehind(set, latest),
            (std::vector<RuntimeComponentBehind>{{ID::steamBaselineSeed, "1.0", "1.0.0"},
                                                 {ID::dxvk, "1.0", "0.9"},
                                                 {ID::winemono, std::nullopt, "9.1"}}));
}
