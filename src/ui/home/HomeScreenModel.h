#pragma once
// The Home screen's one model: it holds the page's inputs (set whole by the gateway's
// binding), the page's own state (the recent games, the two Apple import flags) and
// offers QML every decision as one map, `view`, renewed on each change. The user's
// actions leave as signals; only the Downloads folder and fixed web pages are opened
// here. Main thread only; QtCore only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "platform/NotificationCenter.h"
#include "ui/home/HomePresentation.h"
#include "ui/home/HomeRecentGamesModel.h"

namespace kelmar::ui {

class HomeScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
  Q_PROPERTY(QVariantList recentGames READ recentGames NOTIFY viewChanged)
  Q_PROPERTY(QString layoutKey READ layoutKey NOTIFY viewChanged)

 public:
  struct Seams {
    // Default: Workspace::shared().openFolder.
    std::function<bool(const std::filesystem::path&)> openFolder;
    // Default: Workspace::shared().openURL.
    std::function<bool(const std::string&)> openURL;
    // Default: QStandardPaths' first Downloads location, absent when there is none.
    std::function<std::optional<std::filesystem::path>()> downloadsFolder;
  };

  // Addresses the page's fixed links open.
  static constexpr const char* kAppleAccountURL = "https://account.apple.com/account";
  static constexpr const char* kSteamSubscriberAgreementURL = "https://store.steampowered.com/subscriber_agreement/";
  static constexpr const char* kAppleDownloadName = "Evaluation environment for Windows games";

  explicit HomeScreenModel(QObject* parent = nullptr);
  ~HomeScreenModel() override;

  // The page's own recent games (absent: none are shown). The model is owned here and
  // refreshed when the page appears, when Steam starts or stops running, after each
  // save of the run history, and on refreshRecentGames().
  void setRecentGamesModel(std::unique_ptr<HomeRecentGamesModel> model);
  HomeRecentGamesModel* recentGamesModel() const { return recentGames_.get(); }
  void setSeams(Seams seams);

  // The gateway's values; the page's flags and recent games are kept.
  void setInputs(HomeScreenInputs inputs);
  const HomeScreenInputs& inputs() const { return inputs_; }
  bool appleJustBecameReady() const { return appleJustBecameReady_; }

  QVariantMap view() const { return view_; }
  QVariantList recentGames() const;
  QString layoutKey() const { return view_.value(QStringLiteral("layoutKey")).toString(); }

  // The page came on screen (its start-up task).
  Q_INVOKABLE void appeared();
  // The run history was saved.
  Q_INVOKABLE void refreshRecentGames();
  Q_INVOKABLE void setReduceMotion(bool reduceMotion);

  // Controls.
  Q_INVOKABLE void pressPrimary();
  Q_INVOKABLE void viewFailureDetails() { emit viewFailureDetailsRequested(); }
  Q_INVOKABLE void reviewFailureReport() { emit reviewFailureReportRequested(); }
  Q_INVOKABLE void openLibrary() { emit openLibraryRequested(); }
  Q_INVOKABLE void openGame(const QString& appID);
  Q_INVOKABLE void openGPTKDownload() { emit openGPTKDownloadRequested(); }
  Q_INVOKABLE void updateAppleGraphicsSupport() { emit updateAppleGraphicsSupportRequested(); }
  Q_INVOKABLE bool openDownloadsFolder();
  // Only the page's own fixed addresses are opened.
  Q_INVOKABLE bool openLink(const QString& url);

  // Texts and tables the components read.
  Q_INVOKABLE QString tr(const QString& key) const;
  Q_INVOKABLE QVariantMap appleStatus() const;
  // Whether the status line announces its change of kind (names as appleStatus gives).
  Q_INVOKABLE bool announcesStatusChange(const QString& previous, const QString& next) const;
  Q_INVOKABLE QVariantList guideSteps() const;

 signals:
  void viewChanged();
  void primaryActionRequested();
  // The card's Stop Steam while Steam is launching.
  void stopSteamRequested();
  void viewFailureDetailsRequested();
  void reviewFailureReportRequested();
  void openLibraryRequested();
  void openGameRequested(quint64 steamAppID);
  void openGPTKDownloadRequested();
  void updateAppleGraphicsSupportRequested();

 private:
  // Renews `view`; tells the page only when a value changed, or always when `recentGames`
  // may have (it shares the signal).
  void rebuild(bool gamesChanged = false);
  void recentGamesChanged();

  HomeScreenInputs inputs_;
  bool haveInputs_ = false;
  bool appleImportedThisSession_ = false;
  bool appleJustBecameReady_ = false;
  std::unique_ptr<HomeRecentGamesModel> recentGames_;
  // Each save of the run history refreshes the recent games (posted on the main thread).
  platform::NotificationCenter::Token recordsSaved_;
  Seams seams_;
  QVariantMap view_;
};

}  // namespace kelmar::ui
