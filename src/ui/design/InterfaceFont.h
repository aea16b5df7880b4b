#pragma once
// The faces the interface language's text is drawn with. A CJK or Thai language's
// glyphs come from a fallback family whose weights need not be the interface family's:
// Noto Sans CJK has Medium and Bold but no semibold, the Latin family Book and Bold but
// no Medium, and Qt takes each family's nearest weight, so a semibold or medium text
// would draw its Latin letters and its kana in two weights. The weight asked for is
// therefore resolved against the weights both the Latin family and the family the
// language's script is drawn with have, the latter found through fontconfig's language
// matching for the interface language (not the desktop's locale).
#include <string_view>
#include <vector>

#include <QString>

namespace kelmar::ui {

// The family fontconfig draws `language` (a supported identifier such as "ja" or
// "zh-Hans") with as sans-serif, for the languages whose script the interface family
// does not hold (CJK, Thai); empty for the others.
QString scriptFamily(std::string_view language);

// The weight, among `available`, that a request for `asked` is drawn with by the CSS
// font-matching rule: for asked above 500, the lightest at or above it, else the
// heaviest below; 400 and 500 try each other first, then lighter, then heavier; below
// 400, the heaviest at or below, else the lightest above. `asked` when none.
int matchedWeight(int asked, const std::vector<int>& available);

// The weight to request for `asked` (a QFont weight) in the interface language: among
// the weights both the Latin family and the script family have, the one `asked` is
// drawn with, so both draw one face weight; `asked` for languages without a script
// family.
int interfaceWeight(int asked);

// Gives the application font the families the interface language is drawn with: the
// platform's interface family, then the language's script family, so that CJK text
// takes the language's own glyph forms rather than those of the desktop's locale (a
// zh-Hans interface on a C or Japanese desktop would draw Han with Japanese forms).
// Where the platform family is itself a CJK family, the script family stands alone.
// Call before the windows of a language are made; a language without a script family
// gets the platform's font back.
void applyInterfaceFamilies();

}  // namespace kelmar::ui
