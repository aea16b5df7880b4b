#include "platform/HostMemory.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/HostRoot.h"

namespace kelmar::platform::HostMemory {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::optional<uint64_t> parseUnsigned(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "Name:   1234 kB" lines of /proc/meminfo, in bytes.
std::map<std::string, uint64_t, std::less<>> meminfo(const std::string& text) {
  std::map<std::string, uint64_t, std::less<>> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view rest = std::string_view(line).substr(colon + 1);
    uint64_t multiplier = 1;
    if (const size_t unit = rest.find(" kB"); unit != std::string_view::npos) {
      rest = rest.substr(0, unit);
      multiplier = 1024;
    }
    if (const auto value = parseUnsigned(rest)) values.emplace(line.substr(0, colon), *value * multiplier);
  }
  return values;
}

// The avg10 figure of one line ("some avg10=1.23 avg60=... total=...").
std::optional<double> avg10(const std::string& text, std::string_view kind) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(kind, 0) != 0) continue;
    const size_t at = line.find("avg10=");
    if (at == std::string::npos) return std::nullopt;
    try {
      size_t used = 0;
      const double value = std::stod(line.substr(at + 6), &used);
      if (used == 0) return std::nullopt;
      return value;
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Statistics> statistics() {
  const std::optional<std::string> text = readText(HostRoot::resolve("/proc/meminfo"));
  if (!text) return std::nullopt;
  const auto values = meminfo(*text);
  const auto total = values.find("MemTotal");
  const auto free = values.find("MemFree");
  if (total == values.end() || free == values.end()) return std::nullopt;
  Statistics s;
  s.physicalBytes = total->second;
  s.freeBytes = free->second;
  if (const auto z = values.find("Zswapped"); z != values.end()) s.compressedBytes = z->second;
  const auto swapTotal = values.find("SwapTotal");
  const auto swapFree = values.find("SwapFree");
  if (swapTotal != values.end() && swapFree != values.end() && swapTotal->second >= swapFree->second)
    s.swapUsedBytes = swapTotal->second - swapFree->second;
  return s;
}

std::optional<int32_t> pressureLevel() {
  const std::optional<std::string> text = readText(HostRoot::resolve("/proc/pressure/memory"));
  if (!text) return std::nullopt;
  const std::optional<double> some = avg10(*text, "some ");
  if (!some) return std::nullopt;
  const double full = avg10(*text, "full ").value_or(0);
  if (full > 10) return 4;
  if (*some > 10) return 2;
  return 1;
}

int thermalState() {
  std::error_code ec;
  const fs::path root = HostRoot::resolve("/sys/class/thermal");
  int state = 0;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("thermal_zone", 0) != 0) continue;
    const auto temperature = readText(it->path() / "temp");
    const auto current = temperature ? parseUnsigned(*temperature) : std::nullopt;
    if (!current) continue;
    for (int trip = 0; trip < 64; ++trip) {
      const std::string prefix = "trip_point_" + std::to_string(trip);
      const auto type = readText(it->path() / (prefix + "_type"));
      if (!type) break;
      const auto tripText = readText(it->path() / (prefix + "_temp"));
      const auto tripTemperature = tripText ? parseUnsigned(*tripText) : std::nullopt;
      if (!tripTemperature || *tripTemperature == 0 || *current < *tripTemperature) continue;
      const std::string kind = type->substr(0, type->find('\n'));
      if (kind == "critical") state = std::max(state, 3);
      else if (kind == "hot") state = std::max(state, 2);
      else if (kind == "passive") state = std::max(state, 1);
    }
  }
  return state;
}

}  // namespace kelmar::platform::HostMemory
