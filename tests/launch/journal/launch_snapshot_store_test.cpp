// Launch snapshots and launch-snapshots.json: the stored form with its defaults and
// older forms, the operations under the store's lock, and the files it never touches.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "LogLines.h"
#include "TestSupport.h"
#include "base/Json.h"
#include "launch/journal/LaunchSnapshot.h"
#include "history/RunRecordFixtures.h"

namespace kelmar::history {
namespace {

using json = nlohmann::json;
using testing::t;
namespace Snapshots = launch::LaunchSnapshotStore;

// The number fills the last twelve digits, so 7 ends in 000000000007. The result has 36
// characters, which leaves room for the terminator in the buffer. The IDs hold digits only, so the
// upper-casing of IDs on load never affects a comparison.
std::string snapshotTestID(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// The snapshot comes with one open attempt that starts when it does. That keeps the loader from
// building an attempt of its own, and it gives the interruption tests something to close.
launch::LaunchSnapshot snapshotAt(int n, double startSeconds, launch::LaunchSnapshot::Stage stage = launch::LaunchSnapshot::Stage::finished) {
  launch::LaunchSnapshot snapshot;
  snapshot.id = snapshotTestID(n);
  snapshot.steamAppID = 220;
  snapshot.startedAt = t(startSeconds);
  snapshot.stage = stage;
  snapshot.attempts.push_back({launch::GraphicsBackend::dxmt, t(startSeconds), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  return snapshot;
}

// The default version is the one save() writes. Tests of unusable files pass a higher one.
json snapshotsDocument(json snapshots, int version = 2) {
  return {{"schemaVersion", version}, {"updatedAt", "2026-12-15T12:00:00Z"}, {"snapshots", std::move(snapshots)}};
}

void writeSnapshotsDocument(const std::filesystem::path& url, const json& document) {
  kelmar::testing::writeFile(url, document.dump(2));
}

TEST(LaunchSnapshotForm, DefaultsAndOlderFormsOnRead) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "compatibility/launch-snapshots.json";
  // The three entries differ in what they leave out. The first has an end and the older top-level
  // session key, the second has no end, and the third has an unknown cleanup and an empty attempts
  // list. None has a stage.
  writeSnapshotsDocument(url, snapshotsDocument(json::array({
                                  // The least a snapshot can hold, with the former session key.
                                  {{"id", "0a0b0c0d-0000-4000-8000-000000000001"},
                                   {"steamAppID", 220},
                                   {"startedAt", "2026-12-15T12:00:00Z"},
                                   {"endedAt", "2026-12-15T12:01:00Z"},
                                   {"exitCode", 3},
                                   {"backend", "dxvk"},
                                   {"steamSessionRunID", "220-session-1"},
                                   {"cleanup", "archived"}},
                                  {{"id", "0A0B0C0D-0000-4000-8000-000000000002"},
                                   {"steamAppID", 220},
                                   {"startedAt", "2026-12-15T12:00:00Z"},
                                   {"cleanup", "archived"}},
                                  {{"id", "0A0B0C0D-0000-4000-8000-000000000003"},
                                   {"steamAppID", 220},
                                   {"startedAt", "2026-12-15T12:00:00Z"},
                                   {"cleanup", "no-such-state"},
                                   {"attempts", json::array()}},
                              })));
  const auto loaded = Snapshots::load(url);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), 3u);
  const auto& first = (*loaded)[0];
  // The file held this ID in lower case. Loading brings it to upper case, so later lookups by ID
  // can compare plain strings.
  EXPECT_EQ(first.id, "0A0B0C0D-0000-4000-8000-000000000001");
  // A missing stage reads as interrupted, since nothing in the file says how the launch ended.
  EXPECT_EQ(first.stage, launch::LaunchSnapshot::Stage::interrupted);
  EXPECT_EQ(first.profileSource, launch::LaunchProfileSource::auto_);
  EXPECT_EQ(first.profileSchemaVersion, 1);
  // The older "archived" is no longer a cleanup state. It becomes pending together with an archive
  // time, and that time is what makes the cleanup count as resolved two lines below.
  EXPECT_EQ(first.cleanup, launch::LaunchSnapshot::Cleanup::pending);
  EXPECT_EQ(first.environmentArchivedAt, t(60));  // the former "archived": its end
  EXPECT_TRUE(first.isCleanupResolved());
  ASSERT_EQ(first.attempts.size(), 1u);
  // The attempt is built from the snapshot's own fields: its backend, start, end, session ID and
  // exit code.
  EXPECT_EQ(first.attempts[0], (launch::LaunchAttempt{launch::GraphicsBackend::dxvk, t(0), t(60), "220-session-1", std::nullopt, 3}));
  EXPECT_EQ((*loaded)[1].environmentArchivedAt, t(0));  // no end: its start
  // An unknown cleanup falls back to pending, without an archive time, and so stays unresolved.
  // Unknown stages and backends are treated more strictly: they make the whole file unusable.
  EXPECT_EQ((*loaded)[2].cleanup, launch::LaunchSnapshot::Cleanup::pending);
  EXPECT_FALSE((*loaded)[2].environmentArchivedAt);
  EXPECT_FALSE((*loaded)[2].isCleanupResolved());
  EXPECT_EQ((*loaded)[2].attempts.size(), 1u);  // an empty list gets the one attempt too
  // The entry has no backend key, so the attempt built for it gets unknown.
  EXPECT_EQ((*loaded)[2].attempts[0].backend, launch::GraphicsBackend::unknown);

  // Written back, the built attempt is stored and every non-optional list is present.
  ASSERT_TRUE(Snapshots::save(*loaded, url, t(100.6)));
  const auto stored = json::parse(kelmar::testing::readFile(url));
  EXPECT_EQ(stored["schemaVersion"], 2);
  // The save time was t(100.6), where t(0) is 12:00:00. The fraction is dropped, not rounded,
  // which gives 12:01:40 instead of 12:01:41.
  EXPECT_EQ(stored["updatedAt"], "2026-12-15T12:01:40Z");
  const auto& one = stored["snapshots"][0];
  // The session ID now lives in the attempt, and the older top-level key must not come back beside
  // it.
  EXPECT_EQ(one["attempts"][0]["steamSessionRunID"], "220-session-1");
  EXPECT_EQ(one["environmentOverrides"], json::object());
  for (const char* key : {"componentIdentity", "observedProcessIDs", "managedFiles", "registryOverrideKeys", "launchArguments"}) {
    EXPECT_EQ(one[key], json::array()) << key;
  }
  EXPECT_FALSE(one.contains("steamSessionRunID"));
  EXPECT_FALSE(one.contains("fallbackBackend"));
  // Optional fields without a value are left out of the file, never written as null.
  EXPECT_EQ(kelmar::testing::readFile(url).find("null"), std::string::npos);
  // A second load equals the first, so the conversion of older forms settles after one save.
  EXPECT_EQ(*Snapshots::load(url), *loaded);
}

TEST(LaunchSnapshotForm, EveryFieldRoundTripsInWholeSeconds) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "launch-snapshots.json";
  // The fractional start here, and the 9.9 used for the ends below, check that times are cut to
  // whole seconds.
  auto full = snapshotAt(1, 0.7, launch::LaunchSnapshot::Stage::running);
  full.profileSource = launch::LaunchProfileSource::user;
  full.backend = launch::GraphicsBackend::d3DMetal;
  full.fallbackBackend = launch::GraphicsBackend::wineBuiltin;
  full.fallbackUsed = true;
  full.componentIdentity = {"dxmt-0.6"};
  // Negative numbers must survive the file here and in the exit code below, so neither may be
  // stored as unsigned.
  full.observedProcessIDs = {388, -1};
  full.firstWindowAt = t(5);
  full.endedAt = t(9.9);
  full.exitCode = -1073741819;
  full.outcome = launch::LaunchSnapshot::Outcome::ranWithWindow;
  full.failureReason = "reason";
  full.cleanup = launch::LaunchSnapshot::Cleanup::restored;
  full.environmentArchivedAt = t(20);
  full.profileSchemaVersion = 4;
  full.bindingDigest = std::string(64, 'a');
  full.managedFiles = {"C:/windows/system32/d3d11.dll"};
  full.registryOverrideKeys = {"HKCU\\Software\\Wine"};
  full.environmentOverrides = {{"DXVK_HUD", "1"}};
  full.launchArguments = {"-dx11"};
  full.attempts[0] = {launch::GraphicsBackend::dxmt, t(0.7), t(9.9), "220-session-1765800000", t(1), 7};
  ASSERT_TRUE(Snapshots::save({full}, url, t(30)));
  const auto loaded = Snapshots::load(url);
  ASSERT_TRUE(loaded && loaded->size() == 1);
  // Only the times with a fraction change: 0.7 becomes 0 and 9.9 becomes 9, both in the snapshot
  // and in its attempt. Everything else must come back as it was set, including the running stage,
  // which loading does not turn into interrupted.
  auto expected = full;
  expected.startedAt = t(0);
  expected.endedAt = t(9);
  expected.attempts[0].startedAt = t(0);
  expected.attempts[0].endedAt = t(9);
  EXPECT_EQ((*loaded)[0], expected);
  const auto stored = json::parse(kelmar::testing::readFile(url))["snapshots"][0];
  // The stored spellings are part of the file form and differ from the enumerator names, as in
  // ran_with_window and d3dmetal. Changing one would make existing files read differently or not
  // at all.
  EXPECT_EQ(stored["stage"], "running");
  EXPECT_EQ(stored["profileSource"], "user");
  EXPECT_EQ(stored["outcome"], "ran_with_window");
  EXPECT_EQ(stored["cleanup"], "restored");
  EXPECT_EQ(stored["backend"], "d3dmetal");
}

// A file this build must not use: no operation writes it, and each answers nothing.
TEST(LaunchSnapshotStoreUnusable, NoOperationTouchesTheFile) {
  // Each call returns a fresh valid entry, so every case below breaks exactly one thing. The stage
  // is running, so markInterruptedLaunches would have something to count if it accepted the file.
  const auto valid = [] {
    return json{{"id", snapshotTestID(1)}, {"steamAppID", 220}, {"startedAt", "2026-12-15T12:00:00Z"}, {"stage", "running"}};
  };
  auto unknownStage = valid();
  unknownStage["stage"] = "launching";
  auto unknownBackend = valid();
  unknownBackend["backend"] = "metal";
  auto noStart = valid();
  noStart.erase("startedAt");
  // One bad entry makes the whole document unusable. Skipping just that entry would lose it at the
  // next save.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"schema 3", snapshotsDocument(json::array({valid()}), 3).dump()},
      {"schema 7", snapshotsDocument(json::array({valid()}), 7).dump()},
      {"unknown stage", snapshotsDocument(json::array({unknownStage})).dump()},
      {"unknown backend", snapshotsDocument(json::array({unknownBackend})).dump()},
      {"missing start", snapshotsDocument(json::array({noStart})).dump()},
      {"not JSON", "{\"schemaVersion\": 2,"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    kelmar::testing::TempDir dir;
    const auto url = dir / "launch-snapshots.json";
    kelmar::testing::writeFile(url, text);
    // Unusable is answered with no value, which callers can tell apart from an empty list.
    EXPECT_FALSE(Snapshots::load(url));
    EXPECT_FALSE(Snapshots::update(snapshotTestID(1), url, t(10), [](launch::LaunchSnapshot& s) { s.stage = launch::LaunchSnapshot::Stage::finished; }));
    // ID 2 is not in the file, and open would create it if the file were missing. An unreadable
    // file must not be treated as a missing one, or the new document would replace it.
    EXPECT_FALSE(Snapshots::open(snapshotTestID(2), url, t(10), [] { return snapshotAt(2, 5); }, [](launch::LaunchSnapshot&) {}));
    bool mutated = false;
    // The mutate step must not run at all, because it would be given a list that does not reflect
    // the file.
    EXPECT_FALSE(Snapshots::commitAll(url, t(10), [](const Snapshots::List&) {}, [&](Snapshots::List l) {
      mutated = true;
      return l;
    }));
    EXPECT_FALSE(mutated);
    EXPECT_FALSE(Snapshots::updateAll(url, t(10), [](Snapshots::List) { return Snapshots::List{}; }));
    EXPECT_EQ(Snapshots::markInterruptedLaunches(url, t(10)), 0);
    EXPECT_TRUE(Snapshots::linkedLaunchSnapshots(std::nullopt, url).empty());
    // Comparing the full text also catches a rewrite that keeps the content but changes the layout
    // or updatedAt.
    EXPECT_EQ(kelmar::testing::readFile(url), text);
  }
}

TEST(LaunchSnapshotStoreWrite, UpdateOpenAndDuplicates) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "compatibility/launch-snapshots.json";
  // Missing file: update stores nothing, open creates the document.
  EXPECT_FALSE(Snapshots::update(snapshotTestID(1), url, t(1), [](launch::LaunchSnapshot&) {}));
  EXPECT_FALSE(std::filesystem::exists(url));
  // Open runs the create step and then the change step on the new snapshot before storing it, so
  // the reason set by the second lambda is already in the answer.
  auto created = Snapshots::open(snapshotTestID(1), url, t(1), [] { return snapshotAt(1, 0); },
                                 [](launch::LaunchSnapshot& s) { s.failureReason = "first"; });
  ASSERT_TRUE(created);
  EXPECT_EQ(created->failureReason, "first");
  // A second open of the id keeps the stored snapshot and does not call create.
  auto again = Snapshots::open(snapshotTestID(1), url, t(2), [] {
    ADD_FAILURE() << "create called for a stored id";
    return snapshotAt(9, 0);
  }, [](launch::LaunchSnapshot&) {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->failureReason, "first");

  // Two stored copies of an id: after update only the changed one remains, newest first.
  auto copy = snapshotAt(2, 50);
  // The list is saved as 1, 2, 3, 2, with starts at 0, 50, 100 and 50. The update of ID 2 removes
  // both copies, puts back the changed one and sorts by start, which leaves 3, 2, 1.
  Snapshots::save({snapshotAt(1, 0), copy, snapshotAt(3, 100), copy}, url, t(3));
  auto changed = Snapshots::update(snapshotTestID(2), url, t(4), [](launch::LaunchSnapshot& s) { s.exitCode = 5; });
  ASSERT_TRUE(changed);
  const auto loaded = *Snapshots::load(url);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded[0].id, snapshotTestID(3));
  EXPECT_EQ(loaded[1].id, snapshotTestID(2));
  EXPECT_EQ(loaded[1].exitCode, 5);
  EXPECT_EQ(loaded[2].id, snapshotTestID(1));
}

TEST(LaunchSnapshotStoreWrite, KeepsTheFiftyNewestAndReportsASnapshotLeftOut) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "launch-snapshots.json";
  Snapshots::List newer;
  // The starts run from 1001 for ID 1 to 1050 for ID 50, and the file is exactly at its cap.
  for (int n = 1; n <= 50; ++n) newer.push_back(snapshotAt(n, 1000 + n));
  ASSERT_TRUE(Snapshots::save(newer, url, t(0)));

  // Older than all fifty: the cap leaves it out of the file, so it was not stored.
  kelmar::testing::LogLines log;
  // With a start of 10, this snapshot would be number 51 and the oldest. Open answers nothing, so
  // the caller does not go on with a snapshot that no later update could find, and the log line
  // names the ID.
  auto created = Snapshots::open(snapshotTestID(99), url, t(2000), [] { return snapshotAt(99, 10); }, [](launch::LaunchSnapshot&) {});
  EXPECT_FALSE(created);
  EXPECT_TRUE(log.contains(snapshotTestID(99)));
  auto stored = *Snapshots::load(url);
  ASSERT_EQ(stored.size(), 50u);
  EXPECT_EQ(stored.front().id, snapshotTestID(50));
  EXPECT_EQ(stored.back().id, snapshotTestID(1));

  // A newer one pushes out the oldest and is answered.
  created = Snapshots::open(snapshotTestID(98), url, t(2000), [] { return snapshotAt(98, 5000); }, [](launch::LaunchSnapshot&) {});
  ASSERT_TRUE(created);
  stored = *Snapshots::load(url);
  ASSERT_EQ(stored.size(), 50u);
  // With a start of 5000, ID 98 goes to the front and ID 1, started at 1001, drops out, so ID 2 is
  // now the last.
  EXPECT_EQ(stored.front().id, snapshotTestID(98));
  EXPECT_EQ(stored.back().id, snapshotTestID(2));
}

TEST(LaunchSnapshotStoreCommit, OrderComparisonAndErrors) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "launch-snapshots.json";
  // Missing file: mutate sees an empty list.
  bool sawEmpty = false;
  // commitAll works on the whole list, and a missing file counts as an empty one. Unlike update
  // and open it stores the list in the order given, so a caller that wants newest first has to
  // sort it.
  ASSERT_TRUE(Snapshots::commitAll(url, t(1), [](const Snapshots::List&) {}, [&](Snapshots::List l) {
    sawEmpty = l.empty();
    return Snapshots::List{snapshotAt(1, 0), snapshotAt(2, 100)};  // kept as given: no sorting
  }));
  EXPECT_TRUE(sawEmpty);
  // ID 1 started before ID 2 and still comes first, which shows that no sorting took place.
  EXPECT_EQ((*Snapshots::load(url))[0].id, snapshotTestID(1));

  // Unchanged: answered without a write.
  const auto before = kelmar::testing::readFile(url);
  std::vector<std::string> steps;
  // The time passed is t(50) and the file was written at t(1). Any write would change updatedAt,
  // so an identical text proves there was none.
  auto same = Snapshots::commitAll(url, t(50), [&](const Snapshots::List&) { steps.push_back("before"); },
                                   [&](Snapshots::List l) {
                                     steps.push_back("mutate");
                                     return l;
                                   });
  ASSERT_TRUE(same);
  // The hook runs after mutate, when the new list is known, and it runs even if that list equals
  // the stored one. Work tied to the commit can therefore rely on being called either way.
  EXPECT_EQ(steps, (std::vector<std::string>{"mutate", "before"}));
  EXPECT_EQ(kelmar::testing::readFile(url), before);

  // beforeCommit throws: the error reaches the caller, nothing is written, and the lock
  // is free again.
  EXPECT_THROW(Snapshots::commitAll(url, t(60), [](const Snapshots::List&) { throw std::runtime_error("aliases"); },
                                    [](Snapshots::List) { return Snapshots::List{}; }),
               std::runtime_error);
  EXPECT_EQ(kelmar::testing::readFile(url), before);
  // This call needs the same lock, so it would not succeed if the exception had left it held.
  EXPECT_TRUE(Snapshots::updateAll(url, t(70), [](Snapshots::List) { return Snapshots::List{}; }));
  // Saving an empty list leaves a readable document without snapshots, so load still has a value
  // to dereference.
  EXPECT_TRUE(Snapshots::load(url)->empty());
}

TEST(LaunchSnapshotStoreCommit, MarksUnfinishedLaunchesInterrupted) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "launch-snapshots.json";
  // The four snapshots cover the combinations that matter: open in both places, ended with its
  // attempt open, already finished, and open with its attempt ended.
  auto preparing = snapshotAt(1, 0, launch::LaunchSnapshot::Stage::preparing);
  auto running = snapshotAt(2, 10, launch::LaunchSnapshot::Stage::running);
  running.endedAt = t(40);
  auto finished = snapshotAt(3, 20, launch::LaunchSnapshot::Stage::finished);
  auto closed = snapshotAt(4, 30, launch::LaunchSnapshot::Stage::waitingForWindow);
  closed.attempts[0].endedAt = t(35);
  ASSERT_TRUE(Snapshots::save({preparing, running, finished, closed}, url, t(0)));
  // Every stage but finished is marked here, so three of the four count.
  EXPECT_EQ(Snapshots::markInterruptedLaunches(url, t(100)), 3);
  const auto loaded = *Snapshots::load(url);
  EXPECT_EQ(loaded[0].stage, launch::LaunchSnapshot::Stage::interrupted);
  EXPECT_EQ(loaded[0].endedAt, t(100));
  EXPECT_EQ(loaded[0].attempts[0].endedAt, t(100));
  EXPECT_EQ(loaded[1].endedAt, t(40));  // its own end is kept
  // The attempt was still open, and it takes the snapshot's own end of 40 rather than the 100
  // passed in, so it cannot end after its launch.
  EXPECT_EQ(loaded[1].attempts[0].endedAt, t(40));
  EXPECT_EQ(loaded[2], finished);
  EXPECT_EQ(loaded[3].attempts[0].endedAt, t(35));  // a closed attempt stays as it was
  EXPECT_EQ(loaded[3].endedAt, t(100));
  // The marked snapshots are now interrupted and no longer match, so a repeated call changes
  // nothing and keeps the first end times.
  EXPECT_EQ(Snapshots::markInterruptedLaunches(url, t(200)), 0);
}

// A save that fails marked nothing, so nothing is counted. The size limit makes the
// write fail where permissions do not (the tests may run as root).
TEST(LaunchSnapshotStoreCommit, AFailedSaveMarksNothing) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "launch-snapshots.json";
  ASSERT_TRUE(Snapshots::save({snapshotAt(1, 0, launch::LaunchSnapshot::Stage::running)}, url, t(0)));
  const std::string before = kelmar::testing::readFile(url);
  ::signal(SIGXFSZ, SIG_IGN);
  // By default SIGXFSZ ends the process when a write passes the size limit. With the signal
  // ignored above, the write fails with an error that the store can handle.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit kept = limit;
  // Sixteen bytes is less than the document needs. Only the soft limit is lowered, because an
  // unprivileged process could not raise the hard limit again.
  limit.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const int marked = Snapshots::markInterruptedLaunches(url, t(100));
  // The limit holds for the whole process, so it is put back before any expectation can fail and
  // before other files are written.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &kept), 0);
  EXPECT_EQ(marked, 0);
  // The earlier document must survive whole, so a failed save may not cut it short or leave part
  // of the new text in its place.
  EXPECT_EQ(kelmar::testing::readFile(url), before);
}

TEST(LaunchSnapshotStoreRead, LinkedSnapshotsBySession) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "launch-snapshots.json";
  auto twice = snapshotAt(1, 0);
  twice.attempts[0].steamSessionRunID = "220-session-a";
  // Two attempts of one snapshot share a session. That is still a single owner, so the session
  // stays linked.
  twice.attempts.push_back(twice.attempts[0]);
  auto contested = snapshotAt(2, 10);
  contested.attempts[0].steamSessionRunID = "220-session-b";
  auto rival = snapshotAt(3, 20);
  // Two snapshots claim session b, and nothing tells which one is right, so neither is linked. The
  // result is two entries for four snapshots.
  rival.attempts[0].steamSessionRunID = "220-session-b";
  auto other = snapshotAt(4, 30);
  other.steamAppID = 440;
  other.attempts[0].steamSessionRunID = "440-session-c";
  ASSERT_TRUE(Snapshots::save({twice, contested, rival, other}, url, t(0)));
  const auto all = Snapshots::linkedLaunchSnapshots(std::nullopt, url);
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(all.at("220-session-a").id, snapshotTestID(1));
  EXPECT_EQ(all.at("440-session-c").id, snapshotTestID(4));
  // The app filter keeps only the snapshot of 440. Passing no app, as above, returns the links of
  // every app.
  const auto one = Snapshots::linkedLaunchSnapshots(440, url);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(one.count("440-session-c"));
}

TEST(LaunchSnapshotStoreConcurrency, ConcurrentOpensAllLand) {
  kelmar::testing::TempDir dir;
  const auto url = dir / "launch-snapshots.json";
  std::vector<std::thread> threads;
  for (int n = 1; n <= 8; ++n) {
    // The number is captured by value because the loop changes it while the threads run. The path
    // is captured by reference, which holds because the threads are joined before it goes out of
    // scope.
    threads.emplace_back([&, n] {
      EXPECT_TRUE(Snapshots::open(snapshotTestID(n), url, t(0), [n] { return snapshotAt(n, n); }, [](launch::LaunchSnapshot&) {}));
    });
  }
  for (auto& thread : threads) thread.join();
  // Each open reads the list, adds one snapshot and writes the file back. Without the lock around
  // all three, two threads could start from the same list and the later save would drop the
  // other's snapshot, leaving fewer than eight.
  EXPECT_EQ(Snapshots::load(url)->size(), 8u);
}

}  // namespace
}  // namespace kelmar::history
