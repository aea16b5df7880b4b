#pragma once
// The runtime-profile row of the selected game: its presentation, evaluated off the
// main thread one evaluation at a time (requests meanwhile folded into one more, stale
// results dropped by a generation), and the row's four actions with the refresh that
// ends each and what the user is told. Lives with the page's state; main thread only.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/SteamGatewaySteamState.h"
#include "ui/detail/CompatibilityRuntimeProfilePresentation.h"
#include "ui/detail/RuntimeProfileRefreshCoalescer.h"
#include "ui/library/CompatibilityLibraryModel.h"
#include "ui/library/CompatibilityRecipeToggles.h"

namespace kelmar::ui {

class CompatibilityRuntimeProfileActions {
 public:
  using Presentation = CompatibilityRuntimeProfilePresentation;
  using Inventory = CompatibilityLibraryModel::Inventory;
  struct Page {
    std::function<std::optional<std::uint64_t>()> selectedAppID;
    std::function<core::SteamGatewaySteamState()> steamState;
    // Sets the page's alert to an (already translated) text.
    std::function<void(const std::string&)> showError;
    // Every game's recipe presentations for this inventory, then `done`.
    std::function<void(const Inventory&, std::function<void()> done)> refreshRecipePresentations;
    // The presentation changed.
    std::function<void()> changed;
  };

  CompatibilityRuntimeProfileActions(CompatibilityLibraryModel& library,
                                     std::shared_ptr<const LibraryRecipeServices> services, Page page);
  ~CompatibilityRuntimeProfileActions();
  CompatibilityRuntimeProfileActions(const CompatibilityRuntimeProfileActions&) = delete;
  CompatibilityRuntimeProfileActions& operator=(const CompatibilityRuntimeProfileActions&) = delete;

  const std::optional<Presentation>& presentation() const { return presentation_; }
  int generation() const { return generation_; }

  // `done` once the evaluations that cover this request have ended.
  void refreshRuntimeProfilePresentation(std::function<void()> done = {});
  // A trigger's new task: the refresh starts after the current main-thread work.
  void requestRefresh();
  // The selected game changed: nothing is shown until the new evaluation lands.
  void selectionChanged();
  void handleRuntimeProfileAction(const Presentation::Action& action, std::uint64_t appID);
  void restoreRuntimeProfile(std::uint64_t appID, std::function<void()> done = {});

 private:
  void evaluate(std::function<void()> finished);
  void setPresentation(std::optional<Presentation> presentation);
  void setAutomatic(bool enabled, std::uint64_t appID);
  void keepCurrentLaunchOptions(std::uint64_t appID);
  void logFailure(std::string_view operation, const std::exception_ptr& error) const;

  CompatibilityLibraryModel& library_;
  std::shared_ptr<const LibraryRecipeServices> services_;
  Page page_;
  std::optional<Presentation> presentation_;
  int generation_ = 0;
  RefreshCoalescer refresh_;
  std::shared_ptr<CompatibilityRuntimeProfileActions*> self_;
};

}  // namespace kelmar::ui
