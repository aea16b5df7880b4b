// The advisory queue: sessions and their library baseline, which candidates qualify,
// de-duplication by id, promotion and acknowledgement, the session notices that may be
// shown again in a new session, reconciliation, and the failure scans' identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/compatibility/CompatibilityRecipeAdvisoryState.h"

namespace kelmar::app::compatibility {
namespace {

using Kind = CompatibilityRecipeAdvisory::Kind;
using Candidates = std::vector<CompatibilityRecipeAdvisoryCandidate>;
using core::SteamGatewaySteamState;

// Works on the advisory queue as a plain value, with no model, panel or threads. A session is
// begun under a given id, a first library registration fixes its baseline and later ones add the
// games that appeared since. The present calls then filter and de-duplicate candidates: the first
// accepted one becomes current, the others wait, and each acknowledgement promotes the next. The
// table from entryPoints() lets the per-kind tests run the same steps on each present call. The
// last test is separate and checks when a failure scan's stored session ids still match the live
// ones.
const std::string kSession = "5A1B0C6E-0000-4000-8000-000000000001";
const std::string kOther = "5A1B0C6E-0000-4000-8000-000000000002";

CompatibilityRecipeAdvisoryCandidate game(uint64_t appID, std::string name = "Game") {
  return {appID, std::move(name), "", false};
}

// Gives nullopt for an empty queue, so that a check against an expected id fails cleanly instead
// of reading a missing advisory.
std::optional<std::string> currentID(const CompatibilityRecipeAdvisoryState& queue) {
  if (!queue.current()) return std::nullopt;
  return queue.current()->id();
}

// A session whose baseline is {10, 20} and which later saw `installed` appear.
CompatibilityRecipeAdvisoryState sessionWithInstalls(const std::set<uint64_t>& installed) {
  CompatibilityRecipeAdvisoryState queue;
  queue.beginSteamSession(kSession);
  queue.registerLibrary({10, 20}, kSession);
  // A registration is a whole snapshot of the library, so the later one repeats the baseline. With
  // an empty `installed` both snapshots are equal and nothing qualifies for the install kinds,
  // while the unfiltered kinds work as usual.
  std::set<uint64_t> later{10, 20};
  later.insert(installed.begin(), installed.end());
  queue.registerLibrary(later, kSession);
  return queue;
}

// Every entry point, by the kind it queues.
using EntryPoint = std::function<void(CompatibilityRecipeAdvisoryState&, const Candidates&, const std::string&)>;
struct Entry {
  Kind kind;
  EntryPoint call;
  // True for the kinds that accept only games that appeared after the baseline; the others accept
  // any app id.
  bool onlyInstalledDuringSession;
};
const std::vector<Entry>& entryPoints() {
  using S = CompatibilityRecipeAdvisoryState;
  // Built once and returned by reference, so a reference to one entry stays valid after the call.
  // A kind left out of this table is not covered by the tests that loop over it.
  static const std::vector<Entry> entries{
      {Kind::installDetected, [](S& q, const Candidates& c, const std::string& s) { q.presentInstallAdvisory(c, s); }, true},
      {Kind::protectedGameDetected,
       [](S& q, const Candidates& c, const std::string& s) { q.presentProtectedGameAdvisory(c, s); }, true},
      {Kind::launchFailed, [](S& q, const Candidates& c, const std::string& s) { q.presentLaunchFailureAdvisory(c, s); },
       false},
      {Kind::inputSourceRetry,
       [](S& q, const Candidates& c, const std::string& s) { q.presentInputSourceRetryAdvisory(c, s); }, false},
      {Kind::runtimeLaunchFailed,
       [](S& q, const Candidates& c, const std::string& s) { q.presentRuntimeLaunchFailureAdvisory(c, s); }, false},
      {Kind::graphicsBackendChanged,
       [](S& q, const Candidates& c, const std::string& s) { q.presentGraphicsBackendChangedAdvisory(c, s); }, false},
      {Kind::rosettaCpuFidelityLost,
       [](S& q, const Candidates& c, const std::string& s) { q.presentRosettaCpuFidelityLostAdvisory(c, s); }, false},
      {Kind::wineMetalGLRecoveryRetry,
       [](S& q, const Candidates& c, const std::string& s) {
         // This call takes one candidate at a time; the loop gives it the same shape as the
         // others.
         for (const auto& candidate : c) q.presentWineMetalGLRecoveryAdvisory(candidate, s);
       },
       false},
  };
  return entries;
}

TEST(AdvisoryQueue, EveryEntryPointQueuesItsKindOnlyForTheActiveSession) {
  for (const Entry& entry : entryPoints()) {
    SCOPED_TRACE(std::string(ui::rawValue(entry.kind)));
    // Another session's id, or no session at all, leaves the whole value unchanged.
    CompatibilityRecipeAdvisoryState queue = sessionWithInstalls({30});
    // A full copy compared with == also catches changes that current() would not show, such as an
    // id wrongly marked as handled.
    const CompatibilityRecipeAdvisoryState before = queue;
    entry.call(queue, {game(30)}, kOther);
    EXPECT_EQ(queue, before);
    CompatibilityRecipeAdvisoryState none;
    entry.call(none, {game(30)}, kSession);
    EXPECT_EQ(none, CompatibilityRecipeAdvisoryState());

    // The same app id was refused under kOther just before. That it is queued now shows that a
    // refused call leaves no trace that would block it.
    entry.call(queue, {game(30, "Portal")}, kSession);
    ASSERT_TRUE(queue.current());
    EXPECT_EQ(queue.current()->kind, entry.kind);
    EXPECT_EQ(queue.current()->appID, 30u);
    EXPECT_EQ(queue.current()->gameName, "Portal");
    EXPECT_EQ(queue.current()->id(), std::string(ui::rawValue(entry.kind)) + "-30");

    // A game of the baseline qualifies only for the unfiltered kinds.
    queue.acknowledgeCurrent();
    // 10 is in the baseline {10, 20}. It is also a new id for each kind, so only the install
    // filter can keep it out.
    entry.call(queue, {game(10)}, kSession);
    EXPECT_EQ(queue.current().has_value(), !entry.onlyInstalledDuringSession);
  }
}

TEST(AdvisoryQueue, NothingQualifiesForInstallAdvisoriesBeforeTheSecondRegistration) {
  CompatibilityRecipeAdvisoryState queue;
  queue.beginSteamSession(kSession);
  queue.registerLibrary({10, 20}, kSession);
  // The one snapshot so far is the baseline. 10 and 20 belong to it, and 30 has been in no
  // snapshot at all; a game must turn up in a later registration before it counts as installed
  // during the session.
  queue.presentInstallAdvisory({game(10), game(20), game(30)}, kSession);
  queue.presentProtectedGameAdvisory({game(30)}, kSession);
  EXPECT_EQ(queue.current(), std::nullopt);
}

TEST(AdvisoryQueue, TheBaselineIsTheFirstRegistrationAndInstalledGamesOnlyAccumulate) {
  CompatibilityRecipeAdvisoryState queue;
  queue.beginSteamSession(kSession);
  EXPECT_FALSE(queue.isLibraryBaselineReady());
  queue.registerLibrary({10, 20}, kOther);
  EXPECT_FALSE(queue.isLibraryBaselineReady()) << "another session's snapshot is dropped";
  queue.registerLibrary({10, 20}, kSession);
  queue.registerLibrary({10, 20, 30}, kSession);
  // This snapshot lacks both 20 and 30. The baseline still keeps 20, and 30 still counts as
  // installed during the session.
  queue.registerLibrary({10, 40}, kSession);
  EXPECT_EQ(queue.libraryBaseline(), (std::set<uint64_t>{10, 20}));
  // 30 and 40 were installed during the session, 30 although it left the last snapshot.
  queue.presentInstallAdvisory({game(40), game(30), game(20)}, kSession);
  // The order comes from the candidate list, 40 before 30, not from the app ids or from when the
  // games were installed.
  EXPECT_EQ(currentID(queue), "installDetected-40");
  queue.acknowledgeCurrent();
  EXPECT_EQ(currentID(queue), "installDetected-30");
  queue.acknowledgeCurrent();
  EXPECT_EQ(queue.current(), std::nullopt) << "20 belongs to the baseline";
}

TEST(AdvisoryQueue, OneAdvisoryPerIdWhetherWaitingShownOrAcknowledged) {
  CompatibilityRecipeAdvisoryState queue = sessionWithInstalls({});
  // The first call makes 7 current and leaves 8 waiting; the second 7 has the same id despite its
  // other name. The next call adds nothing, since 8 is waiting and 7 is on screen.
  queue.presentLaunchFailureAdvisory({game(7), game(7, "Other name"), game(8)}, kSession);
  queue.presentLaunchFailureAdvisory({game(8), game(7)}, kSession);
  EXPECT_EQ(currentID(queue), "launchFailed-7");
  EXPECT_EQ(queue.current()->gameName, "Game") << "the first candidate of an id wins";
  queue.acknowledgeCurrent();
  EXPECT_EQ(currentID(queue), "launchFailed-8");
  queue.acknowledgeCurrent();
  EXPECT_EQ(queue.current(), std::nullopt) << "8 was queued once";
  queue.presentLaunchFailureAdvisory({game(7)}, kSession);
  EXPECT_EQ(queue.current(), std::nullopt) << "shown and acknowledged in this session";
  // Another kind for the same game is another advisory.
  queue.presentGraphicsBackendChangedAdvisory({game(7)}, kSession);
  EXPECT_EQ(currentID(queue), "graphicsBackendChanged-7");
}

TEST(AdvisoryQueue, AdvisoriesAreShownOneAtATimeInArrivalOrder) {
  CompatibilityRecipeAdvisoryState queue = sessionWithInstalls({});
  queue.presentGraphicsBackendChangedAdvisory({game(1), game(2), game(3)}, kSession);
  for (const char* expected : {"graphicsBackendChanged-1", "graphicsBackendChanged-2", "graphicsBackendChanged-3"}) {
    EXPECT_EQ(currentID(queue), expected);
    queue.acknowledgeCurrent();
  }
  EXPECT_EQ(queue.current(), std::nullopt);
  // Taken with nothing current, to show that acknowledging an empty queue is harmless and leaves
  // equal state.
  const CompatibilityRecipeAdvisoryState before = queue;
  queue.acknowledgeCurrent();
  EXPECT_EQ(queue, before) << "a fourth acknowledgement changes nothing";
}

TEST(AdvisoryQueue, CandidateFieldsReachTheAdvisoryAndTheWebView2FieldsKeepTheirDefaults) {
  CompatibilityRecipeAdvisoryState queue = sessionWithInstalls({30});
  queue.presentProtectedGameAdvisory({{30, "Shooter", "EasyAntiCheat, BattlEye", true}}, kSession);
  ASSERT_TRUE(queue.current());
  // Starts from a default advisory and sets only what the candidate carries, so comparing the
  // whole value also checks that the remaining fields kept their defaults.
  CompatibilityRecipeAdvisory expected;
  expected.kind = Kind::protectedGameDetected;
  expected.appID = 30;
  expected.gameName = "Shooter";
  expected.protectionLabel = "EasyAntiCheat, BattlEye";
  expected.takesEffectAtNextStart = true;
  EXPECT_EQ(*queue.current(), expected);
}

TEST(AdvisoryQueue, ANewSessionOffersSessionNoticesAgainButNotTheOthers) {
  struct Case {
    Kind kind;
    bool offeredAgain;
  };
  const std::vector<Case> cases{
      {Kind::installDetected, false},       {Kind::launchFailed, false},
      {Kind::protectedGameDetected, false}, {Kind::inputSourceRetry, true},
      {Kind::runtimeLaunchFailed, true},    {Kind::graphicsBackendChanged, true},
      {Kind::wineMetalGLRecoveryRetry, true}, {Kind::rosettaCpuFidelityLost, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ui::rawValue(c.kind)));
    // The result is dereferenced unchecked, so each kind in `cases` must have an entry in
    // entryPoints().
    const Entry& entry = *std::ranges::find(entryPoints(), c.kind, &Entry::kind);
    CompatibilityRecipeAdvisoryState queue = sessionWithInstalls({440});
    entry.call(queue, {game(440)}, kSession);
    ASSERT_TRUE(queue.current());
    queue.acknowledgeCurrent();
    EXPECT_TRUE(queue.hasHandled(c.kind, 440));
    queue.resetSteamSession();
    EXPECT_TRUE(queue.hasHandled(c.kind, 440)) << "ending a session forgets nothing shown";
    // Beginning the new session is the step that forgets the handled notices; the reset before it
    // kept them.
    EXPECT_EQ(queue.beginSteamSession(kOther), kOther);
    EXPECT_EQ(queue.hasHandled(c.kind, 440), !c.offeredAgain);
    // The empty registration is the new baseline, which makes 440 a game installed during this
    // session. Without it the install filter would refuse 440, and the test could not tell that
    // from 440 being remembered as handled.
    queue.registerLibrary({}, kOther);
    queue.registerLibrary({440}, kOther);
    entry.call(queue, {game(440)}, kOther);
    EXPECT_EQ(queue.current().has_value(), c.offeredAgain);
  }
}

// The same Steam session taken on by a model made anew: whatever kind the user
// answered stays answered under the new id; the advisory on screen, unanswered, stays
// current, then what waited follows; the next registration is the new baseline.
TEST(AdvisoryQueue, AContinuedSessionKeepsEveryAnswerAndWhatIsStillToBeAnswered) {
  for (const Entry& entry : entryPoints()) {
    SCOPED_TRACE(std::string(ui::rawValue(entry.kind)));
    CompatibilityRecipeAdvisoryState queue = sessionWithInstalls({440, 550, 660});
    entry.call(queue, {game(440), game(550), game(660)}, kSession);
    ASSERT_TRUE(queue.current());
    queue.acknowledgeCurrent();  // 440 answered, 550 on screen, 660 waiting
    const auto onScreen = currentID(queue);
    ASSERT_TRUE(onScreen);
    EXPECT_EQ(queue.continueSteamSession(kOther), kOther);
    EXPECT_TRUE(queue.isActive(kOther));
    EXPECT_FALSE(queue.isActive(kSession));
    EXPECT_FALSE(queue.isLibraryBaselineReady());
    EXPECT_EQ(currentID(queue), onScreen) << "the unanswered one is still to be answered";
    // Offers the answered game again under the new id. Were it accepted, it would wait behind 660
    // and become current after the last acknowledgement, where the test expects nothing.
    entry.call(queue, {game(440)}, kOther);
    queue.acknowledgeCurrent();
    ASSERT_TRUE(queue.current()) << "the waiting one follows";
    EXPECT_EQ(queue.current()->appID, 660u);
    queue.acknowledgeCurrent();
    EXPECT_EQ(queue.current(), std::nullopt) << "the answered one stays answered";
    // Continuing keeps all handled ids, even for the kinds that a newly begun session would offer
    // again.
    for (const uint64_t appID : {440, 550, 660}) EXPECT_TRUE(queue.hasHandled(entry.kind, appID)) << appID;
  }
}

TEST(AdvisoryQueue, EndingOrBeginningASessionDropsWhatWaitsUnshownSoItMayComeBack) {
  CompatibilityRecipeAdvisoryState queue = sessionWithInstalls({});
  // 1 is promoted to the screen at once and counts as handled from then on, acknowledged or not; 2
  // only waits.
  queue.presentLaunchFailureAdvisory({game(1), game(2)}, kSession);
  queue.resetSteamSession();
  EXPECT_EQ(queue.current(), std::nullopt);
  EXPECT_EQ(queue.steamSessionID(), std::nullopt);
  EXPECT_FALSE(queue.isLibraryBaselineReady());
  EXPECT_TRUE(queue.hasHandled(Kind::launchFailed, 1)) << "it was shown";
  EXPECT_FALSE(queue.hasHandled(Kind::launchFailed, 2)) << "it only waited";
  // Beginning again under the very same id works like any new session: 2 may return, while 1 stays
  // out because a launch failure is not one of the notices a new session repeats.
  queue.beginSteamSession(kSession);
  queue.presentLaunchFailureAdvisory({game(1), game(2)}, kSession);
  EXPECT_EQ(currentID(queue), "launchFailed-2");
}

TEST(AdvisoryQueue, ReconcilingDropsStaleAdvisoriesOfTheGivenKindsOnly) {
  CompatibilityRecipeAdvisoryState queue = sessionWithInstalls({30, 40, 50});
  // After these three calls 30 is on screen, with 40, then the launch failure for 60, then 50
  // waiting behind it.
  queue.presentInstallAdvisory({game(30), game(40)}, kSession);
  queue.presentLaunchFailureAdvisory({game(60)}, kSession);
  queue.presentInstallAdvisory({game(50)}, kSession);
  ASSERT_EQ(currentID(queue), "installDetected-30");
  // Another session's reconcile changes nothing.
  const CompatibilityRecipeAdvisoryState before = queue;
  queue.reconcilePendingCandidates({}, kOther, {Kind::installDetected});
  EXPECT_EQ(queue, before);
  // 30 (on screen) and 40 no longer qualify; 50 still does; the launch failure is
  // another kind and stays.
  queue.reconcilePendingCandidates({game(50)}, kSession, {Kind::installDetected});
  // Removing the advisory on screen promotes the next survivor. 40 is gone, so the launch failure
  // for 60 moves up, and 50 keeps its place after it.
  EXPECT_EQ(currentID(queue), "launchFailed-60");
  EXPECT_TRUE(queue.hasHandled(Kind::installDetected, 30)) << "the one on screen stays handled";
  EXPECT_FALSE(queue.hasHandled(Kind::installDetected, 40));
  queue.acknowledgeCurrent();
  EXPECT_EQ(currentID(queue), "installDetected-50");
  // An empty candidate list removes every advisory of those kinds.
  queue.reconcilePendingCandidates({}, kSession, {Kind::installDetected});
  EXPECT_EQ(queue.current(), std::nullopt);
  // Both games still count as installed during the session, because reconciling touches only
  // advisories. What separates them is that 30 had been shown.
  queue.presentInstallAdvisory({game(30), game(40)}, kSession);
  EXPECT_EQ(currentID(queue), "installDetected-40") << "30 was shown, 40 only waited";
}

// An id counts as a notice when its kind is one that a new session offers again and the rest is an
// app id exactly as id() would write it. So 18446744073709551615, the largest uint64_t, passes and
// one more overflows; "0" passes, but "0440" with its leading zero does not.
TEST(AdvisoryQueue, SessionNoticeIDsAreKnownByTheirKindAndADecimalAppID) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"rosettaCpuFidelityLost-440", true},
      {"graphicsBackendChanged-18446744073709551615", true},
      {"inputSourceRetry-0", true},
      {"runtimeLaunchFailed-7", true},
      {"wineMetalGLRecoveryRetry-7", true},
      {"installDetected-440", false},
      {"launchFailed-440", false},
      {"protectedGameDetected-440", false},
      {"webView2InstallRequired-440", false},
      {"graphicsBackendChanged-abc", false},
      {"graphicsBackendChanged-18446744073709551616", false},
      {"graphicsBackendChanged-0440", false},
      {"graphicsBackendChanged", false},
      {"graphicsBackendChanged-", false},
      {"---", false},
      {"", false},
  };
  for (const auto& [id, notice] : cases) {
    EXPECT_EQ(CompatibilityRecipeAdvisoryState::isSteamSessionNoticeID(id), notice) << id;
  }
}

TEST(FailureScanIdentity, MatchesOnlyTheLiveSessionsWhileSteamRuns) {
  const std::string diagnostics = "D1";
  const CompatibilityRecipeFailureScanIdentity withRecipe{diagnostics, kSession};
  // An identity with no recipe session id; the table below expects it to match the diagnostics
  // session but not a live recipe session.
  const CompatibilityRecipeFailureScanIdentity withoutRecipe{diagnostics, std::nullopt};
  struct Case {
    const char* name;
    CompatibilityRecipeFailureScanIdentity identity;
    std::optional<std::string> currentDiagnostics;
    std::optional<std::string> currentRecipe;
    SteamGatewaySteamState state;
    bool cancelled;
    bool diagnosticsMatch;
    bool recipeMatch;
  };
  // A recipe match needs everything a diagnostics match needs plus the same recipe session, so no
  // row has recipeMatch without diagnosticsMatch. Replacing or ending only the recipe session
  // therefore fails just the second check, while cancellation, another diagnostics session or a
  // Steam state other than running fails both.
  const std::vector<Case> cases{
      {"live", withRecipe, diagnostics, kSession, SteamGatewaySteamState::running, false, true, true},
      {"no recipe session of its own", withoutRecipe, diagnostics, kSession, SteamGatewaySteamState::running, false,
       true, false},
      {"recipe session replaced", withRecipe, diagnostics, kOther, SteamGatewaySteamState::running, false, true, false},
      {"recipe session ended", withRecipe, diagnostics, std::nullopt, SteamGatewaySteamState::running, false, true,
       false},
      {"diagnostics session replaced", withRecipe, "D2", kSession, SteamGatewaySteamState::running, false, false, false},
      {"no diagnostics session", withRecipe, std::nullopt, kSession, SteamGatewaySteamState::running, false, false,
       false},
      {"cancelled", withRecipe, diagnostics, kSession, SteamGatewaySteamState::running, true, false, false},
      {"launching", withRecipe, diagnostics, kSession, SteamGatewaySteamState::launching, false, false, false},
      {"stopping", withRecipe, diagnostics, kSession, SteamGatewaySteamState::stopping, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.identity.matchesDiagnosticsSession(c.currentDiagnostics, c.state, c.cancelled), c.diagnosticsMatch);
    EXPECT_EQ(c.identity.matchesRecipeSession(c.currentDiagnostics, c.currentRecipe, c.state, c.cancelled),
              c.recipeMatch);
  }
}

}  // namespace
}  // namespace kelmar::app::compatibility
