#pragma once
// Names from outside (a game's name from its Steam manifest or a run record, an
// account's name or e-mail, a release's title) as the window shows them: on one line,
// and with nothing that can change how the text around them reads.
#include <string>
#include <string_view>

namespace kelmar::ui {

class DisplayText;

namespace DisplayNames {

// `name` with every line break, tab or run of them as one space; other C0 and C1
// control characters, DEL, the bidirectional embeddings and overrides (U+202A to
// U+202E) and isolates (U+2066 to U+2069) and ill-formed UTF-8 as U+FFFD, so that
// "Evil \u202Eexe.txt" cannot read as "Evil txt.exe"; trimmed at both ends. The
// direction marks (U+200E, U+200F, U+061C) are replaced as well, but in a name that
// holds right-to-left letters, which may need them: that name is kept whole between a
// first strong isolate and its pop (U+2068, U+2069), so that no mark or letter in it
// turns the text around it or that text's digits.
std::string singleLine(std::string_view name);
// Technical text of outside origin (a log or command line, a release's title):
// singleLine's form, the direction marks replaced whatever the script, and never
// isolated. In such text a mark serves only to move its digits and signs about.
std::string logLine(std::string_view line);
// singleLine's form as the one type the presentation takes names of outside origin in.
DisplayText line(std::string_view name);
// A text of several lines from outside (release notes): the same characters replaced
// as by logLine, but its line breaks and tabs kept as they are.
std::string keepingLineBreaks(std::string_view text);

}  // namespace DisplayNames

// A name, title or label of outside origin in its display form. Only DisplayNames
// makes one, so a rule or model that takes it cannot be handed the raw name.
class DisplayText {
 public:
  DisplayText() = default;
  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }
  bool operator==(const DisplayText&) const = default;

 private:
  explicit DisplayText(std::string text) : text_(std::move(text)) {}
  friend DisplayText DisplayNames::line(std::string_view name);
  std::string text_;
};

}  // namespace kelmar::ui
