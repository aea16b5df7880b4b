/*
 * Decides what the library page shows and does during one appearance: the games and filters
 * listed, the selected game, and the inputs and callbacks of its detail page. Inputs come in
 * through appear() and setInputs(), which compares old with new and starts the work that the
 * difference calls for. Loads are cancellable tasks, and their replies test for cancellation and
 * for a living page before they change it. The selection, the gateway's pending selection and the
 * auto-launch request are kept in step by open(), quickLaunch(), applyPendingSelection() and
 * closeDetail(). The library is held by reference and has to outlive this object.
 */
#include "ui/library/CompatibilityScreenState.h"

#include <algorithm>
#include <utility>

namespace kelmar::ui {

// MARK: list rules

int LibraryListRules::count(CompatibilityFilter filter, const std::vector<CompatibilityGameSummary>& games) {
  // Taken from the size, so a game counts here whatever filter its status maps to.
  if (filter == CompatibilityFilter::all) return static_cast<int>(games.size());
  return static_cast<int>(std::count_if(games.begin(), games.end(), [filter](const CompatibilityGameSummary& game) {
    return CompatibilityStatuses::filter(game.status()) == filter;
  }));
}

std::vector<CompatibilityFilterItem> LibraryListRules::visibleFilters(
    const std::vector<CompatibilityGameSummary>& searchMatched, CompatibilityFilter selected) {
  std::vector<CompatibilityFilterItem> items;
  for (const auto filter : CompatibilityFilters::kAll) {
    const int n = count(filter, searchMatched);
    // The selected filter stays even at 0, so the user's choice doesn't vanish from the bar while
    // a search matches nothing in it. Other filters without matches are left out.
    if (filter == CompatibilityFilter::all || n > 0 || filter == selected) items.push_back({filter, n});
  }
  return items;
}

std::vector<CompatibilityGameSummary> LibraryListRules::filteredGames(const std::vector<CompatibilityGameSummary>& games,
                                                                      CompatibilityFilter filter,
                                                                      const std::string& searchText,
                                                                      LibrarySortOrder order) {
  // Filtering comes first, so that only the games kept are sorted.
  return LibrarySortOrders::sorted(order, LocalCompatibilitySummarizer::filteredGames(games, filter, searchText));
}

LibraryListRules::LibraryGridColumns LibraryListRules::gridColumns(double availableWidth) {
  const double room = std::max(0.0, availableWidth);
  // n columns need n minimum widths and n - 1 gaps; adding one gap to both sides allows a plain
  // division. If the minimum were 200 and the gap 10, a room of 620 would give 630 / 210 = 3
  // columns of 200, and 619 would give 2 columns of 304.5 before the maximum applies.
  const int count = std::max(1, static_cast<int>((room + kGridSpacing) / (kGridColumnMinimum + kGridSpacing)));
  const double shared = (room - kGridSpacing * (count - 1)) / count;
  // Room below the minimum still gets one column, as wide as the room; zero or negative room gives
  // one column of width 0.
  return {count, std::min(kGridColumnMaximum, std::max(std::min(shared, room), 0.0))};
}

std::optional<LibraryEmptyState> LibraryListRules::emptyState(bool hasSummaries, bool isRefreshing,
                                                              bool hasFilteredGames) {
  // Tested first because an empty library also has no filtered games and would otherwise be told
  // to try another search. Refreshing changes the title in this case alone.
  if (!hasSummaries) {
    return LibraryEmptyState{isRefreshing ? "Refreshing local records…" : "No local runs yet",
                             "Launch a game from Steam. Kelmar will show it here."};
  }
  if (!hasFilteredGames) return LibraryEmptyState{"No matching games", "Try a different search or status filter."};
  return std::nullopt;
}

// MARK: page state

CompatibilityScreenState::CompatibilityScreenState(CompatibilityLibraryModel& library, PendingSelection pending,
                                                   Actions actions, platform::UserDefaults* defaults)
    : library_(library),
      pending_(std::move(pending)),
      actions_(std::move(actions)),
      defaults_(defaults),
      self_(std::make_shared<CompatibilityScreenState*>(this)) {
  // Without defaults the layout and order keep their initial values, and the setters below store
  // nothing.
  if (defaults_) {
    layout_ = LibraryLayouts::stored(*defaults_);
    sortOrder_ = LibrarySortOrders::stored(*defaults_);
  }
}

CompatibilityScreenState::~CompatibilityScreenState() {
  // The store outlives the page: its loads go on without the page's recipe refresh.
  if (recipeToggles_) library_.setRecipeRefresh({});
  // The keyed tasks belong to the page.
  if (localDataTask_) localDataTask_->cancel();
  if (reportStateTask_) reportStateTask_->cancel();
}

// Joins the two values whose change calls for a reload: request 3 with root "/r" gives "3|/r", and
// without a runtime "3|no-runtime". setInputs() compares the old and new text.
std::string CompatibilityScreenState::localDataRefreshTaskID(
    int refreshRequestID, const std::optional<baseline::SteamBaselineRuntime>& runtime) {
  return std::to_string(refreshRequestID) + "|" + (runtime ? runtime->rootURL().string() : std::string("no-runtime"));
}

void CompatibilityScreenState::appear(const CompatibilityScreenInputs& inputs) {
  inputs_ = inputs;
  // From here on setInputs() compares and reacts; before appear() and after disappear() it just
  // stores the values.
  appeared_ = true;
  library_.setSteamBaselineRuntime(inputs_.steamBaselineRuntime);
  startLocalDataTask();
  startReportStateTask();
}

void CompatibilityScreenState::setInputs(const CompatibilityScreenInputs& inputs) {
  if (!appeared_) {
    inputs_ = inputs;
    return;
  }
  const auto old = std::exchange(inputs_, inputs);
  library_.setSteamBaselineRuntime(inputs_.steamBaselineRuntime);
  // closeDetail() clears the pending selection, so a new root request must not call it while one
  // is waiting, or that game would not open.
  if (old.rootRequestID != inputs_.rootRequestID && !pending_.get()) closeDetail();
  if (localDataRefreshTaskID(old.refreshRequestID, old.steamBaselineRuntime) !=
      localDataRefreshTaskID(inputs_.refreshRequestID, inputs_.steamBaselineRuntime)) {
    startLocalDataTask();
  }
  // Acts on the change to stopped, so repeated inputs with Steam still stopped don't reread the
  // run records.
  if (old.steamState != inputs_.steamState && inputs_.steamState == core::SteamGatewaySteamState::stopped) {
    library_.refreshRunRecords();
  }
  if (old.diagnosticsReportStateVersion != inputs_.diagnosticsReportStateVersion) startReportStateTask();
  // The runtime-profile row reads the Steam state through its page callback, so it is refreshed
  // once inputs_ holds the new value.
  if (old.steamState != inputs_.steamState && runtimeProfile_) runtimeProfile_->requestRefresh();
}

void CompatibilityScreenState::startReportStateTask() {
  // Cancelled ahead of the early return, so an older read can't apply its sets even when no new
  // one starts.
  if (reportStateTask_) reportStateTask_->cancel();
  if (!actions_.loadReportKeySets || !reports_) return;
  LibraryTask task;
  reportStateTask_ = task;
  // self_ is a shared box around this, and callbacks take weak copies of it. Once the page is
  // destroyed lock() fails and a late reply does nothing. Locking tests that the page exists but
  // doesn't keep it alive.
  std::weak_ptr<CompatibilityScreenState*> weak = self_;
  actions_.loadReportKeySets([weak, task](LibraryReportKeySets sets) {
    const auto self = weak.lock();
    // Drops the reply if the page is gone, if a newer read or disappear() cancelled this one, or
    // if the reports were taken away meanwhile.
    if (!self || task.isCancelled() || !(*self)->reports_) return;
    (*self)->reports_->apply(sets);
  });
}

CompatibilityListReportState CompatibilityScreenState::reportState(const CompatibilityGameSummary& game) const {
  return reports_ ? reports_->reportState(game, library_.linkedLaunchSnapshots()) : CompatibilityListReportState::none;
}

void CompatibilityScreenState::disappear() {
  appeared_ = false;
  if (localDataTask_) localDataTask_->cancel();
  localDataTask_.reset();
  if (reportStateTask_) reportStateTask_->cancel();
  reportStateTask_.reset();
}

void CompatibilityScreenState::startLocalDataTask() {
  if (localDataTask_) localDataTask_->cancel();
  LibraryTask task;
  localDataTask_ = task;
  // Marks this load in the library itself, so that its reply can tell whether another load has
  // begun since.
  const int generation = library_.nextCacheLoadGeneration();
  std::weak_ptr<CompatibilityScreenState*> weak = self_;
  auto* library = &library_;
  library_.loadCachedLocalData(
      generation, task, [weak, library, task, generation](std::optional<CompatibilityLibraryModel::CachedLoad> load) {
        // If another start has moved the generation from 4 to 5, the reply of load 4 stops here
        // and can't overwrite newer data.
        if (!load || task.isCancelled() || library->cacheLoadGeneration() != generation) return;
        // Has to come before applyPendingSelection(), which returns early until the inventory
        // counts as loaded.
        library->setHasLoadedInventory();
        // The pending selection is settled against the cached games, before the full refresh
        // below. Passing true drops an ID that isn't among them, so it can't open a game
        // unexpectedly later.
        if (const auto self = weak.lock()) (*self)->applyPendingSelection(true);
        // The refresh carries on from the cached inventory under the same task, so disappear()
        // cancels either stage.
        library->refreshLocalData(std::move(load->inventory), load->pass, task, [] {});
      });
}

// MARK: selection

std::optional<CompatibilityGameSummary> CompatibilityScreenState::selectedGame() const {
  if (!selectedAppID_) return std::nullopt;
  // The library's present summary is preferred over the one kept at selection, so that an open
  // page shows renewed run data.
  for (const auto& game : library_.gameSummaries()) {
    if (game.steamAppID() == *selectedAppID_) return game;
  }
  // The game has left the list; the summary kept when it was selected lets its page stay open.
  return selectedGameSnapshot_;
}

void CompatibilityScreenState::setSelectedGame(const std::optional<CompatibilityGameSummary>& game) {
  const auto before = selectedAppID_;
  selectedAppID_ = game ? std::optional<std::uint64_t>(game->steamAppID()) : std::nullopt;
  selectedGameSnapshot_ = game;
  // Called after the new ID is stored, because the runtime-profile row reads it back through its
  // page callback. Selecting the same game again renews the snapshot without this call.
  if (before != selectedAppID_ && runtimeProfile_) runtimeProfile_->selectionChanged();
}

void CompatibilityScreenState::applyPendingSelection(bool consumeMissing) {
  // The ID stays pending until the cached load's reply has set the flag and calls this again.
  if (!library_.hasLoadedInventory()) return;
  const auto pendingID = pending_.get();
  if (!pendingID) return;
  const auto& games = library_.gameSummaries();
  const auto found = std::find_if(games.begin(), games.end(),
                                  [&](const CompatibilityGameSummary& game) { return game.steamAppID() == *pendingID; });
  if (found == games.end()) {
    // Without consumeMissing an unknown ID stays pending, so a later call can still find its game.
    if (consumeMissing) pending_.set(std::nullopt);
    return;
  }
  // Copied so that the steps below don't depend on an iterator into the library's list.
  const CompatibilityGameSummary game = *found;
  pending_.set(std::nullopt);
  const auto current = selectedGame();
  // The game is already open: the request is used up, but the report being presented stays.
  if (current && current->steamAppID() == game.steamAppID()) return;
  closeActiveReportPresentation();
  setSelectedGame(game);
}

void CompatibilityScreenState::closeDetail() {
  pending_.set(std::nullopt);
  // A leftover request would launch the game by itself the next time its page opened.
  autoLaunchAppID_.reset();
  setSelectedGame(std::nullopt);
  closeActiveReportPresentation();
}

void CompatibilityScreenState::closeActiveReportPresentation() {
  if (reports_) reports_->closeActiveReportPresentation();
}

void CompatibilityScreenState::open(const CompatibilityGameSummary& game) {
  pending_.set(std::nullopt);
  setSelectedGame(game);
  library_.refreshRunRecords();
}

// Returns the action instead of running it, and nullopt when the game has no backend plan. The
// action holds a copy of the game and a weak page handle, so running it after the page is gone
// does nothing.
std::optional<std::function<void()>> CompatibilityScreenState::quickLaunch(const CompatibilityGameSummary& game) {
  const auto& plans = library_.backendPlans();
  const auto appID = game.steamAppID();
  if (std::none_of(plans.begin(), plans.end(), [appID](const auto& plan) { return plan.steamAppID == appID; })) {
    return std::nullopt;
  }
  std::weak_ptr<CompatibilityScreenState*> weak = self_;
  return std::function<void()>([weak, game] {
    const auto self = weak.lock();
    if (!self) return;
    auto& state = **self;
    state.pending_.set(std::nullopt);
    state.autoLaunchAppID_ = game.steamAppID();
    state.setSelectedGame(game);
    state.library_.refreshRunRecords();
  });
}

void CompatibilityScreenState::openSection(SteamGatewaySection section) {
  // The page lets go of its selection before the gateway is told to switch sections.
  closeDetail();
  if (actions_.openSection) actions_.openSection(section);
}

GameDetailPageInputs CompatibilityScreenState::detailPage(const CompatibilityGameSummary& game) const {
  const auto appID = game.steamAppID();
  GameDetailPageInputs in;
  in.game = game;
  // Values looked up here and below are set when found; for a game without one, the field keeps
  // its default.
  if (const auto found = library_.observedBackends().find(appID); found != library_.observedBackends().end()) {
    in.observedBackend = found->second;
  }
  for (const auto& plan : library_.backendPlans()) {
    if (plan.steamAppID == appID) {
      // If several plans name the game, the first one is used.
      in.backendPlan = plan;
      break;
    }
  }
  if (const auto target = library_.recipeEnabledTargets().find(appID); target != library_.recipeEnabledTargets().end()) {
    in.recipeEnabledTarget = target->second.enabled;
  }
  if (const auto found = library_.recipePresentations().find(appID); found != library_.recipePresentations().end()) {
    in.recipePresentation = found->second;
  }
  // The row's presentation belongs to the selected game, so inputs made for another game go
  // without it.
  if (runtimeProfile_ && selectedAppID_ == appID) in.runtimeProfilePresentation = runtimeProfile_->presentation();
  in.isApplyingBackend = library_.applyingBackendAppID() == appID;
  in.steamState = inputs_.steamState;
  if (reports_) {
    // The page's unavailable keys are the withheld ones: its own and the superseded.
    in.reportDedupeKeys = {reports_->pendingKeys(), reports_->uploadedKeys(), reports_->ignoredKeys(),
                           reports_->withheldKeys()};
    in.preparingReportDedupeKey = reports_->preparingReportDedupeKey();
  }
  in.linkedLaunchSnapshots = library_.linkedLaunchSnapshots();
  // Stays true on each feed until consumeAutoLaunch() or closeDetail() ends the request; an empty
  // request equals no ID and gives false.
  in.autoLaunchRequested = autoLaunchAppID_ == appID;
  return in;
}

GameDetailPageCallbacks CompatibilityScreenState::detailCallbacks(const CompatibilityGameSummary& game) {
  std::weak_ptr<CompatibilityScreenState*> weak = self_;
  // Wraps a handler so that it gets the living page as its first argument, or isn't called at all
  // once the page is destroyed. The handlers capture the game or its ID by value, so they stay
  // bound to the game the page was opened for.
  const auto with = [weak](auto fn) {
    return [weak, fn](auto&&... args) {
      if (const auto self = weak.lock()) fn(**self, std::forward<decltype(args)>(args)...);
    };
  };
  GameDetailPageCallbacks c;
  c.onLaunchAction = with([game](CompatibilityScreenState& s, GameLaunchAction::Kind kind) { s.handleLaunchAction(kind, game); });
  c.onRunFinished = with([](CompatibilityScreenState& s) { s.library_.refreshRunRecords(); });
  c.onImportRuns = with([](CompatibilityScreenState& s) { s.library_.refreshRunRecords(); });
  c.onReportRun = with([game](CompatibilityScreenState& s, const history::LocalCompatibilityRunSession& session) {
    if (s.reports_) s.reports_->reportRun(session, game);
  });
  c.onRequestWebView2Confirmation = with([](CompatibilityScreenState& s, std::uint64_t id) {
    if (s.actions_.requestWebView2Confirmation) s.actions_.requestWebView2Confirmation(id);
  });
  c.onClose = with([](CompatibilityScreenState& s) { s.closeDetail(); });
  c.onOpenSettings = with([](CompatibilityScreenState& s) { s.openSection(SteamGatewaySection::settings); });
  c.onConsumeAutoLaunch = with([](CompatibilityScreenState& s) { s.consumeAutoLaunch(); });
  const auto appID = game.steamAppID();
  c.onUseDXMT = with([appID](CompatibilityScreenState& s, bool enabled) { s.setUseDXMT(enabled, appID); });
  c.onSetMetalFX = with([appID](CompatibilityScreenState& s, bool enabled) { s.setMetalFX(enabled, appID); });
  c.onRecipeEnabledChange = with([appID](CompatibilityScreenState& s, bool enabled) {
    // Tested at the time of the call, because setRecipeServices() can remove or replace the
    // switches after the callbacks were made.
    if (s.recipeToggles_) s.recipeToggles_->setRecipeEnabled(enabled, appID);
  });
  c.onRuntimeProfileAction =
      with([appID](CompatibilityScreenState& s, const CompatibilityRuntimeProfilePresentation::Action& action) {
        if (s.runtimeProfile_) s.runtimeProfile_->handleRuntimeProfileAction(action, appID);
      });
  return c;
}

void CompatibilityScreenState::handleLaunchAction(GameLaunchAction::Kind kind, const CompatibilityGameSummary&) {
  switch (kind) {
    case GameLaunchAction::Kind::openHome: openSection(SteamGatewaySection::steam); break;
    case GameLaunchAction::Kind::openDiagnostics: openSection(SteamGatewaySection::diagnostics); break;
    // These kinds change no section; the page model still rebuilds after them through its own
    // wrapper.
    case GameLaunchAction::Kind::play:
    case GameLaunchAction::Kind::dismiss:
    case GameLaunchAction::Kind::cancelLaunch: break;
  }
}

GraphicsSettingsPage CompatibilityScreenState::graphicsSettingsPage() {
  std::weak_ptr<CompatibilityScreenState*> weak = self_;
  GraphicsSettingsPage page;
  page.library = &library_;
  // A save outlives the page; its alert then has no page to show in.
  page.showError = [weak](const std::string& message) {
    if (const auto self = weak.lock()) (*self)->showError(message);
  };
  page.requestFixRelease = actions_.requestFixRelease;
  // Without recipe services these functions stay unset. Those set here test again when called,
  // since the services may have gone in the meantime.
  if (recipeToggles_) {
    page.releaseRecipe = [weak](std::uint64_t appID) -> std::optional<RecipeEnabledTarget> {
      const auto self = weak.lock();
      if (!self || !(*self)->recipeToggles_) return std::nullopt;
      return (*self)->recipeToggles_->releaseRecipe(appID);
    };
    page.restoreReleasedRecipe = [weak](const RecipeEnabledTarget& target, std::uint64_t appID) {
      if (const auto self = weak.lock(); self && (*self)->recipeToggles_)
        (*self)->recipeToggles_->restoreReleasedRecipe(target, appID);
    };
    page.recipePreferences = [weak]() -> std::optional<LibraryRecipeServices::Preferences> {
      const auto self = weak.lock();
      if (!self || !(*self)->recipeToggles_) return std::nullopt;
      return (*self)->recipeToggles_->recipePreferences();
    };
  }
  return page;
}

void CompatibilityScreenState::setUseDXMT(bool enabled, std::uint64_t appID) {
  // The settings page is built anew for each change, so it matches the recipe services present
  // now.
  CompatibilityGraphicsSettings::setUseDXMT(graphicsSettingsPage(), enabled, appID);
}

void CompatibilityScreenState::applyUseDXMT(bool enabled, std::uint64_t appID, bool releasingRecipe) {
  CompatibilityGraphicsSettings::applyUseDXMT(graphicsSettingsPage(), enabled, appID, releasingRecipe);
}

void CompatibilityScreenState::setMetalFX(bool enabled, std::uint64_t appID) {
  CompatibilityGraphicsSettings::setMetalFX(graphicsSettingsPage(), enabled, appID);
}

// MARK: recipe switches and the runtime-profile row

void CompatibilityScreenState::setRecipeServices(std::shared_ptr<const LibraryRecipeServices> services) {
  // The library's hook holds a plain pointer to the switches, so it is cleared before they are
  // destroyed. Null services end here, leaving neither recipe object.
  if (recipeToggles_) library_.setRecipeRefresh({});
  runtimeProfile_.reset();
  recipeToggles_.reset();
  if (!services) return;
  const auto showLater = [this](const std::string& message) { showLaterError(message); };
  recipeToggles_ = std::make_unique<CompatibilityRecipeToggles>(
      library_, services,
      CompatibilityRecipeToggles::Page{showLater, [this] {
                                         // The runtime-profile object is made after the switches,
                                         // so this callback has to allow for it being absent.
                                         if (runtimeProfile_) runtimeProfile_->refreshRuntimeProfilePresentation();
                                       }});
  CompatibilityRuntimeProfileActions::Page page;
  page.selectedAppID = [this] { return selectedAppID_; };
  page.steamState = [this] { return inputs_.steamState; };
  page.showError = showLater;
  page.refreshRecipePresentations = [this](const CompatibilityLibraryModel::Inventory& inventory,
                                           std::function<void()> done) {
    recipeToggles_->refreshRecipePresentations(inventory, std::move(done));
  };
  page.changed = [this] {
    if (onChange_) onChange_();
  };
  runtimeProfile_ = std::make_unique<CompatibilityRuntimeProfileActions>(library_, services, std::move(page));
  // The loads end with every game's recipe presentations.
  library_.setRecipeRefresh([toggles = recipeToggles_.get()](const CompatibilityLibraryModel::Inventory& inventory,
                                                             std::function<void()> done) {
    toggles->refreshRecipePresentations(inventory, std::move(done));
  });
  // The starting point for libraryChanged(): the profile row is refreshed when the inventory or
  // plans differ from these.
  seenInventory_ = library_.localInventory();
  seenPlans_ = library_.backendPlans();
}

void CompatibilityScreenState::recipeCatalogDidRefresh() {
  // The switches and the runtime-profile object are made and dropped together, so this one test
  // covers both.
  if (!recipeToggles_) return;
  auto* profile = runtimeProfile_.get();
  // The profile row is refreshed in the completion, once the recipe presentations it follows are
  // renewed.
  recipeToggles_->refreshRecipePresentations(library_.localInventory(), [weak = std::weak_ptr(self_), profile] {
    if (weak.lock()) profile->refreshRuntimeProfilePresentation();
  });
}

void CompatibilityScreenState::libraryChanged() {
  if (!runtimeProfile_) return;
  // Library changes that leave both values as they were need no refresh of the profile row.
  if (library_.localInventory() == seenInventory_ && library_.backendPlans() == seenPlans_) return;
  // Stored before the request, so that a library change caused by the refresh compares against the
  // new values and doesn't ask again for the same ones.
  seenInventory_ = library_.localInventory();
  seenPlans_ = library_.backendPlans();
  runtimeProfile_->requestRefresh();
}

// For messages that arrive after the call that caused them has returned: showError() just stores
// the text, so the listener has to be told before it can appear.
void CompatibilityScreenState::showLaterError(const std::string& message) {
  showError(message);
  if (onChange_) onChange_();
}

void CompatibilityScreenState::showError(const std::string& message) {
  errorMessage_ = message;
  errorMessagePresented_ = true;
}

// MARK: list page

void CompatibilityScreenState::setLayout(LibraryLayout layout) {
  layout_ = layout;
  if (defaults_) LibraryLayouts::store(*defaults_, layout);
}

void CompatibilityScreenState::setSortOrder(LibrarySortOrder order) {
  sortOrder_ = order;
  if (defaults_) LibrarySortOrders::store(*defaults_, order);
}

std::vector<CompatibilityGameSummary> CompatibilityScreenState::searchMatchedGames() const {
  return LocalCompatibilitySummarizer::search(library_.gameSummaries(), searchText_);
}

std::vector<CompatibilityFilterItem> CompatibilityScreenState::visibleFilters() const {
  // Counts are taken after the search but before the status filter. With five matches split 3 and
  // 2 between two statuses, the bar shows 5, 3 and 2 whichever is selected; counting the filtered
  // list would empty the others.
  return LibraryListRules::visibleFilters(searchMatchedGames(), filter_);
}

std::vector<CompatibilityGameSummary> CompatibilityScreenState::filteredGames() const {
  return LibraryListRules::filteredGames(library_.gameSummaries(), filter_, searchText_, sortOrder_);
}

std::optional<LibraryEmptyState> CompatibilityScreenState::emptyState() const {
  return LibraryListRules::emptyState(!library_.gameSummaries().empty(), library_.isRefreshing(),
                                      !filteredGames().empty());
}

// The task isn't kept in localDataTask_, so neither disappear() nor a newly started load cancels
// this refresh.
void CompatibilityScreenState::refresh() { library_.refreshLocalData(std::nullopt, std::nullopt, LibraryTask{}, [] {}); }

}  // namespace kelmar::ui
