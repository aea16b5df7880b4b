#pragma once
// The Library page's own state for as long as its section shows: the selection, the
// list's filter, search, layout and order, the error alert, the keyed local-data task
// and the triggers that gather data again, change the selection or go back to the
// list; and the list page's rules over the store. Free of Qt; main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "baseline/SteamBaselineRuntime.h"
#include "ui/detail/GameDetailPageInputs.h"
#include "ui/library/CompatibilityGraphicsSettings.h"
#include "ui/library/CompatibilityLibraryModel.h"
#include "ui/library/CompatibilityRecipeToggles.h"
#include "ui/library/CompatibilityRuntimeProfileActions.h"
#include "ui/library/LibraryFailureReports.h"
#include "ui/presentation/GamePlayPresentation.h"
#include "ui/presentation/LibraryPresentation.h"
#include "ui/presentation/SteamGatewayModels.h"

namespace kelmar::platform {
class UserDefaults;
}

namespace kelmar::ui {

// One button of the filter bar.
struct CompatibilityFilterItem {
  CompatibilityFilter filter = CompatibilityFilter::all;
  int count = 0;
  bool operator==(const CompatibilityFilterItem&) const = default;
};

// The panel shown instead of the games.
struct LibraryEmptyState {
  std::string title;    // English; looked up where shown
  std::string message;  // English
  bool operator==(const LibraryEmptyState&) const = default;
};

namespace LibraryListRules {
// For `all` the number of games, else the number whose status falls under the filter.
int count(CompatibilityFilter filter, const std::vector<CompatibilityGameSummary>& games);
// `all` always, each other filter with a count above zero or when it is the selected one;
// counts follow the search, not the selected filter.
std::vector<CompatibilityFilterItem> visibleFilters(const std::vector<CompatibilityGameSummary>& searchMatched,
                                                    CompatibilityFilter selected);
// Searched, filtered, then sorted.
std::vector<CompatibilityGameSummary> filteredGames(const std::vector<CompatibilityGameSummary>& games,
                                                    CompatibilityFilter filter, const std::string& searchText,
                                                    LibrarySortOrder order);
// The grid's one adaptive column definition: as many columns of at least 186 points as
// fit with 16 between them, widened up to 260 to share the room; at least one column,
// never wider than the room.
struct LibraryGridColumns {
  int count = 1;
  double width = 186;
  bool operator==(const LibraryGridColumns&) const = default;
};
inline constexpr double kGridColumnMinimum = 186;
inline constexpr double kGridColumnMaximum = 260;
inline constexpr double kGridSpacing = 16;
LibraryGridColumns gridColumns(double availableWidth);
// Absent when the games are to be shown.
std::optional<LibraryEmptyState> emptyState(bool hasSummaries, bool isRefreshing, bool hasFilteredGames);
}  // namespace LibraryListRules

// What the gateway view hands the page on every build.
struct CompatibilityScreenInputs {
  std::optional<baseline::SteamBaselineRuntime> steamBaselineRuntime;
  core::SteamGatewaySteamState steamState = core::SteamGatewaySteamState::stopped;
  int refreshRequestID = 0;
  int rootRequestID = 0;
  // Changes whenever the stored report state changes.
  int diagnosticsReportStateVersion = 0;
};

class CompatibilityScreenState {
 public:
  // The gateway view's pending selection, read and written through.
  struct PendingSelection {
    std::function<std::optional<std::uint64_t>()> get;
    std::function<void(std::optional<std::uint64_t>)> set;
  };
  struct Actions {
    // Switches the window to another section.
    std::function<void(SteamGatewaySection)> openSection;
    // Shows the WebView2 confirmation for a game.
    std::function<void(std::uint64_t)> requestWebView2Confirmation;
    // Reads the report key sets off the main thread and hands them back on it.
    std::function<void(std::function<void(LibraryReportKeySets)>)> loadReportKeySets;
    // Asks whether a game's recipe may be released; runs the action only on consent.
    std::function<void(std::function<void()>)> requestFixRelease;
  };

  // `defaults` may be null (no stored layout or order).
  CompatibilityScreenState(CompatibilityLibraryModel& library, PendingSelection pending, Actions actions,
                           platform::UserDefaults* defaults);
  ~CompatibilityScreenState();
  CompatibilityScreenState(const CompatibilityScreenState&) = delete;
  CompatibilityScreenState& operator=(const CompatibilityScreenState&) = delete;

  // The decimal refresh counter, "|", and the runtime's root path or "no-runtime".
  static std::string localDataRefreshTaskID(int refreshRequestID,
                                            const std::optional<baseline::SteamBaselineRuntime>& runtime);

  // Lifecycle: the page appears with its first inputs (the local-data task starts);
  // later inputs run the change triggers; disappearing cancels the task.
  void appear(const CompatibilityScreenInputs& inputs);
  void setInputs(const CompatibilityScreenInputs& inputs);
  void disappear();
  // The gateway view changed its pending selection.
  void pendingSelectionChanged() { applyPendingSelection(false); }
  // Notifications.
  void steamLibraryDidChange() { library_.refreshInstalledGames(); }
  void graphicsBackendAnalysisDidRefresh() { library_.reloadPlansAfterAnalysis(); }

  // Selection.
  std::optional<CompatibilityGameSummary> selectedGame() const;
  std::optional<std::uint64_t> selectedAppID() const { return selectedAppID_; }
  std::optional<std::uint64_t> autoLaunchAppID() const { return autoLaunchAppID_; }
  void consumeAutoLaunch() { autoLaunchAppID_.reset(); }
  void applyPendingSelection(bool consumeMissing);
  void closeDetail();
  // Opens a game's detail page.
  void open(const CompatibilityGameSummary& game);
  // The card's Play action: absent without a plan for the game.
  std::optional<std::function<void()>> quickLaunch(const CompatibilityGameSummary& game);
  // Leaves the detail page, then switches section.
  void openSection(SteamGatewaySection section);
  // The detail page's inputs for a game, renewed on every update; the runtime-profile
  // row only for the selected game.
  GameDetailPageInputs detailPage(const CompatibilityGameSummary& game) const;
  // The page's callbacks for a game; each does nothing once this state is gone.
  GameDetailPageCallbacks detailCallbacks(const CompatibilityGameSummary& game);
  // The launch banner's navigation actions; the detail page performs the others.
  void handleLaunchAction(GameLaunchAction::Kind kind, const CompatibilityGameSummary& game);

  // The game's graphics settings (see CompatibilityGraphicsSettings).
  void setUseDXMT(bool enabled, std::uint64_t appID);
  void applyUseDXMT(bool enabled, std::uint64_t appID, bool releasingRecipe);
  void setMetalFX(bool enabled, std::uint64_t appID);

  // The alert.
  void showError(const std::string& message);
  void dismissError() { errorMessagePresented_ = false; }
  const std::string& errorMessage() const { return errorMessage_; }
  bool errorMessagePresented() const { return errorMessagePresented_; }

  // The list page.
  CompatibilityFilter filter() const { return filter_; }
  void setFilter(CompatibilityFilter filter) { filter_ = filter; }
  const std::string& searchText() const { return searchText_; }
  void setSearchText(std::string text) { searchText_ = std::move(text); }
  LibraryLayout layout() const { return layout_; }
  void setLayout(LibraryLayout layout);
  LibrarySortOrder sortOrder() const { return sortOrder_; }
  void setSortOrder(LibrarySortOrder order);
  std::vector<CompatibilityGameSummary> searchMatchedGames() const;
  std::vector<CompatibilityFilterItem> visibleFilters() const;
  std::vector<CompatibilityGameSummary> filteredGames() const;
  std::optional<LibraryEmptyState> emptyState() const;
  // The refresh control: a full refresh that belongs to no page task.
  void refresh();

  // The page's failure reports (may be null: no report state).
  void setFailureReports(LibraryFailureReports* reports) { reports_ = reports; }
  LibraryFailureReports* failureReports() const { return reports_; }
  // The report pill of a card or row.
  CompatibilityListReportState reportState(const CompatibilityGameSummary& game) const;

  CompatibilityLibraryModel& library() { return library_; }
  const CompatibilityLibraryModel& library() const { return library_; }

  // The recipe switches and the runtime-profile row; without services both stay absent
  // and the detail page shows neither row.
  void setRecipeServices(std::shared_ptr<const LibraryRecipeServices> services);
  CompatibilityRuntimeProfileActions* runtimeProfile() const { return runtimeProfile_.get(); }
  // Called after state changed by work that ended later (a row's evaluation, an alert).
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  // Triggers: the recipe catalog was refreshed; the store published a change.
  void recipeCatalogDidRefresh();
  void libraryChanged();

 private:
  void setSelectedGame(const std::optional<CompatibilityGameSummary>& game);
  void startLocalDataTask();
  void closeActiveReportPresentation();
  void startReportStateTask();
  GraphicsSettingsPage graphicsSettingsPage();
  void showLaterError(const std::string& message);

  CompatibilityLibraryModel& library_;
  std::unique_ptr<CompatibilityRecipeToggles> recipeToggles_;
  std::unique_ptr<CompatibilityRuntimeProfileActions> runtimeProfile_;
  std::function<void()> onChange_;
  // What the runtime-profile row last saw of the store.
  CompatibilityLibraryModel::Inventory seenInventory_;
  CompatibilityLibraryModel::Plans seenPlans_;
  LibraryFailureReports* reports_ = nullptr;
  std::optional<LibraryTask> reportStateTask_;
  PendingSelection pending_;
  Actions actions_;
  platform::UserDefaults* defaults_;
  CompatibilityScreenInputs inputs_;
  bool appeared_ = false;
  std::optional<LibraryTask> localDataTask_;

  CompatibilityFilter filter_ = CompatibilityFilter::all;
  LibraryLayout layout_ = LibraryLayout::grid;
  LibrarySortOrder sortOrder_ = LibrarySortOrder::recentFirst;
  std::string searchText_;
  std::optional<std::uint64_t> selectedAppID_;
  std::optional<CompatibilityGameSummary> selectedGameSnapshot_;
  std::optional<std::uint64_t> autoLaunchAppID_;
  std::string errorMessage_;
  bool errorMessagePresented_ = false;
  std::shared_ptr<CompatibilityScreenState*> self_;
};

}  // namespace kelmar::ui
