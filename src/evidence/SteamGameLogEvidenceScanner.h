#pragma once
// Reads a Wine session log (written with the +pid debug channel, so each debug line
// carries its process id) and gives each listed Wine process its log evidence: hard
// and soft error counts, a short redacted excerpt and the known failure signatures.
// Also the one parser of Wine debug lines and the owner look-ups of "wine: Unhandled "
// lines, which the diagnostics use as well. Pure and thread-safe; nothing throws.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "diagnostics/DiagnosticsRedactor.h"
#include "history/LocalCompatibilityBackend.h"
#include "history/SteamGameLogEvidence.h"

namespace kelmar::evidence::SteamGameLogEvidenceScanner {

// The version of the rules below; the session log attacher writes it on each record.
inline constexpr std::int64_t scannerVersion = 11;

inline constexpr std::size_t kExcerptLineLimit = 20;
inline constexpr std::size_t kExcerptLineCharacters = 300;
// Lines before and after an unhandled-exception line that its owner look-ups visit.
inline constexpr std::size_t kOwnerWindow = 32;

// One Wine debug line: "[secs.msecs:]<ids>:<class>:<channel>:<message>", with one to
// three hexadecimal ids (process and thread, or thread alone).
struct ParsedLine {
  std::optional<std::int32_t> processID;
  std::optional<std::int32_t> threadID;
  std::string severityClass;
  std::string channel;
  std::string message;  // everything after the channel's colon, untrimmed
  bool operator==(const ParsedLine&) const = default;
};

// Absent when the line is not a Wine debug line with ids. An id above 7FFFFFFF reads
// as absent.
std::optional<ParsedLine> parse(std::string_view line);

// The log's lines: split at LF, VT, FF, CR, CR LF (one break), U+0085, U+2028 and
// U+2029; empty lines kept.
std::vector<std::string_view> lines(std::string_view text);

// The process that owns the thread named by the "wine: Unhandled ..." line at `index`,
// looked for within 32 lines either side; absent on any ambiguity or an index outside
// the lines.
//   unhandledPageFaultOwner: a page fault proven by the one debugger-start trace line
//                            of the same thread;
//   pageFaultThreadOwner:    a page fault whose other same-thread lines all name one
//                            process;
//   unhandledThreadOwner:    the same for any unhandled exception.
std::optional<std::int32_t> unhandledPageFaultOwner(std::size_t index, const std::vector<std::string_view>& lines);
std::optional<std::int32_t> pageFaultThreadOwner(std::size_t index, const std::vector<std::string_view>& lines);
std::optional<std::int32_t> unhandledThreadOwner(std::size_t index, const std::vector<std::string_view>& lines);

// One record per listed process the log says something about. The scanner fills the
// counts, the excerpt (each line redacted) and the four signature flags (true or
// absent); the window, backend and version fields are left to the attacher.
std::map<std::int32_t, history::SteamGameLogEvidence> evidence(std::string_view logText,
                                                      const std::unordered_set<std::int32_t>& processIDs,
                                                      const diagnostics::DiagnosticsRedactor& redactor);

// The translation backends (DXVK, DXMT, D3DMetal) named by a line of at most 1024
// characters that also says it failed to initialise. Lines are split as in lines(),
// so a log with CR LF line ends is read line by line too.
std::set<history::LocalCompatibilityBackend> backendInitializationFailures(std::string_view logText);

}  // namespace kelmar::evidence::SteamGameLogEvidenceScanner
