// The signed-in window over a gateway view state filled by the test: each section's page
// shows for its sidebar item, the toolbar follows the section, the view's three overlays
// open and close with their buttons, with Escape and when their value is cleared, and
// the gallery's pictures of the window in three scenarios and both appearances, Home
// fed as the window feeds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QAccessible>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVariant>

#include "support/RecordingReleaseNotes.h"
#include "support/TestSupport.h"
#include "GatewayHomeInputs.h"
#include "ui/KeyboardWalk.h"
#include "ui/QmlHarness.h"
#include "ui/UiModule.h"
#include "ui/design/Announcements.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/diagnostics/FailureReportReviewModel.h"
#include "ui/gateway/SteamGatewayViewState.h"

namespace kelmar::testing {
namespace {

using core::SteamGatewaySteamState;

using NoReleaseNotes = kelmar::testing::RecordingReleaseNotes;

class GatewayWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::DesignEnvironment::instance().setReduceMotion(true);
    ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
    state = std::make_unique<ui::SteamGatewayViewState>(notes);
    state->update(readyInputs(), actions());
    page = harness.load(QUrl::fromLocalFile(
                            QString::fromStdString((sourceDir() / "tests/ui/gallery/GatewayWindow.qml").string())),
                        {{"view", QVariant::fromValue<QObject*>(state.get())}});
    ASSERT_NE(page, nullptr);
    window = harness.show(page);
    ASSERT_NE(window, nullptr);
  }

  // Home shown over the view's ready state; the inputs it was given.
  ui::HomeScreenInputs showReadyHome() {
    ui::HomeScreenInputs home;
    home.scenario = state->viewModel().scenario();
    home.primaryAction = state->viewModel().primaryAction();
    home.componentReady = true;
    home.runtimeReady = true;
    home.isSteamInstalled = true;
    home.runtimeReportsHydrated = true;
    state->home().setInputs(home);
    harness.processEventsFor(std::chrono::milliseconds(20));
    EXPECT_NE(find("homeScreen"), nullptr);
    return home;
  }

  ui::SteamGatewayViewActions actions() {
    ui::SteamGatewayViewActions a;
    a.onLaunchSteam = [this] { ++launches; };
    a.onStopSteam = [this] { ++stops; };
    a.webView2AwaitsConfirmation = [this](uint64_t appID) { return awaitedWebView2 == appID; };
    // Declining ends the coordinator's transaction.
    a.onDeclineWebView2Install = [this] {
      ++webView2Declines;
      awaitedWebView2.reset();
    };
    a.webView2ConfirmationCard = [this](uint64_t appID) -> std::optional<ui::CompatibilityRecipeAdvisory> {
      if (awaitedWebView2 != appID) return std::nullopt;
      ui::CompatibilityRecipeAdvisory card;
      card.kind = ui::CompatibilityRecipeAdvisory::Kind::webView2InstallRequired;
      card.appID = appID;
      return card;
    };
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

  QmlHarness harness;
  std::shared_ptr<NoReleaseNotes> notes = std::make_shared<NoReleaseNotes>();
  std::unique_ptr<ui::SteamGatewayViewState> state;
  QObject* page = nullptr;
  QQuickWindow* window = nullptr;
  int launches = 0;
  int stops = 0;
  int webView2Declines = 0;
  std::optional<uint64_t> awaitedWebView2;
};

TEST_F(GatewayWindow, EachSidebarItemShowsItsSectionsPage) {
  ASSERT_NE(find("sectionPage-steam"), nullptr);
  const std::pair<const char*, const char*> rows[] = {
      {"sidebarItem-compatibility", "sectionPage-compatibility"},
      {"sidebarItem-updates", "sectionPage-updates"},
      {"sidebarItem-settings", "sectionPage-settings"},
      {"sidebarItem-steam", "sectionPage-steam"},
  };
  for (const auto& [item, pageName] : rows) {
    click(find(item));
    EXPECT_NE(find(pageName), nullptr) << item;
  }
  // Diagnostics has no item: the toolbar's Diagnose button, in advanced mode only.
  EXPECT_EQ(find("diagnoseButton"), nullptr);
  auto in = readyInputs();
  in.advancedMode = true;
  state->update(in, actions());
  harness.processEventsFor(std::chrono::milliseconds(20));
  click(find("diagnoseButton"));
  EXPECT_NE(find("sectionPage-diagnostics"), nullptr);
  EXPECT_EQ(find("diagnoseButton"), nullptr);
  EXPECT_EQ(find("toolbarTitle")->property("text").toString(), "Diagnostics");
  EXPECT_EQ(find("breadcrumb"), nullptr) << "the breadcrumb shows on Home only";
}

// A screen reader hears which section shows: the sidebar's items say which one is
// selected, and a change of section, by the sidebar or a link of a page, is announced.
TEST_F(GatewayWindow, TheSidebarSaysWhichSectionIsSelectedAndAChangeIsAnnounced) {
  QAccessible::setActive(true);
  const auto selected = [&](const char* name) {
    QQuickItem* item = find(QString::fromLatin1(name));
    EXPECT_NE(item, nullptr) << name;
    QAccessibleInterface* accessible = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    EXPECT_NE(accessible, nullptr) << name;
    return accessible && accessible->state().selectable && accessible->state().selected;
  };
  const char* const items[] = {"sidebarItem-steam", "sidebarItem-compatibility", "sidebarItem-updates",
                               "sidebarItem-settings"};
  const std::pair<const char*, QString> rows[] = {{"sidebarItem-updates", QStringLiteral("Updates")},
                                                  {"sidebarItem-settings", QStringLiteral("Settings")},
                                                  {"sidebarItem-compatibility", QStringLiteral("Library")},
                                                  {"sidebarItem-steam", QStringLiteral("Home")}};
  auto& announcements = ui::Announcements::instance();
  for (const auto& [item, title] : rows) {
    SCOPED_TRACE(item);
    const int before = announcements.count();
    click(find(QString::fromLatin1(item)));
    for (const char* other : items) EXPECT_EQ(selected(other), std::string(other) == item) << other;
    EXPECT_EQ(announcements.count(), before + 1);
    EXPECT_EQ(announcements.text(), title);
    QQuickItem* region = find("announcementRegion");
    ASSERT_NE(region, nullptr) << "the window has no place the announcement is read from";
    EXPECT_EQ(keyboardName(region), title);
  }
  // Home's link to the Library changes the section as well.
  const int before = announcements.count();
  emit state->home().openLibraryRequested();
  EXPECT_EQ(announcements.count(), before + 1);
  EXPECT_EQ(announcements.text(), QStringLiteral("Library"));
  // Asked for the section that shows, nothing changes and nothing is said.
  click(find("sidebarItem-compatibility"));
  EXPECT_EQ(announcements.count(), before + 1);
}

// Diagnose pressed by keys hides itself on the page it opens: the keyboard lands on that
// page's first control (its first stop of Tab), not on the hidden button or nothing.
TEST_F(GatewayWindow, DiagnoseByKeysPutsTheFocusOnTheDiagnosticsPagesFirstControl) {
  auto in = readyInputs();
  in.advancedMode = true;
  state->update(in, actions());
  window->requestActivate();
  ASSERT_TRUE(harness.waitFor([&] { return window->isActive(); }));
  QQuickItem* diagnose = find("diagnoseButton");
  ASSERT_NE(diagnose, nullptr);
  QQuickItem* pressable = findItem(diagnose, [](QQuickItem* item) { return item->activeFocusOnTab(); });
  ASSERT_NE(pressable, nullptr);
  pressable->forceActiveFocus(Qt::TabFocusReason);
  QTest::keyClick(window, Qt::Key_Return);
  ASSERT_TRUE(harness.waitFor([&] { return find("sectionPage-diagnostics") != nullptr; }));
  QQuickItem* diagnostics = find("sectionPage-diagnostics");
  const auto focusedOnPage = [&] {
    for (QQuickItem* up = window->activeFocusItem(); up; up = up->parentItem())
      if (up == diagnostics) return true;
    return false;
  };
  ASSERT_TRUE(harness.waitFor(focusedOnPage)) << "focus on " << keyboardName(window->activeFocusItem()).toStdString();
  // The first stop: Shift+Tab leaves the page, Tab comes back to it.
  QQuickItem* first = window->activeFocusItem();
  // The ring is drawn with the next frame.
  std::string unseen;
  EXPECT_TRUE(harness.waitFor([&] { return showsFocusRing(first, &unseen); })) << unseen;
  QTest::keyClick(window, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_FALSE(focusedOnPage()) << "a stop of the page came before it: " << keyboardName(window->activeFocusItem()).toStdString();
  QTest::keyClick(window, Qt::Key_Tab);
  EXPECT_EQ(window->activeFocusItem(), first);
}

// A page that replaces the one holding the keyboard (a recent game of Home opening its
// page in the Library) gives the keyboard to the new page's first control; a sidebar
// click, which takes no focus, leaves it where it was.
TEST_F(GatewayWindow, APageThatReplacesTheFocusedOneTakesTheKeyboard) {
  showReadyHome();
  window->requestActivate();
  ASSERT_TRUE(harness.waitFor([&] { return window->isActive(); }));
  QQuickItem* home = find("sectionPage-steam");
  ASSERT_NE(home, nullptr);
  QQuickItem* control = findItem(home, [](QQuickItem* item) { return item->activeFocusOnTab() && item->isVisible(); });
  ASSERT_NE(control, nullptr);
  control->forceActiveFocus(Qt::TabFocusReason);
  state->openGame(uint64_t(70));
  ASSERT_TRUE(harness.waitFor([&] { return find("sectionPage-compatibility") != nullptr; }));
  QQuickItem* library = find("sectionPage-compatibility");
  const auto focusedOn = [&](QQuickItem* region) {
    QQuickItem* focused = window->activeFocusItem();
    return focused && focused->isVisible() && focused->activeFocusOnTab() && region->isAncestorOf(focused);
  };
  EXPECT_TRUE(harness.waitFor([&] { return focusedOn(library); }))
      << "focus on " << (window->activeFocusItem() ? keyboardName(window->activeFocusItem()).toStdString() + " " +
                                                         window->activeFocusItem()->metaObject()->className() + " " +
                                                         window->activeFocusItem()->objectName().toStdString()
                                                   : "nothing");

  // With the keyboard on the sidebar, a page change leaves it there.
  QQuickItem* settingsItem = find("sidebarItem-settings");
  QQuickItem* sidebarControl =
      findItem(settingsItem, [](QQuickItem* item) { return item->activeFocusOnTab() && item->isVisible(); });
  ASSERT_NE(sidebarControl, nullptr);
  sidebarControl->forceActiveFocus(Qt::TabFocusReason);
  QTest::keyClick(window, Qt::Key_Space);
  ASSERT_TRUE(harness.waitFor([&] { return find("sectionPage-settings") != nullptr; }));
  harness.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(window->activeFocusItem(), sidebarControl);
}

// Home's button pressed by keys to stop Steam hides while Steam stops: the keyboard goes
// on to a control in sight rather than staying on the hidden button.
TEST_F(GatewayWindow, TheStopButtonHidingWhileSteamStopsHandsTheKeyboardOn) {
  auto home = showReadyHome();
  const auto showSteam = [&](SteamGatewaySteamState steam) {
    auto in = readyInputs();
    in.steamState = steam;
    state->update(in, actions());
    home.scenario = state->viewModel().scenario();
    home.primaryAction = state->viewModel().primaryAction();
    state->home().setInputs(home);
    ASSERT_TRUE(harness.waitUntilIdle(*window));
  };
  showSteam(SteamGatewaySteamState::running);
  window->requestActivate();
  ASSERT_TRUE(harness.waitFor([&] { return window->isActive(); }));
  QQuickItem* button = find("primaryButton");
  ASSERT_NE(button, nullptr);
  QQuickItem* pressable = findItem(button, [](QQuickItem* item) { return item->activeFocusOnTab(); });
  ASSERT_NE(pressable, nullptr);
  pressable->forceActiveFocus(Qt::TabFocusReason);
  QTest::keyClick(window, Qt::Key_Space);
  EXPECT_EQ(stops, 1);
  showSteam(SteamGatewaySteamState::stopping);
  ASSERT_FALSE(pressable->isVisible()) << "the button shows while Steam stops";
  QQuickItem* focused = window->activeFocusItem();
  ASSERT_NE(focused, nullptr);
  EXPECT_NE(focused, pressable) << "the hidden button keeps the keyboard";
  EXPECT_TRUE(focused->isVisible() && focused->activeFocusOnTab())
      << "the keyboard is on " << keyboardName(focused).toStdString() << " " << focused->metaObject()->className();
  EXPECT_TRUE(lookInSight(focused));
}

// The sidebar's foot makes only what the account calls for: Steam's status card signed
// out, the account chip signed in, each let go of when the account changes; the chip is
// still a stop of the Tab walk.
TEST_F(GatewayWindow, TheSidebarFootMakesOnlyTheChipOrTheStatusCard) {
  const auto inTree = [&](const char* name) {
    return findItem(window->contentItem(), [&](QQuickItem* item) { return item->objectName() == QLatin1String(name); });
  };
  auto signedIn = readyInputs();
  signedIn.accountSnapshot = account::KelmarAccountSnapshot::signedIn(
      account::KelmarAccountProfile("u1", "Ada Lovelace", "ada@example.com", account::KelmarAccountProvider::email, true));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    state->update(readyInputs(), actions());
    harness.processEventsFor(std::chrono::milliseconds(20));
    QQuickItem* card = find("statusCard");
    ASSERT_NE(card, nullptr);
    EXPECT_GT(card->width(), 0);
    EXPECT_GT(card->height(), 0);
    EXPECT_EQ(inTree("accountChip"), nullptr);

    state->update(signedIn, actions());
    harness.processEventsFor(std::chrono::milliseconds(20));
    QQuickItem* chip = find("accountChip");
    ASSERT_NE(chip, nullptr);
    EXPECT_GT(chip->width(), 0);
    EXPECT_GT(chip->height(), 0);
    EXPECT_EQ(inTree("statusCard"), nullptr);
    const auto stops = tabWalk(harness, *window, false, 120);
    expectNamedAndRinged(stops);
    EXPECT_TRUE(std::any_of(stops.begin(), stops.end(), [&](const KeyboardStop& stop) { return stop.inside(chip); }))
        << "the account chip is not reached with Tab";
  }
}

// The Home page is the Home screen over the view's Home model: its main button runs the
// view's primary action of the moment, and its Library link opens the Library's root.
TEST_F(GatewayWindow, HomePrimaryButtonRunsTheActionOfTheMoment) {
  auto home = showReadyHome();
  ASSERT_NE(find("primaryButton"), nullptr);
  click(find("primaryButton"));
  EXPECT_EQ(launches, 1);

  // Pressed while Steam is launching, the action worked out then is to wait.
  auto in = readyInputs();
  in.steamState = SteamGatewaySteamState::launching;
  state->update(in, actions());
  state->home().pressPrimary();
  EXPECT_EQ(launches, 1);
  EXPECT_EQ(stops, 0);
  // Once Home shows the launch, its card's button stops it: a start that never shows a
  // window has no time limit, and this is the way out.
  home.scenario = ui::SteamGatewayScenario::launching;
  home.primaryAction = state->viewModel().primaryAction();
  state->home().setInputs(home);
  harness.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_NE(find("primaryButton"), nullptr);
  click(find("primaryButton"));
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(launches, 1);

  emit state->home().openLibraryRequested();
  EXPECT_EQ(state->section(), ui::SteamGatewaySection::compatibility);
}

// Return and Escape belong to the overlay in front. Each pair: the page's key works
// alone, and does nothing under the overlay, whose own rule answers instead.
class GatewayWindowKeys : public GatewayWindow {
 protected:
  // A module file made over the window, as the signed-in container lays its sheets and
  // alerts over the gateway view.
  QQuickItem* over(const char* file, const QVariantMap& properties) {
    QQmlComponent component(&harness.engine(), ui::moduleFileUrl(QString::fromLatin1(file)));
    auto* item = qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties));
    EXPECT_NE(item, nullptr) << component.errorString().toStdString();
    if (!item) return nullptr;
    overlays.emplace_back(item);
    item->setParentItem(window->contentItem());
    item->setSize(window->contentItem()->size());
    harness.processEventsFor(std::chrono::milliseconds(20));
    return item;
  }
  void key(Qt::Key key) {
    QTest::keyClick(window, key);
    harness.processEventsFor(std::chrono::milliseconds(20));
  }
  std::vector<std::unique_ptr<QQuickItem>> overlays;
};

TEST_F(GatewayWindowKeys, ReturnUnderTheReviewSheetLeavesHomesPrimaryAlone) {
  showReadyHome();
  key(Qt::Key_Return);
  ASSERT_EQ(launches, 1) << "alone, Return presses Home's prominent primary button";
  QQuickItem* sheet = over("diagnostics/FailureReportReviewSheet.qml", {});
  ASSERT_NE(sheet, nullptr);
  key(Qt::Key_Return);
  key(Qt::Key_Enter);
  EXPECT_EQ(launches, 1) << "Return started Steam behind the review sheet";
  overlays.clear();
  harness.processEventsFor(std::chrono::milliseconds(20));
  key(Qt::Key_Return);
  EXPECT_EQ(launches, 2) << "with the sheet gone, Home's Return is back";
}

TEST_F(GatewayWindowKeys, ReturnUnderTheFixReleaseDialogConfirmsNothing) {
  showReadyHome();
  int applied = 0;
  state->requestFixRelease([&] { ++applied; });
  harness.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_NE(find("gatewayDialog-fixRelease"), nullptr);
  key(Qt::Key_Return);
  EXPECT_EQ(launches, 0) << "Return started Steam behind the dialog";
  EXPECT_EQ(applied, 0) << "Return does not confirm the dialog";
  EXPECT_NE(find("gatewayDialog-fixRelease"), nullptr);
  key(Qt::Key_Escape);
  EXPECT_EQ(find("gatewayDialog-fixRelease"), nullptr);
  EXPECT_EQ(applied, 0);
}

TEST_F(GatewayWindowKeys, ReturnOnTheFailureAlertClosesItInsteadOfHomesAction) {
  showReadyHome();
  QQuickItem* alert = over("gateway/GatewayDialog.qml", {{"dialogID", "failure"},
                                                         {"title", "Steam stopped"},
                                                         {"message", "Steam quit unexpectedly."},
                                                         {"confirmTitle", "OK"}});
  ASSERT_NE(alert, nullptr);
  QSignalSpy confirmed(alert, SIGNAL(confirmed()));
  key(Qt::Key_Return);
  EXPECT_EQ(confirmed.count(), 1) << "Return closes the alert";
  EXPECT_EQ(launches, 0) << "Return ran Home's action behind the alert";
}

// Return on a dialog, by its kind and where the focus is: a destructive one cancels
// unless its destructive button has the focus; the others confirm.
TEST_F(GatewayWindowKeys, ReturnOnADestructiveDialogCancelsUnlessOnTheDestructiveButton) {
  showReadyHome();
  struct Row {
    const char* name;
    const char* role;
    const char* cancelTitle;
    const char* focus;  // objectName of the focused button; "" for the dialog itself
    int confirms;
    int cancels;
  };
  const Row rows[] = {
      {"destructive, on the dialog", "destructive", "Cancel", "", 0, 1},
      {"destructive, on Cancel", "destructive", "Cancel", "cancelButton", 0, 1},
      {"destructive, on the destructive button", "destructive", "Cancel", "confirmButton", 1, 0},
      {"plain confirmation, on the dialog", "plain", "Cancel", "", 1, 0},
      {"plain confirmation, on Cancel", "plain", "Cancel", "cancelButton", 0, 1},
      {"failure alert's OK", "plain", "", "", 1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QQuickItem* dialog = over("gateway/GatewayDialog.qml", {{"dialogID", "removeRuntimeConfirmation"},
                                                            {"title", "Remove?"},
                                                            {"confirmTitle", "Remove and download again"},
                                                            {"confirmRole", row.role},
                                                            {"cancelTitle", row.cancelTitle}});
    ASSERT_NE(dialog, nullptr);
    QSignalSpy confirmed(dialog, SIGNAL(confirmed()));
    QSignalSpy cancelled(dialog, SIGNAL(cancelled()));
    if (*row.focus != '\0') {
      auto* button = dialog->findChild<QQuickItem*>(QString::fromLatin1(row.focus));
      ASSERT_NE(button, nullptr);
      button->forceActiveFocus(Qt::TabFocusReason);
    }
    ASSERT_EQ(window->activeFocusItem(),
              *row.focus != '\0' ? dialog->findChild<QQuickItem*>(QString::fromLatin1(row.focus)) : dialog);
    key(Qt::Key_Return);
    key(Qt::Key_Enter);
    EXPECT_EQ(confirmed.count(), 2 * row.confirms);
    EXPECT_EQ(cancelled.count(), 2 * row.cancels);
    EXPECT_EQ(launches, 0) << "Return ran Home's action behind the dialog";
    overlays.clear();
    harness.processEventsFor(std::chrono::milliseconds(20));
  }
}

// The game page's Escape back to the Library gives way to the review sheet and to the
// WebView2 confirmation over it.
TEST_F(GatewayWindowKeys, EscapeUnderAnOverlayLeavesTheGamePageOpen) {
  auto page = harness.createPage(QStringLiteral("property int backs: 0\n"
                                                "DetailBackButton { onAction: parent.backs++ }"),
                                 1180, 760, QStringLiteral("detail/qml/BackProbe.qml"));
  ASSERT_NE(page, nullptr);
  window = harness.show(page.get());
  ASSERT_NE(window, nullptr);
  key(Qt::Key_Escape);
  ASSERT_EQ(page->property("backs").toInt(), 1) << "alone, Escape leaves the page";

  QQuickItem* sheet = over("diagnostics/FailureReportReviewSheet.qml", {});
  ASSERT_NE(sheet, nullptr);
  key(Qt::Key_Escape);
  EXPECT_EQ(page->property("backs").toInt(), 1) << "Escape closed the page under the review sheet";
  overlays.clear();

  QQuickItem* confirmation = over("library/WebView2ConfirmationOverlay.qml",
                                  {{"card", QVariantMap{{"title", "WebView2 Runtime required"},
                                                        {"message", "Install it?"},
                                                        {"badgeSymbol", "wrench.fill"},
                                                        {"isAsking", true},
                                                        {"confirmTitle", "Not Now"},
                                                        {"openTitle", "Install"},
                                                        {"confirmShortcut", "Escape"},
                                                        {"licenseURL", ""}}}});
  ASSERT_NE(confirmation, nullptr);
  QSignalSpy declined(confirmation, SIGNAL(cancelled()));
  key(Qt::Key_Escape);
  EXPECT_EQ(declined.count(), 1) << "Escape declines the confirmation";
  EXPECT_EQ(page->property("backs").toInt(), 1) << "Escape closed the page under the confirmation";
  overlays.clear();
  harness.processEventsFor(std::chrono::milliseconds(20));
  key(Qt::Key_Escape);
  EXPECT_EQ(page->property("backs").toInt(), 2);
}

// Each section walked by Tab: the sidebar's items first, then the toolbar and the page,
// every control once, named and showing its ring.
TEST_F(GatewayWindowKeys, EachSectionIsWalkedByTabWithItsRings) {
  auto in = readyInputs();
  in.advancedMode = true;
  state->update(in, actions());
  harness.processEventsFor(std::chrono::milliseconds(20));
  // A click on a sidebar item moves the focus there: the walk goes on from it and ends
  // on it. Diagnose, which hides, gives the focus to its page's first control, "Check
  // again", so the walk starts after it and ends on it.
  const std::map<std::string, std::pair<std::string, std::string>> expectedEnds = {
      {"sidebarItem-steam", {"Library", "Home"}},
      {"sidebarItem-compatibility", {"Updates", "Library"}},
      {"sidebarItem-updates", {"Settings", "Updates"}},
      {"sidebarItem-settings", {"Diagnose", "Settings"}},
      {"diagnoseButton", {"Create report", "Check again"}}};
  for (const char* item : {"sidebarItem-steam", "sidebarItem-compatibility", "sidebarItem-updates",
                           "sidebarItem-settings", "diagnoseButton"}) {
    SCOPED_TRACE(item);
    click(find(item));
    const auto stops = tabWalk(harness, *window, false, 120);
    ASSERT_GE(stops.size(), 4u);
    expectNamedAndRinged(stops);
    for (std::size_t i = 0; i < stops.size(); ++i)
      for (std::size_t j = i + 1; j < stops.size(); ++j) EXPECT_NE(stops[i].item, stops[j].item) << stops[i].name.toStdString();
    const auto order = names(stops);
    EXPECT_EQ(order.front(), expectedEnds.at(item).first) << "the walk goes on from the clicked control";
    EXPECT_EQ(order.back(), expectedEnds.at(item).second) << "and comes back to it";
  }
}

// Over Home, each sheet and dialog of the window holds the focus: Tab and Shift+Tab go
// round its own controls only, in reading order, each named and showing its ring.
TEST_F(GatewayWindowKeys, EachOverlayHoldsTheFocusAndIsWalkedInReadingOrder) {
  showReadyHome();
  ui::FailureReportReviewModel review;
  review.setSeams({[](std::function<void()>) {}, nullptr});
  reports::DiagnosticsFailureReport report;
  report.id = "A0000000-0000-4000-8000-000000000001";
  report.createdAt = std::chrono::system_clock::now();
  report.trigger = reports::DiagnosticsFailureReportTrigger::gameExitedUnexpectedly;
  report.summary = "The game stopped.";
  reports::DiagnosticsFailureReportGame game;
  game.steamAppID = 570;
  game.title = "Dota 2";
  game.executableName = "dota2.exe";
  report.game = game;
  review.setReport(report);
  // The sheets made here go before the model they show.
  const auto closeAll = qScopeGuard([&] { overlays.clear(); });

  struct Case {
    const char* name;
    std::function<QQuickItem*()> open;
    std::function<void()> close;
    std::size_t atLeast;
  };
  const Case cases[] = {
      {"review sheet", [&] { return over("diagnostics/FailureReportReviewSheet.qml", {{"model", QVariant::fromValue<QObject*>(&review)}}); },
       [&] { overlays.clear(); }, 2},
      {"failure alert",
       [&] {
         return over("gateway/GatewayDialog.qml", {{"dialogID", "failure"}, {"title", "Steam stopped"},
                                                   {"message", "Steam quit unexpectedly."}, {"confirmTitle", "Try Again"},
                                                   {"cancelTitle", "Cancel"}});
       },
       [&] { overlays.clear(); }, 2},
      {"e-mail sheet",
       [&] { return over("settings/AppleEmailVerificationSheet.qml", {{"email", "ada@example.com"}}); },
       [&] { overlays.clear(); }, 2},
      {"fix-release dialog",
       [&] {
         state->requestFixRelease([] {});
         harness.processEventsFor(std::chrono::milliseconds(20));
         return find("gatewayDialog-fixRelease");
       },
       [&] { state->cancelFixRelease(); }, 2},
      {"high-resolution dialog",
       [&] {
         state->presentHighResolutionDialog(ui::HighResolutionDialogRequest{"r1", {}, {}, true, true, {}, [] {}});
         harness.processEventsFor(std::chrono::milliseconds(20));
         return find("gatewayDialog-highResolution");
       },
       [&] { key(Qt::Key_Escape); }, 2},
      {"WebView2 confirmation",
       [&] {
         awaitedWebView2 = 70;
         state->requestWebView2Confirmation(70);
         harness.processEventsFor(std::chrono::milliseconds(20));
         return find("webView2ConfirmationOverlay");
       },
       [&] { key(Qt::Key_Escape); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QQuickItem* overlay = c.open();
    ASSERT_NE(overlay, nullptr);
    for (const auto& stop : tabWalk(harness, *window))
      EXPECT_TRUE(stop.item && overlay->isAncestorOf(stop.item)) << stop.name.toStdString() << " lies outside the overlay";
    const auto run = expectWalkedBothWays(harness, *window, overlay);
    EXPECT_GE(run.size(), c.atLeast);
    c.close();
    harness.processEventsFor(std::chrono::milliseconds(20));
  }
}

TEST_F(GatewayWindow, OverlaysOpenAndCloseByButtonEscapeAndClearing) {
  int applied = 0;
  // Confirm: closed, then applied once.
  state->requestFixRelease([&] { ++applied; });
  harness.processEventsFor(std::chrono::milliseconds(20));
  QQuickItem* dialog = find("gatewayDialog-fixRelease");
  ASSERT_NE(dialog, nullptr);
  click(findItem(dialog, [](QQuickItem* i) { return i->objectName() == "confirmButton"; }));
  EXPECT_EQ(find("gatewayDialog-fixRelease"), nullptr);
  EXPECT_EQ(applied, 1);
  // Cancel button.
  state->requestFixRelease([&] { ++applied; });
  harness.processEventsFor(std::chrono::milliseconds(20));
  click(findItem(find("gatewayDialog-fixRelease"), [](QQuickItem* i) { return i->objectName() == "cancelButton"; }));
  EXPECT_EQ(find("gatewayDialog-fixRelease"), nullptr);
  // Escape.
  state->presentHighResolutionDialog(ui::HighResolutionDialogRequest{"r1", {}, {}, true, true, {}, [&] { ++applied; }});
  harness.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_NE(find("gatewayDialog-highResolution"), nullptr);
  QTest::keyClick(window, Qt::Key_Escape);
  harness.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(find("gatewayDialog-highResolution"), nullptr);
  EXPECT_FALSE(state->highResolutionPresented());
  EXPECT_EQ(applied, 1);
  // The WebView2 overlay closes by itself once nothing is awaited, and with its button.
  awaitedWebView2 = 70;
  state->requestWebView2Confirmation(70);
  harness.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_NE(find("webView2ConfirmationCard"), nullptr);
  awaitedWebView2.reset();
  state->update(readyInputs(), actions());
  harness.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(find("webView2ConfirmationCard"), nullptr);
  awaitedWebView2 = 71;
  state->requestWebView2Confirmation(71);
  harness.processEventsFor(std::chrono::milliseconds(20));
  click(findItem(find("webView2ConfirmationCard"), [](QQuickItem* i) { return i->objectName() == "advisoryConfirmButton"; }));
  EXPECT_EQ(find("webView2ConfirmationCard"), nullptr);
  EXPECT_EQ(webView2Declines, 1);
  // Two at once: both shown, the WebView2 overlay in front, so Escape closes it first.
  state->requestFixRelease([&] { ++applied; });
  awaitedWebView2 = 72;
  state->requestWebView2Confirmation(72);
  harness.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_NE(find("gatewayDialog-fixRelease"), nullptr);
  ASSERT_NE(find("webView2ConfirmationCard"), nullptr);
  QTest::keyClick(window, Qt::Key_Escape);
  harness.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(find("webView2ConfirmationCard"), nullptr);
  EXPECT_NE(find("gatewayDialog-fixRelease"), nullptr);
  state->cancelFixRelease();
  // Cleared by the state's owner while shown.
  state->requestFixRelease([&] { ++applied; });
  harness.processEventsFor(std::chrono::milliseconds(20));
  ASSERT_NE(find("gatewayDialog-fixRelease"), nullptr);
  state->cancelFixRelease();
  harness.processEventsFor(std::chrono::milliseconds(20));
  EXPECT_EQ(find("gatewayDialog-fixRelease"), nullptr);
  EXPECT_EQ(applied, 1);
}

TEST(KelmarGallery, RendersTheGatewayWindowInThreeScenarios) {
  QmlHarness harness;
  auto& environment = ui::DesignEnvironment::instance();
  environment.setReduceMotion(true);
  auto notes = std::make_shared<NoReleaseNotes>();
  notes->badge = true;
  ui::SteamGatewayViewState state(notes);
  QObject* page = harness.load(
      QUrl::fromLocalFile(QString::fromStdString((sourceDir() / "tests/ui/gallery/GatewayWindow.qml").string())),
      {{"view", QVariant::fromValue<QObject*>(&state)}});
  ASSERT_NE(page, nullptr);
  QQuickWindow* window = harness.show(page);
  ASSERT_NE(window, nullptr);

  ui::SteamGatewayViewInputs settingUp = readyInputs();
  settingUp.steamBaselineRuntime.reset();
  settingUp.runtimeOperation = ui::SteamGatewayRuntimeOperation::preparing({2, 5, "Installing Steam runtime"});
  ui::SteamGatewayViewInputs running = readyInputs();
  running.steamState = SteamGatewaySteamState::running;
  running.accountSnapshot = account::KelmarAccountSnapshot::signedIn(
      account::KelmarAccountProfile("u1", "Ada Lovelace", "ada@example.com", account::KelmarAccountProvider::email, true));
  struct Scene {
    const char* name;
    ui::SteamGatewayViewInputs inputs;
    const char* headline;  // Home's, in English
  };
  const Scene scenes[] = {{"setting-up", settingUp, "Start with Apple graphics support"},
                          {"ready", readyInputs(), "Ready to play"},
                          {"steam-running", running, "Steam is open"}};
  const auto folder = binaryDir() / "ui-gallery";
  for (const auto& [name, inputs, headline] : scenes) {
    // The window's rebuild: Home's inputs come with the gateway's.
    updateWindow(state, inputs);
    harness.processEventsFor(std::chrono::milliseconds(50));
    QQuickItem* title = findItem(window->contentItem(), [](QQuickItem* item) {
      return item->objectName() == QLatin1String("currentText") && item->parentItem() &&
             item->parentItem()->objectName() == QLatin1String("heroHeadline");
    });
    ASSERT_NE(title, nullptr) << name;
    EXPECT_EQ(title->property("text").toString().toStdString(), headline) << name;
    for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
      environment.setAppearance(appearance);
      harness.processEventsFor(std::chrono::milliseconds(150));
      const std::string file = std::string("gateway-") + name + (appearance == ui::Appearance::dark ? "-dark" : "-light") + ".png";
      const QImage image = grabToPng(*window, folder / file);
      ASSERT_FALSE(image.isNull()) << file;
      EXPECT_EQ(image.size(), QSize(1180, 760)) << file;
    }
  }
  // A dialog of the window over the ready Library.
  environment.setAppearance(ui::Appearance::light);
  state.update(readyInputs(), {});
  state.select(ui::SteamGatewaySection::compatibility);
  state.requestFixRelease([] {});
  harness.processEventsFor(std::chrono::milliseconds(300));
  ASSERT_FALSE(grabToPng(*window, folder / "gateway-ready-fix-release-light.png").isNull());
}

}  // namespace
}  // namespace kelmar::testing
