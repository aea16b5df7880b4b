// The Updates page's release cards over titles and notes from a hostile feed: a title
// longer than its card ends within it, no mark in a title turns its version, and the
// first "Show more" step shows more than a heading. Gallery:
// <build>/ui-gallery/updates-long-title-{light,dark}.png.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include "support/TestSupport.h"
#include "ui/QmlHarness.h"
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
    ui::DesignEnvironment::instance().setReduceMotion(true);
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
  }
  void TearDown() override { ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light); }

  QQuickWindow* show(std::vector<ui::ReleaseCardSource> releases) {
    feed.published.releases = std::move(releases);
    model = std::make_unique<ui::UpdatesScreenModel>(&feed, nullptr);
    QObject* page = harness.loadModuleFile(QStringLiteral("settings/UpdatesScreen.qml"),
                                           {{"model", QVariant::fromValue<QObject*>(model.get())}});
    if (!page) return nullptr;
    auto* item = qobject_cast<QQuickItem*>(page);
    item->setImplicitWidth(720);
    item->setImplicitHeight(900);
    QQuickWindow* window = harness.show(page);
    harness.processEventsFor(std::chrono::milliseconds(50));
    return window;
  }

  FixedFeed feed;
  std::unique_ptr<ui::UpdatesScreenModel> model;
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

}  // namespace
}  // namespace kelmar::testing
