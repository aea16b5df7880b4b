// kelmar-standins: the stand-ins of the end-to-end road for a person's local run.
//   kelmar-standins <folder>
//   kelmar-standins --follow <mailed link>
//   kelmar-standins --next-run <game> crash|exit=<N>
// Hosts on 127.0.0.1 the sign-in service and, at one service address, the component
// service with the stand-in runtime kit as its feed, the application-update endpoints
// and the Apple graphics policy; assembles the stand-in host root (the Apple graphics
// toolkit's evaluation image, and no fact of this host), puts the stand-in SteamSetup.exe where
// the Steam installer takes its payload from (the application's runtime folder, from
// this process's XDG folders, which the application must share) and, once the stand-in
// Steam is installed in the application's Steam bottle, installs the road's games in its
// library. Everything it assembles goes under <folder>, made anew on every start.
//
// The diagnostics upload endpoint takes every report sent and prints one line for each
// (its receipt's report id and its size). Each mail the sign-in service would send (the
// link that confirms a sign-up or resets a password) is printed on standard error,
// unfollowed, with the command that follows it: --follow opens the link as a browser
// would (which confirms the account) and hands the kelmar:// address it leads to to the
// running application through the application's own forward-only start, which needs no
// display and never starts a second application. --next-run makes a road game's next run
// crash or exit with a status; the command is printed at start.
//
// It prints the development overrides the application reads (KEY=value, one a line),
// then the line "ready", and runs until its standard input closes or it is signalled,
// so it stops with the script that started it beside the application.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <system_error>

#include <httplib.h>

#include "core/AppPaths.h"
#include "host/FontInstaller.h"
#include "host/Preset.h"
#include "host/SteamInstaller.h"
#include "platform/URLSchemeForwarding.h"
#include "support/AppUpdatesService.h"
#include "support/BaselineRuntimeKit.h"
#include "support/DiagnosticsUploadService.h"
#include "support/SignInService.h"
#include "support/SteamStandIns.h"

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;

namespace {

// The application's environment on the stand-ins; the Apple graphics policy names it.
constexpr const char* kEnvironment = "local";

// Build-tree neighbours of this program: <build>/tests/support/kelmar-standins.
fs::path programFolder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : exe.parent_path();
}

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stand-in Steam as the installer's payload: its cached SteamSetup.exe, which it
// runs instead of downloading one. An installer already there is left alone.
void placeSteamInstaller(const fs::path& setup) {
  const fs::path cached = kelmar::host::SteamInstaller::cachedInstallerURL(kelmar::core::AppPaths::runtimeDir());
  if (fs::exists(cached)) return;
  fs::create_directories(cached.parent_path());
  fs::copy_file(setup, cached);
}

// A word for a POSIX shell, in single quotes (addresses carry '&' and '#').
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The run's XDG folders as a command's prefix: a command from a second terminal then
// reaches the same home and the same link socket.
std::string runFolders() {
  std::string folders;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
    if (const char* value = std::getenv(name)) folders += std::string(name) + "=" + shellQuoted(value) + " ";
  return folders;
}

// This program as a second terminal runs it.
std::string thisCommand() { return runFolders() + shellQuoted((programFolder() / "kelmar-standins").string()); }

// The road's games as a person names them.
std::optional<kelmar::testing::SteamStandIns::LibraryGame> roadGame(const std::string& name) {
  for (const auto& game : kelmar::testing::SteamStandIns::roadGames())
    if (game.name == name || std::to_string(game.appID) == name) return game;
  return std::nullopt;
}

std::string roadGameNames() {
  std::string names;
  for (const auto& game : kelmar::testing::SteamStandIns::roadGames())
    names += (names.empty() ? "" : ", ") + shellQuoted(game.name);
  return names;
}

// --follow: the mailed link opened as a browser would, then its kelmar:// address handed
// to the running application by the application's forward-only start, which replaces
// this process (its status is this command's).
int follow(const std::string& link) {
  if (link.rfind("http://127.0.0.1:", 0) != 0) {
    std::cerr << "kelmar-standins: " << link << " is no link of the stand-ins' mails\n";
    return 2;
  }
  // A followed link is used up: it is followed only when the application can take it.
  if (!kelmar::platform::URLSchemeForwarding::runningInstanceListens()) {
    std::cerr << "kelmar-standins: no running Kelmar listens at " << kelmar::platform::URLSchemeForwarding::socketPath()
              << "; start it (scripts/run) and run this again with the run's XDG folders\n";
    return 1;
  }
  const auto slash = link.find('/', 7);
  httplib::Client browser(link.substr(0, slash));
  const auto answer = browser.Get(slash == std::string::npos ? "/" : link.substr(slash));
  if (!answer) {
    std::cerr << "kelmar-standins: the sign-in stand-in did not answer (are the stand-ins still running?)\n";
    return 1;
  }
  const std::string target = answer->status == 303 ? answer->get_header_value("Location") : std::string();
  if (target.rfind("kelmar://", 0) != 0) {
    std::cerr << "kelmar-standins: the link leads nowhere (HTTP " << answer->status << "): " << answer->body << "\n";
    return 1;
  }
  const fs::path application = programFolder().parent_path().parent_path() / "src/app/kelmar";
  const std::string program = application.string();
  const char* arguments[] = {program.c_str(), "--forward-only", target.c_str(), nullptr};
  ::execv(program.c_str(), const_cast<char* const*>(arguments));
  std::cerr << "kelmar-standins: " << application << " could not be started: " << std::strerror(errno) << "\n";
  return 1;
}

// --next-run: the named road game's next run ends as told ("crash" or "exit=N"); the
// game removes the instruction as it reads it.
int nextRun(const std::string& name, const std::string& end) {
  const auto game = roadGame(name);
  if (!game) {
    std::cerr << "kelmar-standins: no road game is called " << shellQuoted(name) << " (there are " << roadGameNames()
              << ")\n";
    return 2;
  }
  std::string instruction;
  if (end == "crash") {
    instruction = "crash";
  } else if (end.rfind("exit=", 0) == 0 && end.size() > 5 && end.size() < 16 &&
             end.find_first_not_of("-0123456789", 5) == std::string::npos) {
    instruction = end.substr(5);
  } else {
    std::cerr << "kelmar-standins: say how the run ends: crash or exit=<N>\n";
    return 2;
  }
  const fs::path folder = kelmar::core::AppPaths::bottlesDir() / kelmar::host::Preset::steamGateway().id /
                          kelmar::testing::SteamStandIns::kSteamFolderInPrefix / "steamapps/common" / game->folder;
  if (!fs::is_directory(folder)) {
    std::cerr << "kelmar-standins: " << game->name << " is not installed in " << folder
              << " yet (install Steam first, with the run's XDG folders)\n";
    return 1;
  }
  std::ofstream out(folder / "road-game-next-exit.txt", std::ios::trunc);
  out << instruction << "\n";
  out.close();
  if (!out) {
    std::cerr << "kelmar-standins: " << (folder / "road-game-next-exit.txt") << " could not be written\n";
    return 1;
  }
  std::cerr << "kelmar-standins: the next run of " << game->name << " "
            << (instruction == "crash" ? std::string("crashes") : "exits with " + instruction) << "\n";
  return 0;
}

int run(const fs::path& folder) {
  const fs::path build = programFolder().parent_path().parent_path();
  const fs::path setup = build / "windows/x86_64/fixtures/SteamSetup.exe";
  if (!fs::is_regular_file(setup)) {
    std::cerr << "kelmar-standins: " << setup << " is missing (a build with the Windows programs makes it)\n";
    return 1;
  }
  const fs::path feedFolder = folder / "feed";
  const fs::path hostRoot = folder / "host-root";
  fs::remove_all(feedFolder);
  fs::remove_all(hostRoot);
  fs::create_directories(feedFolder);

  kit::ComponentFeed feed(feedFolder);
  feed.publishInstallable("2.8");
  kelmar::testing::AppUpdatesService updates(feed.service().server());
  // The font mirror serves the stand-in fonts whose digests a development build pins.
  for (const auto& archive : kelmar::host::FontInstaller::defaultArchives()) {
    const std::string file = kelmar::host::FontInstaller::archiveFileName(archive);
    const fs::path stand = programFolder() / "stand-in-fonts" / file;
    if (fs::is_regular_file(stand)) feed.service().setFontFile(file, fileBytes(stand));
  }
  updates.serveAppleGraphicsPolicy(kEnvironment);
  kelmar::testing::DiagnosticsUploadService upload(feed.service().server());
  upload.onUpload([](const kelmar::testing::DiagnosticsUploadService::Request& request, const std::string& reportID) {
    std::cerr << "kelmar-standins: report " << (reportID.empty() ? "(no receipt)" : reportID) << " received ("
              << request.body.size() << " bytes)" << std::endl;
  });
  kelmar::testing::SignInService signIn;
  // The person follows the link, as a mail's reader would: nothing confirms itself.
  signIn.onMailedLink([](const kelmar::testing::SignInService::MailedLink& mailed) {
    std::cerr << "kelmar-standins: mail to " << mailed.email << " (" << mailed.type << "): " << mailed.link
              << "\n  follow it from a second terminal with:\n  " << thisCommand() << " --follow "
              << shellQuoted(mailed.link) << std::endl;
  });
  // Each command stands alone on its line, so that pasting it runs it; the hint before
  // it is a shell comment.
  std::cerr << "kelmar-standins: to make a road game's next run crash or exit with a status, run from a second "
               "terminal:\n  # or exit=<N> for crash; the games: "
            << roadGameNames() << "\n  " << thisCommand() << " --next-run 'Road Game' crash" << std::endl;
  kit::assembleHostRoot(hostRoot);
  placeSteamInstaller(setup);
  const kelmar::testing::SteamStandIns::StandInLibrary library(
      kelmar::core::AppPaths::bottlesDir() / kelmar::host::Preset::steamGateway().id,
      kelmar::testing::SteamStandIns::roadGames(), build / "windows/x86_64/fixtures");

  std::cout << "KELMAR_APP_ENV=" << kEnvironment << "\n"
            << "KELMAR_API_BASE_URL=" << feed.service().baseURL() << "\n"
            << "KELMAR_SUPABASE_URL=" << signIn.projectURL() << "\n"
            << "KELMAR_SUPABASE_PUBLISHABLE_KEY=" << signIn.publishableKey() << "\n"
            << "KELMAR_HOST_ROOT=" << hostRoot.string() << "\n"
            << "ready" << std::endl;

  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "--follow") return follow(args[1]);
    if (args.size() == 3 && args[0] == "--next-run") return nextRun(args[1], args[2]);
    if (args.size() == 1 && args[0].rfind("--", 0) != 0) return run(fs::absolute(args[0]));
    std::cerr << "usage: kelmar-standins <folder>\n"
                 "       kelmar-standins --follow <mailed link>\n"
                 "       kelmar-standins --next-run <game> crash|exit=<N>\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "kelmar-standins: " << error.what() << "\n";
    return 1;
  }
}
