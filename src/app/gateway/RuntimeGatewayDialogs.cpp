/*
 * Turns the gateway model's published flags and account notice into dialog contents, and turns
 * button presses back into model calls. A Confirmation value is the key throughout: flagOf maps it
 * to a state member, isPresented reads that member, dialog supplies the texts, and confirm or
 * cancel passes the user's choice to the model. Nothing is stored here, so what is shown follows
 * from the state passed in. The Steam section's controls are thin forwards to the model, to one of
 * its state fields or to an optional service hook.
 */
#include "app/gateway/RuntimeGatewayDialogs.h"

#include "app/gateway/RuntimeGatewayModel.h"
#include "core/BottleRebuild.h"
#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::app::gateway {

namespace RuntimeGatewayDialogs {

namespace {

// Returns a pointer to member rather than a value, so one mapping serves both reading, as
// (state.*flag)(), and writing through model.set. A new confirmation needs its case here, in
// dialog and in confirm.
Published<bool> RuntimeGatewayState::*flagOf(Confirmation confirmation) {
  switch (confirmation) {
    case Confirmation::keepEnvironment:
      return &RuntimeGatewayState::keepEnvironmentConfirmation;
    case Confirmation::removeRuntime:
      return &RuntimeGatewayState::removeRuntimeConfirmation;
    case Confirmation::removeAppleGraphics:
      return &RuntimeGatewayState::removeAppleGraphicsConfirmation;
    case Confirmation::stopSteamForAppleGraphicsUpdate:
      return &RuntimeGatewayState::stopSteamForAppleGraphicsUpdateConfirmation;
  }
  // Reached only by a value that names no enumerator. Callers dereference the result unchecked, so
  // it must still be a valid member pointer.
  return &RuntimeGatewayState::keepEnvironmentConfirmation;
}

}  // namespace

GatewayConfirmationDialog dialog(Confirmation confirmation) {
  switch (confirmation) {
    case Confirmation::keepEnvironment:
      // The folder is named also before it exists.
      return {L10n::format("Your current environment will be kept, untouched, in %@. Games, saves and settings in it "
                           "are not moved to the new environment; you will need to sign in to Steam and download your "
                           "games again.",
                           {core::BottleManager::keptEnvironmentsDir().string()}),
              std::nullopt, L10n::tr("Keep Old and Set Up"), GatewayDialogButtonRole::plain, L10n::tr("Cancel")};
    case Confirmation::removeRuntime:
      return {L10n::tr("Kelmar will remove the prepared Windows Steam setup and downloaded runtime components, then "
                       "check and download the current components again."),
              std::nullopt, L10n::tr("Remove and download again"), GatewayDialogButtonRole::destructive,
              L10n::tr("Cancel")};
    case Confirmation::removeAppleGraphics:
      return {L10n::tr("Kelmar will remove Apple graphics support and reset Windows Steam. Your games will not be "
                       "deleted. You can set it up again from Home."),
              std::nullopt, L10n::tr("Remove Apple graphics support"), GatewayDialogButtonRole::destructive,
              L10n::tr("Cancel")};
    case Confirmation::stopSteamForAppleGraphicsUpdate:
      // This case fills informativeText too: a short question as the message, the warning beneath
      // it. The other three leave it absent and say everything in the message.
      return {L10n::tr("Quit Steam and update?"), L10n::tr("Running games will close too. Save your progress first."),
              L10n::tr("Quit and Update"), GatewayDialogButtonRole::plain, L10n::tr("Cancel")};
  }
  return {};
}

bool isPresented(const RuntimeGatewayState& state, Confirmation confirmation) { return (state.*flagOf(confirmation))(); }

void confirm(RuntimeGatewayModel& model, Confirmation confirmation) {
  switch (confirmation) {
    case Confirmation::keepEnvironment:
      // The flag is cleared before the operation starts, so whatever the operation publishes finds
      // this dialog already closed.
      model.set(flagOf(confirmation), false);
      model.rebuildSteamEnvironmentKeepingOld();
      return;
    case Confirmation::removeRuntime:
      model.set(flagOf(confirmation), false);
      model.removeSteamRuntime();
      return;
    case Confirmation::removeAppleGraphics:
      model.set(flagOf(confirmation), false);
      model.removeAppleGraphicsSupport();
      return;
    case Confirmation::stopSteamForAppleGraphicsUpdate:
      // No flag is cleared here: the model gets the answer true, and cancel sends false by the
      // same route.
      model.answerStopSteamForAppleGraphicsUpdate(true);
      return;
  }
}

void cancel(RuntimeGatewayModel& model, Confirmation confirmation) {
  if (confirmation == Confirmation::stopSteamForAppleGraphicsUpdate) {
    model.answerStopSteamForAppleGraphicsUpdate(false);
    return;
  }
  model.set(flagOf(confirmation), false);
}

std::optional<GatewayNoticeAlert> accountNotice(const RuntimeGatewayState& state) {
  const auto& notice = state.accountActionNotice();
  if (!notice) return std::nullopt;
  return GatewayNoticeAlert{notice->title, notice->message, L10n::tr("OK")};
}

void dismissAccountNotice(RuntimeGatewayModel& model) {
  // Storing an empty optional makes the next accountNotice call return nothing, which takes the
  // alert away.
  model.set(&RuntimeGatewayState::accountActionNotice, std::optional<ui::RuntimeAccountActionNotice>());
}

}  // namespace RuntimeGatewayDialogs

namespace SteamSectionControls {

void startSteam(RuntimeGatewayModel& model) { model.launchSteam(); }

bool refreshSection(RuntimeGatewayModel& model, std::chrono::system_clock::time_point now) {
  return model.handleSectionDidChange(now);
}

void updateAppleGraphicsSupport(RuntimeGatewayModel& model) { model.updateAppleGraphicsSupport(); }

void libraryGameRequestHandled(RuntimeGatewayModel& model) {
  model.set(&RuntimeGatewayState::libraryGameRequest, std::optional<uint64_t>());
}

void runtimeComponentsReset(RuntimeGatewayModel& model) {
  // The hook is optional; when none is installed the reset passes without effect.
  if (model.services().onRuntimeComponentsReset) model.services().onRuntimeComponentsReset();
}

}  // namespace SteamSectionControls

}  // namespace kelmar::app::gateway
