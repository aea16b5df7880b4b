#pragma once
// Pure text operations on a Steam launch-option string (an app's LaunchOptions in
// localconfig.vdf): ensure and remove arguments, find conflicting ones and restore
// earlier values. Tokens keep their exact text, so what an operation does not touch is
// written back as the user typed it; only the spacing between tokens is normalised.
// Nothing here fails.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelmar::recipes::SteamLaunchOptions {

struct Argument {
  std::string flag;
  std::optional<std::string> value;
  bool operator==(const Argument&) const = default;
};

// One token of a launch-option string: its text as written and its value with the
// double quotes taken out. There is no escape character.
struct Token {
  std::string raw;
  std::string value;
  bool operator==(const Token&) const = default;
};

// Splits at whitespace outside double quotes; characters are user-perceived characters.
std::vector<Token> tokenize(std::string_view text);

// Groups a flat list (a flag followed by its value) into arguments: a switch ("-...")
// starts an argument, a non-switch is the value of an argument still waiting for one,
// else an argument of its own.
std::vector<Argument> parse(const std::vector<std::string>& list);

// Removes every occurrence of each argument of `remove` (with the token after it when
// the argument has a value), then ensures each of `ensure` at the end. Absent when the
// result is empty.
std::optional<std::string> applying(const std::optional<std::string>& current, const std::vector<std::string>& ensure,
                                    const std::vector<std::string>& remove);

// The arguments of all lists, each flag (ignoring case) once, the first one kept.
std::vector<std::string> merged(const std::vector<std::vector<std::string>>& lists);

// The members of `list` (in its order, repeats kept) that occur, ignoring case, among
// the tokens of `current`.
std::vector<std::string> conflicts(const std::optional<std::string>& current, const std::vector<std::string>& list);

// The arguments of `list` as they stood in `earlier`: the flag as the list spells it,
// the value the earlier string had.
std::vector<std::string> restoring(const std::vector<std::string>& list, const std::optional<std::string>& earlier);

// A flag matches a token when the token's value equals it under Unicode
// case-insensitive comparison.
bool matches(const Token& token, std::string_view flag);

}  // namespace kelmar::recipes::SteamLaunchOptions
