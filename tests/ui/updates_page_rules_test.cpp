// The Updates page's rules: its four displays in their order, the card's date and size
// line, and the release notes' block parser over the dialect's edge cases.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "localization/KelmarLanguagePreference.h"
#include "platform/PreferredLanguages.h"
#include "ui/settings/UpdatesPageRules.h"

namespace kelmar::ui {
namespace {
namespace updates_page_rules_test {

using Kind = ReleaseNotesMarkdown::Block::Kind;
using Block = ReleaseNotesMarkdown::Block;

TEST(UpdatesPageRules, TheFirstMatchingDisplayWins) {
  // One release with nothing but an id is enough, since the choice of display depends on whether
  // there are releases, not on what they contain.
  ReleaseCardSource release;
  release.id = "r1";
  struct Case {
    bool hasReleases;
    bool isLoading;
    bool hasError;
    UpdatesDisplayState expected;
  } cases[] = {
      {false, false, true, UpdatesDisplayState::failed},
      {false, true, true, UpdatesDisplayState::failed},  // a retry's spinner shows on the error card
      {true, false, true, UpdatesDisplayState::timeline},  // an error beside cached cards is not shown
      {true, true, false, UpdatesDisplayState::timeline},  // cached cards stay while fetching again
      {false, true, false, UpdatesDisplayState::loading},
      {false, false, false, UpdatesDisplayState::empty},
  };
  // Releases are looked at first, then the error, then loading; empty is what remains. Swapping
  // the first two would hide cached cards behind an error, and swapping the last two would replace
  // the error card with a spinner during a retry.
  for (const auto& c : cases) {
    ReleaseNotesSnapshot snapshot;
    if (c.hasReleases) snapshot.releases.push_back(release);
    snapshot.isLoading = c.isLoading;
    if (c.hasError) snapshot.errorMessage = "The server answered 503.";
    EXPECT_EQ(UpdatesPageRules::displayState(snapshot), c.expected)
        << c.hasReleases << c.isLoading << c.hasError;
  }
}

TEST(UpdatesPageRules, TheMetadataLineFollowsTheInterfaceLanguage) {
  // Both calls change state shared by the whole process. The cache is cleared after the languages
  // are pinned, so that a language worked out earlier cannot outlive the change.
  platform::PreferredLanguages::setForTesting(std::vector<std::string>{"en-US"});
  localization::KelmarLanguagePreference::clearCacheForTesting();
  // Noon UTC, so the local day is the same in every time zone the machine may have.
  const auto noon = std::chrono::sys_days{std::chrono::year{2026} / 3 / 14} + std::chrono::hours{12};
  const std::string english = UpdatesPageRules::dateLabel(noon, "en");
  // The English label is checked by its parts, which leaves punctuation and order to the
  // formatter. The Japanese and German checks fix the order, the separators and the zero-padded
  // month.
  EXPECT_NE(english.find("Mar"), std::string::npos) << english;
  EXPECT_NE(english.find("2026"), std::string::npos) << english;
  const std::string japanese = UpdatesPageRules::dateLabel(noon, "ja");
  EXPECT_NE(japanese.find("2026/03/14"), std::string::npos) << japanese;
  EXPECT_NE(UpdatesPageRules::dateLabel(noon, "de").find("14.03.2026"), std::string::npos);

  EXPECT_EQ(UpdatesPageRules::metadataLine("Mar 14, 2026", std::nullopt), "Mar 14, 2026");
  // The size is given in bytes. The digits are left open; what counts is the unit and the middle
  // dot that joins the two parts, which the line without a size must not have.
  const std::string sized = UpdatesPageRules::metadataLine("Mar 14, 2026", 48'300'000);
  // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
  // prefix.
  EXPECT_EQ(sized.rfind("Mar 14, 2026 \u00B7 ", 0), 0u) << sized;
  EXPECT_NE(sized.find("MB"), std::string::npos) << sized;
  // Puts the shared state back for later tests. Failed EXPECT checks do not leave the test, so
  // this runs after them too; an ASSERT added above would skip it.
  platform::PreferredLanguages::setForTesting(std::nullopt);
  localization::KelmarLanguagePreference::clearCacheForTesting();
}

Block heading2(const char* text) { return {Kind::heading2, QString::fromUtf8(text), {}}; }
Block heading3(const char* text) { return {Kind::heading3, QString::fromUtf8(text), {}}; }
Block paragraph(const char* text) { return {Kind::paragraph, QString::fromUtf8(text), {}}; }
// A list keeps its content in items and leaves text empty, the reverse of the three builders
// above. The parser test compares both fields, so text that strays into the wrong one is noticed.
Block bullets(std::initializer_list<const char*> items) {
  Block block{Kind::bullets, {}, {}};
  for (const char* item : items) block.items.append(QString::fromUtf8(item));
  return block;
}

TEST(ReleaseNotesMarkdown, BlocksOfTheDialect) {
  // A mark counts when a space follows it, and just that one space is removed: "##  Word" keeps
  // the second one, while a bare "#" or a tab after it stays text. CR and LF each end a line, so a
  // CR LF pair leaves an empty line between them and splits paragraphs and lists.
  struct Case {
    const char* name;
    // Some literals are written in pieces because a hex escape takes every hex digit that follows:
    // "\x0b" joined to "e" would be read as one larger value.
    const char* markdown;
    std::vector<Block> expected;
  } cases[] = {
      {"empty", "", {}},
      {"blank", " \n\t\r\n \u2028 ", {}},
      {"lines join", "Line one\nline two", {paragraph("Line one line two")}},
      {"blank line splits", "Line one\n\nline two", {paragraph("Line one"), paragraph("line two")}},
      {"CR LF is two breaks", "Line one\r\nline two", {paragraph("Line one"), paragraph("line two")}},
      {"CR LF splits lists", "- a\r\n- b", {bullets({"a"}), bullets({"b"})}},
      {"headings", "# Title\n## Title\n### Title",
       {heading2("Title"), heading2("Title"), heading3("Title")}},
      {"level four is text", "#### Title", {paragraph("#### Title")}},
      {"bare markers are text", "-\n*\n#\n##\n###", {paragraph("- * # ## ###")}},
      {"indented bullet", "  - indented", {bullets({"indented"})}},
      {"both bullet marks", "- a\n* b", {bullets({"a", "b"})}},
      {"blank line splits lists", "- a\n\n- b", {bullets({"a"}), bullets({"b"})}},
      {"numbers and quotes are text", "1. Step\n> quoted", {paragraph("1. Step > quoted")}},
      {"text ends a list", "- a\nafter", {bullets({"a"}), paragraph("after")}},
      {"a bullet ends text", "before\n- a", {paragraph("before"), bullets({"a"})}},
      {"a heading ends text and lists", "text\n## H\n- a\n### I",
       {paragraph("text"), heading2("H"), bullets({"a"}), heading3("I")}},
      {"tab after a mark is text", "#\tTitle", {paragraph("#\tTitle")}},
      {"text after the mark keeps its space", "##  Word", {heading2(" Word")}},
      {"every break character ends a line", "a\u0085b\u2028c\u2029d\x0b" "e\x0c" "f\rg", {paragraph("a b c d e f g")}},
      {"a break pair leaves a blank line", "a\u2028\u2029b", {paragraph("a"), paragraph("b")}},
      {"inline marks stay", "**Bold** and `code`", {paragraph("**Bold** and `code`")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto blocks = ReleaseNotesMarkdown::blocks(QString::fromUtf8(c.markdown));
    // Stops the test when the counts differ, because the loop indexes the expected blocks by the
    // parser's count.
    ASSERT_EQ(blocks.size(), c.expected.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(ReleaseNotesMarkdown::rawValue(blocks[i].kind), ReleaseNotesMarkdown::rawValue(c.expected[i].kind));
      EXPECT_EQ(blocks[i].text.toStdString(), c.expected[i].text.toStdString());
      EXPECT_EQ(blocks[i].items, c.expected[i].items);
    }
  }
}

// A step holds at least one block after its headings, however long that block, and a
// heading goes on with what it heads: no step shows a heading whose text comes later.
TEST(ReleaseNotesMarkdown, AStepHoldsABlockAfterItsHeadings) {
  // The two sizes sit on either side of the step bound: 10,000 letters exceed it alone, while 4090
  // still fit but leave little room. Changing either one changes which cases reach the bound.
  const Block longBullet{Kind::bullets, {}, {QString(10000, QLatin1Char('w'))}};
  const Block longParagraph{Kind::paragraph, QString(4090, QLatin1Char('p')), {}};
  struct Case {
    const char* name;
    std::vector<Block> blocks;
    // Running totals of blocks shown, not sizes of steps, so the last number is the block count.
    // {1, 3} shows the long paragraph first, then adds the heading together with its bullet.
    std::vector<int> steps;
  } cases[] = {
      {"a heading and a bullet of 10,000 letters", {heading2("Fixes"), longBullet}, {2}},
      {"two headings before it", {heading2("1.5"), heading3("Fixes"), longBullet, paragraph("after")}, {3, 4}},
      {"a heading goes on with what it heads", {longParagraph, heading3("More"), longBullet}, {1, 3}},
      {"headings go on together", {longParagraph, heading2("A"), heading3("B"), paragraph("ccccccccc")}, {1, 4}},
      {"a heading that ends the notes and passes the bound", {paragraph(""), longParagraph, heading3("Last heading")},
       {2, 3}},
      {"a full step ends before the next block", {paragraph("a"), longBullet, heading2("b")}, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With 4090 letters, headings of 1 and 1 and a paragraph of 9, the total of 4101 is past the
    // bound, so both headings wait for their paragraph: {1, 4}. A heading at the very end has
    // nothing to wait for and makes a step by itself: {2, 3}.
    EXPECT_EQ(ReleaseNotesMarkdown::shownSteps(c.blocks), c.steps);
  }
}

}  // namespace updates_page_rules_test
}  // namespace
}  // namespace kelmar::ui
