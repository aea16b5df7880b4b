#pragma once
// The logs Steam keeps in the bottle, opened the way every file found in a bottle is:
// without blocking, so a pipe or device left at a log's name never stalls a refresh,
// and read only when it is a regular file.
#include <filesystem>
#include <optional>
#include <string>

#include "base/FileDescriptor.h"

namespace kelmar::history::SteamLogFile {

// A descriptor for reading; invalid when the path cannot be opened or names no regular
// file (errno then says EINVAL).
FileDescriptor openRegular(const std::filesystem::path& path);

// The whole file; absent when it cannot be opened as above or a read fails.
std::optional<std::string> read(const std::filesystem::path& path);

}  // namespace kelmar::history::SteamLogFile
