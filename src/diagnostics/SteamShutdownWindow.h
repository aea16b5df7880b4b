#pragma once
// Whether a Steam log line falls inside one of Steam's shutdown windows: the lines
// after a "Shutdown" line up to the next "Startup" line belong to a Steam that was
// going away, so what they report is not the failure being looked at. Pure; the
// patterns are compiled once, thread-safely.
#include <string>
#include <string_view>

namespace kelmar::diagnostics::SteamShutdownWindow {

// Updates `afterShutdown` (the caller's flag for one log) and answers whether the line
// is skipped. With `mixed` (a log that also holds lines Steam did not write), a line
// without Steam's "[YYYY-MM-DD HH:MM:SS] " stamp is never skipped and leaves the flag.
bool skips(std::string_view line, bool& afterShutdown, bool mixed);

// The text without the lines `skips` leaves out (one flag over the whole text, false at
// its start), the rest joined by line feeds: a text without markers comes back with its
// line breaks written as line feeds.
std::string filter(std::string_view text, bool mixed);

}  // namespace kelmar::diagnostics::SteamShutdownWindow
