#pragma once
// The system log's messages while the object lives: it replaces the log's sink and
// puts it back on destruction. Safe to read while other threads log.
#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemLog.h"

namespace kelmar::testing {

class LogLines {
 public:
  LogLines() {
    platform::SystemLog::setSinkForTesting([this](const platform::SystemLog::Entry& entry) {
      std::lock_guard lock(mutex_);
      lines_.push_back(entry.message);
    });
  }
  ~LogLines() { platform::SystemLog::setSinkForTesting(nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Some message holds `text`.
  bool contains(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
  }
  // Some message is exactly `line`.
  bool has(std::string_view line) const {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // How many messages start with `prefix`.
  size_t count(std::string_view prefix) const {
    std::lock_guard lock(mutex_);
    return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kelmar::testing
