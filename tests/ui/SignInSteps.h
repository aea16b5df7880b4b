/*
 * Builds a table of scenarios, each pairing a start route and its links with a function that
 * drives a model and its fake shell into one form state. The route and links describe how the
 * screen opens; `reach` then works on the resulting model, so it comes second. Rows that share a
 * beginning differ in how far they go: some stop before the shell answers, others supply the
 * answer that completes the step.
 */
#pragma once
// The signed-out screen's 16 mode and step pairs, each reached through the screen's own
// actions and a shell stand-in: the gallery pictures them, the texts audit reads them.
#include <functional>
#include <string>
#include <vector>

#include "SignInTestSupport.h"

namespace kelmar::testing::signinsteps {

// Owns no model or shell: `reach` gets both as arguments and captures nothing, so a row stays
// usable after `states()` has returned.
struct State {
  const char* name;  // the model's form transition identifier there
  const char* route;
  // Empty in the "signedOut" rows; the other routes set exactly one member, the link that matches
  // the route.
  ui::AuthScreenLinks links;
  std::function<void(ui::AuthScreenModel&, FakeAuthScreenRequests&)> reach;
};

using account::KelmarAuthResult;

// `text` must parse as a URL, because the result is dereferenced at once.
inline net::URL url(const std::string& text) { return *net::URL::parse(text); }

// The link's account read and accepted, as the user does with Continue.
inline void accept(ui::AuthScreenModel& m, FakeAuthScreenRequests& shell) {
  // The answer naming the account comes before the acceptance. "reset-link-account" stops between
  // these two calls, and the "checking" row of the recovery route stops before both.
  shell.answerLink(linkAnswerFor("u-ada", "ada@example.com"));
  m.continueWithLinkAccount();
}

// Makes a new vector on each call, so callers can keep or change theirs without affecting one
// another.
inline std::vector<State> states() {
  const auto signUp = [](ui::AuthScreenModel& m, FakeAuthScreenRequests& shell) {
    m.switchMode();
    m.setEmail(QStringLiteral("ada@example.com"));
    m.continueToPassword();
    m.setPassword(QStringLiteral("Correct-Horse-1"));
    m.setConfirmPassword(QStringLiteral("Correct-Horse-1"));
    m.start(ui::BusyProvider::email);
    // This result, unlike the `handled()` used elsewhere, says that the address still has to be
    // confirmed, which is what the confirmation-sent row pictures.
    shell.answer(KelmarAuthResult::emailConfirmationRequired("ada@example.com"));
  };
  return {
      {"sign-in-email", "signedOut", {}, [](auto&, auto&) {}},
      {"sign-in-password", "signedOut", {},
       [](auto& m, auto&) {
         m.setEmail(QStringLiteral("ada@example.com"));
         m.continueToPassword();
         m.setPassword(QStringLiteral("hunter22"));
       }},
      {"create-email", "signedOut", {},
       [](auto& m, auto&) {
         m.switchMode();
         // An address broken off mid-typing, with no `continueToPassword()` after it, so the row
         // stays on the email step.
         m.setEmail(QStringLiteral("ada@exam"));
       }},
      {"create-password", "signedOut", {},
       [](auto& m, auto&) {
         m.switchMode();
         m.setEmail(QStringLiteral("ada@example.com"));
         m.continueToPassword();
         m.setPassword(QStringLiteral("Correct-Horse"));
         // One character short of the password above ("Correct-Hors" against "Correct-Horse"), so
         // the row holds two entries that differ, and nothing is submitted.
         m.setConfirmPassword(QStringLiteral("Correct-Hors"));
       }},
      {"forgot-forgot-request", "signedOut", {},
       [](auto& m, auto&) {
         m.openForgotPassword();
         m.setEmail(QStringLiteral("ada@example.com"));
       }},
      {"forgot-forgot-sent", "signedOut", {},
       [](auto& m, auto& shell) {
         m.openForgotPassword();
         m.setEmail(QStringLiteral("ada@example.com"));
         m.sendPasswordReset();
         shell.answer(KelmarAuthResult::handled());
       }},
      {"reset-link-account-checking", "recovery", {.recoveryURL = url(recoveryLink("ada@example.com"))},
       [](auto&, auto&) {}},
      {"reset-link-account", "recovery", {.recoveryURL = url(recoveryLink("ada@example.com"))},
       [](auto&, auto& shell) { shell.answerLink(linkAnswerFor("u-ada", "ada@example.com")); }},
      {"reset-reset-form", "recovery", {.recoveryURL = url(recoveryLink("ada@example.com"))},
       [](auto& m, auto& shell) {
         accept(m, shell);
         // Twelve letters in both cases but no digit or symbol, with the confirmation left empty;
         // the next row uses "Strong-Pass-42" in both fields and submits it.
         m.setPassword(QStringLiteral("abcdefghABCD"));
       }},
      {"reset-reset-done", "recovery", {.recoveryURL = url(recoveryLink("ada@example.com"))},
       [](auto& m, auto& shell) {
         accept(m, shell);
         m.setPassword(QStringLiteral("Strong-Pass-42"));
         m.setConfirmPassword(QStringLiteral("Strong-Pass-42"));
         m.submitNewPassword();
         shell.answer(KelmarAuthResult::handled());
       }},
      {"recovery-invalid-recovery-invalid", "recoveryRejected",
       {.rejectedRecoveryCallback = ui::RejectedAuthLink{"R1", url("kelmar://auth/recovery#error_description=Email+link+is+invalid+or+has+expired")}},
       [](auto&, auto&) {}},
      {"email-confirmation-confirmation-sent", "signedOut", {}, signUp},
      // Signed in to another account: the warning, the focus on Cancel.
      {"email-confirmation-link-account", "confirmation",
       {.confirmationURL = url(confirmationLink("bo.lindqvist@example.com"))},
       [](auto&, auto& shell) {
         // Set before the link is answered, so the answer for "u-bo" arrives while "u-ada" is
         // already signed in.
         shell.signedIn = linkProfile("u-ada", "ada@example.com");
         shell.answerLink(linkAnswerFor("u-bo", "bo.lindqvist@example.com"));
       }},
      {"email-confirmation-confirmation-checking", "confirmation",
       {.confirmationURL = url(confirmationLink("ada@example.com"))}, accept},
      {"email-confirmation-confirmation-done", "confirmation",
       {.confirmationURL = url(confirmationLink("ada@example.com"))},
       [](auto& m, auto& shell) {
         accept(m, shell);
         // The only difference from the confirmation-checking row, which runs `accept` alone and
         // leaves the confirmation unanswered.
         shell.answer(KelmarAuthResult::handled());
       }},
      {"confirmation-invalid-confirmation-invalid", "confirmationRejected",
       {.rejectedConfirmationCallback = ui::RejectedAuthLink{"C1", url("kelmar://auth/callback#error_description=Email+link+is+invalid+or+has+expired")}},
       [](auto&, auto&) {}},
  };
}

}  // namespace kelmar::testing::signinsteps
