// Thread-blocking and asynchronous locks of the shared state. `Mutex<T>` owns what it guards and only
// hands it out under its lock; C++ mutexes cannot be poisoned, so `lock` is a plain lock. `AsyncMutex`
// serializes whole asynchronous runs (the contacts and calendar synchronisations): waiting for it
// suspends the task, never a thread.
#pragma once

#include <mutex>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/concurrent_channel.hpp>

namespace tovik_mail_desktop_lib::state {

template <class T>
class Mutex {
public:
    class Guard {
    public:
        explicit Guard(Mutex& m) : lock_(m.mutex_), value_(&m.value_) {}
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Mutex() = default;
    explicit Mutex(T value) : value_(std::move(value)) {}

    Guard lock() { return Guard(*this); }

private:
    std::mutex mutex_;
    T value_{};
};

// The guard of a thread-blocking mutex; hold it for one map or set operation only, never across an
// await.
template <class T>
typename Mutex<T>::Guard lock(Mutex<T>& m) {
    return m.lock();
}

class AsyncMutex {
public:
    // Releases the lock when it goes.
    class Guard {
    public:
        explicit Guard(AsyncMutex* m) : mutex_(m) {}
        Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard();

    private:
        AsyncMutex* mutex_;
    };

    explicit AsyncMutex(asio::any_io_executor executor);
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits until the lock is free and takes it.
    asio::awaitable<Guard> lock();
    bool locked() const;

private:
    // The one buffered value is the held lock; a second sender waits until the holder receives it back.
    mutable asio::experimental::concurrent_channel<void(asio::error_code, bool)> held_;
};

} // namespace tovik_mail_desktop_lib::state
