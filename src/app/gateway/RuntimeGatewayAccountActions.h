#pragma once
// The notice the account card shows after an account action (a verification mail sent
// or refused, a sign-out that could not be recorded).
#include <string_view>

#include "ui/presentation/GatewayRecords.h"

namespace kelmar::app::gateway {

// A notice with a fresh id, its title and message looked up in the chosen language now.
ui::RuntimeAccountActionNotice accountActionNotice(std::string_view titleKey, std::string_view messageKey);

}  // namespace kelmar::app::gateway
