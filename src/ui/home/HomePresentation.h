#pragma once
// The Home page's decisions: what the setup flow shows, the hero's texts, the ring, the
// launch stage, the card's action and the layout key, all pure functions of one value
// of inputs that the gateway fills. Free of Qt, so the gateway's binding and the view
// model share them.
#include <optional>
#include <string>
#include <vector>

#include "host/AppleGraphicsSupport.h"
#include "steam/SteamProcessMonitorSnapshots.h"
#include "ui/design/KelmarTolms.h"
#include "ui/presentation/GatewayRecords.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::ui {

// Everything the Home page's rules read.
struct HomeScreenInputs {
  SteamGatewayScenario scenario = SteamGatewayScenario::checkingSetup;
  SteamGatewayPrimaryAction primaryAction = SteamGatewayPrimaryAction::waiting("");
  bool componentReady = false;
  bool runtimeReady = false;
  bool isSteamInstalled = false;
  bool runtimeNeedsPrepare = false;
  bool canPrepareRuntime = false;
  SteamLaunchStatus launchStatus = SteamLaunchStatus::idle();
  std::optional<steam::SteamProcessSnapshot> processSnapshot;
  bool hasPendingFailureReport = false;
  bool hasPendingSessionScopedReport = false;
  SteamGatewayRuntimeOperation runtimeOperation = SteamGatewayRuntimeOperation::idle();
  host::AppleGraphicsSupportState appleGraphicsSupportState{host::AppleGraphicsSupportCase::Missing{}};
  bool isUpdatingAppleGraphicsSupport = false;
  bool runtimeReportsHydrated = false;
  std::optional<std::string> failureMessage;
  // Page state: an Apple graphics import has just made the Apple step ready.
  bool appleJustBecameReady = false;
  // The page's recent games, most recent first: the names, for the sub-headline and
  // the layout key.
  std::vector<std::string> recentGameNames;
  bool reduceMotion = false;

  bool operator==(const HomeScreenInputs&) const = default;
};

// A step of the setup stepper.
enum class HomeSetupStepState { done, current, waiting };

// The transition of sections that come and go.
struct HomeSectionTransition {
  bool moves = true;         // fade combined with a move by (0, offsetY)
  double offsetY = -6;       // points
  double fadeSeconds = 0.2;  // the fade's ease-in-out when it does not move
};

namespace HomePresentation {

bool isPreparing(const HomeScreenInputs& in);
bool appleStepReady(const HomeScreenInputs& in);
bool setupIsComplete(const HomeScreenInputs& in);
bool showsSetupFlow(const HomeScreenInputs& in);
bool showsSetupSkeleton(const HomeScreenInputs& in);
bool showsSetupCard(const HomeScreenInputs& in);
bool showsEjectNotice(const HomeScreenInputs& in);
bool showsPreparationTrack(const HomeScreenInputs& in);
bool showsAppleGraphicsUpdate(const HomeScreenInputs& in);
bool showsPendingSteamSessionReport(const HomeScreenInputs& in);
// Looked-up texts.
std::string heroStatusTitle(const HomeScreenInputs& in);
std::string heroHeadline(const HomeScreenInputs& in);
std::string heroSubhead(const HomeScreenInputs& in, const std::optional<std::string>& lastPlayed);
// The sub-headline with the most recent game's name, as the page shows it.
std::string heroSubhead(const HomeScreenInputs& in);
bool isRunningWithoutVisibleWindow(const HomeScreenInputs& in);
int launchStage(const HomeScreenInputs& in);
int launchRingProgress(steam::SteamLaunchPhase phase);
TolmRingState ringState(const HomeScreenInputs& in);
// The card's button; while Steam is launching it stops the launch, so a start that
// never shows a window (whose wait has no time limit) is never left without a way out.
SteamGatewayPrimaryAction steamCardPrimaryAction(const HomeScreenInputs& in);
// Whether a press of the card's button stops the launch under way.
bool primaryPressStopsLaunch(const HomeScreenInputs& in);
bool showsHeroPrimaryButton(const HomeScreenInputs& in);
// Whether a press of the card's button runs the gateway's primary action.
bool primaryPressRunsAction(const HomeScreenInputs& in);
HomeSetupStepState runtimeStepState(const HomeScreenInputs& in);
HomeSectionTransition sectionTransition(const HomeScreenInputs& in);
// The preparation's stage (0 to 3), or -1 while idle.
int preparationStage(const HomeScreenInputs& in);
std::string layoutKey(const HomeScreenInputs& in);
// The case's name as the rules write it ("firstRun").
std::string_view scenarioName(SteamGatewayScenario scenario);

}  // namespace HomePresentation
}  // namespace kelmar::ui
