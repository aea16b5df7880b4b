#pragma once
// The two registry-file services of the prefix graphics files that the Wine Mono support
// package needs, in the least form it asks for.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelmar::graphics::prefix::RegistryDefaults {

// In the text of a Wine registry file, the raw data text of the value `name` under
// `keyPath` (written with single backslashes; key and value names compared without
// regard to ASCII case); absent when the key or the value is absent.
std::optional<std::string> data(std::string_view userRegistry, std::string_view keyPath, std::string_view name);

// A text naming the file-system instance of a file or folder (device, file number and
// creation time), so that an item replaced at the same path gives another text. Never
// fails: an item that cannot be examined gives "unavailable".
std::string instance(const std::filesystem::path& item);

}  // namespace kelmar::graphics::prefix::RegistryDefaults
