/*
 * Pins the lock document from both ends: its exact text form, and what a store does with it on
 * disk. Tests typically start from a valid lock with one entry for each required component, change
 * one thing, and check what the coding, the resolved set or the store makes of it. Those that
 * touch the disk make their own temporary folder, so they share no files. The list of components
 * left behind is the exception: it lives outside any one store, and its test empties it again.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "ComponentTestKit.h"
#include "components/RuntimeComponentLock.h"
#include "components/RuntimeComponentStore.h"
#include "components/RuntimeComponentStoreError.h"
#include "base/Json.h"
#include "base/Sha256.h"
#include "support/TestSupport.h"

using namespace kelmar::components;
using namespace kelmar::baseline;
using namespace kelmar::components::testkit;
using ID = RuntimeComponentID;
using kelmar::testing::TempDir;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Entries come out in the order of requiredCases(), and tests below rely on it by position: 0 is
// the seed, 1 gstreamer, 2 dxmt, 3 dxvk, 4 nwjs. A new required component placed among these
// shifts the indexes.
std::vector<RuntimeComponentLockEntry> requiredEntries() {
  std::vector<RuntimeComponentLockEntry> out;
  for (auto id : ID::requiredCases()) out.push_back(paperEntry(id));
  return out;
}

// A valid document to mutate.
json sampleDocument() {
  return json::parse(RuntimeComponentLockCoding::encode(lockOf(requiredEntries())));
}

}  // namespace

// Compared as one string, so key order, spaces around colons, indentation and escaped slashes all
// count; comparing parsed JSON would miss them. The two entries carry different optionals, to show
// each both written and left out.
TEST(RuntimeComponentLockCoding, WritesTheExactPrettySortedForm) {
  RuntimeComponentLockEntry seed = paperEntry(ID::steamBaselineSeed, "2025.03");
  seed.localPath = "/data/runtime-components/cache/steam-baseline-seed/2025.03/seed.tar";
  seed.artifactKey = "seed.tar.xz";
  seed.downloadURL = "https://cdn.example.test/a/seed.tar.xz";
  seed.checksumSHA256 = "ab";
  seed.cachedFileSHA256 = "cd";
  RuntimeComponentLockEntry nwjs = paperEntry(ID::nwjs);
  nwjs.localPath = "/c/nwjs.tar.xz";
  nwjs.artifactKey = "nwjs.tar.xz";
  nwjs.downloadURL = "https://cdn.example.test/nwjs.tar.xz";
  nwjs.checksumSHA256 = "ef";
  nwjs.sizeBytes = 5'000'000'000;
  nwjs.nwjsRuntime = NWJSRuntimeReleaseMetadata{"0.112.0", "11", "22"};
  nwjs.sourceURL = "https://src.example.test/nw";
  auto lock = lockOf({seed, nwjs});
  lock.updatedAt += std::chrono::milliseconds(750);  // written with whole seconds
  lock.skippedOptional = std::vector<ID>{ID::winemetalgl};

  // 750 ms past 09:30:00 still gives 09:30:00Z: the fraction is cut, where rounding would give
  // 09:30:01Z. Keys are sorted within an object, but the entries keep their order in the lock,
  // seed before nwjs.
  const std::string expected = R"({
  "channel" : "stable",
  "components" : [
    {
      "artifactKey" : "seed.tar.xz",
      "cachedFileSHA256" : "cd",
      "checksumSHA256" : "ab",
      "componentID" : "steam-baseline-seed",
      "downloadURL" : "https:\/\/cdn.example.test\/a\/seed.tar.xz",
      "localPath" : "\/data\/runtime-components\/cache\/steam-baseline-seed\/2025.03\/seed.tar",
      "runtimeSchemaVersion" : 3,
      "sizeBytes" : 10,
      "version" : "2025.03"
    },
    {
      "artifactKey" : "nwjs.tar.xz",
      "checksumSHA256" : "ef",
      "componentID" : "nwjs",
      "downloadURL" : "https:\/\/cdn.example.test\/nwjs.tar.xz",
      "localPath" : "\/c\/nwjs.tar.xz",
      "nwjsRuntime" : {
        "componentTreeSHA256" : "11",
        "executableSHA256" : "22",
        "version" : "0.112.0"
      },
      "runtimeSchemaVersion" : 3,
      "sizeBytes" : 5000000000,
      "sourceURL" : "https:\/\/src.example.test\/nw",
      "version" : "0.112.0"
    }
  ],
  "platform" : "macos",
  "skippedOptional" : [
    "winemetalgl"
  ],
  "updatedAt" : "2025-03-01T09:30:00Z"
})";
  EXPECT_EQ(RuntimeComponentLockCoding::encode(lock), expected);
}

TEST(RuntimeComponentLockCoding, AbsentOptionalsAreLeftOutAndTheDocumentRoundTrips) {
  auto lock = lockOf(requiredEntries());
  const std::string text = RuntimeComponentLockCoding::encode(lock);
  for (const char* key : {"skippedOptional", "nwjsRuntime", "sourceURL", "cachedFileSHA256", "null"}) {
    EXPECT_EQ(text.find(key), std::string::npos) << key;
  }
  // Equality holds because the sample's moment falls on a whole second; one with milliseconds
  // would come back without them.
  EXPECT_EQ(RuntimeComponentLockCoding::decode(text), lock);
}

// Checked at both levels, document and entry: unknown keys are dropped and null means the same as
// absent. dump() gives compact text, so decoding must not depend on the pretty layout either.
TEST(RuntimeComponentLockCoding, ReadsExtraKeysAndNullOptionals) {
  json doc = sampleDocument();
  doc["futureKey"] = {{"x", 1}};
  doc["skippedOptional"] = nullptr;
  doc["components"][0]["futureKey"] = "y";
  doc["components"][0]["sourceURL"] = nullptr;
  doc["components"][0]["nwjsRuntime"] = nullptr;
  doc["components"][0]["cachedFileSHA256"] = nullptr;
  auto lock = RuntimeComponentLockCoding::decode(doc.dump());
  EXPECT_EQ(lock, lockOf(requiredEntries()));
}

TEST(RuntimeComponentLockCoding, RefusesDocumentsThatAreNotLocks) {
  struct Case {
    const char* what;
    std::function<void(json&)> spoil;
  };
  // Each row breaks one thing in a fresh sample. Position 4 in the last row is nwjs, given a
  // version but no digests: half-filled facts refuse the whole document and are not treated as an
  // absent optional.
  const std::vector<Case> cases{
      {"unknown component", [](json& d) { d["components"][1]["componentID"] = "dxvk-next"; }},
      {"fractional seconds", [](json& d) { d["updatedAt"] = "2025-03-01T09:30:00.5Z"; }},
      {"not a date", [](json& d) { d["updatedAt"] = "yesterday"; }},
      {"date as number", [](json& d) { d["updatedAt"] = 762514200; }},
      {"download URL not a URL", [](json& d) { d["components"][0]["downloadURL"] = "not a url"; }},
      {"size as text", [](json& d) { d["components"][0]["sizeBytes"] = "10"; }},
      {"schema as fraction", [](json& d) { d["components"][0]["runtimeSchemaVersion"] = 3.5; }},
      {"missing localPath", [](json& d) { d["components"][0].erase("localPath"); }},
      {"missing platform", [](json& d) { d.erase("platform"); }},
      {"components not a list", [](json& d) { d["components"] = json::object(); }},
      {"skipped unknown id", [](json& d) { d["skippedOptional"] = json::array({"winemono2"}); }},
      {"malformed NW.js facts", [](json& d) { d["components"][4]["nwjsRuntime"] = json{{"version", "0.112.0"}}; }},
  };
  for (const auto& c : cases) {
    json doc = sampleDocument();
    c.spoil(doc);
    EXPECT_THROW(RuntimeComponentLockCoding::decode(doc.dump()), kelmar::Json::DecodingError) << c.what;
  }
  // Text that is not JSON and JSON of the wrong shape end in the same error type, so a caller
  // needs one handler for both.
  EXPECT_THROW(RuntimeComponentLockCoding::decode("{not json"), kelmar::Json::DecodingError);
  EXPECT_THROW(RuntimeComponentLockCoding::decode("[]"), kelmar::Json::DecodingError);
}

TEST(RuntimeComponentLock, ResolvedSetNeedsEveryRequiredComponent) {
  auto withoutMono = lockOf(requiredEntries());
  auto set = withoutMono.resolvedSet();
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->components.size(), 5u);
  EXPECT_EQ(set->platform, "macos");
  EXPECT_EQ(set->seedArchiveURL(), "/nowhere/steam-baseline-seed.tar.xz");
  EXPECT_EQ(set->dxvkArchiveURL(), "/nowhere/dxvk.tar.xz");

  // Takes the seven bootstrap entries and drops one required, leaving six. That is more than the
  // five needed, so a check by count would wrongly pass; the set has to look for each required id.
  for (auto missing : ID::requiredCases()) {
    std::vector<RuntimeComponentLockEntry> entries;
    for (auto id : ID::bootstrapCases()) {
      if (id != missing) entries.push_back(paperEntry(id));
    }
    EXPECT_FALSE(lockOf(entries).resolvedSet().has_value()) << missing.rawValue();
  }

  // Kept beyond the required ones, whatever skippedOptional says.
  auto withExtras = lockOf(requiredEntries());
  withExtras.components.push_back(paperEntry(ID::mesagl));
  withExtras.skippedOptional = std::vector<ID>{ID::mesagl};
  EXPECT_TRUE(withExtras.resolvedSet()->components.contains(ID::mesagl));
}

// The two readers treat a repeated id differently. With dxvk at 1.0, 2.3 and 2.4 in that order,
// the set ends up with the last, 2.4, while the store's lookup gives the first, 1.0. The lock goes
// through the file before the lookup, so encoding has to keep duplicates and their order.
TEST(RuntimeComponentLock, DuplicateEntriesLaterWinsForTheSetFirstForTheLookup) {
  TempDir dir;
  RuntimeComponentStore store = RuntimeComponentStore::standard(dir / "cache", dir / "component-lock.json");
  auto first = paperEntry(ID::dxvk, "2.3");
  auto second = paperEntry(ID::dxvk, "2.4");
  auto lock = lockOf(requiredEntries());
  lock.components.push_back(first);
  lock.components.push_back(second);
  // requiredEntries() already holds a dxvk "1.0" entry before these two.
  EXPECT_EQ(lock.resolvedSet()->components.at(ID::dxvk).version, "2.4");
  store.writeLock(lock);
  auto found = store.lockedEntryIfKnown(ID::dxvk);
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->version, "1.0");
}

// Three answers are possible. An empty outer optional means unknown: no file, a file that does not
// decode, or a component marked as skipped. A filled outer one with an empty inner one means the
// lock was read and has no such entry. Otherwise the entry itself comes back.
TEST(RuntimeComponentStoreLock, LockedEntryIfKnownTellsUnknownFromMissing) {
  TempDir dir;
  RuntimeComponentStore store = RuntimeComponentStore::standard(dir / "cache", dir / "nested" / "component-lock.json");
  EXPECT_FALSE(store.lockedEntryIfKnown(ID::dxvk).has_value());  // no file

  auto lock = lockOf(requiredEntries());
  lock.components.push_back(paperEntry(ID::winemetalgl));
  lock.skippedOptional = std::vector<ID>{ID::winemetalgl};
  store.writeLock(lock);  // creates the nested folder
  // winemetalgl has an entry and is in skippedOptional as well; the skip wins, so the entry is not
  // reported.
  EXPECT_FALSE(store.lockedEntryIfKnown(ID::winemetalgl).has_value());
  auto mesagl = store.lockedEntryIfKnown(ID::mesagl);
  ASSERT_TRUE(mesagl.has_value());
  EXPECT_FALSE(mesagl->has_value());
  EXPECT_EQ((*store.lockedEntryIfKnown(ID::gstreamer))->componentID, ID::gstreamer);

  kelmar::testing::writeFile(store.lockURL(), "{\"platform\":");
  EXPECT_FALSE(store.lockedEntryIfKnown(ID::gstreamer).has_value());
}

// A missing file and a file with wrong content are told apart by error type: the first is the
// store's invalidFeed, the second the decoder's own error.
TEST(RuntimeComponentStoreLock, ReadingWithoutAFileIsInvalidFeed) {
  TempDir dir;
  RuntimeComponentStore store = RuntimeComponentStore::standard(dir / "cache", dir / "component-lock.json");
  try {
    store.readLock();
    FAIL() << "read a missing lock";
  } catch (const RuntimeComponentStoreError& e) {
    EXPECT_EQ(e, RuntimeComponentStoreError::invalidFeed());
    EXPECT_EQ(e.description(), "Runtime component feed is invalid.");
  }
  kelmar::testing::writeFile(store.lockURL(), "[]");
  EXPECT_THROW(store.readLock(), kelmar::Json::DecodingError);
}

// The second document is shorter, with one entry fewer and a shorter channel name, so writing over
// the old bytes without cutting the file would leave a tail behind and spoil the read.
TEST(RuntimeComponentStoreLock, WriteReplacesTheWholeDocumentAndLeavesNoTemporaryFile) {
  TempDir dir;
  RuntimeComponentStore store = RuntimeComponentStore::standard(dir / "cache", dir / "rc" / "component-lock.json");
  auto lock = lockOf(requiredEntries());
  store.writeLock(lock);
  lock.channel = "beta";
  lock.components.pop_back();
  store.writeLock(lock);
  EXPECT_EQ(store.readLock(), lock);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "rc")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"component-lock.json"});
}

// Shows which lock fields reach the fingerprint: schema version and archive checksum from the
// seed, the checksum from gstreamer, the versions from dxmt and dxvk, plus a hash of the script's
// bytes.
TEST(RuntimeComponentResolvedSet, FingerprintFromTheLockedArchives) {
  TempDir dir;
  auto lock = lockOf(requiredEntries());
  auto& seed = lock.components[0];
  seed.runtimeSchemaVersion = 7;
  seed.checksumSHA256 = "seedsum";
  seed.cachedFileSHA256 = "rawtarsum";  // the archive's checksum still goes in
  lock.components[1].checksumSHA256 = "gstsum";
  lock.components[2].version = "0.6";
  lock.components[3].version = "2.5.1";
  auto set = *lock.resolvedSet();

  const fs::path script = dir / "prepare-steam-baseline.sh";
  kelmar::testing::writeFile(script, "#!/bin/sh\necho prepare\n");
  SteamBaselineRuntimeFingerprint expected{7, "seedsum", kelmar::Sha256::hexOf("#!/bin/sh\necho prepare\n"),
                                           "gstsum", "0.6", "2.5.1", std::nullopt, std::nullopt};
  EXPECT_EQ(set.fingerprint(script), expected);

  // No script path and a path to a file that is not there give the same result: an empty script
  // hash, the other fields unchanged, and no exception.
  expected.prepareScriptSHA256.reset();
  EXPECT_EQ(set.fingerprint(std::nullopt), expected);
  EXPECT_EQ(set.fingerprint(dir / "missing.sh"), expected);
}

TEST(RuntimeComponentStoreLock, CurrentRequiredFingerprintIsAbsentUnlessTheLockIsComplete) {
  TempDir dir;
  RuntimeComponentStore store = RuntimeComponentStore::standard(dir / "cache", dir / "component-lock.json");
  EXPECT_FALSE(store.currentRequiredFingerprint(std::nullopt).has_value());
  auto entries = requiredEntries();
  // Four of the five required entries remain, and no partial fingerprint is built from them.
  entries.pop_back();  // no nwjs
  store.writeLock(lockOf(entries));
  EXPECT_FALSE(store.currentRequiredFingerprint(std::nullopt).has_value());
  store.writeLock(lockOf(requiredEntries()));
  auto fingerprint = store.currentRequiredFingerprint(std::nullopt);
  ASSERT_TRUE(fingerprint.has_value());
  EXPECT_EQ(fingerprint->dxvkVersion, "1.0");
}

// The list is static, so what one test sets is seen by later ones in the same process. The first
// check needs it to be empty on arrival, and the last call empties it for the same reason. EXPECT
// checks do not end the test, so that call runs even after a mismatch.
TEST(RuntimeComponentStoreLock, LastUpdateBehindIsOneProcessWideList) {
  EXPECT_TRUE(RuntimeComponentStore::lastUpdateBehind().empty());
  std::vector<RuntimeComponentBehind> behind{{ID::dxvk, "2.3", "2.4"}, {ID::winemono, std::nullopt, "9"}};
  RuntimeComponentStore::setLastUpdateBehind(behind);
  EXPECT_EQ(RuntimeComponentStore::lastUpdateBehind(), behind);
  RuntimeComponentStore::setLastUpdateBehind({});
  EXPECT_TRUE(RuntimeComponentStore::lastUpdateBehind().empty());
}
