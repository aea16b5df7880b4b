// Every QML file of the Kelmar.UI module loads, shows and renders without a single
// Qt or QML warning. The list comes from the source folder, so a new file is covered
// without touching this test.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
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

TEST(ModuleQmlFiles, SourceFolderHasTheMainWindow) {
  const auto files = moduleQmlFiles();
  EXPECT_NE(std::find(files.begin(), files.end(), "MainWindow.qml"), files.end());
}

}  // namespace
}  // namespace kelmar::testing
