#pragma once
// The application's own d3d12.dll, which refuses Direct3D 12, as the bundle ships it
// (d3d12-unavailable-i386.dll, d3d12-unavailable-x86_64.dll), how a copy of it is
// recognised (its marker text, also after Wine's builtin mark was written over bytes
// 64 to 95), and the identity that names the current pair of builds.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kelmar::platform {
class Bundle;
}

namespace kelmar::graphics::prefix::D3D12Unavailable {

// The name the library takes inside Windows folders.
inline constexpr const char* kFileName = "d3d12.dll";
// Larger files are never taken for a copy, whatever they contain.
inline constexpr std::uintmax_t kMaximumSize = 1048576;

const std::string& fileName();
// The 24 bytes "Kelmar d3d12-unavailable".
const std::string& marker();

// The bundle resource for PE machine 0x14C or 0x8664, when present and a PE image of
// that machine.
std::optional<std::filesystem::path> source(std::uint16_t machine, const platform::Bundle& bundle);

// "d3d12-unavailable:" + SHA-256 of the 64-bit resource + "," + that of the 32-bit one
// (lower-case hex), from the main bundle, computed once per process; absent unless
// both resources were read.
const std::optional<std::string>& contentIdentity();
// The same from a given bundle, computed afresh.
std::optional<std::string> contentIdentity(const platform::Bundle& bundle);

// A copy of this library (any build, installed form or not): no larger than 1 MiB and
// holding the marker.
bool isKelmarBuild(const std::filesystem::path& file);
// An existing file named d3d12.dll (any case) that is not this library.
bool isGameOwned(const std::filesystem::path& file);

}  // namespace kelmar::graphics::prefix::D3D12Unavailable
