/*
 * Maps the state of a game's launch fix, and of its runtime profile, to plain view values: colour
 * names, text keys, switch positions and buttons. Each view function builds its result from its
 * arguments alone, so equal input gives an equal view. The runtime-profile view takes its blocker
 * sentences from RuntimeProfileBlockers, and its note, pill and buttons all weigh the profile's
 * kind against the optional automatic setting, so a change to one usually has to be checked
 * against the others.
 */
#include "ui/detail/GameDetailRowRules.h"

namespace kelmar::ui {

namespace CompatibilityRecipeStatusRow {
View view(CompatibilityRecipePresentation::State state, std::optional<bool> enabledTarget) {
  using S = CompatibilityRecipePresentation::State;
  View v;
  // A requested target wins over the state, so the switch can move before the state follows.
  // Without a target only disabled reads as off: a conflict still shows the switch on, although
  // the fix was not applied.
  v.switchOn = enabledTarget.value_or(state != S::disabled);
  switch (state) {
    case S::active: v.dot = "ok"; v.detail = "Kelmar applied a verified launch fix for this game."; break;
    case S::pending: v.dot = "ok"; v.detail = "A verified launch fix will be applied the next time Steam starts."; break;
    case S::conflict:
      v.dot = "warn";
      v.detail = "The fix conflicts with your existing Steam launch options and was not applied.";
      break;
    case S::pathPolicyConflict:
      v.dot = "warn";
      v.detail = "Another game's fix sets the same program differently, so this fix was not applied.";
      break;
    case S::disabled: v.dot = "muted"; v.detail = "This game's automatic launch fix is disabled on this computer."; break;
    case S::localGraphicsPreferenceKept:
      v.dot = "muted";
      v.detail = "This fix's graphics setting can't run on this computer, so it was not applied.";
      break;
  }
  return v;
}
}  // namespace CompatibilityRecipeStatusRow

namespace RuntimeProfileBlockers {
// One sentence for each blocker, returned as a key. An empty string comes back only for a value
// outside the enum.
std::string body(RuntimeProfileBlocker blocker) {
  using B = RuntimeProfileBlocker;
  switch (blocker) {
    case B::gameFilesMissing:
      return "Kelmar could not find this game's files where Steam says they are. Verify the game in Steam and check again.";
    case B::scopeUnsafe:
      return "Kelmar only changes settings for this game's own files, and this one would not stay inside them. Nothing was changed.";
    case B::componentUnverified:
      return "The files this fix needs are missing on this computer, or do not match what Kelmar verified. Nothing is launched against a fix Kelmar cannot vouch for.";
    case B::launchOptionsConflict:
      return "This game has its own launch options in Steam, so Kelmar leaves them alone and Steam starts the game as it is. To use the fix, clear them in Steam under the game's Properties, Launch Options.";
    case B::noSteamAccounts:
      return "Launch options are stored per Steam account, and this computer has none yet. Sign in to Steam once and this becomes available.";
    case B::protectionUnknown:
      return "Kelmar has not analysed this build yet, so it cannot tell whether the game is protected. It will not change anything until it knows.";
    case B::accountUnreadable:
      return "Kelmar could not read the launch options of one of the Steam accounts on this computer, so it cannot tell what is set there. It changes nothing until it can.";
  }
  return {};
}
}  // namespace RuntimeProfileBlockers

namespace CompatibilityRuntimeProfileRow {

namespace {
constexpr const char* kOwnFilesNote = "Kelmar only changes how Steam starts this game. The game's own files are not modified.";
constexpr const char* kDisabledNote = "This game's automatic launch fix is disabled on this computer.";
}  // namespace

// automaticEnabled has three meanings here: absent means the row has no switch, true means the
// automatic fix is on, and false means it is switched off. Colours follow the kind alone, while
// texts and buttons also look at this setting.
View view(const Presentation& p) {
  using K = Presentation::Kind;
  using A = Presentation::Action;
  const K kind = p.state.kind;
  const bool blocked = kind == K::blocked;
  // Comparing an optional with false holds only when it contains false; an absent value does not
  // count as off.
  const bool automaticOff = p.automaticEnabled == false;
  View v;

  switch (kind) {
    case K::available: v.dot = "muted"; v.pillText = "muted"; v.pillFill = "surface3"; v.pillBorder = "line"; break;
    case K::applied: v.dot = "ok"; v.pillText = "okInk"; v.pillFill = "okSoft"; v.pillBorder = "okBorder"; break;
    case K::mixed:
    case K::blocked: v.dot = "warn"; v.pillText = "warnInk"; v.pillFill = "warnSoft"; v.pillBorder = "warnBorder"; break;
  }

  // The note: a blocker speaks first unless the fix is switched off.
  if (blocked && !automaticOff) v.details.push_back(RuntimeProfileBlockers::body(p.state.blocker));
  else if (p.automaticEnabled) v.details.push_back(*p.automaticEnabled ? kOwnFilesNote : kDisabledNote);
  else if (kind == K::mixed)
    v.details.push_back(
        "Launch options for this game differ between the Steam accounts on this computer, or were changed after Kelmar wrote them. Restoring puts back only the accounts that still hold what Kelmar wrote, and keeps your own changes.");
  else if (kind == K::applied && !p.isModifiable)
    v.details.push_back("The game's own files are not modified. Quit Steam to change this.");
  else v.details.push_back(kOwnFilesNote);
  // The caveat is added after the note, so details holds one or two entries. It is limited to
  // available, the state in which the fix has not been applied yet.
  if (kind == K::available && p.warnsAboutSteamIntegration)
    v.details.push_back(
        "This game bundles a Steam add-on the fix cannot load, so achievements, the overlay and Cloud saves may stop working, and a few games will not start. You can restore the default any time.");

  // Uses the same order as the note, so the two agree: a blocked profile with the fix on or unset
  // says "BLOCKED", and a blocked one that is switched off says "Off". Without the setting the
  // kind decides, so mixed reads "PARTIAL".
  if (blocked && !automaticOff) v.pill = "BLOCKED";
  else if (p.automaticEnabled) v.pill = *p.automaticEnabled ? "Active" : "Off";
  else v.pill = kind == K::available ? "AVAILABLE" : kind == K::mixed ? "PARTIAL" : kind == K::applied ? "IN USE" : "BLOCKED";

  // The switch exists only when there is an automatic setting to show; when there is none,
  // switchOn is false and has no meaning.
  v.showsSwitch = p.automaticEnabled.has_value();
  v.switchOn = p.automaticEnabled.value_or(false);

  std::optional<Button> primary;
  // A profile that cannot be modified gets no buttons, since the keep button below checks the same
  // flag. Of the blockers, only the two the user can resolve inside Steam offer "Open Steam"; the
  // others leave primary empty.
  if (p.isModifiable) {
    if (kind == K::applied || kind == K::mixed)
      primary = Button{"Restore default", A{A::Kind::restoreBundled, false}, "neutral"};
    else if (blocked && (p.state.blocker == RuntimeProfileBlocker::launchOptionsConflict ||
                         p.state.blocker == RuntimeProfileBlocker::noSteamAccounts))
      primary = Button{"Open Steam", A{A::Kind::openSteam, false}, "neutral"};
  }
  // "Open Steam" hides while the fix is switched off; "Restore default" always shows.
  if (primary && !(automaticOff && kind != K::applied && kind != K::mixed)) v.buttons.push_back(*primary);
  // Added after the primary, so a modifiable mixed profile offers two buttons: "Restore default",
  // then this one.
  if (kind == K::mixed && p.isModifiable)
    v.buttons.push_back(Button{"Keep current launch options", A{A::Kind::keepCurrentLaunchOptions, false}, "ghost"});
  return v;
}

}  // namespace CompatibilityRuntimeProfileRow

}  // namespace kelmar::ui
