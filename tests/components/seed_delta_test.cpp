// Seed deltas against real archives: xz files made by the xz tool and patches made by
// `zstd --patch-from`, fetched through the store's cache download from file: URLs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <stop_token>

#include "async/Cancellation.h"
#include "components/ComponentTestKit.h"
#include "components/RuntimeComponentSeedDelta.h"
#include "components/RuntimeComponentStore.h"
#include "base/Sha256.h"
#include "support/TestSupport.h"

namespace kelmar::components {
namespace {

namespace fs = std::filesystem;
using kelmar::testing::readFile;
using kelmar::testing::TempDir;
using kelmar::testing::writeFile;

// ASSERT_EQ returns from sh alone, so after a failed command the calling test is marked failed but
// runs on. xz and zstd must be on the PATH.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Incompressible enough that xz and zstd do real work, deterministic per seed.
std::string noise(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  // Through the pointer: the tests make tens of MiB of this, and string iterators are
  // calls of their own in a test program's build.
  char* at = out.data();
  // 'a' plus 0 to 22 gives the letters a to w, so noise never holds the 'Z' that edited() writes.
  for (size_t i = 0; i < size; ++i) at[i] = static_cast<char>('a' + gen() % 23);
  return out;
}

// A near copy of base, so that a patch from it stays small. It overwrites 64 bytes at 1000,
// 151000, 301000 and so on, without shifting what follows, then appends 4096 bytes. A 2 MiB base
// of 2097152 bytes gets 14 such runs and ends up 2101248 bytes long.
std::string edited(std::string base) {
  for (size_t at = 1000; at + 64 < base.size(); at += 150'000) base.replace(at, 64, std::string(64, 'Z'));
  return base + noise(4096, 99);
}

// Names that start with a dot, which is how the tests look for temporaries left in a version
// folder. A folder that does not exist yields an empty list, as it holds no leftovers.
std::vector<std::string> hiddenFiles(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (!name.empty() && name[0] == '.') names.push_back(name);
  }
  return names;
}

TEST(SeedDeltaDecodeXZ, DecodesHashesReportsAndFailsOnDamage) {
  TempDir dir;
  // The 17 extra bytes make the size no multiple of a KiB, so decoding in buffers of whole KiB
  // ends on a short chunk.
  const std::string plain = noise(3 * 1024 * 1024 + 17, 1);
  writeFile(dir / "a.tar", plain);
  sh("xz -0 -k -T1 " + quoted(dir / "a.tar"));

  std::vector<int64_t> reports;
  const std::string digest = decodeXZ(dir / "a.tar.xz", dir / "out.tar", [&](int64_t n) { reports.push_back(n); });
  EXPECT_EQ(digest, Sha256::hexOf(plain));
  EXPECT_EQ(readFile(dir / "out.tar"), plain);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), static_cast<int64_t>(plain.size()));

  // A truncated or corrupt stream and a missing source are errors, never a digest.
  const std::string xz = readFile(dir / "a.tar.xz");
  writeFile(dir / "cut.xz", xz.substr(0, xz.size() / 2));
  std::string flipped = xz;
  // Damage in the middle leaves the length and the header as they were, so it has to be found
  // while decoding.
  flipped[flipped.size() / 2] ^= 0x5a;
  writeFile(dir / "bad.xz", flipped);
  writeFile(dir / "plain.xz", "not xz at all");
  // missing.xz is never written, so it covers the absent source.
  for (const char* name : {"cut.xz", "bad.xz", "plain.xz", "missing.xz"}) {
    EXPECT_ANY_THROW(decodeXZ(dir / name, dir / "out2.tar")) << name;
  }
  // The destination cannot be created.
  EXPECT_ANY_THROW(decodeXZ(dir / "a.tar.xz", dir / "no-such-folder" / "out.tar"));

  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(decodeXZ(dir / "a.tar.xz", dir / "out3.tar", {}, stop.get_token()), CancellationError);
}

// Archives of many blocks, as `xz -T` writes them, are decoded on several threads: the
// bytes, their digest and the progress are those of the single-block archive, and a
// damaged or cut one is an error however far the threads had got.
TEST(SeedDeltaDecodeXZ, ManyBlocksDecodeLikeOneAndDamageIsStillAnError) {
  TempDir dir;
  const std::string plain = noise(5 * 1024 * 1024 + 3, 4);
  writeFile(dir / "m.tar", plain);
  // Blocks of 262144 bytes split the 5 MiB + 3 tar into 20 full blocks and a last one of 3 bytes.
  sh("xz -k -T4 -0 --block-size=262144 " + quoted(dir / "m.tar"));
  std::vector<int64_t> reports;
  EXPECT_EQ(decodeXZ(dir / "m.tar.xz", dir / "out.tar", [&](int64_t n) { reports.push_back(n); }), Sha256::hexOf(plain));
  EXPECT_EQ(readFile(dir / "out.tar"), plain);
  ASSERT_FALSE(reports.empty());
  // Blocks may finish out of order on their threads, yet the reported counts must not go back.
  EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
  EXPECT_EQ(reports.back(), static_cast<int64_t>(plain.size()));

  const std::string xz = readFile(dir / "m.tar.xz");
  // At three quarters, whole blocks come before the damage, so decoding can have produced good
  // output by the time it must fail.
  writeFile(dir / "cut.xz", xz.substr(0, xz.size() * 3 / 4));
  std::string flipped = xz;
  flipped[flipped.size() * 3 / 4] ^= 0x21;
  writeFile(dir / "bad.xz", flipped);
  // Two streams one after the other decode as their concatenation.
  writeFile(dir / "two.xz", xz + xz);
  for (const char* name : {"cut.xz", "bad.xz"}) EXPECT_ANY_THROW(decodeXZ(dir / name, dir / "o.tar")) << name;
  // The digest covers the output of both streams; stopping after the first would give that of
  // plain alone.
  EXPECT_EQ(decodeXZ(dir / "two.xz", dir / "two.tar"), Sha256::hexOf(plain + plain));
}

// The rebuilt bytes are hashed as they are written: the answer is the digest of what
// landed in the file, and a patch that stops short, runs on past its frame or is damaged
// in the middle fails instead of answering a digest of part of it.
TEST(SeedDeltaNativePatch, HashesWhatItWritesAndRefusesACutOrOverlongPatch) {
  TempDir dir;
  const std::string oldTar = noise(6 * 1024 * 1024, 5);
  const std::string newTar = edited(oldTar);
  writeFile(dir / "old.tar", oldTar);
  writeFile(dir / "new.tar", newTar);
  // zstd uses old.tar as the reference for new.tar, so the patch needs that same file again to be
  // decoded.
  sh("zstd -q -f --patch-from=" + quoted(dir / "old.tar") + " " + quoted(dir / "new.tar") + " -o " +
     quoted(dir / "delta.zst"));
  std::vector<int64_t> reports;
  EXPECT_EQ(applyZstdPatchHashing(dir / "old.tar", dir / "delta.zst", dir / "out.tar", newTar.size(),
                                  [&](int64_t n) { reports.push_back(n); }),
            Sha256::hexOf(newTar));
  EXPECT_EQ(readFile(dir / "out.tar"), newTar);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), static_cast<int64_t>(newTar.size()));

  const std::string patch = readFile(dir / "delta.zst");
  std::string damaged = patch;
  damaged[damaged.size() / 2] ^= 0x40;
  // Each of these must end in code -3: the last bytes missing, half the patch missing, extra text
  // behind the frame, a second whole frame and a flipped bit. Unlike two xz streams, two zstd
  // frames in a row do not count as their concatenation here.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut.zst", patch.substr(0, patch.size() - 7)},
      {"half.zst", patch.substr(0, patch.size() / 2)},
      {"trailing.zst", patch + "more bytes after the frame"},
      {"twice.zst", patch + patch},
      {"damaged.zst", damaged},
  };
  for (const auto& c : cases) {
    writeFile(dir / c.name, c.bytes);
    try {
      applyZstdPatchHashing(dir / "old.tar", dir / c.name, dir / "o.tar", newTar.size());
      // Not fatal, so the remaining cases still run. An exception of another type leaves the loop
      // and fails the test.
      ADD_FAILURE() << c.name << " answered a digest";
    } catch (const ZstdPatchError& error) {
      EXPECT_EQ(error.patchCode(), -3) << c.name;
    }
  }
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(applyZstdPatchHashing(dir / "old.tar", dir / "delta.zst", dir / "o.tar", newTar.size(), {}, stop.get_token()),
               CancellationError);
}

// The digest is taken on a second thread behind the decoding: over a stream many times
// the decoders' buffers long, partly quick to decode (the decoder runs ahead of the hashing),
// the digest is still that of the bytes, and a stop that arrives midway, with bytes still
// waiting to be hashed, ends each step with CancellationError and the bytes intact in
// memory until the hashing let go of them (an instrumented build sees any later read).
TEST(SeedDeltaDigestThread, LongStreamsHashRightAndAStopMidwayCancelsCleanly) {
  TempDir dir;
  // Every other MiB is zeros: quick to decode, while the archive still takes many reads.
  std::string plain;
  // 48 MiB in turns of noise, with a new seed each time, and zeros. With the 4 MiB blocks below
  // that makes 12 blocks.
  for (unsigned i = 0; i < 48; ++i) plain += i % 2 ? std::string(1024 * 1024, '\0') : noise(1024 * 1024, 7 + i);
  writeFile(dir / "long.tar", plain);
  sh("xz -k -T4 -0 --block-size=4194304 " + quoted(dir / "long.tar"));
  const std::string newTar = edited(plain);
  writeFile(dir / "new.tar", newTar);
  // --long=27 sets a 128 MiB window, wide enough to reach back over the whole 48 MiB base.
  sh("zstd -q -f --long=27 --patch-from=" + quoted(dir / "long.tar") + " " + quoted(dir / "new.tar") + " -o " +
     quoted(dir / "delta.zst"));

  EXPECT_EQ(decodeXZ(dir / "long.tar.xz", dir / "out.tar"), Sha256::hexOf(plain));
  EXPECT_EQ(fs::file_size(dir / "out.tar"), plain.size());
  EXPECT_EQ(applyZstdPatchHashing(dir / "long.tar", dir / "delta.zst", dir / "patched.tar", newTar.size()),
            Sha256::hexOf(newTar));
  EXPECT_EQ(readFile(dir / "patched.tar"), newTar);

  // Stopped from the first progress report, 16 MiB in.
  for (int step = 0; step < 2; ++step) {
    // A stop request cannot be taken back, so each step needs a source of its own.
    std::stop_source stop;
    int64_t stoppedAt = 0;
    const auto stopAtFirst = [&](int64_t n) {
      // Keeps the first count: a report that still arrives after the stop must not overwrite it.
      if (stoppedAt == 0) stoppedAt = n;
      stop.request_stop();
    };
    if (step == 0) {
      EXPECT_THROW(decodeXZ(dir / "long.tar.xz", dir / "stopped.tar", stopAtFirst, stop.get_token()), CancellationError);
    } else {
      EXPECT_THROW(applyZstdPatchHashing(dir / "long.tar", dir / "delta.zst", dir / "stopped.tar", newTar.size(),
                                         stopAtFirst, stop.get_token()),
                   CancellationError);
    }
    EXPECT_GT(stoppedAt, 0) << step;
    // Above zero and below the full size means the stop arrived midway. newTar is 4096 bytes
    // longer than plain, so the bound holds for the patch step as well.
    EXPECT_LT(stoppedAt, static_cast<int64_t>(plain.size())) << step;
  }
}

TEST(SeedDeltaNativePatch, AppliesARealPatchAndReportsEachFailureCode) {
  TempDir dir;
  const std::string oldTar = noise(2 * 1024 * 1024, 2);
  const std::string newTar = edited(oldTar);
  writeFile(dir / "old.tar", oldTar);
  writeFile(dir / "new.tar", newTar);
  writeFile(dir / "empty", "");
  writeFile(dir / "garbage.zst", "this is no zstd frame at all");
  sh("zstd -q -f --patch-from=" + quoted(dir / "old.tar") + " " + quoted(dir / "new.tar") + " -o " +
     quoted(dir / "delta.zst"));
  // Without the size in the frame header nothing can be compared with the expected size, which the
  // table below answers with -2.
  sh("zstd -q -f --no-content-size --patch-from=" + quoted(dir / "old.tar") + " " + quoted(dir / "new.tar") +
     " -o " + quoted(dir / "nosize.zst"));
  // Under a tenth of the target, which noise alone would not compress to: the patch really draws
  // on old.tar.
  EXPECT_LT(fs::file_size(dir / "delta.zst"), newTar.size() / 10);

  const auto path = [&](const char* name) { return (dir / name).string(); };
  ASSERT_EQ(kelmar_zstd_apply_patch(path("old.tar").c_str(), path("delta.zst").c_str(), path("out.tar").c_str(), newTar.size()), 0);
  EXPECT_EQ(readFile(dir / "out.tar"), newTar);

  // The codes as the table shows them: -1 for an empty or missing base or an empty patch, -2 when
  // the frame's declared size is absent or differs from the size asked for, and -3 for bytes that
  // do not decode. One byte less than newTar.size() is already -2.
  struct Case {
    const char* base;
    const char* patch;
    uint64_t size;
    int expected;
  } cases[] = {
      {"old.tar", "delta.zst", 0, -2},
      {"old.tar", "delta.zst", newTar.size() - 1, -2},
      {"old.tar", "nosize.zst", newTar.size(), -2},
      {"empty", "delta.zst", newTar.size(), -1},
      {"old.tar", "empty", newTar.size(), -1},
      {"missing", "delta.zst", newTar.size(), -1},
      {"old.tar", "garbage.zst", newTar.size(), -3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kelmar_zstd_apply_patch(path(c.base).c_str(), path(c.patch).c_str(), path("o.tar").c_str(), c.size), c.expected)
        << c.base << " + " << c.patch << " size " << c.size;
  }
  // The throwing wrapper carries the same code, both in patchCode() and in the text of what().
  try {
    applyZstdPatch(dir / "old.tar", dir / "nosize.zst", dir / "o.tar", newTar.size());
    FAIL() << "expected ZstdPatchError";
  } catch (const ZstdPatchError& error) {
    EXPECT_EQ(error.patchCode(), -2);
    EXPECT_NE(std::string(error.what()).find("ZstdPatchError"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("-2"), std::string::npos);
  }
}

// A previous seed version in the cache, a new release with a delta from it, and the
// files the feed would serve, all real.
class SeedDeltaRebuild : public ::testing::Test {
 public:
  // The order matters: makeDelta() reads old.tar, deltaFrom() reads the finished patch, and
  // version 1 has to be in the cache before its lock entry is built. Version 2 is inspected but
  // not downloaded, so a test starts without its archive.
  void SetUp() override {
    oldTar = noise(2 * 1024 * 1024, 3);
    newTar = edited(oldTar);
    writeFile(work / "old.tar", oldTar);
    writeFile(work / "new.tar", newTar);
    // xz's fastest level: a real .tar.xz all the same, in a fraction of the default's time.
    sh("xz -0 -k -T1 " + quoted(work / "old.tar"));
    sh("xz -0 -k -T1 " + quoted(work / "new.tar"));
    makeDelta("seed-1-to-2.zst", newTar);

    auto oldRelease = testkit::localRelease(RuntimeComponentID::steamBaselineSeed, "1", "seed.tar.xz",
                                            readFile(work / "old.tar.xz"), served.path());
    previousItem = store.inspectCache(oldRelease);
    previousPath = store.downloadToCache(previousItem, 1, 1, 1, 1, 0, oldRelease.sizeBytes, {});
    previous = testkit::entryFor(oldRelease, previousPath);

    auto release = testkit::localRelease(RuntimeComponentID::steamBaselineSeed, "2", "seed.tar.xz",
                                         readFile(work / "new.tar.xz"), served.path());
    // These two describe the decoded tar, whereas the .tar.xz has a size and checksum of its own.
    release.contentSHA256 = Sha256::hexOf(newTar);
    release.contentSizeBytes = static_cast<int64_t>(newTar.size());
    release.deltas = {deltaFrom(oldRelease.checksumSHA256, Sha256::hexOf(oldTar), "seed-1-to-2.zst")};
    item = store.inspectCache(release);
  }

  // Patches run from old.tar to any target given as bytes, and land in served under key. A test
  // can thus make a patch that applies and yet builds the wrong tar, or one made with extra zstd
  // flags.
  void makeDelta(const std::string& key, const std::string& target, const std::string& flags = {}) {
    writeFile(work / "target.tar", target);
    sh("zstd -q -f " + flags + " --patch-from=" + quoted(work / "old.tar") + " " + quoted(work / "target.tar") +
       " -o " + quoted(served / key));
  }

  // Call makeDelta() first: size and checksum are read from the patch file itself. The two digests
  // are taken as given, so a test can name a base that does not match.
  RuntimeComponentSeedDelta deltaFrom(const std::string& fromChecksum, const std::string& fromContent,
                                      const std::string& key) {
    RuntimeComponentSeedDelta d;
    d.fromChecksumSHA256 = fromChecksum;
    d.fromContentSHA256 = fromContent;
    d.artifactKey = key;
    const std::string bytes = readFile(served / key);
    d.sizeBytes = static_cast<int64_t>(bytes.size());
    d.checksumSHA256 = Sha256::hexOf(bytes);
    return d;
  }

  // The previous version as a raw tar rebuilt earlier (matched by its content digest).
  void previousAsTar() {
    // The tar lies beside the archive, seed.tar next to seed.tar.xz. Afterwards checksumSHA256 is
    // still the archive's digest while cachedFileSHA256 is the tar's. The previous entry must hold
    // a value here.
    const fs::path tar = RuntimeComponentStore::rawTarURL(previousPath);
    writeFile(tar, oldTar);
    previous->localPath = tar;
    previous->cachedFileSHA256 = Sha256::hexOf(oldTar);
  }

  // Runs the entry point with 100 bytes counted as already done out of 100 plus the archive's
  // size, which the totals are checked against later. A given space replaces the free disk space
  // seen; without one the callback stays empty.
  std::pair<fs::path, std::optional<std::string>> run(std::optional<uint64_t> space = std::nullopt) {
    SeedDeltaAvailableSpace available;
    if (space) available = [space](const fs::path&) { return space; };
    return downloadPreferringSeedDelta(store, item, previous, 1, 1, 1, 1, 100, 100 + item.release.sizeBytes,
                                       [&](const RuntimeComponentUpdateProgress& p) { reports.push_back(p); }, {},
                                       available);
  }

  void expectFullDownload(const std::pair<fs::path, std::optional<std::string>>& result) {
    EXPECT_EQ(result.first, item.targetURL);
    EXPECT_FALSE(result.second.has_value());
    EXPECT_EQ(readFile(result.first), readFile(work / "new.tar.xz"));
    EXPECT_FALSE(fs::exists(RuntimeComponentStore::rawTarURL(item.targetURL)));
    EXPECT_TRUE(hiddenFiles(item.targetURL.parent_path()).empty());
  }

  TempDir work;
  TempDir served;
  TempDir cache;
  // Built from cache, so it has to be declared after it.
  RuntimeComponentStore store = RuntimeComponentStore::standard(cache / "components", cache / "component-lock.json");
  std::string oldTar, newTar;
  RuntimeComponentCachePlanItem previousItem, item;
  fs::path previousPath;
  std::optional<RuntimeComponentLockEntry> previous;
  std::vector<RuntimeComponentUpdateProgress> reports;
};

TEST_F(SeedDeltaRebuild, RebuildsFromTheCachedArchiveAndLeavesOnlyTheTar) {
  const auto [path, digest] = run();
  EXPECT_EQ(path, RuntimeComponentStore::rawTarURL(item.targetURL));
  EXPECT_EQ(path.filename(), "seed.tar");
  EXPECT_EQ(digest, item.release.contentSHA256);
  EXPECT_EQ(readFile(path), newTar);
  EXPECT_FALSE(fs::exists(item.targetURL)) << "the full archive was not fetched";
  EXPECT_TRUE(hiddenFiles(item.targetURL.parent_path()).empty());

  // The rebuild advances from the delta's size to the full archive's, never beyond.
  const int64_t full = item.release.sizeBytes;
  std::vector<int64_t> verifying;
  for (const auto& p : reports) {
    // Verifying reports with another bytesExpected are skipped; what remains counts towards the
    // full archive, as if it were being downloaded.
    if (p.phase != RuntimeComponentUpdatePhase::verifying || p.bytesExpected != full) continue;
    verifying.push_back(p.bytesWritten);
    EXPECT_LE(p.bytesWritten, full);
    EXPECT_EQ(p.totalBytesWritten, 100 + p.bytesWritten);
    EXPECT_EQ(p.totalBytesExpected, 100 + full);
  }
  ASSERT_FALSE(verifying.empty());
  EXPECT_TRUE(std::is_sorted(verifying.begin(), verifying.end()));
  // The delta's bytes are already counted when the rebuild starts.
  EXPECT_GE(verifying.front(), item.release.deltas[0].sizeBytes);
  EXPECT_EQ(verifying.back(), full);
}

TEST_F(SeedDeltaRebuild, ARebuiltTarIsMatchedByContentDigestInFeedOrderIgnoringCase) {
  previousAsTar();
  makeDelta("other.zst", newTar);
  // Has the right archive checksum but the wrong tar digest. It comes first, so it would be picked
  // if a cached tar were matched by checksum.
  auto wrongBase = deltaFrom(previous->checksumSHA256, std::string(64, 'b'), "other.zst");
  auto match = item.release.deltas[0];
  match.fromContentSHA256 = Sha256::hexOf(oldTar);
  for (auto& c : match.fromContentSHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  match.fromChecksumSHA256 = std::string(64, 'c');  // would be the archive's digest; not asked for a tar
  auto laterMatch = match;
  // Names a file that is not served, so choosing this one over the earlier match could not lead to
  // a rebuilt tar.
  laterMatch.artifactKey = "missing-later.zst";
  item.release.deltas = {wrongBase, match, laterMatch};

  const auto [path, digest] = run();
  EXPECT_EQ(readFile(path), newTar);
  EXPECT_EQ(digest, item.release.contentSHA256);
  // The base tar is the cached file itself and stays.
  EXPECT_EQ(readFile(previous->localPath), oldTar);
}

TEST_F(SeedDeltaRebuild, GuardsSendTheRunStraightToTheFullArchive) {
  // Each guard spoils one precondition. The answer must then be an empty result and not
  // SeedDeltaUnusable, with no download started.
  struct Guard {
    const char* name;
    std::function<void(SeedDeltaRebuild&)> apply;
  };
  const std::vector<Guard> guards = {
      {"other component", [](SeedDeltaRebuild& t) { t.item.release.componentID = RuntimeComponentID::dxvk; }},
      {"no content digest", [](SeedDeltaRebuild& t) { t.item.release.contentSHA256.reset(); }},
      {"content size 0", [](SeedDeltaRebuild& t) { t.item.release.contentSizeBytes = 0; }},
      {"no previous", [](SeedDeltaRebuild& t) { t.previous.reset(); }},
      {"previous file gone", [](SeedDeltaRebuild& t) { t.previous->localPath = t.work / "gone"; }},
      {"no matching delta", [](SeedDeltaRebuild& t) { t.item.release.deltas[0].fromChecksumSHA256 = "00"; }},
      {"partial full download",
       [](SeedDeltaRebuild& t) { writeFile(RuntimeComponentStore::partialDownloadURL(t.item), "x"); }},
  };
  for (const auto& guard : guards) {
    SCOPED_TRACE(guard.name);
    const auto saved = std::make_tuple(item, previous);
    guard.apply(*this);
    int downloads = 0;
    auto result = rebuildSeedFromDelta(
        item, previous, [&](const RuntimeComponentCachePlanItem&) -> fs::path { ++downloads; return {}; }, {});
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(downloads, 0);
    std::error_code ec;
    // The partial file is on disk and not part of the saved pair, so it is removed by hand before
    // the pair is restored.
    fs::remove(RuntimeComponentStore::partialDownloadURL(item), ec);
    std::tie(item, previous) = saved;
  }
}

TEST_F(SeedDeltaRebuild, FreeSpaceMustCoverTheDecodedBaseTheOutputAndTheMargin) {
  // Room for two tars of the new size, the patch and 256 MiB. With a content size of 2101248 that
  // is 272637952 bytes plus the patch. The decoded base is reckoned at the new tar's size,
  // although old.tar is 4096 bytes shorter.
  const int64_t twoTars = 2 * *item.release.contentSizeBytes + item.release.deltas[0].sizeBytes + 268435456;
  auto rebuild = [&](uint64_t space) {
    return rebuildSeedFromDelta(
        item, previous,
        [&](const RuntimeComponentCachePlanItem& i) { return store.downloadToCache(i, 1, 1, 1, 1, 0, 0, {}); }, {}, {},
        [space](const fs::path&) { return std::optional<uint64_t>(space); });
  };
  try {
    // One byte short is refused, with both figures in the reason; the exact amount passes.
    rebuild(twoTars - 1);
    FAIL() << "expected SeedDeltaUnusable";
  } catch (const SeedDeltaUnusable& e) {
    EXPECT_EQ(e.reason(), std::to_string(twoTars) + " bytes of free disk space needed, " +
                              std::to_string(twoTars - 1) + " available");
  }
  EXPECT_TRUE(rebuild(twoTars).has_value());

  // A tar already in the cache needs no decoded copy.
  previousAsTar();
  fs::remove(RuntimeComponentStore::rawTarURL(item.targetURL));
  EXPECT_TRUE(rebuild(twoTars - *item.release.contentSizeBytes).has_value());
  EXPECT_THROW(rebuild(twoTars - *item.release.contentSizeBytes - 1), SeedDeltaUnusable);

  // Through the entry point the shortage falls back to the full archive.
  fs::remove(RuntimeComponentStore::rawTarURL(item.targetURL));
  // The need for space applies to the rebuild: with 100 bytes reported free, the full archive is
  // fetched all the same.
  expectFullDownload(run(100));
}

TEST_F(SeedDeltaRebuild, EveryUnusableDeltaFallsBackWithItsReasonAndLeavesNoTemporaries) {
  struct Fallback {
    const char* name;
    std::function<void(SeedDeltaRebuild&)> apply;
    // Compared as a prefix, because a reason may go on with detail after its colon.
    std::string reasonStart;
  };
  const std::vector<Fallback> fallbacks = {
      {"right length, wrong content",
       [](SeedDeltaRebuild& t) {
         std::string wrong = t.newTar;
         // One flipped bit leaves the length right and the patch valid, so it takes the digest of
         // the rebuilt tar to tell.
         wrong[wrong.size() / 2] ^= 1;
         t.makeDelta("wrong.zst", wrong);
         t.item.release.deltas = {t.deltaFrom(t.previous->checksumSHA256, Sha256::hexOf(t.oldTar), "wrong.zst")};
       },
       "rebuilt seed tar does not match contentSHA256"},
      {"undeclared content size",
       [](SeedDeltaRebuild& t) {
         t.makeDelta("nosize.zst", t.newTar, "--no-content-size");
         t.item.release.deltas = {t.deltaFrom(t.previous->checksumSHA256, Sha256::hexOf(t.oldTar), "nosize.zst")};
       },
       "patch nosize.zst did not apply: ZstdPatchError(code: -2)"},
      {"delta checksum wrong",
       [](SeedDeltaRebuild& t) { t.item.release.deltas[0].checksumSHA256 = std::string(64, 'd'); },
       "patch seed-1-to-2.zst failed checksum verification"},
      {"decoded archive is another base",
       [](SeedDeltaRebuild& t) { t.item.release.deltas[0].fromContentSHA256 = std::string(64, 'e'); },
       "decoded seed archive does not match the delta base"},
      {"cached tar is another base",
       [](SeedDeltaRebuild& t) {
         t.previousAsTar();
         t.item.release.deltas[0].fromContentSHA256 = std::string(64, 'e');
         // Entry and delta agree on the false digest, so the delta is still selected and the
         // mismatch shows up when the file's bytes are hashed.
         t.previous->cachedFileSHA256 = std::string(64, 'e');
       },
       "cached seed tar does not match the delta base"},
      {"cached archive does not decode",
       [](SeedDeltaRebuild& t) { writeFile(t.previous->localPath, "no xz here"); },
       "cached seed archive did not decode: "},
      // Keys that name no file in the version folder.
      {"empty artifact key", [](SeedDeltaRebuild& t) { t.item.release.deltas[0].artifactKey = ""; },
       "patch artifact key \"\" names no file"},
      {"artifact key \".\"", [](SeedDeltaRebuild& t) { t.item.release.deltas[0].artifactKey = "."; },
       "patch artifact key \".\" names no file"},
      {"artifact key \"..\"", [](SeedDeltaRebuild& t) { t.item.release.deltas[0].artifactKey = ".."; },
       "patch artifact key \"..\" names no file"},
  };
  for (const auto& fallback : fallbacks) {
    SCOPED_TRACE(fallback.name);
    const auto saved = std::make_tuple(item, previous);
    // One case overwrites the cached archive, which restoring the lock entry would not undo.
    const std::string previousBytes = readFile(previousPath);
    fallback.apply(*this);
    try {
      rebuildSeedFromDelta(
          item, previous,
          [&](const RuntimeComponentCachePlanItem& i) { return store.downloadToCache(i, 1, 1, 1, 1, 0, 0, {}); },
          {});
      ADD_FAILURE() << "expected SeedDeltaUnusable";
    } catch (const SeedDeltaUnusable& e) {
      EXPECT_EQ(e.reason().rfind(fallback.reasonStart, 0), 0u) << e.reason();
    }
    EXPECT_TRUE(hiddenFiles(item.targetURL.parent_path()).empty());
    EXPECT_FALSE(fs::exists(RuntimeComponentStore::rawTarURL(item.targetURL)));
    expectFullDownload(run());
    // Takes version 2 out of the cache again, so the next case starts like this one.
    fs::remove(item.targetURL);
    std::tie(item, previous) = saved;
    writeFile(previousPath, previousBytes);
  }
}

TEST_F(SeedDeltaRebuild, ADeltaLargerThanTheArchiveShowsTheFullSizeAndAStaleTarIsReplaced) {
  writeFile(RuntimeComponentStore::rawTarURL(item.targetURL), "stale");
  item.release.sizeBytes = 10;  // smaller than the delta; the archive itself is never fetched here
  const auto [path, digest] = run();
  EXPECT_EQ(readFile(path), newTar);
  // Keeps the loop from passing without a single matching report.
  bool sawVerifying = false;
  for (const auto& p : reports) {
    if (p.phase != RuntimeComponentUpdatePhase::verifying || p.bytesExpected != 10) continue;
    sawVerifying = true;
    // The patch is larger than 10 bytes, so the count is capped at the full size from the first
    // report on.
    EXPECT_EQ(p.bytesWritten, 10);
  }
  EXPECT_TRUE(sawVerifying);
}

TEST_F(SeedDeltaRebuild, CancellationIsPassedOnNotTurnedIntoAFallback) {
  std::stop_source stop;
  int downloads = 0;
  auto download = [&](const RuntimeComponentCachePlanItem& i) {
    ++downloads;
    auto path = store.downloadToCache(i, 1, 1, 1, 1, 0, 0, {});
    // The stop comes once the patch has been fetched, so it falls in the steps after the download.
    stop.request_stop();
    return path;
  };
  EXPECT_THROW(rebuildSeedFromDelta(item, previous, download, {}, stop.get_token()), CancellationError);
  EXPECT_EQ(downloads, 1);
  EXPECT_TRUE(hiddenFiles(item.targetURL.parent_path()).empty());
  EXPECT_FALSE(fs::exists(RuntimeComponentStore::rawTarURL(item.targetURL)));
}

}  // namespace
}  // namespace kelmar::components
