#pragma once
// The Library page in a window over a stand-in Steam library of 30 games, some run and
// some never, gathered by the real store from real files; pictures go to the gallery.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageWriter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>

#include "LibraryHome.h"
#include "StandInLibrary.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/detail/GameDetailServices.h"
#include "ui/library/CompatibilityScreenModel.h"

namespace kelmar::ui::testing_library {

using kelmar::testing::QmlHarness;

inline QUrl galleryFile(const char* name) {
  return QUrl::fromLocalFile(
      QString::fromStdString((kelmar::testing::sourceDir() / "tests" / "ui" / "gallery" / name).string()));
}

inline void writeCapsule(const fs::path& path, std::size_t seed) {
  fs::create_directories(path.parent_path());
  QImage image(300, 450, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      image.setPixel(x, y, qRgb(int(40 + seed * 37 % 160), 60 + y * 120 / 450, 90 + x * 100 / 300));
  ASSERT_TRUE(QImageWriter(QString::fromStdString(path.string()), "jpg").write(image));
}

class LibraryScreenGallery : public ::testing::Test {
 protected:
  // The store's jobs post their answers to the harness's main thread: none may still
  // run once the harness is gone.
  void TearDown() override {
    EXPECT_TRUE(harness.waitFor([&] { return *jobsRunning == 0; }, std::chrono::seconds(20)));
    harness.processEventsFor(std::chrono::milliseconds(0));
  }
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
    link.detailServices = detailServices;
    link.failureReports = reportsGateway;
    link.reviewPresented = [this] { return reviewPresented; };
    link.presentReview = [this] { ++reviewsPresented; };
    link.requestWebView2Confirmation = [this](std::uint64_t appID) { webView2Confirmations.push_back(appID); };
    screen->setGatewayLink(std::move(link));
    auto environment =
        Model::Environment::files(async::mainThread(), locations, [saved](const auto&) { return saved; });
    environment.runInBackground = [run = environment.runInBackground, jobs = jobsRunning](std::string_view kind,
                                                                                          std::function<void()> job) {
      ++*jobs;
      run(kind, [jobs, job = std::move(job)] {
        job();
        --*jobs;
      });
    };
    screen->setLibraryModel(std::make_unique<Model>(std::move(environment)));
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

  // Until the page waits for nothing: no job of the store runs, every picture in sight
  // is there, and the window has handled what those answers changed and is at rest.
  void settle(QmlHarness& harness) {
    const auto quiet = [&] {
      if (*jobsRunning != 0) return false;
      int pending = 0;
      kelmar::testing::findItem(root, [&](QQuickItem* item) {
        if (QString::fromLatin1(item->metaObject()->className()).contains("ArtworkImage") && item->isVisible() &&
            !item->property("source").toString().isEmpty() && !item->property("hasImage").toBool())
          ++pending;
        return false;
      });
      return pending == 0;
    };
    // The answers a job posts may start further jobs: quiet again after they have run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto left = [&] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    while (left().count() > 0) {
      if (!harness.waitFor(quiet, left())) break;
      if (root && root->window() && !harness.waitUntilIdle(*root->window(), left())) break;
      if (quiet()) return;
    }
    ADD_FAILURE() << "the page's jobs or pictures never finished, or it never came to rest";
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

  QmlHarness harness;
  std::shared_ptr<std::atomic<int>> jobsRunning = std::make_shared<std::atomic<int>>(0);
  library::fixture::Bottle bottle;
  fs::path data = bottle.temp / "data";
  std::vector<LocalCompatibilityRunRecord> records;
  std::optional<std::uint64_t> pending;
  // The opened game's Play flow and installer (none: no page is made).
  GameDetailServicesFactory detailServices;
  // The gateway's side of the runs' reports, and its review panel.
  LibraryFailureReports::Gateway reportsGateway;
  bool reviewPresented = false;
  int reviewsPresented = 0;
  std::vector<std::uint64_t> webView2Confirmations;
  QQuickItem* root = nullptr;
};

}  // namespace kelmar::ui::testing_library
