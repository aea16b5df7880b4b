/*
 * Turns an advisory into the texts, symbol and buttons of its card, and works out where the
 * floating panel goes and which appearance it draws in. Nothing is held between calls: each result
 * follows from the arguments and, for the card, the texts L10n gives. Placement has two steps:
 * panelFrame sets the panel against Steam's window or the main screen, and clearOf takes a frame
 * and shifts it off another window. Both rely on clamp and on top-left coordinates, where a larger
 * y is further down.
 */
#include "ui/library/CompatibilityAdvisoryRules.h"

#include <algorithm>

#include "localization/L10n.h"
#include "ui/design/DesignEnvironment.h"
#include "ui/presentation/DisplayNames.h"
#include "ui/presentation/WebView2InstallPresentation.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui::CompatibilityAdvisoryRules {

namespace {

using Kind = CompatibilityRecipeAdvisory::Kind;

// Fills a text whose one argument is the game's name; texts that need another argument, or two,
// call L10n::format themselves.
std::string named(const char* key, const DisplayText& name) { return L10n::format(key, {name.str()}); }

}  // namespace

// The switch sets what differs by kind, and the lines after it derive the buttons from isAsking
// alone, so a new kind needs only its own case. There is no default: a kind without a case would
// come out with an empty title and no message.
CompatibilityAdvisoryCardContent cardContent(const CompatibilityRecipeAdvisory& a) {
  CompatibilityAdvisoryCardContent c;
  // The game's name comes from its manifest or a run record.
  const DisplayText name = DisplayNames::line(a.gameName);
  switch (a.kind) {
    case Kind::installDetected:
      c.title = L10n::tr("Compatibility fix available");
      c.message = named("%@ has a compatibility fix from Kelmar. After the download finishes, return to Kelmar, use Stop "
                        "Steam, then launch Steam again before you play.",
                        name);
      c.badgeSymbol = "wrench.fill";
      break;
    case Kind::launchFailed:
      c.title = L10n::tr("Compatibility fix available");
      c.message = named("%@ could not start this time. A compatibility fix is ready. Return to Kelmar, use Stop Steam, "
                        "then launch Steam again and retry the game.",
                        name);
      c.badgeSymbol = "wrench.fill";
      break;
    case Kind::inputSourceRetry:
      c.title = named("%@ failed to start", name);
      // The placeholder here takes the translated Play label, not the game's name, so the quoted
      // word follows the translation of "Play" itself.
      c.message = L10n::format("Switch to ABC (English) and try again, or use Stop Steam in Kelmar, then choose “%@” on "
                               "the game’s Library page.",
                               {L10n::tr("Play")});
      c.badgeSymbol = "keyboard";
      break;
    case Kind::runtimeLaunchFailed:
      c.title = named("%@ failed to start", name);
      c.message = L10n::tr("Kelmar stopped this launch because the compatibility fix could not be prepared. Open this "
                           "game’s Library page in Kelmar to see why.");
      c.badgeSymbol = "exclamationmark.triangle.fill";
      break;
    case Kind::protectedGameDetected:
      c.title = L10n::tr("This game uses anti-cheat protection");
      // The placeholders are numbered so that a translation can put them in another order; the
      // arguments must stay name first, protection label second.
      c.message = L10n::format("%1$@ includes anti-cheat protection (%2$@). An anti-cheat system can misread a "
                               "compatibility layer, and any account action that follows is your own responsibility.",
                               {name.str(), a.protectionLabel});
      c.badgeSymbol = "lock.fill";
      break;
    case Kind::graphicsBackendChanged:
      c.title = L10n::tr("Graphics setting switched");
      // Two different instructions: with the flag set, starting the game again is enough; without
      // it, Steam has to be stopped and launched again first.
      c.message = a.takesEffectAtNextStart
                      ? named("%@ didn't run properly, so Kelmar switched it to a different graphics setting. Please "
                              "try starting the game again.",
                              name)
                      : named("A different graphics setting is now selected for %@. It takes effect after you use "
                              "Stop Steam in Kelmar and launch Steam again.",
                              name);
      c.badgeSymbol = "arrow.clockwise";
      break;
    case Kind::wineMetalGLRecoveryRetry:
      c.title = L10n::tr("Trying compatibility rendering");
      c.message = named("%@ failed to start. Kelmar is fixing the problem and trying to start it again.", name);
      c.badgeSymbol = "arrow.clockwise";
      break;
    case Kind::rosettaCpuFidelityLost:
      c.title = named("%@ failed to start", name);
      c.message = named("%@ can't start right now because a system update stopped a compatibility fix it needs from "
                        "working. Please don't keep relaunching the game — repeated launches may use up its online "
                        "activations. Please wait for a Kelmar update.",
                        name);
      c.badgeSymbol = "exclamationmark.triangle.fill";
      break;
    case Kind::webView2InstallRequired:
      c.title = L10n::tr(a.webView2IsUpdate ? "Microsoft WebView2 needs an update" : "This game needs Microsoft WebView2");
      c.message = WebView2InstallPresenter::confirmationMessage(a.downloadSizeBytes, a.steamSituation);
      c.badgeSymbol = "arrow.down";
      // The one case that asks. The flag turns the buttons below into Cancel and Download and
      // Install, and moves the lower button's shortcut from Return to Escape.
      c.isAsking = true;
      break;
  }
  // An empty text becomes an absent one, so whoever reads the card has only one form of "no
  // message" to handle.
  if (c.message && c.message->empty()) c.message.reset();
  c.confirmTitle = L10n::tr(c.isAsking ? "Cancel" : "OK");
  c.openTitle = L10n::tr(c.isAsking ? "Download and Install" : "Open in Kelmar");
  c.confirmShortcut = c.isAsking ? CompatibilityAdvisoryCardContent::Shortcut::escapeKey
                                 : CompatibilityAdvisoryCardContent::Shortcut::returnKey;
  return c;
}

// The two axes order their limits differently for a rectangle that does not fit. With bounds from
// 0 to 400 across, a width of 500 gives x = 0, the left edge; with bounds from 0 to 800 down, a
// height of 1000 gives y = -200, so its bottom lands on 800.
Rect clamp(const Rect& r, const Rect& b) {
  if (b.width <= 0 || b.height <= 0) return r;
  Rect out = r;
  out.x = std::min(std::max(r.x, b.x), std::max(b.x, b.x + b.width - r.width));
  // Top-left coordinates: a rectangle taller than the bounds sits on their bottom edge,
  // as it does in the bottom-left coordinates the rule was written in.
  out.y = std::max(std::min(r.y, b.y + b.height - r.height), std::min(b.y + b.height - r.height, b.y));
  return out;
}

// For a Steam window at (100, 50) sized 1200 by 800 and a card 420 wide, the centre is x = 700, so
// the panel starts at x = 490 and y = 74 before clamping.
Rect panelFrame(double width, double height, const std::optional<Rect>& steam,
                const std::vector<platform::ScreenList::Screen>& screens, const Rect& mainVisibleFrame) {
  if (!steam) {
    return Rect{mainVisibleFrame.x + mainVisibleFrame.width / 2 - width / 2,
                mainVisibleFrame.y + mainVisibleFrame.height / 2 - height / 2, width, height};
  }
  const double midX = steam->x + steam->width / 2;
  const double midY = steam->y + steam->height / 2;
  // Stays the choice when no screen holds the centre, as with a window dragged mostly off screen.
  Rect bounds = mainVisibleFrame;
  for (const auto& screen : screens) {
    const Rect& f = screen.frame;
    // Half-open, as the platform rectangle's point test.
    if (midX >= f.x && midX < f.x + f.width && midY >= f.y && midY < f.y + f.height) {
      bounds = screen.visibleFrame;
      break;
    }
  }
  return clamp(Rect{midX - width / 2, steam->y + kSteamTopInset, width, height}, bounds);
}

namespace {
// The shared area of two rectangles; ones that only touch along an edge count as 0, so a panel may
// stand flush against a window.
double overlap(const Rect& a, const Rect& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}
bool inside(const Rect& r, const Rect& b) {
  return r.x >= b.x && r.y >= b.y && r.x + r.width <= b.x + b.width && r.y + r.height <= b.y + b.height;
}
}  // namespace

// The order of the candidates is the order of preference. The frame passed in is returned both
// when nothing needs to move and when no candidate fits, so the result alone does not tell the two
// apart.
Rect clearOf(const Rect& frame, const Rect& window, const Rect& bounds) {
  if (overlap(frame, window) == 0) return frame;
  constexpr double gap = 12;
  // The first two change only x, the last two only y. As the frame overlaps the window here, a
  // place to the right or left has an x other than the frame's, which is how the loop tells the
  // two pairs apart.
  const Rect beside[] = {
      {window.x + window.width + gap, frame.y, frame.width, frame.height},
      {window.x - gap - frame.width, frame.y, frame.width, frame.height},
      {frame.x, window.y + window.height + gap, frame.width, frame.height},
      {frame.x, window.y - gap - frame.height, frame.width, frame.height},
  };
  for (const Rect& place : beside) {
    // Along the window's side, the place stays on screen.
    const Rect along = place.x != frame.x ? clamp(Rect{place.x, place.y, place.width, place.height},
                                                  Rect{place.x, bounds.y, place.width, bounds.height})
                                          : clamp(place, Rect{bounds.x, place.y, bounds.width, place.height});
    // The clamp moved the place only along the window's side, so it can still stick out of the
    // bounds in the other direction; this test rejects it then.
    if (inside(along, bounds) && overlap(along, window) == 0) return along;
  }
  // No place beside it is on screen: a place that covers less of the window would still
  // stand on its controls (the game's Play, Settings' Sign out), so the panel keeps its
  // place over Steam's window.
  return frame;
}

// An empty result means that the desktop decides, not that the setting is missing.
std::optional<Appearance> preferredAppearance(const std::optional<std::string>& storedValue) {
  switch (appearanceSetting(storedValue)) {
    case AppearanceSetting::light: return Appearance::light;
    case AppearanceSetting::dark: return Appearance::dark;
    case AppearanceSetting::system: return std::nullopt;
  }
  // Reached only if the setting holds a value outside the three cases.
  return Appearance::light;
}

Appearance panelAppearance(const std::optional<std::string>& storedValue,
                           std::optional<platform::DesktopColorScheme> desktop) {
  return resolveAppearance(appearanceSetting(storedValue), desktop);
}

}  // namespace CompatibilityAdvisoryRules
