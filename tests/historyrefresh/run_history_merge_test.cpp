// The merge of a re-imported log with the stored history, and the report-key and
// launch aliases handed to the failure reports.
#include <gtest/gtest.h>

#include "historyrefresh/LocalCompatibilityMerge.h"
#include "history/RunRecordFixtures.h"

namespace kelmar::history {
namespace {

using testing::RecordBuilder;
using testing::t;
namespace Store = LocalCompatibilityStore;

// Records the aliases it is given, or fails as an unwritable reports document does.
class MergeTestAliasStore : public historyrefresh::FailureReportAliasStore {
 public:
  bool fail = false;
  int launchCalls = 0;
  std::map<std::string, std::string> runKeyAliases, launchAliases;
  std::set<std::string> ambiguous;
  std::filesystem::path url() const override { return "/nowhere/pending-failure-reports.json"; }
  void recordRunKeyAliases(const std::map<std::string, std::string>& aliases) override { runKeyAliases = aliases; }
  void recordLaunchAliases(const std::map<std::string, std::string>& aliases, const std::set<std::string>& runs) override {
    ++launchCalls;
    if (fail) throw std::runtime_error("reports document unwritable");
    launchAliases = aliases;
    ambiguous = runs;
  }
};

TEST(RunHistoryMerge, EmptySidesAndDuplicates) {
  const auto a = RecordBuilder("220-1-0", 220, t(0)).ran(5).build();
  const auto b = RecordBuilder("220-2-100", 220, t(100)).ran(5).build();
  EXPECT_EQ(historyrefresh::LocalCompatibilityRefresh::merge({a, b}, {}), (std::vector<LocalCompatibilityRunRecord>{b, a}));
  EXPECT_EQ(historyrefresh::LocalCompatibilityRefresh::merge({}, {a, b}), (std::vector<LocalCompatibilityRunRecord>{b, a}));
  // Two stored records with one id: the later one in the stored list survives.
  auto later = a;
  later.gameName = "Later";
  const auto merged = historyrefresh::LocalCompatibilityRefresh::merge({a, later}, {});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].gameName, "Later");
}

// One id twice in the import, with ids long enough to live on the heap: the second is
// merged onto the first, whether the import is copied or taken over, and the ids found
// later still match the records they name.
TEST(RunHistoryMerge, AnIdTwiceInTheImportMergesOntoItself) {
  const std::string id = "2200000-123456789-1000000000000";
  auto first = RecordBuilder(id, 220, t(0)).ran(5).exit(-1).build();
  first.unityShutdownCompleted = true;
  auto again = RecordBuilder(id, 220, t(0)).build();  // no end yet
  again.gameName = "Again";
  const auto other = RecordBuilder(id + "-other-record-with-a-long-id", 220, t(50)).ran(5).build();
  const std::vector<LocalCompatibilityRunRecord> imported{first, other, again, other};
  const auto copied = historyrefresh::LocalCompatibilityRefresh::merge({}, imported);
  auto takenOver = imported;
  const auto moved = historyrefresh::LocalCompatibilityRefresh::merge({}, std::move(takenOver));
  EXPECT_EQ(copied, moved);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0], other);
  EXPECT_EQ(moved[1].id, id);
  EXPECT_EQ(moved[1].endedAt, first.endedAt);  // the earlier end kept
  EXPECT_EQ(moved[1].unityShutdownCompleted, true);
}

TEST(RunHistoryMerge, AReimportKeepsWhatWasLearnt) {
  auto stored = RecordBuilder("220-1-0", 220, t(0)).ran(30).exit(-1).build();
  stored.importedAt = t(-50);
  stored.highResolution = std::nullopt;
  stored.unityShutdownCompleted = false;
  stored.metalFX = true;
  stored.backend = LocalCompatibilityBackend::dxmt;
  auto imported = RecordBuilder("220-1-0", 220, t(0)).evidence({{"showedWindow", true}}).build();  // no end
  imported.importedAt = t(500);
  imported.highResolution = HighResolutionRunMode::on;
  imported.unityShutdownCompleted = true;
  imported.steamRelaunchRequested = true;
  imported.backend = LocalCompatibilityBackend::wineBuiltin;

  const auto merged = historyrefresh::LocalCompatibilityRefresh::merge({stored}, {imported});
  ASSERT_EQ(merged.size(), 1u);
  const auto& m = merged[0];
  EXPECT_EQ(m.endedAt, stored.endedAt);
  EXPECT_EQ(m.exitCode, -1);
  EXPECT_EQ(m.durationSeconds, 30);
  EXPECT_EQ(m.importedAt, t(-50));
  EXPECT_EQ(m.logEvidence, imported.logEvidence);  // the stored run had none
  EXPECT_FALSE(m.highResolution);                   // fixed by the stored record, even absent
  EXPECT_EQ(m.unityShutdownCompleted, false);       // a stored value wins
  EXPECT_EQ(m.steamRelaunchRequested, true);        // an absent stored value falls back
  EXPECT_EQ(m.metalFX, true);
  EXPECT_EQ(m.backend, LocalCompatibilityBackend::dxmt);

  // Without a stored copy the import's own modes stand.
  EXPECT_EQ(historyrefresh::LocalCompatibilityRefresh::merge({}, {imported})[0].highResolution, HighResolutionRunMode::on);
}

TEST(RunHistoryMerge, BoundaryKeepsItsEarliestStart) {
  const auto boundary = [](double start, std::optional<double> end, std::optional<double> client) {
    CompatibilityRunBoundary b{"220-1-0", std::nullopt, t(start), std::nullopt};
    if (end) b.endedAt = t(*end);
    if (client) b.clientStartedAt = t(*client);
    return b;
  };
  struct Case {
    const char* name;
    CompatibilityRunBoundary stored, imported, expected;
  };
  const std::vector<Case> cases = {
      {"same client session", boundary(0, 100, -10), boundary(300, 1800, std::nullopt), boundary(0, 1800, -10)},
      {"same client, import open", boundary(0, 100, -10), boundary(300, std::nullopt, -10), boundary(0, 100, -10)},
      {"other client session", boundary(0, 100, -10), boundary(300, 1800, -5), boundary(300, 1800, -5)},
      {"import open, stored end carried", boundary(300, 900, -10), boundary(0, std::nullopt, -5), boundary(0, 900, -5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = RecordBuilder("220-1-0", 220, t(0)).ran(10).build();
    stored.runBoundary = c.stored;
    auto imported = stored;
    imported.runBoundary = c.imported;
    EXPECT_EQ(historyrefresh::LocalCompatibilityRefresh::merge({stored}, {imported})[0].runBoundary, c.expected);
  }
}

// The merge orders the records inside the imported list: whatever order the import
// comes in, with stored runs it no longer holds among its own and starts shared, the
// result is newest first, equal starts by id, and every record (its heap-held texts
// too) arrives whole in its place.
TEST(RunHistoryMerge, AnyImportOrderGivesOneNewestFirstList) {
  const std::string longPath = "C:\\Program Files (x86)\\Steam\\steamapps\\common\\A Game With A Long Name\\bin\\game.exe";
  const auto run = [&](std::string id, double start) {
    auto r = RecordBuilder(id + "-with-an-id-too-long-for-its-string", 220, t(start)).ran(5).build();
    r.executablePath = longPath + "#" + id;
    r.gameName = "Game of " + id + ", a name longer than sixteen";
    return r;
  };
  const auto storedOnlyOld = run("stored-old", 10);
  const auto storedOnlyTie = run("b-stored-tie", 300);
  auto storedKnown = run("known", 200);
  storedKnown.unityShutdownCompleted = true;
  const std::vector<LocalCompatibilityRunRecord> stored = {storedOnlyTie, storedKnown, storedOnlyOld};
  std::vector<LocalCompatibilityRunRecord> imported = {run("a-tie", 300), run("c-tie", 300), run("known", 200),
                                                       run("new", 400), run("older", 100)};
  std::vector<std::string> expectedIDs;
  for (const char* id : {"new", "a-tie", "b-stored-tie", "c-tie", "known", "older", "stored-old"})
    expectedIDs.push_back(std::string(id) + "-with-an-id-too-long-for-its-string");

  const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2, 3, 4}, {3, 0, 1, 2, 4}, {4, 3, 2, 1, 0}, {2, 4, 0, 3, 1}};
  std::optional<std::vector<LocalCompatibilityRunRecord>> first;
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    std::vector<LocalCompatibilityRunRecord> given;
    for (auto i : order) given.push_back(imported[i]);
    const auto merged = historyrefresh::LocalCompatibilityRefresh::merge(stored, std::move(given));
    std::vector<std::string> ids;
    for (const auto& r : merged) {
      ids.push_back(r.id);
      const std::string own = r.id.substr(0, r.id.find("-with-"));
      EXPECT_EQ(r.executablePath, longPath + "#" + own);
      EXPECT_EQ(r.gameName, "Game of " + own + ", a name longer than sixteen");
    }
    EXPECT_EQ(ids, expectedIDs);
    EXPECT_EQ(merged[4].unityShutdownCompleted, true);  // learnt by the stored copy
    EXPECT_EQ(merged[2], storedOnlyTie);
    EXPECT_EQ(merged[6], storedOnlyOld);
    if (!first) first = merged;
    EXPECT_EQ(merged, *first);
    EXPECT_EQ(historyrefresh::LocalCompatibilityRefresh::merge(stored, imported), *first);  // the copying form agrees
  }
}

// A long history and a long import meet in one table of thousands of ids: each stored
// run is found again by its id, whatever others share its place in the table, new runs
// and stored runs the log no longer holds are kept, and an id twice in the import is
// one run.
TEST(RunHistoryMerge, ThousandsOfIdsEachMeetTheirOwn) {
  std::vector<LocalCompatibilityRunRecord> stored, imported;
  const auto run = [](int n) {
    return RecordBuilder("220-" + std::to_string(n) + "-" + std::to_string(1'000'000 + n), 220, t(n)).ran(5).build();
  };
  for (int n = 0; n < 5000; ++n) {
    auto r = run(n);
    r.unityShutdownCompleted = n % 2 == 0;  // learnt once, kept by every later merge
    stored.push_back(r);
    if (n % 5 != 0) imported.push_back(run(n));  // the rest have left the log
  }
  for (int n = 5000; n < 6000; ++n) imported.push_back(run(n));
  for (int n = 4000; n < 4200; ++n) imported.push_back(run(n));  // met twice
  const auto merged = historyrefresh::LocalCompatibilityRefresh::merge(stored, std::move(imported));
  ASSERT_EQ(merged.size(), 6000u);
  for (std::size_t k = 0; k < merged.size(); ++k) {
    const int n = 5999 - static_cast<int>(k);  // newest first
    ASSERT_EQ(merged[k].id, run(n).id) << k;
    if (n < 5000) {
      EXPECT_EQ(merged[k].unityShutdownCompleted, n % 2 == 0) << n;
    } else {
      EXPECT_EQ(merged[k].unityShutdownCompleted, std::nullopt) << n;
    }
  }
}

TEST(RunHistoryAliases, ReportKeyAnchors) {
  // A session whose first record's boundary began in another second gets an alias.
  auto bounded = RecordBuilder("220-1-1000", 220, t(1000)).ran(5).boundary("220-1-1000", t(990), t(1010)).build();
  auto plain = RecordBuilder("440-1-0", 440, t(0)).ran(5).build();
  const auto aliases = historyrefresh::LocalCompatibilityRefresh::reportKeyAnchorAliases({bounded, plain});
  ASSERT_EQ(aliases.size(), 1u);
  const auto& [key, anchor] = *aliases.begin();
  EXPECT_NE(key, anchor);
  EXPECT_EQ(anchor.rfind("compatibility:220-session-", 0), 0u);
  EXPECT_TRUE(historyrefresh::LocalCompatibilityRefresh::reportKeyAnchorAliases({plain}).empty());
}

TEST(RunHistoryAliases, LaunchAliasesAndAmbiguousRuns) {
  const auto snapshotClaiming = [](std::string id, std::vector<std::string> runs) {
    launch::LaunchSnapshot s;
    s.id = std::move(id);
    s.steamAppID = 220;
    for (auto& run : runs) s.attempts.push_back({launch::GraphicsBackend::dxmt, t(0), std::nullopt, run, std::nullopt, std::nullopt});
    return s;
  };
  MergeTestAliasStore store;
  historyrefresh::LocalCompatibilityRefresh::recordLaunchAliases({snapshotClaiming("0A0B0C0D-0000-4000-8000-00000000000A", {"220-session-1", "220-session-1"}),
                              snapshotClaiming("0A0B0C0D-0000-4000-8000-00000000000B", {"220-session-2"}),
                              snapshotClaiming("0A0B0C0D-0000-4000-8000-00000000000C", {"220-session-2", "220-session-3"})},
                             store);
  EXPECT_EQ(store.launchAliases, (std::map<std::string, std::string>{
                                     {"compatibility:220-session-1", "launch:0a0b0c0d-0000-4000-8000-00000000000a"},
                                     {"compatibility:220-session-3", "launch:0a0b0c0d-0000-4000-8000-00000000000c"}}));
  EXPECT_EQ(store.ambiguous, (std::set<std::string>{"compatibility:220-session-2"}));

  // Called also with nothing to record; the store's failure is wrapped.
  MergeTestAliasStore failing;
  failing.fail = true;
  try {
    historyrefresh::LocalCompatibilityRefresh::recordLaunchAliases({}, failing);
    FAIL() << "no error";
  } catch (const historyrefresh::LocalCompatibilityRefresh::CorrelationError& error) {
    EXPECT_EQ(error.kind(), historyrefresh::LocalCompatibilityRefresh::CorrelationError::Code::aliasesNotRecorded);
    EXPECT_TRUE(error.underlying());
  }
  EXPECT_EQ(failing.launchCalls, 1);
}

}  // namespace
}  // namespace kelmar::history
