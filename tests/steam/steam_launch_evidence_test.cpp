// Launch phases, the hand-off rules, the exit classifier and the watchdog's records and
// probes: tables over the pure rules, and the updater probe over real files.
#include <gtest/gtest.h>

#include <fstream>

#include "base/Json.h"
#include "steam/SteamLaunchHandoff.h"
#include "steam/SteamLaunchWatchdog.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace kelmar::steam;
using namespace std::chrono_literals;
using kelmar::testing::TempDir;
using Outcome = SteamLaunchHandoffEvidence::Outcome;

namespace {

// The tests count their times as offsets from this fixed instant and hand "now" to the rules, so
// limits can be checked to the millisecond without reading a clock.
const Date t0 = kelmar::Json::fromUnixSeconds(1'800'000'000);

// Builds a sample from the two process identifiers. A negative count means "derive it": snap(100,
// 400) counts 2, snap(std::nullopt, 9) counts 1. An explicit count or the unverified flag
// overrides what the identifiers alone would say. The result is optional so that it can stand
// beside std::nullopt in the tables.
std::optional<SteamProcessSnapshot> snap(std::optional<int32_t> steam, std::optional<int32_t> webhelper, int count = -1,
                                         bool unverified = false) {
  SteamProcessSnapshot s;
  s.steamPID = steam;
  s.webhelperPID = webhelper;
  s.processCount = count >= 0 ? count : int(steam.has_value()) + int(webhelper.has_value());
  s.hasUnverifiedProcesses = unverified;
  s.sampledAt = t0;
  return s;
}

// A sample that was taken and found nothing, as opposed to std::nullopt, which is no sample at
// all. The rules receive both, so keep the two apart when adding cases.
const std::optional<SteamProcessSnapshot> kEmpty = snap(std::nullopt, std::nullopt, 0);

// The record of a launcher that exited with status 0 at t0 and left known predecessors: 100 as
// Steam, 200 and 201 as web helpers. In the tests below, 300, 400 and 500 are therefore newcomers,
// and the deadline falls at t0 + 15 s.
SteamLaunchHandoffEvidence exited() {
  auto record = SteamLaunchHandoffEvidence::pending(0, t0);
  record.predecessorSteamPID = 100;
  record.predecessorWebhelperPIDs = std::vector<int32_t>{200, 201};
  return record;
}

}  // namespace

TEST(SteamLaunchPhase, RawValuesRoundTripAndUIBootstrap) {
  // The phases that count as having reached Steam's own UI. The loop checks both directions: a
  // phase missing from this set must answer false.
  const std::set<SteamLaunchPhase> ui = {SteamLaunchPhase::webhelperStarted, SteamLaunchPhase::steamWindowReady};
  std::set<std::string_view> names;
  for (SteamLaunchPhase phase : SteamLaunchPhases::kAll) {
    names.insert(SteamLaunchPhases::rawValue(phase));
    EXPECT_EQ(SteamLaunchPhases::fromRawValue(SteamLaunchPhases::rawValue(phase)), phase);
    EXPECT_EQ(SteamLaunchPhases::reachedSteamUIBootstrap(phase), ui.contains(phase)) << SteamLaunchPhases::rawValue(phase);
  }
  // The set folds equal names together, so 13 means thirteen distinct raw values. A phase added to
  // kAll with its own name must raise this number.
  EXPECT_EQ(names.size(), 13u);
  EXPECT_EQ(SteamLaunchPhases::rawValue(SteamLaunchPhase::steamBootstrapWindowVisible), "steamBootstrapWindowVisible");
  EXPECT_FALSE(SteamLaunchPhases::fromRawValue("ready"));
}

TEST(SteamLaunchHandoff, PendingRecordHasItsDeadlineAndNothingElse) {
  const auto record = SteamLaunchHandoffEvidence::pending(3, t0);
  EXPECT_EQ(record.launcherExitStatus, 3);
  // The deadline is counted from the instant passed in, not from the time of the call.
  EXPECT_EQ(record.deadline, t0 + 15s);
  EXPECT_EQ(record.outcome, Outcome::pending);
  EXPECT_FALSE(record.usesGraceDeadline || record.predecessorSteamPID || record.successorPID);
  // Without a predecessor nothing is ever a successor.
  EXPECT_EQ(record.observingSuccessor(snap(300, 400), t0 + 1s), record);
}

TEST(SteamLaunchHandoff, SuccessorTable) {
  // One row per choice of successor. A row without a pid also expects no role and an outcome that
  // stays pending.
  struct Case {
    const char* name;
    std::optional<SteamProcessSnapshot> snapshot;
    std::optional<int32_t> pid;
    std::optional<std::string> role;
  } cases[] = {
      {"new steam.exe wins over a new webhelper", snap(300, 400), 300, "steam"},
      {"predecessor steam, new webhelper", snap(100, 400), 400, "webhelper"},
      {"only predecessors", snap(100, 201), std::nullopt, std::nullopt},
      {"a predecessor webhelper alone", snap(std::nullopt, 200), std::nullopt, std::nullopt},
      {"no snapshot", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh record for each row keeps the rows independent. In the second row Steam's 100 is a
    // predecessor and is passed over, so the new web helper 400 is taken; in the first, 300 is new
    // and wins although 400 is new too.
    const auto next = exited().observingSuccessor(c.snapshot, t0 + 2s);
    EXPECT_EQ(next.successorPID, c.pid) << c.name;
    EXPECT_EQ(next.successorRole, c.role) << c.name;
    EXPECT_EQ(next.outcome, c.pid ? Outcome::observed : Outcome::pending) << c.name;
  }
}

TEST(SteamLaunchHandoff, SuccessorLifecycleLostAndSeenAgain) {
  auto record = exited().observingSuccessor(kEmpty, t0 + 1s);
  // The whole record is compared, so an observation that finds nothing may not touch any field,
  // timestamps included.
  EXPECT_EQ(record, exited()) << "nothing seen yet: an empty snapshot changes nothing";
  record = record.observingSuccessor(snap(300, std::nullopt), t0 + 2s);
  // Seeing the same process again moves only the last sighting: first seen stays at t0 + 2 s, last
  // seen becomes t0 + 3 s.
  record = record.observingSuccessor(snap(300, std::nullopt), t0 + 3s);
  EXPECT_EQ(record.successorFirstSeenAt, t0 + 2s);
  EXPECT_EQ(record.successorLastSeenAt, t0 + 3s);
  // Unverified processes still count as Steam; an empty sample loses the successor.
  EXPECT_EQ(record.observingSuccessor(snap(std::nullopt, std::nullopt, 0, true), t0 + 4s).outcome, Outcome::observed);
  // Losing the successor leaves its last sighting at t0 + 3 s. The 15 s of patience run from there
  // and not from this empty sample at t0 + 4 s.
  record = record.observingSuccessor(kEmpty, t0 + 4s);
  EXPECT_EQ(record.outcome, Outcome::successorLost);
  EXPECT_FALSE(record.successorGone(t0 + 18s, kEmpty)) << "exactly last seen + 15 s";
  EXPECT_TRUE(record.successorGone(t0 + 18s + 1ms, kEmpty));
  // The time limit passed long ago, at t0 + 18 s, but a running Steam process in the sample
  // outweighs it.
  EXPECT_FALSE(record.successorGone(t0 + 60s, snap(std::nullopt, 500)));
  // The returning process is a different one, web helper 500 instead of Steam 300. Identifier and
  // role follow it, while the first sighting stays that of the first successor, t0 + 2 s.
  record = record.settling(Outcome::ready).observingSuccessor(snap(std::nullopt, 500), t0 + 5s);
  EXPECT_EQ(record.outcome, Outcome::observed) << "a new sighting overrides a settled outcome";
  EXPECT_EQ(record.successorFirstSeenAt, t0 + 2s);
  EXPECT_EQ(record.successorPID, 500);
  EXPECT_EQ(record.successorRole, "webhelper");
  EXPECT_FALSE(record.successorGone(t0 + 60s, kEmpty)) << "only while successorLost";
}

TEST(SteamLaunchHandoff, ExpiryAndGraceDeadline) {
  const auto record = exited();
  // The deadline itself still belongs to the waiting time; expiry starts one millisecond later.
  EXPECT_FALSE(record.hasExpired(t0 + 15s, kEmpty));
  EXPECT_TRUE(record.hasExpired(t0 + 15s + 1ms, kEmpty));
  // A missing sample does not hold expiry back: it counts here like an empty one.
  EXPECT_TRUE(record.hasExpired(t0 + 16s, std::nullopt));
  // Process 100 is a predecessor and so no successor, yet as long as it runs the hand-off has not
  // expired.
  EXPECT_FALSE(record.hasExpired(t0 + 16s, snap(100, std::nullopt)));
  // Once a successor has been seen, this deadline no longer applies; from then on successorGone
  // judges its absence.
  EXPECT_FALSE(record.observingSuccessor(snap(300, std::nullopt), t0 + 1s).hasExpired(t0 + 16s, kEmpty));

  // keepingWaiting keeps the rules only after a successor and recent updater activity.
  const auto seen = record.observingSuccessor(snap(300, std::nullopt), t0 + 1s);
  // The first argument is the last updater activity, the second is now. Sixty seconds apart still
  // counts as recent, so the record comes back unchanged.
  EXPECT_EQ(seen.keepingWaiting(t0, t0 + 60s), seen);
  // The flag has three states: unset on a new record, whose JSON omits the key, and true or false
  // once decided. Comparing with false therefore also proves that it was set.
  EXPECT_EQ(seen.keepingWaiting(t0, t0 + 60s + 1ms).usesGraceDeadline, false);
  // The activity is one second old, but this record has no successor, so the deadline is given up
  // all the same.
  EXPECT_EQ(record.keepingWaiting(t0, t0 + 1s).usesGraceDeadline, false);
  // With the flag at false the 15 s deadline stops counting, so even t0 + 1000 s is no expiry.
  const auto relaxed = record.keepingWaiting(std::nullopt, t0);
  EXPECT_FALSE(relaxed.hasExpired(t0 + 1000s, kEmpty));
  // The flag survives later observations. The successor was last seen at t0 + 1 s and would
  // otherwise be gone after t0 + 16 s; with the flag at false it is still waited for at t0 + 1000
  // s.
  auto lost = relaxed.observingSuccessor(snap(300, std::nullopt), t0 + 1s).observingSuccessor(kEmpty, t0 + 2s);
  EXPECT_EQ(lost.outcome, Outcome::successorLost);
  EXPECT_FALSE(lost.successorGone(t0 + 1000s, kEmpty));
}

TEST(SteamLaunchHandoff, UpdaterActivityAndExitClassifierTable) {
  using D = SteamLaunchExitDisposition;
  using P = SteamLaunchPhase;
  EXPECT_TRUE(SteamLaunchHandoffPolicy::hasRecentUpdaterActivity(t0 - 60s, t0));
  EXPECT_FALSE(SteamLaunchHandoffPolicy::hasRecentUpdaterActivity(t0 - 60s - 1ms, t0));
  // A time later than now counts as recent, so a timestamp slightly ahead of the clock does not
  // end the wait.
  EXPECT_TRUE(SteamLaunchHandoffPolicy::hasRecentUpdaterActivity(t0 + 5s, t0));
  EXPECT_FALSE(SteamLaunchHandoffPolicy::hasRecentUpdaterActivity(std::nullopt, t0));

  // The rows vary the exit status, the last sample, the phase reached and the last updater
  // activity. A sample showing processes, even unverified ones, gives steamStillRunning whatever
  // the status, as with 7. After the UI phases, statuses 0 and 1 are a normal close, but 2 is a
  // failure unless the updater was active.
  struct Case {
    int32_t status;
    std::optional<SteamProcessSnapshot> snapshot;
    P phase;
    std::optional<Date> updater;
    D expected;
  } cases[] = {
      {1, std::nullopt, P::steamWindowReady, std::nullopt, D::closedAfterUIBootstrap},
      {0, kEmpty, P::webhelperStarted, std::nullopt, D::closedAfterUIBootstrap},
      {2, kEmpty, P::steamWindowReady, std::nullopt, D::failed},
      {2, kEmpty, P::steamWindowReady, t0 - 10s, D::updaterActive},
      {1, kEmpty, P::startingSteam, std::nullopt, D::failed},
      {1, kEmpty, P::startingSteam, t0 - 61s, D::failed},
      {1, kEmpty, P::startingSteam, t0 - 30s, D::updaterActive},
      {0, kEmpty, P::steamBootstrapWindowVisible, std::nullopt, D::awaitingSuccessor},
      {7, snap(std::nullopt, 9), P::steamBootstrapWindowVisible, std::nullopt, D::steamStillRunning},
      {0, snap(std::nullopt, std::nullopt, 0, true), P::startingSteam, std::nullopt, D::steamStillRunning},
  };
  for (const auto& c : cases) {
    // Now is t0 throughout, so the updater column reads as an age: in startingSteam with status 1,
    // 61 s ago is failed and 30 s ago is updaterActive.
    EXPECT_EQ(SteamLaunchExitClassifier::disposition(c.status, c.snapshot, c.phase, c.updater, t0), c.expected)
        << "status " << c.status << " in " << SteamLaunchPhases::rawValue(c.phase);
  }
}

TEST(SteamLaunchHandoff, JSONKeepsRequiredKeysAndRejectsUnknownOutcomes) {
  const auto bare = SteamLaunchHandoffEvidence::pending(1, t0);
  const auto json = bare.toJSON();
  std::set<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.insert(key);
  // Unset optional fields are left out of the JSON rather than written as null, so an exact set of
  // keys is expected.
  EXPECT_EQ(keys, (std::set<std::string>{"launcherExitStatus", "launcherExitedAt", "deadline", "outcome"}));
  EXPECT_EQ(SteamLaunchHandoffEvidence::fromJSON(json), bare);

  // Adds a successor and then sets the grace flag to false, so optional fields take part in the
  // round trip as well.
  auto full = exited().observingSuccessor(snap(300, std::nullopt), t0 + 1s).keepingWaiting(std::nullopt, t0);
  // Writing and reading must be given the same date encoding, since the encoding is an argument on
  // both sides.
  for (auto dates : {DateEncoding::iso8601, DateEncoding::referenceSeconds})
    EXPECT_EQ(SteamLaunchHandoffEvidence::fromJSON(full.toJSON(dates), dates), full);
  EXPECT_EQ(full.toJSON()["successorRole"], "steam");
  EXPECT_EQ(full.toJSON()["usesGraceDeadline"], false);

  // Works on copies, so each broken record has a single defect and the exception can come from
  // nothing else.
  auto unknown = json;
  unknown["outcome"] = "finished";
  EXPECT_THROW(SteamLaunchHandoffEvidence::fromJSON(unknown), kelmar::Json::DecodingError);
  auto missing = json;
  missing.erase("deadline");
  EXPECT_THROW(SteamLaunchHandoffEvidence::fromJSON(missing), kelmar::Json::DecodingError);
}

// MARK: - Watchdog

namespace {
// Font evidence for the folding table. It starts at t0 by default, the same instant as the launch
// record, and so belongs to that launch; a row passes an earlier start to make it foreign.
kelmar::host::FontPreparationEvidence font(int sequence, int64_t bytes, std::optional<Date> lastByte,
                                           Date started = t0) {
  kelmar::host::FontPreparationEvidence f;
  f.startedAt = started;
  f.sequence = sequence;
  f.receivedBytes = bytes;
  f.lastByteAt = lastByte;
  return f;
}
// Compares the whole decision, so a timeout for another reason does not pass either.
bool isTimeout(const SteamLaunchWatchdogDecision& d) {
  return d == SteamLaunchWatchdogDecision{SteamLaunchWatchdogDecision::Timeout{SteamLaunchTimeoutReason::inactivity}};
}
}  // namespace

TEST(SteamLaunchWatchdog, StartedRecordActivityAndTimeoutRule) {
  const auto record = SteamLaunchWatchdogEvidence::started(t0);
  EXPECT_EQ(record.activityCount, 0);
  EXPECT_EQ(record.lastActivityAt, t0);
  EXPECT_EQ(record.inactivityTimeoutSeconds, 300);
  std::set<std::string> keys;
  const auto json = record.toJSON();
  for (const auto& [key, value] : json.items()) keys.insert(key);
  EXPECT_EQ(keys, (std::set<std::string>{"startedAt", "lastActivityAt", "activityCount", "inactivityTimeoutSeconds"}));

  // Activity reported out of order still counts, 2 in all, but the later time and its source stay:
  // t0 + 10 s from launchPhase, not t0 + 5 s from updaterLog.
  auto active = record.recordingActivity(SteamLaunchActivitySource::launchPhase, t0 + 10s);
  auto older = active.recordingActivity(SteamLaunchActivitySource::updaterLog, t0 + 5s);
  EXPECT_EQ(older.activityCount, 2);
  EXPECT_EQ(older.lastActivityAt, t0 + 10s);
  EXPECT_EQ(older.lastActivitySource, SteamLaunchActivitySource::launchPhase);

  // Last activity at 10 s plus the 300 s limit gives 310 s, and that exact instant already times
  // out. The hand-off deadlines differ: they must be passed first.
  EXPECT_TRUE(isTimeout(SteamLaunchWatchdogPolicy::decision(active, t0 + 310s, true)));
  EXPECT_EQ(SteamLaunchWatchdogPolicy::decision(active, t0 + 310s - 1ms, true),
            SteamLaunchWatchdogDecision{SteamLaunchWatchdogDecision::KeepWatching{}});
  // With false as the third argument the decision is StaleLaunch, although the inactivity limit is
  // long exceeded.
  EXPECT_EQ(SteamLaunchWatchdogPolicy::decision(active, t0 + 9999s, false),
            SteamLaunchWatchdogDecision{SteamLaunchWatchdogDecision::StaleLaunch{}});

  // The figures influence no decision here; they only have to survive the JSON round trip and
  // vanish on later activity.
  SystemMemorySnapshot memory{16, 4, 1, 0, 1};
  auto timedOut = active.recordingTimeout(SteamLaunchTimeoutReason::inactivity, t0 + 310s, memory);
  EXPECT_EQ(SteamLaunchWatchdogEvidence::fromJSON(timedOut.toJSON()), timedOut);
  // Activity after a timeout takes the timeout back: its time, reason and memory figures are
  // cleared together.
  auto revived = timedOut.recordingActivity(SteamLaunchActivitySource::processTopology, t0 + 311s);
  EXPECT_FALSE(revived.timedOutAt || revived.timeoutReason || revived.memoryAtTimeout);
  auto bad = timedOut.toJSON();
  bad["timeoutReason"] = "tired";
  EXPECT_THROW(SteamLaunchWatchdogEvidence::fromJSON(bad), kelmar::Json::DecodingError);
}

TEST(SteamLaunchWatchdog, FontEvidenceFolding) {
  const auto record = SteamLaunchWatchdogEvidence::started(t0);
  // "held" is what the record already has, "stored" whether the incoming evidence replaces it,
  // "activity" whether it also counts as progress. The two can differ: in the last row sequence 2
  // replaces 1, but 10 bytes are no more than the 10 held, so nothing is counted.
  struct Case {
    const char* name;
    std::optional<kelmar::host::FontPreparationEvidence> held;
    kelmar::host::FontPreparationEvidence incoming;
    bool stored;
    bool activity;
  } cases[] = {
      {"first evidence without bytes is stored quietly", std::nullopt, font(0, 0, std::nullopt), true, false},
      {"new bytes record activity", std::nullopt, font(0, 10, t0 + 3s), true, true},
      {"same sequence is ignored even with more bytes", font(2, 10, t0 + 1s), font(2, 50, t0 + 3s), false, false},
      {"a last byte before the launch records nothing", std::nullopt, font(1, 10, t0 - 1s), true, false},
      {"evidence started before the launch is ignored", std::nullopt, font(1, 10, t0 + 3s, t0 - 1s), false, false},
      {"negative first sequence is ignored", std::nullopt, font(-1, 10, t0 + 3s), false, false},
      {"no more bytes than held", font(1, 10, t0 + 1s), font(2, 10, t0 + 3s), true, false},
  };
  for (const auto& c : cases) {
    auto start = record;
    // Set directly instead of through recordingFontPreparation, so the held evidence leaves the
    // activity count at 0 and the check below sees just the incoming one.
    start.fontPreparation = c.held;
    const auto next = start.recordingFontPreparation(c.incoming);
    EXPECT_EQ(next.fontPreparation == c.incoming, c.stored) << c.name;
    EXPECT_EQ(next.activityCount, c.activity ? 1 : 0) << c.name;
    if (c.activity) {
      EXPECT_EQ(next.lastActivitySource, SteamLaunchActivitySource::fontDownload) << c.name;
    }
  }
  auto timedOut = record.recordingTimeout(SteamLaunchTimeoutReason::inactivity, t0 + 300s, std::nullopt);
  // Font bytes do not revive a timed-out record, unlike recordingActivity: the evidence is dropped
  // whole, even with new bytes at t0 + 301 s.
  EXPECT_EQ(timedOut.recordingFontPreparation(font(0, 10, t0 + 301s)), timedOut);
  // The font record embeds itself as it encodes itself.
  auto withFont = record.recordingFontPreparation(font(0, 10, t0 + 3s));
  EXPECT_EQ(SteamLaunchWatchdogEvidence::fromJSON(withFont.toJSON()), withFont);
}

TEST(SteamLaunchWatchdog, ProcessSignaturesAndActivitySources) {
  SteamProcessSnapshot base = *snap(10, 20);
  base.window = SteamWindowSnapshot{"Steam", 800, 600, 10, "steam.exe"};
  // The second argument is the previous signature, which matters when the current sample cannot be
  // relied on.
  const auto signature = SteamLaunchProcessActivitySignature::make(base, std::nullopt);
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->windowTitle, "Steam");
  EXPECT_EQ(signature->windowWidth, 800);
  // Without a sample there is no signature, and the previous one is not carried over.
  EXPECT_FALSE(SteamLaunchProcessActivitySignature::make(std::nullopt, signature));
  auto unverified = base;
  unverified.hasUnverifiedProcesses = true;
  // An unverified sample repeats the previous signature. Equal signatures give no activity, so a
  // process that could not be read does not pass for a change and extend the watchdog's time.
  EXPECT_EQ(SteamLaunchProcessActivitySignature::make(unverified, signature), signature);
  EXPECT_EQ(SteamLaunchProcessActivitySignature::make(unverified, std::nullopt), std::nullopt);

  using S = SteamLaunchActivitySource;
  const SteamUpdaterActivitySignature none;
  // The generic parameters let a call pass either an optional signature or a bare std::nullopt.
  auto sources = [&](auto p0, auto p1, const SteamUpdaterActivitySignature& u0, const SteamUpdaterActivitySignature& u1) {
    return SteamLaunchActivityProbe::activitySources(p0, p1, u0, u1);
  };
  EXPECT_TRUE(sources(signature, signature, none, none).empty());
  EXPECT_TRUE(sources(std::nullopt, std::nullopt, none, none).empty());
  // A signature that disappears is a change of processes and counts as activity.
  EXPECT_EQ(sources(signature, std::nullopt, none, none), std::vector<S>{S::processTopology});

  // Progress means growth in bytes, with a missing file counting as zero. A new empty file, a
  // shrinking one or a vanished one is therefore no activity.
  struct Case {
    const char* name;
    SteamUpdaterActivitySignature before, after;
    std::vector<S> expected;
  } cases[] = {
      {"new empty log", none, {SteamLaunchFileActivityStamp{0}, {}}, {}},
      {"new log of one byte", none, {SteamLaunchFileActivityStamp{1}, {}}, {S::updaterLog}},
      {"log grew", {SteamLaunchFileActivityStamp{5}, {}}, {SteamLaunchFileActivityStamp{6}, {}}, {S::updaterLog}},
      {"log vanished", {SteamLaunchFileActivityStamp{5}, {}}, none, {}},
      {"new empty package", none, {std::nullopt, {{"a.zip", 0}}}, {}},
      {"new package byte", none, {std::nullopt, {{"a.zip", 1}}}, {S::updaterPackage}},
      {"package shrank", {std::nullopt, {{"a.zip", 9}}}, {std::nullopt, {{"a.zip", 3}}}, {}},
      {"both, in order", {SteamLaunchFileActivityStamp{1}, {{"a", 1}}},
       {SteamLaunchFileActivityStamp{2}, {{"a", 2}}}, {S::updaterLog, S::updaterPackage}},
  };
  // The same process signature on both sides rules out processTopology, so the result depends on
  // the files alone.
  for (const auto& c : cases) EXPECT_EQ(sources(signature, signature, c.before, c.after), c.expected) << c.name;
}

TEST(SteamLaunchWatchdog, UpdaterProbeReadsRealFiles) {
  TempDir temp;
  const fs::path steam = temp / "drive_c/Program Files (x86)/Steam";
  // The Steam folder does not exist yet: the probe answers with an empty signature instead of
  // failing.
  EXPECT_EQ(SteamLaunchActivityProbe::snapshot(temp.path()), SteamUpdaterActivitySignature{});
  fs::create_directories(steam / "logs");
  fs::create_directories(steam / "package/sub");
  // The temporary stream closes at the end of the statement, so the 8 bytes are in the file before
  // the probe reads its size.
  std::ofstream(steam / "logs/bootstrap_log.txt") << "Startup\n";
  std::ofstream(steam / "package/.hidden") << "xx";
  // Three hundred names exceed the probe's limit of 256. The zero-padded numbers make name order
  // equal numeric order, so the cut falls after pkg_255.
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "pkg_%03d.zip", i);
    std::ofstream(steam / "package" / name) << std::string(i % 7, 'x');
  }
  const auto probe = SteamLaunchActivityProbe::snapshot(temp.path());
  ASSERT_TRUE(probe.bootstrapLog);
  EXPECT_EQ(probe.bootstrapLog->size, 8);
  ASSERT_EQ(probe.packages.size(), 256u) << "the first 256 names only; hidden files and folders never";
  // The hidden file would sort ahead of the packages if it were listed, so the first name shows
  // that it was skipped.
  EXPECT_EQ(probe.packages.front().name, "pkg_000.zip");
  EXPECT_EQ(probe.packages.back().name, "pkg_255.zip");
  // Sizes are the number modulo 7, so pkg_003 has 3 bytes; this also ties a size to its own name.
  EXPECT_EQ(probe.packages[3].size, 3);

  // A file past the first 256 names is never progress; one inside them is.
  std::ofstream(steam / "package/pkg_299.zip", std::ios::app) << "more";
  EXPECT_FALSE(SteamLaunchActivityProbe::packageAdvanced(probe.packages,
                                                         SteamLaunchActivityProbe::snapshot(temp.path()).packages));
  // pkg_010 grows from 3 to 7 bytes, and the log below from 8 to 18, so both sources report, the
  // log first.
  std::ofstream(steam / "package/pkg_010.zip", std::ios::app) << "more";
  std::ofstream(steam / "logs/bootstrap_log.txt", std::ios::app) << "Verifying\n";
  const auto later = SteamLaunchActivityProbe::snapshot(temp.path());
  EXPECT_EQ(SteamLaunchActivityProbe::activitySources(std::nullopt, std::nullopt, probe, later),
            (std::vector<SteamLaunchActivitySource>{SteamLaunchActivitySource::updaterLog,
                                                    SteamLaunchActivitySource::updaterPackage}));
  // A folder where the log should be is no log.
  fs::remove(steam / "logs/bootstrap_log.txt");
  // The file had to be removed first, because a folder cannot be created under a name a file still
  // holds.
  fs::create_directories(steam / "logs/bootstrap_log.txt");
  EXPECT_FALSE(SteamLaunchActivityProbe::snapshot(temp.path()).bootstrapLog);
}
