// The Windows Steam stand-ins under real Wine on the test display: the installer puts
// the client in place, the client opens its window and its web helper's, writes its
// logs and package files, and ends (helper included) on the quit request or when its
// window is closed, with the status the test chose.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SteamStandIns.h"
#include "TestSupport.h"
#include "WineTestKit.h"
#include "WindowClose.h"
#include "platform/DisplayConnection.h"

namespace {

namespace fs = std::filesystem;
namespace kit = kelmar::testing::WineTestKit;
namespace standIns = kelmar::testing::SteamStandIns;
using kelmar::testing::TempDir;

// Waits for `condition` (checked every 100 ms) up to a generous limit; the limit only
// keeps a broken run from hanging, nothing is measured.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(90)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

struct TopLevelWindow {
  xcb_window_t id = 0;
  std::string title;
  int width = 0;
  int height = 0;
};

// The mapped top-level windows of the display with their _NET_WM_NAME (else WM_NAME).
class Display {
 public:
  Display() : connection_(kelmar::platform::connectToDisplay(nullptr)) {}
  ~Display() { xcb_disconnect(connection_); }
  bool usable() const { return xcb_connection_has_error(connection_) == 0; }

  std::vector<TopLevelWindow> windows() {
    std::vector<TopLevelWindow> out;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    auto* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root), nullptr);
    if (tree == nullptr) return out;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* attributes =
          xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
      const bool mapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      free(attributes);
      if (!mapped) continue;
      TopLevelWindow window;
      window.id = children[i];
      window.title = property(children[i], atom("_NET_WM_NAME"));
      if (window.title.empty()) window.title = property(children[i], XCB_ATOM_WM_NAME);
      if (auto* geometry = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr)) {
        window.width = geometry->width;
        window.height = geometry->height;
        free(geometry);
      }
      out.push_back(window);
    }
    free(tree);
    return out;
  }

  std::optional<TopLevelWindow> find(std::string_view title) {
    for (const auto& window : windows())
      if (window.title == title) return window;
    return std::nullopt;
  }

  // What a window manager sends when the user closes a window.
  void requestClose(xcb_window_t window) { kelmar::testing::requestWindowClose(connection_, window); }

 private:
  xcb_atom_t atom(const char* name) { return kelmar::testing::internAtom(connection_, name); }
  std::string property(xcb_window_t window, xcb_atom_t name) {
    auto* reply = xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    std::string value;
    if (reply != nullptr) {
      value.assign(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
      free(reply);
    }
    return value;
  }

  xcb_connection_t* connection_;
};

// The file's bytes; empty when it cannot be read (a /proc entry of a process that ended).
std::string fileText(const fs::path& path) {
  try {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    return {};
  }
}

// Processes whose WINEPREFIX is `prefix` and whose program name (argv[0], the Windows
// path under Wine) ends with `name`, compared without case.
int processesOf(const fs::path& prefix, const std::string& name) {
  int count = 0;
  const std::string wanted = "WINEPREFIX=" + prefix.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = fileText(entry.path() / "cmdline");
    command = command.substr(0, command.find('\0'));
    if (command.size() < name.size() ||
        strcasecmp(command.c_str() + command.size() - name.size(), name.c_str()) != 0)
      continue;
    const std::string environment = fileText(entry.path() / "environ");
    size_t at = 0;
    while (at < environment.size()) {
      size_t end = environment.find('\0', at);
      if (end == std::string::npos) end = environment.size();
      if (environment.compare(at, end - at, wanted) == 0) ++count;
      at = end + 1;
    }
  }
  return count;
}

class SteamStandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display.usable()) << "no display; the session_services fixture provides one";
    kit::copyTemplatePrefix(prefix);
  }
  void TearDown() override { kit::stopServer(prefix); }

  fs::path steamFolder() const { return prefix / standIns::kSteamFolderInPrefix; }

  kit::WineResult install(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{standIns::steamSetupExe().string(), "/S"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return kit::runWine(prefix, arguments);
  }

  std::future<kit::WineResult> startSteam(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> arguments{std::string(standIns::kSteamFolderWindows) + "\\Steam.exe"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return std::async(std::launch::async, [this, arguments] { return kit::runWine(prefix, arguments); });
  }

  void expectBothWindows() {
    ASSERT_TRUE(eventually([&] { return display.find(standIns::kSteamWindowTitle).has_value(); }))
        << "no window titled Steam";
    ASSERT_TRUE(eventually([&] { return display.find(standIns::kWebHelperWindowTitle).has_value(); }))
        << "no web helper window";
    const auto steam = display.find(standIns::kSteamWindowTitle);
    ASSERT_TRUE(steam);
    EXPECT_GT(steam->width, 80);
    EXPECT_GT(steam->height, 80);
  }

  TempDir temp;
  fs::path prefix = temp.path() / "prefix";
  Display display;
};

TEST_F(SteamStandIns, TheInstallerPutsTheClientInPlaceOnlyOnASilentInstall) {
  struct Case {
    std::vector<std::string> arguments;
    bool silent;
    int status;
  };
  for (const Case& c : {Case{{}, true, 0}, Case{{"/exit=3"}, true, 3}, Case{{"/exit=0"}, false, 2}}) {
    SCOPED_TRACE(c.status);
    fs::remove_all(steamFolder());
    std::vector<std::string> arguments{standIns::steamSetupExe().string()};
    if (c.silent) arguments.push_back("/S");
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto result = kit::runWine(prefix, arguments);
    EXPECT_EQ(result.exitStatus, c.status) << result.standardError;
    EXPECT_EQ(fs::is_regular_file(steamFolder() / "Steam.exe"), c.silent);
    EXPECT_EQ(fs::is_regular_file(steamFolder() / "steamwebhelper.exe"), c.silent);
  }
  // The installed client is the stand-in itself, byte for byte.
  const auto installed = install();
  ASSERT_EQ(installed.exitStatus, 0) << installed.standardError;
  EXPECT_TRUE(fileText(steamFolder() / "Steam.exe") == fileText(standIns::steamExe()));
  EXPECT_TRUE(fileText(steamFolder() / "steamwebhelper.exe") == fileText(standIns::steamWebHelperExe()));
}

TEST_F(SteamStandIns, TheClientRunsWithBothWindowsUntilTheQuitRequest) {
  const auto installed = install();
  ASSERT_EQ(installed.exitStatus, 0) << installed.standardError;
  auto run = startSteam({"-kelmar-exit=5"});
  expectBothWindows();
  const fs::path log = steamFolder() / "logs" / "bootstrap_log.txt";
  // The log keeps growing while the client runs.
  ASSERT_TRUE(eventually([&] { return fs::exists(log) && fs::file_size(log) > 0; }));
  const auto before = fs::file_size(log);
  EXPECT_TRUE(eventually([&] { return fs::file_size(log) > before; }));
  EXPECT_TRUE(fs::is_regular_file(steamFolder() / "package" / "steam_client_win64.manifest"));
  EXPECT_TRUE(fs::is_regular_file(steamFolder() / "package" / "steam_client_win64.installed"));
  EXPECT_EQ(processesOf(prefix, "steamwebhelper.exe"), 1);

  kelmar::testing::writeFile(steamFolder() / standIns::kQuitRequestFile, "");
  const auto result = run.get();
  EXPECT_EQ(result.exitStatus, 5) << result.standardError;
  EXPECT_TRUE(eventually([&] { return processesOf(prefix, "steamwebhelper.exe") == 0; }))
      << "the web helper outlived the client";
  EXPECT_EQ(processesOf(prefix, "Steam.exe"), 0);
}

TEST_F(SteamStandIns, ClosingTheClientWindowEndsItWithTheStatusFromItsFile) {
  const auto installed = install();
  ASSERT_EQ(installed.exitStatus, 0) << installed.standardError;
  kelmar::testing::writeFile(steamFolder() / standIns::kExitStatusFile, "17\n");
  auto run = startSteam();
  expectBothWindows();
  display.requestClose(display.find(standIns::kSteamWindowTitle)->id);
  const auto result = run.get();
  EXPECT_EQ(result.exitStatus, 17) << result.standardError;
  EXPECT_TRUE(eventually([&] { return processesOf(prefix, "steamwebhelper.exe") == 0; }));
}

}  // namespace
