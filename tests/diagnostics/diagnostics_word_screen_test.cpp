// The word screen's one-pass test of a line: which requirements a line may meet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/DiagnosticsWordScreen.h"

namespace kelmar::diagnostics {
namespace {

// A requirement of one word of each of two groups, and one of a single word.
TEST(DiagnosticsWordScreen, ALineMeetsWhatItsWordsMeetAndAByteOutsideASCIIMeetsEverything) {
  const DiagnosticsWordScreen screen({{{"token", "secret"}, {"steam"}}, {{"abc"}}});
  struct Case {
    std::string line;
    bool both;  // meets the first requirement
    bool abc;   // meets the second
  };
  const std::vector<Case> cases = {
      {"", false, false},
      {"ab", false, false},
      {"abc", false, true},
      {"xABC", false, true},
      {"Steam TOKEN", true, false},
      {"steam only", false, false},
      {"a secret of steam, abc", true, true},
      {"secretsteam", true, false},
      {"ste am tok en", false, false},
      // A character outside ASCII anywhere, even in a line too short to hold a word.
      {"\u00e9", true, true},
      {"\u00e9 plain", true, true},
      {"plain \u00e9 plain", true, true},
      {"plain \u00e9", true, true},
      {"x\u00e9", true, true},
  };
  for (const auto& c : cases) {
    const auto line = screen.read(c.line);
    EXPECT_EQ(line.mayMeet(0), c.both) << c.line;
    EXPECT_EQ(line.mayMeet(1), c.abc) << c.line;
  }
}

// A line is read several places at a time: a word is found at every place of a line,
// its end included, in any ASCII case, and the bytes beside the letters in ASCII ('@',
// '[', '`', '{') are no letters. A requirement beyond the 64th is met as the others are,
// and one of no groups by every line.
TEST(DiagnosticsWordScreen, AWordIsFoundAtEveryPlaceAndBesideTheLettersNeighbours) {
  const std::vector<std::string> words = {"token", "abc", "[u:1:", "@x{", "`zz", "key=", "steamid"};
  std::vector<DiagnosticsWordScreen::Requirement> requirements;
  for (const auto& word : words) requirements.push_back({{word}});
  requirements.push_back({{"token"}, {"abc"}});
  requirements.push_back({});  // met by every line
  for (int filler = 0; filler < 60; ++filler) requirements.push_back({{"zzzq" + std::to_string(filler)}});
  for (const auto& word : words) requirements.push_back({{word}});  // past the 64th
  const DiagnosticsWordScreen screen(requirements);
  const auto lowered = [](std::string text) {
    for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return text;
  };
  const auto holds = [&](const std::string& line, const std::string& word) {
    return lowered(line).find(word) != std::string::npos;
  };
  // The same word in another case, and its neighbours in ASCII one off from a letter.
  const std::vector<std::string> written = {"token", "TOKEN", "ToKeN", "abc", "ABC", "[U:1:", "{u:1:", "[u:1;",
                                            "@X{",   "@x[",   "`X{",   "`ZZ", "@ZZ", "Key=",  "KEY=",  "kEy-",
                                            "SteamID", "STEAMI", "aBc"};
  const std::string padding = "x@[`{ZA-0";
  for (const auto& word : written) {
    for (std::size_t before = 0; before < 20; ++before) {
      for (std::size_t after : {0, 1, 2, 5, 7, 9}) {
        std::string line;
        for (std::size_t i = 0; i < before; ++i) line += padding[i % padding.size()];
        line += word;
        for (std::size_t i = 0; i < after; ++i) line += padding[(i + 3) % padding.size()];
        const auto read = screen.read(line);
        for (std::size_t r = 0; r < words.size(); ++r) {
          EXPECT_EQ(read.mayMeet(r), holds(line, words[r])) << line << " / " << words[r];
          EXPECT_EQ(read.mayMeet(requirements.size() - words.size() + r), holds(line, words[r])) << line;
        }
        EXPECT_EQ(read.mayMeet(words.size()), holds(line, "token") && holds(line, "abc")) << line;
        EXPECT_TRUE(read.mayMeet(words.size() + 1)) << line;
      }
    }
  }
  // Both words of a requirement, far apart in a long line.
  const std::string line = "abc" + std::string(1000, 'q') + "TOKEN";
  EXPECT_TRUE(screen.read(line).mayMeet(words.size()));
  EXPECT_FALSE(screen.read(line.substr(0, line.size() - 1)).mayMeet(words.size()));
}

}  // namespace
}  // namespace kelmar::diagnostics
