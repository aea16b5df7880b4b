#pragma once
// The runtime-profile row of a game page: what each Steam account's launch options say
// about the game's managed NW.js runtime, who owns them, the accounts the profile
// doctor checks, how a launch decision reads as the row's state, putting the game back
// on its own runtime, and the coalescer that keeps the row's refreshes from running
// twice at once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/NWJSRuntimeLaunchDecision.h"
#include "nwjs/detector/NWJSRuntimeDetector.h"
#include "nwjs/NWJSRuntimeProfileDoctor.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "recipes/CompatibilityRecipeExecutor.h"
#include "recipes/CompatibilityRecipeManagedManifest.h"
#include "ui/detail/CompatibilityRuntimeProfilePresentation.h"
#include "ui/detail/RuntimeProfileRefreshCoalescer.h"

namespace kelmar::app::compatibility {

// The row's values live with the row (the game's page); the model produces them.
using RuntimeProfileBlocker = ui::RuntimeProfileBlocker;
using CompatibilityRuntimeProfilePresentation = ui::CompatibilityRuntimeProfilePresentation;

namespace CompatibilityRuntimeProfileViewModel {

// One account's launch options for the game: read (the text, none when the value is
// missing or not a string) or unreadable.
struct AccountLaunchOptions {
  bool readable = false;
  std::optional<std::string> text;  // readable only
  static AccountLaunchOptions of(std::optional<std::string> text) { return {true, std::move(text)}; }
  static AccountLaunchOptions unreadable() { return {false, std::nullopt}; }
  bool operator==(const AccountLaunchOptions& other) const {
    return readable == other.readable && (!readable || text == other.text);
  }
};

// One account's launch options for the game from its localconfig.vdf.
AccountLaunchOptions readLaunchOptions(const std::filesystem::path& localConfig, uint64_t appID);

struct AccountState {
  recipes::CompatibilityRecipeSteamUser user;
  AccountLaunchOptions launchOptions;
  std::optional<recipes::CompatibilityRecipeManagedEntry> managedEntry;
  // Its entry runs the game on a managed runtime profile or through the NW.js wrapper.
  bool isManaged() const;
  bool operator==(const AccountState&) const = default;
};

// Each account's launch options from its localconfig.vdf and its managed entry.
std::vector<AccountState> accountStates(const std::vector<recipes::CompatibilityRecipeSteamUser>& users,
                                        uint64_t appID, const recipes::CompatibilityRecipeManagedManifest& manifest);

// Who owns the game's launch options across all accounts.
struct Ownership {
  enum class Kind { none, wrapper, mixed, unreadable, profile };
  Kind kind = Kind::none;
  std::optional<nwjs::NWJSRuntimeProfile::PolicyID> policy;  // profile only
  bool operator==(const Ownership&) const = default;
};
Ownership ownership(const std::vector<AccountState>& states);

// The accounts the profile doctor checks: numeric ids with readable launch options.
std::vector<nwjs::NWJSRuntimeProfileDoctor::Account> doctorAccounts(const std::vector<AccountState>& states);

// The row's state for a launch decision; none for a decision that is no state (the
// evaluation's fallback). Under mixed ownership every state reads as mixed.
std::optional<CompatibilityRuntimeProfilePresentation::State> decisionState(
    const nwjs::NWJSRuntimeLaunchDecision::Decision& decision, bool mixedOwnership);

// The live look-ups of the evaluation; every default is the real one.
struct EvaluationSeams {
  // The detector's classification of an app root under the current policy.
  std::function<nwjs::NWJSRuntimeDetector::Result(const std::filesystem::path& appRoot)> detect;
  // Whether the preferred baseline runtime supports automatic NW.js launches.
  std::function<bool()> automaticLaunchSupported;
  static EvaluationSeams standard();
};

// The game's runtime-profile row; none when it is not shown. `automaticNWJSLaunchEnabled`
// absent: whether the baseline runtime supports automatic launches. Reads the manifest,
// the accounts' files and the game folder; runs off the main thread.
std::optional<CompatibilityRuntimeProfilePresentation> presentation(
    const library::SteamInstalledGame& game, const std::optional<graphics::plans::GraphicsBackendPlan>& plan,
    bool steamMayBeUsingPrefix, const std::filesystem::path& steamPrefixURL,
    const recipes::CompatibilityRecipeExecutor& executor, std::optional<bool> automaticNWJSLaunchEnabled,
    const EvaluationSeams& seams = EvaluationSeams::standard());

// Gives every account's launch options for the game back from its runtime profile,
// then turns the automatic NW.js launch off for the game. Throws the executor's errors.
recipes::CompatibilityRecipeApplySummary rollback(uint64_t appID, const std::filesystem::path& steamPrefixURL,
                                                  const recipes::CompatibilityRecipeExecutor& executor);

}  // namespace CompatibilityRuntimeProfileViewModel

// The coalescer lives with the row's owner (the Library page), which the model serves.
using RefreshCoalescer = ui::RefreshCoalescer;

}  // namespace kelmar::app::compatibility
