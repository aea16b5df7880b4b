#pragma once
// The text redactor of the diagnostics: removes personal and secret data from text
// before it enters evidence, a package or an upload. A small immutable value built on
// the spot from the user's home folder path and login name; every replacement is
// counted per rule; JSON is walked so that values under credential, account and
// identifier keys are replaced whole.
#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::diagnostics {

// Replacements made, per rule name ("home_path", "email", ...); rules that replaced
// nothing are absent.
struct DiagnosticsRedactionSummary {
  std::map<std::string, std::int64_t> replacements;
  std::int64_t totalReplacementCount() const;
  bool operator==(const DiagnosticsRedactionSummary&) const = default;
};

// {"replacements":{"<rule>":<count>,...}}, the package's "redaction.json".
nlohmann::json encode(const DiagnosticsRedactionSummary& summary);
// Requires "replacements", an object of integers; throws Json::DecodingError.
DiagnosticsRedactionSummary decodeRedactionSummary(const nlohmann::json& json);

struct DiagnosticsRedactionResult {
  std::string text;
  DiagnosticsRedactionSummary summary;
  bool operator==(const DiagnosticsRedactionResult&) const = default;
};

// One of the text rules that is a fixed expression (all but the home folder, the
// credential-like pass and the login name), in the engine's syntax.
struct DiagnosticsRedactionExpression {
  std::string rule;
  std::string pattern;
  std::string replacement;  // "$1" is the first group; everything else is literal
  bool caseInsensitive = false;  // compiled with the option, beyond any (?i) in the pattern
};

class DiagnosticsRedactor {
 public:
  // Each may be empty; the rules that need one are then skipped.
  DiagnosticsRedactor(std::string homeDirectory, std::string username, std::string hostName = {})
      : homeDirectory_(std::move(homeDirectory)), username_(std::move(username)), hostName_(std::move(hostName)) {}

  // The one maker every caller uses: this user's home folder and login name, and this
  // machine's host name.
  static DiagnosticsRedactor forCurrentUser();
  // The machine's host name; empty when it cannot be read or names no machine
  // ("localhost").
  static std::string currentHostName();

  // The ordered text rules over UTF-8 text (ill-formed bytes read as U+FFFD). Never
  // throws.
  DiagnosticsRedactionResult redact(std::string_view text) const;

  // One JSON document (written back pretty-printed) or JSON Lines (compact, one per
  // line), keys sorted and "/" unescaped. Text that is neither becomes the fixed
  // document {"redactionError":"invalid_structured_input"}. Never throws.
  DiagnosticsRedactionResult redactJSON(std::string_view text) const;

  // Every Steam ID64 in a package path replaced by "redacted-account"; nothing counted.
  static std::string redactingSteamIDs(std::string_view path);

  // The login name in a package file name replaced by "user", as the package builder's
  // redaction of a log's display name leaves it once made a file name ("<user>" loses its
  // brackets there); nothing counted.
  std::string redactingLoginName(std::string_view name) const;

  // The login name as the last text rule finds it (no letter, digit or "_" touching it);
  // absent for an empty name.
  static std::optional<std::string> loginNameExpression(const std::string& username);
  // The host name as the rule after the login name's finds it (the same bounds), in any
  // case; absent for a name of fewer than three characters.
  static std::optional<std::string> hostNameExpression(const std::string& hostName);

  // The fixed expressions in the order the text rules apply them (so a comparison can
  // run the very same expressions elsewhere).
  static std::vector<DiagnosticsRedactionExpression> fixedExpressions();

  const std::string& homeDirectory() const { return homeDirectory_; }
  const std::string& username() const { return username_; }
  const std::string& hostName() const { return hostName_; }

 private:
  std::string homeDirectory_;
  std::string username_;
  std::string hostName_;
};

}  // namespace kelmar::diagnostics
