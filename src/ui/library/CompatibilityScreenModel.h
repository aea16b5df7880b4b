#pragma once
// The Library page for QML: it keeps the window's data store for the gateway's whole
// life, makes the page's own state each time the page appears and drops it when the
// page goes, and offers QML every decision as one map, `view`, renewed on each change.
// The gateway view hands its values and its pending selection over through a link.
// Main thread only; QtCore only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "platform/NotificationCenter.h"
#include "ui/detail/GameDetailServices.h"
#include "ui/library/CompatibilityGameListModel.h"
#include "ui/library/CompatibilityLibraryModel.h"
#include "ui/library/CompatibilityScreenState.h"
#include "ui/library/LibraryFailureReports.h"

namespace kelmar::platform {
class UserDefaults;
}

namespace kelmar::ui {

class GameDetailPageModel;

class CompatibilityScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // QML reads the games shown from `gameList` only: as part of `view` they would be
  // turned into script objects, every one of them, at each renewal.
  Q_PROPERTY(QVariantMap view READ qmlView NOTIFY viewChanged)
  // The selected game's detail page model, made when the game is opened and dropped
  // when its page closes; null while the list shows.
  Q_PROPERTY(QObject* detailPage READ detailPageObject NOTIFY detailPageChanged)
  // The games shown (`view.games`) as a list model that keeps its rows across renewals;
  // while the empty panel shows instead of the games it keeps those it last showed.
  Q_PROPERTY(QObject* gameList READ gameList CONSTANT)

 public:
  // What the gateway view gives the page, read again at each gatewayChanged().
  struct GatewayLink {
    std::function<CompatibilityScreenInputs()> inputs;
    std::function<std::optional<std::uint64_t>()> pendingSelection;
    std::function<void(std::optional<std::uint64_t>)> setPendingSelection;
    std::function<void(SteamGatewaySection)> openSection;
    std::function<void(std::uint64_t)> requestWebView2Confirmation;
    // The fix-release dialog; the action runs only on "Change Anyway".
    std::function<void(std::function<void()>)> requestFixRelease;
    // The opened game's Play flow and WebView2 installer; without them no page is made.
    GameDetailServicesFactory detailServices;
    // The gateway's side of the runs' reports: its report under review, the report-run
    // request and the review's operations; and the gateway's upload state, whether its
    // review panel shows, and the panel's opening for the report the page presents.
    LibraryFailureReports::Gateway failureReports;
    std::function<reports::DiagnosticsFailureReportUploadState::State()> uploadState;
    std::function<bool()> reviewPresented;
    std::function<void()> presentReview;
  };

  explicit CompatibilityScreenModel(QObject* parent = nullptr);
  ~CompatibilityScreenModel() override;

  void setGatewayLink(GatewayLink link);
  // The window's data store; made once by the container and kept.
  void setLibraryModel(std::unique_ptr<CompatibilityLibraryModel> library);
  CompatibilityLibraryModel* libraryModel() const { return library_.get(); }
  // What the recipe switches and the runtime-profile row reach; without it neither row
  // shows. Given to each page state as it is made.
  void setRecipeServices(std::shared_ptr<const LibraryRecipeServices> services) { recipeServices_ = std::move(services); }
  // Where the layout and order are kept; null keeps them for the page's life only.
  void setUserDefaults(platform::UserDefaults* defaults) { defaults_ = defaults; }
  // The page's state while it shows, else null.
  CompatibilityScreenState* state() const { return state_.get(); }

  // Every decision, with the games shown as `games`.
  QVariantMap view() const {
    auto v = view_;
    if (v.value(QStringLiteral("shown")).toBool()) v.insert(QStringLiteral("games"), games_);
    return v;
  }
  QVariantMap qmlView() const { return view_; }
  CompatibilityGameListModel* gameList() const { return gameList_; }
  GameDetailPageModel* detailPage() const;

  // Lifecycle.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void disappeared();
  // The gateway view's values or its pending selection may have changed.
  Q_INVOKABLE void gatewayChanged();

  // The list page's controls.
  Q_INVOKABLE void setFilter(const QString& filter);
  Q_INVOKABLE void setSearchText(const QString& text);
  Q_INVOKABLE void setLayout(const QString& layout);
  Q_INVOKABLE void setSortOrder(const QString& order);
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void open(const QString& steamAppID);
  Q_INVOKABLE void quickLaunch(const QString& steamAppID);
  Q_INVOKABLE void closeDetail();
  Q_INVOKABLE void dismissError();
  // {count, width} of the grid's columns in this much room.
  Q_INVOKABLE QVariantMap gridColumns(qreal availableWidth) const;

 signals:
  void viewChanged();
  void detailPageChanged();

 private:
  void rebuild();
  // A rebuild after a change of the page's controls alone.
  void rebuildForControls();
  void rebuildOnce();
  // Makes, feeds or drops the detail page's model to follow the selection.
  void syncDetailPage(const std::optional<CompatibilityGameSummary>& selected);
  void dropDetailPage();
  QObject* detailPageObject() const;
  std::optional<CompatibilityGameSummary> summary(const QString& steamAppID) const;

  // Tells the page's reports what changed on the gateway's side since the last look.
  void followGatewayReports();

  GatewayLink link_;
  std::unique_ptr<CompatibilityLibraryModel> library_;
  // What the page's reports last saw of the gateway's.
  std::optional<std::string> seenReportKey_;
  std::optional<reports::DiagnosticsFailureReportUploadState::State> seenUploadState_;
  std::optional<std::string> presentedReportID_;
  bool seenReviewPresented_ = false;
  std::unique_ptr<LibraryFailureReports> reports_;
  std::unique_ptr<CompatibilityScreenState> state_;
  platform::UserDefaults* defaults_ = nullptr;
  std::optional<std::uint64_t> seenPending_;
  QVariantMap view_;
  QVariantList games_;
  // Each shown game's entry by its id, kept while only the page's controls change (a
  // search, a filter, a sort, the layout): the summaries, plans and reports are then the
  // same, so an entry and its report state need not be made again. Any other rebuild
  // starts it afresh.
  QHash<QString, QVariantMap> entries_;
  bool controlsOnly_ = false;
  CompatibilityGameListModel* gameList_ = new CompatibilityGameListModel(this);
  bool rebuilding_ = false;
  bool rebuildAgain_ = false;
  QPointer<GameDetailPageModel> detail_;
  std::uint64_t detailAppID_ = 0;
  std::shared_ptr<void> detailObservation_;
  platform::NotificationCenter::Token libraryChanged_;
  platform::NotificationCenter::Token analysisRefreshed_;
  std::shared_ptr<const LibraryRecipeServices> recipeServices_;
  platform::NotificationCenter::Token recipeCatalogRefreshed_;
};

}  // namespace kelmar::ui
