#pragma once
// The game detail page's view model: turns the page's inputs and the two observed
// objects into what GameDetailPage.qml shows (one `view` map and the run list), carries
// out each user action through the page's rules and callbacks, and runs the game
// folder check off the main thread, keyed by the install folder.
#include <QAbstractListModel>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ui/detail/GameDetailLaunchActions.h"
#include "ui/detail/GameDetailPageInputs.h"
#include "ui/detail/GameDetailPageRules.h"
#include "ui/detail/GameMetalFXRow.h"

namespace kelmar::ui {

// Every session of the game, newest first; rows are made only when the view asks for
// them, so a long history costs only its visible rows.
class GameDetailRunsModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { dateLabel = Qt::UserRole + 1, durationLabel, resultLabel, dotColor, textColor, tinted, highResolution, msync,
              reportState, sessionID };
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void reset(const GameDetailPageInputs* inputs, DetailDateEnvironment dates);
  const history::LocalCompatibilityRunSession* session(int row) const;

 private:
  const GameDetailPageInputs* inputs_ = nullptr;
  DetailDateEnvironment dates_;
};

// The file system is never asked on the main thread: the folder check answers by a
// post, and an answer for a folder the page no longer shows is dropped.
class GameDetailPageModel final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
  Q_PROPERTY(QObject* runs READ runs CONSTANT)

 public:
  // The two observed objects outlive the model; the owner calls refresh() after either
  // changed, and setInputs() on every update of the Library.
  GameDetailPageModel(DetailPlayFlow& launch, DetailWebView2Installer& webView2, GameDetailPageCallbacks callbacks,
                      QObject* parent = nullptr);

  void setInputs(GameDetailPageInputs inputs);
  void refresh();
  // Whether the installed game ships DLSS, asked off the main thread once per installed
  // game while the page shows; without one the MetalFX row sees no scan.
  using DLSSScanner =
      std::function<std::optional<graphics::plans::GraphicsBackendPlan::DLSSScan>(const library::SteamInstalledGame&)>;
  void setDLSSScanner(DLSSScanner scanner);
  // Tests: the calendar the labels read.
  void setDateEnvironmentForTesting(DetailDateEnvironment dates);

  QVariantMap view() const { return view_; }
  QObject* runs() { return &runs_; }
  const std::optional<std::filesystem::path>& gameFolder() const { return gameFolder_; }

  Q_INVOKABLE void close();
  Q_INVOKABLE void bannerAction(const QString& kind);
  Q_INVOKABLE void bannerCancel();
  Q_INVOKABLE bool openGameFolder();
  // A write of the backend switch; only a change of the selected segment reaches the owner.
  Q_INVOKABLE void selectBackend(const QString& choice);
  Q_INVOKABLE void setRecipeEnabled(bool enabled);
  // A flip of the MetalFX switch; only a change of what the row shows reaches the owner.
  Q_INVOKABLE void setMetalFX(bool enabled);
  Q_INVOKABLE void runtimeProfileAction(const QString& kind, bool enabled);
  Q_INVOKABLE void reportRun(int row);
  Q_INVOKABLE void openSettings();

 signals:
  void viewChanged();
  // The folder check has answered (tests synchronise on it).
  void gameFolderResolved();
  // The DLSS scan has answered (tests synchronise on it).
  void dlssScanFinished();

 private:
  void rebuild();
  // The imports while Play waits for the game, and what they found.
  void followRunWait();
  void startFolderCheck();
  std::optional<GameGraphicsBackendRow::Control> backendControl() const;
  void startDLSSScan();
  std::optional<GameMetalFXRow::Presentation> metalFXPresentation() const;

  DetailPlayFlow& launch_;
  DetailWebView2Installer& webView2_;
  GameDetailPageCallbacks callbacks_;
  std::unique_ptr<GameDetailLaunchActions> actions_;
  GameDetailPageInputs inputs_;
  bool hasInputs_ = false;
  DetailDateEnvironment dates_;
  std::optional<GamePlayPhase> lastPhase_;
  QTimer runImports_;
  std::optional<std::filesystem::path> folderIdentity_;
  std::optional<std::filesystem::path> gameFolder_;
  std::uint64_t folderGeneration_ = 0;
  DLSSScanner dlssScanner_;
  std::optional<std::optional<library::SteamInstalledGame>> dlssIdentity_;
  std::optional<graphics::plans::GraphicsBackendPlan::DLSSScan> dlssScan_;
  std::uint64_t dlssGeneration_ = 0;
  QVariantMap view_;
  GameDetailRunsModel runs_;
};

}  // namespace kelmar::ui
