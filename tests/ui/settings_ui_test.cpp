// The settings page in windows of its own: a choice made in one shows at once in the
// other, the account card follows its inputs, and the gallery pictures of the page in
// both appearances and in Japanese (<build>/ui-gallery/settings-*.png).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QKeyEvent>

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>
#include <QVariantMap>

#include "account/KelmarAccountProfile.h"
#include "async/Clock.h"
#include "localization/KelmarLanguagePreference.h"
#include "platform/PreferredLanguages.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/Contrast.h"
#include "ui/KeyboardWalk.h"
#include "ui/QmlHarness.h"
#include "ui/settings/SettingsTestDefaults.h"
#include "ui/design/DesignEnvironment.h"
#include "steam/HighResolutionMode.h"
#include "ui/settings/EmailVerificationFooterModel.h"
#include "ui/settings/HighResolutionSectionModel.h"
#include "ui/settings/SettingsPageModel.h"

namespace kelmar::testing {
namespace {

// Pages are built from the real QML file, and tests reach into them by object name. The defaults
// store is shared by the pages of one test, which is how a change in one window gets to another.
class SettingsPage : public SettingsDefaultsTest {
 protected:
  // A failed load is recorded here but still returns null, so callers assert on the result before
  // using it. Properties are given at load time, so the page's first bindings already see them.
  QQuickItem* page(const QVariantMap& properties = {}) {
    auto* item = qobject_cast<QQuickItem*>(harness_.loadModuleFile(QStringLiteral("settings/SettingsPage.qml"), properties));
    EXPECT_NE(item, nullptr);
    return item;
  }
  // The page carries its own model as a child object; two pages therefore have two models, and
  // what they agree on has to pass through shared state.
  static ui::SettingsPageModel* model(QQuickItem* page) { return page->findChild<ui::SettingsPageModel*>(); }
  static QQuickItem* named(QQuickItem* root, const char* name) {
    return findItem(root, [&](QQuickItem* item) { return item->objectName() == QLatin1String(name); });
  }
  // Qt Quick's isVisible() also takes hidden ancestors into account. An item that does not exist
  // counts as not shown, so a negative check accepts both a hidden row and one that was not
  // created.
  static bool shown(QQuickItem* root, const char* name) {
    QQuickItem* item = named(root, name);
    return item && item->isVisible();
  }
};

// Goes through the page model's own conversion, so the QML gets the map with the keys and cleaned
// text it gets in use, not one written by hand for the test.
QVariantMap profile(account::KelmarAccountProvider provider, const char* email, bool verified) {
  return ui::SettingsPageModel::profile(account::KelmarAccountProfile("u1", "Ada Lovelace", email, provider, verified));
}

// The language list's row the keyboard is on is filled and ringed as the design's
// menus are, its name readable on the fill, in both appearances.
TEST_F(SettingsPage, TheLanguageListsHighlightedRowShowsItsRingAndReadableText) {
  QQuickItem* root = page();
  ASSERT_NE(root, nullptr);
  QQuickWindow* window = harness_.show(root);
  ASSERT_NE(window, nullptr);
  // Alpha is forced to 1, so the contrast is worked out between two opaque colours.
  const auto rgba = [](const QColor& c) { return ui::Rgba{c.redF(), c.greenF(), c.blueF(), 1}; };
  for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    SCOPED_TRACE(appearance == ui::Appearance::light ? "light" : "dark");
    ui::DesignEnvironment::instance().setAppearance(appearance);
    QQuickItem* picker = named(root, "languagePicker");
    ASSERT_NE(picker, nullptr);
    // The Tab reason marks the focus as coming from the keyboard. Space then opens the list and
    // Down moves the highlight, so no pointer takes part.
    picker->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(window, Qt::Key_Space);
    // The rows are searched for from the window's content item rather than the page, so they are
    // found wherever in the window the list is placed.
    ASSERT_TRUE(harness_.waitFor([&] { return shown(window->contentItem(), "languageRow"); })) << "the list opens";
    QTest::keyClick(window, Qt::Key_Down);
    QQuickItem* row = nullptr;
    // Opening and highlighting are not immediate, so the search is repeated until a row reports
    // itself highlighted. The row found is kept in the outer variable for the checks below.
    ASSERT_TRUE(harness_.waitFor([&] {
      row = findItem(window->contentItem(), [](QQuickItem* item) {
        return item->objectName() == QLatin1String("languageRow") && item->property("highlighted").toBool();
      });
      return row != nullptr;
    }));
    // Lets the scene settle before geometry and colours are read.
    harness_.processEventsFor(std::chrono::milliseconds(50));
    QQuickItem* ring = named(row, "focusRing");
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible()) << "the highlighted row shows no ring";
    // The ring hands out the item that draws its line. Both are checked, since a visible ring
    // could still hold a hidden stroke.
    auto* stroke = ring->property("stroke").value<QQuickItem*>();
    ASSERT_NE(stroke, nullptr);
    EXPECT_TRUE(stroke->isVisible());
    // An empty result means nothing was found in the ring's way; otherwise the text returned
    // explains the failure.
    EXPECT_TRUE(ringObstruction(row, stroke, 2.5).empty()) << ringObstruction(row, stroke, 2.5);
    const ui::Rgba fill = rgba(named(row, "menuItemHighlight")->property("color").value<QColor>());
    EXPECT_GE(contrast(rgba(named(row, "menuItemText")->property("color").value<QColor>()), fill), 4.5)
        << "the name on the highlight";
    // The list must be gone before the next appearance is tried: in an open list Space would act
    // on a row, and the wait for an open list would succeed on the old rows.
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(harness_.waitFor([&] { return !shown(window->contentItem(), "languageRow"); }));
  }
  // The design environment is one instance for the whole process, so the appearance would
  // otherwise carry over into later tests.
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
}

// Nothing is passed between the windows directly: a model writes the default, and both pages
// follow it. The appearance is checked without running the event loop, so it has to arrive within
// the setter call; the legal row is given time to appear.
TEST_F(SettingsPage, AChoiceInOneWindowShowsAtOnceInTheOther) {
  QQuickItem* first = page();
  QQuickItem* second = page();
  ASSERT_TRUE(first && second);
  ASSERT_NE(harness_.show(first), nullptr);
  ASSERT_NE(harness_.show(second), nullptr);
  // Created once both windows are up, so that signals from building them are not counted.
  QSignalSpy recoloured(&ui::DesignEnvironment::instance(), &ui::DesignEnvironment::appearanceChanged);

  model(first)->setAppearance(QStringLiteral("dark"));
  EXPECT_EQ(defaults_.string("kelmar.appearance"), "dark");
  EXPECT_TRUE(ui::DesignEnvironment::instance().isDark()) << "the palette reads the new default at once";
  // Two open pages must still give a single recolouring for one choice.
  EXPECT_EQ(recoloured.count(), 1);
  EXPECT_EQ(model(second)->appearance(), QStringLiteral("dark"));
  EXPECT_EQ(named(second, "appearanceControl")->property("selection").toString(), QStringLiteral("dark"));

  // The starting state is checked first, so the row's later appearance can be put down to the
  // language change.
  EXPECT_FALSE(shown(second, "legal-specifiedCommercialTransactions"));
  EXPECT_EQ(named(second, "languagePicker")->property("displayText").toString(), QStringLiteral("Use system language"));
  model(first)->setLanguage(QStringLiteral("ja"));
  EXPECT_EQ(defaults_.string("kelmar.language"), "ja");
  EXPECT_TRUE(harness_.waitFor([&] { return shown(second, "legal-specifiedCommercialTransactions"); }))
      << "the Japanese legal row appears in the other window";
  EXPECT_EQ(named(second, "languagePicker")->property("currentValue").toString(), QStringLiteral("ja"));

  // Now the other way round: the second window chooses and the first has to follow.
  model(second)->setLanguage(QStringLiteral("en"));
  EXPECT_TRUE(harness_.waitFor([&] { return !shown(first, "legal-specifiedCommercialTransactions"); }));
  EXPECT_EQ(named(first, "languagePicker")->property("displayText").toString(), QStringLiteral("English"));
  // "English" has 7 characters, which falls under the picker's minimum, so the width is back at
  // 148 from the 220 that "Use system language" takes.
  EXPECT_EQ(named(first, "languagePicker")->property("implicitWidth").toReal(), 148);
}

TEST_F(SettingsPage, TheAccountCardFollowsTheProfileAndTheSendingFlag) {
  QQuickItem* root = page();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(harness_.show(root), nullptr);
  EXPECT_FALSE(shown(root, "accountCard")) << "signed out: no card";

  // The profile is set on a page already showing, so the card has to react to the change and not
  // merely to its value at load.
  root->setProperty("accountProfile", profile(account::KelmarAccountProvider::email, "ada@example.com", false));
  EXPECT_TRUE(shown(root, "accountCard"));
  EXPECT_TRUE(shown(root, "verifyEmailButton"));
  EXPECT_EQ(named(root, "verifyEmailButton")->property("title").toString(), QStringLiteral("Verify email"));

  // Sending changes the verify button's title and disables it, while signing out must stay
  // possible during a send.
  root->setProperty("isSendingEmailVerification", true);
  EXPECT_EQ(named(root, "verifyEmailButton")->property("title").toString(), QStringLiteral("Sending"));
  EXPECT_TRUE(named(root, "verifyEmailButton")->property("isDisabled").toBool());
  EXPECT_FALSE(named(root, "signOutButton")->property("isDisabled").toBool());

  // The signal is declared in QML and has no C++ member to point to, so the spy needs the string
  // form. The button's action is invoked by name, which leaves pointer and layout out of this
  // check.
  QSignalSpy signOut(root, SIGNAL(signOut()));
  QMetaObject::invokeMethod(named(root, "signOutButton"), "action");
  EXPECT_EQ(signOut.count(), 1);

  // A Google account hides the button even though its address is unverified; the sending flag is
  // still set here and must not keep it visible.
  root->setProperty("accountProfile", profile(account::KelmarAccountProvider::google, "ada@example.com", false));
  EXPECT_FALSE(shown(root, "verifyEmailButton"));
  // An invalid QVariant stands for no account, and the card goes again.
  root->setProperty("accountProfile", QVariant());
  EXPECT_FALSE(shown(root, "accountCard"));
}

// The pictures are for people to look at. The test itself only makes sure that each one was drawn
// and written.
TEST_F(SettingsPage, GalleryRendersThePageInBothAppearancesAndInJapanese) {
  const auto folder = binaryDir() / "ui-gallery";
  struct Picture {
    const char* file;
    const char* appearance;
    const char* language;
    bool signedIn;
  } pictures[] = {
      {"settings-window-light.png", "light", "en", false},
      {"settings-window-dark.png", "dark", "en", false},
      {"settings-signed-in-light.png", "light", "en", true},
      {"settings-signed-in-dark.png", "dark", "en", true},
      {"settings-signed-in-ja-light.png", "light", "ja", true},
  };
  for (const auto& picture : pictures) {
    SCOPED_TRACE(picture.file);
    // Chosen before the page is loaded, so the page is built in this appearance and language
    // instead of changing over while it is being drawn.
    choose(picture.appearance, picture.language);
    QVariantMap properties;
    if (picture.signedIn) {
      properties["accountProfile"] = profile(account::KelmarAccountProvider::email, "ada@example.com", false);
    }
    QQuickItem* root = page(properties);
    ASSERT_NE(root, nullptr);
    // Page and window get the same size, so the picture has neither a cropped page nor an empty
    // margin.
    root->setSize(QSizeF(760, 1080));
    QQuickWindow* window = harness_.show(root);
    ASSERT_NE(window, nullptr);
    window->resize(760, 1080);
    // Gives layout and transitions time to finish before the picture is taken.
    harness_.processEventsFor(std::chrono::milliseconds(400));
    const QImage image = grabToPng(*window, folder / picture.file);
    ASSERT_FALSE(image.isNull());
    // A picture of one flat colour would compress to far less than this, so the size catches a
    // page that was saved but not drawn.
    EXPECT_GT(std::filesystem::file_size(folder / picture.file), 10000u);
    // Keeps this window from staying on screen behind the next picture's.
    window->hide();
  }
}

}  // namespace
}  // namespace kelmar::testing

namespace kelmar::testing {
namespace {

class DisplaySection : public ::testing::Test {
 protected:
  void SetUp() override { platform::UserDefaults::setStandardForTesting(&defaults_); }
  // The fixture's members are destroyed after TearDown, so the global pointer has to be cleared
  // here or it would point to a dead object.
  void TearDown() override { platform::UserDefaults::setStandardForTesting(nullptr); }

  // The gateway: answers checks and applies when the test says, and writes the
  // preference on an unblocked apply as the gateway model does.
  ui::HighResolutionSwitch::Actions gateway() {
    // The actions go by position: the check, the high resolution apply, the msync apply, and two
    // left empty. The check's answer is only stored, so the model stays waiting until the test
    // calls it. The lambdas hold the fixture's pointer and so must not outlive it.
    return {[this](auto answer) { checks.push_back(std::move(answer)); },
            [this](bool on, auto answer) {
              // Applying is held back too: nothing is written until the test runs the stored
              // function. No value means the change goes ahead, a string is the reason it is
              // blocked.
              applies.push_back([this, on, answer](std::optional<std::string> block) {
                // Written before the answer is given, so whoever hears of success already finds
                // the new preference. A block leaves the old one in place.
                if (!block) defaults_.set("kelmar.highResolutionMode", on);
                answer(block);
              });
            },
            [this](bool on, auto answer) {
              // The same order for the other setting, under its own key. Both kinds of apply share
              // one list, so an index counts requests across the two settings.
              applies.push_back([this, on, answer](std::optional<std::string> block) {
                if (!block) defaults_.set("kelmar.msyncMode", on);
                answer(block);
              });
            },
            {},
            {}};
  }

  // Declared before the defaults, whose file path is built from it; members are initialized in the
  // order of declaration.
  TempDir dir_;
  platform::UserDefaults defaults_{dir_ / "defaults.json"};
  QmlHarness harness_;
  // Answered entries are not removed, so within a test the first request is at index 0 and the
  // second at 1.
  std::vector<ui::HighResolutionSwitch::BlockAnswer> checks;
  std::vector<std::function<void(std::optional<std::string>)>> applies;
};

TEST_F(DisplaySection, AnUnreadableRecordLocksTheHighResolutionSwitchOnly) {
  // Written before the prefix is set, since the model reads the record below that prefix.
  testing::writeFile(steam::HighResolutionMode::stateURL(dir_ / "prefix"), "{not json");
  ui::HighResolutionSectionModel model;
  model.setPrefix(dir_ / "prefix");
  // Loading finishes later than setPrefix returns, so the state is meaningful once a first load
  // has been counted.
  ASSERT_TRUE(harness_.waitFor([&] { return model.loads() > 0; }));
  // A record that exists but cannot be parsed is reported as unknown, with a warning, and is not
  // taken for "off".
  EXPECT_TRUE(model.isUnknown());
  EXPECT_TRUE(model.noteIsWarning());
  EXPECT_EQ(model.factCardValue(), QStringLiteral("Unknown"));
}

// The whole path of a change: request, check, dialog, confirmation, apply, written preference. The
// second half takes the msync setting down the same path, but has the apply blocked after the
// dialog has closed.
TEST_F(DisplaySection, ConfirmingInTheDialogAppliesAndALateBlockOpensItAgain) {
  ui::HighResolutionDialogModel dialog;
  ui::HighResolutionSectionModel model;
  model.setPrefix(dir_ / "prefix");
  model.setActions(gateway(), &dialog);
  ASSERT_TRUE(harness_.waitFor([&] { return model.loads() > 0; }));
  EXPECT_TRUE(model.hasActions());

  model.requestHighResolution(true);
  ASSERT_EQ(checks.size(), 1u);
  // The model counts as working from the request on, while the check is still unanswered.
  EXPECT_TRUE(model.isWorking());
  // An answer without a block leads to the question, not to the change itself.
  checks[0](std::nullopt);
  ASSERT_TRUE(dialog.isPresented());
  EXPECT_EQ(dialog.confirmTitle(), QStringLiteral("Turn On"));
  EXPECT_FALSE(model.preferred()) << "asking writes nothing";

  dialog.confirm();
  EXPECT_FALSE(dialog.isPresented()) << "the dialog closes before the change is applied";
  ASSERT_EQ(applies.size(), 1u);
  applies[0](std::nullopt);
  EXPECT_TRUE(model.preferred());
  EXPECT_FALSE(model.isWorking());
  // Read after the apply, so the wait needs one more load and cannot be met by the one made when
  // the prefix was set.
  const int loads = model.loads();
  ASSERT_TRUE(harness_.waitFor([&] { return model.loads() > loads; })) << "a new preference reloads the record";

  model.requestMSync(true);
  // The msync request is the second check of this test; at() turns a missing one into an exception
  // instead of undefined behaviour.
  checks.at(1)(std::nullopt);
  dialog.confirm();
  // The check passed, but a game may start before the apply. The block therefore arrives with the
  // dialog closed and has to open it again, this time with the reason's own text and with the
  // preference unchanged.
  applies.at(1)(std::string("gameRunning"));
  ASSERT_TRUE(dialog.isPresented());
  EXPECT_TRUE(dialog.isBlocked());
  EXPECT_EQ(dialog.subtitle(), QStringLiteral("Quit the running game first, then try again."));
  EXPECT_FALSE(model.msyncPreferred());
  dialog.cancel();
  EXPECT_FALSE(dialog.isPresented());
}

TEST_F(DisplaySection, GalleryRendersTheSectionAndTheDialogInBothAppearances) {
  // Without motion the pictures cannot catch the dialog halfway through an animation.
  ui::DesignEnvironment::instance().setReduceMotion(true);
  ui::HighResolutionDialogModel dialog;
  ui::HighResolutionSectionModel model;
  // The unreadable record puts the section behind the dialog into its unknown state with the
  // warning.
  testing::writeFile(steam::HighResolutionMode::stateURL(dir_ / "prefix"), "{not json");
  model.setPrefix(dir_ / "prefix");
  model.setActions(gateway(), &dialog);
  ASSERT_TRUE(harness_.waitFor([&] { return model.loads() > 0; }));

  // QML takes the models as QObject pointers, which is why they are wrapped in a QVariant of that
  // type rather than of their own.
  auto* page = qobject_cast<QQuickItem*>(harness_.loadModuleFile(
      QStringLiteral("settings/SettingsPage.qml"), {{"displayModel", QVariant::fromValue<QObject*>(&model)}}));
  ASSERT_NE(page, nullptr);
  page->setSize(QSizeF(760, 1000));
  auto* sheet = qobject_cast<QQuickItem*>(
      harness_.loadModuleFile(QStringLiteral("settings/HighResolutionModeDialog.qml"),
                              {{"model", QVariant::fromValue<QObject*>(&dialog)}}));
  ASSERT_NE(sheet, nullptr);
  // A loaded file has no place in a scene until it is given a parent. Below the page it shares the
  // page's window, and one grab shows both.
  sheet->setParentItem(page);
  QQuickWindow* window = harness_.show(page);
  ASSERT_NE(window, nullptr);
  window->resize(760, 1000);
  // Presented directly, without a request to the section's model, so the gateway is not asked. The
  // callback is empty because this dialog is cancelled and not confirmed.
  dialog.present({"g1", ui::HighResolutionDialogRequest::Kind::confirm,
                  ui::HighResolutionDialogRequest::Setting::highResolution, true, true, "", [] {}});

  const auto folder = binaryDir() / "ui-gallery";
  for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    ui::DesignEnvironment::instance().setAppearance(appearance);
    harness_.processEventsFor(std::chrono::milliseconds(400));
    const std::string name = std::string("settings-display-dialog-") +
                             (appearance == ui::Appearance::dark ? "dark" : "light") + ".png";
    const QImage picture = grabToPng(*window, folder / name);
    ASSERT_FALSE(picture.isNull());
    expectSheetTopCornersRound(sheet, picture, name);
  }
  // Escape cancels; the dialog's request goes and nothing is applied.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &escape);
  EXPECT_TRUE(harness_.waitFor([&] { return !dialog.isPresented(); }));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // This request's callback would add an entry to the applies list. The list has been empty since
  // the start of the test, so a single entry would show that Return had confirmed.
  dialog.present({"g2", ui::HighResolutionDialogRequest::Kind::confirm,
                  ui::HighResolutionDialogRequest::Setting::msync, false, false, "", [this] { applies.push_back({}); }});
  QCoreApplication::sendEvent(window, &enter);
  // Something that must not happen cannot be waited for, so a short time is given in which a wrong
  // reaction would show.
  harness_.processEventsFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(dialog.isPresented()) << "Return confirms nothing";
  EXPECT_TRUE(applies.empty());
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
}

}  // namespace
}  // namespace kelmar::testing

namespace kelmar::testing {
namespace {

// The verification sheet's footer on an injected clock: the countdown and the send rule
// move with the clock's ticks, not with real time.
TEST(EmailVerificationFooter, CountsTheCooldownDownOnTheInjectedClock) {
  QmlHarness harness;
  async::ManualClock clock;
  // Half a second is included on purpose: 58.5 must show as 59, which rounding down or cutting off
  // would miss.
  const auto retryAt = clock.now() + std::chrono::milliseconds(58'500);
  ui::EmailVerificationFooterModel footer;
  // The verification model's rule: whole seconds until retryAt, rounded up.
  footer.setSecondsRemaining([retryAt](async::WallTime at) {
    const auto left = std::chrono::duration<double>(retryAt - at).count();
    return left <= 0 ? 0 : static_cast<int>(std::ceil(left));
  });
  // The clock is declared before the footer and so outlives it.
  footer.setClock(clock);
  footer.setEmail(QStringLiteral("ada@example.com"));
  struct Step {
    // Seconds added to the previous step, not counted from the start. After 0, 1, 57 and 0.4 the
    // clock is at 58.4, with 0.1 left, which still reads "1 second"; another 0.2 passes the limit.
    double advance;
    const char* countdown;
    bool canSend;
  } steps[] = {
      {0, "You can resend in 59 seconds.", false},
      {1, "You can resend in 58 seconds.", false},
      {57, "You can resend in 1 second.", false},
      {0.4, "You can resend in 1 second.", false},
      {0.2, "", true},
  };
  for (const auto& step : steps) {
    clock.advance(async::Seconds(step.advance));
    // The footer recomputes on a tick. The test calls it by hand because no event loop runs here
    // to fire a timer.
    footer.tick();
    SCOPED_TRACE(step.countdown);
    EXPECT_EQ(footer.countdownText(), QString::fromUtf8(step.countdown));
    EXPECT_EQ(footer.canSend(), step.canSend);
  }
  // The cooldown is over by now, so from here on sending depends on the address and the sending
  // flag alone.
  footer.setEmail(QStringLiteral("ada@example"));
  EXPECT_FALSE(footer.canSend()) << "an address the validator rejects";
  // Spaces around an address do not make it invalid.
  footer.setEmail(QStringLiteral("  ada@example.com "));
  EXPECT_TRUE(footer.canSend());
  // A send under way blocks another one even with a valid address and no cooldown.
  footer.setIsSending(true);
  EXPECT_FALSE(footer.canSend());
}

TEST(EmailVerificationFooter, GalleryRendersTheSheetInBothAppearances) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  async::ManualClock clock;
  ui::EmailVerificationFooterModel footer;
  // The clock is not advanced in this test, so the countdown stays at 42 however long the drawing
  // takes, and the text can be compared exactly afterwards.
  const auto retryAt = clock.now() + std::chrono::seconds(42);
  footer.setSecondsRemaining([retryAt](async::WallTime at) {
    // Past the limit the difference would be negative, so zero is returned before it is taken.
    return at >= retryAt ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::seconds>(retryAt - at).count());
  });
  footer.setClock(clock);
  auto* sheet = qobject_cast<QQuickItem*>(harness.loadModuleFile(
      QStringLiteral("settings/AppleEmailVerificationSheet.qml"),
      {{"footer", QVariant::fromValue<QObject*>(&footer)},
       {"email", QStringLiteral("ada@example.com")},
       {"message", QStringLiteral("Open the link we sent to ada@example.com to confirm this email address.")}}));
  ASSERT_NE(sheet, nullptr);
  sheet->setSize(QSizeF(640, 600));
  QQuickWindow* window = harness.show(sheet);
  ASSERT_NE(window, nullptr);
  window->resize(640, 600);
  const auto folder = binaryDir() / "ui-gallery";
  for (const auto appearance : {ui::Appearance::light, ui::Appearance::dark}) {
    ui::DesignEnvironment::instance().setAppearance(appearance);
    harness.processEventsFor(std::chrono::milliseconds(400));
    const std::string name =
        std::string("settings-email-sheet-") + (appearance == ui::Appearance::dark ? "dark" : "light") + ".png";
    // A failed grab stops the test here, before the text and key checks.
    ASSERT_FALSE(grabToPng(*window, folder / name).isNull());
  }
  EXPECT_EQ(sheet->findChild<QObject*>(QStringLiteral("countdown"))->property("text").toString(),
            QStringLiteral("You can resend in 42 seconds."));
  // Escape must reach the sheet as one cancel signal. The sheet reports it and leaves the closing
  // to whoever shows it.
  QSignalSpy cancelled(sheet, SIGNAL(cancel()));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(window, &escape);
  EXPECT_TRUE(harness.waitFor([&] { return cancelled.count() == 1; }));
  ui::DesignEnvironment::instance().setAppearance(ui::Appearance::light);
}

}  // namespace
}  // namespace kelmar::testing

namespace kelmar::testing {
namespace {

// The overlay is tested through its signals: it reports a press, and the spies count them. Keys
// and clicks outside the card have to leave both counts at zero before the buttons are tried.
TEST(ForceUpdateOverlay, GalleryRendersTheOverlayAndItsButtonsSignal) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  // The size is given as a double because QML's numbers are doubles.
  auto* overlay = qobject_cast<QQuickItem*>(harness.loadModuleFile(
      QStringLiteral("settings/ForceUpdateOverlay.qml"),
      {{"releaseVersion", QStringLiteral("1.9.0")}, {"releaseBuild", QStringLiteral("240")},
       {"downloadURL", QStringLiteral("https://kelmar.example/dl/240")}, {"sizeBytes", 48'300'000.0}}));
  ASSERT_NE(overlay, nullptr);
  QQuickWindow* window = harness.show(overlay);
  ASSERT_NE(window, nullptr);
  window->resize(1180, 760);
  overlay->setSize(QSizeF(1180, 760));
  harness.processEventsFor(std::chrono::milliseconds(300));
  // The text must match what ForceUpdateRules::detailLine gives for the same version, build and
  // size.
  EXPECT_EQ(overlay->findChild<QObject*>(QStringLiteral("detailLine"))->property("text").toString(),
            QString::fromUtf8("Version 1.9.0.240 · 48.3 MB"));
  ASSERT_FALSE(grabToPng(*window, binaryDir() / "ui-gallery" / "settings-force-update-overlay.png").isNull());

  QSignalSpy updates(overlay, SIGNAL(updateNow()));
  QSignalSpy quits(overlay, SIGNAL(quit()));
  // No key is bound.
  for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
  }
  // Leaves time for a late reaction to the keys before the counts are read.
  harness.processEventsFor(std::chrono::milliseconds(50));
  EXPECT_EQ(updates.count(), 0);
  EXPECT_EQ(quits.count(), 0);
  QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(updates.count() + quits.count(), 0) << "a click beside the card does nothing";
  // Maps the button's middle to scene coordinates, which are what the mouse events on the window
  // use. The position is worked out at the time of the click, so it follows the current layout.
  auto centre = [&](const char* name) {
    auto* item = qobject_cast<QQuickItem*>(overlay->findChild<QObject*>(QLatin1String(name)));
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
  };
  // The button must not lock itself after the first press, so that a failed attempt can be
  // repeated: three clicks, three signals.
  for (int i = 0; i < 3; ++i) QTest::mouseClick(window, Qt::LeftButton, {}, centre("updateNowButton"));
  EXPECT_EQ(updates.count(), 3) << "every press is an attempt";
  QTest::mouseClick(window, Qt::LeftButton, {}, centre("quitButton"));
  EXPECT_EQ(quits.count(), 1);
}

}  // namespace
}  // namespace kelmar::testing
