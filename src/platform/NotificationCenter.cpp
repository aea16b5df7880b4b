/*
 * Keeps the observers in a map under a mutex, keyed by a rising number, so walking the map gives
 * registration order. Posting collects the callbacks whose name matches and then runs them. A
 * token holds the state weakly and erases its entry by number.
 */
#include "platform/NotificationCenter.h"

#include <map>
#include <mutex>
#include <vector>

namespace kelmar::platform {

struct NotificationCenter::State {
  std::mutex mutex;
  unsigned long next = 1;
  std::map<unsigned long, std::pair<std::string, std::function<void(const Notification&)>>> observers;
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed, so tokens that live until exit can still remove their observers.
  static NotificationCenter& center = *new NotificationCenter();
  return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name,
                                                          std::function<void(const Notification&)> observer) {
  std::lock_guard lock(state_->mutex);
  unsigned long id = state_->next++;
  state_->observers.emplace(id, std::make_pair(name, std::move(observer)));
  std::weak_ptr<State> weak = state_;
  return Token([weak, id] {
    if (auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->observers.erase(id);
    }
  });
}

void NotificationCenter::post(const std::string& name, std::optional<std::string> object) {
  // Callbacks are copied so that they run without the lock: an observer may post, register or drop
  // a token without deadlocking. One removed after the copy may still be called.
  std::vector<std::function<void(const Notification&)>> targets;
  {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, entry] : state_->observers) {
      if (entry.first == name) targets.push_back(entry.second);
    }
  }
  Notification n{name, std::move(object)};
  for (auto& t : targets) t(n);
}

}  // namespace kelmar::platform
