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

}  // namespace
}  // namespace kelmar::diagnostics
