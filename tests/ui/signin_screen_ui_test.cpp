// The signed-out screen in a window over a shell stand-in: which controls are enabled,
// busy or in error as the model moves, and the focus-dismissal filter's clicks.
#include <gtest/gtest.h>

#include <QTest>
#include <QQuickItem>
#include <QQuickWindow>

#include "SignInScreenHarness.h"
#include "SignInSteps.h"
#include "SignInTestSupport.h"
#include "ui/KeyboardWalk.h"
#include "ui/QmlHarness.h"
#include "ui/design/DesignEnvironment.h"

namespace kelmar::testing {
namespace {

using account::KelmarAuthResult;

// A null item reads as false, and so does a property the item does not have, since
// QObject::property then gives an invalid QVariant. EXPECT_FALSE on a flag would therefore also
// pass for an item that was never found, which is why the tests assert their items before reading
// flags.
bool flag(QQuickItem* item, const char* name) { return item && item->property(name).toBool(); }

// The keys go to the window, not to an item, so the text lands in whichever item holds the active
// focus; set the focus before calling. Each char is sent as one key press and release, so the text
// has to be ASCII.
void typeInto(QQuickWindow* window, const char* text) {
  for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
}

TEST(SignInScreen, EmailStepEnabledTable) {
  QmlHarness harness;
  // The environment is one instance for the whole process and the setting outlives the test. Each
  // test here sets it again before it builds its screen, so none depends on the order they run in.
  ui::DesignEnvironment::instance().setReduceMotion(true);
  FakeAuthScreenRequests shell;
  ShownSignInScreen shown(harness, shell);
  ASSERT_NE(shown.model, nullptr);
  QQuickItem* continueButton = shown.item(QStringLiteral("continueButton"));
  QQuickItem* input = shown.item(QStringLiteral("emailInput"));
  ASSERT_TRUE(continueButton && input);
  EXPECT_TRUE(flag(continueButton, "isDisabled")) << "empty address";
  EXPECT_FALSE(flag(input, "isError")) << "empty is no error";

  // Three spaces count as something typed and are an error, while the untouched empty field above
  // only disables Continue.
  struct Row {
    const char* email;
    bool error;
    bool disabled;
  } rows[] = {{"ada@exa", true, true}, {"   ", true, true}, {"ada@example.com", false, false}};
  // The properties are read straight after setEmail, without running the event loop, so the
  // model's change has to reach them synchronously. The valid address comes last on purpose: it
  // stays in the model, and the check that Continue is enabled during the Apple sign-in needs it.
  for (const Row& row : rows) {
    shown.model->setEmail(QString::fromLatin1(row.email));
    EXPECT_EQ(flag(input, "isError"), row.error) << row.email;
    EXPECT_EQ(flag(continueButton, "isDisabled"), row.disabled) << row.email;
  }

  shown.model->start(QStringLiteral("apple"));
  QQuickItem* apple = shown.item(QStringLiteral("appleButton"));
  QQuickItem* google = shown.item(QStringLiteral("googleButton"));
  ASSERT_TRUE(apple && google);
  EXPECT_TRUE(flag(apple, "isBusy"));
  EXPECT_TRUE(flag(apple, "isDisabled"));
  EXPECT_FALSE(flag(google, "isBusy"));
  EXPECT_TRUE(flag(google, "isDisabled"));
  // Opacity tells the two disabled buttons apart: the idle one dims to 0.7, the busy one stays at
  // full strength.
  EXPECT_DOUBLE_EQ(google->opacity(), 0.7);
  EXPECT_DOUBLE_EQ(apple->opacity(), 1.0);
  EXPECT_FALSE(flag(continueButton, "isDisabled")) << "Continue stays enabled during an Apple sign-in";
  // A failed answer ends the request, and the provider button has to be usable again for another
  // try.
  shell.answer(KelmarAuthResult::failed("Browser sign-in was cancelled."));
  EXPECT_FALSE(flag(apple, "isDisabled"));
}

TEST(SignInScreen, PasswordStepEnabledTable) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  FakeAuthScreenRequests shell;
  ShownSignInScreen shown(harness, shell);
  ASSERT_NE(shown.model, nullptr);
  // The confirmation field belongs to creating an account, so the mode is switched before the step
  // is entered. The address has to be valid by the time continueToPassword is called.
  shown.model->switchMode();
  shown.model->setEmail(QStringLiteral("ada@example.com"));
  shown.model->continueToPassword();
  // Lets the new step's items come into being before they are looked up; item() gives null for one
  // it does not find.
  harness.processEventsFor(std::chrono::milliseconds(20));
  QQuickItem* submit = shown.item(QStringLiteral("submitButton"));
  QQuickItem* confirm = shown.item(QStringLiteral("confirmInput"));
  ASSERT_TRUE(submit && confirm);
  // Submit needs a strong enough password and an equal confirmation. Twelve lower-case letters and
  // digits typed twice the same still leave it disabled, while twelve letters in both cases enable
  // it. An empty confirmation disables without an error; "abcdefghABC", one letter short, is a
  // mismatch and shows as one.
  struct Row {
    const char* password;
    const char* confirm;
    bool disabled;
    bool mismatch;
  } rows[] = {
      {"", "", true, false},
      {"abcdefgh1234", "abcdefgh1234", true, false},   // strength 1
      {"abcdefghABCD", "", true, false},               // no confirmation yet
      {"abcdefghABCD", "abcdefghABC", true, true},
      {"abcdefghABCD", "abcdefghABCD", false, false},  // strength 3, equal
  };
  for (const Row& row : rows) {
    // One model serves all the rows, so between these two calls it holds the new password beside
    // the previous row's confirmation. Nothing is checked until both are set.
    shown.model->setPassword(QString::fromLatin1(row.password));
    shown.model->setConfirmPassword(QString::fromLatin1(row.confirm));
    EXPECT_EQ(flag(submit, "isDisabled"), row.disabled) << row.password << " / " << row.confirm;
    EXPECT_EQ(flag(confirm, "isError"), row.mismatch) << row.password << " / " << row.confirm;
    // The mismatch text is judged by whether the item can be found at all, so it must be absent,
    // not just empty, while there is no mismatch.
    EXPECT_EQ(shown.item(QStringLiteral("mismatch")) != nullptr, row.mismatch) << row.password << " / " << row.confirm;
  }
  // The last row left a strong, confirmed password and an enabled submit, so what disables it now
  // is the running request alone.
  shown.model->start(QStringLiteral("email"));
  EXPECT_TRUE(flag(submit, "isDisabled")) << "submit is disabled while busy";
  EXPECT_TRUE(flag(submit, "showsProgress"));
  EXPECT_EQ(submit->property("title").toString(), QStringLiteral("Creating account…"));
}

TEST(SignInScreen, ConfirmationPanelEnabledTable) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  FakeAuthScreenRequests shell;
  ShownSignInScreen shown(harness, shell);
  ASSERT_NE(shown.model, nullptr);
  shown.model->setEmail(QStringLiteral("ada@example.com"));
  shown.model->continueToPassword();
  shown.model->setPassword(QStringLiteral("pw"));
  // The request is started on the model instead of by pressing submit. It has to be open before
  // the shell answers, because that answer is what brings up the confirmation panel.
  shown.model->start(QStringLiteral("email"));
  shell.answer(KelmarAuthResult::emailConfirmationRequired("ada@example.com"));
  harness.processEventsFor(std::chrono::milliseconds(20));
  QQuickItem* resend = shown.item(QStringLiteral("resendButton"));
  QQuickItem* signIn = shown.item(QStringLiteral("confirmedSignInButton"));
  ASSERT_TRUE(resend && signIn);
  // The countdown starts at 60 seconds, written 1:00. The 20 ms waited above is well short of its
  // first tick; a wait of over a second would find a lower number here.
  EXPECT_EQ(resend->property("text").toString(), QStringLiteral("Resend in 1:00"));
  // This button is read through the item's own enabled state, where the sign-in button beside it
  // reports an isDisabled property.
  EXPECT_FALSE(resend->isEnabled());
  EXPECT_FALSE(flag(signIn, "isDisabled"));
  shown.model->requestConfirmedEmailSignIn();
  EXPECT_TRUE(flag(signIn, "isDisabled"));
  EXPECT_TRUE(flag(signIn, "showsProgress"));
  EXPECT_EQ(signIn->property("title").toString(), QStringLiteral("Signing in…"));
}

TEST(SignInScreen, ClickingOutsideTheFieldsEndsEditingAndStillPresses) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  FakeAuthScreenRequests shell;
  ShownSignInScreen shown(harness, shell);
  ASSERT_NE(shown.model, nullptr);
  // Activation arrives asynchronously, and an item gets the active focus only in a window that has
  // the focus itself, so the focus is waited for below instead of read at once.
  shown.window->requestActivate();
  QQuickItem* field = shown.item(QStringLiteral("emailField"));
  ASSERT_NE(field, nullptr);
  field->forceActiveFocus();
  // Fatal on purpose: if the field never had the focus, the later checks that it lost it would
  // pass without the click having done anything.
  ASSERT_TRUE(harness.waitFor([&] { return field->hasActiveFocus(); }));

  // Into the field itself: it keeps the focus.
  const QPoint inField = field->mapToScene(QPointF(20, field->height() / 2)).toPoint();
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {}, inField);
  EXPECT_TRUE(field->hasActiveFocus());

  // An empty part of the screen: editing ends.
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {}, QPoint(1100, 700));
  EXPECT_TRUE(harness.waitFor([&] { return !field->hasActiveFocus(); }));
  // The focus may move to another item or to none, but not to a text input. QQuickTextInput is the
  // C++ class behind QML's TextInput, and inherits() matches types derived from it too.
  EXPECT_FALSE(shown.window->activeFocusItem() && shown.window->activeFocusItem()->inherits("QQuickTextInput"));

  // A button: editing ends and the button is pressed all the same.
  shown.model->setEmail(QStringLiteral("ada@example.com"));
  // The previous click ended editing, so it is started again; otherwise this click would have no
  // focus to take away. The address set just before is what enables Continue.
  field->forceActiveFocus();
  ASSERT_TRUE(harness.waitFor([&] { return field->hasActiveFocus(); }));
  QQuickItem* continueButton = shown.item(QStringLiteral("continueButton"));
  ASSERT_NE(continueButton, nullptr);
  const QPoint onButton = continueButton->mapToScene(QPointF(40, 21)).toPoint();
  QTest::mouseClick(shown.window.get(), Qt::LeftButton, {}, onButton);
  // Reaching the password step shows that the click which ended editing also arrived at the button
  // and was not swallowed by the filter.
  EXPECT_TRUE(harness.waitFor([&] { return shown.model->stepName() == QLatin1String("password"); }));
}

// After Continue on a recovery link the reset form always has a way on: "Cancel" back
// to the account signed in underneath, or, signed out, "Back to sign in"; pressed or by
// Escape, it lets go of the link as the link account step's Cancel does, accepting and
// sending nothing.
TEST(SignInScreen, TheResetFormHasAWayBackSignedInOrOut) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  // Each of the four combinations gets its own shell and screen, so the recorded calls start empty
  // and the exact comparison below holds for one pass alone.
  for (const bool signedIn : {false, true}) {
    for (const bool byEscape : {false, true}) {
      SCOPED_TRACE(std::string(signedIn ? "signed in" : "signed out") + (byEscape ? ", Escape" : ", pressed"));
      FakeAuthScreenRequests shell;
      // The signed-in account and the link's account differ, so the form is opened for somebody
      // other than the person signed in.
      if (signedIn) shell.signedIn = linkProfile("u-ada", "ada@example.com");
      shell.current.recoveryURL = *net::URL::parse(recoveryLink("bo@example.com"));
      shell.linkAnswer = linkAnswerFor("u-bo", "bo@example.com");
      ShownSignInScreen shown(harness, shell, QStringLiteral("recovery"));
      ASSERT_NE(shown.model, nullptr);
      shown.window->requestActivate();
      // With the answer set beforehand the model passes through checking to linkAccount by itself.
      // Continue is not called before that, since it accepts the account that was read.
      ASSERT_TRUE(harness.waitFor([&] { return shown.model->stepName() == QLatin1String("linkAccount"); }));
      shown.model->continueWithLinkAccount();
      ASSERT_TRUE(harness.waitFor([&] { return shown.item(QStringLiteral("newPasswordInput")) != nullptr; }));
      QQuickItem* back = shown.item(QStringLiteral("resetCancel"));
      ASSERT_NE(back, nullptr) << "the form has a way back";
      EXPECT_EQ(back->property("title").toString(), signedIn ? QStringLiteral("Cancel") : QStringLiteral("Back to sign in"));
      if (byEscape) {
        QTest::keyClick(shown.window.get(), Qt::Key_Escape);
      } else {
        // value(0) gives null for an item without children, where at(0) would read out of range.
        // The click goes to the centre of this child.
        QQuickItem* pressable = back->childItems().value(0);
        ASSERT_NE(pressable, nullptr);
        QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                          pressable->mapToScene(QPointF(pressable->width() / 2, pressable->height() / 2)).toPoint());
      }
      EXPECT_TRUE(harness.waitFor([&] { return shown.model->modeName() == QLatin1String("signIn"); }));
      // The whole list is compared, so an extra call or another order fails. acceptLinkAccount
      // comes from Continue above, and recoveryConsumed from letting go of the link.
      EXPECT_EQ(shell.calls, (std::vector<std::string>{"acceptLinkAccount", "recoveryConsumed"}));
      EXPECT_TRUE(shell.sent.empty()) << "nothing is reset";
    }
  }
}

// A refused recovery or confirmation link's panel has the reset form's way back: "Cancel"
// to the account signed in underneath, "Back to sign in" signed out; pressed, it lets
// the rejected link go.
TEST(SignInScreen, ARejectedLinksPanelSaysCancelWhileSignedIn) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  // The states come from the table that also drives the text audit, and only those with "-invalid"
  // in the name are used. Their reach step is not run: opening the route with the state's links is
  // enough to bring up the panel.
  for (const auto& state : signinsteps::states()) {
    const std::string name = state.name;
    if (name.find("-invalid") == std::string::npos) continue;
    for (const bool signedIn : {false, true}) {
      SCOPED_TRACE(name + (signedIn ? ", signed in" : ", signed out"));
      FakeAuthScreenRequests shell;
      shell.current = state.links;
      if (signedIn) shell.signedIn = linkProfile("u-ada", "ada@example.com");
      ShownSignInScreen shown(harness, shell, QString::fromLatin1(state.route));
      ASSERT_NE(shown.model, nullptr);
      ASSERT_TRUE(harness.waitFor([&] { return shown.item(QStringLiteral("invalidLinkBack")) != nullptr; }));
      QQuickItem* back = shown.item(QStringLiteral("invalidLinkBack"));
      const QString title = signedIn ? QStringLiteral("Cancel") : QStringLiteral("Back to sign in");
      EXPECT_EQ(back->property("title").toString(), title);
      EXPECT_EQ(keyboardName(back), title);
      QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                        back->mapToScene(QPointF(back->width() / 2, back->height() / 2)).toPoint());
      // rfind with position 0 can only match at the very start, so this asks whether the name
      // begins with "recovery". The remaining invalid states are taken as confirmation links.
      const std::string dismissed = name.rfind("recovery", 0) == 0 ? "recoveryRejectedDismissed" : "confirmationRejectedDismissed";
      EXPECT_TRUE(harness.waitFor([&] { return shell.calls == std::vector<std::string>{dismissed}; }))
          << ::testing::PrintToString(shell.calls);
    }
  }
}

// Escape on the "This link is for …" panel is its Cancel: the link is let go of and
// nothing is accepted, whether the account is read yet or not.
TEST(SignInScreen, EscapeOnTheLinkAccountPanelIsItsCancel) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "the account read" : "still reading");
    FakeAuthScreenRequests shell;
    shell.current.recoveryURL = *net::URL::parse(recoveryLink("bo@example.com"));
    // Without an answer the model stays in linkAccountChecking, which is how the panel is held in
    // its reading state for as long as the test needs.
    if (answered) shell.linkAnswer = linkAnswerFor("u-bo", "bo@example.com");
    ShownSignInScreen shown(harness, shell, QStringLiteral("recovery"));
    ASSERT_NE(shown.model, nullptr);
    shown.window->requestActivate();
    const char* step = answered ? "linkAccount" : "linkAccountChecking";
    ASSERT_TRUE(harness.waitFor([&] { return shown.model->stepName() == QLatin1String(step); }))
        << shown.model->stepName().toStdString();
    ASSERT_NE(shown.item(QStringLiteral("linkAccountCancel")), nullptr);
    QTest::keyClick(shown.window.get(), Qt::Key_Escape);
    EXPECT_TRUE(harness.waitFor([&] { return shown.model->modeName() == QLatin1String("signIn"); }));
    // Unlike on the reset form, acceptLinkAccount must not appear here, because Continue was never
    // pressed.
    EXPECT_EQ(shell.calls, std::vector<std::string>{"recoveryConsumed"});
  }
}

// Continue and Create account, pressed by keys, replace the step under the focus: the
// new step's first field takes it (the password), or where the step has no field its
// first control (Back on the inbox step), so typing goes on without a click.
TEST(SignInScreen, AStepChangedByKeysPutsTheFocusOnTheNewStepsFirstField) {
  QmlHarness harness;
  ui::DesignEnvironment::instance().setReduceMotion(true);
  // Names the focused item for failure messages only; a missing focus gives "nothing" instead of
  // dereferencing null.
  const auto focusedName = [](QQuickWindow* window) {
    QQuickItem* focused = window->activeFocusItem();
    return focused ? focused->objectName() + "/" + focused->property("text").toString() : QStringLiteral("nothing");
  };
  for (const bool createAccount : {false, true}) {
    SCOPED_TRACE(createAccount ? "create account" : "sign in");
    FakeAuthScreenRequests shell;
    ShownSignInScreen shown(harness, shell);
    ASSERT_NE(shown.model, nullptr);
    shown.window->requestActivate();
    ASSERT_TRUE(harness.waitFor([&] { return shown.window->isActive(); }));
    if (createAccount) shown.model->switchMode();
    QQuickItem* email = shown.item(QStringLiteral("emailField"));
    ASSERT_NE(email, nullptr);
    email->forceActiveFocus(Qt::TabFocusReason);
    typeInto(shown.window.get(), "ada@example.com");
    // Tab has to lead from the address straight to Continue, and Return then presses whatever
    // holds the focus, so the step changes without any mouse event.
    QTest::keyClick(shown.window.get(), Qt::Key_Tab);
    ASSERT_TRUE(shown.item(QStringLiteral("continueButton"))->hasActiveFocus()) << focusedName(shown.window.get()).toStdString();
    QTest::keyClick(shown.window.get(), Qt::Key_Return);
    ASSERT_TRUE(harness.waitFor([&] { return shown.model->stepName() == QLatin1String("password"); }));
    // The field is looked up anew on each try, because it comes into being with the new step; null
    // just means not yet.
    EXPECT_TRUE(harness.waitFor([&] {
      QQuickItem* field = shown.item(QStringLiteral("passwordInputField"));
      return field && field->hasActiveFocus();
    })) << "focus on " << focusedName(shown.window.get()).toStdString();
    if (!createAccount) continue;

    // Typed straight into the field that took the focus.
    typeInto(shown.window.get(), "Correct-Horse-1");
    EXPECT_EQ(shown.model->passwordText(), QStringLiteral("Correct-Horse-1"));
    // Set on the model to save typing it. Without an equal confirmation submit would stay disabled
    // and Return would start no request for the shell to answer.
    shown.model->setConfirmPassword(QStringLiteral("Correct-Horse-1"));
    QQuickItem* submit = shown.item(QStringLiteral("submitButton"));
    ASSERT_NE(submit, nullptr);
    submit->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(shown.window.get(), Qt::Key_Return);
    shell.answer(KelmarAuthResult::emailConfirmationRequired("ada@example.com"));
    ASSERT_TRUE(harness.waitFor([&] { return shown.item(QStringLiteral("confirmedSignInButton")) != nullptr; }));
    EXPECT_TRUE(harness.waitFor([&] {
      QQuickItem* focused = shown.window->activeFocusItem();
      // The focus may sit on an item inside the back button, so its parents are searched as well.
      // Qt appends a generated suffix to the class name of a QML type, hence a prefix match. With
      // no focus the loop does not run and the wait goes on.
      for (QQuickItem* up = focused; up; up = up->parentItem())
        if (QString::fromLatin1(up->metaObject()->className()).startsWith("AuthBackButton")) return true;
      return false;
    })) << "focus on " << focusedName(shown.window.get()).toStdString();
  }
}

}  // namespace
}  // namespace kelmar::testing
