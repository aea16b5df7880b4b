// kelmar-standins: the stand-ins of the end-to-end road for a person's local run.
//   kelmar-standins <folder>
// Hosts on 127.0.0.1 the sign-in service and, at one service address, the component
// service with the stand-in runtime kit as its feed, the application-update endpoints
// and the Apple graphics policy; assembles the stand-in host root (the Apple graphics
// toolkit's evaluation image, Rosetta's marker), puts the stand-in SteamSetup.exe where
// the Steam installer takes its payload from (the application's runtime folder, from
// this process's XDG folders, which the application must share) and, once the stand-in
// Steam is installed in the application's Steam bottle, installs the road's games in its
// library. Everything it assembles goes under <folder>, made anew on every start.
//
// Each mail the sign-in service would send (the link that confirms a sign-up or resets a
// password) is opened here as a browser would, and the kelmar:// address it leads to is
// printed on standard error, ready for xdg-open: this machine has no browser, and the
// desktop hands that address to the running application.
//
// It prints the development overrides the application reads (KEY=value, one a line),
// then the line "ready", and runs until its standard input closes or it is signalled,
// so it stops with the script that started it beside the application.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

#include <httplib.h>

#include "core/AppPaths.h"
#include "host/FontInstaller.h"
#include "host/Preset.h"
#include "host/SteamInstaller.h"
#include "support/AppUpdatesService.h"
#include "support/BaselineRuntimeKit.h"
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

// Where a browser that opens the mailed link is sent: the service's redirect, a kelmar://
// address. Empty when the service did not redirect.
std::string mailedLinkTarget(const kelmar::testing::SignInService& service, const std::string& link) {
  const std::string base = service.projectURL();  // "http://127.0.0.1:<port>/"
  if (link.rfind(base, 0) != 0) return {};
  httplib::Client browser(base.substr(0, base.size() - 1));
  const auto answer = browser.Get(link.substr(base.size() - 1));
  if (!answer || answer->status != 303) return {};
  return answer->get_header_value("Location");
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
  kelmar::testing::SignInService signIn;
  signIn.onMailedLink([&signIn](const kelmar::testing::SignInService::MailedLink& mailed) {
    const std::string target = mailedLinkTarget(signIn, mailed.link);
    if (target.empty()) {
      std::cerr << "kelmar-standins: mail to " << mailed.email << " (" << mailed.type << "): " << mailed.link
                << " could not be opened" << std::endl;
      return;
    }
    // With the run's own XDG folders, where the application registered itself as the
    // handler of kelmar: addresses; single quotes, as the address carries '&' and '#'.
    std::string folders;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"})
      if (const char* value = std::getenv(name)) folders += std::string(name) + "='" + value + "' ";
    std::cerr << "kelmar-standins: mail to " << mailed.email << " (" << mailed.type << "), open it with:\n  " << folders
              << "xdg-open '" << target << "'" << std::endl;
  });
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
  if (argc != 2) {
    std::cerr << "usage: kelmar-standins <folder>\n";
    return 2;
  }
  try {
    return run(fs::absolute(argv[1]));
  } catch (const std::exception& error) {
    std::cerr << "kelmar-standins: " << error.what() << "\n";
    return 1;
  }
}
