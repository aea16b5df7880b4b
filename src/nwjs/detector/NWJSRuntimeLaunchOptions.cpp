/*
 * Builds the launch-options text for a managed game and finds the Windows path of the game root
 * that goes into it. launchOptions turns four host locations into guest paths, tests each for text
 * that would upset Steam's line, and only then joins them with the policy's flags. The game root
 * takes the longer way through gameRootGuestPath, which tries drive_c first and falls back on a
 * scan of the installed Steam games.
 */
#include "nwjs/detector/NWJSRuntimeLaunchOptions.h"

#include <array>

#include "base/Text.h"
#include "library/SteamLibraryInventory.h"
#include "nwjs/detector/NWJSRuntimeDetector.h"

namespace fs = std::filesystem;

namespace kelmar::nwjs::NWJSRuntimeLaunchOptions {

using NWJSRuntimeProfile::BuildError;
using NWJSRuntimeProfile::BuildFailure;
using NWJSRuntimeProfile::Layout;
using NWJSRuntimeProfile::Policy;
using NWJSRuntimeProfile::PolicyID;
using NWJSRuntimeProfile::guestPath;
using NWJSRuntimeProfile::libraryDriveName;

std::string quoted(std::string_view path) { return "\"" + std::string(path) + "\""; }

std::string launchOptions(const PolicyID& policyID, const Layout& layout, std::uint64_t steamUserID,
                          std::uint64_t appID, const fs::path& gameRootURL) {
  const Policy record = NWJSRuntimeProfile::policy(policyID);
  const std::string executable = guestPath(layout.componentURL(policyID) / record.executableName, layout.bottleURL);
  const std::string profile = guestPath(layout.profileURL(steamUserID, appID, policyID), layout.bottleURL);
  const std::string logFile = guestPath(layout.logFileURL(steamUserID, appID, policyID), layout.bottleURL);
  const std::string gameRoot = gameRootGuestPath(gameRootURL, appID, layout.bottleURL);
  // Steam substitutes the token and has no escape for a quote, so such paths are
  // refused rather than rewritten.
  for (const std::string* path : std::array{&executable, &profile, &logFile, &gameRoot}) {
    // A quote inside the path would end the quoted argument early and split the rest into
    // arguments of its own.
    if (path->find('"') != std::string::npos) throw BuildFailure(BuildError::unquotablePath);
    // Compared in lower case, so a folder called "%Command%" is refused too.
    if (Text::lowercased(*path).find("%command%") != std::string::npos)
      throw BuildFailure(BuildError::pathCarriesSubstitutionToken);
  }
  std::string options = NWJSRuntimeLaunchOptions::quoted(executable);
  for (const auto& flag : record.flags) options += " " + flag;
  options += " --user-data-dir=" + NWJSRuntimeLaunchOptions::quoted(profile);
  options += " --log-file=" + NWJSRuntimeLaunchOptions::quoted(logFile);
  options += " --nwapp=" + NWJSRuntimeLaunchOptions::quoted(gameRoot);
  // Steam puts the game's own command in place of the token, so it reaches the executable as
  // trailing arguments.
  options += " %command%";
  return options;
}

std::string gameRootGuestPath(const fs::path& gameRootURL, std::uint64_t appID, const fs::path& bottleURL) {
  try {
    return guestPath(gameRootURL, bottleURL);
  } catch (const BuildFailure&) {
    // Not inside drive_c: it must be the installed game's folder on a library drive.
  }
  std::vector<library::SteamInstalledGame> games;
  try {
    games = library::SteamLibraryInventoryScanner::scan(bottleURL);
  } catch (...) {
    // Any failure of the scan becomes the same BuildFailure, so callers have one error type to
    // handle.
    throw BuildFailure(BuildError::pathOutsideBottle);
  }
  const library::SteamInstalledGame* game = nullptr;
  for (const auto& candidate : games) {
    if (candidate.appID == appID) {
      game = &candidate;
      break;
    }
  }
  if (game == nullptr) throw BuildFailure(BuildError::pathOutsideBottle);
  const auto install = game->installationURL();
  if (!install) throw BuildFailure(BuildError::pathOutsideBottle);
  // Must come before the normalising below, which would fold ".." away and hide it.
  for (const auto& part : *install)
    if (part == "..") throw BuildFailure(BuildError::pathOutsideBottle);
  // Compares by text only: "/lib/Game/" normalises to a path with an empty last part, and
  // parent_path then gives "/lib/Game", equal to the form without the separator. The root itself
  // is kept, since it has no file name either.
  const auto standardised = [](const fs::path& p) {
    fs::path out = p.lexically_normal();
    if (!out.has_filename() && out != out.root_path()) out = out.parent_path();
    return out.string();
  };
  const std::string given = standardised(gameRootURL);
  // Only the install folder itself or the app root found in it is accepted; another folder of the
  // same game is refused.
  if (given != standardised(*install) && given != standardised(NWJSRuntimeDetector::appRoot(*install)))
    throw BuildFailure(BuildError::pathOutsideBottle);
  const auto windows = libraryDriveName(gameRootURL, bottleURL);
  if (!windows) throw BuildFailure(BuildError::pathOutsideBottle);
  return *windows;
}

}  // namespace kelmar::nwjs::NWJSRuntimeLaunchOptions
