/*
 * Carries one flag through a log from line to line, so lines must be passed in file order: a
 * Shutdown line sets it and is itself skipped, a Startup line clears it and is kept.
 */
#include "diagnostics/SteamShutdownWindow.h"

#include "base/TextLines.h"
#include "diagnostics/DiagnosticsRegex.h"

namespace kelmar::diagnostics {

namespace {

struct Patterns {
  std::unique_ptr<icu::RegexPattern> stamped = DiagnosticsRegex::compile(R"(^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )");
  std::unique_ptr<icu::RegexPattern> shutdown =
      DiagnosticsRegex::compile(R"(^(?:\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )?Shutdown\s*$)");
  std::unique_ptr<icu::RegexPattern> startup =
      DiagnosticsRegex::compile(R"(^(?:\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] )?Startup\b)");
};

const Patterns& patterns() {
  // Allocated once and never deleted, so the patterns stay valid while other statics are destroyed
  // at exit.
  static const Patterns& compiled = *new Patterns();
  return compiled;
}

}  // namespace

bool SteamShutdownWindow::skips(std::string_view line, bool& afterShutdown, bool mixed) {
  // Most lines name neither word: then only the flag and the stamp decide.
  if (line.find("Shutdown") == std::string_view::npos && line.find("Startup") == std::string_view::npos) {
    if (!afterShutdown) return false;
    // The stamp with its trailing space is 22 characters, so a shorter line is kept without
    // running the regex.
    return !mixed || (line.size() >= 22 && DiagnosticsRegex::matches(*patterns().stamped, line));
  }
  const auto& p = patterns();
  const auto text = DiagnosticsRegex::unicode(line);
  if (mixed && !DiagnosticsRegex::matches(*p.stamped, text)) return false;
  if (DiagnosticsRegex::matches(*p.shutdown, text)) {
    afterShutdown = true;
    return true;
  }
  if (DiagnosticsRegex::matches(*p.startup, text)) {
    afterShutdown = false;
    return false;
  }
  return afterShutdown;
}

std::string SteamShutdownWindow::filter(std::string_view text, bool mixed) {
  std::string kept;
  kept.reserve(text.size());
  bool afterShutdown = false;
  // Tracked apart from `kept`, which is still empty after a blank first line: "\nA" must come back
  // as "\nA", not "A".
  bool first = true;
  for (const auto line : Text::lines(text)) {
    if (skips(line, afterShutdown, mixed)) continue;
    if (!first) kept += '\n';
    kept += line;
    first = false;
  }
  return kept;
}

}  // namespace kelmar::diagnostics
