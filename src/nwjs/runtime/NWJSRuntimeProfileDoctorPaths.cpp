/*
 * Two tests on where a location lies, both made on the result of resolvedPath, so a link is judged
 * by its target.
 */
#include "base/Text.h"
#include "nwjs/runtime/NWJSRuntimeProfile.h"
#include "nwjs/runtime/NWJSRuntimeProfileDoctorPaths.h"

namespace fs = std::filesystem;

namespace kelmar::nwjs::NWJSRuntimeProfileDoctor {

bool isContained(const fs::path& location, const fs::path& folder) {
  const fs::path target = NWJSRuntimeProfile::resolvedPath(location);
  const fs::path root = NWJSRuntimeProfile::resolvedPath(folder);
  auto t = target.begin();
  // Whole parts are compared: a folder contains itself, and "/a/bc" is not inside "/a/b".
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (t == target.end() || *t != *r) return false;
  }
  return true;
}

bool mentionsSteamApps(const fs::path& url) {
  for (const auto& part : NWJSRuntimeProfile::resolvedPath(url))
    if (Text::caseFolded(part.string()) == "steamapps") return true;
  return false;
}

}  // namespace kelmar::nwjs::NWJSRuntimeProfileDoctor
