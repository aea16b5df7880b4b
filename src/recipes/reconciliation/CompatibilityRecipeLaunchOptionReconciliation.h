#pragma once
// Launch-option reconciliation: every Steam account's launch options brought in line
// with the recipes, account by account, each through the executor's write context. It
// installs the launch wrapper, builds the wrapper lines and refreshes the wrapper's
// request hosts, so it stands above them; the executor it works through stays below.
#include <cstdint>
#include <filesystem>
#include <vector>

#include "recipes/CompatibilityRecipe.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"

namespace kelmar::recipes::CompatibilityRecipeLaunchOptionReconciliation {

// Makes every Steam account's launch options match `recipes` (in their order) under
// the mutation lock: refuses while the environment is set aside or Steam runs
// (`steamIsRunning`, else the executor's provider), recovers a pending journal, loads
// the manifest, installs the launch wrapper once when a recipe wants it, then
// reconciles account by account, isolating each failure, and asks the input-source and
// NW.js request hosts on the main thread to refresh. No account: isDeferred, nothing
// done. A wrapper goes into launch options only when it is installed and its host will
// be active (the executor's wrapperHosts); otherwise the app records the wrapper as not
// available (a conflict on its marker), and a wrapper line written for an earlier
// session is withdrawn.
CompatibilityRecipeApplySummary reconcile(const CompatibilityRecipeExecutor& executor,
                                          const std::vector<CompatibilityRecipe>& recipes, std::int64_t catalogRevision,
                                          const std::filesystem::path& steamPrefixURL, bool steamIsRunning, Date now);

// One account's part of reconcile, committed through its own write context.
// `wrapperInstalled`: the wrapper program is in place (or nothing wanted it); `hosts`:
// the hosts the coming session activates.
void reconcileUser(const CompatibilityRecipeExecutor& executor, const CompatibilityRecipeSteamUser& user,
                   const std::vector<CompatibilityRecipe>& recipes, std::int64_t catalogRevision, bool wrapperInstalled,
                   const CompatibilityRecipeWrapperHosts& hosts, CompatibilityRecipeManagedManifest& manifest,
                   CompatibilityRecipeApplySummary& summary, Date now);

}  // namespace kelmar::recipes::CompatibilityRecipeLaunchOptionReconciliation
