#include "recipes/SteamLaunchOptions.h"

#include <set>

#include "base/Text.h"
#include "recipes/SteamTextCharacters.h"

namespace kelmar::recipes::SteamLaunchOptions {

namespace {

bool isSwitch(std::string_view text) { return !text.empty() && text.front() == '-'; }

void removeAll(const Argument& argument, std::vector<Token>& tokens) {
  for (std::size_t i = 0; i < tokens.size();) {
    if (!matches(tokens[i], argument.flag)) {
      ++i;
      continue;
    }
    const bool takesValue = argument.value && i + 1 < tokens.size() && !isSwitch(tokens[i + 1].value);
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(i), tokens.begin() + static_cast<std::ptrdiff_t>(i + (takesValue ? 2 : 1)));
  }
}

// An added token reads back as one token with the same value: bare when it holds no
// whitespace and no double quote, else quoted (a value restored from the user's own
// quoted text may hold spaces).
Token addedToken(const std::string& value) {
  bool plain = !value.empty();
  SteamTextCharacters::Clusters characters(value);
  for (std::size_t p = 0; p < value.size() && plain;) {
    const std::size_t next = characters.next(p);
    const std::string_view c = std::string_view(value).substr(p, next - p);
    if (c == "\"" || SteamTextCharacters::isWhitespace(c)) plain = false;
    p = next;
  }
  if (plain || value.find('"') != std::string::npos) return {value, value};
  return {"\"" + value + "\"", value};
}

void ensureOne(const Argument& argument, std::vector<Token>& tokens) {
  if (argument.value) {
    removeAll(argument, tokens);
    tokens.push_back(addedToken(argument.flag));
    tokens.push_back(addedToken(*argument.value));
    return;
  }
  for (const auto& token : tokens)
    if (matches(token, argument.flag)) return;
  tokens.push_back(addedToken(argument.flag));
}

// Unicode space separators, tab, line feed, vertical tab, form feed, carriage return
// and next line, from both ends.
std::string trimmedLineBreaks(std::string_view text) {
  const auto isTrimmed = [](char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x20 || c == 0xA0 ||
           c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
  };
  const auto decode = [&](std::size_t at, std::size_t& length) -> char32_t {
    const auto b = static_cast<unsigned char>(text[at]);
    length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (at + length > text.size()) return 0xFFFD;
    char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    return c;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 1;
    if (!isTrimmed(decode(start, length))) break;
    start += length;
  }
  std::size_t end = text.size();
  while (end > start) {
    std::size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    std::size_t length = 1;
    if (!isTrimmed(decode(back, length)) || back + length != end) break;
    end = back;
  }
  return std::string(text.substr(start, end - start));
}

}  // namespace

bool matches(const Token& token, std::string_view flag) { return SteamTextCharacters::equalIgnoringCase(token.value, flag); }

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  if (text.empty()) return tokens;
  SteamTextCharacters::Clusters characters(text);
  std::size_t position = 0;
  while (true) {
    while (position < text.size()) {
      const std::size_t next = characters.next(position);
      if (!SteamTextCharacters::isWhitespace(text.substr(position, next - position))) break;
      position = next;
    }
    if (position >= text.size()) return tokens;
    const std::size_t start = position;
    bool inQuotes = false;
    Token token;
    while (position < text.size()) {
      const std::size_t next = characters.next(position);
      const std::string_view c = text.substr(position, next - position);
      if (c == "\"") {
        inQuotes = !inQuotes;
      } else if (!inQuotes && SteamTextCharacters::isWhitespace(c)) {
        break;
      } else {
        token.value.append(c);
      }
      position = next;
    }
    token.raw = std::string(text.substr(start, position - start));
    tokens.push_back(std::move(token));
  }
}

std::vector<Argument> parse(const std::vector<std::string>& list) {
  std::vector<Argument> arguments;
  for (const auto& text : list) {
    if (!isSwitch(text) && !arguments.empty() && !arguments.back().value) {
      arguments.back().value = text;
    } else {
      arguments.push_back({text, std::nullopt});
    }
  }
  return arguments;
}

namespace {

// Whether a token ends inside a quote it opened, so that text placed after it would read
// back as part of it. Asked of the tokenizer itself, which reads characters as the user
// sees them: a quote followed by a combining mark is one character and no quote.
bool leavesQuoteOpen(const std::string& raw) { return tokenize(raw + " x").size() == 1; }

}  // namespace

std::optional<std::string> applying(const std::optional<std::string>& current, const std::vector<std::string>& ensure,
                                    const std::vector<std::string>& remove) {
  auto tokens = tokenize(current.value_or(""));
  for (const auto& argument : parse(remove)) removeAll(argument, tokens);
  for (const auto& argument : parse(ensure)) ensureOne(argument, tokens);
  std::string joined;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i) joined.push_back(' ');
    joined += tokens[i].raw;
    // A quote the user left open takes the rest of the string: with tokens behind it,
    // the arguments added at the end would read back as part of that token and never
    // take effect. Closing it where it ends keeps its value and the added arguments. A
    // last character that joins what follows it (a prepended mark such as U+0600) would
    // take the closing quote into itself: a space after it takes that place.
    if (i + 1 < tokens.size() && leavesQuoteOpen(tokens[i].raw))
      joined += leavesQuoteOpen(tokens[i].raw + "\"") ? " \"" : "\"";
  }
  std::string result = trimmedLineBreaks(joined);
  if (result.empty()) return std::nullopt;
  return result;
}

std::vector<std::string> merged(const std::vector<std::vector<std::string>>& lists) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& list : lists) {
    for (const auto& argument : parse(list)) {
      if (!seen.insert(Text::lowercased(argument.flag)).second) continue;
      out.push_back(argument.flag);
      if (argument.value) out.push_back(*argument.value);
    }
  }
  return out;
}

std::vector<std::string> conflicts(const std::optional<std::string>& current, const std::vector<std::string>& list) {
  std::set<std::string> values;
  for (const auto& token : tokenize(current.value_or(""))) values.insert(Text::lowercased(token.value));
  std::vector<std::string> out;
  for (const auto& text : list)
    if (values.count(Text::lowercased(text))) out.push_back(text);
  return out;
}

std::vector<std::string> restoring(const std::vector<std::string>& list, const std::optional<std::string>& earlier) {
  const auto tokens = tokenize(earlier.value_or(""));
  std::vector<std::string> out;
  for (const auto& argument : parse(list)) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (!matches(tokens[i], argument.flag)) continue;
      out.push_back(argument.flag);
      if (argument.value && i + 1 < tokens.size() && !isSwitch(tokens[i + 1].value)) out.push_back(tokens[i + 1].value);
      break;
    }
  }
  return out;
}

}  // namespace kelmar::recipes::SteamLaunchOptions
