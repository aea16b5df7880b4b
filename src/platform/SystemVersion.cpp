/*
 * Builds the system's display name from os-release text and the architecture label from uname. The
 * overloads that take text only parse or map it, while those without parameters fetch the host's
 * values and pass them on. An unreadable file and a text without a name both end at the kernel
 * release.
 */
#include "platform/SystemVersion.h"

#include <sys/utsname.h>

#include <map>

#include "base/OutsideFile.h"
#include "platform/HostRoot.h"

namespace kelmar::platform::SystemVersion {
namespace {

std::string unquoted(std::string_view value) {
  // Needs two characters, so a lone quote is not taken for both ends. Single-quoted text is kept
  // literally, backslashes included.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string text;
    const std::string_view inner = value.substr(1, value.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
      // Skips the backslash and keeps what follows, so a\"b becomes a"b; a backslash at the very
      // end has nothing to escape and stays.
      if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
      text += inner[i];
    }
    return text;
  }
  return std::string(value);
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string displayName(std::string_view osRelease) {
  std::map<std::string, std::string, std::less<>> values;
  size_t start = 0;
  // For "A=1" (size 3) no newline is found, end becomes 3 and start 4, which ends the loop. A
  // start equal to the size is still valid for substr and gives an empty line.
  while (start <= osRelease.size()) {
    size_t end = osRelease.find('\n', start);
    if (end == std::string_view::npos) end = osRelease.size();
    const std::string_view line = trimmed(osRelease.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Split at the first '=', so a value may contain more of them; a repeated key keeps its last
    // value.
    values[std::string(line.substr(0, equals))] = unquoted(trimmed(line.substr(equals + 1)));
  }
  const auto name = values.find("NAME");
  if (name == values.end() || name->second.empty()) return "";
  const auto version = values.find("VERSION_ID");
  if (version == values.end() || version->second.empty()) return name->second;
  return name->second + " " + version->second;
}

std::string displayName() {
  // A few lines of text; anything larger is no os-release file.
  if (const auto text = readOutsideFile(HostRoot::resolve("/etc/os-release"), 64 * 1024)) {
    std::string name = displayName(*text);
    if (!name.empty()) return name;
  }
  return kernelRelease();
}

std::string kernelRelease() {
  utsname name{};
  if (::uname(&name) != 0) return "";
  return name.release;
}

std::string architectureLabel(std::string_view machine) {
  if (machine == "x86_64" || machine == "amd64") return "x86-64";
  if (machine == "aarch64" || machine == "arm64") return "ARM64";
  return std::string(machine);
}

std::string architectureLabel() {
  utsname name{};
  if (::uname(&name) != 0) return "";
  return architectureLabel(name.machine);
}

}  // namespace kelmar::platform::SystemVersion
