// The Library page over a stand-in Steam library of 30 games, some run and some never,
// gathered by the real store from real files: the grid and the list, each filter, a
// search and both name orders, in both appearances and in Japanese
// (<build>/ui-gallery/library-screen-*.png); only the cards in sight are made, and
// Quick Play opens the game's page with its automatic Play asked for.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageWriter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include "LibraryHome.h"
#include "StandInLibrary.h"
#include "localization/KelmarLanguagePreference.h"
#include "platform/UserDefaults.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/library/CompatibilityScreenModel.h"

namespace kelmar::ui::testing_library {
namespace {

using kelmar::testing::QmlHarness;

QUrl galleryFile(const char* name) {
  return QUrl::fromLocalFile(
      QString::fromStdString((kelmar::testing::sourceDir() / "tests" / "ui" / "gallery" / name).string()));
}

void writeCapsule(const fs::path& path, std::size_t seed) {
  fs::create_directories(path.parent_path());
  QImage image(300, 450, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb(int(40 + seed * 37 % 160), 60 + y * 120 / 450, 90 + x * 100 / 300));
  ASSERT_TRUE(QImageWriter(QString::fromStdString(path.string()), "jpg").write(image));
}

class LibraryScreenGallery : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& environment = DesignEnvironment::instance();
    environment.setReduceMotion(true);
    environment.setAppearance(Appearance::light);
    fs::create_directories(data);
    const auto games = StandInLibrary::games(30);
    records = StandInLibrary::write(bottle, games, std::chrono::system_clock::now(), 1, writeCapsule);
    history::LocalCompatibilityStore::save(records, data / "local-results.json", kNoon);
    std::vector<graphics::plans::GraphicsBackendPlan> plans;
    for (std::size_t i = 0; i < games.size(); i += 4) plans.push_back(plan(games[i].appID));
    graphics::plans::GraphicsBackendPlanStore::save(plans, data / "backend-plans.json", kNoon);
  }

  std::unique_ptr<CompatibilityScreenModel> makeScreen(bool empty = false) {
    Model::Environment::Locations locations;
    locations.steamBottle = empty ? bottle.temp / "no-bottle" : bottle.root;
    locations.resultsURL = data / (empty ? "none.json" : "local-results.json");
    locations.plansURL = data / "backend-plans.json";
    locations.observedBackendsURL = data / "observed-backends.json";
    locations.launchSnapshotsURL = data / "launch-snapshots.json";
    locations.artworkDir = data / "artwork";
    auto saved = empty ? std::vector<LocalCompatibilityRunRecord>{} : records;
    auto screen = std::make_unique<CompatibilityScreenModel>();
    CompatibilityScreenModel::GatewayLink link;
    link.pendingSelection = [this] { return pending; };
    link.setPendingSelection = [this](auto id) { pending = id; };
    screen->setGatewayLink(std::move(link));
    screen->setLibraryModel(std::make_unique<Model>(Model::Environment::files(
        async::mainThread(), locations, [saved](const auto&) { return saved; })));
    return screen;
  }

  // Shows the page and waits for the gathering and every card's picture in sight.
  QQuickWindow* show(QmlHarness& harness, CompatibilityScreenModel& screen, std::size_t games) {
    QObject* page = harness.load(galleryFile("LibraryScreenGallery.qml"), {{"model", QVariant::fromValue(&screen)}});
    if (!page) return nullptr;
    QQuickWindow* window = harness.show(page);
    screen.appeared();
    root = qobject_cast<QQuickItem*>(page);
    EXPECT_TRUE(harness.waitFor([&] {
      auto* library = screen.libraryModel();
      return library->hasLoadedInventory() && !library->isRefreshing() && library->gameSummaries().size() == games;
    }, std::chrono::seconds(20)));
    settle(harness);
    return window;
  }

  void settle(QmlHarness& harness) {
    harness.waitFor([&] {
      int pending = 0;
      kelmar::testing::findItem(root, [&](QQuickItem* item) {
        if (QString::fromLatin1(item->metaObject()->className()).contains("ArtworkImage") && item->isVisible() &&
            !item->property("source").toString().isEmpty() && !item->property("hasImage").toBool())
          ++pending;
        return false;
      });
      return pending == 0;
    });
    harness.processEventsFor(std::chrono::milliseconds(150));
  }

  int madeCards() const {
    int n = 0;
    kelmar::testing::findItem(root, [&](QQuickItem* item) {
      if (QString::fromLatin1(item->metaObject()->className()).startsWith("CompatibilityGameCard") && item->isVisible())
        ++n;
      return false;
    });
    return n;
  }

  void grab(QQuickWindow& window, const std::string& name) {
    EXPECT_FALSE(kelmar::testing::grabToPng(window, kelmar::testing::binaryDir() / "ui-gallery" / name).isNull());
  }

  library::fixture::Bottle bottle;
  fs::path data = bottle.temp / "data";
  std::vector<LocalCompatibilityRunRecord> records;
  std::optional<std::uint64_t> pending;
  QQuickItem* root = nullptr;
};

TEST_F(LibraryScreenGallery, RendersGridListFiltersSearchAndOrders) {
  QmlHarness harness;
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
  QmlHarness harness;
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
  EXPECT_TRUE(screen->view().value("autoLaunchRequested").toBool());
  harness.processEventsFor(std::chrono::milliseconds(100));
  auto* detail = kelmar::testing::findItem(root, [&](QQuickItem* item) {
    return item->objectName() == "libraryDetail-" + planned.value("id").toString();
  });
  ASSERT_NE(detail, nullptr);
  grab(*window, "library-screen-detail-light.png");
  screen->closeDetail();
  EXPECT_FALSE(screen->view().value("hasSelection").toBool());
  EXPECT_FALSE(screen->view().value("autoLaunchRequested").toBool());
}

TEST_F(LibraryScreenGallery, RendersTheEmptyLibraryAndTheJapaneseGrid) {
  QmlHarness harness;
  {
    auto screen = makeScreen(true);
    QQuickWindow* window = show(harness, *screen, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(screen->view().value("emptyTitle").toString(), "No local runs yet");
    grab(*window, "library-screen-empty-light.png");
  }
  const std::string key(localization::KelmarLanguagePreference::kDefaultsKey);
  struct Restore {
    std::string key;
    ~Restore() {
      platform::UserDefaults::standard().remove(key);
      localization::KelmarLanguagePreference::clearCacheForTesting();
    }
  } restore{key};
  platform::UserDefaults::standard().set(key, std::string("ja"));
  localization::KelmarLanguagePreference::clearCacheForTesting();
  auto screen = makeScreen();
  QQuickWindow* window = show(harness, *screen, 30);
  ASSERT_NE(window, nullptr);
  grab(*window, "library-screen-grid-ja.png");
}

}  // namespace
}  // namespace kelmar::ui::testing_library
