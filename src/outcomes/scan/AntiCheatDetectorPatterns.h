#pragma once
// The anti-cheat providers' component patterns and the matching over names and text:
// what the static scan, the running-process check and the failure log classifier share.
// Reads nothing; the pattern table is built once, thread-safely, on first use.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outcomes/AntiCheatDetector.h"
#include "outcomes/AntiCheatReport.h"

namespace kelmar::outcomes::AntiCheatDetector {

// `text` (UTF-8) lower-cased by Unicode's rules.
std::string lower(std::string_view text);

// One piece of evidence per provider whose name patterns match the whole of `name`.
std::vector<AntiCheatEvidence> nameMatches(std::string_view name, AntiCheatEvidenceSource source);
// One piece of evidence per provider whose text patterns match `text` (not as part of
// a longer word or file name); with `requireRuntimeComponent`, a provider's first match
// per pattern counts only when it names a runtime component, not a setup program.
std::vector<AntiCheatEvidence> textMatches(std::string_view text, AntiCheatEvidenceSource source,
                                           std::optional<std::string_view> value, bool requireRuntimeComponent);
// The first match in `text` of the case-insensitive regular expression `pattern`;
// absent when there is none or the pattern does not compile.
std::optional<std::string> firstPatternMatch(std::string_view text, const std::string& pattern);
// `value` with line feeds and tabs as spaces, trimmed, and cut to 157 UTF-16 units and
// "..." when longer than 160.
std::string trimmedEvidenceValue(std::string_view value);
AntiCheatConfidence confidence(const std::vector<AntiCheatEvidence>& evidence);

// A protected runtime component named in one log line, with its provider.
struct ComponentMatch {
  AntiCheatProvider provider;
  std::string component;
  bool operator==(const ComponentMatch&) const = default;
};
// The first provider, in table order, whose text patterns name a runtime component of
// it in `text`; absent when none does.
std::optional<ComponentMatch> protectedLogComponentMatch(std::string_view text);

}  // namespace kelmar::outcomes::AntiCheatDetector
