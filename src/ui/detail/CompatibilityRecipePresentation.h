#pragma once
// A game's recipe standing as the library and the game's page show it: whether the
// recipe is in force, waits for a Steam restart, is blocked or overridden, with the
// recipe's arguments. A plain value below the session model, which produces it.
#include <string>
#include <vector>

namespace kelmar::ui {

struct CompatibilityRecipePresentation {
  enum class State { active, pending, conflict, pathPolicyConflict, disabled, localGraphicsPreferenceKept };

  State state = State::pending;
  // Every action's arguments of the game's active recipes, in order, duplicates kept.
  std::vector<std::string> arguments;
  bool requiresSteamRestart = false;
  bool operator==(const CompatibilityRecipePresentation&) const = default;
};

}  // namespace kelmar::ui
