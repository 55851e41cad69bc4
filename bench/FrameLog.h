// A client's frames, taken by a thread of its own with the time each arrived, so the main
// thread is free to run the host's loop meanwhile.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "bench/BenchTiming.h"
#include "tests/support/WsTestClient.h"

namespace benchsupport {

class FrameLog {
  public:
    // Keeps the first `keptBytes` of each frame: enough to tell large frames apart.
    explicit FrameLog(testsupport::WsTestClient& client, size_t keptBytes = std::string::npos)
        : client_(client), keptBytes_(keptBytes), thread_([this] { run(); }) {}
    ~FrameLog() {
        done_ = true;
        thread_.join();
    }
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // The first frame that `match` accepts, with its arrival time, taken out of the log;
    // waits for it at most timeoutMs.
    template <class Match>
    std::optional<std::pair<Clock::time_point, std::string>> take(Match match, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<std::pair<Clock::time_point, std::string>> found;
        arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
            for (auto it = frames_.begin(); it != frames_.end(); ++it) {
                if (match(it->second)) {
                    found = std::move(*it);
                    frames_.erase(it);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // The arrival time of the first frame holding `part`, taken out of the log; no waiting.
    std::optional<Clock::time_point> takeHolding(const std::string& part) {
        auto frame =
            take([&](const std::string& text) { return text.find(part) != std::string::npos; }, 0);
        if (!frame)
            return std::nullopt;
        return frame->first;
    }
    size_t count(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_t(std::count_if(frames_.begin(), frames_.end(), [&](const auto& frame) {
            return frame.second.find(part) != std::string::npos;
        }));
    }

  private:
    void run() {
        while (!done_) {
            std::optional<std::string> frame = client_.receive(20);
            if (!frame)
                continue;
            if (frame->size() > keptBytes_)
                frame->resize(keptBytes_);
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.emplace_back(Clock::now(), std::move(*frame));
            arrived_.notify_all();
        }
    }
    testsupport::WsTestClient& client_;
    const size_t keptBytes_;
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::pair<Clock::time_point, std::string>> frames_;
    std::thread thread_;
};

} // namespace benchsupport
