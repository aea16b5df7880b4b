// A game's detail page opened from the Library shows its recipe row and its
// runtime-profile row: flipping the recipe switch by a click writes the real recipe
// manifest, and the row comes back from the refreshed presentations switched off; the
// runtime-profile row's Keep action reaches the release and its outcome is told in the
// page's alert (<build>/ui-gallery/library-recipe-rows-{on,off}-{light,dark}.png and
// library-recipe-rows-alert-ja.png).
#include <gtest/gtest.h>

#include "LibraryDetailPage.h"
#include "app/compatibility/CompatibilityLibraryRecipeServices.h"
#include "localization/L10n.h"
#include "support/LanguageScope.h"
#include "support/RecipeCatalogFixtures.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui::testing_library {
namespace {

namespace rt = recipes::testing;
using Presentation = CompatibilityRuntimeProfilePresentation;
namespace Services = app::compatibility::CompatibilityLibraryRecipeServices;

class LibraryRecipeRows : public LibraryDetailPage {
 protected:
  void SetUp() override {
    LibraryDetailPage::SetUp();
    // The first stand-in game has a plan; the catalog holds a recipe for it.
    appID = StandInLibrary::games(30).front().appID;
    auto document = rt::catalogJSON(3, "2026-01-01T00:00:00Z", "2099-01-01T00:00:00Z");
    document["recipes"].push_back(
        rt::recipeJSON("stand-in-fix", std::to_string(appID), nlohmann::json::array({rt::backendAction("dxmt")})));
    rt::cache(recipes::CompatibilityRecipeCatalogStore(data / "recipes"), rt::signedEnvelope(key, document));
  }

  recipes::CompatibilityRecipeExecutor executor() const {
    recipes::CompatibilityRecipeExecutor made(data / "managed-launch-options.json", data / "recipe-backups",
                                              data / "pending-transaction.json");
    made.steamRunningProvider = [] { return false; };
    made.environmentArchivePending = [] { return false; };
    return made;
  }

  // The application's services over the gallery's home; the runtime-profile row's
  // evaluation and release stand in for an NW.js game whose accounts disagree.
  std::shared_ptr<const LibraryRecipeServices> services() {
    Services::Locations at;
    at.steamPrefixURL = bottle.root;
    at.backendPlansURL = data / "backend-plans.json";
    at.recipesDir = data / "recipes";
    at.sources = {at.backendPlansURL, data / "local-results.json", data / "runtime", std::nullopt};
    Services::Makers makers;
    makers.executor = [this] { return executor(); };
    makers.verifier = [this] { return rt::verifierFor(key); };
    makers.automaticNWJSLaunchEnabled = [] { return false; };
    auto made = std::make_shared<LibraryRecipeServices>(*Services::files(at, makers, [] {}));
    made->runtimeProfilePresentation = [id = appID](const library::SteamInstalledGame& game, const auto&, bool,
                                                    std::optional<bool>) -> std::optional<Presentation> {
      if (game.appID != id) return std::nullopt;
      return Presentation{Presentation::State::of(Presentation::Kind::mixed), true, false, std::nullopt};
    };
    made->releaseRuntimeProfileClaim = [released = releases](std::uint64_t) {
      ++*released;
      return recipes::CompatibilityRecipeApplySummary{};
    };
    return made;
  }

  QQuickItem* visibleNamed(QQuickItem* within, const QString& objectName) {
    return kelmar::testing::findItem(within, [&](QQuickItem* item) {
      return item->isVisible() && item->objectName() == objectName;
    });
  }
  void pictures(const std::string& name) {
    settle(harness);
    grab(*window, "library-recipe-rows-" + name + "-light.png");
    DesignEnvironment::instance().setAppearance(Appearance::dark);
    settle(harness);
    grab(*window, "library-recipe-rows-" + name + "-dark.png");
    DesignEnvironment::instance().setAppearance(Appearance::light);
  }

  rt::SigningKey key;
  std::uint64_t appID = 0;
  std::shared_ptr<std::atomic<int>> releases = std::make_shared<std::atomic<int>>(0);
};

TEST_F(LibraryRecipeRows, TheRecipeSwitchTurnsTheFixOffAndTheProfileRowsKeepActionIsTold) {
  auto screen = makeScreen();
  screen->setRecipeServices(services());
  window = show(harness, *screen, 30);
  ASSERT_NE(window, nullptr);
  screen->open(QString::number(appID));
  QVariantMap game;
  for (const auto& entry : screen->view().value("games").toList())
    if (entry.toMap().value("steamAppID").toString() == QString::number(appID)) game = entry.toMap();
  ASSERT_FALSE(game.isEmpty());
  ASSERT_TRUE(harness.waitFor([&] { return detailPage(game) != nullptr; }));
  QQuickItem* page = detailPage(game);

  // Both rows once the presentations are in: the recipe's switch on, the profile's two buttons.
  ASSERT_TRUE(harness.waitFor([&] {
    return visibleNamed(page, "recipeSwitch") && visibleNamed(page, "profileButton-keepCurrentLaunchOptions");
  }));
  QQuickItem* recipeSwitch = visibleNamed(page, "recipeSwitch");
  EXPECT_TRUE(recipeSwitch->property("checked").toBool());
  EXPECT_EQ(WindowDriver::nameOf(recipeSwitch), "Automatic compatibility fix");
  EXPECT_NE(named(page, "Restore default"), nullptr);
  EXPECT_NE(named(page, "Keep current launch options"), nullptr);
  pictures("on");

  // The rows are made anew with every change of the page: found again after each.
  recipeSwitch = visibleNamed(page, "recipeSwitch");
  ASSERT_NE(recipeSwitch, nullptr);
  click(*window, recipeSwitch);
  // At once from the flip's target, then from the presentations computed after it.
  recipeSwitch = visibleNamed(page, "recipeSwitch");
  ASSERT_NE(recipeSwitch, nullptr);
  EXPECT_FALSE(recipeSwitch->property("checked").toBool());
  EXPECT_EQ(executor().loadManifest().disabledAppIDs, (std::set<std::uint64_t>{appID}));
  auto* library = screen->libraryModel();
  ASSERT_TRUE(harness.waitFor([&] {
    const auto found = library->recipePresentations().find(appID);
    return library->recipeEnabledTargets().empty() && found != library->recipePresentations().end() &&
           found->second.state == CompatibilityRecipePresentation::State::disabled;
  }));
  recipeSwitch = visibleNamed(page, "recipeSwitch");
  ASSERT_NE(recipeSwitch, nullptr);
  EXPECT_FALSE(recipeSwitch->property("checked").toBool());
  EXPECT_FALSE(screen->view().value("errorPresented").toBool());
  pictures("off");

  // Keep: the row goes while the release runs and returns mixed, which the alert explains.
  // In Japanese, whose texts are long.
  kelmar::testing::LanguageScope language;
  language.choose("ja");
  QQuickItem* keep = visibleNamed(page, "profileButton-keepCurrentLaunchOptions");
  ASSERT_NE(keep, nullptr);
  click(*window, keep);
  ASSERT_TRUE(harness.waitFor([&] { return screen->view().value("errorPresented").toBool(); }));
  EXPECT_EQ(*releases, 1);
  EXPECT_EQ(screen->view().value("errorMessage").toString().toStdString(),
            L10n::tr("These launch options still start the game through Kelmar. Remove Kelmar's part in Steam "
                     "first, then try again."));
  // Once the alert's sheet has arrived.
  EXPECT_TRUE(harness.waitFor([&] {
    return kelmar::testing::findItem(root, [](QQuickItem* item) {
      return QString::fromLatin1(item->metaObject()->className()).startsWith("ModalSheetContainer") &&
             item->parentItem() && item->parentItem()->opacity() == 1.0 && item->parentItem()->scale() == 1.0;
    }) != nullptr;
  }));
  settle(harness);
  grab(*window, "library-recipe-rows-alert-ja.png");
  EXPECT_TRUE(harness.waitFor([&] { return visibleNamed(page, "profileButton-keepCurrentLaunchOptions") != nullptr; }));
  // The alert closed before the window goes, so that its transition has ended.
  screen->dismissError();
  settle(harness);
}

}  // namespace
}  // namespace kelmar::ui::testing_library
