#pragma once
// An optional value kept on the heap: the response of a send travels from the transport through
// the send's context, its outcome and every coroutine layer of its callers, and each of those
// steps moved the whole response (some 800 bytes, most of them in memory no longer cached by
// the time the response arrives). Held here, each step moves a pointer. It reads as the
// `std::optional` it replaces: test it, dereference it, assign a value or `std::nullopt` to it.

#include <memory>
#include <optional>
#include <utility>

namespace api_engine::pipeline {

template <class T>
class Boxed {
 public:
  Boxed() = default;
  Boxed(std::nullopt_t) {}
  Boxed(T&& value) : value_(std::make_unique<T>(std::move(value))) {}
  Boxed(const T& value) : value_(std::make_unique<T>(value)) {}
  Boxed(const Boxed& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Boxed(Boxed&&) noexcept = default;
  ~Boxed() = default;

  Boxed& operator=(const Boxed& other) {
    if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  Boxed& operator=(std::nullopt_t) {
    value_.reset();
    return *this;
  }
  // Into the room of a value already held, as an optional's assignment does.
  Boxed& operator=(T&& value) {
    if (value_) {
      *value_ = std::move(value);
    } else {
      value_ = std::make_unique<T>(std::move(value));
    }
    return *this;
  }
  Boxed& operator=(const T& value) {
    if (value_) {
      *value_ = value;
    } else {
      value_ = std::make_unique<T>(value);
    }
    return *this;
  }

  void reset() { value_.reset(); }

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }

  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return value_.get(); }
  const T* operator->() const { return value_.get(); }
  T& value() & {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }
  const T& value() const& {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }

  // The value copied out, for code that keeps an optional of its own.
  std::optional<T> to_optional() const& {
    return value_ ? std::optional<T>(*value_) : std::nullopt;
  }
  std::optional<T> to_optional() && {
    return value_ ? std::optional<T>(std::move(*value_)) : std::nullopt;
  }

  friend bool operator==(const Boxed& a, const Boxed& b) {
    return a.value_ ? (b.value_ && *a.value_ == *b.value_) : !b.value_;
  }
  friend bool operator==(const Boxed& a, std::nullopt_t) { return !a.value_; }

 private:
  std::unique_ptr<T> value_;
};

}  // namespace api_engine::pipeline
