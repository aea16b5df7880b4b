#pragma once
// Where the operating system keeps per-user folders. On this host the place of
// macOS's Application Support folder is the XDG data home.
#include <filesystem>
#include <string>
#include <system_error>

namespace kelmar::platform::StandardFolders {

// The user's home folder ($HOME, else the password database).
std::filesystem::path homeDirectory();

// The login name of the process's user from the password database (getpwuid_r); empty
// when it has no entry.
std::string userName();

// $XDG_DATA_HOME, defaulting to ~/.local/share; created when missing.
// Throws std::filesystem::filesystem_error when it cannot be resolved or created.
std::filesystem::path applicationSupportDirectory();

// $XDG_CONFIG_HOME, defaulting to ~/.config (not created).
std::filesystem::path configDirectory();

}  // namespace kelmar::platform::StandardFolders
