/*
 * Locates the application bundle and serves its information strings and resource paths. The
 * strings are read once, at construction, while resource lookups ask the file system on each call.
 * The main bundle is discovered on first use and kept in a slot guarded by a mutex, which tests
 * can replace or empty.
 */
#include "platform/Bundle.h"

#include "base/BuildConfiguration.h"


#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

namespace kelmar::platform {
namespace fs = std::filesystem;

// Never fails: a missing, malformed or non-object Info.json leaves info_ empty, and values that
// are not strings are dropped.
Bundle::Bundle(fs::path path) : path_(std::move(path)) {
  std::ifstream in(path_ / "Contents" / "Info.json");
  if (!in) return;
  auto doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_object()) return;
  for (auto& [key, value] : doc.items()) {
    if (value.is_string()) info_[key] = value.get<std::string>();
  }
}

std::optional<Bundle> Bundle::open(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return std::nullopt;
  return Bundle(path);
}

static fs::path discoverMainBundle() {
  if constexpr (BuildConfiguration::developmentBuild) {
    if (const char* env = std::getenv("KELMAR_BUNDLE_DIR"); env && *env) return env;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path dir = exe.parent_path();
    // For /usr/bin/kelmar the second round looks in /usr and finds /usr/share/kelmar/Kelmar.app.
    // The parent of "/" is "/" itself, so the count, not the empty check, ends the climb there.
    for (int up = 0; up < 4 && !dir.empty(); ++up) {
      if (fs::is_directory(dir / "Kelmar.app", ec)) return dir / "Kelmar.app";
      if (fs::is_directory(dir / "share" / "kelmar" / "Kelmar.app", ec)) return dir / "share" / "kelmar" / "Kelmar.app";
      dir = dir.parent_path();
    }
  }
  return "/nonexistent/Kelmar.app";
}

namespace {
std::mutex gMainMutex;
std::optional<Bundle>& mainSlot() {
  static std::optional<Bundle>& slot = *new std::optional<Bundle>();
  return slot;
}
}  // namespace

const Bundle& Bundle::main() {
  std::lock_guard lock(gMainMutex);
  auto& slot = mainSlot();
  if (!slot) slot = Bundle(discoverMainBundle());
  // The reference outlives the lock and points into the slot, so it must not be kept across
  // setMainForTesting.
  return *slot;
}

void Bundle::setMainForTesting(std::optional<fs::path> path) {
  std::lock_guard lock(gMainMutex);
  auto& slot = mainSlot();
  if (path) slot = Bundle(*path);
  else slot.reset();
}

fs::path Bundle::resourcesPath() const { return path_ / "Contents" / "Resources"; }

std::optional<fs::path> Bundle::resourcePath(const std::string& name, const std::string& type) const {
  // An empty type adds no dot: "icon" with "png" gives icon.png, with "" just icon.
  fs::path p = resourcesPath() / (type.empty() ? name : name + "." + type);
  std::error_code ec;
  if (fs::exists(p, ec)) return p;
  return std::nullopt;
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kelmar::platform
