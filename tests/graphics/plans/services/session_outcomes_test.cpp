// The session judgements the plans and the WineMetalGL recovery read: backend
// evidence, backend success and WineMetalGL start-up failure.
#include <gtest/gtest.h>

#include "graphics/plans/GraphicsBackendPlanStore.h"
#include "graphics/plans/services/GraphicsBackendPlanServices.h"
#include "graphics/plans/GraphicsBackendSessionOutcomes.h"
#include "history/LocalCompatibilityRunSessionGrouper.h"
#include "history/RunRecordFixtures.h"

namespace kelmar::graphics::plans {
namespace {

namespace Store = GraphicsBackendPlanStore;
namespace Grouper = history::LocalCompatibilityRunSessionGrouper;
using history::LocalCompatibilityBackend;
using history::testing::RecordBuilder;
using history::testing::t;

// Keeps the order of the records, so the comparisons below check order as well as membership.
std::vector<std::string> ids(const std::vector<history::LocalCompatibilityRunRecord>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record.id);
  return out;
}

TEST(BackendEvidence, MetalFXRunsOnTranslatingBackendsAndLaunchersOfSubstitutedGamesAreLeftOut) {
  // The first three records have MetalFX on and are dropped: d3dMetal, dxmt and the one that sets
  // no backend. MetalFX on dxvk is kept, and so is dxmt with MetalFX off, so neither the flag nor
  // the backend is enough by itself to exclude a run.
  const std::vector<history::LocalCompatibilityRunRecord> records = {
      RecordBuilder("d3dmetal-metalfx", 1, t(0)).backend(LocalCompatibilityBackend::d3DMetal).set("metalFX", true),
      RecordBuilder("dxmt-metalfx", 1, t(1)).backend(LocalCompatibilityBackend::dxmt).set("metalFX", true),
      RecordBuilder("builtin-metalfx", 1, t(2)).set("metalFX", true),
      RecordBuilder("dxvk-metalfx", 1, t(3)).backend(LocalCompatibilityBackend::dxvk).set("metalFX", true),
      RecordBuilder("dxmt-plain", 1, t(4)).backend(LocalCompatibilityBackend::dxmt).set("metalFX", false),
      RecordBuilder("launcher", 1, t(5)).executable("Launcher.exe", "C:\\Launchers\\Launcher.exe"),
      RecordBuilder("mixed-case", 1, t(6)).executable("game.exe", "C:/Program Files (x86)/Steam/SteamApps/Common/Game/game.exe"),
  };
  GraphicsBackendPlan plan;
  EXPECT_EQ(ids(Store::backendEvidence(records, plan)),
            (std::vector<std::string>{"dxvk-metalfx", "dxmt-plain", "launcher", "mixed-case"}));
  // With substitution on, only the launcher goes, as its path lies outside steamapps/common. The
  // mixed-case record must stay although its path uses other capitals and forward slashes.
  plan.substitutesGameExecutable = true;
  EXPECT_EQ(ids(Store::backendEvidence(records, plan)), (std::vector<std::string>{"dxvk-metalfx", "dxmt-plain", "mixed-case"}));
}

TEST(BackendSessionSuccess, NeedsACleanConfirmedRunWithAKnownWindowState) {
  auto run = [](RecordBuilder builder) { return Grouper::session({builder.build()}); };
  // The baseline for most cases: 40 seconds, exit code 0, no window evidence. The builder's
  // setters change it in place, so each case alters a copy made with RecordBuilder(clean).
  const auto clean = RecordBuilder("a", 1, t(0)).backend(LocalCompatibilityBackend::wineMetalGL).ran(40).exit(0);
  struct Case {
    const char* name;
    history::LocalCompatibilityRunSession session;
    bool success;
  };
  // A run known to show no window fails after 5 seconds but passes after 40. Missing window
  // evidence is accepted for a single record, yet fails when one record of the session says false
  // and the other says nothing. DXMT needs an explicit backendInitializationFailed of false, while
  // WineMetalGL passes without it.
  const std::vector<Case> cases = {
      {"clean with a window", run(RecordBuilder(clean).evidence({{"showedWindow", true}})), true},
      {"clean without window evidence", run(clean), true},
      {"no exit code", run(RecordBuilder("a", 1, t(0)).backend(LocalCompatibilityBackend::wineMetalGL).ran(40)), false},
      {"a crash", run(RecordBuilder(clean).exit(-5)), false},
      {"a quiet exit", run(RecordBuilder(clean).ran(5).evidence({{"showedWindow", false}})), false},
      {"no window in a long run", run(RecordBuilder(clean).evidence({{"showedWindow", false}})), true},
      {"window partly unknown",
       Grouper::session({RecordBuilder(clean).pid(1).evidence({{"showedWindow", false}}).build(),
                         RecordBuilder("b", 1, t(1)).backend(LocalCompatibilityBackend::wineMetalGL).pid(2).ran(10).exit(0).build()}),
       false},
      {"DXMT unconfirmed", run(RecordBuilder(clean).backend(LocalCompatibilityBackend::dxmt)), false},
      {"DXMT confirmed",
       run(RecordBuilder(clean).backend(LocalCompatibilityBackend::dxmt).evidence({{"backendInitializationFailed", false}})), true},
  };
  // The expectation does not stop the loop, so one run reports every failing case, each by its
  // name.
  for (const auto& c : cases) EXPECT_EQ(Store::isSuccessfulBackendSession(c.session), c.success) << c.name;
}

TEST(WineMetalGLStartupFailure, StrongAndWeakEvidence) {
  // An empty exit leaves the code unset on the record, which is a different input from exit code
  // 0; both are tested below.
  auto run = [](double seconds, std::optional<int> exit) {
    RecordBuilder builder("a", 1, t(0));
    builder.backend(LocalCompatibilityBackend::wineMetalGL).ran(seconds);
    if (exit) builder.exit(*exit);
    return Grouper::session({builder.build()});
  };
  EXPECT_TRUE(Store::isWineMetalGLStartupFailure(run(100, -5), false));   // a backend failure
  // The same run as on the next line, where only the flag differs. The flag decides whether a
  // short run with a nonzero exit code is enough, while the -5 exit above counts without it.
  EXPECT_FALSE(Store::isWineMetalGLStartupFailure(run(5, 1), false));     // weak evidence only
  EXPECT_TRUE(Store::isWineMetalGLStartupFailure(run(5, 1), true));
  // Together with the 61-second case this fixes the time limit for weak evidence: 60 seconds is
  // still inside, 61 is not.
  EXPECT_TRUE(Store::isWineMetalGLStartupFailure(run(60, -1), true));
  EXPECT_FALSE(Store::isWineMetalGLStartupFailure(run(61, 1), true));
  EXPECT_FALSE(Store::isWineMetalGLStartupFailure(run(5, 0), true));
  EXPECT_FALSE(Store::isWineMetalGLStartupFailure(run(5, std::nullopt), true));
  EXPECT_FALSE(Store::isWineMetalGLStartupFailure(
      Grouper::session({RecordBuilder("a", 1, t(0)).ran(5).exit(1).set("steamRelaunchRequested", true).build()}), true));
}

TEST(StandardPlanServices, GroupSessionsAndFilterEvidence) {
  const auto services = Store::standardServices();
  GraphicsBackendPlan plan;
  // Needed for the launcher to be left out; with the default plan it would count as evidence, as
  // the first test shows.
  plan.substitutesGameExecutable = true;
  const std::vector<history::LocalCompatibilityRunRecord> records = {
      RecordBuilder("game", 1, t(0)).pid(1).ran(5),
      RecordBuilder("launcher", 1, t(1)).pid(2).executable("Launcher.exe", "C:\\Launchers\\Launcher.exe").ran(1)};
  EXPECT_EQ(ids(services.backendEvidence(records, plan)), (std::vector<std::string>{"game"}));
  // Grouping gets the unfiltered records, so the launcher that was just left out of the evidence
  // still belongs to the game's session, giving one session with two records.
  const auto sessions = services.sessions(records);
  // Must stop the test on failure, because calling front on an empty vector is undefined.
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions.front().records.size(), 2u);
}

}  // namespace
}  // namespace kelmar::graphics::plans
