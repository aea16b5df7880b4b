#include "graphics/prefix/RegistryDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/Text.h"
#include "core/WineRegistrySnapshot.h"

namespace kelmar::graphics::prefix::RegistryDefaults {

namespace {

enum class Hive { unknown, currentUser, localMachine };

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Text::equalIgnoringASCIICase(text.substr(0, prefix.size()), prefix);
}

// The key path relative to its hive, and the hive it named.
std::pair<Hive, std::string_view> splitHive(std::string_view keyPath) {
  static constexpr std::pair<std::string_view, Hive> kHives[] = {
      {"HKEY_CURRENT_USER\\", Hive::currentUser},
      {"HKCU\\", Hive::currentUser},
      {"HKEY_LOCAL_MACHINE\\", Hive::localMachine},
      {"HKLM\\", Hive::localMachine},
  };
  for (const auto& [prefix, hive] : kHives) {
    if (startsWithIgnoringCase(keyPath, prefix)) return {hive, keyPath.substr(prefix.size())};
  }
  return {Hive::unknown, keyPath};
}

void appendUTF16Unit(std::string& out, std::u16string& pending, char16_t unit) {
  pending.push_back(unit);
  if (unit >= 0xD800 && unit <= 0xDBFF) return;  // wait for the low surrogate
  if (auto text = Text::utf8(pending)) {
    out += *text;
  } else {
    out += "\xEF\xBF\xBD";
  }
  pending.clear();
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Unescapes a name as Wine's registry files write it, up to the unescaped `terminator`.
// `end` receives the position just past the terminator; absent when it never comes.
std::optional<std::string> unescapeUntil(std::string_view text, size_t start, char terminator, size_t& end) {
  std::string out;
  std::u16string pending;
  auto flush = [&] {
    if (!pending.empty()) {
      out += "\xEF\xBF\xBD";
      pending.clear();
    }
  };
  size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == terminator) {
      flush();
      end = i + 1;
      return out;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      flush();
      out.push_back(c);
      ++i;
      continue;
    }
    const char e = text[i + 1];
    i += 2;
    if (e == 'x') {
      unsigned value = 0;
      int digits = 0;
      while (digits < 4 && i < text.size() && isHex(text[i])) {
        value = value * 16 + hexValue(text[i]);
        ++i;
        ++digits;
      }
      if (digits == 0) {
        flush();
        out.push_back('x');
      } else {
        appendUTF16Unit(out, pending, static_cast<char16_t>(value));
      }
      continue;
    }
    if (e >= '0' && e <= '7') {
      unsigned value = static_cast<unsigned>(e - '0');
      for (int digits = 1; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits, ++i) {
        value = value * 8 + static_cast<unsigned>(text[i] - '0');
      }
      appendUTF16Unit(out, pending, static_cast<char16_t>(value));
      continue;
    }
    flush();
    switch (e) {
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case 'e': out.push_back('\x1b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'v': out.push_back('\v'); break;
      default: out.push_back(e); break;
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    result.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return result;
}

std::string_view trimLeadingBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The hive a registry file's header names, when it names one.
Hive fileHive(const std::vector<std::string_view>& fileLines) {
  static constexpr std::string_view kRelative = ";; All keys relative to ";
  for (std::string_view line : fileLines) {
    if (!line.starts_with(kRelative)) {
      if (line.starts_with("[")) break;
      continue;
    }
    const std::string_view root = line.substr(kRelative.size());
    if (startsWithIgnoringCase(root, "\\\\Machine")) return Hive::localMachine;
    if (startsWithIgnoringCase(root, "\\\\User")) return Hive::currentUser;
    return Hive::unknown;
  }
  return Hive::unknown;
}

}  // namespace

Failure::Failure(Case c, int32_t status)
    : Error("Kelmar.RegistryDefaults.Failure", static_cast<long>(c)), case_(c), status_(status) {}

Failure Failure::importFailed(int32_t status) { return {Case::importFailed, status}; }
Failure Failure::readBackMismatch() { return {Case::readBackMismatch, 0}; }
Failure Failure::overrideStillPresent() { return {Case::overrideStillPresent, 0}; }

// Technical texts: they stay English, as the Wine layer's own do.
std::string Failure::description() const {
  switch (case_) {
    case Case::importFailed: return "Registry import failed, exit code: " + std::to_string(status_);
    case Case::readBackMismatch: return "Registry values read back differ from the values written";
    case Case::overrideStillPresent: return "A registry override that was removed is still present";
  }
  return {};
}

std::map<std::string, std::string> data(const std::optional<std::string>& exportedText, std::string_view keyPath) {
  std::map<std::string, std::string> values;
  if (!exportedText) return values;
  const auto parsed = core::WineRegistrySnapshot::parse(*exportedText);
  const auto key = parsed.find(Text::lowercased(keyPath));
  if (key == parsed.end()) return values;
  for (const std::string& line : key->second) {
    if (auto value = core::WineRegistrySnapshot::valueOfLine(line)) {
      values.try_emplace(Text::lowercased(value->first), value->second);
    }
  }
  return values;
}

std::optional<std::string> data(std::string_view inUserRegistry, std::string_view keyPath, std::string_view name) {
  const auto [hive, relative] = splitHive(keyPath);
  const std::vector<std::string_view> fileLines = lines(inUserRegistry);
  const Hive held = fileHive(fileLines);
  if (hive != Hive::unknown && held != Hive::unknown && hive != held) return std::nullopt;

  const std::string wantedKey = Text::lowercased(relative);
  const std::string wantedName = Text::lowercased(name);
  bool inKey = false;
  for (size_t index = 0; index < fileLines.size(); ++index) {
    const std::string_view line = trimLeadingBlanks(fileLines[index]);
    if (line.starts_with("[")) {
      size_t end = 0;
      const auto section = unescapeUntil(line, 1, ']', end);
      inKey = section && Text::lowercased(*section) == wantedKey;
      continue;
    }
    if (!inKey) continue;

    std::optional<std::string> valueName;
    size_t dataStart = 0;
    if (line.starts_with("@=")) {
      valueName = std::string();
      dataStart = 2;
    } else if (line.starts_with("\"")) {
      size_t end = 0;
      valueName = unescapeUntil(line, 1, '"', end);
      if (!valueName || end >= line.size() || line[end] != '=') continue;
      dataStart = end + 1;
    } else {
      continue;
    }
    if (Text::lowercased(*valueName) != wantedName) continue;

    std::string raw(line.substr(dataStart));
    // Wine wraps long hex data with a trailing backslash.
    while (!raw.empty() && raw.back() == '\\' && index + 1 < fileLines.size() && !raw.starts_with("\"")) {
      raw.pop_back();
      raw += trimLeadingBlanks(fileLines[++index]);
    }
    return raw;
  }
  return std::nullopt;
}

std::string instance(const std::filesystem::path& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME | STATX_CTIME, &info) != 0) {
    return {};
  }
  const bool hasBirth = (info.stx_mask & STATX_BTIME) != 0;
  const struct statx_timestamp& created = hasBirth ? info.stx_btime : info.stx_ctime;
  const unsigned long long device = (static_cast<unsigned long long>(info.stx_dev_major) << 32) | info.stx_dev_minor;
  return std::to_string(device) + ":" + std::to_string(info.stx_ino) + ":" + (hasBirth ? "b" : "c") +
         std::to_string(created.tv_sec) + "." + std::to_string(created.tv_nsec);
}

}  // namespace kelmar::graphics::prefix::RegistryDefaults
