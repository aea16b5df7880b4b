// The signed-out screen's rules and its model on a manual clock: the first position
// from the links, the display addresses, the confirmed-e-mail schedule and its
// bookkeeping, the actions' answers, the countdowns and the waiting task.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "SignInTestSupport.h"
#include "ui/signin/AuthScreenModel.h"
#include "ui/signin/AuthScreenState.h"

namespace kelmar::ui {
namespace {
namespace signin_screen_model_test {

using account::KelmarAuthRequest;
using account::KelmarAuthResult;
using testing::FakeAuthScreenRequests;
using testing::TimerQueue;
using Mode = AuthFormMode;
using Outcome = ConfirmedEmailSignInOutcome;

// The parse result is dereferenced unchecked, so pass only text that is known to parse; the tests
// use literals and the support helpers' links.
net::URL url(const std::string& text) { return *net::URL::parse(text); }

// A transition ID is the mode's key, a hyphen and the step's key, joined without removing repeats:
// forgotPassword gives "forgot" and forgotSent gives "forgot-sent", hence "forgot-forgot-sent".
// The invalid modes share their key with their step, so their IDs say the same thing twice.
TEST(SignInScreenState, TransitionKeysAndConfirmationFaces) {
  EXPECT_EQ(formTransitionID(Mode::signIn, AuthStep::email), "sign-in-email");
  EXPECT_EQ(formTransitionID(Mode::createAccount, AuthStep::password), "create-password");
  EXPECT_EQ(formTransitionID(Mode::forgotPassword, AuthStep::forgotSent), "forgot-forgot-sent");
  EXPECT_EQ(formTransitionID(Mode::resetPassword, AuthStep::resetDone), "reset-reset-done");
  EXPECT_EQ(formTransitionID(Mode::recoveryInvalid, AuthStep::recoveryInvalid), "recovery-invalid-recovery-invalid");
  EXPECT_EQ(formTransitionID(Mode::emailConfirmation, AuthStep::confirmationChecking),
            "email-confirmation-confirmation-checking");
  EXPECT_EQ(formTransitionID(Mode::confirmationInvalid, AuthStep::confirmationInvalid),
            "confirmation-invalid-confirmation-invalid");
  EXPECT_EQ(transitionKey(AuthStep::forgotRequest), "forgot-request");
  EXPECT_EQ(transitionKey(AuthStep::resetForm), "reset-form");
  EXPECT_EQ(transitionKey(AuthStep::confirmationSent), "confirmation-sent");
  EXPECT_EQ(transitionKey(AuthStep::confirmationDone), "confirmation-done");
  EXPECT_EQ(emailConfirmationStep(AuthStep::confirmationChecking), EmailConfirmationStep::checking);
  EXPECT_EQ(emailConfirmationStep(AuthStep::confirmationDone), EmailConfirmationStep::done);
  EXPECT_EQ(emailConfirmationStep(AuthStep::confirmationSent), EmailConfirmationStep::sent);
  // A step outside the confirmation flow maps to the sent face, so the mapping has an answer even
  // for a step such as password.
  EXPECT_EQ(emailConfirmationStep(AuthStep::password), EmailConfirmationStep::sent);
}

// The rows fix the order in which links win: a usable recovery link, then a rejected recovery
// link, then a confirmation link. A link that loses is not discarded, because its pending URL,
// address or message is still filled in for later use.
TEST(SignInScreenState, InitialStateFollowsThePrecedenceOfTheLinks) {
  const auto recovery = url(testing::recoveryLink("ada@example.com"));
  const auto unusableRecovery = url("kelmar://auth/recovery#access_token=" + testing::accessToken("bob@example.com") +
                                    "&refresh_token=r1&type=recovery&error_description=Link+expired");
  const auto confirmation = url(testing::confirmationLink("cy@example.com"));
  // The rejection message comes from error_description with each plus decoded as a space, so this
  // one reads "Email link is invalid".
  const RejectedAuthLink rejectedRecovery{"R1", url("kelmar://auth/recovery#error_description=Email+link+is+invalid")};
  // With neither a description nor an error code in the link, the message stays empty instead of
  // becoming a made-up text, while the mode is still recoveryInvalid.
  const RejectedAuthLink bareRejectedRecovery{"R2", url("kelmar://auth/recovery#type=recovery")};
  // Without error_description the bare error value serves as the message, here "access_denied".
  const RejectedAuthLink rejectedConfirmation{"C1", url("kelmar://auth/callback#error=access_denied")};
  // The four inputs come first, in the order in which make takes them, and the expected state
  // follows. The rows are brace-initialised by position, so a field moved here must be moved in
  // each row too.
  struct Row {
    const char* name;
    std::optional<net::URL> recoveryURL;
    std::optional<RejectedAuthLink> rejectedRecovery;
    std::optional<net::URL> confirmationURL;
    std::optional<RejectedAuthLink> rejectedConfirmation;
    Mode mode;
    AuthStep step;
    bool pendingRecovery;
    std::string recoveryEmail;
    std::optional<std::string> recoveryMessage;
    bool pendingConfirmation;
    std::string confirmationEmail;
    std::optional<std::string> confirmationMessage;
  } rows[] = {
      {"none", {}, {}, {}, {}, Mode::signIn, AuthStep::email, false, "", {}, false, "", {}},
      {"recovery and confirmation", recovery, {}, confirmation, {}, Mode::resetPassword, AuthStep::resetForm, true,
       "ada@example.com", {}, true, "cy@example.com", {}},
      {"recovery and its rejection", recovery, rejectedRecovery, {}, {}, Mode::resetPassword, AuthStep::resetForm, true,
       "ada@example.com", "Email link is invalid", false, "", {}},
      {"unusable recovery alone", unusableRecovery, {}, {}, {}, Mode::signIn, AuthStep::email, false, "bob@example.com",
       {}, false, "", {}},
      {"rejected recovery and confirmation", {}, rejectedRecovery, confirmation, {}, Mode::recoveryInvalid,
       AuthStep::recoveryInvalid, false, "", "Email link is invalid", true, "cy@example.com", {}},
      {"rejection without text", {}, bareRejectedRecovery, {}, {}, Mode::recoveryInvalid, AuthStep::recoveryInvalid,
       false, "", {}, false, "", {}},
      {"confirmation", {}, {}, confirmation, {}, Mode::emailConfirmation, AuthStep::confirmationChecking, false, "", {},
       true, "cy@example.com", {}},
      {"rejected confirmation", {}, {}, {}, rejectedConfirmation, Mode::confirmationInvalid,
       AuthStep::confirmationInvalid, false, "", {}, false, "", "access_denied"},
  };
  // The rows share one loop, so each expectation prints the row's name; without it a failure would
  // not say which combination of links broke.
  for (const Row& row : rows) {
    const auto state =
        KelmarAuthInitialState::make(row.recoveryURL, row.rejectedRecovery, row.confirmationURL, row.rejectedConfirmation);
    EXPECT_EQ(state.mode, row.mode) << row.name;
    EXPECT_EQ(state.step, row.step) << row.name;
    // Only the presence of the pending link is compared, not its value. In the "unusable recovery
    // alone" row it must be absent although the link was passed in.
    EXPECT_EQ(state.pendingRecoveryURL.has_value(), row.pendingRecovery) << row.name;
    EXPECT_EQ(state.recoveryEmail, row.recoveryEmail) << row.name;
    EXPECT_EQ(state.recoveryRejectionMessage, row.recoveryMessage) << row.name;
    EXPECT_EQ(state.pendingConfirmationURL.has_value(), row.pendingConfirmation) << row.name;
    EXPECT_EQ(state.confirmationEmail, row.confirmationEmail) << row.name;
    EXPECT_EQ(state.confirmationRejectionMessage, row.confirmationMessage) << row.name;
  }
}

// The first address wins unless it is the empty string, then the second, then a fixed phrase. The
// test is for emptiness and not for blankness: two spaces count as an address and come back
// unchanged.
TEST(SignInScreenState, DisplayAddressesFallBackWithoutTrimming) {
  EXPECT_EQ(KelmarAuthDisplayEmail::recovery("a@x.io", "b@x.io"), "a@x.io");
  EXPECT_EQ(KelmarAuthDisplayEmail::recovery("", "b@x.io"), "b@x.io");
  EXPECT_EQ(KelmarAuthDisplayEmail::recovery("", ""), "your account");
  EXPECT_EQ(KelmarAuthDisplayEmail::recovery("  ", "b@x.io"), "  ");
  EXPECT_EQ(KelmarAuthDisplayEmail::confirmation("", ""), "your email address");
  EXPECT_EQ(KelmarAuthDisplayEmail::confirmation("", " "), " ");
  EXPECT_EQ(KelmarAuthDisplayEmail::confirmation("c@x.io", ""), "c@x.io");
}

// The pause starts at 15 s and becomes 30 s once 300 s have passed. Each answer in a try-later
// streak doubles it, up to three doublings: 15 s with streak 3 or 6 gives 120 s. The limit is on
// the doublings and not on the seconds, since 30 s with streak 3 gives 240 s. No value means that
// automatic attempts end, at three failures or at 1800 s.
TEST(SignInScreenState, RetryScheduleTable) {
  // Two failures leave the pause at 15 s, so failures do not slow the schedule; they count towards
  // its end. The values just under a boundary, 299.9 and 1799.9, show that the longer pause and
  // the end begin exactly at 300 and 1800.
  struct Row {
    double elapsed;
    int failures;
    int streak;
    std::optional<double> delay;
  } rows[] = {
      {0, 0, 0, 15},    {299.9, 0, 0, 15}, {300, 0, 0, 30},    {10, 0, 1, 30},     {10, 0, 2, 60},
      {10, 0, 3, 120},  {10, 0, 6, 120},   {400, 0, 3, 240},   {10, 2, 0, 15},     {10, 3, 0, std::nullopt},
      {1799.9, 0, 0, 30}, {1800, 0, 0, std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ConfirmedEmailSignInSchedule::nextDelay(row.elapsed, row.failures, row.streak), row.delay)
        << row.elapsed << " s, " << row.failures << " failures, streak " << row.streak;
  }
  // Comparisons with NaN are false, so a plain "at or past the limit" check would let it through.
  // An elapsed time that is not a number has to end the schedule instead of giving a pause.
  EXPECT_EQ(ConfirmedEmailSignInSchedule::nextDelay(std::numeric_limits<double>::quiet_NaN(), 0, 0), std::nullopt);
}

// Recording an outcome updates two counters and tells whether the wait goes on. An unconfirmed
// answer clears both, a try-later answer lengthens the streak and keeps the failures, and a
// failure adds to the failures and clears the streak. Signed in and cancelled end the wait and
// leave the counters alone.
TEST(SignInScreenState, WaitRecordsOutcomes) {
  // An arbitrary non-zero start shows that the wait works with the time since its start and not
  // with the absolute time.
  const async::WallTime start(std::chrono::seconds(1'000'000));
  struct Row {
    Outcome outcome;
    int failures;
    int streak;
    bool goesOn;
  } rows[] = {
      {Outcome::awaitingConfirmation, 0, 0, true}, {Outcome::retryLater, 2, 2, true}, {Outcome::failed, 3, 0, true},
      {Outcome::signedIn, 2, 1, false},            {Outcome::cancelled, 2, 1, false},
  };
  for (const Row& row : rows) {
    // Each row starts from two failures and a streak of one, so a cleared, kept and raised counter
    // can be told apart. The failed row reaches three failures and still returns true: the limit
    // is applied by nextDelay and allowsAutomaticAttempt, not by record.
    ConfirmedEmailSignInWait wait(start);
    wait.failures = 2;
    wait.retryLaterStreak = 1;
    EXPECT_EQ(wait.record(row.outcome), row.goesOn);
    EXPECT_EQ(wait.failures, row.failures);
    EXPECT_EQ(wait.retryLaterStreak, row.streak);
  }
  // Here the counters build up through record alone. Two failures and one try-later answer leave
  // failures at 2 and the streak at 1, so ten seconds in the pause is 15 s doubled once, 30 s.
  ConfirmedEmailSignInWait wait(start);
  wait.record(Outcome::failed);
  wait.record(Outcome::failed);
  wait.record(Outcome::retryLater);
  EXPECT_EQ(wait.failures, 2);
  EXPECT_EQ(wait.nextDelay(start + std::chrono::seconds(10)), 30);
  // The third failure closes the wait whatever the time: nextDelay has no value, and an automatic
  // attempt is refused even at the start, with no time elapsed.
  wait.record(Outcome::failed);
  EXPECT_EQ(wait.nextDelay(start + std::chrono::seconds(10)), std::nullopt);
  EXPECT_FALSE(wait.allowsAutomaticAttempt(start));
  // A wait without failures is bounded by time alone. The limit is exclusive: an attempt is
  // allowed at 1799 s and refused at 1800 s.
  ConfirmedEmailSignInWait fresh(start);
  EXPECT_TRUE(fresh.allowsAutomaticAttempt(start + std::chrono::seconds(1799)));
  EXPECT_FALSE(fresh.allowsAutomaticAttempt(start + std::chrono::seconds(1800)));
}

// A screen on the manual clock over the fake shell.
struct Screen {
  // Without a shell the screen makes its own fake; a shell passed in is borrowed and must outlive
  // the screen. The constructor does not call appear, so a test can set up links and answers first
  // and choose when the screen is shown.
  explicit Screen(const QString& route = QStringLiteral("signedOut"), testing::FakeAuthScreenRequests* shell = nullptr)
      : requests(shell ? nullptr : std::make_unique<FakeAuthScreenRequests>()),
        fake(shell ? *shell : *requests),
        model(timers.delay(), timers.clock) {
    model.setRoute(route);
    model.setRequests(&fake);
  }
  // This reads the back of the sent list, so at least one request must have been sent. It refers
  // into that list, so use it before the next request goes out.
  const KelmarAuthRequest& last() const { return fake.sent.back().request; }

  // The declaration order matters. Members are initialised from top to bottom: the model takes its
  // delay and clock from the timers, and the reference to the fake may come from the pointer above
  // it. Destruction runs in reverse, so the model goes while its timers and fake still exist.
  TimerQueue timers;
  // Null when the test passed its own shell; use the reference below, which is bound in both
  // cases.
  std::unique_ptr<FakeAuthScreenRequests> requests;
  FakeAuthScreenRequests& fake;
  AuthScreenModel model;
};

// The screen after a sign-up that the service answered with a pending confirmation.
void signUpAwaitingConfirmation(Screen& screen) {
  // Switching the mode clears the typed passwords, so it has to come before they are set. No time
  // passes in this helper, which means that the wait begins at the moment of the answer and a
  // test's first 15 s can be counted from the return.
  screen.model.appear();
  screen.model.switchMode();
  screen.model.setEmail(QStringLiteral("ada@example.com"));
  screen.model.continueToPassword();
  screen.model.setPassword(QStringLiteral("Correct-Horse-1"));
  screen.model.setConfirmPassword(QStringLiteral("Correct-Horse-1"));
  screen.model.start(BusyProvider::email);
  screen.fake.answer(KelmarAuthResult::emailConfirmationRequired("ada@example.com"));
}

// Beyond the first step, this checks that an idle screen costs nothing: it sends no request and
// leaves no timer queued.
TEST(SignInScreenModel, BuiltWithoutLinksShowsTheEmailStep) {
  Screen screen;
  screen.model.appear();
  EXPECT_EQ(screen.model.mode(), Mode::signIn);
  EXPECT_EQ(screen.model.step(), AuthStep::email);
  EXPECT_EQ(screen.model.panel(), "email");
  EXPECT_EQ(screen.model.formTransitionIDText(), "sign-in-email");
  EXPECT_TRUE(screen.fake.sent.empty());
  EXPECT_EQ(screen.timers.pendingCount(), 0u);
}

// The submit title depends on the mode and on whether an e-mail submit is running. Another
// provider's request makes the screen busy without changing the title, because the submit button
// was not the one pressed.
TEST(SignInScreenModel, SubmitTitlesAndWhichProvidersAreActedOn) {
  Screen screen;
  screen.model.appear();
  EXPECT_EQ(screen.model.submitTitle(), "Sign in");
  screen.model.start(BusyProvider::apple);
  EXPECT_EQ(screen.model.submitTitle(), "Sign in") << "a provider sign-in leaves the title";
  EXPECT_TRUE(std::holds_alternative<KelmarAuthRequest::Apple>(screen.last().value));
  // A failed answer ends the busy state and shows its text as the notice, so the e-mail submit
  // that follows starts from an idle screen.
  screen.fake.answer(KelmarAuthResult::failed("Browser sign-in was cancelled."));
  EXPECT_EQ(screen.model.notice(), "Browser sign-in was cancelled.");
  screen.model.start(BusyProvider::email);
  EXPECT_EQ(screen.model.submitTitle(), "Signing in…");
  // The answer has to arrive before the mode switch, as the next check expects the idle title
  // "Create account" and not the one for a running request.
  screen.fake.answer(KelmarAuthResult::handled());
  screen.model.switchMode();
  EXPECT_EQ(screen.model.submitTitle(), "Create account");
  screen.model.start(BusyProvider::email);
  EXPECT_EQ(screen.model.submitTitle(), "Creating account…");
  EXPECT_EQ(std::get<KelmarAuthRequest::Email>(screen.last().value).isCreateAccount, true);
  screen.fake.answer(KelmarAuthResult::handled());
  // The remaining providers name work that has its own methods, such as sendPasswordReset, so
  // start must ignore them. The count is taken beforehand because the earlier submits are already
  // in the list.
  const std::size_t sent = screen.fake.sent.size();
  for (BusyProvider other : {BusyProvider::forgotPassword, BusyProvider::resetPassword, BusyProvider::emailConfirmation,
                             BusyProvider::confirmedEmailSignIn}) {
    screen.model.start(other);
  }
  EXPECT_EQ(screen.fake.sent.size(), sent) << "only Apple, Google and e-mail sign-ins are sent";
  EXPECT_FALSE(screen.model.busy());
}

// Switching from the forgotten-password form leads to createAccount, not back to signIn; a second
// switch from there leads to signIn. The address survives each change, while the password is
// cleared and the step returns to email.
TEST(SignInScreenModel, SwitchingModesKeepsTheAddressAndClearsTheForm) {
  Screen screen;
  screen.model.appear();
  screen.model.setEmail(QStringLiteral("ada@example.com"));
  screen.model.openForgotPassword();
  EXPECT_EQ(screen.model.mode(), Mode::forgotPassword);
  screen.model.switchMode();
  EXPECT_EQ(screen.model.mode(), Mode::createAccount);
  EXPECT_EQ(screen.model.step(), AuthStep::email);
  screen.model.continueToPassword();
  screen.model.setPassword(QStringLiteral("abc"));
  screen.model.switchMode();
  EXPECT_EQ(screen.model.mode(), Mode::signIn);
  EXPECT_EQ(screen.model.step(), AuthStep::email);
  EXPECT_EQ(screen.model.password(), "");
  EXPECT_EQ(screen.model.email(), "ada@example.com");
}

// Signing in accepts a single character, since an existing password need not meet today's rules
// for new ones. Creating an account needs enough strength and a matching confirmation.
TEST(SignInScreenModel, CanSubmitPasswordByMode) {
  Screen screen;
  screen.model.appear();
  screen.model.setPassword(QStringLiteral("x"));
  EXPECT_TRUE(screen.model.canSubmitPassword());
  screen.model.switchMode();
  screen.model.setPassword(QStringLiteral("abcdefghABCD"));
  EXPECT_FALSE(screen.model.canSubmitPassword()) << "no confirmation yet";
  screen.model.setConfirmPassword(QStringLiteral("abcdefghABCD"));
  EXPECT_TRUE(screen.model.canSubmitPassword());
  // This has the same mix of letters as the accepted password but 11 characters instead of 12, so
  // the missing character alone costs the strength that was needed. Both fields match, which rules
  // out the confirmation as the cause.
  screen.model.setPassword(QStringLiteral("abcdefgABCD"));
  screen.model.setConfirmPassword(QStringLiteral("abcdefgABCD"));
  EXPECT_FALSE(screen.model.canSubmitPassword()) << "strength 2 is not enough";
  // Outside sign-in and sign-up there is no password to submit in this way, so the answer is false
  // even for a filled field.
  screen.model.openForgotPassword();
  screen.model.setPassword(QStringLiteral("x"));
  EXPECT_FALSE(screen.model.canSubmitPassword());
}

// The typed password moves from the form's fields into a separate one that the automatic attempts
// use. The test then follows the wait on the manual clock until an attempt signs in.
TEST(SignInScreenModel, SignUpAwaitingConfirmationKeepsThePasswordAndTriesAfterFifteenSeconds) {
  Screen screen;
  signUpAwaitingConfirmation(screen);
  EXPECT_EQ(screen.model.mode(), Mode::emailConfirmation);
  EXPECT_EQ(screen.model.step(), AuthStep::confirmationSent);
  EXPECT_EQ(screen.model.confirmationEmail(), "ada@example.com");
  EXPECT_EQ(screen.model.password(), "");
  EXPECT_EQ(screen.model.confirmPassword(), "");
  EXPECT_EQ(screen.model.confirmationPassword(), "Correct-Horse-1");
  EXPECT_EQ(screen.model.resendIn(), 60);
  EXPECT_EQ(screen.model.resendLabel(false), "Resend in 1:00") << "a full minute reads as one";
  EXPECT_TRUE(screen.model.isAwaitingEmailConfirmation());
  const std::size_t sent = screen.fake.sent.size();

  // The countdown moves in whole seconds: after 14.5 s, 14 steps have run and 60 has become 46.
  // The attempt is due at exactly 15 s, which the next half second reaches.
  screen.timers.advance(14.5);
  EXPECT_EQ(screen.fake.sent.size(), sent) << "no attempt before 15 s";
  EXPECT_EQ(screen.model.resendIn(), 46);
  EXPECT_EQ(screen.model.resendLabel(false), "Resend in 0:46");
  screen.timers.advance(0.5);
  ASSERT_EQ(screen.fake.sent.size(), sent + 1);
  const auto& attempt = std::get<KelmarAuthRequest::ConfirmedEmailSignIn>(screen.last().value);
  EXPECT_EQ(attempt.email, "ada@example.com");
  EXPECT_EQ(attempt.password, "Correct-Horse-1");
  EXPECT_FALSE(screen.model.busy()) << "automatic attempts show nothing";
  // An unconfirmed answer is the normal result while the user has not opened the link. It resets
  // the counters, so the next pause is 15 s again, and it shows no notice because nobody asked for
  // this attempt.
  screen.fake.answer(KelmarAuthResult::emailConfirmationRequired("ada@example.com"));
  EXPECT_FALSE(screen.model.notice());

  // The pause is counted from an answered attempt, so attempts follow at 30, 45 and 60 s. The
  // third is left unanswered on purpose: the successful answer below needs an open request to go
  // to.
  for (int i = 1; i <= 3; ++i) {
    screen.timers.advance(15);
    ASSERT_EQ(screen.fake.sent.size(), sent + 1 + i) << "attempts every 15 s in the first minutes";
    if (i < 3) screen.fake.answer(KelmarAuthResult::emailConfirmationRequired("ada@example.com"));
  }
  EXPECT_EQ(screen.model.resendIn(), 0) << "the countdown stops at 0";
  while (screen.fake.openCount() > 0) screen.fake.answer(KelmarAuthResult::handled());
  // A handled answer to an attempt means signed in. The kept password is dropped at that point,
  // since nothing needs it any more.
  EXPECT_EQ(screen.model.step(), AuthStep::confirmationDone);
  EXPECT_EQ(screen.model.confirmationPassword(), "");
  const std::size_t done = screen.fake.sent.size();
  // Ten minutes is far longer than a pause in the schedule, so a timer that was still armed would
  // show up as another request.
  screen.timers.advance(600);
  EXPECT_EQ(screen.fake.sent.size(), done) << "signed in: the wait is over";
}

// Pressing the button while an automatic attempt is running must not send a second sign-in. The
// press takes over the running attempt: the screen becomes busy, and the answer is reported as if
// the press had sent it.
TEST(SignInScreenModel, SignInDuringAnAutomaticAttemptShowsItsAnswer) {
  Screen screen;
  signUpAwaitingConfirmation(screen);
  screen.timers.advance(15);
  ASSERT_EQ(screen.fake.openCount(), 1);
  ASSERT_TRUE(screen.model.hasAttemptInFlight());
  const std::size_t sent = screen.fake.sent.size();
  screen.model.requestConfirmedEmailSignIn();
  EXPECT_EQ(screen.fake.sent.size(), sent) << "the running attempt answers for the press";
  EXPECT_EQ(screen.model.busy(), BusyProvider::confirmedEmailSignIn);
  // The same answer stays silent for an automatic attempt. Here it gives a notice because the user
  // is now waiting for it.
  screen.fake.answer(KelmarAuthResult::emailConfirmationRequired("ada@example.com"));
  EXPECT_FALSE(screen.model.busy());
  EXPECT_EQ(screen.model.notice(), "Your email isn't confirmed yet. Open the link we sent, then try again.");

  // With no attempt running, the press tries at once.
  screen.model.requestConfirmedEmailSignIn();
  ASSERT_EQ(screen.fake.sent.size(), sent + 1);
  EXPECT_EQ(screen.model.busy(), BusyProvider::confirmedEmailSignIn);
  // For a manual attempt the service's own failure text is shown, unlike the automatic failures,
  // which are only counted.
  screen.fake.answer(KelmarAuthResult::failed("Invalid login credentials"));
  EXPECT_EQ(screen.model.notice(), "Invalid login credentials");
}

TEST(SignInScreenModel, ThreeFailuresEndTheWaitAndAnUnconfirmedManualAnswerResumesIt) {
  Screen screen;
  signUpAwaitingConfirmation(screen);
  // Failures do not lengthen the pause, so the attempts fall at 15, 30 and 45 s. Each must be
  // answered before the clock moves on, as the next one is scheduled after the answer.
  for (int i = 0; i < 3; ++i) {
    screen.timers.advance(15);
    ASSERT_EQ(screen.fake.openCount(), 1) << i;
    screen.fake.answer(KelmarAuthResult::failed("Server error"));
  }
  EXPECT_EQ(screen.model.confirmationWait()->failures, 3);
  EXPECT_FALSE(screen.model.notice()) << "automatic failures show nothing";
  const std::size_t stopped = screen.fake.sent.size();
  // The clock passes several pauses of either length, so the unchanged count shows that the third
  // failure stopped the timer and did not merely delay it.
  screen.timers.advance(300);
  EXPECT_EQ(screen.fake.sent.size(), stopped);

  // A manual attempt is still possible after the wait has stopped. The service's "not confirmed"
  // answer shows that it works again, so the failures return to 0 and the automatic attempts may
  // go on.
  screen.model.requestConfirmedEmailSignIn();
  ASSERT_EQ(screen.fake.sent.size(), stopped + 1);
  screen.fake.answer(KelmarAuthResult::emailConfirmationRequired("ada@example.com"));
  EXPECT_EQ(screen.model.confirmationWait()->failures, 0);
  // By now 345 s have passed since the sign-up, beyond the 300 s mark where the schedule's pause
  // is 30 s, so the clock moves by that much. The expected two requests are the manual one and one
  // automatic one.
  screen.timers.advance(30);
  EXPECT_EQ(screen.fake.sent.size(), stopped + 2) << "automatic attempts resume";
}

// One try-later answer makes the streak 1, so the usual 15 s become 30. Checking at 29 s and again
// one second later pins the pause from both sides.
TEST(SignInScreenModel, AnswersToTryLaterDoubleThePause) {
  Screen screen;
  signUpAwaitingConfirmation(screen);
  screen.timers.advance(15);
  screen.fake.answer(KelmarAuthResult::retryLater("Try again in a moment."));
  const std::size_t sent = screen.fake.sent.size();
  screen.timers.advance(29);
  EXPECT_EQ(screen.fake.sent.size(), sent);
  screen.timers.advance(1);
  EXPECT_EQ(screen.fake.sent.size(), sent + 1);
  EXPECT_FALSE(screen.model.notice());
}

// Leaving the confirmation screen drops the wait, but the request already sent stays open in the
// fake. Its late answer must neither show a notice nor change the mode, and no further attempt may
// follow.
TEST(SignInScreenModel, LeavingDuringAnAttemptDropsItsAnswer) {
  Screen screen;
  signUpAwaitingConfirmation(screen);
  screen.timers.advance(15);
  ASSERT_EQ(screen.fake.openCount(), 1);
  screen.model.returnToSignIn();
  EXPECT_FALSE(screen.model.confirmationWait());
  screen.fake.answer(KelmarAuthResult::failed("late"));
  EXPECT_FALSE(screen.model.notice());
  EXPECT_EQ(screen.model.mode(), Mode::signIn);
  const std::size_t sent = screen.fake.sent.size();
  screen.timers.advance(120);
  EXPECT_EQ(screen.fake.sent.size(), sent);
}

TEST(SignInScreenModel, ConfirmationSignInWithoutAPasswordGoesToThePasswordStep) {
  Screen screen(QStringLiteral("signedOut"));
  screen.model.appear();
  screen.model.setEmail(QStringLiteral("ada@example.com"));
  screen.model.start(BusyProvider::apple);
  screen.fake.answer(KelmarAuthResult::emailConfirmationRequired("ada@example.com"));
  // A provider sign-in has no password to keep, so nothing is awaited.
  EXPECT_EQ(screen.model.step(), AuthStep::confirmationSent);
  EXPECT_FALSE(screen.model.isAwaitingEmailConfirmation());
  // Two minutes would hold several attempts if a wait were running. The single request counted
  // here is the provider sign-in itself.
  screen.timers.advance(120);
  EXPECT_EQ(screen.fake.sent.size(), 1u);
  // With no kept password there is nothing to send, so the press leads to the password step with
  // the address already filled in.
  screen.model.requestConfirmedEmailSignIn();
  EXPECT_EQ(screen.model.mode(), Mode::signIn);
  EXPECT_EQ(screen.model.step(), AuthStep::password);
  EXPECT_EQ(screen.model.email(), "ada@example.com");
}

// The address is checked on the screen first, so an invalid one gives a notice without a request.
// A successful reset request starts a countdown of 45 s, shorter than the 60 s for a confirmation
// e-mail.
TEST(SignInScreenModel, PasswordResetRequestAndItsCountdown) {
  Screen screen;
  screen.model.appear();
  screen.model.openForgotPassword();
  screen.model.setEmail(QStringLiteral("not an address"));
  screen.model.sendPasswordReset();
  EXPECT_EQ(screen.model.notice(), "Enter a valid email address.");
  EXPECT_TRUE(screen.fake.sent.empty());
  screen.model.setEmail(QStringLiteral("ada@example.com"));
  screen.model.sendPasswordReset();
  EXPECT_EQ(screen.model.busy(), BusyProvider::forgotPassword);
  screen.fake.answer(KelmarAuthResult::handled());
  EXPECT_EQ(screen.model.step(), AuthStep::forgotSent);
  EXPECT_EQ(screen.model.resendIn(), 45);
  screen.timers.advance(45);
  EXPECT_EQ(screen.model.resendIn(), 0);
  EXPECT_EQ(screen.model.resendLabel(true), "Resend link");
  // A resend that fails keeps the forgotSent step, since the earlier e-mail is still valid to wait
  // for; only the notice reports the failure.
  screen.model.resendPasswordReset();
  screen.fake.answer(KelmarAuthResult::failed("Too many requests"));
  EXPECT_EQ(screen.model.step(), AuthStep::forgotSent);
  EXPECT_EQ(screen.model.notice(), "Too many requests");
}

TEST(SignInScreenModel, NewPasswordNeedsAStrongPasswordAndAPendingLink) {
  FakeAuthScreenRequests shell;
  shell.current.recoveryURL = url(testing::recoveryLink("ada@example.com"));
  // With linkAnswer set, the fake answers the link read at once. The screen has already passed the
  // checking step when appear returns, and continueWithLinkAccount can follow directly.
  shell.linkAnswer = testing::linkAnswerFor("user-1", "ada@example.com");
  Screen screen(QStringLiteral("recovery"), &shell);
  screen.model.appear();
  screen.model.continueWithLinkAccount();
  EXPECT_EQ(screen.model.mode(), Mode::resetPassword);
  EXPECT_EQ(screen.model.step(), AuthStep::resetForm);
  EXPECT_EQ(screen.model.email(), "ada@example.com");
  EXPECT_EQ(screen.model.resetDisplayEmail(), "ada@example.com");
  // No confirmation has been typed, so the submit is refused on the screen with the rule for new
  // passwords, and the link stays available for another try.
  screen.model.setPassword(QStringLiteral("weakpassword"));
  screen.model.submitNewPassword();
  EXPECT_EQ(screen.model.notice(), "Use at least 8 characters and confirm the same password.");
  screen.model.setPassword(QStringLiteral("Strong-Pass-42"));
  screen.model.setConfirmPassword(QStringLiteral("Strong-Pass-42"));
  screen.model.submitNewPassword();
  const auto& reset = std::get<KelmarAuthRequest::ResetPassword>(screen.last().value);
  // The request carries the recovery link itself along with the new password; the link is redeemed
  // here and not when the user pressed Continue.
  EXPECT_EQ(reset.callbackURL, *shell.current.recoveryURL);
  EXPECT_EQ(reset.newPassword, "Strong-Pass-42");
  shell.answer(KelmarAuthResult::handled());
  EXPECT_EQ(screen.model.step(), AuthStep::resetDone);

  // After the link was dropped a valid password sends nothing.
  screen.model.returnToSignIn();
  screen.model.setPassword(QStringLiteral("Strong-Pass-42"));
  const std::size_t sent = shell.sent.size();
  screen.model.submitNewPassword();
  EXPECT_EQ(screen.model.notice(), "This reset link is no longer available. Request a new one.");
  EXPECT_EQ(shell.sent.size(), sent);

  Screen bare;
  bare.model.appear();
  bare.model.setEmail(QStringLiteral("kept@example.com"));
  // The link is applied to the model directly, without going through the shell, onto a form that
  // already holds an address. An empty address in the link must not overwrite it.
  bare.model.applyRecoveryURL(url(testing::recoveryLink("")));
  EXPECT_EQ(bare.model.mode(), Mode::resetPassword);
  EXPECT_EQ(bare.model.email(), "kept@example.com") << "a link without an address keeps the field";
}

// The model sees the link both when the shell is attached and when the screen appears, so
// comparing the entire call list also proves that the shell is told once. The call is
// "recoveryConsumed": the link already carries its own error, whereas "recoveryRefused" is for a
// link whose account cannot be read.
TEST(SignInScreenModel, UnusableRecoveryLinkIsRejectedAndConsumedOnce) {
  FakeAuthScreenRequests shell;
  shell.current.recoveryURL = url("kelmar://auth/recovery#error_description=Token+has+expired");
  Screen screen(QStringLiteral("recovery"), &shell);
  screen.model.appear();
  EXPECT_EQ(screen.model.mode(), Mode::recoveryInvalid);
  EXPECT_EQ(screen.model.recoveryRejectionMessage(), "Token has expired");
  EXPECT_EQ(screen.model.recoveryEmail(), "");
  EXPECT_EQ(shell.calls, std::vector<std::string>{"recoveryConsumed"});
}

// The ID, not the link, decides whether a rejection is new. Without that, a rejection the user has
// dismissed would return whenever the shell published its links again.
TEST(SignInScreenModel, RejectedLinksAreAppliedAgainOnlyUnderANewID) {
  FakeAuthScreenRequests shell;
  const auto link = url("kelmar://auth/callback#error_description=Link+expired");
  shell.current.rejectedConfirmationCallback = RejectedAuthLink{"A", link};
  Screen screen(QStringLiteral("confirmationRejected"), &shell);
  screen.model.appear();
  EXPECT_EQ(screen.model.mode(), Mode::confirmationInvalid);
  EXPECT_EQ(screen.model.confirmationRejectionMessage(), "Link expired");
  // This way back also tells the shell that the rejection was dismissed.
  screen.model.returnToSignInFromInvalidConfirmationLink();
  EXPECT_EQ(shell.calls, std::vector<std::string>{"confirmationRejectedDismissed"});
  EXPECT_EQ(screen.model.mode(), Mode::signIn);

  shell.setLinks(shell.current);  // the same id again
  EXPECT_EQ(screen.model.mode(), Mode::signIn);
  // The designated initialiser leaves the other links empty, so the change of ID is what brings
  // the invalid screen back.
  shell.setLinks({.rejectedConfirmationCallback = RejectedAuthLink{"B", link}});
  EXPECT_EQ(screen.model.mode(), Mode::confirmationInvalid) << "same link, new id";
  screen.model.returnToSignIn();
  // The rejection goes from a value to none. The screen reacts to an arriving link and must not
  // treat its removal as one.
  shell.setLinks({});
  EXPECT_EQ(screen.model.mode(), Mode::signIn) << "a change to no value does nothing";
}

// With both links present at the first showing, recovery takes the screen. The confirmation link
// stays pending, neither sent nor dropped.
TEST(SignInScreenModel, FirstShowingAppliesOnlyTheRecoveryLink) {
  FakeAuthScreenRequests shell;
  shell.current.recoveryURL = url(testing::recoveryLink("ada@example.com"));
  shell.current.confirmationURL = url(testing::confirmationLink("cy@example.com"));
  Screen screen(QStringLiteral("links"), &shell);
  screen.model.appear();
  EXPECT_EQ(screen.model.mode(), Mode::resetPassword);
  EXPECT_TRUE(shell.sent.empty()) << "the confirmation link is not redeemed";
  EXPECT_TRUE(screen.model.pendingConfirmationURL());
}

// What happens after Continue depends on the service's answer. A failure and a try-later answer
// both refuse the link and pass that to the shell. An answer that confirmation is still required
// also ends on the invalid screen, but without a message and without a call.
TEST(SignInScreenModel, ConfirmationLinkAnswers) {
  const auto link = url(testing::confirmationLink("cy@example.com"));
  struct Row {
    KelmarAuthResult result;
    AuthStep step;
    std::string message;
    std::vector<std::string> calls;
  } rows[] = {
      {KelmarAuthResult::handled(), AuthStep::confirmationDone, "", {}},
      {KelmarAuthResult::failed("Email link is invalid or has expired"), AuthStep::confirmationInvalid,
       "Email link is invalid or has expired", {"confirmationRefused"}},
      {KelmarAuthResult::retryLater("Try later"), AuthStep::confirmationInvalid, "Try later", {"confirmationRefused"}},
      {KelmarAuthResult::emailConfirmationRequired("cy@example.com"), AuthStep::confirmationInvalid, "", {}},
  };
  for (const Row& row : rows) {
    FakeAuthScreenRequests shell;
    // Each row gets a fresh shell and screen, because an answer changes the step and the pending
    // link and would otherwise leak into the next row.
    shell.current.confirmationURL = link;
    shell.linkAnswer = testing::linkAnswerFor("user-1", "cy@example.com");
    Screen screen(QStringLiteral("confirmation"), &shell);
    screen.model.appear();
    EXPECT_EQ(screen.model.step(), AuthStep::linkAccount);
    EXPECT_TRUE(shell.sent.empty()) << "nothing is redeemed before Continue";
    screen.model.continueWithLinkAccount();
    // Clearing the calls after Continue leaves in the list only what the answer itself causes,
    // which is what the row's calls describe.
    shell.calls.clear();
    EXPECT_EQ(screen.model.step(), AuthStep::confirmationChecking);
    EXPECT_EQ(screen.model.email(), "cy@example.com");
    ASSERT_EQ(shell.sent.size(), 1u);
    EXPECT_EQ(std::get<KelmarAuthRequest::ConfirmEmail>(shell.sent[0].request.value).callbackURL, link);
    shell.answer(row.result);
    EXPECT_EQ(screen.model.step(), row.step) << row.message;
    EXPECT_EQ(screen.model.confirmationRejectionMessage().toStdString(), row.message);
    EXPECT_EQ(shell.calls, row.calls) << row.message;
    // The address survives the refusals too, so the invalid screen can still offer it.
    EXPECT_EQ(screen.model.confirmationEmail(), "cy@example.com") << "the known address stays";
  }
}

// A usable link is only read at first: the screen names the account the sign-in
// service gives for the link's token (not the token's own claim) and redeems nothing
// until Continue, warning when the window is signed in to another account.
TEST(SignInScreenModel, ALinksAccountIsShownAndRedeemedOnlyOnContinue) {
  // The rows cross the two kinds of link with the account already signed in. A warning is expected
  // only when that account differs from the link's; being signed out, or signed in to the same
  // account, gives the plain text.
  struct Row {
    const char* name;
    QString route;
    bool recovery;
    std::optional<account::KelmarAccountProfile> signedIn;
    bool warns;
  } rows[] = {
      {"recovery, signed out", QStringLiteral("recovery"), true, std::nullopt, false},
      {"recovery, signed in to the same account", QStringLiteral("recovery"), true,
       testing::linkProfile("u-link", "link@example.com"), false},
      {"recovery, signed in to another account", QStringLiteral("recovery"), true,
       testing::linkProfile("u-ada", "ada@example.com"), true},
      {"confirmation, signed out", QStringLiteral("confirmation"), false, std::nullopt, false},
      {"confirmation, signed in to another account", QStringLiteral("confirmation"), false,
       testing::linkProfile("u-ada", "ada@example.com"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeAuthScreenRequests shell;
    shell.signedIn = row.signedIn;
    // The token claims one address; the service names the account's real one.
    const auto link = url(row.recovery ? testing::recoveryLink("claimed@example.com")
                                       : testing::confirmationLink("claimed@example.com"));
    (row.recovery ? shell.current.recoveryURL : shell.current.confirmationURL) = link;
    Screen screen(row.route, &shell);
    screen.model.appear();
    // No linkAnswer is set here, so the read stays open and the checking step can be observed.
    // Checking and showing share one panel, so the answer changes its text without replacing it.
    EXPECT_EQ(screen.model.step(), AuthStep::linkAccountChecking);
    EXPECT_EQ(screen.model.panel(), "linkAccount");
    EXPECT_EQ(screen.model.linkAccountTitle(), "Checking which account this link is for…");
    ASSERT_EQ(shell.linkReads.size(), 1u);
    EXPECT_EQ(shell.linkReads[0].link, link);

    shell.answerLink(testing::linkAnswerFor("u-link", "link@example.com"));
    EXPECT_EQ(screen.model.step(), AuthStep::linkAccount);
    EXPECT_EQ(screen.model.panel(), "linkAccount");
    // The mode is already the link's own while the account is shown, so the ID starts with "reset"
    // or "email-confirmation" although the step is the same for both.
    EXPECT_EQ(screen.model.formTransitionIDText().toStdString(),
              std::string(row.recovery ? "reset" : "email-confirmation") + "-link-account");
    EXPECT_EQ(screen.model.linkAccountTitle(), "This link is for link@example.com");
    EXPECT_EQ(screen.model.isLinkForAnotherAccount(), row.warns);
    EXPECT_EQ(screen.model.linkAccountMessage().toStdString(),
              row.warns ? "This link is for another account. You are signed in as ada@example.com; Continue signs you "
                          "out of it and into this one, Cancel keeps you signed in as you are."
                        : "Continue only if this is your account.");
    EXPECT_TRUE(shell.sent.empty()) << "nothing redeemed yet";
    EXPECT_TRUE(shell.accepted.empty());
    EXPECT_TRUE(shell.calls.empty());

    screen.model.continueWithLinkAccount();
    // The shell learns of the acceptance on Continue, for both kinds of link. Until then the
    // accepted list, the sent list and the calls are empty.
    EXPECT_EQ(shell.accepted, std::vector<net::URL>{link});
    EXPECT_EQ(screen.model.email(), "link@example.com");
    // The two kinds part here. A reset has to wait for the new password before its link can be
    // redeemed, while a confirmation needs nothing more and is sent at once.
    if (row.recovery) {
      EXPECT_EQ(screen.model.step(), AuthStep::resetForm);
      EXPECT_EQ(screen.model.resetDisplayEmail(), "link@example.com");
      EXPECT_TRUE(shell.sent.empty()) << "the reset waits for the new password";
    } else {
      EXPECT_EQ(screen.model.step(), AuthStep::confirmationChecking);
      ASSERT_EQ(shell.sent.size(), 1u);
      EXPECT_EQ(std::get<KelmarAuthRequest::ConfirmEmail>(shell.sent[0].request.value).callbackURL, link);
    }
  }
}

// Cancel, before or after the account is known, lets go of the link and touches no
// account: nothing is accepted or sent, and a late answer changes nothing.
TEST(SignInScreenModel, CancellingALinkAcceptsAndSendsNothing) {
  // The four combinations cover both kinds of link, cancelled while the read is open and after its
  // answer. The user is signed in to another account throughout, the case in which a redeemed link
  // would do the most harm.
  for (const bool recovery : {true, false}) {
    for (const bool afterReading : {false, true}) {
      SCOPED_TRACE(std::string(recovery ? "recovery" : "confirmation") + (afterReading ? ", read" : ", reading"));
      FakeAuthScreenRequests shell;
      shell.signedIn = testing::linkProfile("u-ada", "ada@example.com");
      const auto link = url(recovery ? testing::recoveryLink("bo@example.com") : testing::confirmationLink("bo@example.com"));
      (recovery ? shell.current.recoveryURL : shell.current.confirmationURL) = link;
      Screen screen(recovery ? QStringLiteral("recovery") : QStringLiteral("confirmation"), &shell);
      screen.model.appear();
      if (afterReading) shell.answerLink(testing::linkAnswerFor("u-bo", "bo@example.com"));
      screen.model.cancelLinkAccount();
      // Cancel reports the link as consumed so that the shell lets go of it, with one call and no
      // refusal.
      EXPECT_EQ(shell.calls, std::vector<std::string>{recovery ? "recoveryConsumed" : "confirmationConsumed"});
      EXPECT_EQ(screen.model.mode(), Mode::signIn);
      EXPECT_FALSE(screen.model.pendingRecoveryURL());
      EXPECT_FALSE(screen.model.pendingConfirmationURL());
      shell.answerLink(testing::linkAnswerFor("u-bo", "bo@example.com"));  // late, when still reading
      // Continue after Cancel has no account to act on and must do nothing. It runs after the late
      // answer, so it would also reveal a link account that the answer had brought back.
      screen.model.continueWithLinkAccount();
      EXPECT_EQ(screen.model.mode(), Mode::signIn);
      EXPECT_FALSE(screen.model.linkAccount());
      EXPECT_TRUE(shell.accepted.empty());
      EXPECT_TRUE(shell.sent.empty());
    }
  }
}

// The service names the link's account: its address or name, from a sign-up form,
// shows in its display form.
TEST(SignInScreenModel, TheLinkAccountShowsInItsDisplayForm) {
  FakeAuthScreenRequests shell;
  shell.current.confirmationURL = url(testing::confirmationLink("bo@example.com"));
  Screen screen(QStringLiteral("confirmation"), &shell);
  screen.model.appear();
  // The empty address makes the title fall back to the account's name, which is set below.
  account::LinkAccountAnswer answer = testing::linkAnswerFor("u-bo", "");
  // U+202E is the right-to-left override, which would reverse how the text after it is displayed.
  // In the display form it becomes the replacement character U+FFFD, and the line break becomes a
  // space, so the name stays on one line in its true order.
  answer.account->name = "Bo\u202Emoc.elgoog\nsecond";
  shell.answerLink(answer);
  EXPECT_EQ(screen.model.linkAccountTitle(), QString::fromUtf8("This link is for Bo\uFFFDmoc.elgoog second"));
  EXPECT_EQ(screen.model.linkAccountLabel(), QString::fromUtf8("Bo\uFFFDmoc.elgoog second"));
}

// An account that cannot be read refuses the link; a later link makes an earlier
// link's answer stale.
TEST(SignInScreenModel, AnUnreadableLinkAccountRefusesTheLink) {
  for (const bool recovery : {true, false}) {
    SCOPED_TRACE(recovery ? "recovery" : "confirmation");
    FakeAuthScreenRequests shell;
    const auto link = url(recovery ? testing::recoveryLink("bo@example.com") : testing::confirmationLink("bo@example.com"));
    (recovery ? shell.current.recoveryURL : shell.current.confirmationURL) = link;
    Screen screen(recovery ? QStringLiteral("recovery") : QStringLiteral("confirmation"), &shell);
    screen.model.appear();
    // An answer without an account refuses the link. Its message goes to the screen and also to
    // the shell, and nothing is redeemed.
    shell.answerLink({std::nullopt, "invalid JWT"});
    EXPECT_EQ(screen.model.mode(), recovery ? Mode::recoveryInvalid : Mode::confirmationInvalid);
    EXPECT_EQ((recovery ? screen.model.recoveryRejectionMessage() : screen.model.confirmationRejectionMessage()),
              QStringLiteral("invalid JWT"));
    EXPECT_EQ(shell.calls, std::vector<std::string>{recovery ? "recoveryRefused" : "confirmationRefused"});
    EXPECT_EQ(shell.refusals, std::vector<std::string>{"invalid JWT"}) << "the shell keeps the service's message";
    EXPECT_TRUE(shell.sent.empty());
  }

  // The second part replaces a link while its account is still being read, which leaves two reads
  // open. The fake answers the older one first.
  FakeAuthScreenRequests shell;
  const auto first = url(testing::confirmationLink("one@example.com"));
  const auto second = url(testing::confirmationLink("two@example.com"));
  shell.current.confirmationURL = first;
  Screen screen(QStringLiteral("confirmation"), &shell);
  screen.model.appear();
  shell.setLinks({.confirmationURL = second});
  ASSERT_EQ(shell.linkReads.size(), 2u);
  // This answer belongs to the replaced link. Were it taken, the screen would name one account
  // while Continue redeemed the link of another, so the screen has to keep checking until the
  // second answer arrives.
  shell.answerLink(testing::linkAnswerFor("u-one", "one@example.com"));  // the first link's
  EXPECT_EQ(screen.model.step(), AuthStep::linkAccountChecking);
  shell.answerLink(testing::linkAnswerFor("u-two", "two@example.com"));
  EXPECT_EQ(screen.model.linkAccountTitle(), "This link is for two@example.com");
  screen.model.continueWithLinkAccount();
  EXPECT_EQ(shell.accepted, std::vector<net::URL>{second});
}

TEST(SignInScreenModel, ResendingTheConfirmation) {
  Screen screen;
  signUpAwaitingConfirmation(screen);
  // A minute brings the countdown to 0, but an automatic attempt also goes out on the way. It is
  // answered below so that no attempt is left open when the resend is sent and read through last.
  screen.timers.advance(60);
  while (screen.fake.openCount() > 0) screen.fake.answer(KelmarAuthResult::emailConfirmationRequired("ada@example.com"));
  EXPECT_EQ(screen.model.resendIn(), 0);
  screen.model.resendEmailConfirmation();
  EXPECT_EQ(std::get<KelmarAuthRequest::ResendEmailConfirmation>(screen.last().value).email, "ada@example.com");
  // A successful resend starts the full 60 s again, so the next one has to wait as long as the
  // first.
  screen.fake.answer(KelmarAuthResult::handled());
  EXPECT_EQ(screen.model.notice(), "Verification email sent.");
  EXPECT_EQ(screen.model.resendIn(), 60);
}

TEST(SignInScreenModel, TheCountdownStopsWithTheScreen) {
  // The timers live outside the inner scope so that they outlast the model, the reverse of the
  // order in Screen, where the model is destroyed first and its queue is never advanced again.
  auto timers = std::make_unique<TimerQueue>();
  FakeAuthScreenRequests shell;
  {
    AuthScreenModel model(timers->delay(), timers->clock);
    model.setRequests(&shell);
    model.appear();
    model.openForgotPassword();
    model.setEmail(QStringLiteral("ada@example.com"));
    model.sendPasswordReset();
    shell.answer(KelmarAuthResult::handled());
    // Three whole seconds take the reset countdown from 45 to 42 and leave its next step queued
    // when the scope ends.
    timers->advance(3);
    EXPECT_EQ(model.resendIn(), 42);
  }
  timers->advance(10);  // the queued step finds the screen gone
  // There is no value left to compare: the test passes if running the queued step does not touch
  // the destroyed model.
  SUCCEED();
}

}  // namespace signin_screen_model_test
}  // namespace
}  // namespace kelmar::ui
