// Names from outside as the window shows them: one line, no control character, no
// bidirectional override or isolate, ill-formed bytes replaced; and the game summaries
// give every list and page that form.
#include <gtest/gtest.h>

#include <string>

#include <unicode/ubidi.h>
#include <unicode/unistr.h>

#include "library/SteamLibraryInventory.h"
#include "ui/presentation/DisplayNames.h"
#include "ui/presentation/LocalCompatibilitySummarizer.h"
#include "ui/presentation/WebView2InstallPresentation.h"

namespace kelmar::ui {
namespace {

// U+FFFD as its three UTF-8 bytes. The rows below expect one for each rejected character and one
// for a cut sequence, however many of its bytes are there: "abc" plus two bytes of a three-byte
// character gives "abc" and a single replacement.
const std::string kReplacement = "\xEF\xBF\xBD";
// First strong isolate: up to the matching pop, the text takes its direction from its own first
// strong letter, and the sentence outside sees it as one neutral character.
const std::string kIsolate = "\u2068";
const std::string kPop = "\u2069";

// The text in the order it is drawn in a left-to-right line (the bidirectional
// algorithm's, isolates included), its controls left out.
std::string drawnOrder(const std::string& text) {
  // ICU's bidirectional functions work on UTF-16, so the text is converted on the way in and back
  // to UTF-8 at the end.
  const icu::UnicodeString logical = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_open();
  // The paragraph is fixed as left to right, so a name that starts with a right-to-left letter
  // cannot set the direction of the line. The bidi object points into the text instead of copying
  // it, so logical must stay alive and unchanged until the reordering is done.
  ubidi_setPara(bidi, logical.getBuffer(), logical.length(), UBIDI_LTR, nullptr, &status);
  icu::UnicodeString visual;
  // Opens the string's own storage for writing; until releaseBuffer closes it, visual cannot be
  // used as a string.
  UChar* buffer = visual.getBuffer(logical.length() * 2 + 8);
  const int32_t length = ubidi_writeReordered(bidi, buffer, logical.length() * 2 + 8,
                                              UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &status);
  // ICU calls do nothing once status holds a failure, so this one check covers both steps. A
  // failure leaves an empty string, which the callers' comparisons then report.
  visual.releaseBuffer(U_SUCCESS(status) ? length : 0);
  ubidi_close(bidi);
  std::string out;
  visual.toUTF8String(out);
  return out;
}

// Direction marks depend on the name's letters. Without a right-to-left letter each mark becomes a
// replacement; with one, the marks stay and the trimmed name is wrapped in an isolate pair.
// Overrides, embeddings and isolates are replaced in both cases, so a stray pop inside the name
// cannot close the wrapper early. Traced: line feed, shin, U+202E, line feed loses both breaks at
// the ends, the override becomes U+FFFD, and the result is isolate, shin, U+FFFD, pop.
TEST(DisplayNames, OneLineWithNothingThatTurnsTheText) {
  // The texts are std::string, not char pointers, so that a row can hold a NUL: "C0 controls"
  // passes its length of 10 to keep what follows the NUL.
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } rows[] = {
      {"an ordinary name", "Portal 2", "Portal 2"},
      {"letters of any script", "Straße 東方", "Straße 東方"},
      {"right-to-left letters: the name isolated", "Straße مرحبا", kIsolate + "Straße مرحبا" + kPop},
      {"marks are characters", "<b>Bold</b> & <img src=x>", "<b>Bold</b> & <img src=x>"},
      {"a right-to-left override", "Evil \u202Eexe.txt", "Evil " + kReplacement + "exe.txt"},
      {"every embedding and override", "a\u202Ab\u202Bc\u202Cd\u202De\u202Ef",
       "a" + kReplacement + "b" + kReplacement + "c" + kReplacement + "d" + kReplacement + "e" + kReplacement + "f"},
      {"every isolate", "a\u2066b\u2067c\u2068d\u2069e",
       "a" + kReplacement + "b" + kReplacement + "c" + kReplacement + "d" + kReplacement + "e"},
      {"marks in a name of left-to-right letters", "a\u200Eb\u200Fc\u061Cd",
       "a" + kReplacement + "b" + kReplacement + "c" + kReplacement + "d"},
      {"marks that turn a version", "Kelmar 1\u200F.\u200F5", "Kelmar 1" + kReplacement + "." + kReplacement + "5"},
      {"an Arabic letter mark is no right-to-left text", "\u061C1.5", kReplacement + "1.5"},
      {"a right-to-left name keeps its marks, isolated", "\u05E9\u05DC\u05D5\u05DD 1\u200F.\u200F5 ",
       kIsolate + "\u05E9\u05DC\u05D5\u05DD 1\u200F.\u200F5" + kPop},
      {"a right-to-left name's breaks and controls as in any", "\n\u05E9\u202E\n",
       kIsolate + "\u05E9" + kReplacement + kPop},
      {"only marks around right-to-left letters", "\u200F\u05D0\u200F", kIsolate + "\u200F\u05D0\u200F" + kPop},
      {"a line break", "First\nSecond", "First Second"},
      {"breaks of every kind, one space per run", "A\r\n\r\nB\u2028C\u2029D\u0085E\tF\vG\fH", "A B C D E F G H"},
      {"breaks at the ends", "\n  Name \r\n", "Name"},
      {"a break beside a space", "First \nSecond\r\n Third", "First Second Third"},
      {"C0 controls", std::string("a\0b\x1b[31mc\x7f", 10), "a" + kReplacement + "b" + kReplacement + "[31mc" + kReplacement},
      {"C1 controls", "a\u009Bb\u0080c", "a" + kReplacement + "b" + kReplacement + "c"},
      {"ill-formed bytes", "a\xC3(b\xFF", "a" + kReplacement + "(b" + kReplacement},
      {"a cut sequence at the end", "abc\xE6\x9D", "abc" + kReplacement},
      {"empty", "", ""},
      {"spaces at the ends of a plain name", "  Portal 2 ", "Portal 2"},
      {"every printable ASCII character", " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~ ",
       "!\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~"},
      {"a delete in a plain name", "Game\x7f", "Game" + kReplacement},
      {"only spaces", "   ", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DisplayNames::singleLine(row.in), row.out) << row.name;
  }
}

// A log line loses what a name loses, and the direction marks as well: in a line of
// technical text they only move digits and signs about.
TEST(DisplayNames, ALogLineLosesEveryBidirectionalControl) {
  // Unlike singleLine, a line with right-to-left letters gets no isolate pair here, as the last
  // row shows, so the output brings no bidirectional control of its own into the log.
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } rows[] = {
      {"an override", "gpj\u202E.exe reversed tail", "gpj" + kReplacement + ".exe reversed tail"},
      {"embeddings and isolates", "a\u202Ab\u2067c\u2069", "a" + kReplacement + "b" + kReplacement + "c" + kReplacement},
      {"the direction marks", "12\u200F:\u200E30\u061C", "12" + kReplacement + ":" + kReplacement + "30" + kReplacement},
      {"controls and breaks as in a name", std::string("a\x1b[0m\tb\nc"), "a" + kReplacement + "[0m b c"},
      {"letters of any script stay", "err: مرحبا 東方", "err: مرحبا 東方"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DisplayNames::logLine(row.in), row.out) << row.name;
  }
}

// Release notes keep their lines; what could turn the text around goes as in a name.
TEST(DisplayNames, TextOfSeveralLinesKeepsItsBreaks) {
  // Breaks and tabs pass through unchanged, and CR LF stays two characters. Right-to-left letters
  // neither save the marks nor add isolates. The "ill-formed bytes" literal is split in two
  // because a hex escape takes as many hex digits as follow: unsplit, the b would become part of
  // the escape.
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } rows[] = {
      {"breaks of every kind stay", "a\nb\r\nc\u2028d\u2029e\u0085f\tg", "a\nb\r\nc\u2028d\u2029e\u0085f\tg"},
      {"an override", "Safe \u202Eevil", "Safe " + kReplacement + "evil"},
      {"an isolate across lines", "a\u2067\nb\u2069", "a" + kReplacement + "\nb" + kReplacement},
      {"other controls", std::string("a\0b\x1b", 4), "a" + kReplacement + "b" + kReplacement},
      {"ill-formed bytes", "a\xFF" "b", "a" + kReplacement + "b"},
      {"marks are characters", "**bold** <b>", "**bold** <b>"},
      {"direction marks, as in a log line", "version 1\u200F.\u200F2\n\u061C3",
       "version 1" + kReplacement + "." + kReplacement + "2\n" + kReplacement + "3"},
      {"right-to-left notes lose their marks too", "\u05E9 1\u200F.2", "\u05E9 1" + kReplacement + ".2"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DisplayNames::keepingLineBreaks(row.in), row.out) << row.name;
  }
}

// A name drawn in a sentence turns nothing around it: neither a mark in it nor its
// right-to-left letters move the sentence's words or digits, and a version in a name
// of left-to-right letters reads as written.
TEST(DisplayNames, ANameInASentenceTurnsNothingAroundIt) {
  const struct {
    const char* name;
    std::string game;
  } rows[] = {
      {"a Hebrew name ending in a digit", "\u05E9\u05DC\u05D5\u05DD 3"},
      {"a Hebrew name with marks", "\u05E9\u05DC\u05D5\u05DD\u200F 1\u200F.\u200F5"},
      {"an Arabic name", "\u0645\u0631\u062D\u0628\u0627"},
      {"a Latin name with a mark", "Kelmar 1\u200F.\u200F5"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The digits right after the name are the sensitive spot. Without the isolate, numbers
    // following Hebrew letters join the right-to-left run: "שלום 3" followed by " 12 ended" would
    // be drawn with the 12 to the left of the 3, and " 12 ended" would no longer be found in one
    // piece.
    const std::string drawn = drawnOrder("Run 2 of " + DisplayNames::singleLine(row.game) + " 12 ended");
    // rfind with position 0 can match at the very start alone, so this is a prefix test.
    EXPECT_EQ(drawn.rfind("Run 2 of ", 0), 0u) << drawn;
    EXPECT_NE(drawn.find(" 12 ended"), std::string::npos) << drawn;
    // The tail must also be the last thing drawn: from where it is found to the end there are
    // exactly its own bytes.
    EXPECT_EQ(drawn.size() - drawn.find(" 12 ended"), std::string(" 12 ended").size()) << drawn;
  }
  // U+FFFD has no direction of its own and the letters before the digits are Latin, so the whole
  // name is one left-to-right run and is drawn in stored order.
  EXPECT_EQ(drawnOrder(DisplayNames::singleLine("Kelmar 1\u200F.\u200F5")),
            "Kelmar 1" + kReplacement + "." + kReplacement + "5");
}

// The WebView2 panel's sentence names the running game in its display form.
TEST(DisplayNames, TheWebView2PanelNamesTheRunningGameInItsDisplayForm) {
  // The phase carries the name as it came; the presenter cleans it before filling the sentence.
  // The override becomes U+FFFD and the line feed a space, so the body stays on one line.
  const auto shown = WebView2InstallPresenter::presentation(
      webview2::WebView2InstallPhase::WaitingForOtherGames{"Evil\u202Egpj.exe\nmore"}, {}, false);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->body, "Evil" + kReplacement + "gpj.exe more is still running.");
}

TEST(DisplayNames, GameSummariesShowTheDisplayForm) {
  library::SteamInstalledGame installed;
  installed.appID = 570;
  installed.name = "Evil \u202Eexe.txt\nSecond line";
  const auto games = LocalCompatibilitySummarizer::games({}, {installed}, {}, {});
  ASSERT_EQ(games.size(), 1u);
  // A summary holds two forms of the name: name() is for display, while installedGame() keeps the
  // raw text, override and line break included. Code that shows a game must take name().
  EXPECT_EQ(games[0].name(), "Evil " + kReplacement + "exe.txt Second line");
  EXPECT_EQ(games[0].installedGame()->name, installed.name) << "the inventory's record keeps what Steam wrote";
}

}  // namespace
}  // namespace kelmar::ui
