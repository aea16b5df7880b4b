#pragma once
// The built-in policy's expected digests are constants of the shipped NW.js 0.112.0 SDK
// build; they come from the build (KELMAR_NWJS_BUILTIN_TREE_SHA256 and
// KELMAR_NWJS_BUILTIN_EXECUTABLE_SHA256). A build that does not set them gets digests
// no tree has, so the built-in component never counts as verified.
#include <string_view>

#ifndef KELMAR_NWJS_BUILTIN_TREE_SHA256
#define KELMAR_NWJS_BUILTIN_TREE_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif
#ifndef KELMAR_NWJS_BUILTIN_EXECUTABLE_SHA256
#define KELMAR_NWJS_BUILTIN_EXECUTABLE_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif

namespace kelmar::nwjs::NWJSRuntimeProfile::BuildSettings {
inline constexpr std::string_view kBuiltInComponentTreeSHA256 = KELMAR_NWJS_BUILTIN_TREE_SHA256;
inline constexpr std::string_view kBuiltInExecutableSHA256 = KELMAR_NWJS_BUILTIN_EXECUTABLE_SHA256;
}  // namespace kelmar::nwjs::NWJSRuntimeProfile::BuildSettings
