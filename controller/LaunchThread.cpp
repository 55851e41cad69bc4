#include "controller/LaunchThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "controller/LogText.h"
#include "controller/ModulePin.h"

namespace {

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

// `previousThread`: the thread this one follows, which has given up its jobs and is only
// returning. It is waited for here, before the queue's lock is taken and with no lock held,
// so a poster never waits for it, and the thread shut-down waits for is the last one left.
DWORD WINAPI runLaunches(void* previousThread) {
    if (previousThread != nullptr) {
        WaitForSingleObject(static_cast<HANDLE>(previousThread), INFINITE);
        CloseHandle(static_cast<HANDLE>(previousThread));
    }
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
        job = nullptr; // what the job holds is let go outside the lock
        lock.lock();
    }
    state.running = false;
    state.idle.notify_all();
    return 0;
}

// A thread to run the queue, made before the admission is asked so that a job admitted is
// a job that runs. False when none can be made. The queue's lock is held: nothing here
// waits. The new thread takes over the previous one's handle and waits for it to end.
bool ensureRunner(Launches& state) {
    if (state.running)
        return true;
    // It takes the lock before it looks at the queue: a job refused meanwhile leaves it
    // nothing to do, and it ends.
    HANDLE thread = CreateThread(nullptr, 0, runLaunches, state.thread, 0, nullptr);
    if (thread == nullptr)
        return false; // the previous thread's handle stays here, for shut-down to wait on
    state.thread = thread;
    state.running = true;
    return true;
}

} // namespace

LaunchPost postLaunch(LaunchJob job, const LaunchAdmission& admit, LaunchPlace place) {
    Launches& state = launches();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.stopped)
        return LaunchPost::Stopped;
    if (!ensureRunner(state))
        return LaunchPost::NoThread;
    if (admit && !admit())
        return LaunchPost::Refused;
    if (place == LaunchPlace::First)
        state.waiting.push_front(std::move(job));
    else
        state.waiting.push_back(std::move(job));
    return LaunchPost::Queued;
}

void logDroppedLaunch(LaunchPost outcome, const char* what) {
    switch (outcome) {
    case LaunchPost::Queued:
        return;
    case LaunchPost::Refused:
        logLine("launch queue full, dropped:", what);
        return;
    case LaunchPost::Stopped:
        logLine("launches stopped, dropped:", what);
        return;
    case LaunchPost::NoThread:
        logLine("no launch thread, dropped:", what);
        return;
    }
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
    std::deque<LaunchJob> dropped;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.stopped = true;
        state.stopping = true;
        dropped.swap(state.waiting);
        thread = state.thread;
        state.thread = nullptr;
    }
    // Their posters' bookkeeping may take the posters' locks: never under ours.
    dropped.clear();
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
