// Every text the sources look up must be in all 20 string tables, and each table must
// be one the loader reads the way its authors meant.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <unicode/unistr.h>

#include "localization/KelmarLanguagePreference.h"
#include "localization/PluralCategories.h"
#include "localization/PrintfFormat.h"

namespace kelmar::localization {
namespace {
namespace fs = std::filesystem;

// Reads the bytes unchanged, with no newline translation. A file that can't be opened gives an
// empty string, which loadTables() then reports as not valid JSON.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// ---- C++ source scanning ---------------------------------------------------------

struct Token {
  // Numbers and character literals come out as `other`, so neither can be taken for part of a key.
  enum class Kind { identifier, literal, punctuation, other } kind;
  std::string text;  // a literal's decoded value
  // The line the token starts on, counted from 1. A literal that spans lines keeps its first one.
  int line = 0;
};

// The cast matters: std::isalnum is undefined for negative values, and the bytes of UTF-8 text are
// negative where char is signed.
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string utf8(uint32_t cp) {
  std::string out;
  icu::UnicodeString(static_cast<UChar32>(cp)).toUTF8String(out);
  return out;
}

// Returns -1 for anything but a hex digit, which the escape readers use as their signal to stop.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads an ordinary literal whose opening quote is at `i`; leaves `i` after it.
std::string readQuoted(std::string_view s, size_t& i, int& line) {
  // The opening character is also the closing one, so the same code reads "..." and '...', and a
  // quote of the other kind inside is plain text.
  char quote = s[i++];
  std::string out;
  while (i < s.size() && s[i] != quote) {
    char c = s[i++];
    // The newline is consumed and counted here, so tokenize() doesn't count it a second time.
    // Stopping keeps a stray apostrophe, say in an #error line, from swallowing the code of the
    // following lines.
    if (c == '\n') {  // unterminated: stop at the line's end
      ++line;
      return out;
    }
    // A backslash that is the very last character of the source has nothing to escape and is kept
    // as it is.
    if (c != '\\' || i >= s.size()) {
      out += c;
      continue;
    }
    char e = s[i++];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case '\n': ++line; break;  // line continuation
      // Takes as many hex digits as follow, as C++ does, and keeps the low eight bits as one raw
      // byte: \xC3 adds the byte C3, not the UTF-8 form of a code point.
      case 'x': {
        uint32_t v = 0;
        while (i < s.size() && hexValue(s[i]) >= 0) v = v * 16 + static_cast<uint32_t>(hexValue(s[i++]));
        out += static_cast<char>(v & 0xFF);
        break;
      }
      case 'u':
      case 'U': {
        size_t digits = e == 'u' ? 4 : 8;
        uint32_t v = 0;
        for (size_t k = 0; k < digits && i < s.size() && hexValue(s[i]) >= 0; ++k) {
          v = v * 16 + static_cast<uint32_t>(hexValue(s[i++]));
        }
        out += utf8(v);
        break;
      }
      default:
        // An octal escape has up to three digits, the one already read and two more: \101 goes 1,
        // 8, 65 and adds "A".
        if (e >= '0' && e <= '7') {
          uint32_t v = static_cast<uint32_t>(e - '0');
          for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k) v = v * 8 + static_cast<uint32_t>(s[i++] - '0');
          out += static_cast<char>(v & 0xFF);
        } else {
          out += e;  // \" \' \\ \?
        }
    }
  }
  // Steps over the closing quote. At the end of the source there is none, and `i` stays in range.
  if (i < s.size()) ++i;
  while (i < s.size() && isIdentifierChar(s[i])) ++i;  // a user-defined suffix ("..."sv)
  return out;
}

// Reads R"delim(...)delim" whose quote is at `i`.
std::string readRaw(std::string_view s, size_t& i, int& line) {
  // With no "(" anywhere after the quote this can't be a raw literal; the rest of the source is
  // given up, which also ends the loop in tokenize().
  size_t open = s.find('(', i);
  if (open == std::string_view::npos) {
    i = s.size();
    return {};
  }
  // The delimiter is what stands between the quote and "(". For R"SRC( that is three characters,
  // so the text runs to the first )SRC" and a plain )" inside it ends nothing.
  std::string closing = ")" + std::string(s.substr(i + 1, open - i - 1)) + "\"";
  size_t close = s.find(closing, open + 1);
  // Without its closing mark the literal takes the rest of the source. `close + closing.size()`
  // would then lie past the end, hence the std::min below.
  if (close == std::string_view::npos) close = s.size();
  std::string out(s.substr(open + 1, close - open - 1));
  line += static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  i = std::min(s.size(), close + closing.size());
  while (i < s.size() && isIdentifierChar(s[i])) ++i;
  return out;
}

// Turns source text into a flat token list, dropping white space and comments. The order of the
// branches matters: comments are tried before punctuation, or "/" would become a token and the
// commented code would be scanned. Each branch moves `i` forward, so the loop ends on malformed
// source too.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> tokens;
  int line = 1;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      // An unclosed comment runs to the end of the source. Its newlines are counted so that later
      // tokens keep their right lines.
      size_t end = s.find("*/", i + 2);
      end = end == std::string_view::npos ? s.size() : end + 2;
      line += static_cast<int>(std::count(s.begin() + static_cast<long>(i), s.begin() + static_cast<long>(end), '\n'));
      i = end;
    } else if (c == '"') {
      // Saved before the call because readQuoted() may advance `line` over a continuation.
      int at = line;
      tokens.push_back({Token::Kind::literal, readQuoted(s, i, line), at});
    } else if (c == '\'') {
      int at = line;
      // Read for its effect on `i` alone. Without this the quote inside '"' would open a string
      // and shift every literal after it.
      readQuoted(s, i, line);
      tokens.push_back({Token::Kind::other, {}, at});
    } else if (isIdentifierChar(c)) {
      size_t start = i;
      // In a number, "." and the digit separator belong to the word. Otherwise the apostrophe in
      // 1'000 would open a character literal and hide the rest of that line, including a lookup
      // after it.
      bool number = std::isdigit(static_cast<unsigned char>(c));
      while (i < s.size() && (isIdentifierChar(s[i]) || (number && (s[i] == '.' || s[i] == '\'')))) ++i;
      std::string word(s.substr(start, i - start));
      // A prefix such as u8 or R counts as one just when the quote follows directly; elsewhere the
      // same word is an ordinary identifier.
      bool quoteNext = i < s.size() && (s[i] == '"' || s[i] == '\'');
      if (!number && quoteNext && (word == "R" || word == "LR" || word == "uR" || word == "UR" || word == "u8R") &&
          s[i] == '"') {
        int at = line;
        tokens.push_back({Token::Kind::literal, readRaw(s, i, line), at});
      } else if (!number && quoteNext && (word == "L" || word == "u" || word == "U" || word == "u8")) {
        // A prefixed character literal such as L'x' goes through the same reader but becomes
        // `other`, so scanKeys() won't join it to a key.
        int at = line;
        bool isString = s[i] == '"';
        std::string text = readQuoted(s, i, line);
        tokens.push_back({isString ? Token::Kind::literal : Token::Kind::other, text, at});
      } else {
        tokens.push_back({number ? Token::Kind::other : Token::Kind::identifier, word, line});
      }
    } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
      // Kept as one token so that scanKeys() can match a qualified name in fixed steps: name,
      // "::", name.
      tokens.push_back({Token::Kind::punctuation, "::", line});
      i += 2;
    } else {
      tokens.push_back({Token::Kind::punctuation, std::string(1, c), line});
      ++i;
    }
  }
  return tokens;
}

struct KeyUse {
  std::string key;
  std::string function;  // "tr" or "format"
  std::string where;     // file:line
};

// Calls of L10n::tr / L10n::format whose first argument is a literal (adjacent
// literals joined, as the compiler joins them).
std::vector<KeyUse> scanKeys(std::string_view source, const std::string& file) {
  std::vector<KeyUse> uses;
  auto tokens = tokenize(source);
  // False for an index past the end, so the checks below need no bounds tests of their own.
  auto is = [&](size_t k, Token::Kind kind, std::string_view text) {
    return k < tokens.size() && tokens[k].kind == kind && tokens[k].text == text;
  };
  // The shortest match needs five tokens: L10n, "::", the function, "(" and one more. Matching
  // starts at L10n itself, so a namespace written before it makes no difference, and other::tr is
  // passed over.
  for (size_t k = 0; k + 4 < tokens.size(); ++k) {
    if (!is(k, Token::Kind::identifier, "L10n") || !is(k + 1, Token::Kind::punctuation, "::")) continue;
    const auto& name = tokens[k + 2];
    if (name.kind != Token::Kind::identifier || (name.text != "tr" && name.text != "format")) continue;
    if (!is(k + 3, Token::Kind::punctuation, "(")) continue;
    size_t j = k + 4;
    std::string key;
    while (j < tokens.size() && tokens[j].kind == Token::Kind::literal) key += tokens[j++].text;
    // No literal came first, as in L10n::tr(variable): the key is known at run time alone and
    // can't be checked here.
    if (j == k + 4) continue;
    // The literal must be the whole argument. In L10n::tr("Not" + suffix) a "+" follows, and "Not"
    // alone would be reported as a missing key that nothing looks up.
    if (!is(j, Token::Kind::punctuation, ",") && !is(j, Token::Kind::punctuation, ")")) continue;
    uses.push_back({key, name.text, file + ":" + std::to_string(tokens[k].line)});
  }
  return uses;
}

const fs::path& sourceRoot() {
  static const fs::path root = kelmar::testing::sourceDir();
  return root;
}

std::vector<KeyUse> scanSourceTree() {
  std::vector<KeyUse> uses;
  fs::path src = sourceRoot() / "src";
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    if (!entry.is_regular_file()) continue;
    auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h") continue;
    std::string text = readAll(entry.path());
    // A cheap test that spares most of the work: a text without these letters can't yield the
    // identifier scanKeys() looks for.
    if (text.find("L10n") == std::string::npos) continue;
    // Paths relative to the root keep the messages the same on every machine.
    auto found = scanKeys(text, fs::relative(entry.path(), sourceRoot()).string());
    uses.insert(uses.end(), found.begin(), found.end());
  }
  return uses;
}

// ---- string tables ---------------------------------------------------------------

struct Tables {
  // A text given by plural forms appears here as its "other" form.
  std::map<std::string, std::map<std::string, std::string>> byLanguage;
  // language -> key -> category -> form
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> plurals;
  // Collected instead of failing at once, so one run shows them all. The test that every table is
  // well formed is the one that asserts this is empty; the others work with whatever was loaded.
  std::vector<std::string> problems;
};

// Merges all .json files of a language's folder into one map, much as the program sees them. A
// faulty file or entry is noted in `problems` and skipped, so the rest still loads.
Tables loadTables() {
  Tables tables;
  fs::path l10n = sourceRoot() / "resources" / "l10n";
  for (const auto& language : KelmarLanguagePreference::supportedLanguages()) {
    fs::path folder = l10n / (language.id + ".lproj");
    // Made before the folder is checked: a language without a folder still has an entry, an empty
    // one, and the other tests then find its keys missing.
    auto& merged = tables.byLanguage[language.id];
    std::map<std::string, std::string> origin;
    if (!fs::is_directory(folder)) {
      tables.problems.push_back(folder.string() + ": language folder missing");
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    // A directory is listed in no set order. Sorting fixes which file counts as the first to give
    // a key, and so the wording of the messages.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::string name = fs::relative(file, sourceRoot()).string();
      std::set<std::string> seen;
      // Duplicates have to be caught while parsing, since the finished object holds one value per
      // key and shows no trace of the other. Depth 1 means the keys of the table itself; "one" or
      // "other" inside an entry lies deeper and may recur from entry to entry.
      auto noteDuplicates = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string() &&
            !seen.insert(parsed.get<std::string>()).second) {
          tables.problems.push_back(name + ": key \"" + parsed.get<std::string>() + "\" appears twice");
        }
        // True tells the parser to keep the element; false would drop it from the document.
        return true;
      };
      // The last argument turns exceptions off, so damaged text comes back as a discarded value
      // that the next check can report by file name.
      auto doc = nlohmann::json::parse(readAll(file), noteDuplicates, false);
      if (doc.is_discarded()) {
        tables.problems.push_back(name + ": not valid JSON");
        continue;
      }
      if (!doc.is_object()) {
        tables.problems.push_back(name + ": not a JSON object");
        continue;
      }
      for (auto& [key, value] : doc.items()) {
        if (value.is_object()) {
          auto& forms = tables.plurals[language.id][key];
          for (auto& [category, form] : value.items()) {
            if (!form.is_string() || form.get<std::string>().empty()) {
              tables.problems.push_back(name + ": the \"" + category + "\" form of \"" + key + "\" is not a text");
              continue;
            }
            forms[category] = form.get<std::string>();
          }
          // "other" is the form that stands for the whole entry in `byLanguage`. Without it the
          // key is left out there and counts as missing from this language.
          if (!forms.count("other")) {
            tables.problems.push_back(name + ": the plural forms of \"" + key + "\" have no \"other\"");
            continue;
          }
        } else if (!value.is_string()) {
          tables.problems.push_back(name + ": the value of \"" + key + "\" is neither a text nor plural forms");
          continue;
        }
        // For {"one": "%d run", "other": "%d runs"} this is "%d runs"; a plain entry is its own
        // text.
        std::string text = value.is_object() ? tables.plurals[language.id][key]["other"] : value.get<std::string>();
        if (text.empty()) tables.problems.push_back(name + ": the translation of \"" + key + "\" is empty");
        // emplace() leaves an existing entry alone, so `it` points at the earlier file's text. The
        // same key in two files is accepted while the texts agree.
        auto [it, inserted] = merged.emplace(key, text);
        if (!inserted && it->second != text) {
          tables.problems.push_back(name + ": \"" + key + "\" differs from its translation in " + origin[key]);
        }
        // Keeps the first file's name too, matching the text that stayed in `merged`.
        origin.emplace(key, name);
      }
    }
  }
  return tables;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += "  " + line + "\n";
  return out;
}

// ---- tests -------------------------------------------------------------------------

TEST(L10nKeyScan, ReadsTheLiteralFormsOfAKey) {
  const char* source = R"SRC(
    auto a = L10n::tr("Plain");
    auto b = kelmar::L10n::format("Joined "
                                  "across lines: %@", {name});
    auto c = L10n::tr("Say \"hi\"\tnow\\");
    auto d = L10n::tr(R"(Raw "text")");
    auto e = L10n :: format ( /* why */ "Spaced %ld" , {n});
    // L10n::tr("In a line comment")
    /* L10n::tr("In a block comment") */
    auto f = L10n::tr(variable);
    auto g = L10n::tr("Not" + suffix);
    auto h = "L10n::tr(\"Inside a literal\")";
    auto i = L10n::tr(u8"caf\u00e9");
    auto j = 1'000; auto k = L10n::tr("After a digit separator");
    auto l = other::tr("Someone else's tr");
  )SRC";
  auto uses = scanKeys(source, "x.cpp");
  // Function and place are packed into one string so that a whole list compares in one step and a
  // failure prints readably.
  std::vector<std::pair<std::string, std::string>> found;
  for (const auto& use : uses) found.emplace_back(use.key, use.function + "@" + use.where);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Plain", "tr@x.cpp:2"},
      {"Joined across lines: %@", "format@x.cpp:3"},
      {"Say \"hi\"\tnow\\", "tr@x.cpp:5"},
      {"Raw \"text\"", "tr@x.cpp:6"},
      {"Spaced %ld", "format@x.cpp:7"},
      {"caf\xC3\xA9", "tr@x.cpp:13"},
      {"After a digit separator", "tr@x.cpp:14"},
  };
  EXPECT_EQ(found, expected);
}

TEST(L10nTables, EveryTableIsAFlatObjectOfTextsOrPluralForms) {
  auto tables = loadTables();
  EXPECT_TRUE(tables.problems.empty()) << "String table problems:\n" << joined(tables.problems);
}

// A table's "[words](target)" links: their targets in order, and the text with each
// link reduced to its words.
struct Links {
  // A target may be empty: "[a]()" still counts as a link.
  std::vector<std::string> targets;
  std::string plain;
};

// A link is "[", words without "]", "](", a target without ")" or white space, ")"; each
// found from the end of the one before, at the first "[" that starts one. Scanned by
// hand: std::regex took most of the table tests' time.
Links linksIn(const std::string& text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  Links out;
  // Where the text not yet copied to `plain` begins, which is just after the last link found.
  size_t last = 0;
  for (size_t open = text.find('[', last); open != std::string::npos; open = text.find('[', open + 1)) {
    const size_t close = text.find(']', open + 1);
    if (close == std::string::npos) break;  // no later "[" has a "]" after it either
    // Not a link, so the search moves to the next "[" while `last` stays put and the skipped text
    // is copied later. In "[x] [b](c)" the first bracket is passed over, and `plain` becomes "[x]
    // b" with the target "c".
    if (close + 1 >= text.size() || text[close + 1] != '(') continue;
    size_t end = close + 2;
    while (end < text.size() && text[end] != ')' && !space(text[end])) ++end;
    if (end >= text.size() || text[end] != ')') continue;
    // For "By [Terms](p)." `open` is 3, `close` 9 and `end` 12: "By " and "Terms" are added, the
    // target is the one character at 11, and `last` becomes 13, from where the final "." is copied
    // after the loop.
    out.plain += text.substr(last, open - last) + text.substr(open + 1, close - open - 1);
    out.targets.push_back(text.substr(close + 2, end - close - 2));
    last = end + 1;
    open = end;  // the next search starts after this link
  }
  out.plain += text.substr(last);
  return out;
}

TEST(L10nTables, EnglishMapsEveryKeyToItself) {
  auto tables = loadTables();
  std::vector<std::string> wrong;
  // English may mark links in its own words; the words stay the key's.
  for (const auto& [key, text] : tables.byLanguage["en"]) {
    // Both sides are reduced, so a link marked in the key, in the text or in both makes no
    // difference, while a changed word does.
    if (linksIn(key).plain != linksIn(text).plain) wrong.push_back("\"" + key + "\" -> \"" + text + "\"");
  }
  EXPECT_TRUE(wrong.empty()) << "English entries that differ from their key:\n" << joined(wrong);
}

TEST(L10nTables, EveryTableMarksTheSameLinksAsTheOthers) {
  // These two check linksIn() itself first, as the comparison below would pass on any tables if it
  // found no links.
  EXPECT_EQ(linksIn("By [Terms](kelmar-legal:terms) and [Privacy](kelmar-legal:privacy).").targets,
            (std::vector<std::string>{"kelmar-legal:terms", "kelmar-legal:privacy"}));
  EXPECT_EQ(linksIn("By [Terms](kelmar-legal:terms) and [Privacy](p) now.").plain, "By Terms and Privacy now.");
  auto tables = loadTables();
  // A key's links, in any language, lead where they lead in every other (order aside:
  // a translation may name them the other way round).
  std::map<std::string, std::map<std::multiset<std::string>, std::vector<std::string>>> byKey;
  for (const auto& language : KelmarLanguagePreference::supportedLanguages()) {
    for (const auto& [key, text] : tables.byLanguage[language.id]) {
      // The multiset drops the order but keeps repeats, so naming one target twice differs from
      // naming it once. A text without links falls under the empty set and is set against those
      // that have some.
      auto targets = linksIn(text).targets;
      byKey[key][std::multiset<std::string>(targets.begin(), targets.end())].push_back(language.id);
    }
  }
  std::vector<std::string> wrong;
  for (const auto& [key, groups] : byKey) {
    // One group means that all tables holding this key agree. A table without the key joins no
    // group, so it isn't reported here.
    if (groups.size() < 2) continue;
    std::string line = "\"" + key + "\":";
    for (const auto& [targets, languages] : groups) {
      line += " {";
      for (const auto& t : targets) line += " " + t;
      line += " } in";
      for (const auto& id : languages) line += " " + id;
      line += ";";
    }
    wrong.push_back(line);
  }
  EXPECT_TRUE(wrong.empty()) << "Keys whose links differ between the tables:\n" << joined(wrong);
}

TEST(L10nTables, EveryKeyInTheSourcesIsInEveryTable) {
  auto uses = scanSourceTree();
  auto tables = loadTables();
  // The scan must see the tree; the picker's own text is always there.
  ASSERT_TRUE(std::any_of(uses.begin(), uses.end(), [](const KeyUse& u) { return u.key == "Use system language"; }));
  std::vector<std::string> missing;
  std::set<std::string> reported;
  for (const auto& use : uses) {
    std::vector<std::string> languages;
    for (const auto& language : KelmarLanguagePreference::supportedLanguages()) {
      if (!tables.byLanguage[language.id].count(use.key)) languages.push_back(language.id);
    }
    // The key is marked as reported after the check that something is missing, and a key used in
    // many places is listed once, at the first use found.
    if (languages.empty() || !reported.insert(use.key).second) continue;
    std::string list;
    for (const auto& id : languages) list += (list.empty() ? "" : ", ") + id;
    missing.push_back(use.where + ": \"" + use.key + "\" missing from " + list);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " key(s) missing from the string tables:\n" << joined(missing);
}

TEST(L10nTables, TranslationsTakeTheSameArgumentsAsTheirKey) {
  auto uses = scanSourceTree();
  auto tables = loadTables();
  // tr() shows its text as it is, so a '%' in a key used only that way is no placeholder.
  std::set<std::string> formatted, plainOnly;
  for (const auto& use : uses) (use.function == "format" ? formatted : plainOnly).insert(use.key);
  // A key used both ways is treated as formatted, since its placeholders are filled in at least
  // one place.
  for (const auto& key : formatted) plainOnly.erase(key);

  std::vector<std::string> wrong;
  for (const auto& [language, table] : tables.byLanguage) {
    for (const auto& [key, text] : table) {
      // Keys in the tables that the scan didn't find aren't in this set, so they are compared as
      // well.
      if (plainOnly.count(key)) continue;
      if (placeholderSignature(key) != placeholderSignature(text)) {
        wrong.push_back(language + ": \"" + key + "\" -> \"" + text + "\"");
      }
    }
    // `byLanguage` holds the "other" form alone, so the remaining forms are checked here. The []
    // may add an empty entry to `plurals`, which is harmless because the loop runs over the other
    // map.
    for (const auto& [key, forms] : tables.plurals[language]) {
      for (const auto& [category, form] : forms) {
        if (placeholderSignature(key) != placeholderSignature(form)) {
          wrong.push_back(language + ": \"" + key + "\" (" + category + ") -> \"" + form + "\"");
        }
      }
    }
  }
  EXPECT_TRUE(wrong.empty()) << "Translations whose placeholders differ from their key's:\n" << joined(wrong);
}

// Numbers that count nothing the words must agree with: a unit symbol, a step's number,
// a clock.
const std::set<std::string> kUncountedNumbers = {"%d KB", "Step %d", "Setup \u00b7 step %d of %d", "Resend in %d:%02d"};

TEST(L10nTables, CountedTextsHaveEveryPluralFormOfEachLanguage) {
  auto tables = loadTables();
  std::vector<std::string> wrong;
  // In English every counted text names its forms; a text with two counts is two texts.
  for (const auto& [key, text] : tables.byLanguage["en"]) {
    bool counts = false;
    for (const auto& placeholder : placeholderSignature(key)) {
      const char conversion = placeholder.back();
      // The last character of a placeholder is its conversion: "%ld" ends in "d" and counts, "%@"
      // doesn't.
      counts = counts || conversion == 'd' || conversion == 'i' || conversion == 'u';
    }
    if (counts && !kUncountedNumbers.count(key) && !tables.plurals["en"].count(key)) {
      wrong.push_back("en: \"" + key + "\" counts but has no plural forms");
    }
  }
  // A text with forms in any table has them in every table, for exactly the categories
  // of that language's rules.
  std::set<std::string> counted;
  for (const auto& [language, byKey] : tables.plurals) {
    // The union over all languages: forms given in a single table are enough to require them in
    // the rest.
    for (const auto& entry : byKey) counted.insert(entry.first);
  }
  for (const auto& language : KelmarLanguagePreference::supportedLanguages()) {
    UErrorCode status = U_ZERO_ERROR;
    const auto categories = pluralCategories(icu::Locale::forLanguageTag(language.id, status));
    const std::set<std::string> expected(categories.begin(), categories.end());
    for (const auto& key : counted) {
      if (!tables.byLanguage[language.id].count(key)) continue;  // reported as missing elsewhere
      // A language that gives plain text for a counted key has no entry here. `given` then stays
      // empty and the key is reported with "{ }".
      auto found = tables.plurals[language.id].find(key);
      std::set<std::string> given;
      if (found != tables.plurals[language.id].end()) {
        for (const auto& form : found->second) given.insert(form.first);
      }
      // Compared both ways: a category the language needs but lacks is an error, and so is one its
      // rules don't use, such as "few" in English.
      if (given == expected) continue;
      std::string line = language.id + ": \"" + key + "\" gives {";
      for (const auto& c : given) line += " " + c;
      line += " }, the language's rules name {";
      for (const auto& c : expected) line += " " + c;
      wrong.push_back(line + " }");
    }
  }
  EXPECT_TRUE(wrong.empty()) << "Counted texts without their plural forms:\n" << joined(wrong);
}

// The interface names this platform's desktop, keys and machine, not the ones of the
// platform the design was drawn for. The sentence about Apple Rosetta describes that
// component and its installer, and stays.
TEST(L10nTables, TextsNameThisPlatformsDesktopAndKeys) {
  auto tables = loadTables();
  // Whole phrases, matched with their case as substrings of the English key.
  const char* otherPlatform[] = {"\u2318",         "Show in Finder", "the Dock",     "Match macOS",   "macOS language",
                                 "M-series Mac",   "restart your Mac", "this Mac",   "This Mac",      "your Mac",
                                 "Your Mac",       "every Mac",      "macOS update", "macOS may",     "Finder sidebar"};
  std::vector<std::string> wrong;
  for (const auto& [key, text] : tables.byLanguage["en"]) {
    for (const char* words : otherPlatform) {
      if (key.find(words) != std::string::npos) wrong.push_back("\"" + key + "\" says \"" + words + "\"");
    }
  }
  // Each table says it in its own words too: no translation keeps the other platform's
  // machine, desktop or file browser after its English text moved on.
  const char* otherNames[] = {"Mac", "macOS", "Finder", "\u8bbf\u8fbe"};
  // "Mac" doesn't match inside "macOS", because the case differs, so both are listed. The
  // exception is decided by the key, which makes it hold for the translated sentence in each
  // language.
  for (const auto& language : KelmarLanguagePreference::supportedLanguages()) {
    for (const auto& [key, text] : tables.byLanguage[language.id]) {
      if (key.find("Apple Rosetta") != std::string::npos) continue;
      for (const char* name : otherNames) {
        if (text.find(name) != std::string::npos) {
          wrong.push_back(language.id + ": \"" + key + "\" is \"" + text + "\"");
        }
      }
    }
  }
  EXPECT_TRUE(wrong.empty()) << "Texts in the other platform's words:\n" << joined(wrong);
}

}  // namespace
}  // namespace kelmar::localization
