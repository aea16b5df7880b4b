// The Home screen and its model: the Apple import flags, what each control does (the
// primary button and the Return key, the copy button, the Downloads folder, the fixed
// links) and the recent games refresh when Steam starts or stops running.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QAccessible>
#include <QClipboard>
#include <QColor>
#include <QMetaObject>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVariant>

#include "HomeScenes.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"
#include "ui/AccessibleTreeAudit.h"
#include "ui/KeyboardWalk.h"
#include "ui/Contrast.h"
#include "ui/QmlHarness.h"
#include "ui/design/Announcements.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

using S = ui::SteamGatewayScenario;
using A = ui::SteamGatewayPrimaryAction;
using AK = ui::SteamGatewayPrimaryAction::Kind;
namespace Case = host::AppleGraphicsSupportCase;

const HomeScene& scene(const std::string& name) {
  for (const auto& s : homeScenes()) {
    if (s.name == name) return s;
  }
  throw std::logic_error("no scene " + name);
}

ui::HomeScreenInputs appleSetup(host::AppleGraphicsSupportState state, bool updating) {
  ui::HomeScreenInputs in;
  in.scenario = S::needsApple;
  in.runtimeReportsHydrated = true;
  in.componentReady = true;
  in.appleGraphicsSupportState = std::move(state);
  in.isUpdatingAppleGraphicsSupport = updating;
  return in;
}

TEST(HomeScreenModel, TheReadyNoticeFollowsOnlyAnImportThatEndsWhileShown) {
  QmlHarness harness;
  // Ready from the start: no notice, now or later.
  {
    ui::HomeScreenModel model;
    model.setInputs(appleSetup({Case::Ready{"3.0"}}, false));
    model.setInputs(appleSetup({Case::Ready{"3.0"}}, false));
    EXPECT_FALSE(model.appleJustBecameReady());
  }
  // An import ends and the step is ready at that moment.
  {
    ui::HomeScreenModel model;
    model.setInputs(appleSetup({Case::Missing{}}, true));
    model.setInputs(appleSetup({Case::Ready{"3.0"}}, false));
    EXPECT_TRUE(model.appleJustBecameReady());
    EXPECT_TRUE(model.view().value(QStringLiteral("showsEjectNotice")).toBool());
  }
  // It ends first, the step turns ready later.
  {
    ui::HomeScreenModel model;
    model.setInputs(appleSetup({Case::Missing{}}, true));
    model.setInputs(appleSetup({Case::Missing{}}, false));
    EXPECT_FALSE(model.appleJustBecameReady());
    model.setInputs(appleSetup({Case::Ready{"3.0"}}, false));
    EXPECT_TRUE(model.appleJustBecameReady());
  }
  // The first values the page sees are no change.
  {
    ui::HomeScreenModel model;
    model.setInputs(appleSetup({Case::Ready{"3.0"}}, false));
    EXPECT_FALSE(model.appleJustBecameReady());
  }
}

TEST(HomeScreenModel, PrimaryPressRunsTheActionOnlyWhereTheRulesSay) {
  QmlHarness harness;
  ui::HomeScreenModel model;
  QSignalSpy pressed(&model, &ui::HomeScreenModel::primaryActionRequested);
  model.setInputs(scene("new-user").inputs());
  model.pressPrimary();
  EXPECT_EQ(pressed.count(), 0);
  model.setInputs(scene("ready").inputs());
  model.pressPrimary();
  EXPECT_EQ(pressed.count(), 1);
}

TEST(HomeScreenModel, OpensTheDownloadsFolderAndOnlyItsOwnLinks) {
  QmlHarness harness;
  ui::HomeScreenModel model;
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> urls;
  std::optional<std::filesystem::path> downloads = "/home/ada/Downloads";
  model.setSeams({[&](const std::filesystem::path& path) {
                    folders.push_back(path);
                    return true;
                  },
                  [&](const std::string& url) {
                    urls.push_back(url);
                    return true;
                  },
                  [&] { return downloads; }});
  EXPECT_TRUE(model.openDownloadsFolder());
  EXPECT_EQ(folders, (std::vector<std::filesystem::path>{"/home/ada/Downloads"}));
  downloads.reset();
  EXPECT_FALSE(model.openDownloadsFolder());
  EXPECT_EQ(folders.size(), 1u);

  EXPECT_TRUE(model.openLink(QString::fromUtf8(ui::HomeScreenModel::kSteamSubscriberAgreementURL)));
  EXPECT_TRUE(model.openLink(QString::fromUtf8(ui::HomeScreenModel::kAppleAccountURL)));
  EXPECT_FALSE(model.openLink(QStringLiteral("https://example.com/")));
  EXPECT_FALSE(model.openLink(QStringLiteral("file:///etc/passwd")));
  EXPECT_EQ(urls.size(), 2u);
}

TEST(HomeScreenModel, RecentGamesRefreshWhenSteamStartsOrStopsRunningAndAfterEachSave) {
  QmlHarness harness;
  ui::HomeScreenModel model;
  auto recent = recentGamesOver(sampleRecords());
  model.setRecentGamesModel(std::move(recent));
  model.setInputs(scene("ready").inputs());
  model.appeared();
  ASSERT_TRUE(harness.waitFor([&] { return !model.recentGamesModel()->isLoading(); }));
  EXPECT_EQ(model.recentGames().size(), 4);
  EXPECT_EQ(model.view().value(QStringLiteral("heroSubhead")).toString(),
            QStringLiteral("You last played Portal 2. Open Steam to jump back in."));
  // A snapshot change alone does not reload; entering running does.
  auto running = scene("steam-running").inputs();
  model.setInputs(running);
  EXPECT_TRUE(model.recentGamesModel()->isLoading());
  ASSERT_TRUE(harness.waitFor([&] { return !model.recentGamesModel()->isLoading(); }));
  running.processSnapshot->uptime = "00:12:35";
  model.setInputs(running);
  EXPECT_FALSE(model.recentGamesModel()->isLoading());
  // The run history was saved.
  platform::NotificationCenter::defaultCenter().post(history::LocalCompatibilityStore::recordsDidSaveNotification);
  EXPECT_TRUE(model.recentGamesModel()->isLoading());
  ASSERT_TRUE(harness.waitFor([&] { return !model.recentGamesModel()->isLoading(); }));
}

// The page hears of a change only when a value it shows changed, except that every load
// of the recent games is told (a game's status or summary may change under the same
// names, and `recentGames` shares the signal).
TEST(HomeScreenModel, TellsThePageOfRealChangesAndOfEveryRecentGamesLoad) {
  QmlHarness harness;
  ui::HomeScreenModel model;
  QSignalSpy changed(&model, &ui::HomeScreenModel::viewChanged);
  struct Step {
    const char* what;
    std::function<void()> act;
    bool tells;
  };
  auto running = scene("steam-running").inputs();
  const std::vector<Step> steps{
      {"first inputs", [&] { model.setInputs(scene("ready").inputs()); }, true},
      {"the same inputs again", [&] { model.setInputs(scene("ready").inputs()); }, false},
      {"another reduce-motion choice", [&] { model.setReduceMotion(true); }, true},
      {"another scene", [&] { model.setInputs(running); }, true},
      {"a recent-games model", [&] { model.setRecentGamesModel(recentGamesOver(sampleRecords())); }, true},
  };
  for (const auto& step : steps) {
    changed.clear();
    step.act();
    EXPECT_EQ(changed.count() > 0, step.tells) << step.what;
  }
  // A second load of the same games is told too, the page's own values unchanged.
  model.appeared();
  ASSERT_TRUE(harness.waitFor([&] { return !model.recentGamesModel()->isLoading(); }));
  changed.clear();
  model.appeared();
  ASSERT_TRUE(harness.waitFor([&] { return !model.recentGamesModel()->isLoading(); }));
  EXPECT_GT(changed.count(), 0);
  EXPECT_EQ(model.recentGames().size(), 4);
}

struct Shown {
  std::unique_ptr<ui::HomeScreenModel> model;
  QQuickWindow* window = nullptr;
  QQuickItem* root = nullptr;
};

Shown show(QmlHarness& harness, const ui::HomeScreenInputs& inputs) {
  Shown out;
  out.model = std::make_unique<ui::HomeScreenModel>();
  out.model->setInputs(inputs);
  QObject* page = harness.load(
      QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery/HomeGallery.qml").string())),
      {{QStringLiteral("model"), QVariant::fromValue(out.model.get())}});
  out.window = page ? harness.show(page) : nullptr;
  out.root = qobject_cast<QQuickItem*>(page);
  return out;
}

QQuickItem* named(QQuickItem* root, const QString& name) {
  return findItem(root, [&](QQuickItem* item) { return item->objectName() == name && item->isVisible(); });
}

QPoint centre(QQuickItem* item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); }

TEST(HomeScreen, PrimaryButtonAndReturnKeyPressTheProminentAction) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  auto shown = show(harness, scene("ready").inputs());
  ASSERT_NE(shown.window, nullptr);
  QSignalSpy pressed(shown.model.get(), &ui::HomeScreenModel::primaryActionRequested);
  QQuickItem* button = named(shown.root, QStringLiteral("primaryButton"));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->property("title").toString().isEmpty());
  QTest::mouseClick(shown.window, Qt::LeftButton, {}, centre(button));
  EXPECT_EQ(pressed.count(), 1);
  shown.window->requestActivate();
  QTest::keyClick(shown.window, Qt::Key_Return);
  EXPECT_EQ(pressed.count(), 2);

  // Stop is not prominent: no key, no hint, and the statistics follow the button.
  shown.model->setInputs(scene("steam-running").inputs());
  harness.processEventsFor(std::chrono::milliseconds(50));
  QTest::keyClick(shown.window, Qt::Key_Return);
  EXPECT_EQ(pressed.count(), 2);
  EXPECT_NE(named(shown.root, QStringLiteral("sessionStats")), nullptr);
  EXPECT_TRUE(harness.takeWarnings().empty());
}

// Tab walks every control of the page once, in reading order, each showing its ring.
TEST(HomeScreen, TabVisitsEveryControlOnceInReadingOrder) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  const std::pair<const char*, std::vector<std::string>> rows[] = {
      {"ready", {"Launch Steam"}},
      // The install notice's inline link is a stop of its own.
      {"new-user",
       {"Steam Subscriber Agreement", "Open Apple page", "Can't sign in with a phone number account?", "Copy Name",
        "Open Downloads Folder"}},
      {"steam-running", {"Stop Steam"}},
      // The report strip is made only in this state; its button is still reached.
      {"report-ready", {"Launch Steam", "Review report"}},
  };
  for (const auto& [name, expected] : rows) {
    SCOPED_TRACE(name);
    auto shown = show(harness, scene(name).inputs());
    ASSERT_NE(shown.window, nullptr);
    const auto stops = tabWalk(harness, *shown.window);
    EXPECT_EQ(names(stops), expected);
    expectNamedAndRinged(stops);
    expectOnceInReadingOrder(stops);
  }
}

// The issue notice reads as its two sentences: its title ends its own sentence, and
// the name adds no second full stop.
TEST(HomeScreen, TheIssueNoticeIsReadAsItsTwoSentences) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  auto signalled = scene("steam-running").inputs();
  signalled.hasPendingFailureReport = true;
  auto shown = show(harness, signalled);
  ASSERT_NE(shown.window, nullptr);
  harness.processEventsFor(std::chrono::milliseconds(20));
  QQuickItem* strip = findItem(shown.root, [](QQuickItem* i) { return i->objectName() == QLatin1String("issueStrip"); });
  ASSERT_NE(strip, nullptr);
  for (const auto& fault : auditAccessibleTree(strip)) ADD_FAILURE() << fault;
  QString name;
  findItem(strip, [&](QQuickItem* item) {
    for (QObject* child : item->children())
      if (child->inherits("QQuickAccessibleAttached") && child->property("role").toInt() == QAccessible::StaticText)
        name = child->property("name").toString();
    return !name.isEmpty();
  });
  EXPECT_TRUE(name.startsWith(QStringLiteral("Issue detected. A diagnostic signal appeared"))) << name.toStdString();
}

// The install notice's link lies on the night card: reached by Tab, it draws the
// night's ring, which stands out from the card in either appearance, round its own
// words (the notice's linkAt finds the link under the ring's middle).
TEST(HomeScreen, TheCardsLinkDrawsTheNightRingOnItsWords) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    SCOPED_TRACE(appearance == ui::Appearance::dark ? "dark" : "light");
    ui::DesignEnvironment::instance().setAppearance(appearance);
    auto shown = show(harness, scene("new-user").inputs());
    ASSERT_NE(shown.window, nullptr);
    QQuickItem* notice = named(shown.root, QStringLiteral("steamInstallNotice"));
    ASSERT_NE(notice, nullptr);
    // Made once the first frame that holds the notice is out.
    QQuickItem* link = nullptr;
    ASSERT_TRUE(harness.waitFor([&] {
      link = findItem(notice, [](QQuickItem* item) { return item->objectName() == QLatin1String("textLink"); });
      return link && link->width() > 0;
    }));
    link->forceActiveFocus(Qt::TabFocusReason);
    QQuickItem* ring = findItem(link, [](QQuickItem* item) {
      return item->objectName() == QLatin1String("focusRing") && item->isVisible();
    });
    ASSERT_NE(ring, nullptr) << "no ring shown";
    const QColor drawn = ring->property("border").value<QObject*>()->property("color").value<QColor>();
    const ui::Rgba night = ui::KelmarDesign::nightFocusRing().resolve(appearance);
    EXPECT_NEAR(drawn.redF(), night.red, 0.01);
    EXPECT_NEAR(drawn.greenF(), night.green, 0.01);
    EXPECT_NEAR(drawn.blueF(), night.blue, 0.01);
    const ui::Rgba rgba{drawn.redF(), drawn.greenF(), drawn.blueF(), 1};
    EXPECT_GE(contrast(rgba, ui::KelmarDesign::night().resolve(appearance)), 3.0);
    QQuickItem* text = link->parentItem();
    while (text && !text->inherits("QQuickText")) text = text->parentItem();
    ASSERT_NE(text, nullptr);
    const QPointF middle = link->mapToItem(text, QPointF(link->width() / 2, link->height() / 2));
    QString under;
    QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, under), Q_ARG(qreal, middle.x()),
                              Q_ARG(qreal, middle.y()));
    EXPECT_FALSE(under.isEmpty()) << "the ring lies off the link's words, at " << middle.x() << "," << middle.y();
    EXPECT_TRUE(harness.takeWarnings().empty());
  }
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
}

// The card's parts that only some states show exist only while they show: one state
// after another on the same page, each part is there and visible exactly when the
// model's view asks for it, and gone once the page moves on.
TEST(HomeScreen, TheCardMakesOnlyThePartsItsStateShows) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  const auto flag = [](const QVariantMap& view, const char* key) { return view.value(QLatin1String(key)).toBool(); };
  const std::pair<const char*, std::function<bool(const QVariantMap&)>> parts[] = {
      {"launchTrack", [&](const QVariantMap& v) { return flag(v, "showsLaunchTrack"); }},
      {"stopBar", [&](const QVariantMap& v) { return flag(v, "showsStopBar"); }},
      {"preparationTrack", [&](const QVariantMap& v) { return flag(v, "showsPreparationTrack"); }},
      {"setupStepper",
       [&](const QVariantMap& v) { return !flag(v, "showsPreparationTrack") && flag(v, "showsSetupFlow"); }},
      {"viewDetailsButton", [&](const QVariantMap& v) { return flag(v, "showsViewDetails"); }},
      {"sessionStats", [&](const QVariantMap& v) { return flag(v, "showsSessionStats"); }},
      {"steamInstallNotice", [&](const QVariantMap& v) { return flag(v, "showsSteamInstallNotice"); }},
      {"issueStrip", [&](const QVariantMap& v) { return flag(v, "showsIssueStrip"); }},
      {"reportStrip", [&](const QVariantMap& v) { return flag(v, "showsPendingSteamSessionReport"); }},
  };
  auto shown = show(harness, scene("ready").inputs());
  ASSERT_NE(shown.window, nullptr);
  std::map<std::string, std::pair<int, int>> seen;  // part: states with it, states without
  // Every scene, the states only a running Steam or a failure reaches, then the first
  // scene again: a part made for one state is let go of after it.
  std::vector<std::pair<std::string, ui::HomeScreenInputs>> order;
  for (const auto& each : homeScenes()) order.emplace_back(each.name, each.inputs());
  auto stopping = scene("steam-running").inputs();
  stopping.scenario = S::stopping;
  auto signalled = scene("steam-running").inputs();
  signalled.hasPendingFailureReport = true;
  auto failed = scene("ready").inputs();
  failed.scenario = S::needsAttention;
  order.insert(order.end(), {{"stopping", stopping}, {"signalled", signalled}, {"failed", failed}});
  order.push_back(order.front());
  for (const auto& [label, inputs] : order) {
    SCOPED_TRACE(label);
    shown.model->setInputs(inputs);
    harness.processEventsFor(std::chrono::milliseconds(20));
    const QVariantMap view = shown.model->view();
    for (const auto& entry : parts) {
      const auto& name = entry.first;
      const auto& wanted = entry.second;
      SCOPED_TRACE(name);
      QQuickItem* item = findItem(shown.root, [&](QQuickItem* i) { return i->objectName() == QLatin1String(name); });
      if (wanted(view)) {
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isVisible());
        EXPECT_GT(item->width(), 0);
        EXPECT_GT(item->height(), 0);
        ++seen[name].first;
      } else {
        EXPECT_EQ(item, nullptr) << "made while its state hides it";
        ++seen[name].second;
      }
    }
  }
  // The scenes show each part at least once, and hide it at least once.
  for (const auto& [name, wanted] : parts) {
    EXPECT_GT(seen[name].first, 0) << name;
    EXPECT_GT(seen[name].second, 0) << name;
  }
  EXPECT_TRUE(harness.takeWarnings().empty());
}

// The scroll bar is the page's only control from the controls module: a page that fits
// makes none, one that runs past the view makes it on the Flickable and keeps it.
TEST(HomeScreen, TheScrollBarIsMadeOnceThePageRunsPastTheViewAndKept) {
  QmlHarness harness;
  auto shown = show(harness, scene("ready").inputs());
  ASSERT_NE(shown.window, nullptr);
  QQuickItem* scroller = findItem(shown.root, [](QQuickItem* item) { return item->inherits("QQuickFlickable"); });
  ASSERT_NE(scroller, nullptr);
  const auto number = [&](const char* name) { return scroller->property(name).toReal(); };
  const auto bar = [&] {
    return findItem(shown.root, [](QQuickItem* item) { return item->inherits("QQuickScrollBar"); });
  };
  harness.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_LE(number("contentHeight"), scroller->height()) << "the page fits";
  EXPECT_EQ(bar(), nullptr) << "made while the page fits";

  const qreal tall = shown.root->height();
  shown.root->setHeight(number("contentHeight") / 2);
  ASSERT_TRUE(harness.waitFor([&] { return bar() != nullptr; }));
  QQuickItem* made = bar();
  EXPECT_EQ(made->parentItem(), scroller);
  EXPECT_TRUE(made->isVisible());
  EXPECT_GT(made->height(), 0);
  EXPECT_NEAR(made->x() + made->width(), scroller->width(), 1);
  // It scrolls the page.
  QMetaObject::invokeMethod(made, "increase");
  ASSERT_TRUE(harness.waitFor([&] { return number("contentY") > 0; }));

  shown.root->setHeight(tall);
  harness.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(bar(), made) << "kept once made";
  EXPECT_TRUE(harness.takeWarnings().empty());
}

TEST(HomeScreen, CopyNameCopiesTheEnglishNameAnnouncesAndResets) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  auto shown = show(harness, scene("new-user").inputs());
  ASSERT_NE(shown.window, nullptr);
  QQuickItem* copy = named(shown.root, QStringLiteral("copyNameButton"));
  ASSERT_NE(copy, nullptr);
  const int announced = ui::Announcements::instance().count();
  QTest::mouseClick(shown.window, Qt::LeftButton, {}, centre(copy));
  EXPECT_TRUE(copy->property("copied").toBool());
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Evaluation environment for Windows games"));
  EXPECT_EQ(ui::Announcements::instance().count(), announced + 1);
  EXPECT_EQ(ui::Announcements::instance().text(), QStringLiteral("Copied"));
  EXPECT_TRUE(harness.waitFor([&] { return !copy->property("copied").toBool(); }, std::chrono::seconds(5)));
}

TEST(HomeScreen, TheStatusLineAnnouncesAChangeToInstalling) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  auto shown = show(harness, scene("new-user").inputs());
  ASSERT_NE(shown.window, nullptr);
  const int announced = ui::Announcements::instance().count();
  auto installing = scene("new-user").inputs();
  installing.isUpdatingAppleGraphicsSupport = true;
  shown.model->setInputs(installing);
  harness.processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(ui::Announcements::instance().count(), announced + 1);
  EXPECT_EQ(ui::Announcements::instance().text(), QStringLiteral("Found Apple graphics support. Installing\u2026"));
}

}  // namespace
}  // namespace kelmar::testing
