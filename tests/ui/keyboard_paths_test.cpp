// Every pointer-only control of the module's QML has a keyboard path: a MouseArea or a
// TapHandler that acts on a click lives only inside KelmarPressable, the one base that
// gives Tab, Space, Return, Enter and the focus ring, unless the list below says why a
// place needs no key of its own. A new clickable MouseArea fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kelmar::testing {
namespace {

// File (below src/ui) -> why its clickable areas need no key of their own.
const std::map<std::string, std::string>& allowed() {
  static const std::map<std::string, std::string> list = {
      {"design/KelmarPressable.qml", "the base itself: its area runs the same action as its keys"},
      {"design/ModalSheetBackdrop.qml", "a tap beside the dialog cancels it; the keyboard's way is the dialog's Escape"},
  };
  return list;
}

struct Finding {
  std::string file;
  int line;
  std::string text;
};

// The pointer handlers whose block holds a handler that acts (a click, press, release
// or tap), with the line each one starts on.
std::vector<Finding> clickablePointerAreas(const std::string& file, const std::string& text) {
  static const std::regex opener(R"((^|[^\w.])(MouseArea|TapHandler)\s*\{)");
  static const std::regex acting(R"(\bon(Clicked|Pressed|Released|DoubleClicked|Tapped|PressAndHold)\s*:)");
  std::vector<Finding> found;
  // Every opener names one of the two handlers: most files hold neither, and the
  // pattern over a whole file is the scan's cost in an instrumented build.
  if (text.find("MouseArea") == std::string::npos && text.find("TapHandler") == std::string::npos) return found;
  for (auto match = std::sregex_iterator(text.begin(), text.end(), opener); match != std::sregex_iterator(); ++match) {
    const std::size_t open = static_cast<std::size_t>(match->position(0) + match->length(0)) - 1;
    // The block up to its matching brace; nested blocks belong to it.
    int depth = 0;
    std::size_t end = open;
    for (; end < text.size(); ++end) {
      if (text[end] == '{') ++depth;
      if (text[end] == '}' && --depth == 0) break;
    }
    const std::string block = text.substr(open, end - open + 1);
    if (!std::regex_search(block, acting)) continue;
    const int line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(open), '\n'));
    found.push_back({file, line, block.substr(0, block.find('\n'))});
  }
  return found;
}

std::vector<Finding> moduleFindings() {
  const std::filesystem::path root = sourceDir() / "src" / "ui";
  std::vector<Finding> findings;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".qml") continue;
    const std::string file = entry.path().lexically_relative(root).generic_string();
    if (allowed().count(file) != 0) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (auto& finding : clickablePointerAreas(file, text.str())) findings.push_back(std::move(finding));
  }
  return findings;
}

TEST(KeyboardPaths, NoClickableMouseAreaOutsideThePressableBase) {
  for (const auto& finding : moduleFindings())
    ADD_FAILURE() << "src/ui/" << finding.file << ":" << finding.line << " " << finding.text
                  << " acts on a click with no keyboard path: make it a KelmarPressable (or a design-system "
                     "button), or add the file to the list with the reason it needs no key";
}

TEST(KeyboardPaths, TheScanFindsClickableAreasAndPassesOthers) {
  const struct {
    const char* qml;
    int expected;
  } cases[] = {
      {"Item {\n  MouseArea { anchors.fill: parent; onClicked: go() }\n}\n", 1},
      {"Item {\n  MouseArea {\n    anchors.fill: parent\n    onPressed: (m) => go()\n  }\n}\n", 1},
      {"Item {\n  TapHandler { onTapped: go() }\n}\n", 1},
      // Blocks the pointer or only follows hovering: nothing to press.
      {"Item {\n  MouseArea { anchors.fill: parent; hoverEnabled: true }\n}\n", 0},
      {"Item {\n  HoverHandler { id: hover }\n}\n", 0},
      // The keyboard-reachable base.
      {"KelmarPressable {\n  onActivated: go()\n}\n", 0},
      // Nested blocks are read with their area.
      {"MouseArea {\n  Item { width: 1 }\n  onClicked: go()\n}\n", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(clickablePointerAreas("probe.qml", c.qml).size(), std::size_t(c.expected)) << c.qml;
}

TEST(KeyboardPaths, EveryAllowedFileStillExists) {
  for (const auto& [file, reason] : allowed())
    EXPECT_TRUE(std::filesystem::exists(sourceDir() / "src" / "ui" / file)) << file << " (" << reason << ")";
}

}  // namespace
}  // namespace kelmar::testing
