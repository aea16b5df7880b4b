// The pending failure report store over real package folders in a temporary packages
// root: refusals, the caps, Steam-session replacement, key resolution and aliases, the
// family merge, folder deletion (after the lock, inside the root only), damaged and
// foreign documents, and store values on several threads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "base/AtomicFile.h"
#include "base/Json.h"
#include "reports/DiagnosticsFailureReportStore.h"

namespace kelmar::reports {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using Store = DiagnosticsFailureReportStore;

// A fixed base time to which tests add minutes, so that ordering by age does not depend on the
// clock.
const Date kNoon = Date(seconds(1'769'860'800));

// Gives each test its own temporary root with a document path and a packages folder. Store values
// made by `store()` share nothing but that document, so a second one sees what the first has
// saved. Tests either go through the store or place a document directly with `writeDocument`, then
// check the result through the store, in the raw JSON and on disk.
class ReportStoreTest : public ::testing::Test {
 protected:
  fs::path packages() const { return dir_.path() / "packages"; }
  fs::path document() const { return dir_.path() / "diagnostics" / "pending-failure-reports.json"; }
  // With an empty remover the store deletes folders itself; tests pass their own to watch or
  // replace the deletion.
  Store store(Store::FolderRemover remover = {}) const { return Store(document(), packages(), std::move(remover)); }

  // A report with a real package folder.
  DiagnosticsFailureReport report(const std::string& key, int minute = 0) {
    DiagnosticsFailureReport r;
    // The running number is padded to twelve digits, so the seventh report ends in 000000000007.
    // Identifiers are unique within a test and sort in order of creation, which matters where
    // times are equal.
    const std::string number = std::to_string(++count_);
    r.id = "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
    r.uploadIdempotencyKey = "10000000-0000-4000-8000-000000000000";
    r.createdAt = kNoon + seconds(60 * minute);
    r.dedupeKey = key;
    r.title = "Title " + key;
    r.summary = "summary";
    r.trigger = DiagnosticsFailureReportTrigger::gameExitedUnexpectedly;
    r.game = DiagnosticsFailureReportGame{730, "Game", "game.exe", "dxmt", kNoon, std::nullopt, std::nullopt,
                                          std::nullopt, DiagnosticsFailureReportGame::Source::steamRun};
    const auto folder = packages() / ("KelmarDiagnostics-" + std::to_string(count_));
    // The folder has to exist, because the store leaves out pending reports whose package is
    // missing. It is created on each call, even if the report is never saved.
    fs::create_directories(folder);
    std::ofstream(folder / "README.txt") << "package";
    r.packagePath = folder.string();
    return r;
  }
  DiagnosticsFailureReport steamSessionReport(int minute) {
    // Minute 1 gives the key `steam-session:S1:steam_launch_timeout`. The session number is part
    // of the key, so two such reports differ in key and are still treated as one kind.
    auto r = report("steam-session:S" + std::to_string(minute) + ":steam_launch_timeout", minute);
    r.game.reset();
    r.steamSessionID = "S" + std::to_string(minute);
    return r;
  }
  // Keeps the order of the list, so that comparing keys also checks the sorting.
  static std::vector<std::string> keysOf(const std::vector<DiagnosticsFailureReport>& reports) {
    std::vector<std::string> keys;
    for (const auto& r : reports) keys.push_back(r.dedupeKey);
    return keys;
  }
  static nlohmann::json receipt(const std::string& key, const std::string& remote, int minute = 0) {
    return {{"dedupeKey", key}, {"remoteReportID", remote}, {"uploadedAt", Json::iso8601(kNoon + seconds(60 * minute))},
            {"title", "t"}};
  }
  // Replaces the whole document without passing through the store, so tests can set up states that
  // saving would refuse or trim.
  void writeDocument(nlohmann::json object) {
    fs::create_directories(document().parent_path());
    // Filled in only when absent, which lets a test supply another version.
    if (!object.contains("schemaVersion")) object["schemaVersion"] = 1;
    AtomicFile::write(document(), object.dump());
  }
  // Reads the raw file and so shows entries that the store hides when loading.
  nlohmann::json storedDocument() const { return nlohmann::json::parse(AtomicFile::read(document())); }

  kelmar::testing::TempDir dir_;
  int count_ = 0;
};

TEST_F(ReportStoreTest, WithoutAFileNothingIsCreated) {
  auto s = store();
  EXPECT_TRUE(s.loadPendingReports().empty());
  EXPECT_FALSE(s.hasUploadReceipt("R1"));
  EXPECT_EQ(s.resolvedDedupeKey("compatibility:730-session-100"), "compatibility:730-session-100");
  EXPECT_TRUE(s.pendingDedupeKeys().empty());
  s.recordRunKeyAliases({});
  s.recordLaunchAliases({}, {});
  // An unknown identifier is no error, and asking to ignore it must not create a document either.
  s.deletePendingReport("nobody", true, true);
  EXPECT_FALSE(fs::exists(document()));
}

TEST_F(ReportStoreTest, RefusedKeysChangeNothing) {
  auto s = store();
  const auto pending = report("launch:a");
  ASSERT_TRUE(s.savePendingReport(pending));
  // The pending list is read back before the file is replaced, so the stored report is kept in the
  // store's own form.
  writeDocument({{"pendingReports", storedDocument()["pendingReports"]},
                 {"ignoredDedupeKeys", {"launch:ignored"}},
                 {"uploadedReports", {receipt("launch:sent", "R1")}}});
  for (const auto& key : {"launch:ignored", "launch:sent", "launch:a"}) {
    // Newer than the pending report and with another identifier. Being newer does not let it take
    // over a key that is already pending.
    const auto refused = report(key, 5);
    EXPECT_FALSE(s.savePendingReport(refused)) << key;
    EXPECT_TRUE(fs::exists(refused.packageURL())) << "the flow deletes a refused report's folder itself";
  }
  EXPECT_EQ(keysOf(s.loadPendingReports()), std::vector<std::string>{"launch:a"});
}

TEST_F(ReportStoreTest, SavingAgainReplacesTheStoredCopy) {
  auto s = store();
  auto r = report("launch:a");
  ASSERT_TRUE(s.savePendingReport(r));
  r.summary = "changed";
  // The same identifier and key count as an update, where another identifier under a pending key
  // is refused.
  EXPECT_TRUE(s.savePendingReport(r));
  const auto loaded = s.loadPendingReports();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].summary, "changed");
  // The old and the new copy point to the same folder, so replacing the record must not delete it.
  EXPECT_TRUE(fs::exists(r.packageURL()));
}

TEST_F(ReportStoreTest, OneSteamSessionReportStays) {
  auto s = store();
  const auto first = steamSessionReport(1);
  const auto second = steamSessionReport(2);
  ASSERT_TRUE(s.savePendingReport(first));
  ASSERT_TRUE(s.savePendingReport(report("launch:a")));
  EXPECT_TRUE(s.savePendingReport(second));
  // The newest report comes first: the session report of minute 2, then `launch:a` of minute 0.
  // Only the earlier session report was displaced.
  EXPECT_EQ(keysOf(s.loadPendingReports()), (std::vector<std::string>{second.dedupeKey, "launch:a"}));
  EXPECT_FALSE(fs::exists(first.packageURL()));
}

TEST_F(ReportStoreTest, TwelveNewestStay) {
  auto s = store();
  std::vector<DiagnosticsFailureReport> saved;
  for (int i = 0; i < 12; ++i) {
    // The reports get minutes 10 to 21, so `saved[0]` is the oldest and the first to go.
    saved.push_back(report("launch:" + std::to_string(i), 10 + i));
    ASSERT_TRUE(s.savePendingReport(saved.back()));
  }
  EXPECT_TRUE(s.savePendingReport(report("launch:new", 100)));
  EXPECT_FALSE(fs::exists(saved[0].packageURL()));
  EXPECT_EQ(s.loadPendingReports().size(), 12u);
  const auto oldest = report("launch:oldest", 0);
  // Too old to fit among the twelve, it is turned away at once. Unlike a report refused for its
  // key, its folder is deleted by the store.
  EXPECT_FALSE(s.savePendingReport(oldest));
  EXPECT_FALSE(fs::exists(oldest.packageURL()));
  EXPECT_TRUE(fs::exists(saved[1].packageURL()));
}

TEST_F(ReportStoreTest, AReportBeyondTheTwelveTakesWhatItReplacedWithIt) {
  // A document that holds more than twelve (written before the cap held) and a report
  // saved again as the oldest of all.
  std::vector<DiagnosticsFailureReport> reports;
  // Thirteen reports of minutes 10 to 22, one above the cap.
  for (int i = 0; i < 13; ++i) reports.push_back(report("launch:" + std::to_string(i), 10 + i));
  writeDocument({{"pendingReports", reports}});
  auto replacement = reports[5];
  replacement.createdAt = kNoon;
  // Takes only the new folder from a second report, so that the stored copy and its replacement
  // have different packages.
  replacement.packagePath = report("unused").packagePath;
  // The replacement removes the stored copy, which leaves 12, and joins as the 13th. At minute 0
  // it is the oldest, so the cap drops it and the save returns false. By then the old copy is gone
  // too, hence both folders must go.
  EXPECT_FALSE(store().savePendingReport(replacement));
  EXPECT_FALSE(fs::exists(reports[5].packageURL()));
  EXPECT_FALSE(fs::exists(replacement.packageURL()));
  EXPECT_EQ(storedDocument()["pendingReports"].size(), 12u);
}

TEST_F(ReportStoreTest, EqualTimesAreOrderedByIdentifier) {
  auto s = store();
  auto b = report("launch:b");
  auto a = report("launch:a");
  b.id = "BBBBBBBB-0000-4000-8000-000000000000";
  a.id = "AAAAAAAA-0000-4000-8000-000000000000";
  ASSERT_TRUE(s.savePendingReport(b));
  ASSERT_TRUE(s.savePendingReport(a));
  // Both were created at the same time, so the lower identifier comes first although it was saved
  // last.
  EXPECT_EQ(keysOf(s.loadPendingReports()), (std::vector<std::string>{"launch:a", "launch:b"}));
}

TEST_F(ReportStoreTest, RunKeysOfOneSessionResolveToOne) {
  auto stable = report("compatibility:730-session-100", 1);
  auto longer = report("compatibility:730-session-100-boundary", 2);
  // The longer key is both newer and nearer the front, so neither age nor position can explain why
  // the stable one wins.
  writeDocument({{"pendingReports", {longer, stable}}});
  auto s = store();
  EXPECT_EQ(keysOf(s.loadPendingReports()), std::vector<std::string>{"compatibility:730-session-100"});
  // Loading folds the two into one for the caller only; the file keeps both.
  EXPECT_EQ(storedDocument()["pendingReports"].size(), 2u);
  EXPECT_EQ(s.pendingReport("compatibility:730-session-100")->id, stable.id);
  // Another key of the session finds the first of the list with the same standing.
  EXPECT_EQ(s.pendingReport("compatibility:730-session-100-other")->id, longer.id);
  // Without the stable key the one nearer the front wins.
  auto other = report("compatibility:730-session-100-third", 3);
  writeDocument({{"pendingReports", {other, longer}}});
  EXPECT_EQ(keysOf(s.loadPendingReports()), std::vector<std::string>{"compatibility:730-session-100-third"});
}

TEST_F(ReportStoreTest, AliasCyclesEnd) {
  writeDocument({{"supersededDedupeKeys", {{"launch:a", "launch:b"}, {"launch:b", "launch:a"}}},
                 {"uploadedReports", {receipt("launch:b", "R1")}}});
  auto s = store();
  // From `launch:a` the alias leads to `launch:b`, whose own alias points back to a key already
  // visited. The walk stops there and returns `launch:b`.
  EXPECT_EQ(s.resolvedDedupeKey("launch:a"), "launch:b");
  // The receipt is stored under `launch:b` and answers for `launch:a` through the alias.
  EXPECT_TRUE(s.isUploaded("launch:a"));
  EXPECT_FALSE(s.isIgnored("launch:a"));
  EXPECT_EQ(s.uploadedDedupeKeys(), (std::set<std::string>{"launch:a", "launch:b"}));
  EXPECT_EQ(s.supersededDedupeKeys(), (std::set<std::string>{"launch:a", "launch:b"}));
}

TEST_F(ReportStoreTest, ARunKeyAliasedToALaunchWithoutStanding) {
  auto s = store();
  const auto run = report("compatibility:730-session-100");
  ASSERT_TRUE(s.savePendingReport(run));
  s.recordRunKeyAliases({{"compatibility:730-session-100", "launch:x"}});
  // The first alias of a run key stays; a later one to a different launch is dropped.
  s.recordRunKeyAliases({{"compatibility:730-session-100", "launch:y"}});
  EXPECT_EQ(storedDocument()["supersededDedupeKeys"]["compatibility:730-session-100"], "launch:x");
  // Nothing is pending, uploaded or ignored under `launch:x`, so the alias gives no reason to hide
  // the report, and it keeps its run key.
  EXPECT_EQ(keysOf(s.loadPendingReports()), std::vector<std::string>{"compatibility:730-session-100"});
}

TEST_F(ReportStoreTest, TheFamilyOfAnUploadedRunKey) {
  const auto pending = report("compatibility:730-session-100");
  // The two run keys bring all three states into one family: one is pending and ignored, the other
  // uploaded. An upload outranks both.
  writeDocument({{"pendingReports", {pending}},
                 {"uploadedReports", {receipt("launch:other", "R0", 9), receipt("compatibility:730-session-200", "R1", 5)}},
                 {"ignoredDedupeKeys", {"compatibility:730-session-100"}}});
  // Binding to the interface keeps the returned store alive until the end of the test and makes
  // the call go through the base type.
  historyrefresh::FailureReportAliasStore&& s = store();
  s.recordLaunchAliases({{"compatibility:730-session-100", "launch:l"}, {"compatibility:730-session-200", "launch:l"}}, {});
  const auto stored = storedDocument();
  // The receipt moves to the launch key and to the front, although it is from minute 5 and the
  // unrelated one from minute 9.
  EXPECT_EQ(stored["uploadedReports"][0]["dedupeKey"], "launch:l");
  EXPECT_EQ(stored["uploadedReports"][0]["remoteReportID"], "R1");
  EXPECT_EQ(stored["uploadedReports"].size(), 2u);
  EXPECT_TRUE(stored["pendingReports"].empty());
  EXPECT_TRUE(stored["ignoredDedupeKeys"].empty());
  // The merge removed the pending report, so its package has no owner left and goes as well.
  EXPECT_FALSE(fs::exists(pending.packageURL()));
}

TEST_F(ReportStoreTest, TheFamilyOfAnIgnoredRunKey) {
  const auto pending = report("compatibility:730-session-200");
  // Without a receipt in the family, ignoring decides: session 100 was ignored, so the pending
  // report of session 200 goes too.
  writeDocument({{"pendingReports", {pending}}, {"ignoredDedupeKeys", {"compatibility:730-session-100"}}});
  store().recordLaunchAliases(
      {{"compatibility:730-session-100", "launch:l"}, {"compatibility:730-session-200", "launch:l"}}, {});
  const auto stored = storedDocument();
  EXPECT_EQ(stored["ignoredDedupeKeys"], nlohmann::json({"launch:l"}));
  EXPECT_TRUE(stored["pendingReports"].empty());
  EXPECT_FALSE(fs::exists(pending.packageURL()));
}

TEST_F(ReportStoreTest, TheOlderOfTwoPendingReportsSurvivesUnderTheLaunchKey) {
  const auto newer = report("compatibility:730-session-200", 5);
  const auto older = report("compatibility:730-session-100", 1);
  writeDocument({{"pendingReports", {newer, older}}});
  // Three run keys lead to the same launch, but the last is also listed in the second argument,
  // which keeps it from being recorded as an alias.
  store().recordLaunchAliases({{"compatibility:730-session-100", "launch:l"}, {"compatibility:730-session-200", "launch:l"},
                               {"compatibility:730-session-300", "launch:l"}},
                              {"compatibility:730-session-300"});
  const auto stored = storedDocument();
  ASSERT_EQ(stored["pendingReports"].size(), 1u);
  // The report of minute 1 wins over that of minute 5. It keeps its identifier and folder and
  // takes the launch key.
  EXPECT_EQ(stored["pendingReports"][0]["id"], older.id);
  EXPECT_EQ(stored["pendingReports"][0]["dedupeKey"], "launch:l");
  EXPECT_TRUE(fs::exists(older.packageURL()));
  EXPECT_FALSE(fs::exists(newer.packageURL()));
  EXPECT_FALSE(stored["supersededDedupeKeys"].contains("compatibility:730-session-300"));
  EXPECT_EQ(stored["supersededDedupeKeys"]["compatibility:730-session-200"], "launch:l");
}

TEST_F(ReportStoreTest, DeletingASteamSessionReportDeletesThemAll) {
  const auto first = steamSessionReport(1);
  const auto second = steamSessionReport(2);
  const auto game = report("launch:a", 3);
  writeDocument({{"pendingReports", {game, second, first}}});
  auto s = store();
  // The first flag adds the key to the ignored ones and the second deletes the package folder.
  s.deletePendingReport(second.id, true, true);
  EXPECT_EQ(keysOf(s.loadPendingReports()), std::vector<std::string>{"launch:a"});
  // Both session reports disappear, but only the key of the one named in the call is ignored.
  EXPECT_EQ(storedDocument()["ignoredDedupeKeys"], nlohmann::json({second.dedupeKey}));
  EXPECT_FALSE(fs::exists(first.packageURL()));
  EXPECT_FALSE(fs::exists(second.packageURL()));
}

TEST_F(ReportStoreTest, UploadsLeaveReceipts) {
  auto s = store();
  const auto r = report("launch:a");
  ASSERT_TRUE(s.savePendingReport(r));
  s.deletePendingReport("nobody", true, true);
  EXPECT_TRUE(s.markPendingReportUploaded(r.id, "R1", kNoon, true));
  EXPECT_FALSE(fs::exists(r.packageURL()));
  // The report is no longer pending, so the answer comes from its receipt: the same remote
  // identifier counts as success, while a different one below does not.
  EXPECT_TRUE(s.markPendingReportUploaded(r.id, "R1", kNoon, true));  // a repeat after success
  EXPECT_FALSE(s.markPendingReportUploaded(r.id, "R2", kNoon, true));
  EXPECT_TRUE(s.hasUploadReceipt("R1"));
  EXPECT_EQ(storedDocument()["uploadedReports"][0]["gameTitle"], "Game");
  // The receipt blocks the key, so a fresh report for the same launch is refused.
  EXPECT_FALSE(s.savePendingReport(report("launch:a")));
}

TEST_F(ReportStoreTest, IgnoredKeysAreCappedAt120) {
  std::vector<std::string> keys;
  for (int i = 0; i < 130; ++i) keys.push_back("launch:ignored-" + std::to_string(i));
  const auto r = report("launch:a");
  writeDocument({{"pendingReports", {r}}, {"ignoredDedupeKeys", keys}});
  // Ignoring one more key would make 131, and the list is cut to 120 on writing. With the second
  // flag false the package folder stays.
  store().deletePendingReport(r.id, true, false);
  EXPECT_EQ(storedDocument()["ignoredDedupeKeys"].size(), 120u);
  EXPECT_TRUE(fs::exists(r.packageURL()));
}

TEST_F(ReportStoreTest, AMissingPackageMakesItsReportVanish) {
  auto s = store();
  const auto r = report("launch:a");
  ASSERT_TRUE(s.savePendingReport(r));
  EXPECT_EQ(s.pendingDedupeKeys(), std::set<std::string>{"launch:a"});
  // Removed behind the store's back: the record is still in the document, but both ways of listing
  // pending reports check the folder.
  fs::remove_all(r.packageURL());
  EXPECT_TRUE(s.pendingDedupeKeys().empty());
  EXPECT_TRUE(s.loadPendingReports().empty());
}

TEST_F(ReportStoreTest, NothingChangedNothingWritten) {
  auto s = store();
  ASSERT_TRUE(s.savePendingReport(report("launch:a")));
  struct stat before {};
  ASSERT_EQ(::stat(document().c_str(), &before), 0);
  s.loadPendingReports();
  s.pendingReport("launch:a");
  // Asks for a deletion that matches nothing, so it must end without a write like the reads above.
  s.deletePendingReport("nobody", false, true);
  s.recordRunKeyAliases({});
  struct stat after {};
  ASSERT_EQ(::stat(document().c_str(), &after), 0);
  // A write that moves a new file into place gives the path another inode. Comparing inodes thus
  // catches a rewrite even when the content is the same.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ReportStoreTest, OnlyPackageFoldersInTheRootAreDeleted) {
  const auto outside = dir_.path() / "outside";
  fs::create_directories(outside / "KelmarDiagnostics-x");
  fs::create_directories(packages() / "KelmarDiagnostics-nested" / "KelmarDiagnostics-inner");
  fs::create_directories(packages() / "other-folder");
  // The link has an accepted name and lies directly in the packages root, but leads outside it.
  fs::create_directory_symlink(outside / "KelmarDiagnostics-x", packages() / "KelmarDiagnostics-link");
  // Each path fails in its own way: too high up, a wrong folder name, nested one level too deep, a
  // link, or outside the root. The last one begins with the packages path and only leaves it once
  // the `..` parts are resolved.
  const std::vector<std::string> hostile = {
      "/",
      "../..",
      (packages() / "..").string(),
      (packages() / "other-folder").string(),
      (packages() / "KelmarDiagnostics-nested" / "KelmarDiagnostics-inner").string(),
      (packages() / "KelmarDiagnostics-link").string(),
      (outside / "KelmarDiagnostics-x").string(),
      (packages() / "KelmarDiagnostics-nested" / ".." / ".." / "outside" / "KelmarDiagnostics-x").string(),
  };
  std::vector<fs::path> removed;
  // Records the folders it is given and deletes nothing, so a path that slips through shows up in
  // the list without doing harm.
  auto s = store([&](const fs::path& folder) { removed.push_back(folder); });
  for (const auto& path : hostile) {
    auto r = report("launch:" + path);
    r.packagePath = path;
    writeDocument({{"pendingReports", {r}}});
    s.deletePendingReport(r.id, false, true);
    // The record goes even though its folder is refused; otherwise such a report could not be got
    // rid of.
    EXPECT_TRUE(storedDocument()["pendingReports"].empty()) << path;
  }
  EXPECT_TRUE(removed.empty());
  // And the real removal leaves everything outside alone.
  auto real = store();
  auto linked = report("launch:link");
  linked.packagePath = (packages() / "KelmarDiagnostics-link").string();
  writeDocument({{"pendingReports", {linked}}});
  real.deletePendingReport(linked.id, false, true);
  EXPECT_TRUE(fs::exists(outside / "KelmarDiagnostics-x"));
  // The counterpart to the refusals: a proper package folder is deleted, so the checks above do
  // not pass merely because deletion never happens.
  const auto own = report("launch:own");
  ASSERT_TRUE(real.savePendingReport(own));
  real.deletePendingReport(own.id, false, true);
  EXPECT_FALSE(fs::exists(own.packageURL()));
}

TEST_F(ReportStoreTest, FoldersAreDeletedAfterTheLock) {
  auto s = store();
  const auto r = report("launch:a");
  ASSERT_TRUE(s.savePendingReport(r));
  int removals = 0;
  // If the lock were still held during removal, the second thread would wait for it while this one
  // waits for the result, and the test would hang.
  auto watching = store([&](const fs::path& folder) {
    // Another store value on another thread gets the lock while the folder goes.
    auto other = std::async(std::launch::async, [&] { return store().pendingDedupeKeys(); });
    // Empty means the document was already rewritten before the folder is touched.
    EXPECT_TRUE(other.get().empty());
    fs::remove_all(folder);
    ++removals;
  });
  watching.deletePendingReport(r.id, false, true);
  EXPECT_EQ(removals, 1);
}

TEST_F(ReportStoreTest, AnUnreadableDocumentStopsEveryOperation) {
  // The report has an identifier and none of its other fields, so it can't be decoded although the
  // document is valid JSON.
  writeDocument({{"pendingReports", {{{"id", "broken"}}}}});
  const auto bytes = AtomicFile::read(document());
  auto s = store();
  EXPECT_ANY_THROW(s.loadPendingReports());
  EXPECT_ANY_THROW(s.savePendingReport(report("launch:a")));
  EXPECT_ANY_THROW(s.isUploaded("launch:a"));
  EXPECT_ANY_THROW(s.recordRunKeyAliases({{"a", "b"}}));
  // This query answers false for a document it can't read, where the operations above throw.
  EXPECT_FALSE(s.hasUploadReceipt("R1"));
  AtomicFile::write(document(), "not json");
  EXPECT_ANY_THROW(s.pendingDedupeKeys());
  // A damaged document is left as found and is not replaced by an empty one.
  EXPECT_EQ(AtomicFile::read(document()), "not json");
  // An alias table of the wrong type is tolerated, unlike a broken pending report: loading goes on
  // and finds no reports.
  writeDocument({{"pendingReports", nlohmann::json::array()}, {"supersededDedupeKeys", "a string"}});
  EXPECT_TRUE(s.loadPendingReports().empty());
  (void)bytes;
}

TEST_F(ReportStoreTest, ANewerDocumentIsSetAsideBeforeItIsReplaced) {
  writeDocument({{"schemaVersion", 2},
                 {"uploadedReports", {receipt("launch:sent", "R9")}},
                 {"ignoredDedupeKeys", {"launch:ignored"}}});
  const auto bytes = AtomicFile::read(document());
  auto s = store();
  EXPECT_TRUE(s.loadPendingReports().empty());
  EXPECT_FALSE(s.hasUploadReceipt("R9"));
  // Reading a newer document treats it as empty but leaves its bytes alone; only a save may
  // replace it.
  EXPECT_EQ(AtomicFile::read(document()), bytes);
  ASSERT_TRUE(s.savePendingReport(report("launch:a")));
  EXPECT_EQ(storedDocument()["schemaVersion"], 1);
  // Nothing from the newer document is carried over, so its receipt no longer counts after the
  // save.
  EXPECT_EQ(storedDocument().dump().find("R9"), std::string::npos);
  int setAside = 0;
  for (const auto& entry : fs::directory_iterator(document().parent_path())) {
    if (entry.path().filename().string().starts_with("pending-failure-reports.json.unreadable-")) {
      ++setAside;
      // The copy set aside holds the same bytes as the replaced document, so its content is not
      // lost.
      EXPECT_EQ(AtomicFile::read(entry.path()), bytes);
    }
  }
  EXPECT_EQ(setAside, 1);
}

TEST_F(ReportStoreTest, TwoStoreValuesOnTwoThreads) {
  std::vector<DiagnosticsFailureReport> first, second;
  // All reports are made before the threads start, because `report()` counts up a plain member.
  // Six for each thread make twelve, exactly the cap, so no report is dropped whatever order the
  // saves take.
  for (int i = 0; i < 6; ++i) {
    first.push_back(report("launch:first-" + std::to_string(i), i));
    second.push_back(report("launch:second-" + std::to_string(i), 10 + i));
  }
  std::atomic<int> accepted = 0;
  const auto saveAll = [&](const std::vector<DiagnosticsFailureReport>& reports) {
    // Each thread has its own store value, so the saves must be kept apart by something all store
    // values share.
    auto own = store();
    for (const auto& r : reports) accepted += own.savePendingReport(r);
  };
  std::thread a(saveAll, first);
  std::thread b(saveAll, second);
  a.join();
  b.join();
  EXPECT_EQ(accepted.load(), 12);
  // If two saves read the same document and wrote one after the other, the second would erase the
  // first report and fewer than twelve would remain.
  EXPECT_EQ(store().loadPendingReports().size(), 12u);
}

}  // namespace
}  // namespace kelmar::reports
