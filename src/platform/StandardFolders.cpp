/*
 * Resolves per-user folders from environment variables, with the password database as the home
 * folder's fallback; nothing is cached, so a changed variable shows on the next call.
 */
#include "platform/StandardFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kelmar::platform::StandardFolders {
namespace fs = std::filesystem;

fs::path homeDirectory() {
  // A HOME that is set but empty counts as unset.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string userName() {
  // getpwuid_r puts the entry's strings in this buffer, so the name is copied into the result
  // before it goes.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return "";
}

static fs::path xdg(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // The XDG rules ignore relative values.
  if (value && *value == '/') return value;
  return homeDirectory() / fallback;
}

fs::path applicationSupportDirectory() {
  fs::path dir = xdg("XDG_DATA_HOME", ".local/share");
  // Without a home, dir would be /.local/share; throwing here comes before that is created at the
  // root.
  if (homeDirectory() == "/" && !std::getenv("XDG_DATA_HOME")) {
    throw fs::filesystem_error("no home folder", dir, std::make_error_code(std::errc::no_such_file_or_directory));
  }
  fs::create_directories(dir);  // throws filesystem_error with the OS's reason
  return dir;
}

fs::path configDirectory() { return xdg("XDG_CONFIG_HOME", ".config"); }

}  // namespace kelmar::platform::StandardFolders
