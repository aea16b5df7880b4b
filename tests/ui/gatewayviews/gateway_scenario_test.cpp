// The gateway's scenario and primary action: both ordered tables with the edges they
// decide between, the predicates they share and the Home item's dot.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/gateway/SteamGatewayViewModel.h"

namespace kelmar::ui {
namespace {

using core::SteamGatewaySteamState;
using CheckState = baseline::SteamBaselineRuntimeDoctorCheckState;
using Kind = SteamGatewayPrimaryAction::Kind;
using S = SteamGatewayScenario;

// The rows vary only the id and the state. The title repeats the id and the value is fixed text.
baseline::SteamBaselineRuntimeDoctorCheck check(std::string id, CheckState state) {
  baseline::SteamBaselineRuntimeDoctorCheck value;
  value.id = std::move(id);
  // Copied from value.id because the parameter was moved from on the line above and its content
  // can no longer be relied on.
  value.title = value.id;
  value.value = "v";
  value.state = state;
  return value;
}

baseline::SteamBaselineRuntime runtime() {
  return baseline::SteamBaselineRuntime("/rt", "/rt/wine/bin/wine", "/rt/external/D3DMetal.framework/D3DMetal", "/rt/gst");
}

// Reports read, runtime present, nothing failed, Apple graphics at the minimum.
SteamGatewayViewModel readyValue() {
  // The Steam state, the failure message and appleGraphicsMinimumSatisfied are not set here, so
  // the ready baseline rests on the view model's own defaults for them. A changed default shows up
  // first in the "ready" row.
  SteamGatewayViewModel value;
  value.runtimeReportsHydrated = true;
  value.steamBaselineRuntime = runtime();
  // Rows reach these checks by position: index 0 is rosetta and index 1 is wine. Keep this order
  // and append new checks after them, or the rows will fail the wrong check.
  value.steamBaselineDoctorReport.checks = {check("rosetta", CheckState::ok), check("wine", CheckState::ok)};
  return value;
}

// Only the component source is filled. Its presence is what turns the expected action from
// setUpApple into prepare in the two rows with a failed overlay.
host::ExternalSteamRuntimeReport gptkFound() {
  host::ExternalSteamRuntimeReport report;
  report.gptkComponentSource = host::ExternalGPTKComponentSource{"/Volumes/GPTK/redist", "/d3d", "/shared", "2.0"};
  return report;
}

// The numbers are the same for each caller, so in the three preparing rows only the message can
// decide between "Checking…" and "Preparing…".
SteamGatewayRuntimeOperation preparing(std::string message) {
  return SteamGatewayRuntimeOperation::preparing({3, 5, std::move(message)});
}

struct Row {
  std::string name;
  // Applied to a fresh ready value. It takes a reference so that a row can adjust single fields or
  // replace the whole value.
  std::function<void(SteamGatewayViewModel&)> change;
  S scenario;
  Kind action;
  std::string waitingText;  // waiting only
};

// Built once on the first call and kept until the program ends, so the returned reference stays
// valid.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {"ready", [](auto&) {}, S::ready, Kind::launch, ""},
      {"rosetta missing while unverified",
       [](auto& v) {
         // The scenario and the action rank their conditions differently: the missing Rosetta
         // names the scenario, yet the unverified Steam state still makes the action stop.
         v.steamBaselineDoctorReport.checks[0].state = CheckState::failure;
         v.steamState = SteamGatewaySteamState::unverified;
       },
       S::rosettaMissing, Kind::stop, ""},
      {"rosetta missing while running without a failure",
       [](auto& v) {
         v.steamBaselineDoctorReport.checks[0].state = CheckState::failure;
         // Unlike unverified, plain running does not win over the missing Rosetta, so the action
         // is installRosetta and not stop.
         v.steamState = SteamGatewaySteamState::running;
       },
       S::rosettaMissing, Kind::installRosetta, ""},
      {"rosetta warning is not missing", [](auto& v) { v.steamBaselineDoctorReport.checks[0].state = CheckState::warning; },
       S::ready, Kind::launch, ""},
      {"running with a failure",
       [](auto& v) {
         v.steamState = SteamGatewaySteamState::running;
         // The failure decides the scenario, but Steam still runs, so the action is stop. The next
         // row has the same failure with Steam stopped and gets retry.
         v.failureMessage = "Steam failed";
       },
       S::needsAttention, Kind::stop, ""},
      {"stopped with a failure", [](auto& v) { v.failureMessage = "Steam failed"; }, S::needsAttention, Kind::retry, ""},
      {"unverified", [](auto& v) { v.steamState = SteamGatewaySteamState::unverified; }, S::needsAttention, Kind::stop, ""},
      {"launching", [](auto& v) { v.steamState = SteamGatewaySteamState::launching; }, S::launching, Kind::waiting,
       "Starting…"},
      {"running", [](auto& v) { v.steamState = SteamGatewaySteamState::running; }, S::running, Kind::stop, ""},
      {"stopping", [](auto& v) { v.steamState = SteamGatewaySteamState::stopping; }, S::stopping, Kind::waiting,
       "Stopping…"},
      {"preparing, syncing the container", [](auto& v) { v.runtimeOperation = preparing("Syncing Steam container"); },
       S::preparing, Kind::waiting, "Checking…"},
      {"preparing, finalizing", [](auto& v) { v.runtimeOperation = preparing("Finalizing setup"); }, S::preparing,
       Kind::waiting, "Checking…"},
      {"preparing, any other step", [](auto& v) { v.runtimeOperation = preparing("Installing Steam runtime"); },
       S::preparing, Kind::waiting, "Preparing…"},
      {"a mutation that blocks launching", [](auto& v) { v.runtimeMutationIsActive = true; }, S::ready, Kind::waiting,
       "Preparing…"},
      {"not hydrated, nothing remembered",
       [](auto& v) {
         // Throws away the ready baseline, including its hydrated flag, runtime and checks. The
         // rows below that start this way then add only what they need.
         v = SteamGatewayViewModel{};
       },
       S::checkingSetup, Kind::waiting, "Checking…"},
      {"not hydrated, ready remembered",
       [](auto& v) {
         v = SteamGatewayViewModel{};
         // The remembered flag alone is enough for ready and launch, before any report has been
         // read.
         v.cachedRuntimeReady = true;
       },
       S::ready, Kind::launch, ""},
      {"not hydrated, needs prepare remembered",
       [](auto& v) {
         v = SteamGatewayViewModel{};
         v.cachedRuntimeNeedsPrepare = true;
       },
       S::firstRun, Kind::prepare, ""},
      {"not hydrated, needs prepare, overlay failed, no Apple components",
       [](auto& v) {
         v = SteamGatewayViewModel{};
         v.cachedRuntimeNeedsPrepare = true;
         // Checks count before hydration too: this failure changes the previous row's prepare into
         // setUpApple, while the scenario stays firstRun.
         v.steamBaselineDoctorReport.checks = {check("d3dmetal-overlay", CheckState::failure)};
       },
       S::firstRun, Kind::setUpApple, ""},
      {"below the Apple minimum with a chosen path",
       [](auto& v) {
         v.appleGraphicsMinimumSatisfied = false;
         // The path changes only the scenario. Without it the next row gives firstRun, and both
         // rows keep setUpApple.
         v.selectedGPTKAppPath = "/Applications/Game Porting Toolkit.app";
       },
       S::needsApple, Kind::setUpApple, ""},
      {"below the Apple minimum without a path", [](auto& v) { v.appleGraphicsMinimumSatisfied = false; }, S::firstRun,
       Kind::setUpApple, ""},
      {"no runtime yet, toolkit found",
       [](auto& v) {
         v.steamBaselineRuntime.reset();
         v.externalReport = gptkFound();
       },
       S::firstRun, Kind::prepare, ""},
      {"overlay failed without Apple components",
       [](auto& v) { v.steamBaselineDoctorReport.checks.push_back(check("d3dmetal-overlay", CheckState::failure)); },
       S::firstRun, Kind::setUpApple, ""},
      {"overlay failed with Apple components",
       [](auto& v) {
         v.steamBaselineDoctorReport.checks.push_back(check("d3dmetal-overlay", CheckState::failure));
         // With the components at hand the failed overlay can be repaired by preparing, so the
         // action differs from the row above.
         v.externalReport = gptkFound();
       },
       S::firstRun, Kind::prepare, ""},
      {"other failed check, repairable",
       [](auto& v) { v.steamBaselineDoctorReport.checks[1].state = CheckState::failure; }, S::firstRun, Kind::prepare,
       ""},
      {"importing Apple graphics",
       [](auto& v) {
         v.steamBaselineRuntime.reset();
         v.externalReport = gptkFound();
         // The same setup without this flag gives prepare in the "no runtime yet, toolkit found"
         // row. A running import holds the action at setUpApple.
         v.isImportingAppleGraphicsSupport = true;
       },
       S::firstRun, Kind::setUpApple, ""},
  };
  return table;
}

TEST(GatewayScenario, ScenarioAndPrimaryActionFollowTheirTables) {
  for (const Row& row : rows()) {
    // Made anew for each row, so no change leaks into the next and the order of the rows does not
    // matter.
    SteamGatewayViewModel value = readyValue();
    row.change(value);
    EXPECT_EQ(value.scenario(), row.scenario) << row.name;
    const SteamGatewayPrimaryAction action = value.primaryAction();
    EXPECT_EQ(action.kind, row.action) << row.name;
    // For other kinds the row's empty text is not compared, so it says nothing about what
    // waitingText holds there.
    if (row.action == Kind::waiting) { EXPECT_EQ(action.waitingText, row.waitingText) << row.name; }
  }
}

TEST(GatewayScenario, AnEmptyPathCountsAsNoneOnlyWhenTheContainerDropsIt) {
  // The container hands an empty stored path on as none; the value itself takes any text.
  SteamGatewayViewModel value = readyValue();
  value.appleGraphicsMinimumSatisfied = false;
  EXPECT_EQ(value.scenario(), S::firstRun);
  value.selectedGPTKAppPath = "/Applications/Game Porting Toolkit.app";
  // Read from the same object after one field changed, so the scenario has to follow the current
  // fields and not an earlier answer.
  EXPECT_EQ(value.scenario(), S::needsApple);
}

TEST(GatewayScenario, ImportingBlocksPreparingAndComponentReadiness) {
  SteamGatewayViewModel value = readyValue();
  value.externalReport = gptkFound();
  // Both hold before the import starts, which ties the two false results below to the import flag
  // alone.
  EXPECT_TRUE(value.componentReady());
  EXPECT_TRUE(value.canPrepareRuntime());
  value.isImportingAppleGraphicsSupport = true;
  EXPECT_FALSE(value.componentReady());
  EXPECT_FALSE(value.canPrepareRuntime());
}

TEST(GatewayScenario, HomeDotOnlyWhileRunning) {
  for (const auto state : {SteamGatewaySteamState::stopped, SteamGatewaySteamState::launching,
                           SteamGatewaySteamState::running, SteamGatewaySteamState::stopping,
                           SteamGatewaySteamState::unverified}) {
    SteamGatewayViewModel value = readyValue();
    value.steamState = state;
    if (state == SteamGatewaySteamState::running) {
      EXPECT_EQ(value.homeSidebarDot(), SteamGatewayDot::ok);
    } else {
      // No dot at all is expected, not one of another kind. The number tells which state failed,
      // since all of them share this line.
      EXPECT_EQ(value.homeSidebarDot(), std::nullopt) << int(state);
    }
  }
}

}  // namespace
}  // namespace kelmar::ui
