#pragma once
// User settings (the place of the platform's user defaults): one JSON object in
// $XDG_CONFIG_HOME/Kelmar/defaults.json, keys as the system names them
// ("kelmar.language", "kelmar.msyncMode", ...). Loaded once, written through
// atomically on every change; safe from any thread.
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kelmar::platform {

class UserDefaults {
 public:
  explicit UserDefaults(std::filesystem::path file);

  static UserDefaults& standard();
  // Tests: replace the standard defaults (nullptr restores the real file).
  static void setStandardForTesting(UserDefaults* defaults);

  std::optional<nlohmann::json> value(const std::string& key) const;
  // Typed reads: absent when missing or of another type.
  std::optional<std::string> string(const std::string& key) const;
  std::optional<bool> boolean(const std::string& key) const;
  std::optional<double> number(const std::string& key) const;

  void set(const std::string& key, nlohmann::json value);
  void remove(const std::string& key);

  const std::filesystem::path& file() const { return file_; }

 private:
  void persistLocked() const;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  nlohmann::json values_;
};

}  // namespace kelmar::platform
