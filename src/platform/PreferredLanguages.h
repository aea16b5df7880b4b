#pragma once
// The user's preferred languages in order, as locale identifiers ("de-DE", "pt-BR").
// On this host they come from LANGUAGE, then LC_ALL, LC_MESSAGES and LANG.
#include <optional>
#include <string>
#include <vector>

namespace kelmar::platform::PreferredLanguages {

std::vector<std::string> current();

// Tests: replace the list (absent restores the environment).
void setForTesting(std::optional<std::vector<std::string>> languages);

}  // namespace kelmar::platform::PreferredLanguages
