#pragma once
// Process-wide notifications by name (the place of the default notification centre).
// Observers run synchronously on the posting thread, in registration order.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelmar::platform {

struct Notification {
  std::string name;
  std::optional<std::string> object;
};

class NotificationCenter {
 public:
  // Removes its observer when destroyed.
  class Token {
   public:
    Token() = default;
    explicit Token(std::function<void()> remove) : remove_(std::move(remove)) {}
    Token(Token&&) noexcept = default;
    Token& operator=(Token&& other) noexcept {
      reset();
      remove_ = std::move(other.remove_);
      return *this;
    }
    ~Token() { reset(); }
    void reset() {
      if (remove_) remove_();
      remove_ = nullptr;
    }

   private:
    std::function<void()> remove_;
  };

  static NotificationCenter& defaultCenter();

  [[nodiscard]] Token addObserver(const std::string& name, std::function<void(const Notification&)> observer);
  void post(const std::string& name, std::optional<std::string> object = std::nullopt);

 private:
  struct State;
  NotificationCenter();
  std::shared_ptr<State> state_;
};

}  // namespace kelmar::platform
