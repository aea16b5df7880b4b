#pragma once
// The stand-in Steam in a bottle, for the gateway tests under Wine: the bottle made from
// the suite's template prefix with Steam.exe and its web helper installed, and Steam.exe
// running under Wine until the object goes (then asked to quit, the bottle's wineserver
// stopped).
#include <filesystem>
#include <fstream>
#include <string>

#include "steam/SpawnedProcess.h"
#include "support/SteamStandIns.h"
#include "support/WineTestKit.h"

namespace kelmar::app::gateway::testing {

inline std::filesystem::path standInSteamFolder(const std::filesystem::path& prefix) {
  return prefix / kelmar::testing::SteamStandIns::kSteamFolderInPrefix;
}

inline void installStandInSteam(const std::filesystem::path& prefix) {
  namespace standIns = kelmar::testing::SteamStandIns;
  kelmar::testing::WineTestKit::copyTemplatePrefix(prefix);
  const std::filesystem::path folder = standInSteamFolder(prefix);
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(standIns::steamExe(), folder / "Steam.exe");
  std::filesystem::copy_file(standIns::steamWebHelperExe(), folder / "steamwebhelper.exe");
}

class RunningStandInSteam {
 public:
  explicit RunningStandInSteam(std::filesystem::path prefix)
      : prefix_(std::move(prefix)),
        process_(kelmar::testing::WineTestKit::wineBinary(),
                 {kelmar::testing::WineTestKit::wineBinary().string(),
                  std::string(kelmar::testing::SteamStandIns::kSteamFolderWindows) + "\\Steam.exe"},
                 {{"WINEPREFIX=" + prefix_.string(), "WINEDEBUG=" + std::string(kelmar::testing::WineTestKit::kWineDebug), "WINEDLLOVERRIDES=mscoree,mshtml="}}) {}
  ~RunningStandInSteam() {
    requestQuit();
    kelmar::testing::WineTestKit::stopServer(prefix_);
  }
  RunningStandInSteam(const RunningStandInSteam&) = delete;
  RunningStandInSteam& operator=(const RunningStandInSteam&) = delete;

  // The stand-in ends, with its web helper, once it sees the request.
  void requestQuit() const { requestQuitOf(prefix_); }
  static void requestQuitOf(const std::filesystem::path& prefix) {
    std::ofstream(standInSteamFolder(prefix) / kelmar::testing::SteamStandIns::kQuitRequestFile) << "";
  }
  bool execFailed() const { return process_.execFailed(); }

 private:
  std::filesystem::path prefix_;
  kelmar::testing::SpawnedProcess process_;
};

}  // namespace kelmar::app::gateway::testing
