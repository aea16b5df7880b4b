// Qt Quick's Text reads a string that looks like markup as styled text unless its
// textFormat says otherwise: an outside name holding <img src=...> would be fetched
// and drawn, a log line's <a href=...> drawn as a link. This check reads every QML file
// of the application and fails on a text item whose text is not a literal of ours and
// that names no format (itself or through the component it is), and on a styled format
// outside the files allowed one, each with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Files that may draw styled text, each with its reason. Every string they style is
// one of ours: a translation table's text with its markup, never outside data.
const std::map<std::string, std::string>& styledTextAllowed() {
  static const std::map<std::string, std::string> files = {
      {"src/ui/signin/AuthLegalText.qml", "the legal line's links, written by us in the string tables"},
      {"src/ui/signin/AuthNotSeeingItBox.qml", "bold spans of a translated sentence; the e-mail goes in escaped"},
      {"src/ui/signin/EmailConfirmationPanel.qml", "bold spans of a translated sentence; the e-mail goes in escaped"},
      {"src/ui/signin/ForgotPasswordPanel.qml", "bold spans of a translated sentence; the e-mail goes in escaped"},
      {"src/ui/signin/ResetPasswordPanel.qml", "bold spans of a translated sentence"},
      {"src/ui/home/GatewayCard.qml", "the translated guide sentence with its bold keywords"},
      {"src/ui/diagnostics/DiagnosticsLogSlot.qml", "log lines escaped in C++ with only our highlight spans added"},
      {"src/ui/settings/ReleaseNotesMarkdownView.qml",
       "release notes made into styled text in C++: only our bold, italic, strike, code and link tags"},
  };
  return files;
}

// Types that draw a string with a format of their own.
const std::set<std::string>& textTypes() {
  static const std::set<std::string> types = {"Text", "Label", "TextEdit", "TextArea"};
  return types;
}

// One QML object as the check needs it.
struct QmlObject {
  std::string type;
  int line = 0;
  int textLine = 0;
  std::optional<std::string> text;        // the text binding's expression
  std::optional<std::string> textFormat;  // the textFormat binding's expression
};

struct QmlFile {
  std::vector<QmlObject> objects;
  std::string rootType;
  std::optional<std::string> rootFormat;
  // Inline components: name -> base type, and the base object's format.
  std::map<std::string, QmlObject> components;
};

// A small reader of QML's object syntax: objects, their property bindings (with the
// expression's text), inline components, JavaScript blocks skipped whole.
class QmlReader {
 public:
  explicit QmlReader(std::string source) : s_(std::move(source)) {}

  QmlFile read() {
    QmlFile file;
    file_ = &file;
    while (true) {
      skipSpace(true);
      if (at_ >= s_.size()) break;
      if (startsWord("import") || startsWord("pragma")) {
        skipLine();
        continue;
      }
      const auto head = readQualifiedName();
      if (head.empty()) {
        ++at_;
        continue;
      }
      skipSpace(true);
      if (peek() == '{') {
        const int index = readObject(head);
        if (file.rootType.empty()) {
          file.rootType = head;
          file.rootFormat = file.objects[static_cast<size_t>(index)].textFormat;
        }
      }
    }
    return file;
  }

 private:
  char peek(size_t ahead = 0) const { return at_ + ahead < s_.size() ? s_[at_ + ahead] : '\0'; }
  int lineAt(size_t position) const {
    return 1 + static_cast<int>(std::count(s_.begin(), s_.begin() + static_cast<long>(position), '\n'));
  }
  bool isIdent(char c) const { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
  bool startsWord(const char* word) const {
    const size_t n = std::char_traits<char>::length(word);
    return s_.compare(at_, n, word) == 0 && !isIdent(peek(n));
  }
  void skipLine() {
    while (at_ < s_.size() && s_[at_] != '\n') ++at_;
  }
  // Spaces and comments; line ends too when `newlines`.
  void skipSpace(bool newlines) {
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == ' ' || c == '\t' || c == '\r' || (newlines && c == '\n')) {
        ++at_;
      } else if (c == '/' && peek(1) == '/') {
        skipLine();
      } else if (c == '/' && peek(1) == '*') {
        const auto end = s_.find("*/", at_ + 2);
        at_ = end == std::string::npos ? s_.size() : end + 2;
      } else {
        break;
      }
    }
  }
  std::string readQualifiedName() {
    const size_t start = at_;
    while (at_ < s_.size() && (isIdent(s_[at_]) || s_[at_] == '.')) ++at_;
    return s_.substr(start, at_ - start);
  }
  void skipString() {
    const char quote = s_[at_++];
    while (at_ < s_.size() && s_[at_] != quote) {
      if (s_[at_] == '\\') ++at_;
      ++at_;
    }
    ++at_;
  }
  // From an opening bracket to past its match, strings and comments skipped.
  void skipBalanced() {
    int depth = 0;
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '"' || c == '\'' || c == '`') {
        skipString();
        continue;
      }
      if (c == '/' && (peek(1) == '/' || peek(1) == '*')) {
        skipSpace(false);
        continue;
      }
      ++at_;
      if (c == '{' || c == '(' || c == '[') ++depth;
      if (c == '}' || c == ')' || c == ']') {
        if (--depth == 0) return;
      }
    }
  }
  static bool endsWithOperator(const std::string& text) {
    const auto last = text.find_last_not_of(" \t\r");
    if (last == std::string::npos) return true;
    return std::string("+-*/%?:&|=<>!,(").find(text[last]) != std::string::npos;
  }
  // The next line begins with an operator that carries the expression on.
  bool nextLineContinues() const {
    size_t i = at_ + 1;
    while (i < s_.size() && (s_[i] == ' ' || s_[i] == '\t' || s_[i] == '\r' || s_[i] == '\n')) ++i;
    if (i >= s_.size()) return false;
    const char c = s_[i];
    if (c == '/' && i + 1 < s_.size() && (s_[i + 1] == '/' || s_[i + 1] == '*')) return false;
    return std::string("?:+-*/%&|.").find(c) != std::string::npos;
  }
  // A binding's expression up to its end: a line end (or ';') outside brackets where
  // the expression is complete.
  std::string readExpression() {
    const size_t start = at_;
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == '"' || c == '\'' || c == '`') {
        skipString();
      } else if (c == '{' || c == '(' || c == '[') {
        skipBalanced();
      } else if (c == '/' && (peek(1) == '/' || peek(1) == '*')) {
        const size_t before = at_;
        skipSpace(false);
        s_.replace(before, at_ - before, at_ - before, ' ');
      } else if (c == ';' || c == '}') {
        break;
      } else if (c == '\n') {
        if (!endsWithOperator(s_.substr(start, at_ - start)) && !nextLineContinues()) break;
        ++at_;
      } else {
        ++at_;
      }
    }
    std::string text = s_.substr(start, at_ - start);
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  }
  bool looksLikeObjectStart() {
    const size_t save = at_;
    const std::string name = readQualifiedName();
    skipSpace(true);
    const bool object = !name.empty() && std::isupper(static_cast<unsigned char>(name.substr(name.rfind('.') + 1)[0])) &&
                        peek() == '{';
    at_ = save;
    return object;
  }
  // The object whose type was just read; `at_` is at its '{'. Returns its index.
  int readObject(const std::string& type) {
    const int index = static_cast<int>(file_->objects.size());
    file_->objects.push_back({type, lineAt(at_), 0, std::nullopt, std::nullopt});
    ++at_;  // '{'
    while (true) {
      skipSpace(true);
      if (at_ >= s_.size()) break;
      const char c = peek();
      if (c == '}') {
        ++at_;
        break;
      }
      if (c == ';' || c == ',') {
        ++at_;
        continue;
      }
      if (startsWord("function")) {
        while (at_ < s_.size() && s_[at_] != '{') ++at_;
        skipBalanced();
        continue;
      }
      if (startsWord("signal")) {
        while (at_ < s_.size() && s_[at_] != '\n' && s_[at_] != ';') {
          if (s_[at_] == '(') {
            skipBalanced();
          } else {
            ++at_;
          }
        }
        continue;
      }
      if (startsWord("enum")) {
        while (at_ < s_.size() && s_[at_] != '{') ++at_;
        skipBalanced();
        continue;
      }
      if (startsWord("component")) {
        at_ += 9;
        skipSpace(false);
        const std::string name = readQualifiedName();
        skipSpace(false);
        if (peek() == ':') ++at_;
        skipSpace(false);
        const std::string base = readQualifiedName();
        skipSpace(true);
        if (peek() == '{') {
          const int baseIndex = readObject(base);
          file_->components[name] = file_->objects[static_cast<size_t>(baseIndex)];
        }
        continue;
      }
      // A member: "name: value", "a.b: value", "property T name: value", "Type { }",
      // "Type on prop { }".
      std::vector<std::string> words;
      while (true) {
        skipSpace(false);
        const std::string word = readQualifiedName();
        if (word.empty()) break;
        words.push_back(word);
        skipSpace(false);
        if (peek() == '<') {  // list<Item>
          while (at_ < s_.size() && s_[at_] != '>') ++at_;
          ++at_;
        }
      }
      skipSpace(false);
      if (words.empty()) {
        ++at_;
        continue;
      }
      if (peek() == '{') {
        readObject(words.front());
        continue;
      }
      if (peek() != ':') {  // a declaration without a value
        skipLine();
        continue;
      }
      ++at_;  // ':'
      skipSpace(false);
      const std::string property = words.back();
      const int line = lineAt(at_);
      if (looksLikeObjectStart()) {
        const std::string childType = readQualifiedName();
        skipSpace(true);
        readObject(childType);
        continue;
      }
      if (peek() == '[') {
        const size_t save = at_;
        ++at_;
        skipSpace(true);
        if (looksLikeObjectStart()) {
          while (at_ < s_.size()) {
            skipSpace(true);
            if (peek() == ']') {
              ++at_;
              break;
            }
            if (peek() == ',') {
              ++at_;
              continue;
            }
            if (!looksLikeObjectStart()) {
              ++at_;
              continue;
            }
            const std::string childType = readQualifiedName();
            skipSpace(true);
            readObject(childType);
          }
          continue;
        }
        at_ = save;
      }
      const std::string value = readExpression();
      auto& object = file_->objects[static_cast<size_t>(index)];
      if (words.size() == 1 && property == "text") {
        object.text = value;
        object.textLine = line;
      }
      if (words.size() == 1 && property == "textFormat") object.textFormat = value;
    }
    return index;
  }

  std::string s_;
  size_t at_ = 0;
  QmlFile* file_ = nullptr;
};

// A text of ours: string literals, or translation lookups of literals, joined by '+'.
bool isOurLiteral(const std::string& expression) {
  static const std::regex literal(
      R"(^\s*((("([^"\\]|\\.)*")|('([^'\\]|\\.)*')|([A-Za-z_.]*\b(tr|qsTr)\(\s*("([^"\\]|\\.)*"|'([^'\\]|\\.)*')\s*\)))\s*(\+\s*|$))+$)");
  return expression.empty() || std::regex_match(expression, literal);
}

bool isPlain(const std::string& format) {
  return format == "Text.PlainText" || format == "TextEdit.PlainText";
}

// The text components the application defines (a file's name, or an inline component)
// that are a text type underneath, with the format their root names.
struct TextComponent {
  std::optional<std::string> format;
};

using Components = std::map<std::string, TextComponent>;

Components textComponents(const std::map<std::string, QmlFile>& files) {
  Components components;
  // A component built on another one is resolved once that one is known.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [path, file] : files) {
      const std::string name = fs::path(path).stem().string();
      if (components.contains(name) || file.rootType.empty()) continue;
      if (textTypes().contains(file.rootType)) {
        components[name] = {file.rootFormat};
        grew = true;
      } else if (auto base = components.find(file.rootType); base != components.end()) {
        components[name] = {file.rootFormat ? file.rootFormat : base->second.format};
        grew = true;
      }
    }
  }
  return components;
}

// Every fault in the QML files under `root`, as "path:line: why", paths relative to
// `base`.
std::vector<std::string> textFormatFaults(const fs::path& base, const fs::path& root) {
  std::map<std::string, QmlFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".qml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    files[entry.path().lexically_relative(base).generic_string()] = QmlReader(text.str()).read();
  }
  const Components components = textComponents(files);
  std::vector<std::string> faults;
  for (const auto& [path, file] : files) {
    Components known = components;
    for (const auto& [name, baseObject] : file.components) {
      if (textTypes().contains(baseObject.type)) {
        known[name] = {baseObject.textFormat};
      } else if (auto found = components.find(baseObject.type); found != components.end()) {
        known[name] = {baseObject.textFormat ? baseObject.textFormat : found->second.format};
      }
    }
    const bool styledAllowed = styledTextAllowed().contains(path);
    for (const auto& object : file.objects) {
      const bool textType = textTypes().contains(object.type);
      const auto component = known.find(object.type);
      if (!textType && component == known.end()) continue;
      const std::string where = path + ":" + std::to_string(object.line) + ": " + object.type;
      if (object.textFormat && !isPlain(*object.textFormat) && !styledAllowed) {
        faults.push_back(where + " draws " + *object.textFormat + " outside the allowed files");
      }
      if (!object.text || isOurLiteral(*object.text) || object.textFormat) continue;
      if (!textType && component->second.format) continue;
      faults.push_back(path + ":" + std::to_string(object.textLine) + ": " + object.type + " shows \"" + *object.text +
                       "\" with no textFormat");
    }
  }
  std::sort(faults.begin(), faults.end());
  return faults;
}

TEST(QmlTextFormats, EveryTextOfOutsideDataNamesItsFormat) {
  const fs::path source = kelmar::testing::sourceDir();
  ASSERT_TRUE(fs::is_directory(source / "src")) << source;
  const auto faults = textFormatFaults(source, source / "src");
  std::ostringstream list;
  for (const auto& line : faults) list << "\n  " << line;
  EXPECT_TRUE(faults.empty()) << "say textFormat: Text.PlainText (or use a design text component that does), or "
                                 "add the file to the styled-text allow-list with its reason:"
                              << list.str();
  for (const auto& [file, reason] : styledTextAllowed()) {
    EXPECT_FALSE(reason.empty()) << file;
    EXPECT_TRUE(fs::is_regular_file(source / file)) << file << " is allowed but gone";
  }
}

TEST(QmlTextFormats, TheCheckFindsEachUnformattedText) {
  kelmar::testing::TempDir temp;
  // Components of the table's tree: one plain text component, one that names no format.
  kelmar::testing::writeFile(temp / "src/PlainLine.qml",
                             "import QtQuick\nText {\n    textFormat: Text.PlainText\n    elide: Text.ElideRight\n}\n");
  kelmar::testing::writeFile(temp / "src/BareLine.qml", "import QtQuick\nText {\n    color: \"red\"\n}\n");
  kelmar::testing::writeFile(temp / "src/DerivedLine.qml", "import QtQuick\nPlainLine {\n    font.bold: true\n}\n");
  const struct {
    const char* body;
    size_t faults;
  } rows[] = {
      {"Text { text: model.name }", 1},
      {"Text {\n    text: model.name\n    textFormat: Text.PlainText\n}", 0},
      {"Text {\n    textFormat: Text.PlainText\n    text: row.title\n}", 0},
      {"Text { text: \"Steam\" }", 0},
      {"Text { text: KelmarStyle.tr(\"Open Library\") }", 0},
      {"Text { text: KelmarStyle.tr(\"Games\") + \" \" + KelmarStyle.tr('Found') }", 0},
      {"Text { text: KelmarStyle.tr(row.title) }", 1},
      {"Text { text: KelmarStyle.format(\"Launch %@\", game.name) }", 1},
      {"Label { text: modelData }", 1},
      {"TextEdit { text: log.line }", 1},
      {"Item {\n    Column {\n        Text {\n            text: card.path\n        }\n    }\n}", 1},
      {"Item {\n    Text {\n        text: card.ready\n              ? card.name\n              : \"-\"\n"
       "        color: \"red\"\n    }\n}",
       1},
      {"Item {\n    Text {\n        text: card.ready\n              ? card.name\n              : \"-\"\n"
       "        textFormat: Text.PlainText\n    }\n}",
       0},
      {"Item {\n    Text {\n        text: {\n            if (a) return a.name\n            return \"\"\n        }\n"
       "    }\n}",
       1},
      {"ListView { delegate: Text { text: modelData.name } }", 1},
      {"Item { data: [ Text { text: title }, Rectangle {} ] }", 1},
      {"Item {\n    // Text { text: model.name }\n    /* Text { text: x } */\n}", 0},
      {"Item {\n    function f() { var t = { text: model.name }; return t }\n    Rectangle { }\n}", 0},
      {"Item {\n    property string text: model.name\n}", 0},
      {"Text {\n    text: model.name\n    textFormat: Text.RichText\n}", 1},
      {"Text {\n    text: \"<b>ours</b>\"\n    textFormat: Text.StyledText\n}", 1},
      {"PlainLine { text: model.name }", 0},
      {"DerivedLine { text: model.name }", 0},
      {"BareLine { text: model.name }", 1},
      {"Item {\n    component Line: Text { textFormat: Text.PlainText }\n    Line { text: model.name }\n}", 0},
      {"Item {\n    component Line: Text { color: \"red\" }\n    Line { text: model.name }\n}", 1},
      {"Item {\n    Behavior on opacity { NumberAnimation { duration: 100 } }\n    Text { text: model.name }\n}", 1},
      {"Item {\n    signal picked(string name)\n    Text { text: \"a:b { c }\" }\n}", 0},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const fs::path file = temp / "src" / ("Row" + std::to_string(i) + ".qml");
    kelmar::testing::writeFile(file, std::string("import QtQuick\n\n") + rows[i].body + "\n");
    const auto faults = textFormatFaults(temp.path(), temp / "src");
    std::ostringstream list;
    for (const auto& line : faults) list << "\n  " << line;
    EXPECT_EQ(faults.size(), rows[i].faults) << rows[i].body << list.str();
    fs::remove(file);
  }
}

}  // namespace
