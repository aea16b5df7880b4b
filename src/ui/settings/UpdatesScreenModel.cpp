#include "ui/settings/UpdatesScreenModel.h"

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

// The notes' blocks with their texts already made rich text of our own tags.
// The notes come from the feed: their bidirectional controls go, their line breaks stay.
QVariantList blockList(const std::string& markdown) {
  QVariantList list;
  const std::string notes = DisplayNames::keepingLineBreaks(markdown);
  for (const auto& block : ReleaseNotesMarkdown::boundedBlocks(QString::fromStdString(notes))) {
    QVariantMap entry;
    entry.insert(QStringLiteral("kind"), text(ReleaseNotesMarkdown::rawValue(block.kind)));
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
  return list;
}

}  // namespace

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
  // turn of the main thread the parsing stops once its budget is spent (after one card
  // at least); the cards left show their notes from a later turn.
  std::map<std::string, ParsedNotes> parsed;
  QElapsedTimer spent;
  spent.start();
  bool parsedOne = false;
  bool waiting = false;
  for (const auto& release : snapshot_.releases) {
    QVariantMap card;
    card.insert(QStringLiteral("id"), QString::fromStdString(release.id));
    card.insert(QStringLiteral("title"), text(DisplayNames::line(release.title).str()));
    card.insert(QStringLiteral("status"), text(UpdatesPageRules::rawValue(release.standing)));
    card.insert(QStringLiteral("metadataLine"),
                QString::fromStdString(UpdatesPageRules::metadataLine(
                    UpdatesPageRules::dateLabel(release.releasedAt, preference), release.sizeBytes)));
    card.insert(QStringLiteral("canUpdate"), release.downloadURL.has_value());
    auto known = parsedNotes_.find(release.id);
    if (known == parsedNotes_.end() || known->second.markdown != release.notesMarkdown) {
      if (parsedOne && spent.elapsed() >= kParseBudgetMs) {
        waiting = true;
        card.insert(QStringLiteral("blocks"), QVariantList());
        cards_.append(card);
        continue;
      }
      known = parsedNotes_.insert_or_assign(release.id, ParsedNotes{release.notesMarkdown, blockList(release.notesMarkdown)})
                  .first;
      ++notesParsed_;
      parsedOne = true;
    }
    card.insert(QStringLiteral("blocks"), known->second.blocks);
    parsed.insert_or_assign(release.id, known->second);
    cards_.append(card);
  }
  parsedNotes_ = std::move(parsed);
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
