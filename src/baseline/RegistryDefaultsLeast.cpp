/*
 * Looks up one value by scanning registry text line by line, and separately builds an identity
 * text from a file's metadata.
 */
#include "baseline/RegistryDefaultsLeast.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/Text.h"
#include "baseline/SteamBaselineRuntimePrepareScript.h"
#include "core/WineRegistrySnapshot.h"

namespace kelmar::graphics::prefix::RegistryDefaults {

std::optional<std::string> data(std::string_view userRegistry, std::string_view keyPath, std::string_view name) {
  // Registry files write each key separator as two backslashes.
  std::string header = "[";
  // `Software\Wine` becomes `[software\\wine]`, lower-cased to match the folded header lines.
  for (char c : keyPath) header += c == '\\' ? std::string("\\\\") : std::string(1, c);
  header = Text::asciiLowercased(header + "]");
  bool inside = false;
  for (const std::string& line : baseline::SteamBaselineRuntimeProgressLogParser::lines(userRegistry)) {
    if (line.rfind('[', 0) == 0) {
      // The next header ends the wanted key's section, so a value of the same name under a later
      // key is not taken.
      if (inside) return std::nullopt;
      const std::string lower = Text::asciiLowercased(line);
      // The header may be followed by the key's time stamp.
      inside = lower.rfind(header, 0) == 0 && (lower.size() == header.size() || lower[header.size()] == ' ');
      continue;
    }
    if (!inside) continue;
    if (auto value = core::WineRegistrySnapshot::valueOfLine(line); value && Text::equalIgnoringASCIICase(value->first, name))
      return value->second;
  }
  return std::nullopt;
}

std::string instance(const std::filesystem::path& item) {
  struct statx info {};
  // Links are followed, so the text describes the link's target.
  if (::statx(AT_FDCWD, item.c_str(), 0, STATX_INO | STATX_BTIME, &info) != 0) return "unavailable";
  std::string text = std::to_string(info.stx_dev_major) + ":" + std::to_string(info.stx_dev_minor) + ":" +
                     std::to_string(info.stx_ino);
  // Not all file systems record a creation time; the mask tells whether this one did, and without
  // it the text ends at the inode.
  if (info.stx_mask & STATX_BTIME)
    text += ":" + std::to_string(info.stx_btime.tv_sec) + "." + std::to_string(info.stx_btime.tv_nsec);
  return text;
}

}  // namespace kelmar::graphics::prefix::RegistryDefaults
