#pragma once
// An optional value kept in room of its own, so that a holder of a large value that is
// mostly absent costs one pointer instead of the value's size. A run record carries log
// evidence only where a scanner read the run's Wine log; an import of a long log makes a
// hundred thousand records at once, and in-place room for the evidence was an eighth of
// each. It reads and compares as std::optional<T> does, is copied by value, and converts
// to and from std::optional<T>.
#include <memory>
#include <optional>
#include <utility>

namespace kelmar::history {

template <class T>
class OutOfLineOptional {
 public:
  using value_type = T;

  OutOfLineOptional() noexcept = default;
  OutOfLineOptional(std::nullopt_t) noexcept {}
  OutOfLineOptional(const T& value) : value_(std::make_unique<T>(value)) {}
  OutOfLineOptional(T&& value) : value_(std::make_unique<T>(std::move(value))) {}
  OutOfLineOptional(const std::optional<T>& value) : value_(value ? std::make_unique<T>(*value) : nullptr) {}
  OutOfLineOptional(std::optional<T>&& value) : value_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
  OutOfLineOptional(const OutOfLineOptional& other) : value_(other ? std::make_unique<T>(*other) : nullptr) {}
  OutOfLineOptional(OutOfLineOptional&&) noexcept = default;
  ~OutOfLineOptional() = default;

  OutOfLineOptional& operator=(const OutOfLineOptional& other) {
    if (this == &other) return *this;
    if (!other) reset();
    else if (value_) *value_ = *other;
    else value_ = std::make_unique<T>(*other);
    return *this;
  }
  OutOfLineOptional& operator=(OutOfLineOptional&&) noexcept = default;
  OutOfLineOptional& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }

  bool has_value() const noexcept { return value_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }

  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }

  T& value() & { return value_ ? *value_ : throw std::bad_optional_access(); }
  const T& value() const& { return value_ ? *value_ : throw std::bad_optional_access(); }
  template <class U>
  T value_or(U&& otherwise) const& {
    return value_ ? *value_ : static_cast<T>(std::forward<U>(otherwise));
  }

  void reset() noexcept { value_.reset(); }
  template <class... Arguments>
  T& emplace(Arguments&&... arguments) {
    value_ = std::make_unique<T>(std::forward<Arguments>(arguments)...);
    return *value_;
  }

  operator std::optional<T>() const& { return value_ ? std::optional<T>(*value_) : std::nullopt; }
  operator std::optional<T>() && {
    if (!value_) return std::nullopt;
    std::optional<T> out(std::move(*value_));
    value_.reset();
    return out;
  }

  friend bool operator==(const OutOfLineOptional& a, const OutOfLineOptional& b) {
    return a ? b && *a == *b : !b;
  }
  friend bool operator==(const OutOfLineOptional& a, std::nullopt_t) noexcept { return !a; }
  friend bool operator==(const OutOfLineOptional& a, const std::optional<T>& b) { return a ? b && *a == *b : !b; }
  friend bool operator==(const OutOfLineOptional& a, const T& b) { return a && *a == b; }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace kelmar::history
