// Every QML file of the Kelmar.UI module loads, shows and renders without a single
// Qt or QML warning. The list comes from the source folder, so a new file is covered
// without touching this test.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <QQuickWindow>

#include "ui/QmlHarness.h"

namespace kelmar::testing {
namespace {

std::vector<std::string> moduleQmlFiles() {
  const std::filesystem::path root = kelmar::testing::sourceDir() / "src" / "ui";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".qml") {
      files.push_back(entry.path().lexically_relative(root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name;
  for (char c : info.param) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

class ModuleQmlFile : public ::testing::TestWithParam<std::string> {};

TEST_P(ModuleQmlFile, LoadsAndRendersWithoutWarnings) {
  QmlHarness harness;
  QObject* object = harness.loadModuleFile(QString::fromStdString(GetParam()));
  ASSERT_NE(object, nullptr) << "see the recorded errors below";
  // Singletons and plain objects have nothing to show.
  if (qobject_cast<QQuickWindow*>(object) || object->inherits("QQuickItem")) {
    QQuickWindow* window = harness.show(object);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(grab(*window).isNull());
  }
}

INSTANTIATE_TEST_SUITE_P(KelmarUI, ModuleQmlFile, ::testing::ValuesIn(moduleQmlFiles()), testName);

// The QML text with its comments and string literals blanked (line breaks kept), so a
// type named in a comment or a text is not taken for one that is made.
std::string withoutCommentsAndStrings(const std::string& text) {
  std::string out = text;
  for (std::size_t i = 0; i < out.size();) {
    const char c = out[i];
    const char next = i + 1 < out.size() ? out[i + 1] : '\0';
    std::size_t end = i + 1;
    if (c == '/' && next == '/') {
      end = out.find('\n', i);
      if (end == std::string::npos) end = out.size();
    } else if (c == '/' && next == '*') {
      end = out.find("*/", i + 2);
      end = end == std::string::npos ? out.size() : end + 2;
    } else if (c == '"' || c == '\'' || c == '`') {
      while (end < out.size() && out[end] != c) end += out[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, out.size());
    } else {
      ++i;
      continue;
    }
    for (std::size_t j = i; j < end; ++j)
      if (out[j] != '\n') out[j] = ' ';
    i = end;
  }
  return out;
}

// The lines where a QML text makes one of the Controls types that set `checkable` in
// their constructor: with accessibility active, that attaches accessibility data to the
// object before the engine takes it, and the data is never freed. A checkable
// AbstractButton stands in for each.
std::vector<std::string> checkableInConstructorUses(const std::string& text) {
  static const std::regex made(
      R"((^|[^\w.])((?:[A-Za-z_]\w*\.)?(?:CheckBox|Switch|RadioButton|TabButton|CheckDelegate|SwitchDelegate|RadioDelegate))\s*\{)");
  const std::string code = withoutCommentsAndStrings(text);
  std::vector<std::string> uses;
  for (std::sregex_iterator it(code.begin(), code.end(), made), end; it != end; ++it) {
    const auto at = static_cast<std::size_t>(it->position(2));
    const auto line = 1 + std::count(code.begin(), code.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    uses.push_back(std::to_string(line) + ": " + (*it)[2].str());
  }
  return uses;
}

TEST(ModuleQmlFiles, CheckableInConstructorTypesAreFoundWhereMadeOnly) {
  struct Row {
    const char* name;
    const char* text;
    std::vector<std::string> uses;
  };
  const Row rows[] = {
      {"each refused type",
       "Item {\n  CheckBox { }\n  Switch{}\n  RadioButton {\n  }\n  TabButton {}\n  CheckDelegate {}\n"
       "  SwitchDelegate {}\n  RadioDelegate {}\n}\n",
       {"2: CheckBox", "3: Switch", "4: RadioButton", "6: TabButton", "7: CheckDelegate", "8: SwitchDelegate",
        "9: RadioDelegate"}},
      {"qualified, inline component, on one line",
       "Item { T.Switch { id: a } component Box: Controls.CheckBox {} }", {"1: T.Switch", "1: Controls.CheckBox"}},
      {"named in a comment or a text",
       "// CheckBox {}\n/* Switch {\n} */\nText { text: \"Switch { on }\" }\nText { text: 'TabButton {' }\n", {}},
      {"our own types and a JavaScript switch",
       "KelmarCheckBox {}\nMySwitch {}\nAbstractButton { checkable: true }\nfunction f(x) { switch (x) { } }\n"
       "property CheckBox held\nid: radioButton\n",
       {}},
  };
  for (const auto& row : rows) EXPECT_EQ(checkableInConstructorUses(row.text), row.uses) << row.name;
}

TEST(ModuleQmlFiles, NoneMakesAControlThatIsCheckableFromItsConstructor) {
  const std::filesystem::path root = kelmar::testing::sourceDir() / "src" / "ui";
  for (const auto& file : moduleQmlFiles()) {
    std::ifstream in(root / file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const auto& use : checkableInConstructorUses(text))
      ADD_FAILURE() << file << ":" << use << " sets checkable in its constructor; use a checkable AbstractButton";
  }
}

TEST(ModuleQmlFiles, SourceFolderHasTheMainWindow) {
  const auto files = moduleQmlFiles();
  EXPECT_NE(std::find(files.begin(), files.end(), "MainWindow.qml"), files.end());
}

}  // namespace
}  // namespace kelmar::testing
