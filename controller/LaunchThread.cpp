#include "controller/LaunchThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "controller/LogText.h"

namespace {

using LaunchJob = std::function<void(const std::atomic<bool>&)>;

struct Launches {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<LaunchJob> waiting;
    bool running = false; // a thread takes jobs from `waiting`
    bool stopped = false;
    HANDLE thread = nullptr; // the latest thread, which may still be on its way out
    std::atomic<bool> stopping{false};
};

// Never destroyed: a thread left running at unload must not find it gone.
Launches& launches() {
    static Launches* instance = new Launches();
    return *instance;
}

void pinThisModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&launches), &self);
}

DWORD WINAPI runLaunches(void*) {
    Launches& state = launches();
    std::unique_lock<std::mutex> lock(state.mutex);
    while (!state.waiting.empty()) {
        LaunchJob job = std::move(state.waiting.front());
        state.waiting.pop_front();
        lock.unlock();
        try {
            job(state.stopping);
        } catch (...) { // a job reports its own failures; nothing may end this thread
        }
        job = nullptr;
        lock.lock();
    }
    state.running = false;
    state.idle.notify_all();
    return 0;
}

} // namespace

bool postLaunch(LaunchJob job) {
    Launches& state = launches();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.stopped || state.waiting.size() >= kMaxWaitingLaunches)
        return false;
    state.waiting.push_back(std::move(job));
    if (state.running)
        return true;
    // The previous thread has given up its jobs and is only returning.
    if (state.thread != nullptr) {
        WaitForSingleObject(state.thread, INFINITE);
        CloseHandle(state.thread);
        state.thread = nullptr;
    }
    state.thread = CreateThread(nullptr, 0, runLaunches, nullptr, 0, nullptr);
    if (state.thread == nullptr) {
        state.waiting.pop_back();
        return false;
    }
    state.running = true;
    return true;
}

void startLaunches() {
    Launches& state = launches();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.stopped = false;
    state.stopping = false;
}

void stopLaunches() {
    Launches& state = launches();
    HANDLE thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.stopped = true;
        state.stopping = true;
        state.waiting.clear();
        thread = state.thread;
        state.thread = nullptr;
    }
    if (thread == nullptr)
        return;
    if (WaitForSingleObject(thread, kLaunchStopWaitMs) != WAIT_OBJECT_0) {
        pinThisModule();
        logLine("launch still running at shut-down: kept loaded");
    }
    CloseHandle(thread);
}

bool waitForLaunchesIdle(DWORD timeoutMs) {
    Launches& state = launches();
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return !state.running && state.waiting.empty(); });
}
