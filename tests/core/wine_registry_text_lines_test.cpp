// The one Unicode line splitter: a registry reader drops empty lines, a log reader
// keeps them (its line numbers count), and both split at the same breaks.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/WineRegistryText.h"

namespace {

namespace RegistryText = kelmar::core::WineRegistryText;
using Lines = std::vector<std::string_view>;
using RegistryText::EmptyLines;

TEST(TextLines, EveryUnicodeBreakSplitsInBothModes) {
  // Some literals are written in two pieces because a hex escape takes every hex digit that
  // follows: "\x85b" would be one escape, not NEL and a letter.
  const struct {
    std::string text;
    Lines dropped;
    // With empty lines kept, the result has one line more than there are breaks: three breaks in
    // "a\n\n\nb" give four lines, and an empty text gives one empty line.
    Lines kept;
    const char* why;
  } cases[] = {
      {"a\nb", {"a", "b"}, {"a", "b"}, "LF"},
      {"a\rb", {"a", "b"}, {"a", "b"}, "CR"},
      {"a\r\nb", {"a", "b"}, {"a", "b"}, "CR LF is one break"},
      {"a\n\rb", {"a", "b"}, {"a", "", "b"}, "LF CR is two"},
      {"a\vb\fc", {"a", "b", "c"}, {"a", "b", "c"}, "VT and FF"},
      {"a\xC2\x85" "b", {"a", "b"}, {"a", "b"}, "NEL"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", {"a", "b", "c"}, {"a", "b", "c"}, "U+2028 and U+2029"},
      {"a\n\n\nb", {"a", "b"}, {"a", "", "", "b"}, "empty lines between"},
      {"a\n", {"a"}, {"a", ""}, "the text after the last break"},
      {"", {}, {""}, "no text"},
      {"\xC2" "a\xE2\x80" "b\xE2", {"\xC2" "a\xE2\x80" "b\xE2"}, {"\xC2" "a\xE2\x80" "b\xE2"},
       "a break's lead bytes without the rest are text"},
      {"a\xC2\xA0" "b\xE2\x80\xA7", {"a\xC2\xA0" "b\xE2\x80\xA7"}, {"a\xC2\xA0" "b\xE2\x80\xA7"},
       "neighbours of the breaks are text"},
  };
  // The results are string views, so the text they were cut from has to outlive them; the table
  // does. The loop binds by reference and copies no text.
  for (const auto& c : cases) {
    EXPECT_EQ(RegistryText::lines(c.text), c.dropped) << c.why;
    EXPECT_EQ(RegistryText::lines(c.text, EmptyLines::keep), c.kept) << c.why;
  }
}

}  // namespace
