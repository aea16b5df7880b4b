// The sign-in panels' rules: the equal-width row, the legal sentence's links and the
// highlighted words of a message.
#include <gtest/gtest.h>

#include "ui/signin/AuthPanelRules.h"

namespace kelmar::ui {
namespace {

// Plain value tests: each passes literal input to a layout or text function and compares the whole
// result, with no window or QML involved. The row test covers geometry, the legal test covers
// splitting a sentence into runs and turning them into plain or styled text, and the last covers
// wrapping words in markup. The url helper dereferences the parse result unchecked, so give it
// only well-formed addresses.
net::URL url(const std::string& text) { return *net::URL::parse(text); }

TEST(SignInEqualWidthRow, SideBySideWhenTheWidestFitsItsShareElseStacked) {
  const auto heights = [](std::size_t i, double) { return i == 0 ? 42.0 : 60.0; };
  // With a gap of 10, a width of 380 gives two children (380 - 10) / 2 = 185 each; the widest
  // ideal, 170, fits, so they stand side by side. At 300 the share is 145, so they stack, 42 + 10
  // + 60 = 112 high. At 350 the share is exactly 170, which still fits. With no width given, the
  // row takes 2 * 170 + 10 = 350.
  struct Row {
    std::optional<double> width;
    std::vector<double> ideals;
    AuthEqualWidthRow::Layout expected;
  } rows[] = {
      {380, {160, 170}, {true, 380, 60, {{0, 0, 185, 42}, {195, 0, 185, 60}}}},
      {300, {160, 170}, {false, 300, 112, {{0, 0, 300, 42}, {0, 52, 300, 60}}}},
      {350, {170, 170}, {true, 350, 60, {{0, 0, 170, 42}, {180, 0, 170, 60}}}},
      {std::nullopt, {160, 170}, {true, 350, 60, {{0, 0, 170, 42}, {180, 0, 170, 60}}}},
      {200, {}, {true, 200, 0, {}}},
      {200, {500}, {false, 200, 42, {{0, 0, 200, 42}}}},
      {200, {120}, {true, 200, 42, {{0, 0, 200, 42}}}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(AuthEqualWidthRow::layout(10, row.width, row.ideals, heights), row.expected)
        << (row.width ? *row.width : -1) << " wide, " << row.ideals.size() << " children";
  }
}

TEST(SignInLegalText, LegalLinksLeadToThePagesWithAndWithoutATrailingSlash) {
  const std::string sentence =
      "By continuing, you agree to [Terms](kelmar-legal:terms) and [Privacy Policy](kelmar-legal:privacy).";
  for (const char* base : {"https://legal.example.com/kelmar", "https://legal.example.com/kelmar/"}) {
    const auto runs = AuthLegalText::runs(sentence, url(base));
    // Text and links alternate: the opening words, Terms, " and ", Privacy Policy and the full
    // stop.
    ASSERT_EQ(runs.size(), 5u) << base;
    EXPECT_EQ(runs[1], (AuthLegalText::Run{"Terms", "https://legal.example.com/kelmar/terms/", true})) << base;
    EXPECT_EQ(runs[3], (AuthLegalText::Run{"Privacy Policy", "https://legal.example.com/kelmar/privacy/", true})) << base;
    EXPECT_EQ(runs[4].text, ".");
    EXPECT_EQ(AuthLegalText::plainText(runs), "By continuing, you agree to Terms and Privacy Policy.") << base;
  }
  // The trailing slash in the first address keeps it from matching privacy, so it falls back to
  // the terms page.
  const auto near = AuthLegalText::runs("[a](kelmar-legal:privacy/) [b](https://example.com/x)", url("https://l.example/"));
  ASSERT_EQ(near.size(), 3u);
  EXPECT_EQ(near[0].link, "https://l.example/terms/") << "only the exact privacy address is the privacy page";
  EXPECT_EQ(near[2], (AuthLegalText::Run{"b", "https://example.com/x", false})) << "other links stay as they are";
  const auto plain = AuthLegalText::runs("By continuing, you agree to Kelmar's Terms and Privacy Policy.", url("https://l.example/"));
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_FALSE(plain[0].link);
  // The square bracket is never closed, so the sentence stays one run of literal text.
  const auto broken = AuthLegalText::runs("See [the terms(kelmar-legal:terms)", url("https://l.example/"));
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(broken[0].text, "See [the terms(kelmar-legal:terms)");
  EXPECT_EQ(AuthLegalText::styledText(AuthLegalText::runs("[T](kelmar-legal:x) & more", url("https://l.example")), "#6a6f76"),
            "<a href=\"https://l.example/terms/\"><font color=\"#6a6f76\"><u>T</u></font></a> &amp; more");
}

TEST(SignInHighlight, FirstOccurrenceOfEachNeedleOnly) {
  const std::vector<TextHighlight> email{{"a@x.io", "<b>", "</b>"}};
  EXPECT_EQ(highlightedStyledText("Sent to a@x.io, again a@x.io.", email), "Sent to <b>a@x.io</b>, again a@x.io.");
  EXPECT_EQ(highlightedStyledText("Sent to your inbox.", email), "Sent to your inbox.");
  // An empty needle adds no markup, but the text itself is still escaped.
  EXPECT_EQ(highlightedStyledText("Resetting <you>", {{"", "<b>", "</b>"}}), "Resetting &lt;you&gt;");
  // The needles are listed in the opposite order to the text; each is still wrapped where it
  // occurs.
  EXPECT_EQ(highlightedStyledText("Not seeing it? Add no-reply@k.app to contacts.",
                                  {{"no-reply@k.app", "<m>", "</m>"}, {"Not seeing it?", "<b>", "</b>"}}),
            "<b>Not seeing it?</b> Add <m>no-reply@k.app</m> to contacts.");
}

}  // namespace
}  // namespace kelmar::ui
