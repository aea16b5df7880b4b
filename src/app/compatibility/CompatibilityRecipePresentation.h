#pragma once
// A game's recipe standing as the library shows it: whether the recipe is in force,
// waits for a Steam restart, is blocked or overridden, with the recipe's arguments.
#include <string>
#include <vector>

namespace kelmar::app::compatibility {

struct CompatibilityRecipePresentation {
  enum class State { active, pending, conflict, pathPolicyConflict, disabled, localGraphicsPreferenceKept };

  State state = State::pending;
  // Every action's arguments of the game's active recipes, in order, duplicates kept.
  std::vector<std::string> arguments;
  bool requiresSteamRestart = false;
  bool operator==(const CompatibilityRecipePresentation&) const = default;
};

}  // namespace kelmar::app::compatibility
