#pragma once
// Where the launch wrapper lives inside a bottle: its folder and program names and the
// Windows path the programs of the bottle know it by. Header only, below the recipes'
// executor, which tells the wrapper's lines in launch options by its folder name; the
// exchange itself is launch/InputSourceLaunchWrapper.h.
#include <string_view>

namespace kelmar::launch::InputSourceLaunchWrapper {

inline constexpr std::string_view kRootName = "kelmar-input-source";
inline constexpr std::string_view kProgramName = "kelmar-input-source-launch.exe";
// The wrapper as the programs inside the bottle name it.
inline constexpr std::string_view kWindowsExecutable = R"(C:\kelmar-input-source\kelmar-input-source-launch.exe)";

}  // namespace kelmar::launch::InputSourceLaunchWrapper
