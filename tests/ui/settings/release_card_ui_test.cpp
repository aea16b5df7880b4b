// The Updates page's release cards over titles and notes from a hostile feed: a title
// longer than its card ends within it, no mark in a title turns its version, and the
// first "Show more" step shows more than a heading; a title with room beside its
// standing shows whole, in every standing and every language. Gallery:
// <build>/ui-gallery/updates-long-title-{light,dark}.png.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include "localization/KelmarLanguagePreference.h"
#include "platform/PreferredLanguages.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
#include "ui/TextAudit.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/settings/UpdatesScreenModel.h"

namespace kelmar::testing {
namespace {

class FixedFeed final : public ui::ReleaseNotesFeed {
 public:
  ui::ReleaseNotesSnapshot published;
  ui::ReleaseNotesSnapshot snapshot() const override { return published; }
  void loadIfNeeded(const std::string&, double) override {}
  void refresh() override {}
  void markReleaseNotesSeen() override {}
};

ui::ReleaseCardSource release(const std::string& id, const std::string& title, const std::string& notes,
                              ui::ReleaseStanding standing = ui::ReleaseStanding::newer) {
  ui::ReleaseCardSource card;
  card.id = id;
  card.title = title;
  card.standing = standing;
  card.notesMarkdown = notes;
  card.releasedAt = std::chrono::system_clock::now() - std::chrono::hours(24);
  return card;
}

QQuickItem* named(QQuickItem* root, const QString& name) {
  return findItem(root, [&](QQuickItem* item) { return item->objectName() == name; });
}

QRectF inScene(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

class ReleaseCards : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::setStandardForTesting(&defaults);
    platform::PreferredLanguages::setForTesting(std::vector<std::string>{"en-US"});
    localization::KelmarLanguagePreference::clearCacheForTesting();
    ui::DesignEnvironment::instance().setReduceMotion(true);
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
  }
  void TearDown() override {
    platform::UserDefaults::setStandardForTesting(nullptr);
    platform::PreferredLanguages::setForTesting(std::nullopt);
    localization::KelmarLanguagePreference::clearCacheForTesting();
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
  }

  QQuickWindow* show(std::vector<ui::ReleaseCardSource> releases, qreal height = 900, qreal width = 720) {
    feed.published.releases = std::move(releases);
    // Each page keeps its model until the harness ends.
    models.push_back(std::make_unique<ui::UpdatesScreenModel>(&feed, nullptr));
    QObject* page = harness.loadModuleFile(QStringLiteral("settings/UpdatesScreen.qml"),
                                           {{"model", QVariant::fromValue<QObject*>(models.back().get())}});
    if (!page) return nullptr;
    auto* item = qobject_cast<QQuickItem*>(page);
    item->setImplicitWidth(width);
    item->setImplicitHeight(height);
    QQuickWindow* window = harness.show(page);
    harness.processEventsFor(std::chrono::milliseconds(50));
    return window;
  }

  TempDir dir;
  platform::UserDefaults defaults{dir / "defaults.json"};
  FixedFeed feed;
  std::vector<std::unique_ptr<ui::UpdatesScreenModel>> models;
  QmlHarness harness;
};

TEST_F(ReleaseCards, ALongTitleEndsWithinItsCardAndNoMarkTurnsItsVersion) {
  const std::string words = "Kelmar 1.5 brings " + [] {
    std::string many;
    for (int i = 0; i < 40; ++i) many += "faster downloads ";
    return many;
  }();
  QQuickWindow* window = show({release("words", words, "Notes.", ui::ReleaseStanding::available),
                               release("letters", std::string(10000, 'K'), "Notes."),
                               release("marks", "Kelmar 1\u200F.\u200F5", "Notes.", ui::ReleaseStanding::previous),
                               release("hebrew", "\u05E7\u05DC\u05DE\u05E8 1\u200F.\u200F5", "Notes.",
                                       ui::ReleaseStanding::previous)});
  ASSERT_NE(window, nullptr);
  for (const char* id : {"words", "letters", "marks", "hebrew"}) {
    SCOPED_TRACE(id);
    QQuickItem* card = named(window->contentItem(), QStringLiteral("releaseCard-") + QString::fromUtf8(id));
    ASSERT_NE(card, nullptr);
    QQuickItem* title = named(card, QStringLiteral("releaseTitle"));
    ASSERT_NE(title, nullptr);
    const QRectF box = inScene(card);
    const QRectF drawn = inScene(title);
    EXPECT_GE(drawn.left(), box.left());
    EXPECT_LE(drawn.right(), box.right() - 18) << "the title is " << drawn.width() << " wide in a card of " << box.width();
    EXPECT_LE(title->property("contentWidth").toReal(), title->width() + 1);
    EXPECT_LE(title->property("lineCount").toInt(), 1);
    if (QQuickItem* pill = named(card, QStringLiteral("releasePill")); pill && pill->isVisible()) {
      EXPECT_LE(inScene(pill).right(), box.right() - 18) << "the standing stays on the card";
    }
    if (QQuickItem* update = named(card, QStringLiteral("releaseUpdateButton")); update && update->isVisible()) {
      EXPECT_GE(inScene(update).left(), drawn.right()) << "the title keeps off Update";
    }
  }
  QQuickItem* marked = named(named(window->contentItem(), QStringLiteral("releaseCard-marks")),
                             QStringLiteral("releaseTitle"));
  ASSERT_NE(marked, nullptr);
  EXPECT_EQ(marked->property("text").toString(), QString::fromUtf8("Kelmar 1\uFFFD.\uFFFD5"));
  // A title is technical text: right-to-left letters keep no mark either.
  QQuickItem* hebrew = named(named(window->contentItem(), QStringLiteral("releaseCard-hebrew")),
                             QStringLiteral("releaseTitle"));
  ASSERT_NE(hebrew, nullptr);
  EXPECT_EQ(hebrew->property("text").toString(), QString::fromUtf8("\u05E7\u05DC\u05DE\u05E8 1\uFFFD.\uFFFD5"));
  const auto folder = binaryDir() / "ui-gallery";
  for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    ui::DesignEnvironment::instance().setAppearance(appearance);
    harness.processEventsFor(std::chrono::milliseconds(120));
    const auto file = std::string("updates-long-title-") + (appearance == ui::Appearance::dark ? "dark" : "light") + ".png";
    EXPECT_FALSE(grabToPng(*window, folder / file).isNull());
  }
  EXPECT_TRUE(harness.takeWarnings().empty());
}

// A layout puts its items on whole pixels, so a title bound at its natural width, a
// fraction of a pixel past a whole one, came out that fraction short and ended in an
// ellipsis with room to spare ("Kelmar 9.4…"). Each title here has room: it shows whole
// beside its standing, whatever the fraction of its width, in every standing and beside
// every language's standing; a title longer than the card still ends within it.
TEST_F(ReleaseCards, ATitleWithRoomShowsWholeBesideItsStandingInEveryLanguage) {
  std::vector<std::string> titles = {"Kelmar 9.4.0", "Kelmar 1.6.0.220", "Kelmar 10.12.3.4711", "Kelmar 7.1"};
  for (int v = 0; v < 3; ++v)
    titles.push_back("Kelmar " + std::to_string(v + 2) + "." + std::to_string(v * 3 % 11) + "." + std::to_string(v * 7 % 13));
  const std::string tooLong = "Kelmar 2.0 brings " + [] {
    std::string many;
    for (int i = 0; i < 12; ++i) many += "longer release titles ";
    return many;
  }();
  const ui::ReleaseStanding standings[] = {ui::ReleaseStanding::newer, ui::ReleaseStanding::available,
                                           ui::ReleaseStanding::installed, ui::ReleaseStanding::previous};
  for (const std::string& language : everyLanguageID()) {
    SCOPED_TRACE(language);
    defaults.set("kelmar.language", language);
    localization::KelmarLanguagePreference::clearCacheForTesting();
    std::vector<ui::ReleaseCardSource> releases;
    for (std::size_t t = 0; t <= titles.size(); ++t)
      for (std::size_t s = 0; s < std::size(standings); ++s)
        releases.push_back(release(std::to_string(t) + "-" + std::to_string(s), t < titles.size() ? titles[t] : tooLong,
                                   "Notes.", standings[s]));
    // Tall enough that the list makes every card.
    QQuickWindow* window = show(releases, 240.0 * releases.size());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(harness.waitUntilIdle(*window));
    for (const ui::ReleaseCardSource& source : releases) {
      SCOPED_TRACE(source.title.substr(0, 24) + " " + source.id);
      QQuickItem* card = named(window->contentItem(), QStringLiteral("releaseCard-") + QString::fromStdString(source.id));
      ASSERT_NE(card, nullptr);
      QQuickItem* title = named(card, QStringLiteral("releaseTitle"));
      ASSERT_NE(title, nullptr);
      const QRectF box = inScene(card);
      const QRectF drawn = inScene(title);
      QQuickItem* pill = named(card, QStringLiteral("releasePill"));
      ASSERT_NE(pill, nullptr);
      const qreal end = pill->isVisible() ? inScene(pill).left() : box.right() - 18;
      if (source.title == tooLong) {
        EXPECT_TRUE(title->property("truncated").toBool()) << "a title longer than the card ends in an ellipsis";
      } else {
        EXPECT_FALSE(title->property("truncated").toBool())
            << "cut at " << title->width() << " of its " << title->implicitWidth() << " with room beside it";
        EXPECT_GE(title->width(), title->implicitWidth());
      }
      EXPECT_LE(drawn.right(), end) << "the title keeps off its standing";
      if (pill->isVisible()) {
        EXPECT_LE(inScene(pill).right(), box.right() - 18) << "the standing stays on the card";
      }
      if (QQuickItem* update = named(card, QStringLiteral("releaseUpdateButton")); update && update->isVisible()) {
        EXPECT_GE(inScene(update).left(), (pill->isVisible() ? inScene(pill) : drawn).right());
      }
    }
    window->close();
  }
  EXPECT_TRUE(harness.takeWarnings().empty());
}

// The message card's title wraps in the room "Check again" leaves it, in every language,
// on a page narrower than the window lets it be: it never runs under the button or off
// the card.
TEST_F(ReleaseCards, AMessageCardsTitleWrapsWithinItsCardInEveryLanguage) {
  const std::pair<const char*, ui::ReleaseNotesSnapshot> displays[] = {
      {"failed", {{}, true, std::string("The server answered 503.")}},
      {"loading", {{}, true, std::nullopt}},
      {"empty", {{}, false, std::nullopt}}};
  for (const std::string& language : everyLanguageID()) {
    SCOPED_TRACE(language);
    defaults.set("kelmar.language", language);
    localization::KelmarLanguagePreference::clearCacheForTesting();
    for (const auto& [name, snapshot] : displays) {
      SCOPED_TRACE(name);
      feed.published = snapshot;
      QQuickWindow* window = show({}, 400, 420);
      ASSERT_NE(window, nullptr);
      ASSERT_TRUE(harness.waitUntilIdle(*window));
      QQuickItem* card = named(window->contentItem(), QStringLiteral("updatesMessageCard"));
      ASSERT_NE(card, nullptr);
      QQuickItem* title = named(card, QStringLiteral("updatesMessageTitle"));
      ASSERT_NE(title, nullptr);
      EXPECT_FALSE(title->property("truncated").toBool());
      EXPECT_LE(title->property("contentWidth").toReal(), title->width() + 0.5)
          << "\"" << title->property("text").toString().toStdString() << "\" runs past its box";
      const QRectF box = inScene(card);
      const QRectF drawn = inScene(title);
      EXPECT_LE(drawn.right(), box.right() - 18);
      EXPECT_LE(drawn.bottom(), box.bottom() - 18) << "the card grows with the title's lines";
      if (QQuickItem* retry = named(card, QStringLiteral("updatesRetryButton")); retry && retry->isVisible()) {
        EXPECT_LE(drawn.right(), inScene(retry).left()) << "the title keeps off Check again";
      }
      window->close();
    }
  }
  EXPECT_TRUE(harness.takeWarnings().empty());
}

}  // namespace
}  // namespace kelmar::testing
