#pragma once
// Names from outside (a game's name from its Steam manifest or a run record, an
// account's name or e-mail) as the window shows them: on one line, and with nothing
// that can change how the text around them reads.
#include <string>
#include <string_view>

namespace kelmar::ui::DisplayNames {

// `name` with every line break, tab or run of them as one space; other C0 and C1
// control characters, DEL, the bidirectional embeddings and overrides (U+202A to
// U+202E) and isolates (U+2066 to U+2069) and ill-formed UTF-8 as U+FFFD, so that
// "Evil \u202Eexe.txt" cannot read as "Evil txt.exe"; trimmed at both ends.
std::string singleLine(std::string_view name);

}  // namespace kelmar::ui::DisplayNames
