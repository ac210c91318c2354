// A value behind a mutex that is poisoned when an exception unwinds while the lock is held.
#pragma once

#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace qv {

template <class T>
class Guarded {
 public:
  // Access to the value while the lock is held. Marks the guard poisoned when destroyed by unwinding.
  class Lock {
   public:
    Lock(Lock&& other) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (guard_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) {
        guard_->poisoned_ = true;
      }
    }
    T& operator*() const { return guard_->value_; }
    T* operator->() const { return &guard_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& guard) : guard_(&guard), lock_(guard.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Lock(Guarded& guard, std::try_to_lock_t)
        : guard_(&guard), lock_(guard.mutex_, std::try_to_lock), exceptions_(std::uncaught_exceptions()) {}
    Guarded* guard_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // The lock, or nothing when an earlier holder failed while holding it.
  std::optional<Lock> lock() {
    Lock held(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Lock>(std::move(held));
  }

  // The lock when it is free now and not poisoned; never waits. Must not be called by a thread that
  // holds this lock already.
  std::optional<Lock> try_lock() {
    Lock held(*this, std::try_to_lock);
    if (!held.lock_.owns_lock() || poisoned_) return std::nullopt;
    return std::optional<Lock>(std::move(held));
  }

  // Runs a change under the lock; gives up (returns false) when poisoned.
  template <class F>
  bool change(F&& f) {
    auto held = lock();
    if (!held) return false;
    std::forward<F>(f)(**held);
    return true;
  }

  // Reads under the lock; a poisoned guard yields `fallback`.
  template <class F, class R = std::invoke_result_t<F, const T&>>
  R read(F&& f, R fallback) {
    auto held = lock();
    if (!held) return fallback;
    return std::forward<F>(f)(std::as_const(**held));
  }

  // A copy of the value, or `fallback` when poisoned.
  T snapshot_or(T fallback) {
    auto held = lock();
    if (!held) return fallback;
    return **held;
  }

  bool poisoned() {
    std::lock_guard<std::mutex> held(mutex_);
    return poisoned_;
  }

 private:
  std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace qv
