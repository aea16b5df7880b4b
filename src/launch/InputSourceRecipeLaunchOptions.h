#pragma once
// Which launch options a recipe may put behind the launch wrapper: the user's own
// options follow the wrapper's line unquoted, so only plain flags and values pass.
#include <optional>
#include <string>

namespace kelmar::launch::InputSourceRecipeLaunchOptions {

// True for absent or empty text; false unless every character is a letter, a digit,
// one of . _ : = + - or a blank or tab; false when the text names one of the system's
// own "--kelmar-" arguments in any letter case. Pure.
bool accepts(const std::optional<std::string>& launchOptions);

}  // namespace kelmar::launch::InputSourceRecipeLaunchOptions
