#pragma once
// Before a game starts from the application's Play button: when the game's recipe asks
// for the plain US keyboard layout, select and confirm it at once, so that it is in
// place before Steam starts the game, and refuse the launch when the recipe state is
// contradictory or changed during the selection. The wrapper still asks the gate when
// the game starts; with the layout already current the gate answers at once.
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace kelmar::library {
struct SteamInstalledGame;
}
namespace kelmar::recipes {
struct CompatibilityRecipe;
struct CompatibilityRecipeManagedManifest;
}  // namespace kelmar::recipes

namespace kelmar::launch::InputSourceRecipePreparation {

// Called once on the main thread: nothing on success, else the error (a
// CancellationError for a cancelled launch).
using Done = std::function<void(std::exception_ptr)>;
// Selects the US layout; calls back once on the main thread with whether it succeeded.
using Selector = std::function<void(std::function<void(bool)>)>;

// The Play flow's preparation. Errors: CancellationError when `stop` is requested
// before or right after the selection, or when the state read again after the
// selection no longer asks for the layout; InputSourceLaunchWrapper::Failure
// unavailable when the layout was needed and not confirmed; CompatibilityRecipeError
// launchOptionConflict (argument "--kelmar-input-source=abc") or invalidCatalog; the
// manifest's load error. Main thread.
void prepare(std::uint64_t appID, const std::optional<library::SteamInstalledGame>& fallbackGame, Done done,
             std::stop_token stop = {});

// Whether the app needs the layout. Throws CompatibilityRecipeError as above.
bool requiresABC(std::uint64_t appID, const std::optional<std::vector<recipes::CompatibilityRecipe>>& recipes,
                 const recipes::CompatibilityRecipeManagedManifest& manifest,
                 std::chrono::system_clock::time_point now);

// One selection for a known state: `done` gets whether the layout was selected (false:
// not needed), or the error. Main thread.
void prepare(std::uint64_t appID, const std::optional<std::vector<recipes::CompatibilityRecipe>>& recipes,
             const recipes::CompatibilityRecipeManagedManifest& manifest, std::chrono::system_clock::time_point now,
             const Selector& selectABC, std::function<void(bool selected, std::exception_ptr error)> done,
             std::stop_token stop = {});

}  // namespace kelmar::launch::InputSourceRecipePreparation
