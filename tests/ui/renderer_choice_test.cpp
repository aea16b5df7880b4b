// The renderer the application picks before its first window: Qt Quick's software one
// on a system without a GPU render node, unless the user chose one through Qt's own
// variables; and the script engine's compile threshold, unless the user chose one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QtGlobal>

#include "support/TestSupport.h"
#include "ui/UiModule.h"

namespace kelmar::testing {
namespace {

TEST(RendererChoice, SoftwareOnlyWithoutARenderNodeAndWithoutTheUsersChoice) {
  struct Case {
    const char* name;
    std::vector<std::string> devices;  // files under the devices folder; none: no folder
    bool folder;
    std::map<std::string, std::string> environment;
    bool software;
  } cases[] = {
      {"no devices folder (a virtual machine without a GPU)", {}, false, {}, true},
      {"a card but no render node", {"card0"}, true, {}, true},
      {"a render node", {"card0", "renderD128"}, true, {}, false},
      {"the user's backend", {}, false, {{"QT_QUICK_BACKEND", "rhi"}}, false},
      {"the user's graphics interface", {}, false, {{"QSG_RHI_BACKEND", "opengl"}}, false},
      {"an empty variable is no choice", {}, false, {{"QT_QUICK_BACKEND", ""}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::filesystem::path devices = temp.path() / "dri";
    if (c.folder) std::filesystem::create_directories(devices);
    for (const std::string& file : c.devices) writeFile(devices / file, "");
    const auto environment = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(ui::prefersSoftwareRenderer(devices, environment), c.software);
  }
}

// The script engine's compile threshold: ours where the environment holds none, the
// user's own where it does, an empty one included.
TEST(ScriptCompileThreshold, OursUnlessTheEnvironmentHoldsOne) {
  const QByteArray before = qgetenv("QV4_JIT_CALL_THRESHOLD");
  const bool wasSet = qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD");
  struct Case {
    const char* name;
    std::optional<QByteArray> given;
    QByteArray expected;
  } cases[] = {
      {"none set", std::nullopt, QByteArray::number(ui::kScriptCompileCalls)},
      {"the user's", QByteArray("7"), QByteArray("7")},
      {"the user's empty one", QByteArray(""), QByteArray("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.given) qputenv("QV4_JIT_CALL_THRESHOLD", *c.given);
    else qunsetenv("QV4_JIT_CALL_THRESHOLD");
    ui::chooseScriptCompileThreshold();
    EXPECT_TRUE(qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD"));
    EXPECT_EQ(qgetenv("QV4_JIT_CALL_THRESHOLD"), c.expected);
  }
  if (wasSet) qputenv("QV4_JIT_CALL_THRESHOLD", before);
  else qunsetenv("QV4_JIT_CALL_THRESHOLD");
}

}  // namespace
}  // namespace kelmar::testing
