#pragma once
// The Updates page as QML sees it: the release feed's state turned into one of four
// displays and a card per release, and the page's three moves of its own: mark the
// notes seen and load on coming on screen, load again when the interface language
// changes while shown, and retry. Main thread only.
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include "ui/settings/UpdatesPageRules.h"

namespace kelmar::ui {

// The feed behind the page (the gateway view keeps it for as long as it lives).
class ReleaseNotesFeed {
 public:
  virtual ~ReleaseNotesFeed() = default;
  virtual ReleaseNotesSnapshot snapshot() const = 0;
  // Loads unless the feed of `locale` was loaded less than `maxAge` seconds ago.
  virtual void loadIfNeeded(const std::string& locale, double maxAge) = 0;
  // Loads now in the stored language; does nothing while a load runs.
  virtual void refresh() = 0;
  // The installed build's notes count as seen.
  virtual void markReleaseNotesSeen() = 0;
};

// The cards as the page's list shows them, one row per release. A publish that keeps the
// releases in their order changes only the rows and roles that changed, so a card on
// screen is not made again when another card's notes arrive or only its date's language
// changed. Roles: `release` (the card), `notes` ({blocks, steps}).
class UpdatesCardList : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : cards_.size(); }
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void publish(const QVariantList& cards);

 private:
  QVariantList cards_;
};

class UpdatesScreenModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The gateway view owns the Updates page's model.")
  Q_PROPERTY(QString displayState READ displayState NOTIFY changed)
  Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)
  Q_PROPERTY(QAbstractListModel* cardList READ cardList CONSTANT)
  Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)

 public:
  // `install` hands a release's address and build to the self-update driver.
  using Install = std::function<void(std::optional<std::string> url, std::optional<std::string> build)>;
  UpdatesScreenModel(ReleaseNotesFeed* feed, Install install, QObject* parent = nullptr);

  QString displayState() const;
  // [{id, title, status, metadataLine, canUpdate, blocks: [{kind, text, items}]}]; the
  // blocks' text and items are rich text made by ReleaseNotesMarkdown::inlineRichText.
  // Each card also has `steps`: how many of its blocks show at first and after each
  // "Show more" (ReleaseNotesMarkdown::shownSteps).
  QVariantList cards() const { return cards_; }
  // The same cards as rows that change in place.
  QAbstractListModel* cardList() { return &cardList_; }
  QString errorMessage() const;
  bool isLoading() const { return snapshot_.isLoading; }

  // The page came on screen / left it.
  Q_INVOKABLE void appeared();
  Q_INVOKABLE void disappeared() { shown_ = false; }
  // "Check again".
  Q_INVOKABLE void retry();
  // "Update" on the card at `index`.
  Q_INVOKABLE void update(int index);
  // A link of the notes was clicked: an https address opens in the browser, any other
  // opens nothing. True when the browser was asked.
  Q_INVOKABLE bool openLink(const QString& url) const;

  // The feed changed.
  void reload();
  // How many releases' notes were parsed so far (each once, until its notes change).
  int notesParsed() const { return notesParsed_; }
  // Some cards wait for a later turn of the main thread to show their notes.
  bool isParsingNotes() const { return parsingLater_; }

 signals:
  void changed();

 private:
  void load();
  void rebuildCards();

  ReleaseNotesFeed* feed_;
  Install install_;
  ReleaseNotesSnapshot snapshot_;
  QVariantList cards_;
  UpdatesCardList cardList_;
  struct ParsedNotes {
    std::string markdown;
    QVariantList blocks;
    QVariantList steps;
  };
  std::map<std::string, ParsedNotes> parsedNotes_;  // by release id
  int notesParsed_ = 0;
  // What one turn of the main thread spends parsing notes before it leaves the rest.
  static constexpr qint64 kParseBudgetMs = 16;
  bool parsingLater_ = false;
  bool shown_ = false;
  // The load's identity: the stored preference and what it resolves to.
  std::string loadedFor_;
};

}  // namespace kelmar::ui
