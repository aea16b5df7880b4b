/*
 * Turns the library page's state and the library store into what QML binds to: one map, a list
 * model and the open game's page model. QML controls and gateway calls change
 * CompatibilityScreenState, and rebuild() then derives everything shown from it afresh. The page
 * state and the failure reports are made in appeared() and dropped in disappeared(), while the
 * library model is kept from one appearance to the next. The gateway link and the library have to
 * be set before appeared(), which copies the link's report functions and returns early without a
 * library. Changes in the store, the reports and the observed notifications come back through
 * callbacks that end in another rebuild.
 */
#include "ui/library/CompatibilityScreenModel.h"

#include <set>

#include <QVariantList>

#include "async/WorkerPool.h"
#include "core/AppPaths.h"
#include "graphics/plans/vocabulary/GraphicsBackendPlan.h"
#include "platform/UserDefaults.h"
#include "reports/DiagnosticsFailureReportFactory.h"
#include "reports/DiagnosticsFailureReportStore.h"
#include "ui/detail/qml/GameDetailPageModel.h"

namespace kelmar::ui {
namespace {

// The shell's notification after the Steam library's folders changed.
constexpr const char* kSteamLibraryDidChange = "SteamLibraryDidChange";
// The recipe catalog's refresh, posted on the main thread.
constexpr const char* kRecipeCatalogDidRefresh = "CompatibilityRecipeCatalogDidRefresh";

QString q(const std::string& text) { return QString::fromStdString(text); }
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// toULongLong() returns 0 on failure, so ok is what tells "0" from text such as "abc"; the first
// gives 0, the second nullopt.
std::optional<std::uint64_t> appIDOf(const QString& text) {
  bool ok = false;
  const auto value = text.toULongLong(&ok);
  return ok ? std::optional<std::uint64_t>(value) : std::nullopt;
}

// The page's failure reports over the application's documents. The gateway's pending
// report and its report flow's callbacks are not among the page's inputs yet: no
// report is asked for or shown here, while the rows read the stored key sets.
std::unique_ptr<LibraryFailureReports> applicationFailureReports(LibraryFailureReports::Gateway gateway) {
  LibraryFailureReports::Environment environment;
  environment.mainThread = &async::mainThread();
  environment.linkedLaunchSnapshots = [] {
    return launch::LaunchSnapshotStore::linkedLaunchSnapshots(std::nullopt, core::AppPaths::compatibilityLaunchSnapshotsURL());
  };
  // A store is constructed for each lookup, so the environment holds none between calls.
  environment.resolvedDedupeKey = [](const std::string& key) {
    return reports::DiagnosticsFailureReportStore().resolvedDedupeKey(key);
  };
  environment.isReportable = [](const history::LocalCompatibilityRunSession& session) {
    return reports::DiagnosticsFailureReportFactory::isUserReportableCompatibilityFailure(session);
  };
  // Calling an empty std::function throws, so an unset getter is replaced by one that reports
  // nothing pending.
  if (!gateway.pendingFailureReport)
    gateway.pendingFailureReport = [] { return std::optional<reports::DiagnosticsFailureReport>(); };
  return std::make_unique<LibraryFailureReports>(std::move(environment), std::move(gateway));
}

// Reads the stored key sets on a utility worker and posts the result back, so done runs on the
// main thread. Nothing here can cancel the read; done itself has to check whether its page still
// wants the answer, as the closure in CompatibilityScreenState::startReportStateTask() does.
void loadReportKeySets(std::function<void(LibraryReportKeySets)> done) {
  auto* mainThread = &async::mainThread();
  async::WorkerPool::shared().detach(async::Priority::utility, [mainThread, done = std::move(done)] {
    auto sets = std::make_shared<LibraryReportKeySets>(
        LibraryReportKeySets::read(core::AppPaths::pendingDiagnosticsFailureReportsURL()));
    mainThread->post([done, sets] { done(*sets); });
  });
}

QVariantMap gameEntry(const CompatibilityGameSummary& game, bool canQuickLaunch) {
  QVariantMap entry;
  entry[QStringLiteral("id")] = q(game.id());
  // Sent as text because a script number is a double and can't hold every 64-bit value exactly;
  // appIDOf() turns it back when QML names a game.
  entry[QStringLiteral("steamAppID")] = QString::number(game.steamAppID());
  entry[QStringLiteral("name")] = q(game.name());
  entry[QStringLiteral("status")] = static_cast<int>(game.status());
  // English, as the card looks it up itself.
  entry[QStringLiteral("latestRunSummary")] = q(game.latestRunSummary());
  entry[QStringLiteral("runCountSummary")] = q(game.runCountSummary());
  entry[QStringLiteral("artworkURL")] = game.artworkURL() ? q(game.artworkURL()->string()) : QString();
  entry[QStringLiteral("detailArtworkURL")] = game.detailArtworkURL() ? q(game.detailArtworkURL()->string()) : QString();
  entry[QStringLiteral("canQuickLaunch")] = canQuickLaunch;
  // A starting value: rebuildOnce() replaces it for the list's rows, while the selected game's
  // entry keeps "none".
  entry[QStringLiteral("reportState")] = QStringLiteral("none");
  return entry;
}

}  // namespace

// The first rebuild publishes shown = false, so a view that binds before the page appears finds a
// filled-in map.
CompatibilityScreenModel::CompatibilityScreenModel(QObject* parent) : QObject(parent) { rebuild(); }

CompatibilityScreenModel::~CompatibilityScreenModel() {
  // The detail page's callbacks reach the page's state, which refers to the store and
  // the reports.
  detailObservation_.reset();
  // Deleted at once rather than with deleteLater(): as a child of this object it would otherwise
  // live until the QObject base is destroyed, after the members its callbacks use are gone.
  delete detail_.data();
  state_.reset();
  reports_.reset();
}

void CompatibilityScreenModel::setGatewayLink(GatewayLink link) { link_ = std::move(link); }

void CompatibilityScreenModel::setLibraryModel(std::unique_ptr<CompatibilityLibraryModel> library) {
  // The page state holds a reference to the old library, so it has to go before the assignment
  // below destroys that library. A new state is made at the next appeared().
  state_.reset();
  library_ = std::move(library);
  if (library_) library_->setOnChange([this] {
    // The state looks at the change first, so that the rebuild reads a state that has already
    // reacted to it.
    if (state_) state_->libraryChanged();
    rebuild();
  });
  rebuild();
}

void CompatibilityScreenModel::appeared() {
  // A repeated call while the page shows does nothing, which keeps its filter, search and
  // selection.
  if (!library_ || state_) return;
  CompatibilityScreenState::PendingSelection pending{
      [this] { return link_.pendingSelection ? link_.pendingSelection() : std::nullopt; },
      [this](std::optional<std::uint64_t> id) {
        // Noting the page's own write here keeps gatewayChanged() from taking it for a new
        // selection by the gateway.
        seenPending_ = id;
        if (link_.setPendingSelection) link_.setPendingSelection(id);
      }};
  CompatibilityScreenState::Actions actions;
  actions.openSection = [this](SteamGatewaySection section) {
    if (link_.openSection) link_.openSection(section);
  };
  actions.requestWebView2Confirmation = [this](std::uint64_t appID) {
    if (link_.requestWebView2Confirmation) link_.requestWebView2Confirmation(appID);
  };
  actions.loadReportKeySets = loadReportKeySets;
  actions.requestFixRelease = [this](std::function<void()> release) {
    if (link_.requestFixRelease) link_.requestFixRelease(std::move(release));
  };
  // The link's report functions are copied at this point, so a link set later reaches the reports
  // at the next appearance. The lambdas above read link_ at each call instead.
  reports_ = applicationFailureReports(link_.failureReports);
  reports_->setOnChange([this] {
    // disappeared() drops the state before the reports, so a report change in between has no page
    // to show in.
    if (!state_) return;
    // The report the page presents shows in the gateway's review panel, once per report.
    const auto& active = reports_->activeReport();
    const std::optional<std::string> id = active ? std::optional(active->id) : std::nullopt;
    // Compares IDs because this callback also runs for changes within one report. Active reports
    // "A", "A", none, "A" open the panel twice: for the first "A", and for the last, since none in
    // between cleared the stored ID.
    if (id != presentedReportID_) {
      presentedReportID_ = id;
      if (id && link_.presentReview) link_.presentReview();
    }
    rebuild();
  });
  // The key and upload state start empty, so the first followGatewayReports() passes on whatever
  // the gateway already has. The review flag starts from its present value, so that closing a
  // panel which was open before the page appeared is still noticed.
  seenReportKey_.reset();
  seenUploadState_.reset();
  presentedReportID_.reset();
  seenReviewPresented_ = link_.reviewPresented && link_.reviewPresented();
  state_ = std::make_unique<CompatibilityScreenState>(*library_, std::move(pending), std::move(actions), defaults_);
  // Reports are handed over before appear(), whose report-state task returns at once when there
  // are none.
  state_->setFailureReports(reports_.get());
  state_->setRecipeServices(recipeServices_);
  state_->setOnChange([this] { rebuild(); });
  // A selection already pending at this point counts as seen; the first cached load started by
  // appear() applies it, not gatewayChanged().
  seenPending_ = link_.pendingSelection ? link_.pendingSelection() : std::nullopt;
  auto& center = platform::NotificationCenter::defaultCenter();
  libraryChanged_ = center.addObserver(kSteamLibraryDidChange, [this](const platform::Notification&) {
    if (state_) state_->steamLibraryDidChange();
  });
  analysisRefreshed_ =
      center.addObserver(graphics::plans::graphicsBackendAnalysisDidRefresh, [this](const platform::Notification&) {
        if (state_) state_->graphicsBackendAnalysisDidRefresh();
      });
  recipeCatalogRefreshed_ = center.addObserver(kRecipeCatalogDidRefresh, [this](const platform::Notification&) {
    if (state_) state_->recipeCatalogDidRefresh();
  });
  // With no inputs function linked, the page starts from default inputs and its loads still run.
  state_->appear(link_.inputs ? link_.inputs() : CompatibilityScreenInputs{});
  rebuild();
}

void CompatibilityScreenModel::disappeared() {
  // The observers go first, then the running tasks, then the detail page. The state goes before
  // the reports because it holds a plain pointer to them. The last rebuild publishes shown =
  // false.
  libraryChanged_.reset();
  analysisRefreshed_.reset();
  recipeCatalogRefreshed_.reset();
  if (state_) state_->disappear();
  dropDetailPage();
  state_.reset();
  reports_.reset();
  rebuild();
}

void CompatibilityScreenModel::gatewayChanged() {
  if (!state_) return;
  // Inputs go before the pending selection: a new root request closes the open game unless a
  // selection is waiting. If the selection were consumed first, nothing would be waiting and the
  // root request would close the game just selected.
  if (link_.inputs) state_->setInputs(link_.inputs());
  const auto pending = link_.pendingSelection ? link_.pendingSelection() : std::nullopt;
  if (pending != seenPending_) {
    // Stored before the state is told, because consuming the selection writes nullopt to
    // seenPending_ through the setter made in appeared(). Assigned afterwards, an ID of 20 would
    // overwrite that nullopt and the next call would see a change where there was none.
    seenPending_ = pending;
    state_->pendingSelectionChanged();
  }
  followGatewayReports();
  rebuild();
}

void CompatibilityScreenModel::followGatewayReports() {
  if (!reports_) return;
  const auto pending = link_.failureReports.pendingFailureReport ? link_.failureReports.pendingFailureReport()
                                                                 : std::nullopt;
  const std::optional<std::string> key = pending ? std::optional(pending->dedupeKey) : std::nullopt;
  // Forwards changes, and a report going away is one: keys "k1", "k1", none lead to two calls,
  // with "k1" and then with nullopt.
  if (key != seenReportKey_) {
    seenReportKey_ = key;
    reports_->reportArrived(key);
  }
  if (link_.uploadState) {
    const auto state = link_.uploadState();
    // seenUploadState_ is empty after appeared(), so the first state read differs from it and is
    // passed on whatever its value.
    if (state != seenUploadState_) {
      seenUploadState_ = state;
      reports_->uploadStateChanged(state);
    }
  }
  // The review panel closed (later or done) ends the page's presentation of its report.
  const bool presented = link_.reviewPresented && link_.reviewPresented();
  // Acts on the step from shown to hidden. Testing for hidden alone would also clear a report that
  // has become active but whose panel isn't open yet.
  if (seenReviewPresented_ && !presented && reports_->activeReport()) {
    // Forgetting the ID lets the same report open the panel again if it becomes active later.
    presentedReportID_.reset();
    reports_->clearActiveReportPresentation();
  }
  seenReviewPresented_ = presented;
}

void CompatibilityScreenModel::setFilter(const QString& filter) {
  if (!state_) return;
  // An unknown name leaves the filter as it was; the rebuild then publishes the value still in
  // force.
  if (const auto f = CompatibilityFilters::fromRawValue(filter.toStdString())) state_->setFilter(*f);
  rebuildForControls();
}

void CompatibilityScreenModel::setSearchText(const QString& text) {
  if (!state_) return;
  state_->setSearchText(text.toStdString());
  rebuildForControls();
}

void CompatibilityScreenModel::setLayout(const QString& layout) {
  if (!state_) return;
  if (const auto l = LibraryLayouts::fromRawValue(layout.toStdString())) state_->setLayout(*l);
  // The layout decides nothing but how the same games are drawn: the games, their
  // entries and the list model stay as they are, and only the view's layout changes.
  // Inside a rebuild (a view's reaction to one) the pass under way reads it instead.
  if (!rebuilding_ && view_.value(QStringLiteral("shown")).toBool()) {
    // Read back from the state, not from the argument, so an unknown name compares equal to the
    // layout shown and emits nothing.
    const QString raw = q(LibraryLayouts::rawValue(state_->layout()));
    if (view_.value(QStringLiteral("layout")).toString() == raw) return;
    view_.insert(QStringLiteral("layout"), raw);
    emit viewChanged();
    return;
  }
  rebuildForControls();
}

void CompatibilityScreenModel::setSortOrder(const QString& order) {
  if (!state_) return;
  if (const auto o = LibrarySortOrders::fromRawValue(order.toStdString())) state_->setSortOrder(*o);
  rebuildForControls();
}

void CompatibilityScreenModel::refresh() {
  if (state_) state_->refresh();
  rebuild();
}

// Finds a game by the ID text QML passes and returns a copy, which stays valid if the caller's
// next step makes the library replace its summaries. Text that is no number, a missing library and
// an unknown ID all give nullopt.
std::optional<CompatibilityGameSummary> CompatibilityScreenModel::summary(const QString& steamAppID) const {
  const auto id = appIDOf(steamAppID);
  if (!id || !library_) return std::nullopt;
  for (const auto& game : library_->gameSummaries()) {
    if (game.steamAppID() == *id) return game;
  }
  return std::nullopt;
}

void CompatibilityScreenModel::open(const QString& steamAppID) {
  if (!state_) return;
  if (const auto game = summary(steamAppID)) state_->open(*game);
  rebuild();
}

void CompatibilityScreenModel::quickLaunch(const QString& steamAppID) {
  if (!state_) return;
  if (const auto game = summary(steamAppID)) {
    // There is no action for a game without a backend plan. Otherwise the action selects the game
    // and sets its auto-launch request, and the rebuild below makes the detail page that receives
    // the request.
    if (const auto play = state_->quickLaunch(*game)) (*play)();
  }
  rebuild();
}

void CompatibilityScreenModel::closeDetail() {
  if (state_) state_->closeDetail();
  rebuild();
}

void CompatibilityScreenModel::dismissError() {
  if (state_) state_->dismissError();
  rebuild();
}

QVariantMap CompatibilityScreenModel::gridColumns(qreal availableWidth) const {
  const auto columns = LibraryListRules::gridColumns(availableWidth);
  return {{QStringLiteral("count"), columns.count}, {QStringLiteral("width"), columns.width}};
}

void CompatibilityScreenModel::rebuildForControls() {
  // A request from inside a running rebuild isn't marked as controls-only, because the extra pass
  // it causes may also have to show changed data; that pass then remakes the entries.
  controlsOnly_ = !rebuilding_;
  rebuild();
}

void CompatibilityScreenModel::rebuild() {
  // The detail page's model may call back while it is fed (its automatic launch):
  // that asks for one more pass instead of nesting.
  if (rebuilding_) {
    rebuildAgain_ = true;
    return;
  }
  rebuilding_ = true;
  do {
    // Cleared before the pass so that a request made during it is still set at the loop's test.
    // Several requests during one pass lead to one more pass.
    rebuildAgain_ = false;
    if (!controlsOnly_) entries_.clear();
    // The mark covers a single pass, so an extra pass asked for by a callback starts with no
    // cached entries.
    controlsOnly_ = false;
    rebuildOnce();
  } while (rebuildAgain_);
  rebuilding_ = false;
}

GameDetailPageModel* CompatibilityScreenModel::detailPage() const { return detail_.data(); }
QObject* CompatibilityScreenModel::detailPageObject() const { return detail_.data(); }

void CompatibilityScreenModel::dropDetailPage() {
  detailObservation_.reset();
  if (!detail_) return;
  // QML may still be in the handler that closed the page.
  detail_->deleteLater();
  // deleteLater() leaves the pointer set until the event loop deletes the object, so it is cleared
  // by hand: QML reads the property on the signal and has to find null.
  detail_ = nullptr;
  emit detailPageChanged();
}

void CompatibilityScreenModel::syncDetailPage(const std::optional<CompatibilityGameSummary>& selected) {
  // Services and callbacks are bound to one game, so going from game 10 to game 20 replaces the
  // page model. The same game keeps its model and gets new inputs at the end.
  if (!selected || (detail_ && detailAppID_ != selected->steamAppID())) dropDetailPage();
  if (!selected || !state_) return;
  if (!detail_) {
    auto services = link_.detailServices ? link_.detailServices(*selected) : std::nullopt;
    // detail_ stays null here, so the next rebuild with this selection asks the factory again.
    if (!services || !services->play || !services->webView2) return;
    // The page model gets the play flow and the installer as plain references. Its destroyed
    // connection below holds this pointer, which keeps both alive through the deferred deletion in
    // dropDetailPage().
    auto held = std::make_shared<GameDetailServices>(std::move(*services));
    auto callbacks = state_->detailCallbacks(*selected);
    // Leaving the page or the section changes what this page shows.
    const auto thenRebuild = [this](auto fn) {
      return [this, fn](auto&&... args) {
        if (fn) fn(std::forward<decltype(args)>(args)...);
        rebuild();
      };
    };
    // thenRebuild copies its argument, so the wrapper calls the state's callback and not itself.
    callbacks.onClose = thenRebuild(callbacks.onClose);
    callbacks.onOpenSettings = thenRebuild(callbacks.onOpenSettings);
    callbacks.onLaunchAction = thenRebuild(callbacks.onLaunchAction);
    callbacks.onConsumeAutoLaunch = thenRebuild(callbacks.onConsumeAutoLaunch);
    callbacks.advisoryPanelShowsWebView2Install = held->advisoryPanelShowsWebView2Install;
    detail_ = new GameDetailPageModel(*held->play, *held->webView2, std::move(callbacks), this);
    detail_->setDLSSScanner(library_->environment().graphics.scanDLSS);
    // The observed objects outlive the page's model: released only once it is gone.
    connect(detail_.data(), &QObject::destroyed, [held] {});
    detailAppID_ = selected->steamAppID();
    if (held->observe) {
      QPointer<GameDetailPageModel> page = detail_;
      detailObservation_ = held->observe([page] {
        if (page) page->refresh();
      });
    }
    emit detailPageChanged();
  }
  // Runs on each pass, also for a page that already existed. A callback made from here reaches
  // rebuild() while it is running and becomes an extra pass.
  detail_->setInputs(state_->detailPage(*selected));
}

void CompatibilityScreenModel::rebuildOnce() {
  QVariantMap v;
  const bool shown = state_ != nullptr;
  v[QStringLiteral("shown")] = shown;
  v[QStringLiteral("isRefreshing")] = library_ && library_->isRefreshing();
  if (shown) {
    const auto& s = *state_;
    v[QStringLiteral("filter")] = q(CompatibilityFilters::rawValue(s.filter()));
    v[QStringLiteral("searchText")] = q(s.searchText());
    v[QStringLiteral("layout")] = q(LibraryLayouts::rawValue(s.layout()));
    v[QStringLiteral("sortOrder")] = q(LibrarySortOrders::rawValue(s.sortOrder()));
    QVariantList filters;
    for (const auto& item : s.visibleFilters()) {
      QVariantMap f;
      f[QStringLiteral("filter")] = q(CompatibilityFilters::rawValue(item.filter));
      f[QStringLiteral("title")] = q(CompatibilityFilters::title(item.filter));
      f[QStringLiteral("count")] = item.count;
      filters.push_back(f);
    }
    v[QStringLiteral("filters")] = filters;
    QVariantList games;
    // A plan of the game's own decides Quick Play.
    std::set<std::uint64_t> planned;
    // Collected once per pass, so that each game's test is a set lookup and not a walk through all
    // plans.
    for (const auto& plan : library_->backendPlans()) planned.insert(plan.steamAppID);
    const auto hasPlan = [&](const CompatibilityGameSummary& game) { return planned.contains(game.steamAppID()); };
    const auto filtered = s.filteredGames();
    for (const auto& game : filtered) {
      const QString id = q(game.id());
      auto held = entries_.constFind(id);
      // Games hidden by a search or filter stay in the cache until the next full rebuild, so
      // widening the search again finds their entries. The iterator is replaced by the one
      // insert() returns, since an insertion can invalidate the old one.
      if (held == entries_.cend()) {
        auto entry = gameEntry(game, hasPlan(game));
        entry[QStringLiteral("reportState")] = q(LibraryComponentRules::rawValue(s.reportState(game)));
        held = entries_.insert(id, std::move(entry));
      }
      games.push_back(*held);
    }
    games_ = std::move(games);
    // Uses the list filtered above; the state's own emptyState() would filter the games a second
    // time.
    const auto empty = LibraryListRules::emptyState(!library_->gameSummaries().empty(), library_->isRefreshing(),
                                                    !filtered.empty());
    v[QStringLiteral("hasEmptyState")] = empty.has_value();
    v[QStringLiteral("emptyTitle")] = empty ? q(empty->title) : QString();
    v[QStringLiteral("emptyMessage")] = empty ? q(empty->message) : QString();
    const auto selected = s.selectedGame();
    v[QStringLiteral("hasSelection")] = selected.has_value();
    // Built apart from the rows, because the selected game may be filtered out of them or have
    // left the library.
    v[QStringLiteral("selected")] = selected ? QVariant(gameEntry(*selected, hasPlan(*selected)))
                                             : QVariant();
    v[QStringLiteral("autoLaunchRequested")] =
        selected && s.autoLaunchAppID() && *s.autoLaunchAppID() == selected->steamAppID();
    v[QStringLiteral("errorPresented")] = s.errorMessagePresented();
    v[QStringLiteral("errorMessage")] = q(s.errorMessage());
  }
  if (!shown) games_.clear();
  // While the empty panel stands in for the games, the list model keeps the rows it
  // had: the views are hidden, and the cards and rows they hold for them show again at
  // once when the games come back (a filter or search undone) rather than being made
  // anew.
  if (!shown || !v.value(QStringLiteral("hasEmptyState")).toBool()) gameList_->setGames(games_);
  // The new map is in place before the detail page is fed, so a callback from there reads this
  // pass's values. viewChanged() comes last, when the map, the list and the detail page agree.
  view_ = std::move(v);
  syncDetailPage(state_ ? state_->selectedGame() : std::nullopt);
  emit viewChanged();
}

}  // namespace kelmar::ui
