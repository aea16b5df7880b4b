#pragma once
// The anti-cheat and protection component names: one case-insensitive expression made
// of every provider's name patterns, for the walks and watchers that spot component
// files. Thread-safe; the expression is built once, on first use.
#include <array>
#include <string>
#include <string_view>

namespace kelmar::outcomes::AntiCheatDetector {

// The providers' name patterns, providers and their patterns in table order, exactly
// as regular-expression texts.
const std::array<std::string_view, 40>& componentNamePatterns();

// The patterns joined with "|".
const std::string& componentNameExpressionText();

// A match of the expression anywhere in `name` (UTF-8). Never throws.
bool isComponentName(std::string_view name);

}  // namespace kelmar::outcomes::AntiCheatDetector
