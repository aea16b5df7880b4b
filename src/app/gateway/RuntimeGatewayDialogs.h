#pragma once
// What the signed-in window shows from the gateway model's state and what its controls
// call: the confirmation dialogs (each shown while its published flag is set, the flag
// cleared when it closes), the account notice, and the Steam section's controls. The
// views draw these; the model's operations stay where they are.
#include <chrono>
#include <optional>
#include <string>

namespace kelmar::app::gateway {

class RuntimeGatewayModel;
struct RuntimeGatewayState;

enum class GatewayDialogButtonRole { plain, destructive, cancel };

struct GatewayConfirmationDialog {
  std::string message;
  std::optional<std::string> informativeText;
  std::string confirmTitle;
  GatewayDialogButtonRole confirmRole = GatewayDialogButtonRole::plain;
  std::string cancelTitle;
  bool operator==(const GatewayConfirmationDialog&) const = default;
};

struct GatewayNoticeAlert {
  std::string title;
  std::string message;
  std::string dismissTitle;
  bool operator==(const GatewayNoticeAlert&) const = default;
};

namespace RuntimeGatewayDialogs {

enum class Confirmation { keepEnvironment, removeRuntime, removeAppleGraphics, stopSteamForAppleGraphicsUpdate };

// The dialog's texts, looked up now.
GatewayConfirmationDialog dialog(Confirmation confirmation);
// Whether the model asks for it now.
bool isPresented(const RuntimeGatewayState& state, Confirmation confirmation);
// The confirming button: the dialog closes, then its operation runs.
void confirm(RuntimeGatewayModel& model, Confirmation confirmation);
// The other button, or the dialog closed otherwise: it closes and nothing else changes.
void cancel(RuntimeGatewayModel& model, Confirmation confirmation);

// The account notice's alert: title and message looked up by the stored texts (a text
// with no entry is shown as it is), one "OK".
std::optional<GatewayNoticeAlert> accountNotice(const RuntimeGatewayState& state);
void dismissAccountNotice(RuntimeGatewayModel& model);

}  // namespace RuntimeGatewayDialogs

// The Steam section's controls whose operations the model has.
namespace SteamSectionControls {

void startSteam(RuntimeGatewayModel& model);
// The section's refresh hook; whether it acted.
bool refreshSection(RuntimeGatewayModel& model, std::chrono::system_clock::time_point now);
void updateAppleGraphicsSupport(RuntimeGatewayModel& model);
void libraryGameRequestHandled(RuntimeGatewayModel& model);
void runtimeComponentsReset(RuntimeGatewayModel& model);

}  // namespace SteamSectionControls

}  // namespace kelmar::app::gateway
