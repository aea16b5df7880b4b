// kelmar-standins: the stand-ins of the end-to-end road for a person's local run.
//   kelmar-standins <folder>
// Hosts on 127.0.0.1 the sign-in service (each mail it would send printed on standard
// error: the link that confirms a sign-up or resets a password) and, at one
// service address, the component service with the stand-in runtime kit as its feed and
// the application-update endpoints; assembles the stand-in host root (the Apple
// graphics toolkit's evaluation image, Rosetta's marker) and puts the stand-in
// SteamSetup.exe where the Steam installer takes its payload from (the application's
// runtime folder, from this process's XDG folders, which the application must share).
// Everything it assembles goes under <folder>, made anew on every start.
//
// It prints the development overrides the application reads (KEY=value, one a line),
// then the line "ready", and runs until its standard input closes or it is signalled,
// so it stops with the script that started it beside the application.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>

#include "core/AppPaths.h"
#include "host/FontInstaller.h"
#include "host/SteamInstaller.h"
#include "support/AppUpdatesService.h"
#include "support/BaselineRuntimeKit.h"
#include "support/SignInService.h"

namespace fs = std::filesystem;
namespace kit = kelmar::testing::BaselineRuntimeKit;

namespace {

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
  feed.publish("2.8");
  kelmar::testing::AppUpdatesService updates(feed.service().server());
  // The font mirror serves the stand-in fonts whose digests a development build pins.
  for (const auto& archive : kelmar::host::FontInstaller::defaultArchives()) {
    const std::string file = kelmar::host::FontInstaller::archiveFileName(archive);
    const fs::path stand = programFolder() / "stand-in-fonts" / file;
    if (fs::is_regular_file(stand)) feed.service().setFontFile(file, fileBytes(stand));
  }
  kelmar::testing::SignInService signIn;
  signIn.onMailedLink([](const kelmar::testing::SignInService::MailedLink& mailed) {
    std::cerr << "kelmar-standins: mail to " << mailed.email << " (" << mailed.type << "), open: " << mailed.link
              << std::endl;
  });
  kit::assembleHostRoot(hostRoot);
  placeSteamInstaller(setup);

  std::cout << "KELMAR_APP_ENV=local\n"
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
