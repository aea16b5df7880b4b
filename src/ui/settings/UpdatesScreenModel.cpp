#include "ui/settings/UpdatesScreenModel.h"

#include <utility>

#include <QElapsedTimer>
#include <QTimer>
#include <QVariantMap>

#include "localization/KelmarLanguagePreference.h"
#include "platform/Workspace.h"
#include "ui/presentation/DisplayNames.h"
#include "ui/settings/SettingsPageModel.h"

namespace kelmar::ui {
namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

struct NoteBlocks {
  QVariantList blocks;
  QVariantList steps;
  qsizetype firstShown = 0;  // the characters the card shows at first
};

// The notes' blocks with their texts already made rich text of our own tags, and the
// steps in which a card shows them.
// The notes come from the feed: their bidirectional controls go, their line breaks stay.
NoteBlocks blockList(const std::string& markdown) {
  QVariantList list;
  const std::string notes = DisplayNames::keepingLineBreaks(markdown);
  const auto pieces =
      ReleaseNotesMarkdown::shownPieces(ReleaseNotesMarkdown::boundedBlocks(QString::fromStdString(notes)));
  for (const auto& block : pieces) {
    QVariantMap entry;
    entry.insert(QStringLiteral("kind"), text(ReleaseNotesMarkdown::rawValue(block.kind)));
    entry.insert(QStringLiteral("continued"), block.continued);
    entry.insert(QStringLiteral("breaksAnywhere"), ReleaseNotesMarkdown::breaksAnywhere(block));
    // Level-3 headings show upper-cased: the drawn text, not the addresses it links to.
    entry.insert(QStringLiteral("text"),
                 ReleaseNotesMarkdown::inlineRichText(block.text,
                                                      block.kind == ReleaseNotesMarkdown::Block::Kind::heading3));
    QStringList items;
    items.reserve(block.items.size());
    for (const QString& item : block.items) items.append(ReleaseNotesMarkdown::inlineRichText(item));
    entry.insert(QStringLiteral("items"), items);
    list.append(entry);
  }
  NoteBlocks out{list, {}, 0};
  const std::vector<int> steps = ReleaseNotesMarkdown::shownSteps(pieces);
  for (const int step : steps) out.steps.append(step);
  for (int i = 0; !steps.empty() && i < steps.front(); ++i)
    out.firstShown += ReleaseNotesMarkdown::shownLength(pieces[static_cast<size_t>(i)]);
  return out;
}

}  // namespace

QVariant UpdatesCardList::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= cards_.size()) return {};
  const QVariantMap card = cards_.at(index.row()).toMap();
  if (role == Qt::UserRole) return card;
  if (role == Qt::UserRole + 1) {
    return QVariantMap{{QStringLiteral("blocks"), card.value(QStringLiteral("blocks"))},
                       {QStringLiteral("steps"), card.value(QStringLiteral("steps"))}};
  }
  return {};
}

QHash<int, QByteArray> UpdatesCardList::roleNames() const {
  return {{Qt::UserRole, "release"}, {Qt::UserRole + 1, "notes"}};
}

void UpdatesCardList::publish(const QVariantList& cards) {
  const auto id = [](const QVariant& card) { return card.toMap().value(QStringLiteral("id")); };
  bool sameReleases = cards.size() == cards_.size();
  for (qsizetype i = 0; sameReleases && i < cards.size(); ++i) sameReleases = id(cards.at(i)) == id(cards_.at(i));
  if (!sameReleases) {
    beginResetModel();
    cards_ = cards;
    endResetModel();
    return;
  }
  const QString blocks = QStringLiteral("blocks");
  const QString steps = QStringLiteral("steps");
  for (qsizetype i = 0; i < cards.size(); ++i) {
    const QVariantMap now = cards.at(i).toMap();
    const QVariantMap before = cards_.at(i).toMap();
    if (now == before) continue;
    const bool notesChanged = now.value(blocks) != before.value(blocks) || now.value(steps) != before.value(steps);
    cards_[i] = cards.at(i);
    const QModelIndex row = index(static_cast<int>(i));
    QList<int> roles{Qt::UserRole};
    if (notesChanged) roles.append(Qt::UserRole + 1);
    emit dataChanged(row, row, roles);
  }
}

UpdatesScreenModel::UpdatesScreenModel(ReleaseNotesFeed* feed, Install install, QObject* parent)
    : QObject(parent), feed_(feed), install_(std::move(install)) {
  // A language chosen while the page shows restarts its load in the new locale, and
  // the dates follow it.
  connect(&SettingsDefaultsNotice::instance(), &SettingsDefaultsNotice::languageChanged, this, [this] {
    rebuildCards();
    if (shown_) load();
    emit changed();
  });
  reload();
}

QString UpdatesScreenModel::displayState() const {
  return text(UpdatesPageRules::rawValue(UpdatesPageRules::displayState(snapshot_)));
}

QString UpdatesScreenModel::errorMessage() const {
  return snapshot_.errorMessage ? QString::fromStdString(*snapshot_.errorMessage) : QString();
}

void UpdatesScreenModel::appeared() {
  shown_ = true;
  if (!feed_) return;
  // Every time, before anything has loaded.
  feed_->markReleaseNotesSeen();
  loadedFor_.clear();
  load();
}

void UpdatesScreenModel::load() {
  if (!feed_) return;
  const std::string preference = localization::KelmarLanguagePreference::storedPreference();
  const std::string identity = localization::KelmarLanguagePreference::refreshID(preference);
  if (identity == loadedFor_) return;
  loadedFor_ = identity;
  feed_->loadIfNeeded(localization::KelmarLanguagePreference::resolvedIdentifier(preference),
                      UpdatesPageRules::kMaximumAge);
}

void UpdatesScreenModel::retry() {
  if (feed_) feed_->refresh();
}

bool UpdatesScreenModel::openLink(const QString& url) const {
  // The notes' own links: only https ones were made links, and only those open.
  if (!ReleaseNotesMarkdown::opensLink(url)) return false;
  return platform::Workspace::shared().openWebPage(url.toStdString());
}

void UpdatesScreenModel::update(int index) {
  if (index < 0 || static_cast<size_t>(index) >= snapshot_.releases.size() || !install_) return;
  const ReleaseCardSource& release = snapshot_.releases[static_cast<size_t>(index)];
  if (release.standing != ReleaseStanding::available || !release.downloadURL) return;
  install_(release.downloadURL, release.buildNumber);
}

void UpdatesScreenModel::reload() {
  snapshot_ = feed_ ? feed_->snapshot() : ReleaseNotesSnapshot{};
  rebuildCards();
  emit changed();
}

void UpdatesScreenModel::rebuildCards() {
  const std::string preference = localization::KelmarLanguagePreference::storedPreference();
  cards_.clear();
  // A release's notes are parsed when its card is first made, and again only when they
  // change: a rebuild for the language or an unchanged feed parses nothing. Within one
  // turn of the main thread the parsing stops once its budget is spent, or once the
  // cards parsed show a card's worth of text (after one card at least); the cards left
  // show their notes from a later turn.
  std::map<std::string, ParsedNotes> parsed;
  QElapsedTimer spent;
  spent.start();
  bool parsedOne = false;
  bool waiting = false;
  // What the notes parsed in this turn show at first: the page lays it out in the same
  // turn, so it is bounded as the parsing is.
  qsizetype shownParsed = 0;
  for (const auto& release : snapshot_.releases) {
    QVariantMap card;
    card.insert(QStringLiteral("id"), QString::fromStdString(release.id));
    card.insert(QStringLiteral("title"), text(DisplayNames::logLine(release.title)));
    card.insert(QStringLiteral("status"), text(UpdatesPageRules::rawValue(release.standing)));
    card.insert(QStringLiteral("metadataLine"),
                QString::fromStdString(UpdatesPageRules::metadataLine(
                    UpdatesPageRules::dateLabel(release.releasedAt, preference), release.sizeBytes)));
    card.insert(QStringLiteral("canUpdate"), release.downloadURL.has_value());
    auto known = parsedNotes_.find(release.id);
    if (known == parsedNotes_.end() || known->second.markdown != release.notesMarkdown) {
      if (parsedOne && (spent.elapsed() >= kParseBudgetMs || shownParsed >= ReleaseNotesMarkdown::kMaximumShownLength)) {
        waiting = true;
        card.insert(QStringLiteral("blocks"), QVariantList());
        card.insert(QStringLiteral("steps"), QVariantList());
        cards_.append(card);
        continue;
      }
      NoteBlocks notes = blockList(release.notesMarkdown);
      shownParsed += notes.firstShown;
      known = parsedNotes_
                  .insert_or_assign(release.id,
                                    ParsedNotes{release.notesMarkdown, std::move(notes.blocks), std::move(notes.steps)})
                  .first;
      ++notesParsed_;
      parsedOne = true;
    }
    card.insert(QStringLiteral("blocks"), known->second.blocks);
    card.insert(QStringLiteral("steps"), known->second.steps);
    parsed.insert_or_assign(release.id, known->second);
    cards_.append(card);
  }
  parsedNotes_ = std::move(parsed);
  cardList_.publish(cards_);
  if (waiting && !parsingLater_) {
    parsingLater_ = true;
    QTimer::singleShot(0, this, [this] {
      parsingLater_ = false;
      rebuildCards();
      emit changed();
    });
  }
}

}  // namespace kelmar::ui
