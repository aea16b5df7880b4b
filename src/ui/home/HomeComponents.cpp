/*
 * Supplies the Home page with texts, step lists, geometry, animation values and colours as free
 * functions that keep no state between calls. The graphics status functions reduce the support
 * state to one kind first, and title and detail then pick their wording from it. The animation
 * functions take the time as an argument and wrap it into a repeating cycle, so the same time
 * gives the same picture again. The install notice is parsed before it is escaped, and falls back
 * to plain text when no usable link is found.
 */
#include "ui/home/HomeComponents.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <variant>

#include <fmt/format.h>

#include "localization/L10n.h"

namespace L10n = kelmar::localization::L10n;

namespace kelmar::ui {
namespace {

namespace Case = host::AppleGraphicsSupportCase;
constexpr std::string_view kSeparator = " \u00B7 ";

// Unlike std::fmod, this wraps negative values upwards: modulo(-0.5, 2.4) is 1.9. The period must
// not be zero.
double modulo(double value, double period) { return value - std::floor(value / period) * period; }
// Eases from 0 to 1 with no speed at either end; 0.25 gives about 0.156. There is no clamp here,
// so callers must keep q within 0 to 1.
double smoothstep(double q) { return q * q * (3 - 2 * q); }

}  // namespace

// ---- Apple graphics -------------------------------------------------------------------

namespace AppleGraphicsSetupStatus {

Kind kind(const host::AppleGraphicsSupportState& state, bool isUpdating) {
  // A running update outranks the stored state, so even a source below the minimum reads as
  // installing until the update ends.
  if (isUpdating) return Kind::installing;
  return std::visit(
      [](const auto& value) -> Kind {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, Case::ImportAvailable>) return Kind::installing;
        if constexpr (std::is_same_v<T, Case::SourceBelowMinimum>) return Kind::tooOld;
        // A version that is too old counts as installing once a candidate to replace it is
        // present; without one the user still has to act.
        if constexpr (std::is_same_v<T, Case::BelowMinimum>) return value.candidate ? Kind::installing : Kind::tooOld;
        // Any alternative not named above lands here, so a new state case shows as waiting without
        // a compile error.
        return Kind::waiting;
      },
      state.value);
}

std::optional<std::string> foundVersion(const host::AppleGraphicsSupportState& state) {
  if (const auto* below = std::get_if<Case::BelowMinimum>(&state.value)) {
    // The result can be empty even with a candidate, because its version is itself optional;
    // title() then uses the sentence without a number.
    return below->candidate ? below->candidate->d3dMetalVersion : std::nullopt;
  }
  if (const auto* import = std::get_if<Case::ImportAvailable>(&state.value)) return import->version;
  return std::nullopt;
}

std::string title(const host::AppleGraphicsSupportState& state, bool isUpdating) {
  switch (kind(state, isUpdating)) {
    case Kind::waiting:
      return L10n::tr("Next: open the downloaded file");
    case Kind::installing:
      if (const auto version = foundVersion(state))
        return L10n::format("Found Apple graphics support %@. Installing\u2026", {*version});
      return L10n::tr("Found Apple graphics support. Installing\u2026");
    case Kind::tooOld:
      // The two cases differ in what is too old: here the installed copy, below the file that was
      // found. For the file, the version may be unknown and is then left out of the sentence.
      if (const auto* below = std::get_if<Case::BelowMinimum>(&state.value))
        return L10n::format("The installed version %@ is too old. Version %@ or newer is needed.",
                            {below->installed, below->minimum});
      if (const auto* source = std::get_if<Case::SourceBelowMinimum>(&state.value)) {
        if (source->version)
          return L10n::format("This file is too old (%@). Version %@ or newer is needed.",
                              {*source->version, source->minimum});
        return L10n::format("This file is too old. Version %@ or newer is needed.", {source->minimum});
      }
      break;
  }
  return {};
}

std::string detail(const host::AppleGraphicsSupportState& state, bool isUpdating) {
  switch (kind(state, isUpdating)) {
    case Kind::waiting:
      return L10n::tr(
          "Once it's open, Kelmar finds and installs it automatically. No need to come back and click anything.");
    case Kind::installing:
      return L10n::tr("Don't eject the disk until installation finishes.");
    case Kind::tooOld:
      // An installed copy that is too old needs a fresh download, while a file that is too old
      // must first be ejected, hence the two instructions.
      if (std::holds_alternative<Case::BelowMinimum>(state.value))
        return L10n::tr("Follow the steps above to download the newest version and open it.");
      return L10n::tr("Eject this disk, go back to Apple's page, download the highest version and open it.");
  }
  return {};
}

std::string_view name(Kind kind) {
  switch (kind) {
    case Kind::waiting: return "waiting";
    case Kind::installing: return "installing";
    case Kind::tooOld: return "tooOld";
  }
  return "waiting";
}

bool announces(std::optional<Kind> previous, Kind next) {
  // Falling back to waiting stays silent too: waiting to installing is announced, installing to
  // waiting is not.
  return previous && *previous != next && next != Kind::waiting;
}

}  // namespace AppleGraphicsSetupStatus

namespace AppleGraphicsUpdateStrip {
std::string detail(const host::AppleGraphicsPendingUpdate& update, bool isUpdating) {
  if (isUpdating) return L10n::tr("Updating\u2026");
  if (update.candidate) return L10n::tr("Disk image found");
  return L10n::tr(
      "Some games need the newer version to run properly. Open the downloaded disk image and Kelmar updates "
      "automatically.");
}
}  // namespace AppleGraphicsUpdateStrip

// ---- Stage track ------------------------------------------------------------------------

double referenceSeconds(std::chrono::system_clock::time_point at) {
  // 978307200: the Unix time of 2001-01-01 00:00:00 UTC.
  return std::chrono::duration<double>(at.time_since_epoch()).count() - 978307200.0;
}

namespace TolmStageTrack {

// An index past the last stage marks the whole track done, and a negative `current` leaves every
// stage upcoming.
StageState state(int index, int current) {
  if (index < current) return StageState::done;
  return index == current ? StageState::current : StageState::upcoming;
}

KelmarTolm glyph(int index) {
  const auto& table = KelmarTolms::word();
  const int n = static_cast<int>(table.size());
  // The remainder of a negative index is negative in C++, so n is added and the remainder taken
  // again: with n = 5, index -1 becomes 4. The table must not be empty, or this divides by zero.
  return table[static_cast<std::size_t>(((index % n) + n) % n)];
}

// The rail spans the gaps between stages, one fewer than the stages. Width 400, count 4 and
// current 2 give a segment of 100, a rail of 300 and a fill of 200. The clamps keep the fill
// within the rail for any `current`, and a count of 0 gives no rail and no fill.
Thread thread(double width, int count, int current, bool reduceMotion) {
  Thread t;
  t.segment = width / std::max(count, 1);
  t.railWidth = t.segment * std::max(count - 1, 0);
  t.filled = t.segment * std::max(std::min(count - 1, std::max(current, 0)), 0);
  t.sweeps = t.filled > 0 && !reduceMotion;
  return t;
}

// Uses the same clamp as the fill in thread(). A count of 0 also returns 0, so the caller must
// check for an empty track before indexing.
int labelIndex(int count, int current) { return std::max(std::min(count - 1, std::max(current, 0)), 0); }

}  // namespace TolmStageTrack

namespace ThreadSweep {
// One sweep there and back takes 2.4 seconds, slowing at both ends. Subtracting 17, half the
// highlight's width, puts its middle on the fill's ends: for length 200 the offset is -17 at t =
// 0, 83 at 0.6 and 183 at 1.2, then it returns.
double offset(double length, double t) {
  const double phase = modulo(t, 2.4) / 2.4;
  const double p = phase < 0.5 ? phase : 1 - phase;
  const double e = (1 - std::cos(2 * std::numbers::pi * p)) / 2;
  return length * e - 17;
}
}  // namespace ThreadSweep

namespace TolmEngraving {

// A repeatable hash into the range from 0 up to 1, not a random source: the same x gives the same
// value, which lets a spark keep its direction from frame to frame.
double noise(double x) {
  const double v = std::sin(x * 12.9898) * 43758.5453;
  return v - std::floor(v);
}

// Within a cycle the glyph is traced until 1.3 s, flashes from 1.3 to 1.75 while the flash decays,
// then fades out by 2.1. At 1.525 the flash is 0.5; at 1.925 the fade is 0.5. The 0.35 is what
// remains of kCycle after 1.75, so the two must change together.
Frame frame(double t) {
  const double h = modulo(t, kCycle);
  Frame f;
  f.drawn = smoothstep(std::min(h / 1.3, 1.0));
  f.fade = h <= 1.75 ? 1.0 : std::max(0.0, 1 - (h - 1.75) / 0.35);
  f.flash = (h > 1.3 && h < 1.75) ? 1 - (h - 1.3) / 0.45 : 0.0;
  return f;
}

// Keeps no particle list: every spark is recomputed from t, so frames may be skipped or drawn in
// any order.
std::vector<Spark> sparks(KelmarTolm tolm, double size, double cw, double ch, double t) {
  std::vector<Spark> out;
  const double ox = (cw - size) / 2;
  const double oy = (ch - size) / 2;
  // Trace points are scaled by size / 24 and centred in the canvas: size 24 in a canvas of 40 by
  // 40 gives a scale of 1 and an offset of 8.
  const double k = size / 24;
  for (int i = 0; i < 8; ++i) {
    // Eight slots share one spark lifetime, each shifted by an eighth of it (0.0525 s), so births
    // are evenly spread. `a` is the slot's current age.
    const double a = modulo(t + i * kSparkLife * 0.125, kSparkLife);
    const double birth = modulo(t - a, kCycle);
    // Sparks are born only while the glyph is being traced. One born just before 1.3 s still lives
    // out its 0.42 s during the flash.
    if (!(birth >= 0 && birth < 1.3)) continue;
    const TolmPoint p = KelmarTolms::tracePoint(tolm, smoothstep(birth / 1.3));
    // The birth time t - a stays the same for a spark's whole life, so the seed does too; rounding
    // absorbs small floating-point differences between frames that would otherwise make the spark
    // jump.
    const double seed = i * 13.7 + std::round((t - a) * 97);
    const double angle = noise(seed) * 2 * std::numbers::pi;
    // Grows in proportion to age, ending between 4 and 11 points from the birth point. The seed is
    // moved by 1 so that distance does not follow angle.
    const double distance = a * (noise(seed + 1) * 7 + 4) / kSparkLife;
    const double life = 1 - a / kSparkLife;
    // Over its life a spark shrinks from radius 1.6 to 0.8 while its opacity drops from 1 to 0.
    out.push_back({ox + k * p.x + std::cos(angle) * distance, oy + k * p.y + std::sin(angle) * distance,
                   0.8 * life + 0.8, life});
  }
  return out;
}

}  // namespace TolmEngraving

// ---- Stepper and guide ------------------------------------------------------------------

namespace HomeSetupStepper {

std::string numberLine(const HomeSetupStep& step) { return L10n::format("Step %d", {step.id}); }

std::string_view stateName(HomeSetupStepState state) {
  switch (state) {
    case HomeSetupStepState::done: return "done";
    case HomeSetupStepState::current: return "current";
    case HomeSetupStepState::waiting: return "waiting";
  }
  return "waiting";
}

std::string accessibilityLabel(const HomeSetupStep& step) {
  std::string stateText;
  switch (step.state) {
    case HomeSetupStepState::done: stateText = L10n::tr("Ready"); break;
    case HomeSetupStepState::current: stateText = L10n::tr("In progress"); break;
    case HomeSetupStepState::waiting: stateText = L10n::tr("Waiting for setup"); break;
  }
  // The title is a localization key and is translated only here, giving for example "Step 2 ·
  // Apple graphics support · In progress" in English.
  return L10n::format("Step %d", {step.id}) + std::string(kSeparator) + L10n::tr(step.title) +
         std::string(kSeparator) + stateText;
}

std::vector<HomeSetupStep> setupSteps(const HomeScreenInputs& in) {
  using St = HomeSetupStepState;
  const auto& word = KelmarTolms::word();
  std::vector<HomeSetupStep> steps;
  const bool rosetta = in.scenario == SteamGatewayScenario::rosettaMissing;
  if (rosetta) steps.push_back({0, "Apple Rosetta", St::current, word[0]});
  // While Rosetta is missing, graphics support waits behind it, unless it is already in place and
  // shows as done.
  const St apple = HomePresentation::appleStepReady(in) ? St::done : (rosetta ? St::waiting : St::current);
  steps.push_back({0, "Apple graphics support", apple, word[1]});
  steps.push_back({0, "Windows Steam setup", HomePresentation::runtimeStepState(in), word[2]});
  // Numbered last because the Rosetta step is optional: the graphics step is 2 with it and 1
  // without. The glyphs are fixed per step and do not shift.
  for (std::size_t i = 0; i < steps.size(); ++i) steps[i].id = static_cast<int>(i) + 1;
  return steps;
}

double maximumWidth(std::size_t stepCount) { return stepCount >= 3 ? 620 : 520; }

}  // namespace HomeSetupStepper

namespace HomeGuideSteps {
std::string badge(int id) { return fmt::format("{:02d}", id); }
}  // namespace HomeGuideSteps

namespace HomeSessionStats {

std::string running(const std::optional<steam::SteamProcessSnapshot>& snapshot) {
  // A sentence of its own while the uptime is unknown: "Running for" reads wrong with
  // a word in place of a duration in most languages.
  if (!snapshot || !snapshot->uptime) return L10n::tr("Running, uptime not known yet");
  return L10n::format("Running for %@", {*snapshot->uptime});
}

std::optional<std::string> memory(const std::optional<steam::SteamProcessSnapshot>& snapshot) {
  if (!snapshot || snapshot->totalResidentBytes < 1) return std::nullopt;
  return L10n::format("Memory %@", {snapshot->memoryLabel()});
}

}  // namespace HomeSessionStats

}  // namespace kelmar::ui

namespace kelmar::ui::NightWidgets {

std::optional<NightButtonVariant> nightButtonVariant(std::string_view name) {
  if (name == "light") return NightButtonVariant::light;
  if (name == "glass") return NightButtonVariant::glass;
  if (name == "quiet") return NightButtonVariant::quiet;
  if (name == "paper") return NightButtonVariant::paper;
  return std::nullopt;
}

NightButtonColors nightButtonColors(NightButtonVariant variant, bool isDisabled, bool isHovered) {
  // A disabled button keeps its resting fill and border under the pointer and is drawn at half
  // opacity.
  const bool hovered = isHovered && !isDisabled;
  NightButtonColors c;
  c.opacity = isDisabled ? 0.5 : 1;
  switch (variant) {
    case NightButtonVariant::light:
      c.foreground = {"onNightInk"};
      c.background = hovered ? Tone{"white"} : Tone{"onNight"};
      c.border = {"white", hovered ? 0.3 : 0.18};
      c.shadow = {"black", 0.35};
      break;
    case NightButtonVariant::glass:
      c.foreground = {"nightInk"};
      c.background = hovered ? Tone{"white", 0.16} : Tone{"nightSurface"};
      c.border = {"white", hovered ? 0.3 : 0.18};
      c.borderWidth = 1;
      c.shadow = kClear;
      break;
    case NightButtonVariant::quiet:
      c.foreground = isHovered ? Tone{"nightInk"} : Tone{"nightMuted"};
      c.background = c.border = c.shadow = kClear;
      break;
    case NightButtonVariant::paper:
      c.foreground = {"onFilled"};
      c.background = hovered ? Tone{"brandHover"} : Tone{"brand"};
      c.border = kClear;
      c.shadow = {"brand", 0.28};
      break;
  }
  return c;
}

Tone accent(NightNoticeTone tone) { return tone == NightNoticeTone::info ? Tone{"tolmGlow"} : Tone{"tolmAmber"}; }

}  // namespace kelmar::ui::NightWidgets

namespace kelmar::ui::HomeSteamInstallNotice {
namespace {

// Works in one pass, so the ampersands it writes are not escaped again. Quotes are covered because
// the address is placed inside a quoted attribute.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<LinkedText> parse(std::string_view text) {
  const auto open = text.find('[');
  if (open == std::string_view::npos) return std::nullopt;
  const auto middle = text.find("](", open + 1);
  if (middle == std::string_view::npos) return std::nullopt;
  // The address ends at the first closing parenthesis, so one that contains a parenthesis is cut
  // there.
  const auto close = text.find(')', middle + 2);
  if (close == std::string_view::npos) return std::nullopt;
  LinkedText linked{std::string(text.substr(0, open)), std::string(text.substr(open + 1, middle - open - 1)),
                    std::string(text.substr(middle + 2, close - middle - 2)), std::string(text.substr(close + 1))};
  // The search starts at the first "[", so an earlier bracketed word ends up in the label: "[note]
  // see [here](...)" yields "note] see [here" and is refused, leaving the text plain.
  if (linked.label.empty() || linked.label.find_first_of("[]") != std::string::npos) return std::nullopt;
  if (!linked.address.starts_with("https://") || linked.address.find_first_of(" \"<>") != std::string::npos)
    return std::nullopt;
  return linked;
}

// Parsing comes first because escaping would alter the address; each part is then escaped on its
// own, so only the anchor written here acts as markup.
std::string styledText(std::string_view text) {
  const auto linked = parse(text);
  if (!linked) return escaped(text);
  return escaped(linked->before) + "<a href=\"" + escaped(linked->address) + "\">" + escaped(linked->label) + "</a>" +
         escaped(linked->after);
}

}  // namespace kelmar::ui::HomeSteamInstallNotice
