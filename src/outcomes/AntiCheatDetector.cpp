/*
 * Tells whether a name contains a known anti-cheat component name, using one ICU expression joined
 * from a table of patterns. The table, the joined text and the compiled pattern are each built on
 * first use, each from the one before, and then shared by all callers. Each check makes its own
 * matcher, so calls share only data that no longer changes.
 */
#include "outcomes/AntiCheatDetector.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>

namespace kelmar::outcomes::AntiCheatDetector {

// The array is allocated and never freed, so the views stay valid even for code running during
// static destruction. The size is part of the type: a new pattern needs the count raised here and
// in the header. A count above the number of patterns would leave empty entries, and an empty
// alternative matches every name.
const std::array<std::string_view, 40>& componentNamePatterns() {
  static const std::array<std::string_view, 40>& patterns = *new std::array<std::string_view, 40>{
      // Easy Anti-Cheat
      R"(EasyAntiCheat(?:_EOS)?)", R"(EasyAntiCheat(?:_EOS)?(?:_Setup)?\.exe)", R"(EasyAntiCheatLauncher\.exe)",
      R"(EAC_Launcher\.exe)", R"(EACSetup\.exe)",
      // BattlEye
      R"(BattlEye)", R"(BEService(?:_x64)?\.exe)", R"(BEClient(?:_x64)?\.dll)", R"(BEDaisy\.sys)",
      // Tencent ACE
      R"(AntiCheatExpert)", R"(ACE-(?:Service|Setup|Core)(?:64)?(?:\.exe)?)", R"(TenProtect(?:6)?)",
      R"(TPShell64\.dll)", R"(ACEVILLE(?: PTE LTD)?)", R"(sstx2Base\.dll)",
      // EA AntiCheat
      R"(EAAntiCheat)", R"(EAAntiCheat(?:Installer|GameServiceLauncher)?\.exe)",
      R"(EAAntiCheat\.GameServiceLauncher\.exe)", R"(EAAntiCheatService\.exe)", R"(EASService\.exe)",
      // Riot Vanguard
      R"(Riot Vanguard)", R"(vgk\.sys)", R"(vgc\.exe)",
      // Javelin
      R"(JavelinAnticheat(?:\.exe)?)",
      // FACEIT
      R"(FACEIT(?:Client|Service|AC)(?:\.exe)?)",
      // Xigncode
      R"(XIGNCODE(?:3)?)", R"(x3\.xem)",
      // nProtect GameGuard
      R"(nProtect(?:\s+|_)GameGuard(?:\.exe)?)", R"(GameGuard(?:\.des|\.exe)?)", R"(GameMon(?:64)?\.des)",
      R"(npggnt\.des)", R"(npgmup\.des)",
      // PunkBuster
      R"(PnkBstr[AB]\.exe)", R"(pbsvc\.exe)",
      // Ricochet
      R"(RicochetAntiCheat(?:\.exe)?)",
      // MY.GAMES Anti-Cheat
      R"(aclaunchapi(?:64)?\.dll)", R"(myacdrv\d?\.sys)",
      // Protected launchers
      R"(start_protected_game(?:_x64)?\.exe)", R"(protectedgame(?:64)?\.exe)", R"(protected_game(?:64)?\.exe)"};
  return patterns;
}

const std::string& componentNameExpressionText() {
  static const std::string& text = *new std::string([] {
    std::string joined;
    for (std::string_view pattern : componentNamePatterns()) {
      // The separator goes before each pattern but the first, since a leading "|" would add an
      // empty alternative. "|" binds loosest in a regular expression, so the patterns need no
      // extra group around them.
      if (!joined.empty()) joined += '|';
      joined += pattern;
    }
    return joined;
  }());
  return text;
}

namespace {
// Null when compiling failed. That outcome is kept as well, so it is not tried again and
// isComponentName answers false for every name.
const icu::RegexPattern* expression() {
  static const std::unique_ptr<icu::RegexPattern>& pattern = *new std::unique_ptr<icu::RegexPattern>([] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(componentNameExpressionText()), UREGEX_CASE_INSENSITIVE, parseError, status));
    if (U_FAILURE(status)) compiled.reset();
    return compiled;
  }());
  return pattern.get();
}
}  // namespace

bool isComponentName(std::string_view name) {
  const icu::RegexPattern* pattern = expression();
  if (!pattern) return false;
  UErrorCode status = U_ZERO_ERROR;
  // The length is passed along because a string_view need not end in a null character.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), int32_t(name.size())));
  // The matcher refers to `text` without copying it, so `text` must outlive it.
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status) || !matcher) return false;
  // find looks for the expression anywhere, where matches would demand the whole name:
  // "old_BEDaisy.sys.bak" is a hit through "BEDaisy\.sys".
  const bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
}

}  // namespace kelmar::outcomes::AntiCheatDetector
