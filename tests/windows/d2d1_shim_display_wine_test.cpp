// The Direct2D library (d2d1.dll) under Debian's Wine on the test display: its test
// program d2d1-shim-tests.exe runs one scenario per process (the library decides its
// gate, switches and trace once per process) from folders shaped like the places it
// meets: a plain program folder with the fake of Wine's own Direct2D (d2d1_wine.dll)
// beside it, one without, the Rockstar Games Launcher's folder, a Launcher.exe
// elsewhere, and the Social Club helper's folder. The 32-bit build runs only on hosts
// that execute 32-bit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "support/WineTestKit.h"

namespace {

namespace fs = std::filesystem;
namespace WineTestKit = kelmar::testing::WineTestKit;

const char* const kSwitches[] = {"KELMAR_D2D1_FORCE_NOOP", "KELMAR_D2D1_COMPAT_MODE", "KELMAR_D2D1_TRACE"};

// The fixture tree's programs, as the prefix sees them.
const char* const kPlain = "C:\\work\\d2d1-shim-tests.exe";
const char* const kWithoutOriginal = "C:\\nofake\\d2d1-shim-tests.exe";
const char* const kLauncher = "C:\\Program Files\\Rockstar Games\\LAUNCHER\\launcher.EXE";
const char* const kOtherLauncher = "C:\\Program Files\\Elsewhere\\Launcher\\Launcher.exe";
const char* const kSocialClubHelper = "C:\\Program Files\\Rockstar Games\\Social Club\\SocialClubHelper.exe";

struct Scenario {
  const char* what;
  const char* program;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> switches;
};

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"exports at ordinals 1 to 5", kPlain, {"exports"}, {}},
      {"a plain program forwards", kPlain, {"forwards"}, {}},
      {"an unknown compat word counts as unset", kPlain, {"forwards"}, {{"KELMAR_D2D1_COMPAT_MODE", "maybe"}}},
      {"a 32-character switch counts as absent", kPlain, {"forwards"},
       {{"KELMAR_D2D1_FORCE_NOOP", "noopnoopnoopnoopnoopnoopnoopnoop"}}},
      {"a force word other than the five forwards", kPlain, {"forwards"}, {{"KELMAR_D2D1_FORCE_NOOP", "0"}}},
      {"without d2d1_wine.dll forwarding fails", kWithoutOriginal, {"fails"}, {}},
      {"compat noop serves the GDI factory", kPlain, {"gdi"}, {{"KELMAR_D2D1_COMPAT_MODE", "noop"}}},
      {"compat words ignore case", kPlain, {"gdi"}, {{"KELMAR_D2D1_COMPAT_MODE", "Force-Noop"}}},
      {"the force switch is read before compat off", kPlain, {"gdi"},
       {{"KELMAR_D2D1_FORCE_NOOP", "YES"}, {"KELMAR_D2D1_COMPAT_MODE", "off"}}},
      {"the launcher gets the GDI factory", kLauncher, {"gdi"}, {}},
      {"compat forward overrides the launcher", kLauncher, {"forwards"}, {{"KELMAR_D2D1_COMPAT_MODE", "Forward"}}},
      {"a Launcher.exe elsewhere forwards", kOtherLauncher, {"forwards"}, {}},
      {"the Social Club helper forwards", kSocialClubHelper, {"forwards"}, {}},
      {"render targets, brush, bitmaps and text", kPlain, {"render"}, {{"KELMAR_D2D1_COMPAT_MODE", "1"}}},
      {"WIC sources are read unconverted without a WIC factory", kPlain, {"wic-without-factory"},
       {{"KELMAR_D2D1_COMPAT_MODE", "noop"}}},
      {"matrix exports", kPlain, {"matrices"}, {}},
      {"the trace switch writes the rate-limited trace", kPlain, {"trace", "1"},
       {{"KELMAR_D2D1_TRACE", "true"}, {"KELMAR_D2D1_COMPAT_MODE", "noop"}}},
      {"the launcher traces without a switch", kLauncher, {"trace", "1"}, {}},
      {"other programs do not trace", kPlain, {"no-trace"}, {{"KELMAR_D2D1_COMPAT_MODE", "noop"}}},
      {"the painter fills a black start-up window", kSocialClubHelper, {"painter", "black"}, {}},
      {"the painter leaves a picture alone", kSocialClubHelper, {"painter", "picture"}, {}},
      {"the painter leaves a narrow window alone", kSocialClubHelper, {"painter", "narrow"}, {}},
      {"a host that frees the library at once survives the painter", kSocialClubHelper, {"painter-freed"}, {}},
  };
  return all;
}

// Sets exactly the scenario's switches in this process's environment, which the Wine
// command inherits; restores what was there before when it goes.
class SwitchEnvironment {
 public:
  explicit SwitchEnvironment(const std::map<std::string, std::string>& switches) {
    for (const char* name : kSwitches) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    for (const auto& [name, value] : switches) setenv(name.c_str(), value.c_str(), 1);
  }
  ~SwitchEnvironment() {
    for (const char* name : kSwitches) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

void copyInto(const fs::path& file, const fs::path& folder, const std::string& name = "") {
  fs::create_directories(folder);
  fs::copy_file(file, folder / (name.empty() ? file.filename().string() : name), fs::copy_options::overwrite_existing);
}

void runWineChecked(const fs::path& prefix, const std::vector<std::string>& command) {
  const auto result = WineTestKit::runWine(prefix, command);
  ASSERT_EQ(result.exitStatus, 0) << command[0] << "\n" << result.standardOutput << result.standardError;
}

// A copy of the template prefix holding the programs, the library and the fake, with
// d2d1 taken from the program's folder rather than Wine's builtin, and DejaVu Sans as a
// system font for DirectWrite (Debian's Wine brings no fonts of its own).
void preparePrefix(const fs::path& prefix, const std::string& arch) {
  WineTestKit::copyTemplatePrefix(prefix);
  const fs::path fixtures = WineTestKit::windowsFixtureDir(arch);
  const fs::path shim = WineTestKit::windowsBinaryDir(arch) / "d2d1.dll";
  const fs::path fake = fixtures / "d2d1_wine.dll";
  const fs::path program = fixtures / "d2d1-shim-tests.exe";
  for (const auto& file : {shim, fake, program}) ASSERT_TRUE(fs::is_regular_file(file)) << file;

  const fs::path driveC = prefix / "drive_c";
  copyInto(program, driveC / "work");
  copyInto(shim, driveC / "work");
  copyInto(fake, driveC / "work");
  copyInto(program, driveC / "nofake");
  copyInto(shim, driveC / "nofake");
  const fs::path programFiles = driveC / "Program Files";
  fs::copy(fixtures / "d2d1-shim", programFiles, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const auto* folder : {"Rockstar Games/LAUNCHER", "Elsewhere/Launcher", "Rockstar Games/Social Club"}) {
    copyInto(shim, programFiles / folder);
    copyInto(fake, programFiles / folder);
  }

  const fs::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_TRUE(fs::is_regular_file(font)) << "the text check draws with " << font << " (fonts-dejavu-core)";
  copyInto(font, driveC / "windows" / "Fonts");
  // Both values in one Wine run rather than a run per value.
  kelmar::testing::writeFile(driveC / "work" / "prefix-values.reg",
                             "REGEDIT4\r\n\r\n"
                             "[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n"
                             "\"d2d1\"=\"native\"\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts]\r\n"
                             "\"DejaVu Sans (TrueType)\"=\"DejaVuSans.ttf\"\r\n");
  runWineChecked(prefix, {"reg", "import", "C:\\work\\prefix-values.reg"});
  fs::remove(driveC / "work" / "prefix-values.reg");
}

class D2D1ShimUnderWine : public ::testing::TestWithParam<std::string> {};

TEST_P(D2D1ShimUnderWine, GatesForwardsPaintsAndTraces) {
  const std::string arch = GetParam();
  if (arch == "i686") KELMAR_SKIP_WITHOUT_32BIT_HOST();
  kelmar::testing::TempDir temp;
  const fs::path prefix = temp / "prefix";
  preparePrefix(prefix, arch);
  if (HasFatalFailure()) return;

  for (const auto& scenario : scenarios()) {
    SCOPED_TRACE(scenario.what);
    SwitchEnvironment environment(scenario.switches);
    std::vector<std::string> command{scenario.program};
    command.insert(command.end(), scenario.arguments.begin(), scenario.arguments.end());
    const auto result = WineTestKit::runWine(prefix, command);
    std::string output = result.standardOutput;
    output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
    EXPECT_EQ(result.exitStatus, 0) << output << result.standardError;
    EXPECT_EQ(("\n" + output).find("\nFAIL "), std::string::npos) << output;
    EXPECT_NE(output.find("\nfailures 0\n"), std::string::npos) << output;
  }
  WineTestKit::stopServer(prefix);
}

INSTANTIATE_TEST_SUITE_P(Architectures, D2D1ShimUnderWine, ::testing::Values("x86_64", "i686"),
                         [](const auto& info) { return info.param; });

}  // namespace
