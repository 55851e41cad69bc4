// A thread object that detaches, instead of terminating the process, when it is replaced
// or destroyed while its thread still runs.
#pragma once

#include <thread>
#include <utility>

class DetachingThread {
  public:
    DetachingThread() = default;
    template <class F, class... Args>
    explicit DetachingThread(F&& f, Args&&... args)
        : thread_(std::forward<F>(f), std::forward<Args>(args)...) {}
    DetachingThread(DetachingThread&& other) noexcept = default;
    DetachingThread& operator=(DetachingThread&& other) noexcept {
        if (this != &other) {
            if (thread_.joinable())
                thread_.detach();
            thread_ = std::move(other.thread_);
        }
        return *this;
    }
    ~DetachingThread() {
        if (thread_.joinable())
            thread_.detach();
    }

    bool joinable() const { return thread_.joinable(); }
    std::thread::id get_id() const { return thread_.get_id(); }
    void join() { thread_.join(); }
    std::thread::native_handle_type native_handle() { return thread_.native_handle(); }

  private:
    std::thread thread_;
};
