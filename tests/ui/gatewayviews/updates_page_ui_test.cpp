// The Updates and Settings pages inside the signed-in window: the Updates page marks the
// notes seen and loads in the interface language when it comes on screen, shows its
// four displays, hands the available release to the self-update driver, loads again
// when the language changes while shown; the Settings page writes the advanced-mode
// switch back through the view. Gallery: <build>/ui-gallery/updates-*.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUrl>
#include <QVariant>

#include "ReleaseCards.h"
#include "localization/KelmarLanguagePreference.h"
#include "platform/PreferredLanguages.h"
#include "platform/UserDefaults.h"
#include "support/RecordingReleaseNotes.h"
#include "support/TestSupport.h"
#include "ui/KeyboardWalk.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/gateway/SteamGatewayViewState.h"
#include "ui/settings/SettingsPageModel.h"

namespace kelmar::testing {
namespace {

using Standing = ui::ReleaseStanding;

class UpdatesPage : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::UserDefaults::setStandardForTesting(&defaults);
    platform::PreferredLanguages::setForTesting(std::vector<std::string>{"en-US"});
    localization::KelmarLanguagePreference::clearCacheForTesting();
    ui::DesignEnvironment::instance().setReduceMotion(true);
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
    state = std::make_unique<ui::SteamGatewayViewState>(notes);
    ui::SteamGatewayViewInputs in;
    in.runtimeReportsHydrated = true;
    in.isSteamInstalled = true;
    state->update(in, actions());
    showWindow();
  }
  // The window over the view, its texts in the language chosen now.
  void showWindow() {
    page = harness.load(QUrl::fromLocalFile(
                            QString::fromStdString((sourceDir() / "tests/ui/gallery/GatewayWindow.qml").string())),
                        {{"view", QVariant::fromValue<QObject*>(state.get())}});
    ASSERT_NE(page, nullptr);
    window = harness.show(page);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    platform::UserDefaults::setStandardForTesting(nullptr);
    platform::PreferredLanguages::setForTesting(std::nullopt);
    localization::KelmarLanguagePreference::clearCacheForTesting();
  }

  ui::SteamGatewayViewActions actions() {
    ui::SteamGatewayViewActions a;
    a.onInstallRelease = [this](std::optional<std::string> url, std::optional<std::string> build) {
      installs.push_back(url.value_or("-") + " " + build.value_or("-"));
    };
    a.setAdvancedMode = [this](bool on) { advancedWrites.push_back(on); };
    return a;
  }

  QQuickItem* find(const QString& name) {
    return findItem(window->contentItem(), [&](QQuickItem* item) { return item->objectName() == name && item->isVisible(); });
  }
  void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    harness.processEventsFor(std::chrono::milliseconds(20));
  }
  void publish(ui::ReleaseNotesSnapshot snapshot) {
    notes->published = std::move(snapshot);
    state->releaseNotesChanged();
    harness.processEventsFor(std::chrono::milliseconds(40));
  }
  QString messageTitle() {
    QQuickItem* card = find("updatesMessageCard");
    return card ? card->property("title").toString() : QString();
  }

  TempDir dir;
  platform::UserDefaults defaults{dir / "defaults.json"};
  QmlHarness harness;
  std::shared_ptr<RecordingReleaseNotes> notes = std::make_shared<RecordingReleaseNotes>();
  std::unique_ptr<ui::SteamGatewayViewState> state;
  QObject* page = nullptr;
  QQuickWindow* window = nullptr;
  std::vector<std::string> installs;
  std::vector<bool> advancedWrites;
};

TEST_F(UpdatesPage, ComingOnScreenMarksSeenLoadsAndShowsEachDisplay) {
  click(find("sidebarItem-updates"));
  ASSERT_NE(find("sectionPage-updates"), nullptr);
  // The view's own section load, then the page's: seen first, then the locale's feed.
  ASSERT_GE(notes->calls.size(), 2u);
  EXPECT_EQ(notes->calls[notes->calls.size() - 2], "seen");
  EXPECT_EQ(notes->calls.back(), "load en 3600");
  EXPECT_EQ(messageTitle(), "No release notes yet");

  publish({{}, true, std::nullopt});
  EXPECT_EQ(messageTitle(), "Checking for updates");
  EXPECT_EQ(find("updatesRetryButton"), nullptr);

  publish({{}, false, std::string("The server answered 503.")});
  EXPECT_EQ(messageTitle(), "Could not load updates");
  EXPECT_EQ(find("updatesMessageCard")->property("message").toString(), "The server answered 503.");
  click(find("updatesRetryButton"));
  EXPECT_EQ(notes->calls.back(), "refresh");

  ui::ReleaseNotesSnapshot timeline;
  timeline.releases = {releaseCard("r3", "1.5.0.212", Standing::available, "https://updates.example/k.zip"),
                       releaseCard("r2", "1.4.0.200", Standing::installed),
                       releaseCard("r1", "1.3.0.150", Standing::previous)};
  timeline.errorMessage = "A later refresh failed.";
  publish(timeline);
  EXPECT_EQ(find("updatesMessageCard"), nullptr) << "cards win over a pending error";
  for (const char* id : {"releaseCard-r3", "releaseCard-r2", "releaseCard-r1"}) EXPECT_NE(find(id), nullptr) << id;
  // Only the available release carries "Update", and it hands over its address and build.
  QQuickItem* update = find("releaseUpdateButton");
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(find("releaseCard-r3")->isAncestorOf(update));
  click(update);
  EXPECT_EQ(installs, (std::vector<std::string>{"https://updates.example/k.zip 212"}));

  // Without an address the button shows, disabled, and does nothing.
  timeline.releases[0].downloadURL.reset();
  publish(timeline);
  ASSERT_NE(find("releaseUpdateButton"), nullptr);
  EXPECT_TRUE(find("releaseUpdateButton")->property("isDisabled").toBool());
  click(find("releaseUpdateButton"));
  EXPECT_EQ(installs.size(), 1u);
}

TEST_F(UpdatesPage, ALanguageChosenWhileShownLoadsThatLanguagesFeed) {
  click(find("sidebarItem-updates"));
  ASSERT_EQ(notes->calls.back(), "load en 3600");
  ui::SettingsPageModel settings;
  settings.setLanguage("ja");
  harness.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(notes->calls.back(), "load ja 3600");
  // Away from the page a change loads nothing.
  click(find("sidebarItem-steam"));
  const size_t calls = notes->calls.size();
  settings.setLanguage("de");
  harness.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(notes->calls.size(), calls);
}

TEST_F(UpdatesPage, TheSettingsSectionIsTheSettingsPageWiredToTheView) {
  click(find("sidebarItem-settings"));
  QQuickItem* section = find("sectionPage-settings");
  ASSERT_NE(section, nullptr);
  QQuickItem* advanced = find("advancedModeRow");
  ASSERT_NE(advanced, nullptr);
  advanced->setProperty("isOn", true);  // the row's switch flipped
  harness.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(advancedWrites, (std::vector<bool>{true}));
}

// Tab walks the timeline's cards, the available release's Update and each link in the
// notes in reading order, and the Settings page's every row and control the same way.
TEST_F(UpdatesPage, TheTimelineAndTheSettingsAreWalkedByTabInReadingOrder) {
  click(find("sidebarItem-updates"));
  ui::ReleaseNotesSnapshot timeline;
  timeline.releases = {releaseCard("r3", "1.5.0.212", Standing::available, "https://updates.example/k.zip"),
                       releaseCard("r2", "1.4.0.200", Standing::installed),
                       releaseCard("r1", "1.3.0.150", Standing::previous)};
  timeline.releases[0].notesMarkdown = "Read [the guide](https://kelmar.example/guide) and [the list](https://kelmar.example/list).";
  publish(timeline);
  // A tall window keeps every card in sight.
  if (auto* root = qobject_cast<QQuickItem*>(page)) root->setSize(QSizeF(1100, 1300));
  window->resize(1100, 1300);
  harness.processEventsFor(std::chrono::milliseconds(100));
  QQuickItem* updates = find("sectionPage-updates");
  ASSERT_NE(updates, nullptr);
  const auto run = expectWalkedBothWays(harness, *window, updates);
  std::vector<std::string> reached = names(run);
  for (const char* control : {"Update", "the guide", "the list"})
    EXPECT_NE(std::find(reached.begin(), reached.end(), control), reached.end()) << control << " is not on the walk";

  // The settings at the window's least size, where the page scrolls after the focus.
  if (auto* root = qobject_cast<QQuickItem*>(page)) root->setSize(QSizeF(1180, 760));
  window->resize(1180, 760);
  click(find("sidebarItem-settings"));
  QQuickItem* settings = find("sectionPage-settings");
  ASSERT_NE(settings, nullptr);
  const auto rows = expectWalkedBothWays(harness, *window, settings);
  EXPECT_GE(rows.size(), 4u);
  // The language list: Space opens it on the picker, Down and Return choose the next
  // language, and the focus stays on the picker.
  QQuickItem* picker = nullptr;
  for (const auto& stop : rows)
    if (stop.name == "Language") picker = stop.item;
  ASSERT_NE(picker, nullptr) << "the language picker is not on the walk";
  picker->forceActiveFocus(Qt::TabFocusReason);
  const int before = picker->property("currentIndex").toInt();
  QTest::keyClick(window, Qt::Key_Space);
  harness.processEventsFor(std::chrono::milliseconds(50));
  QObject* popup = picker->property("popup").value<QObject*>();
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->property("visible").toBool()) << "Space opens the language list";
  QTest::keyClick(window, Qt::Key_Down);
  QTest::keyClick(window, Qt::Key_Return);
  harness.processEventsFor(std::chrono::milliseconds(50));
  EXPECT_FALSE(popup->property("visible").toBool());
  EXPECT_EQ(picker->property("currentIndex").toInt(), before + 1) << "Down and Return choose the next language";
  EXPECT_EQ(window->activeFocusItem(), picker);
}

// A timeline taller than the page at the window's least size: the timeline follows the
// keyboard, and Tab hands the focus on by the list's order, also across cards the list
// made again after a scroll (they join the end of its children) and from a card's last
// "Show more" to the next card.
TEST_F(UpdatesPage, TheTimelineFollowsTheKeyboardInTheListsOrderAcrossCardsMadeAgain) {
  click(find("sidebarItem-updates"));
  ui::ReleaseNotesSnapshot timeline;
  std::vector<std::string> links;
  for (int i = 0; i < 6; ++i) {
    const std::string n = std::to_string(i);
    auto card = releaseCard(("r" + n).c_str(), ("1." + n + ".0.1").c_str(), i == 0 ? Standing::newer : Standing::previous);
    card.notesMarkdown = "## What's new\nRead [guide " + n + "](https://kelmar.example/g" + n + ") and [list " + n +
                         "](https://kelmar.example/l" + n + ").\n";
    // The second card's notes come in steps behind "Show more".
    if (i == 1)
      for (int p = 0; p < 4; ++p) {
        std::string paragraph = "\nParagraph " + std::to_string(p) + ":";
        while (paragraph.size() < 2000) paragraph += " more words";
        card.notesMarkdown += paragraph + "\n";
      }
    links.push_back("guide " + n);
    links.push_back("list " + n);
    timeline.releases.push_back(card);
  }
  publish(timeline);
  if (auto* root = qobject_cast<QQuickItem*>(page)) root->setSize(QSizeF(1180, 760));
  window->resize(1180, 760);
  ASSERT_TRUE(harness.waitUntilIdle(*window));
  QQuickItem* list = find("updatesTimeline");
  ASSERT_NE(list, nullptr);
  // To the end and back: the upper cards are dropped and made again (the list's current
  // card, the first, it keeps).
  const QPointer<QQuickItem> secondCard = find("releaseCard-r1");
  ASSERT_NE(secondCard, nullptr);
  list->setProperty("contentY", list->property("originY").toReal() + list->property("contentHeight").toReal() - list->height());
  ASSERT_TRUE(harness.waitUntilIdle(*window));
  ASSERT_TRUE(secondCard.isNull()) << "the scroll kept the second card: nothing is made again";
  list->setProperty("contentY", list->property("originY").toReal());
  ASSERT_TRUE(harness.waitUntilIdle(*window));
  ASSERT_NE(find("releaseCard-r1"), nullptr);

  QQuickItem* updates = find("sectionPage-updates");
  ASSERT_NE(updates, nullptr);
  const auto run = expectWalkedBothWays(harness, *window, updates, 200);
  std::vector<std::string> reachedLinks;
  for (const auto& name : names(run))
    if (std::find(links.begin(), links.end(), name) != links.end()) reachedLinks.push_back(name);
  EXPECT_EQ(reachedLinks, links) << "the cards' links are not walked in the list's order";

  // The second card's "Show more" until its last step: the focus goes on to the next card.
  QQuickItem* more = nullptr;
  for (int i = 0; i < 80 && !more; ++i) {
    QTest::keyClick(window, Qt::Key_Tab);
    ASSERT_TRUE(harness.waitUntilIdle(*window));
    QQuickItem* focused = window->activeFocusItem();
    if (focused && focused->objectName() == "releaseNotesShowMore") more = focused;
  }
  ASSERT_NE(more, nullptr) << "Tab does not reach Show more";
  ASSERT_TRUE(find("releaseCard-r1")->isAncestorOf(more));
  for (int i = 0; i < 10 && more->isVisible(); ++i) {
    ASSERT_EQ(window->activeFocusItem(), more);
    QTest::keyClick(window, Qt::Key_Space);
    ASSERT_TRUE(harness.waitUntilIdle(*window));
  }
  ASSERT_FALSE(more->isVisible());
  const KeyboardStop after = keyboardStop(*window);
  QQuickItem* third = find("releaseCard-r2");
  ASSERT_NE(third, nullptr) << "after the last Show more the focus is on " << after.name.toStdString();
  EXPECT_TRUE(after.item && third->isAncestorOf(after.item))
      << "after the last Show more the focus is on " << after.name.toStdString() << ", not the next card";
  EXPECT_EQ(after.name, QStringLiteral("guide 2"));
  EXPECT_TRUE(after.inSight) << "the timeline does not follow the focus";
}

// A release card's header band is tinted (an available release's most of all) up to the
// card's rounded corners and no further: outside a corner the page shows, as it does
// beside the card, in both appearances.
TEST_F(UpdatesPage, AReleaseCardsHeaderBandKeepsInsideTheCardsRoundedCorners) {
  ui::ReleaseNotesSnapshot timeline;
  timeline.releases = {releaseCard("r3", "1.5.0.212", Standing::available, "https://updates.example/k.zip"),
                       releaseCard("r2", "1.4.0.200", Standing::installed)};
  const auto distance = [](QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
  };
  for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    SCOPED_TRACE(appearance == ui::Appearance::dark ? "dark" : "light");
    ui::DesignEnvironment::instance().setAppearance(appearance);
    click(find("sidebarItem-steam"));
    click(find("sidebarItem-updates"));
    publish(timeline);
    for (const char* id : {"releaseCard-r3", "releaseCard-r2"}) {
      SCOPED_TRACE(id);
      QQuickItem* card = find(QString::fromLatin1(id));
      ASSERT_NE(card, nullptr);
      const QImage image = window->grabWindow();
      const qreal scale = image.width() / qreal(window->width());
      const auto at = [&](qreal x, qreal y) {
        const QPointF point = card->mapToScene(QPointF(x, y)) * scale;
        return image.pixelColor(point.toPoint());
      };
      const QColor band = at(24, 6);
      const QColor corner = at(1, 1);
      const QColor beside = at(-3, 1);
      EXPECT_GT(distance(band, beside), 6) << "the band is tinted";
      EXPECT_LE(distance(corner, beside), 4) << "the corner shows the page, not the band: corner " << corner.name().toStdString()
                                             << ", band " << band.name().toStdString() << ", beside "
                                             << beside.name().toStdString();
    }
  }
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
}

TEST_F(UpdatesPage, GalleryRendersTheTimelineInBothAppearancesAndEachGalleryLanguage) {
  const auto folder = binaryDir() / "ui-gallery";
  ui::ReleaseNotesSnapshot timeline;
  // 9.4.0's title is a fraction of a pixel past a whole one: it shows whole beside its
  // standing.
  timeline.releases = {releaseCard("r4", "9.4.0", Standing::newer),
                       releaseCard("r3", "1.5.0.212", Standing::available, "https://updates.example/k.zip"),
                       releaseCard("r2", "1.4.0.200", Standing::installed),
                       releaseCard("r1", "1.3.0.150", Standing::previous)};
  // updates-<appearance>.png in English, updates-<language>-<appearance>.png in the others.
  std::vector<std::string> languages = {"en"};
  languages.insert(languages.end(), galleryLanguages().begin(), galleryLanguages().end());
  for (const std::string& language : languages) {
    // A new window in each language, as the application builds its view anew when the
    // language changes: the sidebar and the page's own texts in it too.
    defaults.set("kelmar.language", language);
    localization::KelmarLanguagePreference::clearCacheForTesting();
    if (language != "en") {
      window->close();
      ASSERT_NO_FATAL_FAILURE(showWindow());
    }
    for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
      const std::string file = "updates-" + (language == "en" ? "" : language + "-") +
                               (appearance == ui::Appearance::dark ? "dark" : "light") + ".png";
      SCOPED_TRACE(file);
      ui::DesignEnvironment::instance().setAppearance(appearance);
      click(find("sidebarItem-steam"));
      click(find("sidebarItem-updates"));
      publish(timeline);
      if (auto* root = qobject_cast<QQuickItem*>(page)) root->setSize(QSizeF(1100, 1300));
      window->resize(1100, 1300);
      const QImage image = grabToPng(*window, folder / file);
      ASSERT_FALSE(image.isNull());
    }
  }
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
}

}  // namespace
}  // namespace kelmar::testing
