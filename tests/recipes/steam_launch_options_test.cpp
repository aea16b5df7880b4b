// Launch-option strings: tokens kept as typed, arguments ensured, removed, merged,
// looked up and restored.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "recipes/SteamLaunchOptions.h"

namespace {

namespace LO = kelmar::recipes::SteamLaunchOptions;
using LOList = std::vector<std::string>;

TEST(SteamLaunchOptionsApplying, Table) {
  struct Case {
    std::optional<std::string> current;
    LOList ensure;
    LOList remove;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, {}, {}, std::nullopt},
      {" \t\n ", {}, {}, std::nullopt},
      {"  -novid \t\n  -high  ", {}, {}, "-novid -high"},
      {"-NOVID %command%", {"-novid"}, {}, "-NOVID %command%"},
      {"%command% -novid", {"-dx11"}, {}, "%command% -novid -dx11"},
      {"-w 1280 -h 720", {}, {"-w", "1920"}, "-h 720"},
      {"-w 1280 -h 720", {}, {"-w"}, "1280 -h 720"},
      {"-w -h 720", {}, {"-w", "1920"}, "-h 720"},
      {"-windowed -WINDOWED -novid", {}, {"-windowed"}, "-novid"},
      {"-w 1280 -novid", {"-w", "1920"}, {}, "-novid -w 1920"},
      {"-dx11 -novid", {"-dx11"}, {"-dx11"}, "-novid -dx11"},
      {"-a -b", {}, {"-a", "-b"}, std::nullopt},
      {"--path=\"C:\\My Games\\x\" -novid", {"-high"}, {}, "--path=\"C:\\My Games\\x\" -novid -high"},
      {"-novid \"unclosed rest  \t", {}, {}, "-novid \"unclosed rest"},
      // An argument added behind a quote left open is not swallowed by it: the quote is
      // closed where the user's token ends, which keeps that token's value.
      {"-novid \"C:\\My Games", {"-dx11"}, {}, "-novid \"C:\\My Games\" -dx11"},
      {"-w \"open end  ", {"-high"}, {}, "-w \"open end  \" -high"},
      // A token left open on a prepended mark (U+0600), which would take a quote after it
      // into its own character: a space stands between them.
      {"-w \"a\xD8\x80", {"-high"}, {}, "-w \"a\xD8\x80 \" -high"},
      // A quote carrying a combining mark is no quote, so nothing is left open here.
      {"\"a\" \"\xD2\x88" "b", {"-high"}, {}, "\"a\" \"\xD2\x88" "b -high"},
      {"-vulkan", {"-w", "my value"}, {}, "-vulkan -w \"my value\""},
      // A space carrying a combining mark is still white space.
      {"-a \xCC\x81-b", {}, {}, "-a -b"},
      {"-Éa", {}, {"-éa"}, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LO::applying(c.current, c.ensure, c.remove), c.expected) << c.current.value_or("<absent>");
}

TEST(SteamLaunchOptionsTokenizing, QuotesToggleAndNothingEscapes) {
  const auto tokens = LO::tokenize("--path=\"C:\\A B\"\\x 'a b' \"x\"\"y\" \"open end ");
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0], (LO::Token{"--path=\"C:\\A B\"\\x", "--path=C:\\A B\\x"}));
  EXPECT_EQ(tokens[1], (LO::Token{"'a", "'a"}));
  EXPECT_EQ(tokens[2], (LO::Token{"b'", "b'"}));
  EXPECT_EQ(tokens[3], (LO::Token{"\"x\"\"y\"", "xy"}));
  EXPECT_EQ(tokens[4], (LO::Token{"\"open end ", "open end "}));
  EXPECT_TRUE(LO::tokenize("").empty());
  // CR LF is one whitespace character.
  EXPECT_EQ(LO::tokenize("-a\r\n-b").size(), 2u);
}

TEST(SteamLaunchOptionsGrouping, FlagsTakeOneFollowingValue) {
  using A = LO::Argument;
  EXPECT_EQ(LO::parse({"-w", "1280", "720", "-novid"}),
            (std::vector<A>{{"-w", "1280"}, {"720", std::nullopt}, {"-novid", std::nullopt}}));
  EXPECT_EQ(LO::parse({"a", "b"}), (std::vector<A>{{"a", "b"}}));
  EXPECT_EQ(LO::parse({"720"}), (std::vector<A>{{"720", std::nullopt}}));
  EXPECT_EQ(LO::parse({"-", "--"}), (std::vector<A>{{"-", std::nullopt}, {"--", std::nullopt}}));
}

TEST(SteamLaunchOptionsLists, MergedConflictsRestoring) {
  EXPECT_EQ(LO::merged({{"-a", "1"}, {"-A", "2", "-b"}}), (LOList{"-a", "1", "-b"}));
  EXPECT_EQ(LO::merged({{"-a"}, {"x", "-b"}}), (LOList{"-a", "x", "-b"}));
  EXPECT_EQ(LO::conflicts("-dx11 -Windowed", {"-windowed", "-dx12", "-WINDOWED"}), (LOList{"-windowed", "-WINDOWED"}));
  EXPECT_EQ(LO::conflicts(std::nullopt, {"-a"}), LOList{});
  EXPECT_EQ(LO::restoring({"-w", "1920", "-novid"}, "-W 1280 -novid"), (LOList{"-w", "1280", "-novid"}));
  EXPECT_EQ(LO::restoring({"-w", "1920"}, "-w -novid"), (LOList{"-w"}));
  EXPECT_EQ(LO::restoring({"-w", "1920"}, std::nullopt), LOList{});
  EXPECT_EQ(LO::restoring({}, "-w 1"), LOList{});
}

TEST(SteamLaunchOptionsLists, ARestoredValueWithSpacesReadsBackAsOneToken) {
  const auto restored = LO::restoring({"-path", "x"}, "-path \"C:\\My Games\" -novid");
  ASSERT_EQ(restored, (LOList{"-path", "C:\\My Games"}));
  const auto text = LO::applying("-novid", restored, {});
  ASSERT_TRUE(text);
  const auto tokens = LO::tokenize(*text);
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[2].value, "C:\\My Games");
}

}  // namespace
