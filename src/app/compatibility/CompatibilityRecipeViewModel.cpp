/*
 * Compares managed entries with what the recipes ask for now, and picks the games the library
 * should advise about. The two entry checks serve the evaluation that builds the presentations,
 * and advisoryCandidates() later filters those finished presentations. Both candidate lists are
 * built from pointers into the caller's inventory, sorted by app id. Apart from setDisabled(),
 * which passes the switch to the executor, the functions work purely on their arguments.
 */
#include "app/compatibility/CompatibilityRecipeViewModel.h"

#include <algorithm>

#include "recipes/SteamLaunchOptions.h"

namespace kelmar::app::compatibility::CompatibilityRecipeViewModel {
namespace {

using recipes::CompatibilityRecipe;
using ActionType = recipes::CompatibilityRecipeAction::ActionType;

bool isLaunchAction(const recipes::CompatibilityRecipeAction& action) {
  return action.type == ActionType::ensure || action.type == ActionType::remove;
}

}  // namespace

// The recipe ids are checked one way only: each launch recipe must be in the entry, but an extra
// id in the entry does not fail by itself. It shows only if the merged arguments differ.
bool launchOptionsMatch(const recipes::CompatibilityRecipeManagedEntry& entry,
                        const std::vector<CompatibilityRecipe>& recipes, int64_t catalogRevision) {
  if (entry.catalogRevision != catalogRevision) return false;
  std::vector<std::vector<std::string>> ensured;
  std::vector<std::vector<std::string>> removed;
  for (const auto& recipe : recipes) {
    // A recipe without launch actions is skipped, so its missing id does not make the entry look
    // outdated.
    if (!std::ranges::any_of(recipe.actions, isLaunchAction)) continue;
    if (std::ranges::find(entry.recipeIDs, recipe.id) == entry.recipeIDs.end()) return false;
    for (const auto& action : recipe.actions) {
      if (action.type == ActionType::ensure) ensured.push_back(action.arguments);
      if (action.type == ActionType::remove) removed.push_back(action.arguments);
    }
  }
  // Compared with what the executor records for the same actions.
  return entry.ensuredArguments == recipes::SteamLaunchOptions::merged(ensured) &&
         entry.removedArguments == recipes::SteamLaunchOptions::merged(removed);
}

// Absent current options match only if the last applied value is absent too.
bool preservedNWJSProfileSatisfiesRecipe(const recipes::CompatibilityRecipeManagedEntry& entry,
                                         const std::optional<std::string>& currentLaunchOptions) {
  if (!entry.runtimePolicy) return false;
  return currentLaunchOptions == entry.lastAppliedLaunchOptions;
}

std::vector<ui::CompatibilityRecipeAdvisoryCandidate> advisoryCandidates(const Inventory& inventory,
                                                                         const Presentations& presentations) {
  std::vector<const library::SteamInstalledGame*> kept;
  for (const auto& game : inventory) {
    const auto presentation = presentations.find(game.appID);
    // Tests for a missing presentation before the next condition dereferences the iterator.
    if (game.isChangingOnDisk() || presentation == presentations.end()) continue;
    if (presentation->second.state != CompatibilityRecipePresentation::State::pending ||
        !presentation->second.requiresSteamRestart)
      continue;
    kept.push_back(&game);
  }
  // Sorts pointers, not games, which is why the inventory must stay unchanged until the candidates
  // are built. Equal app ids keep their inventory order.
  std::ranges::stable_sort(kept, {}, &library::SteamInstalledGame::appID);
  std::vector<ui::CompatibilityRecipeAdvisoryCandidate> candidates;
  for (const auto* game : kept) candidates.push_back({game->appID, game->name, "", false});
  return candidates;
}

std::vector<ui::CompatibilityRecipeAdvisoryCandidate> protectedGameAdvisoryCandidates(
    const Inventory& inventory, const std::vector<graphics::plans::GraphicsBackendPlan>& plans) {
  std::map<uint64_t, outcomes::AntiCheatReport> protectedGames;
  for (const auto& plan : plans) {
    // A plan without a report counts as one that found nothing, so it cannot reach high confidence
    // by omission.
    const auto report = plan.antiCheat.value_or(outcomes::AntiCheatReport::none(plan.updatedAt));
    // try_emplace keeps the first high-confidence report of an app id. Later plans for the same
    // game do not replace it.
    if (report.confidence == outcomes::AntiCheatConfidence::high) protectedGames.try_emplace(plan.steamAppID, report);
  }
  std::vector<const library::SteamInstalledGame*> installed;
  for (const auto& game : inventory) {
    if (game.isFullyInstalled()) installed.push_back(&game);
  }
  std::ranges::stable_sort(installed, {}, &library::SteamInstalledGame::appID);
  std::vector<ui::CompatibilityRecipeAdvisoryCandidate> candidates;
  for (const auto* game : installed) {
    const auto found = protectedGames.find(game->appID);
    if (found == protectedGames.end()) continue;
    std::string labels;
    // Labels "A" and "B" become "A, B"; the separator is left out while the string is still empty.
    for (const auto& label : found->second.providerLabels()) labels += (labels.empty() ? "" : ", ") + label;
    candidates.push_back({game->appID, game->name, labels, false});
  }
  return candidates;
}

void setDisabled(bool disabled, uint64_t appID, const recipes::CompatibilityRecipeExecutor& executor) {
  executor.setDisabled(disabled, appID);
}

}  // namespace kelmar::app::compatibility::CompatibilityRecipeViewModel
