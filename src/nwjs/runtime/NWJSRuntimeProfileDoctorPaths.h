#pragma once
// The profile doctor's path guards, which the installer, the reclaim step and the launch
// commit share. Both normalise a location the same way: "." and ".." taken out by the
// text, then links resolved in the part of the path that exists, so profile folders and
// a destination can be checked before they are made.
#include <filesystem>

namespace kelmar::nwjs::NWJSRuntimeProfileDoctor {

// The location is the folder itself or lies below it (component by component, exact).
bool isContained(const std::filesystem::path& location, const std::filesystem::path& folder);
// Some component of the normalised path is "steamapps", in any letter case.
bool mentionsSteamApps(const std::filesystem::path& url);

}  // namespace kelmar::nwjs::NWJSRuntimeProfileDoctor
