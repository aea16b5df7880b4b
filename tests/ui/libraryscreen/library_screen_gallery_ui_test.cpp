// The Library page over a stand-in Steam library of 30 games, some run and some never,
// gathered by the real store from real files: the grid and the list, each filter, a
// search and both name orders, in both appearances, and the grid and the list in the
// gallery's languages (<build>/ui-gallery/library-screen-*.png); only the cards in sight are made, and
// Quick Play opens the game's page with its automatic Play asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QPointF>
#include <QQuickItem>

#include "LibraryScreenWindow.h"
#include "ui/detail/DetailFakes.h"
#include "localization/KelmarLanguagePreference.h"
#include "platform/UserDefaults.h"
#include "support/LanguageScope.h"
#include "ui/QmlHarness.h"

namespace kelmar::ui::testing_library {
namespace {

TEST_F(LibraryScreenGallery, RendersGridListFiltersSearchAndOrders) {
  auto screen = makeScreen();
  QQuickWindow* window = show(harness, *screen, 30);
  ASSERT_NE(window, nullptr);
  // The window shows a few rows of the 30: the rest are not made.
  EXPECT_GT(madeCards(), 0);
  EXPECT_LT(madeCards(), 30);
  grab(*window, "library-screen-grid-light.png");
  DesignEnvironment::instance().setAppearance(Appearance::dark);
  settle(harness);
  grab(*window, "library-screen-grid-dark.png");
  DesignEnvironment::instance().setAppearance(Appearance::light);

  struct Scene {
    const char* file;
    const char* layout;
    const char* filter;
    const char* search;
    const char* order;
    std::size_t games;
  };
  const Scene scenes[] = {
      {"library-screen-list-light.png", "list", "all", "", "recentFirst", 30},
      {"library-screen-playable-light.png", "grid", "playable", "", "recentFirst", 12},
      {"library-screen-attention-light.png", "list", "attention", "", "recentFirst", 3},
      {"library-screen-untested-light.png", "grid", "untested", "", "recentFirst", 15},
      {"library-screen-search-light.png", "grid", "all", "ember", "recentFirst", 2},
      {"library-screen-name-ascending-light.png", "list", "all", "", "nameAscending", 30},
      {"library-screen-name-descending-light.png", "list", "all", "", "nameDescending", 30},
      {"library-screen-no-match-light.png", "grid", "attention", "no such game", "recentFirst", 0},
  };
  for (const auto& scene : scenes) {
    SCOPED_TRACE(scene.file);
    screen->setLayout(scene.layout);
    screen->setFilter(scene.filter);
    screen->setSearchText(scene.search);
    screen->setSortOrder(scene.order);
    EXPECT_EQ(screen->view().value("games").toList().size(), qsizetype(scene.games));
    settle(harness);
    grab(*window, scene.file);
  }
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& game : screen->view().value("games").toList()) out.push_back(game.toMap().value("name").toString().toStdString());
    return out;
  };
  screen->setFilter("all");
  screen->setSearchText("");
  screen->setSortOrder("nameDescending");
  EXPECT_EQ(names().front(), "Tundra");
  screen->setSortOrder("nameAscending");
  EXPECT_EQ(names().front(), "Aurora");
}

TEST_F(LibraryScreenGallery, QuickPlayOpensTheGamesPageWithItsAutomaticPlayAsked) {
  detailServices = [](const CompatibilityGameSummary&) -> std::optional<GameDetailServices> {
    GameDetailServices services;
    services.play = std::make_unique<kelmar::testing::FakePlay>();
    services.webView2 = std::make_unique<kelmar::testing::FakeWebView2>();
    return services;
  };
  auto screen = makeScreen();
  QQuickWindow* window = show(harness, *screen, 30);
  ASSERT_NE(window, nullptr);
  QVariantMap planned, unplanned;
  for (const auto& entry : screen->view().value("games").toList()) {
    const auto game = entry.toMap();
    (game.value("canQuickLaunch").toBool() ? planned : unplanned) = game;
  }
  ASSERT_FALSE(planned.isEmpty());
  ASSERT_FALSE(unplanned.isEmpty());
  screen->quickLaunch(unplanned.value("steamAppID").toString());
  EXPECT_FALSE(screen->view().value("hasSelection").toBool());
  screen->quickLaunch(planned.value("steamAppID").toString());
  EXPECT_TRUE(screen->view().value("hasSelection").toBool());
  // The page took the automatic Play at once (the detail tests follow it to the Play flow).
  EXPECT_FALSE(screen->view().value("autoLaunchRequested").toBool());
  harness.processEventsFor(std::chrono::milliseconds(100));
  auto* detail = kelmar::testing::findItem(root, [&](QQuickItem* item) {
    return item->objectName() == "libraryDetail-" + planned.value("id").toString();
  });
  ASSERT_NE(detail, nullptr);
  settle(harness);
  screen->closeDetail();
  EXPECT_FALSE(screen->view().value("hasSelection").toBool());
  EXPECT_FALSE(screen->view().value("autoLaunchRequested").toBool());
}

// The empty Library, and the grid and the list of the 30 games in each of the gallery's
// languages, light and dark (library-screen-<layout>-<language>-<appearance>.png).
TEST_F(LibraryScreenGallery, RendersTheEmptyLibraryAndTheGamesInEachGalleryLanguage) {
  {
    auto screen = makeScreen(true);
    QQuickWindow* window = show(harness, *screen, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(screen->view().value("emptyTitle").toString(), "No local runs yet");
    grab(*window, "library-screen-empty-light.png");
  }
  kelmar::testing::LanguageScope chosen;
  for (const std::string& language : kelmar::testing::galleryLanguages()) {
    SCOPED_TRACE(language);
    chosen.choose(language);
    auto screen = makeScreen();
    QQuickWindow* window = show(harness, *screen, 30);
    ASSERT_NE(window, nullptr);
    // Each filter's count stands on its title's baseline, however tall the title's line.
    std::vector<QQuickItem*> titles, counts;
    kelmar::testing::findItem(root, [&](QQuickItem* item) {
      if (item->objectName() == "filterTitle") titles.push_back(item);
      if (item->objectName() == "filterCount") counts.push_back(item);
      return false;
    });
    ASSERT_EQ(titles.size(), 4u);
    ASSERT_EQ(counts.size(), titles.size());
    const auto baseline = [](QQuickItem* text) { return text->mapToScene(QPointF(0, text->baselineOffset())).y(); };
    for (std::size_t i = 0; i < titles.size(); ++i)
      EXPECT_NEAR(baseline(counts[i]), baseline(titles[i]), 0.5) << titles[i]->property("text").toString().toStdString();
    for (const char* layout : {"grid", "list"}) {
      screen->setLayout(layout);
      settle(harness);
      for (const auto appearance : {Appearance::light, Appearance::dark}) {
        DesignEnvironment::instance().setAppearance(appearance);
        grab(*window, std::string("library-screen-") + layout + "-" + language + "-" +
                          (appearance == Appearance::dark ? "dark" : "light") + ".png");
      }
      DesignEnvironment::instance().setAppearance(Appearance::light);
    }
  }
}

}  // namespace
}  // namespace kelmar::ui::testing_library
