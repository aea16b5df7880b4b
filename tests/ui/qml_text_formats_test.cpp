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
  // Keys are paths relative to the source folder with forward slashes, the same form
  // textFormatFaults gives its files, so scanFile can look a path up directly. A key written
  // another way would match nothing.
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
  // TextArea is also in placeholderTypes: its text can be made plain through textFormat, but its
  // placeholder is judged separately.
  static const std::set<std::string> types = {"Text", "Label", "TextEdit", "TextArea"};
  return types;
}

// A property binding: its name as written ("text", "ToolTip.text", "label.text") and
// its expression ("{object}" for an object value).
struct QmlBinding {
  // Only the part after the last word is kept when a member has several words, but a dotted name
  // is one word and stays whole.
  std::string name;
  std::string value;
  // The line where the value begins, counted from 1.
  int line = 0;
};

// One QML object as the check needs it.
struct QmlObject {
  // As written in the file, import qualifier included, so "T.Label" stays "T.Label" until baseName
  // strips it.
  std::string type;
  // The line of the opening brace.
  int line = 0;
  int textLine = 0;
  std::optional<std::string> text;        // the text binding's expression
  std::optional<std::string> textFormat;  // the textFormat binding's expression
  // An index into QmlFile::objects, or -1 for an object at the top level. An index stays good
  // while the vector grows, which a pointer would not.
  int parent = -1;
  std::string id;
  std::string onProperty;  // "Binding on text { }"
  std::vector<QmlBinding> bindings;
  std::map<std::string, std::string> aliases;  // property alias name -> target
  // Names from "property" declarations, with or without a value, aliases included. scanFile hands
  // a string on to a file's users only through a name in the root's set.
  std::set<std::string> declared;              // properties the object declares
  // Each entry holds the body as text and its starting line, so that a match inside it can be
  // turned back into a line of the file.
  std::vector<QmlBinding> scripts;             // functions and signal handlers
  // Matches the name exactly as written. A declaration such as "property string text: x" is not
  // among the bindings, so it does not count as a set text.
  bool has(const std::string& name) const {
    return std::any_of(bindings.begin(), bindings.end(), [&](const QmlBinding& b) { return b.name == name; });
  }
  // Gives the first binding of that name, or nullopt when there is none. The result is source
  // text: a string value still has its quotes.
  std::optional<std::string> value(const std::string& name) const {
    for (const auto& b : bindings) {
      if (b.name == name) return b.value;
    }
    return std::nullopt;
  }
};

// What the reader gets from one source text. An object is stored before its children, so the first
// entry is the file's root and a parent's index is lower than its children's.
struct QmlFile {
  std::vector<QmlObject> objects;
  // Empty when no object was found; textComponents then passes the file over.
  std::string rootType;
  std::optional<std::string> rootFormat;
  // Inline components: name -> base type, and the base object's format.
  std::map<std::string, QmlObject> components;
};

// A small reader of QML's object syntax: objects, their property bindings (with the
// expression's text), inline components, JavaScript blocks skipped whole.
class QmlReader {
 public:
  // The reader takes its own copy because readExpression overwrites comments in it.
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
        // Anything that is not a name is stepped over one character at a time, so the loop always
        // moves on.
        ++at_;
        continue;
      }
      skipSpace(true);
      if (peek() == '{') {
        const int index = readObject(head, -1);
        // The first object at the top level counts as the root; a later one is still stored but
        // does not replace it.
        if (file.rootType.empty()) {
          file.rootType = head;
          file.rootFormat = file.objects[static_cast<size_t>(index)].textFormat;
        }
      }
    }
    return file;
  }

 private:
  // Past the end it gives '\0', which equals none of the characters the reader looks for, so
  // callers can look ahead without a bounds check.
  char peek(size_t ahead = 0) const { return at_ + ahead < s_.size() ? s_[at_ + ahead] : '\0'; }
  // Counts line breaks from the start of the text on each call, so a position on the first line
  // gives 1.
  int lineAt(size_t position) const {
    return 1 + static_cast<int>(std::count(s_.begin(), s_.begin() + static_cast<long>(position), '\n'));
  }
  // The cast matters for bytes above 127, as in UTF-8 text: isalnum is undefined for a negative
  // char.
  bool isIdent(char c) const { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
  // Matches a whole word only: with the cursor on "signalStrength", "signal" does not match
  // because an identifier character follows.
  bool startsWord(const char* word) const {
    const size_t n = std::char_traits<char>::length(word);
    return s_.compare(at_, n, word) == 0 && !isIdent(peek(n));
  }
  // Stops on the line break and leaves it there, because a caller such as readExpression must
  // still see it to know that the expression may end.
  void skipLine() {
    while (at_ < s_.size() && s_[at_] != '\n') ++at_;
  }
  // Spaces and comments; line ends too when `newlines`.
  void skipSpace(bool newlines) {
    // With `newlines` false the cursor rests on the line break, which separates members in QML. A
    // block comment is skipped whole even when it spans lines, and an unclosed one runs to the end
    // of the text.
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
  // Dots are part of the name, so "font.bold" comes back as one word. On any other character it
  // returns an empty string and does not move, which callers take as the sign to stop.
  std::string readQualifiedName() {
    const size_t start = at_;
    while (at_ < s_.size() && (isIdent(s_[at_]) || s_[at_] == '.')) ++at_;
    return s_.substr(start, at_ - start);
  }
  // Expects the cursor on the opening quote. With no closing quote the cursor can end beyond the
  // text, so callers compare it with the size by < or >=, not by equality.
  void skipString() {
    const char quote = s_[at_++];
    while (at_ < s_.size() && s_[at_] != quote) {
      // A backslash takes the next character with it, so an escaped quote does not close the
      // string.
      if (s_[at_] == '\\') ++at_;
      ++at_;
    }
    ++at_;
  }
  // From an opening bracket to past its match, strings and comments skipped.
  void skipBalanced() {
    // One counter serves all three kinds of bracket. For "(a[1])" it goes 1, 2, 1, 0 and the
    // cursor stops just after the last ')'. An unclosed bracket runs to the end of the text.
    int depth = 0;
    while (at_ < s_.size()) {
      const char c = s_[at_];
      // Strings go first: a brace inside one, as in "a:b { c }", must not change the depth.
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
    // An empty text counts as unfinished, so a value that starts on the line below its colon is
    // still read.
    const auto last = text.find_last_not_of(" \t\r");
    if (last == std::string::npos) return true;
    return std::string("+-*/%?:&|=<>!,(").find(text[last]) != std::string::npos;
  }
  // The next line begins with an operator that carries the expression on.
  bool nextLineContinues() const {
    // Starts after the line break the cursor is on and passes over blank lines too.
    size_t i = at_ + 1;
    while (i < s_.size() && (s_[i] == ' ' || s_[i] == '\t' || s_[i] == '\r' || s_[i] == '\n')) ++i;
    if (i >= s_.size()) return false;
    const char c = s_[i];
    // A '/' may be a division that carries on, or the start of a comment, which does not.
    if (c == '/' && i + 1 < s_.size() && (s_[i + 1] == '/' || s_[i + 1] == '*')) return false;
    return std::string("?:+-*/%&|.").find(c) != std::string::npos;
  }
  // A binding's expression up to its end: a line end (or ';') outside brackets where
  // the expression is complete.
  std::string readExpression() {
    // Strings and bracketed parts are taken whole, so a ';', a '}' or a line break inside them
    // does not end the value. The cursor stops on the ending character without taking it: in "Text
    // { text: "Steam" }" the '}' is left for readObject, which needs it to close the object.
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
        // The comment is overwritten with as many spaces, so `start` and the cursor stay valid. In
        // "a + // note" the last visible character then is '+', and endsWithOperator sees that the
        // next line belongs to the expression.
        s_.replace(before, at_ - before, at_ - before, ' ');
      } else if (c == ';' || c == '}') {
        break;
      } else if (c == '\n') {
        // Both sides of the break are asked. In "card.ready", then "? card.name", then ": "-"" the
        // lines end in no operator, but the next ones begin with '?' and ':', so all three lines
        // become one value.
        if (!endsWithOperator(s_.substr(start, at_ - start)) && !nextLineContinues()) break;
        ++at_;
      } else {
        ++at_;
      }
    }
    std::string text = s_.substr(start, at_ - start);
    // The outer spaces are cut because later checks compare whole values, such as "Text.PlainText"
    // or an id.
    const auto first = text.find_first_not_of(" \t\r\n");
    const auto last = text.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  }
  bool looksLikeObjectStart() {
    // A pure look-ahead: the cursor is put back before returning, whatever the answer.
    const size_t save = at_;
    const std::string name = readQualifiedName();
    skipSpace(true);
    // The last part of the name must begin with a capital and a '{' must follow. "T.Switch {" is
    // an object, while "Text.PlainText" followed by a line break and '}' is a value, and a '{'
    // with no name before it is a JavaScript block.
    const bool object = !name.empty() && std::isupper(static_cast<unsigned char>(name.substr(name.rfind('.') + 1)[0])) &&
                        peek() == '{';
    at_ = save;
    return object;
  }
  // The object whose type was just read; `at_` is at its '{'. Returns its index.
  int readObject(const std::string& type, int parent, const std::string& onProperty = {}) {
    // The object is reached through this index each time, never through a reference kept across a
    // nested readObject call: each child is appended to the same vector and may move the elements.
    const int index = static_cast<int>(file_->objects.size());
    file_->objects.push_back({type, lineAt(at_), 0, std::nullopt, std::nullopt});
    file_->objects.back().parent = parent;
    file_->objects.back().onProperty = onProperty;
    ++at_;  // '{'
    while (true) {
      skipSpace(true);
      // A file that ends inside an object closes it silently; what was read up to there is kept.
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
        const int line = lineAt(at_);
        while (at_ < s_.size() && s_[at_] != '{') ++at_;
        const size_t start = at_;
        skipBalanced();
        // The body is kept with its braces. It is not read as members, so "text: model.name" in a
        // JavaScript object literal makes no binding, but scanFile still searches it for
        // assignments.
        file_->objects[static_cast<size_t>(index)].scripts.push_back({"function", s_.substr(start, at_ - start), line});
        continue;
      }
      if (startsWord("signal")) {
        while (at_ < s_.size() && s_[at_] != '\n' && s_[at_] != ';') {
          // The parameter list is skipped by its brackets, so it may run over several lines.
          if (s_[at_] == '(') {
            skipBalanced();
          } else {
            ++at_;
          }
        }
        continue;
      }
      // Without this case "enum Mode { A, B }" would look like a type with a brace after it and be
      // stored as an object.
      if (startsWord("enum")) {
        while (at_ < s_.size() && s_[at_] != '{') ++at_;
        skipBalanced();
        continue;
      }
      if (startsWord("component")) {
        // The length of "component", which startsWord has checked but not consumed.
        at_ += 9;
        skipSpace(false);
        const std::string name = readQualifiedName();
        skipSpace(false);
        if (peek() == ':') ++at_;
        skipSpace(false);
        const std::string base = readQualifiedName();
        skipSpace(true);
        if (peek() == '{') {
          // The component's object also stays in `objects` as a child of this one, so its own
          // bindings are checked where they are written.
          const int baseIndex = readObject(base, index);
          // Copied only after the object has been read to its end, so that its bindings and format
          // are in the copy.
          file_->components[name] = file_->objects[static_cast<size_t>(baseIndex)];
        }
        continue;
      }
      // A member: "name: value", "a.b: value", "property T name: value", "Type { }",
      // "Type on prop { }".
      std::vector<std::string> words;
      // Collects the words of one line up to the first character that cannot be in a name.
      // "property alias title" gives three words, "text" gives one, and "Behavior on opacity"
      // gives three with "on" in the middle.
      while (true) {
        skipSpace(false);
        const std::string word = readQualifiedName();
        if (word.empty()) break;
        words.push_back(word);
        skipSpace(false);
        // A type argument is dropped, so "property list<Item> items" gives property, list, items
        // and the last word is still the name.
        if (peek() == '<') {  // list<Item>
          while (at_ < s_.size() && s_[at_] != '>') ++at_;
          ++at_;
        }
      }
      skipSpace(false);
      if (words.empty()) {
        // Steps over a character that starts no member, so the loop cannot stand still.
        ++at_;
        continue;
      }
      if (peek() == '{') {
        // For "Binding on text {" the third word, text, names the parent's property that the new
        // object acts on. An ordinary child gets an empty string.
        readObject(words.front(), index, words.size() == 3 && words[1] == "on" ? words[2] : std::string());
        continue;
      }
      // The word is searched for anywhere, because modifiers such as "required" or "readonly" may
      // stand before it.
      auto declaresProperty = [&] {
        return std::find(words.begin(), words.end(), "property") != words.end();
      };
      if (peek() != ':') {  // a declaration without a value
        // "required property string name" has no colon, yet its name must be known: a root's text
        // may show it.
        if (declaresProperty()) file_->objects[static_cast<size_t>(index)].declared.insert(words.back());
        skipLine();
        continue;
      }
      ++at_;  // ':'
      skipSpace(false);
      const std::string property = words.back();
      const int line = lineAt(at_);
      if (declaresProperty()) file_->objects[static_cast<size_t>(index)].declared.insert(property);
      if (looksLikeObjectStart()) {
        // The placeholder lets has("contentItem") and has("delegate") answer yes. The object
        // itself is read next as a child, and its own text is checked there.
        if (words.size() == 1) file_->objects[static_cast<size_t>(index)].bindings.push_back({property, "{object}", line});
        const std::string childType = readQualifiedName();
        skipSpace(true);
        readObject(childType, index);
        continue;
      }
      if (peek() == '[') {
        const size_t save = at_;
        ++at_;
        skipSpace(true);
        // A list of objects becomes children and leaves no binding. Another list is rewound below
        // and read as an expression, so a model such as ["One", "Two"] keeps its leading '[',
        // which the ComboBox check in scanFile looks for.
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
              // Moves past anything in the list that does not begin an object, until the next one
              // or the ']'.
              ++at_;
              continue;
            }
            const std::string childType = readQualifiedName();
            skipSpace(true);
            readObject(childType, index);
          }
          continue;
        }
        at_ = save;
      }
      const std::string value = readExpression();
      // A reference is fine here, since nothing is appended to `objects` before the last use.
      auto& object = file_->objects[static_cast<size_t>(index)];
      // "property alias title: label.text" is stored as title -> label.text.
      if (words.size() >= 2 && words[words.size() - 2] == "alias") object.aliases[property] = value;
      // One word means that an existing property is set. With more words the member declares a
      // property, so "property string text: model.name" is not taken for a text that is drawn.
      if (words.size() == 1) {
        object.bindings.push_back({property, value, line});
        if (property == "id") object.id = value;
        // Only the part after the last dot is tested, so "Component.onCompleted" counts as a
        // handler. The capital after "on" keeps out names such as "online", and the size test
        // protects the access to handler[2].
        const std::string handler = property.substr(property.rfind('.') + 1);
        if (handler.size() > 2 && handler.starts_with("on") && std::isupper(static_cast<unsigned char>(handler[2]))) {
          object.scripts.push_back({property, value, line});
        }
      }
      if (words.size() == 1 && property == "text") {
        object.text = value;
        object.textLine = line;
      }
      if (words.size() == 1 && property == "textFormat") object.textFormat = value;
    }
    return index;
  }

  std::string s_;
  // The cursor. It moves forward through the text; the look-aheads that move it put it back.
  size_t at_ = 0;
  // The result being filled; set by read() and null before that.
  QmlFile* file_ = nullptr;
};

// A text of ours: string literals, or translation lookups of literals, joined by '+'.
bool isOurLiteral(const std::string& expression) {
  // Each term must be a quoted string or a tr or qsTr call with a single quoted argument, so
  // KelmarStyle.tr("Games") + " " + KelmarStyle.tr('Found') passes as three terms.
  // KelmarStyle.tr(row.title) does not, since the looked-up string may come from outside.
  static const std::regex literal(
      R"(^\s*((("([^"\\]|\\.)*")|('([^'\\]|\\.)*')|([A-Za-z_.]*\b(tr|qsTr)\(\s*("([^"\\]|\\.)*"|'([^'\\]|\\.)*')\s*\)))\s*(\+\s*|$))+$)");
  // An empty expression counts as ours, as it shows nothing.
  if (expression.empty() || std::regex_match(expression, literal)) return true;
  // A choice between two of ours: "cond ? "a" : "b"".
  static const std::regex choice(R"(^[^"'?:]*\?((?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^"'])*):((?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^"'])*)$)");
  // Both branches must pass as literals on their own. The condition may hold no quote, '?' or ':',
  // so a choice nested in another, or a condition that compares with a string, is not recognised
  // and the text then needs a format like any other.
  std::smatch match;
  return std::regex_match(expression, match, choice) && std::regex_match(match[1].str(), literal) &&
         std::regex_match(match[2].str(), literal);
}

bool isPlain(const std::string& format) {
  // Only these two spellings count. A format computed by an expression is not plain here, even if
  // one of its results would be.
  return format == "Text.PlainText" || format == "TextEdit.PlainText";
}

// A type's own name without its import qualifier ("T.Label" is a Label).
std::string baseName(const std::string& type) { return type.substr(type.rfind('.') + 1); }

// Controls that draw their text through a content item of the style's (an IconLabel, a
// CheckLabel), which reads markup; they draw it plain only through a content item of ours.
const std::set<std::string>& contentTextTypes() {
  // These have no textFormat of their own to set, so the check looks for a contentItem instead.
  static const std::set<std::string> types = {
      "Button",         "ItemDelegate", "MenuItem",     "CheckBox",   "RadioButton", "Switch",
      "TabButton",      "RoundButton",  "ToolButton",   "DelayButton", "MenuBarItem", "CheckDelegate",
      "SwitchDelegate", "RadioDelegate", "SwipeDelegate", "ToolTip"};
  return types;
}

// Types whose placeholder is a styled text the control makes itself.
const std::set<std::string>& placeholderTypes() {
  // No format on the control is accepted for the placeholder: an outside string there is a fault
  // even with TextEdit.PlainText, as the TextAreaPlaceholder row shows.
  static const std::set<std::string> types = {"TextField", "TextArea"};
  return types;
}

// What a type (one of Qt's, a file of ours or an inline component) does with a string
// set on it.
struct TextComponent {
  // Empty for a component whose root draws no string itself, such as an Item; it can still have
  // forwarded properties.
  std::string kind;                       // the Qt type underneath
  // Whatever format is named, plain or styled. A styled one is reported where it is written, so
  // the component's users need not be checked for it again.
  std::optional<std::string> format;      // textFormat its root names
  bool ownContentItem = false;            // its root sets contentItem
  std::set<std::string> forwarded;        // its properties that reach an unformatted text
};

using Components = std::map<std::string, TextComponent>;

// ComboBox stands apart because its strings come through its model rather than a text property.
bool drawsText(const std::string& kind) {
  return textTypes().contains(kind) || contentTextTypes().contains(kind) || placeholderTypes().contains(kind) ||
         kind == "ComboBox";
}

// Looks for the name as written, then without its qualifier, and only then among Qt's types, so a
// component of the application wins over a Qt type of the same name. An empty result means that
// the check follows no string set on such an object.
std::optional<TextComponent> componentOf(const Components& known, const std::string& type) {
  const std::string name = baseName(type);
  if (auto found = known.find(type); found != known.end()) return found->second;
  if (auto found = known.find(name); found != known.end()) return found->second;
  if (drawsText(name)) return TextComponent{name, std::nullopt, false, {}};
  return std::nullopt;
}

TextComponent rootComponent(const TextComponent& base, const QmlObject& root) {
  TextComponent made = base;
  // Handed-on properties are not taken over here, because each caller decides: textComponents puts
  // the base's set back and adds the file's own.
  made.forwarded.clear();
  // The root's format replaces the base's; a root that names none keeps what the base had.
  if (root.textFormat) made.format = root.textFormat;
  if (root.has("contentItem")) made.ownContentItem = true;
  return made;
}

// A file's faults, and the properties of its root that carry an outside string on to
// an unformatted text (the fault is then its users').
struct FileScan {
  std::vector<std::string> faults;
  std::set<std::string> forwarded;
};

// Judges one file against the known components. textComponents uses only `forwarded`, to learn
// what each component passes on; textFormatFaults runs it again with the finished set and uses
// only `faults`.
FileScan scanFile(const std::string& path, const QmlFile& file, const Components& components) {
  FileScan scan;
  // A copy, so that this file's inline components are not seen by other files. An inline name also
  // hides a component of the same name in here.
  Components known = components;
  for (const auto& [name, baseObject] : file.components) {
    if (auto base = componentOf(components, baseObject.type)) known[name] = rootComponent(*base, baseObject);
  }
  // If an id occurs twice in a file, the later object is the one found.
  std::map<std::string, int> ids;
  for (size_t i = 0; i < file.objects.size(); ++i) {
    if (!file.objects[i].id.empty()) ids[file.objects[i].id] = static_cast<int>(i);
  }
  const QmlObject* root = file.objects.empty() ? nullptr : &file.objects.front();
  const bool styledAllowed = styledTextAllowed().contains(path);
  auto byId = [&](const std::string& id) -> const QmlObject* {
    const auto found = ids.find(id);
    return found == ids.end() ? nullptr : &file.objects[static_cast<size_t>(found->second)];
  };
  // The root property an expression hands on as it is, or translated: "title",
  // "root.title", "KelmarStyle.tr(root.title)".
  auto forwardedName = [&](const std::string& value) -> std::optional<std::string> {
    static const std::regex plain(R"(^(?:([A-Za-z_]\w*)\.)?([A-Za-z_]\w*)$)");
    static const std::regex translated(R"(^[A-Za-z_.]*\btr\(\s*(?:([A-Za-z_]\w*)\.)?([A-Za-z_]\w*)\s*\)$)");
    std::smatch match;
    // In a file whose root has the id toggle and declares title, both "title" and
    // "KelmarStyle.tr(toggle.title)" give title. "game.title" gives nothing, as game is not the
    // root's id.
    if (!root || (!std::regex_match(value, match, plain) && !std::regex_match(value, match, translated))) {
      return std::nullopt;
    }
    if (match[1].matched && match[1].str() != root->id) return std::nullopt;
    // The name must be declared by this root. Otherwise the string is treated as coming from
    // elsewhere and reported here.
    if (!root->declared.contains(match[2].str())) return std::nullopt;
    return match[2].str();
  };
  auto fault = [&](int line, const std::string& why) { scan.faults.push_back(path + ":" + std::to_string(line) + ": " + why); };
  // A string set on `target`'s property: a fault unless ours or drawn plain.
  auto sink = [&](const QmlObject& target, const std::string& property, const std::string& value, int line,
                  const std::string& how) {
    // The order of the tests matters: a literal of ours passes anywhere, then the forwarded
    // properties are tried before the type's own, and last the question whether the fault belongs
    // to the file's users.
    if (isOurLiteral(value)) return;
    const auto component = componentOf(known, target.type);
    if (!component) return;
    const std::string kind = component->kind;
    std::string why;
    if (component->forwarded.contains(property)) {
      why = " hands it on to a text that names no format";
    } else if (property == "text" && textTypes().contains(kind)) {
      // Any format will do here, on the object or in its component. Whether a styled one is
      // permitted is a separate check on the object that names it.
      if (target.textFormat || component->format) return;
      why = " with no textFormat";
    } else if (property == "text" && contentTextTypes().contains(kind)) {
      // A contentItem is accepted without looking inside, because its text is an object of its own
      // and is checked as one.
      if (target.has("contentItem") || component->ownContentItem) return;
      why = " through the style's content item, which reads markup";
    } else if (property == "placeholderText" && placeholderTypes().contains(kind)) {
      why = " as a placeholder, which reads markup";
    } else {
      // Other properties, such as color, draw no string.
      return;
    }
    // Reached only by a string that would be a fault. If it is the root's own property, this file
    // cannot know what will be put there, so the name is recorded and the users are checked:
    // "TitledSwitch { title: game.name }" is then reported in the file that wrote it.
    if (auto name = forwardedName(value)) {
      scan.forwarded.insert(*name);
      return;
    }
    fault(line, target.type + " shows \"" + value + "\"" + how + why);
  };
  for (size_t i = 0; i < file.objects.size(); ++i) {
    const QmlObject& object = file.objects[i];
    const QmlObject* parent = object.parent < 0 ? nullptr : &file.objects[static_cast<size_t>(object.parent)];
    for (const auto& binding : object.bindings) {
      if (binding.name.starts_with("ToolTip.")) {
        // Reported even for a text of ours, since the tool tip is shared. The loop stops after the
        // first such binding, so ToolTip.text and ToolTip.visible on one object make one fault.
        fault(binding.line, object.type + " uses the attached " + binding.name +
                                ", one shared tool tip that reads markup: declare a KelmarToolTip");
        break;
      }
    }
    const auto component = componentOf(known, object.type);
    // This applies to literals too: a Text that shows "<b>ours</b>" as Text.StyledText is a fault
    // unless its file is on the list.
    if (component && textTypes().contains(component->kind) && object.textFormat && !isPlain(*object.textFormat) &&
        !styledAllowed) {
      fault(object.line, object.type + " draws " + *object.textFormat + " outside the allowed files");
    }
    for (const auto& binding : object.bindings) {
      if (binding.name == "text" || binding.name == "placeholderText" ||
          (component && component->forwarded.contains(binding.name))) {
        sink(object, binding.name, binding.value, binding.line, "");
      }
    }
    for (const auto& [name, target] : object.aliases) {
      const auto dot = target.find('.');
      const QmlObject* aliased = dot == std::string::npos ? nullptr : byId(target.substr(0, dot));
      // For "property alias title: label.text" the sink is the text of label. On the root the
      // alias's own name is passed as the value, which forwardedName recognises as declared, so
      // title becomes a forwarded property. On an inner object the target itself is passed and the
      // fault is reported here.
      if (aliased) sink(*aliased, target.substr(dot + 1), &object == root ? name : target, object.line, " through an alias");
    }
    if (component && component->kind == "ComboBox") {
      const auto model = object.value("model");
      // A list written in place is let through, and a delegate of our own is checked as an object
      // like any other. What is left is a model from elsewhere drawn by the style's delegates.
      if (model && !model->starts_with("[") && !object.has("delegate")) {
        fault(object.line, object.type + " lists \"" + *model + "\" through the style's delegates, which read markup");
      }
    }
    const std::string type = baseName(object.type);
    if (type == "Binding") {
      // "Binding on text" acts on the object around it. The other form names an id and a property
      // in its own bindings.
      const QmlObject* target = !object.onProperty.empty() ? parent : nullptr;
      std::string property = object.onProperty;
      if (!target) {
        if (auto id = object.value("target")) target = byId(*id);
        // The value is still source text, so the quotes are cut off: "text" with quotes is 6
        // characters, and the 4 from index 1 remain.
        if (auto named = object.value("property"); named && named->size() >= 2) property = named->substr(1, named->size() - 2);
      }
      const auto value = object.value("value");
      if (target && value) sink(*target, property, *value, object.line, " through a Binding");
    }
    if (type == "PropertyChanges") {
      const QmlObject* target = nullptr;
      if (auto id = object.value("target")) target = byId(*id);
      for (const auto& binding : object.bindings) {
        const auto dot = binding.name.rfind('.');
        // Two ways of writing are covered: "label.text: x" names the object in the binding, and
        // "text: x" relies on the `target` binding. A grouped name such as font.bold finds no
        // object called font and is passed over.
        if (dot != std::string::npos) {
          if (const QmlObject* named = byId(binding.name.substr(0, dot))) {
            sink(*named, binding.name.substr(dot + 1), binding.value, binding.line, " through PropertyChanges");
          }
        } else if (target && binding.name != "target") {
          sink(*target, binding.name, binding.value, binding.line, " through PropertyChanges");
        }
      }
    }
  }
  // Strings set in JavaScript: "label.text = x", "text = x" in a handler of the object.
  static const std::regex assignment(
      R"((?:\b(var|let|const)\s+)?(?:\b([A-Za-z_]\w*)\s*\.\s*)?\b(text|placeholderText)\s*=(?![=>])\s*([^;\n]*))");
  for (const auto& object : file.objects) {
    for (const auto& script : object.scripts) {
      for (auto it = std::sregex_iterator(script.value.begin(), script.value.end(), assignment);
           it != std::sregex_iterator(); ++it) {
        const auto& match = *it;
        // "var text = x" makes a local variable and sets no property. The pattern itself leaves
        // out "==" and "=>".
        if (match[1].matched) continue;
        // A bare "text = x" belongs to the object that holds the script. A name that is no id in
        // this file gives no target and is skipped.
        const QmlObject* target = match[2].matched ? byId(match[2].str()) : &object;
        std::string value = match[4].str();
        // The pattern takes the rest of the line, so in "{ line.text = game.name }" the value ends
        // with the body's brace; spaces and braces at the end are cut before it is judged.
        value.erase(value.find_last_not_of(" \t\r}") + 1);
        // The script's first line plus the line breaks before the match.
        const int line = script.line + static_cast<int>(std::count(script.value.begin(),
                                                                   script.value.begin() + match.position(0), '\n'));
        if (target) sink(*target, match[3].str(), value, line, " set in JavaScript");
      }
    }
  }
  return scan;
}

// The components the application defines (a file's name) that draw a string, with what
// their root does with it, grown until every component built on another is known.
Components textComponents(const std::map<std::string, QmlFile>& files) {
  Components components;
  // One pass may learn that a component forwards a property, and a component that uses it may then
  // forward one of its own. The passes repeat until one adds no component and changes no forwarded
  // set.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [path, file] : files) {
      const std::string name = fs::path(path).stem().string();
      if (file.rootType.empty() || file.objects.empty()) continue;
      // A root that draws no string still gets an entry: an Item with an alias to the text of a
      // child must be known by what it forwards.
      const auto base = componentOf(components, file.rootType).value_or(TextComponent{});
      TextComponent made = rootComponent(base, file.objects.front());
      // rootComponent has cleared this set. What the base forwards also holds for a file built on
      // it, so it is put back before the file's own names are added.
      made.forwarded = base.forwarded;
      const auto existing = components.find(name);
      const auto forwarded = scanFile(path, file, components).forwarded;
      made.forwarded.insert(forwarded.begin(), forwarded.end());
      if (existing == components.end() || existing->second.forwarded != made.forwarded) {
        components[name] = made;
        grew = true;
      }
    }
  }
  return components;
}

// Every fault in the QML files under `root`, as "path:line: why", paths relative to
// `base`.
std::vector<std::string> textFormatFaults(const fs::path& base, const fs::path& root) {
  // All files are read before any is judged, because a fault in one can depend on a component
  // defined in another.
  std::map<std::string, QmlFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".qml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // This relative path is both the key for the allow-list and the start of each fault line.
    files[entry.path().lexically_relative(base).generic_string()] = QmlReader(text.str()).read();
  }
  const Components components = textComponents(files);
  std::vector<std::string> faults;
  for (const auto& [path, file] : files) {
    auto scan = scanFile(path, file, components);
    faults.insert(faults.end(), scan.faults.begin(), scan.faults.end());
  }
  std::sort(faults.begin(), faults.end());
  return faults;
}

TEST(QmlTextFormats, EveryTextOfOutsideDataNamesItsFormat) {
  const fs::path source = kelmar::testing::sourceDir();
  // Stops here if the folder is missing, since the directory iterator would throw on it.
  ASSERT_TRUE(fs::is_directory(source / "src")) << source;
  // The base is the source folder and not "src", so that paths begin with "src/" as the
  // allow-list's keys do.
  const auto faults = textFormatFaults(source, source / "src");
  std::ostringstream list;
  for (const auto& line : faults) list << "\n  " << line;
  EXPECT_TRUE(faults.empty()) << "say textFormat: Text.PlainText (or use a design text component that does), or "
                                 "add the file to the styled-text allow-list with its reason:"
                              << list.str();
  // Keeps the list current: an entry whose file was moved or deleted fails the test instead of
  // staying behind unnoticed.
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
  // This has no fault of its own, as it sets no text. Only a row that puts an outside string on it
  // is counted.
  kelmar::testing::writeFile(temp / "src/BareLine.qml", "import QtQuick\nText {\n    color: \"red\"\n}\n");
  kelmar::testing::writeFile(temp / "src/DerivedLine.qml", "import QtQuick\nPlainLine {\n    font.bold: true\n}\n");
  // Each body is a whole file after the import line, with the number of faults expected from it.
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
    // The whole folder is read again for each row, components included. They add no faults, so the
    // count is the row's alone.
    const auto faults = textFormatFaults(temp.path(), temp / "src");
    std::ostringstream list;
    for (const auto& line : faults) list << "\n  " << line;
    EXPECT_EQ(faults.size(), rows[i].faults) << rows[i].body << list.str();
    // Without this the next count would include this row's faults as well.
    fs::remove(file);
  }
}

// One element type or property that draws a string, each in a small tree of its own.
struct ScanRow {
  const char* name;
  const char* body;
  size_t faults;
};

// GoogleTest finds this overload through the type's namespace and prints the row's name for a
// parameter in its output, not the bytes of the struct.
void PrintTo(const ScanRow& row, std::ostream* out) { *out << row.name; }

class QmlTextFormatsScan : public ::testing::TestWithParam<ScanRow> {};

TEST_P(QmlTextFormatsScan, FindsTheUnformattedString) {
  // Each row is a test with a folder of its own, so nothing has to be removed afterwards.
  kelmar::testing::TempDir temp;
  // Components the rows use: the design's tool tip, an alias to a bare text and to a
  // plain one, a control that hands a property on to its style's label.
  kelmar::testing::writeFile(temp / "src/KelmarToolTip.qml",
                             "import QtQuick\nimport QtQuick.Controls.Basic\nToolTip {\n    id: tip\n"
                             "    contentItem: Text {\n        text: tip.text\n        textFormat: Text.PlainText\n    }\n}\n");
  // The two alias components differ only in the format of the inner text: title is forwarded here,
  // and not in the plain one.
  kelmar::testing::writeFile(temp / "src/AliasLine.qml",
                             "import QtQuick\nItem {\n    property alias title: label.text\n    Text { id: label }\n}\n");
  kelmar::testing::writeFile(temp / "src/PlainAliasLine.qml",
                             "import QtQuick\nItem {\n    property alias title: label.text\n"
                             "    Text {\n        id: label\n        textFormat: Text.PlainText\n    }\n}\n");
  // Its text shows its own declared property, so the file itself has no fault and title is
  // forwarded. The literal "" is only the property's default.
  kelmar::testing::writeFile(temp / "src/TitledSwitch.qml",
                             "import QtQuick\nimport QtQuick.Controls.Basic\nSwitch {\n    id: toggle\n"
                             "    property string title: \"\"\n    text: KelmarStyle.tr(toggle.title)\n}\n");
  const ScanRow& row = GetParam();
  kelmar::testing::writeFile(temp / "src/Row.qml", std::string("import QtQuick\n\n") + row.body + "\n");
  const auto faults = textFormatFaults(temp.path(), temp / "src");
  std::ostringstream list;
  for (const auto& line : faults) list << "\n  " << line;
  // An exact count, so a string reported twice by two of the checks fails as much as one that is
  // missed.
  EXPECT_EQ(faults.size(), row.faults) << row.body << list.str();
}

// The function at the end makes each row's name part of its test's name, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    EachTextBearingPlace, QmlTextFormatsScan,
    ::testing::Values(
        ScanRow{"AttachedToolTip", "Text {\n    text: \"Sort\"\n    ToolTip.text: log.line\n    ToolTip.visible: true\n}", 1},
        ScanRow{"AttachedToolTipOfOurText", "Rectangle {\n    ToolTip.text: KelmarStyle.tr(\"Sort games\")\n}", 1},
        ScanRow{"DesignToolTip", "Item {\n    KelmarToolTip { text: log.line }\n}", 0},
        ScanRow{"BareToolTip", "Item {\n    ToolTip { text: log.line }\n}", 1},
        ScanRow{"PlaceholderText", "TextField { placeholderText: account.name }", 1},
        ScanRow{"PlaceholderTextOfOurs", "TextField { placeholderText: KelmarStyle.tr(\"Email\") }", 0},
        ScanRow{"TextAreaPlaceholder", "TextArea {\n    textFormat: TextEdit.PlainText\n    placeholderText: hint\n}", 1},
        ScanRow{"TextSetInJavaScript",
                "Item {\n    Text { id: bare }\n    function show(game) {\n        bare.text = game.name\n    }\n}", 1},
        ScanRow{"TextSetInHandler", "Text {\n    Component.onCompleted: text = report.message\n}", 1},
        ScanRow{"TextSetInJavaScriptOnPlainText",
                "Item {\n    Text {\n        id: line\n        textFormat: Text.PlainText\n    }\n"
                "    function show(game) { line.text = game.name; var text = game.name }\n}",
                0},
        ScanRow{"TemplatesLabel", "T.Label { text: game.name }", 1},
        ScanRow{"Button", "Button { text: game.name }", 1},
        ScanRow{"ButtonWithPlainContent",
                "Button {\n    id: b\n    text: game.name\n"
                "    contentItem: Text {\n        text: b.text\n        textFormat: Text.PlainText\n    }\n}",
                0},
        ScanRow{"ItemDelegate", "ListView { delegate: ItemDelegate { text: modelData.name } }", 1},
        ScanRow{"MenuItem", "Menu {\n    MenuItem { text: game.name }\n}", 1},
        ScanRow{"CheckBox", "CheckBox { text: account.email }", 1},
        ScanRow{"CheckBoxOfOurText", "CheckBox { text: KelmarStyle.tr(\"Don't show this again\") }", 0},
        ScanRow{"ComboBoxDelegates", "ComboBox {\n    model: library.names\n}", 1},
        ScanRow{"ComboBoxOwnDelegate",
                "ComboBox {\n    model: library.names\n    delegate: ItemDelegate {\n        id: d\n        text: modelData\n"
                "        contentItem: Text {\n            text: d.text\n            textFormat: Text.PlainText\n        }\n"
                "    }\n}",
                0},
        ScanRow{"ComboBoxOfLiterals", "ComboBox { model: [\"One\", \"Two\"] }", 0},
        ScanRow{"Alias", "AliasLine { title: game.name }", 1},
        ScanRow{"AliasToPlainText", "PlainAliasLine { title: game.name }", 0},
        ScanRow{"PropertyHandedOn", "TitledSwitch { title: game.name }", 1},
        ScanRow{"PropertyHandedOnOurText", "TitledSwitch { title: KelmarStyle.tr(\"Show hidden games\") }", 0},
        ScanRow{"Binding",
                "Item {\n    Text { id: label }\n"
                "    Binding {\n        target: label\n        property: \"text\"\n        value: game.name\n    }\n}",
                1},
        ScanRow{"BindingOnText", "Text {\n    Binding on text { value: game.name }\n}", 1},
        ScanRow{"BindingOfAnotherProperty",
                "Item {\n    Text { id: label }\n"
                "    Binding {\n        target: label\n        property: \"color\"\n        value: game.tint\n    }\n}",
                0},
        ScanRow{"PropertyChanges",
                "Item {\n    Text { id: label }\n"
                "    states: State {\n        name: \"named\"\n        PropertyChanges {\n            target: label\n"
                "            text: game.name\n        }\n    }\n}",
                1},
        ScanRow{"PropertyChangesOfAnId",
                "Item {\n    Text { id: label }\n"
                "    states: [\n        State {\n            name: \"named\"\n"
                "            PropertyChanges { label.text: game.name }\n        }\n    ]\n}",
                1}),
    [](const ::testing::TestParamInfo<ScanRow>& info) { return std::string(info.param.name); });

}  // namespace
