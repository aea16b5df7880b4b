/*
 * Keeps settings in one in-memory JSON object, read from disk by the constructor and written back
 * whole after a change. The typed readers go through value(), which copies the entry out under the
 * mutex, so their type checks run without the lock. set() and remove() hold that mutex across both
 * the edit and persistLocked(), which takes no lock itself, so saves follow the order of the
 * edits.
 */
#include "platform/UserDefaults.h"

#include <atomic>
#include <cstdio>
#include <fstream>

#include "base/AtomicFile.h"
#include "platform/StandardFolders.h"

namespace kelmar::platform {
namespace fs = std::filesystem;

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)), values_(nlohmann::json::object()) {
  std::ifstream in(file_);
  if (!in) return;
  // With exceptions off, malformed or empty text gives a discarded value, which is not an object
  // and so takes the rename branch.
  auto doc = nlohmann::json::parse(in, nullptr, false);
  if (doc.is_object()) {
    values_ = std::move(doc);
  } else {
    // Keep the unreadable file for inspection rather than overwriting it with less.
    std::error_code ec;
    fs::rename(file_, fs::path(file_.string() + ".unreadable"), ec);
  }
}

namespace {
std::atomic<UserDefaults*> gOverride{nullptr};
}

UserDefaults& UserDefaults::standard() {
  if (auto* o = gOverride.load()) return *o;
  // Allocated and never deleted, so code that runs during process exit can still read settings.
  static UserDefaults& defaults = *new UserDefaults(StandardFolders::configDirectory() / "Kelmar" / "defaults.json");
  return defaults;
}

void UserDefaults::setStandardForTesting(UserDefaults* defaults) { gOverride.store(defaults); }

std::optional<nlohmann::json> UserDefaults::value(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  // A stored null reads as absent, the same as a missing key.
  if (it == values_.end() || it->is_null()) return std::nullopt;
  return *it;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto v = value(key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
  auto v = value(key);
  if (v && v->is_boolean()) return v->get<bool>();
  // A number counts as a flag: 0 gives false, 1 or 0.5 gives true.
  if (v && v->is_number()) return v->get<double>() != 0;
  return std::nullopt;
}

std::optional<double> UserDefaults::number(const std::string& key) const {
  auto v = value(key);
  if (v && v->is_number()) return v->get<double>();
  if (v && v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
  return std::nullopt;
}

void UserDefaults::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  // A value set again as it stands writes nothing: pages set theirs each time they show,
  // and each write waits for the disk.
  if (const auto it = values_.find(key); it != values_.end() && *it == value) return;
  values_[key] = std::move(value);
  persistLocked();
}

void UserDefaults::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
  persistLocked();
}

void UserDefaults::persistLocked() const {
  try {
    fs::create_directories(file_.parent_path());
    AtomicFile::write(file_, values_.dump(2) + "\n");
  } catch (const std::exception& e) {
    // The in-memory value still holds for this run.
    std::fprintf(stderr, "kelmar: cannot save settings: %s\n", e.what());
  }
}

}  // namespace kelmar::platform
