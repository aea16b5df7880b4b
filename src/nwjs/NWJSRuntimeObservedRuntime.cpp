// Which NW.js runtime a launch really ran on, from the executable Steam logged for the
// game's first tracked process, and the installed-game lookup it (and the Play flow)
// uses.
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "base/OutsideFile.h"
#include "base/Sha256.h"
#include "base/Text.h"
#include "core/BottleManager.h"
#include "core/KelmarLog.h"
#include "history/SteamCompatibilityLogImporter.h"
#include "nwjs/NWJSRuntimeLaunchCommit.h"
#include "nwjs/detector/NWJSRuntimeLaunchOptions.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "recipes/CompatibilityRecipeExecutor.h"

namespace kelmar::nwjs {

namespace fs = std::filesystem;
using Date = std::chrono::system_clock::time_point;

namespace GameLaunchInstallState {

// The path is captured by value, so the returned scan may outlive the argument. Nothing is read
// until the scan is called.
Scan scan(const fs::path& bottleURL) {
  return [bottleURL] { return library::SteamLibraryInventoryScanner::scan(bottleURL); };
}

// The Steam bottle is resolved inside the lambda, so each call asks for its location again.
Scan defaultScan() {
  return [] { return library::SteamLibraryInventoryScanner::scan(core::BottleManager::steamBottleURL()); };
}

// The fallback stands in only for a scan that throws. A scan that succeeds without finding the app
// gives nothing, even when a fallback was passed, because the library was read and the game is not
// in it. With several entries for one AppID the first wins.
std::optional<library::SteamInstalledGame> current(std::uint64_t appID,
                                                   const std::optional<library::SteamInstalledGame>& fallback,
                                                   const Scan& scan) {
  std::vector<library::SteamInstalledGame> games;
  try {
    games = scan();
  } catch (...) {
    return fallback;
  }
  for (auto& game : games) {
    if (game.appID == appID) return game;
  }
  return std::nullopt;
}

}  // namespace GameLaunchInstallState

namespace {

constexpr const char* kGameProcessLogSubpath = "drive_c/Program Files (x86)/Steam/logs/gameprocess_log.txt";
// Steam rotates its logs long before this; a larger file is no log of Steam's.
constexpr std::uint64_t kGameProcessLogLimit = 64ull << 20;
constexpr std::size_t kHashBlock = 1 << 20;

// A point in time as the platform prints one: "2025-03-01 18:04:12 +0000".
std::string describe(Date at) {
  // Rounding down first fixes the result for fractions: 18:04:12.9 prints as 18:04:12.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(at));
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // The format needs 25 characters and a terminator for a four-digit year, so 40 leaves room.
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &utc);
  return std::string(text, length);
}

// The executable's digest, read without blocking and only while it is a regular file.
std::optional<std::string> executableDigest(const fs::path& url) {
  const auto file = OutsideFile::open(url);
  if (!file) return std::nullopt;
  Sha256 digest;
  // Reads one 1 MiB block at a time, so a large executable is never held whole in memory. A file
  // of 2.5 MiB is read at offsets 0, 1 MiB and 2 MiB. A failed read discards the whole digest.
  for (std::uint64_t offset = 0; offset < file->size(); offset += kHashBlock) {
    const auto block = file->read(offset, kHashBlock);
    if (!block) return std::nullopt;
    if (block->empty()) break;
    digest.update(*block);
  }
  return digest.finishHex();
}

// Collects the runtime policies that the recipe manifest holds for this app, in manifest order and
// with duplicates kept. A manifest that cannot be loaded counts as one without policies, so the
// observation still goes on.
std::vector<NWJSRuntimeProfile::PolicyID> retainedPolicies(std::uint64_t appID) {
  std::vector<NWJSRuntimeProfile::PolicyID> policies;
  try {
    const auto manifest = recipes::CompatibilityRecipeExecutor().loadManifest();
    for (const auto& entry : manifest.entries) {
      if (entry.appID == appID && entry.runtimePolicy) policies.push_back(*entry.runtimePolicy);
    }
  } catch (...) {
    policies.clear();
  }
  return policies;
}

}  // namespace

// Works from the log to the file: find the bottle, read the tracked process start, look up the
// game, map the logged Windows path to a host path, then hash the file there. The hash comes late
// because it reads the whole executable. Every failure ends in an empty result and a log line.
std::optional<RuntimeSelection> observedRuntimeSelection(std::uint64_t appID, Date launchedAt,
                                                         const std::optional<library::SteamInstalledGame>& fallbackGame,
                                                         const std::string& bottle) {
  // The return type is spelled out because a bare std::nullopt would make the lambda return
  // std::nullopt_t, which is not the type the function's other return gives.
  const auto giveUp = [appID](const std::string& reason) -> std::optional<RuntimeSelection> {
    core::KelmarLog::info("Attribute the observed runtime", std::to_string(appID) + ": " + reason);
    return std::nullopt;
  };

  fs::path bottleURL;
  try {
    bottleURL = core::BottleManager::requireExistingURL(bottle);
  } catch (...) {
    return giveUp("no bottle for " + bottle);
  }

  const auto text = readOutsideFile(bottleURL / kGameProcessLogSubpath, kGameProcessLogLimit);
  if (!text || !Text::isValidUTF8(*text)) return giveUp("gameprocess_log.txt is unreadable");

  // The lower bound is cut to the whole second. A launch at 18:04:12.7 searches from 18:04:12, so
  // a start stamped with that same second does not fall before it.
  const auto start = history::SteamCompatibilityLogImporter::mainProcessStart(
      *text, appID, std::chrono::floor<std::chrono::seconds>(launchedAt), std::chrono::system_clock::now());
  if (!start) return giveUp("no tracked process for this AppID since " + describe(launchedAt));

  // The game is looked up in the bottle whose log and files are read, so a second
  // bottle never attributes a launch through the Steam bottle's library.
  const auto game = GameLaunchInstallState::current(appID, fallbackGame, GameLaunchInstallState::scan(bottleURL));
  // A missing game and a game without an install directory both end up empty here and share one
  // message.
  const auto installURL = game ? game->installationURL() : std::nullopt;
  if (!installURL) return giveUp("the game is not installed, or has no install directory");

  std::string gameRoot;
  try {
    gameRoot = NWJSRuntimeLaunchOptions::gameRootGuestPath(*installURL, appID, bottleURL);
  } catch (...) {
    return giveUp("install directory " + installURL->string() + " has no Windows name in this bottle");
  }

  const auto executableURL = NWJSRuntimeProfile::hostURL(start->executablePath, bottleURL);
  if (!executableURL) return giveUp("cannot resolve " + start->executablePath + " inside the bottle");

  // lstat does not follow a link in the last path component, so a symbolic link in place of the
  // executable is refused along with folders and missing files.
  struct stat status {};
  if (::lstat(executableURL->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return giveUp(executableURL->string() + " is not a regular file");
  }

  const auto digest = executableDigest(*executableURL);
  if (!digest) return giveUp("cannot hash " + executableURL->string());

  // The logged path and the game root are both Windows paths at this point, so they can be
  // compared. The host path serves only for the file check and the hash.
  const auto selection = RuntimeSelection::observed(start->executablePath, gameRoot, digest, retainedPolicies(appID),
                                                    NWJSRuntimeProfile::managedRootGuestPath);
  if (!selection) {
    return giveUp(start->executablePath + " is neither a known component nor inside " + gameRoot);
  }
  return selection;
}

}  // namespace kelmar::nwjs
