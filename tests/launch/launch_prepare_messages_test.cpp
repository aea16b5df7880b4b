// The `launch-requests` messages (request, acknowledgement, receipt) and the rules that
// decide whether a proposed route table may replace the confirmed one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/LaunchPrepare.h"

namespace {

namespace prepare = kelmar::launch::LaunchPrepare;
using prepare::Answer;
using prepare::Outcome;
using prepare::Target;
using PrepareRoute = kelmar::launch::LaunchPrepare::Route;
using kelmar::launch::GraphicsRoutePublisher::Directories;
using kelmar::launch::GraphicsRoutePublisher::Game;

// The token is 64 characters and the nonce 32 lower-case hexadecimal digits. Tests that need
// another token use 64 'b' characters, so that only the value differs and not the length.
const std::string kPrepareToken(64, 'a');
const std::string kPrepareNonce = "0123456789abcdef0123456789abcdef";

// Builds a request body of five lines in the order token, nonce, app ID, executable, working
// folder, each ended by a line feed. The app ID is text rather than a number so that callers can
// pass forms such as "570a" or one beyond 64 bits. Nothing is checked or escaped here, which lets
// the tests put control characters into a field.
std::string prepareBody(const std::string& appID, const std::string& executable = R"(C:\Games\A\a.exe)",
                        const std::string& folder = R"(C:\Games\A)") {
  return kPrepareToken + "\n" + kPrepareNonce + "\n" + appID + "\n" + executable + "\n" + folder + "\n";
}

TEST(LaunchPrepareRequest, ReadsFiveLinesWithTheirFields) {
  // A leading plus sign is accepted: "+570" is read as the number 570. The token and nonce passed
  // alongside the body are the expected values that its first two lines must equal.
  const auto parsed = prepare::request(prepareBody("+570"), kPrepareNonce, kPrepareToken);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (prepare::Request{kPrepareNonce, 570, R"(C:\Games\A\a.exe)", R"(C:\Games\A)"}));

  // A body of exactly the limit is read; one byte more is not.
  const std::string base = prepareBody("570", "", R"(C:\Games\A)");
  // The base body has an empty executable, so its size is the cost of everything else. Filling the
  // executable with the limit less that size makes the body exactly kMaximumRequestBytes long,
  // which the next assertion confirms before the parser is asked.
  const std::string padded = prepareBody("570", std::string(prepare::kMaximumRequestBytes - base.size(), 'x'));
  ASSERT_EQ(padded.size(), prepare::kMaximumRequestBytes);
  EXPECT_TRUE(prepare::request(padded, kPrepareNonce, kPrepareToken));
  EXPECT_FALSE(prepare::request(prepareBody("570", std::string(prepare::kMaximumRequestBytes - base.size() + 1, 'x')),
                                kPrepareNonce, kPrepareToken));
}

// Every row must give no request at all; a partly readable body is not a reason to return some of
// its fields.
TEST(LaunchPrepareRequest, RefusesEveryMalformedBody) {
  const std::string good = prepareBody("570");
  // The nonce column is the expected value handed to the parser, while the body keeps
  // kPrepareNonce, so the last two rows refuse through a mismatch between the two. The row with a
  // NUL gives its length, 9, because a plain literal would end at the NUL. 18446744073709551616 is
  // 2 to the power of 64, the first value that an unsigned 64-bit number cannot hold.
  const struct {
    std::string body;
    std::string nonce;
    const char* why;
  } refused[] = {
      {good.substr(0, good.size() - 1), kPrepareNonce, "no final line feed"},
      {good + "extra\n", kPrepareNonce, "a sixth line"},
      {good + "\n", kPrepareNonce, "an empty sixth line"},
      {prepareBody("0"), kPrepareNonce, "app ID 0"},
      {prepareBody("-5"), kPrepareNonce, "a negative app ID"},
      {prepareBody("570a"), kPrepareNonce, "a letter after the app ID"},
      {prepareBody(" 570"), kPrepareNonce, "a blank before the app ID"},
      {prepareBody("18446744073709551616"), kPrepareNonce, "an app ID beyond 64 bits"},
      {prepareBody("570", ""), kPrepareNonce, "an empty executable"},
      {prepareBody("570", R"(C:\a.exe)", ""), kPrepareNonce, "an empty working folder"},
      {prepareBody("570", "C:\\a.exe\r"), kPrepareNonce, "a carriage return"},
      {prepareBody("570", std::string("C:\\a\0.exe", 9)), kPrepareNonce, "a NUL"},
      {std::string(64, 'b') + good.substr(64), kPrepareNonce, "another session's token"},
      {good, "0123456789abcdef0123456789abcdee", "a nonce line other than the file's"},
      {good, "0123456789ABCDEF0123456789ABCDEF", "an upper-case nonce"},
  };
  for (const auto& c : refused) EXPECT_FALSE(prepare::request(c.body, c.nonce, kPrepareToken)) << c.why;
}

// An answer opens with the token and nonce lines, then a word. Only a routes answer goes on: each
// of its two lists is a count line followed by that many entries, so an empty list still writes
// "0". With no entries in the first list and one in the second, the lines after the word are 0, 1
// and the entry.
TEST(LaunchPrepareAck, WritesEachAnswerInItsLines) {
  const std::string head = kPrepareToken + "\n" + kPrepareNonce + "\n";
  EXPECT_EQ(prepare::ackBody(Answer::pass(), kPrepareToken, kPrepareNonce), head + "pass\n");
  EXPECT_EQ(prepare::ackBody(Answer::deferred(), kPrepareToken, kPrepareNonce), head + "defer\n");
  EXPECT_EQ(prepare::ackBody(Answer::routes({}, {R"(C:\Games\A=dxmt)"}), kPrepareToken, kPrepareNonce),
            head + "routes\n0\n1\nC:\\Games\\A=dxmt\n");
  EXPECT_EQ(prepare::ackBody(Answer::routes({"C:\\B=dxmt", "C:\\C=dxmt-metalfx"}, {}), kPrepareToken, kPrepareNonce),
            head + "routes\n2\nC:\\B=dxmt\nC:\\C=dxmt-metalfx\n0\n");
}

// The body has no escaping, so an entry's own line feed would become a line break. The first row's
// entry would spell out a further count and a further route, which a reader counting lines could
// take as genuine. Such an answer gives no body rather than a changed one.
TEST(LaunchPrepareAck, RefusesAnswersTheWrapperWouldMisread) {
  const std::string entry = R"(C:\Games\A=dxmt)";
  // The byte e9 followed by an equals sign is not a complete UTF-8 sequence. In the last row a
  // single entry is one character short of kMaximumListUnits and still refused, so the count
  // covers more than the characters of the entries themselves.
  const struct {
    Answer answer;
    const char* why;
  } refused[] = {
      {Answer::routes({}, {"C:\\A=dxmt\n1\nC:\\Evil=dxmt"}), "an entry holding line feeds"},
      {Answer::routes({"C:\\A=dxmt\r"}, {}), "an entry holding a carriage return"},
      {Answer::routes({}, {std::string("C:\\A\0=dxmt", 10)}), "an entry holding a NUL"},
      {Answer::routes({}, {""}), "an empty entry"},
      {Answer::routes({}, {"C:\\caf\xe9=dxmt"}), "an entry that is not UTF-8"},
      {Answer::routes(std::vector<std::string>(prepare::kMaximumListEntries + 1, entry), {}), "too many entries"},
      {Answer::routes({}, {std::string(prepare::kMaximumListUnits - 1, 'x')}), "a list over its UTF-16 units"},
  };
  for (const auto& c : refused) EXPECT_FALSE(prepare::ackBody(c.answer, kPrepareToken, kPrepareNonce)) << c.why;

  // A body of exactly 4 MiB is written; one byte more is not.
  const std::size_t head = prepare::ackBody(Answer::routes({}, {"x"}), kPrepareToken, kPrepareNonce)->size() - 1;
  // An entry of the given size in the second list, with the first list empty. The entry count
  // stays 1 whatever the size, so the rest of the body has a constant length and the size of the
  // entry alone sets the total.
  const auto ofEntry = [](std::size_t size) { return Answer::routes({}, {std::string(size, 'x')}); };
  // The value of head was measured with a one-character entry and then reduced by that character,
  // so it covers the token, nonce, word, counts and line feeds. An entry of the limit less head
  // bytes therefore lands exactly on the limit.
  const auto exact = prepare::ackBody(ofEntry(prepare::kMaximumAckBytes - head), kPrepareToken, kPrepareNonce);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), prepare::kMaximumAckBytes);
  EXPECT_FALSE(prepare::ackBody(ofEntry(prepare::kMaximumAckBytes - head + 1), kPrepareToken, kPrepareNonce));
  // The other side of the entry limit: exactly kMaximumListEntries entries are written, while one
  // more is refused in the table above.
  EXPECT_TRUE(prepare::ackBody(Answer::routes(std::vector<std::string>(prepare::kMaximumListEntries, entry), {}),
                               kPrepareToken, kPrepareNonce));
  // Two lists that fit one by one may still make a body over 4 MiB.
  const std::string half(prepare::kMaximumListUnits / 2, 'x');
  EXPECT_FALSE(prepare::ackBody(Answer::routes({half}, {half}), kPrepareToken, kPrepareNonce));
}

// Checks the receipt reader and the two conversions against one table, so that a word and its
// enumerator cannot drift apart in one direction only.
TEST(LaunchPrepareReceipt, ReadsTheEightOutcomesByTheirRawValues) {
  // An absent outcome marks a word that must be refused. The enumerator deferred is spelled
  // "defer" in the file, so its own name "deferred" is not accepted, and "Written" shows that the
  // match respects case.
  const struct {
    const char* text;
    std::optional<Outcome> outcome;
  } cases[] = {
      {"written", Outcome::written}, {"conflict", Outcome::conflict}, {"failed", Outcome::failed},
      {"pass", Outcome::pass},       {"timeout", Outcome::timeout},   {"invalid", Outcome::invalid},
      {"defer", Outcome::deferred},  {"unseen", Outcome::unseen},     {"deferred", std::nullopt},
      {"Written", std::nullopt},     {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string body = kPrepareToken + "\n" + kPrepareNonce + "\n" + c.text + "\n";
    EXPECT_EQ(prepare::receipt(body, kPrepareNonce, kPrepareToken), c.outcome) << c.text;
    EXPECT_EQ(prepare::outcomeFromRaw(c.text), c.outcome) << c.text;
    // The way back from enumerator to word exists only for accepted words; dereferencing the
    // absent outcome of the other rows would be undefined.
    if (c.outcome) {
      EXPECT_EQ(prepare::rawValue(*c.outcome), c.text);
    }
  }
  // A receipt is three lines with a final line feed. Each check below departs from this good one
  // in a single respect: its ending, the expected nonce or the expected token.
  const std::string good = kPrepareToken + "\n" + kPrepareNonce + "\nwritten\n";
  EXPECT_FALSE(prepare::receipt(good.substr(0, good.size() - 1), kPrepareNonce, kPrepareToken)) << "no final line feed";
  EXPECT_FALSE(prepare::receipt(good + "\n", kPrepareNonce, kPrepareToken)) << "a fourth line";
  EXPECT_FALSE(prepare::receipt(good, "0123456789abcdef0123456789abcdee", kPrepareToken)) << "another nonce";
  EXPECT_FALSE(prepare::receipt(good, kPrepareNonce, std::string(64, 'b'))) << "another token";
}

// Tests whether a table already gives a game the wanted target. The folder is compared without
// regard to case, but the backend name exactly: "DXMT" does not match "dxmt".
TEST(LaunchPrepareRules, GivesComparesTheGameFolderWithoutRegardToCase) {
  const std::vector<PrepareRoute> table{{R"(C:\GAMES\A)", "dxmt"}, {R"(C:\Games\B)", "d3dmetal-metalfx"}};
  // The target none is met when the table has no route for the folder. A named route is met by
  // exactly one matching entry, so two entries that differ only in case fail even though both say
  // dxmt. An unavailable target is not met even by a folder without a route. The last row needs
  // case folding beyond ASCII, as it pairs Ä with ä.
  const struct {
    std::vector<PrepareRoute> table;
    const char* game;
    Target target;
    bool gives;
  } cases[] = {
      {table, R"(c:\games\a)", Target::none(), false},
      {table, R"(C:\Games\C)", Target::none(), true},
      {table, R"(c:\games\a)", Target::route("dxmt"), true},
      {table, R"(c:\games\a)", Target::route("dxmt-metalfx"), false},
      {table, R"(c:\games\a)", Target::route("DXMT"), false},
      {table, R"(C:\Games\C)", Target::route("dxmt"), false},
      {table, R"(C:\Games\C)", Target::unavailable(), false},
      {{{R"(C:\A)", "dxmt"}, {R"(c:\a)", "dxmt"}}, R"(C:\A)", Target::route("dxmt"), false},  // two routes
      {{{R"(C:\Ä)", "dxmt"}}, R"(C:\ä)", Target::route("dxmt"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare::gives(c.table, c.game, c.target), c.gives) << c.game;
}

// A proposed table may replace the confirmed one only if it meets the target for this game and
// leaves other games' routes as they were. An accepted table comes back as proposed; a refused one
// gives no value.
TEST(LaunchPrepareRules, NextTableChangesOnlyTheGamesOwnRoutes) {
  // Three roles: another game that must stay untouched, the folder this game used earlier, and its
  // present folder.
  const PrepareRoute other{R"(C:\Games\Other)", "dxmt"};
  const PrepareRoute former{R"(D:\Old\A)", "dxmt"};
  const PrepareRoute own{R"(C:\Games\A)", "dxmt"};
  // The former folder is written in lower case while its route has capitals, so dropping that
  // route depends on a comparison without regard to case.
  const std::vector<std::string> formers{R"(d:\old\a)"};
  // In the first row the former route goes, the game's own arrives and the other game stays, so
  // dxmt is met and the table accepted. Keeping the former route in the third row is enough to
  // refuse it, although the game itself is routed correctly.
  const struct {
    std::vector<PrepareRoute> confirmed;
    std::vector<PrepareRoute> next;
    Target target;
    bool replaces;
    const char* why;
  } cases[] = {
      {{other, former}, {other, own}, Target::route("dxmt"), true, "drops the former folder and routes the game"},
      {{other, former}, {{R"(C:\Games\Other)", "dxmt-metalfx"}, own}, Target::route("dxmt"), false,
       "also changes another game's route"},
      {{other, former}, {other, former, own}, Target::route("dxmt"), false, "keeps the former folder's route"},
      {{other, own}, {own, other, own}, Target::none(), false, "the same set, in another order (target not met)"},
      {{other, own}, {other}, Target::none(), true, "takes the game's route away"},
      {{other}, {other, own}, Target::route("dxmt-metalfx"), false, "the target is not met"},
      {{other}, {other, own}, Target::unavailable(), false, "no table for an unavailable target"},
      {{other}, {other, {R"(c:\GAMES\a)", "dxmt"}}, Target::route("dxmt"), true, "the game's folder in other case"},
  };
  for (const auto& c : cases) {
    const auto result = prepare::nextTable(c.confirmed, c.next, R"(C:\Games\A)", c.target, formers);
    EXPECT_EQ(result.has_value(), c.replaces) << c.why;
    if (result) {
      EXPECT_EQ(*result, c.next) << c.why;
    }
  }
}

// Moving a game means removing its app ID from the lists that hold it and appending it once, with
// the folder given in the call, to the list of the target.
TEST(LaunchPrepareRules, RetargetedMovesTheGameToTheTargetsList) {
  // Game 7 is in two lists, under two different folders, so removal has to go by app ID and not by
  // path.
  Directories start;
  start.dxmtGames = {{7, "/games/a"}, {8, "/games/b"}};
  start.otherGames = {{9, "/games/c"}};
  start.metalFXGames = std::vector<Game>{{7, "/games/a-old"}};
  start.dxmtMiddleware = std::vector<std::string>{"/middleware"};

  // The target none puts the game at the end of otherGames. Game 7 leaves dxmtGames and
  // metalFXGames together, game 8 keeps its place, and the middleware list passes through
  // unchanged.
  const auto none = prepare::retargeted(start, 7, "/games/a", Target::none());
  EXPECT_EQ(none.dxmtGames, (std::vector<Game>{{8, "/games/b"}}));
  EXPECT_EQ(none.otherGames, (std::vector<Game>{{9, "/games/c"}, {7, "/games/a"}}));
  EXPECT_EQ(none.metalFXGames, std::nullopt) << "an emptied list becomes absent";
  EXPECT_EQ(none.dxmtMiddleware, start.dxmtMiddleware);

  // Two kinds of member pointer are needed because some lists are plain vectors and others
  // optional ones. Each row sets one and leaves the other null, and the loop picks whichever is
  // set.
  const struct {
    Target target;
    std::vector<Game> Directories::*plain;
    std::optional<std::vector<Game>> Directories::*optional;
  } cases[] = {
      {Target::route("dxmt"), &Directories::dxmtGames, nullptr},
      {Target::route("d3dmetal-metalfx"), nullptr, &Directories::metalFXGames},
      {Target::route("dxmt-metalfx"), nullptr, &Directories::dxmtMetalFXGames},
      {Target::route("vulkan"), &Directories::otherGames, nullptr},
      {Target::unavailable(), &Directories::otherGames, nullptr},
  };
  for (const auto& c : cases) {
    // Game 9 starts in otherGames with the folder /games/c and is moved with /games/c2. The call
    // takes the starting lists afresh for each row, so the rows do not build on one another.
    const auto moved = prepare::retargeted(start, 9, "/games/c2", c.target);
    const std::vector<Game> list = c.plain ? moved.*c.plain : (moved.*c.optional).value_or(std::vector<Game>{});
    // Stops the test before back() is called on an empty vector, which would be undefined. An
    // absent optional list arrives here as an empty one.
    ASSERT_FALSE(list.empty()) << c.target.backend;
    EXPECT_EQ(list.back(), (Game{9, "/games/c2"})) << c.target.backend;
    // Counts the app ID over the routed lists and otherGames; each comparison adds 0 or 1. The
    // total must be 1, which also covers targets that stay in otherGames: there the old entry has
    // to be replaced, not joined by a second one.
    std::size_t listed = 0;
    for (const auto& game : moved.routedGames()) listed += game.appID == 9;
    for (const auto& game : moved.otherGames) listed += game.appID == 9;
    EXPECT_EQ(listed, 1u) << c.target.backend;
  }
}

// The executable counts as the host only if the plan requires WebView2 and the path equals the
// game folder joined with the host's relative path. Slash direction and letter case do not matter.
TEST(LaunchPrepareRules, IsWebView2HostNamesTheHostBelowTheGameFolder) {
  kelmar::graphics::plans::GraphicsBackendPlan plan;
  plan.analysis.webView2Host = kelmar::webview2::WebView2HostEvidence{};
  plan.analysis.webView2Host->hostIsX64 = true;
  // Host paths with a "." or ".." part are refused even when the executable is spelled the same
  // way. The last row guards against a bare prefix comparison: C:\Games\AB starts with the text
  // C:\Games\A but is not below that folder.
  const struct {
    const char* host;
    bool required;
    const char* executable;
    bool isHost;
  } cases[] = {
      {"bin/host.exe", true, "c:/games/a/BIN/host.exe", true},
      {"bin/host.exe", true, R"(C:\Games\A\bin\host.exe)", true},
      {"bin/host.exe", false, R"(C:\Games\A\bin\host.exe)", false},
      {"bin/../host.exe", true, R"(C:\Games\A\bin\..\host.exe)", false},
      {"./host.exe", true, R"(C:\Games\A\.\host.exe)", false},
      {"", true, R"(C:\Games\A\)", false},
      {"bin/host.exe", true, R"(C:\Games\A\bin\other.exe)", false},
      {"bin/host.exe", true, R"(C:\Games\AB\bin\host.exe)", false},
  };
  for (const auto& c : cases) {
    plan.analysis.webView2Host->hostExecutable = c.host;
    // A recipe's declaration makes an evergreen, windowed x64 host required.
    plan.recipeRequiresWebView2 = c.required;
    // Confirms the premise of the row first, so that a false result can be traced either to the
    // requirement or to the path.
    EXPECT_EQ(plan.webView2Requirement().isRequired(), c.required);
    EXPECT_EQ(prepare::isWebView2Host(plan, c.executable, R"(C:\Games\A)"), c.isHost)
        << c.host << " " << c.executable;
  }
  // The recipe still asks for WebView2, but without evidence there is no host path to compare
  // with, so the answer is false and not an error.
  plan.analysis.webView2Host.reset();
  plan.recipeRequiresWebView2 = true;
  EXPECT_FALSE(prepare::isWebView2Host(plan, R"(C:\Games\A\bin\host.exe)", R"(C:\Games\A)")) << "no evidence";
}

}  // namespace
