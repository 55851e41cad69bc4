#include "controller/JobThread.h"

#include <new>
#include <utility>

#include "controller/LogText.h"
#include "controller/ModulePin.h"

namespace {

// What a new thread is given: its queue, and the thread it follows, which has given up
// its jobs and is only returning.
struct Runner {
    JobThread* jobs;
    HANDLE previousThread;
};

} // namespace

// The previous thread is waited for here, before the queue's lock is taken and with no
// lock held, so a poster never waits for it, and the thread shut-down waits for is the
// last one left.
DWORD WINAPI JobThread::run(void* argument) {
    Runner runner = *static_cast<Runner*>(argument);
    delete static_cast<Runner*>(argument);
    if (runner.previousThread != nullptr) {
        WaitForSingleObject(runner.previousThread, INFINITE);
        CloseHandle(runner.previousThread);
    }
    JobThread& self = *runner.jobs;
    std::unique_lock<std::mutex> lock(self.mutex_);
    while (!self.waiting_.empty()) {
        ThreadJob job = std::move(self.waiting_.front());
        self.waiting_.pop_front();
        lock.unlock();
        try {
            job(self.stopping_);
        } catch (...) { // a job reports its own failures; nothing may end this thread
        }
        job = nullptr; // what the job holds is let go outside the lock
        lock.lock();
    }
    self.running_ = false;
    self.idle_.notify_all();
    return 0;
}

// A thread to run the queue, made before the admission is asked so that a job admitted is
// a job that runs. False when none can be made. The queue's lock is held: nothing here
// waits. The new thread takes over the previous one's handle and waits for it to end.
bool JobThread::ensureRunner() {
    if (running_)
        return true;
    auto* runner = new (std::nothrow) Runner{this, thread_};
    if (runner == nullptr)
        return false;
    // It takes the lock before it looks at the queue: a job refused meanwhile leaves it
    // nothing to do, and it ends.
    HANDLE thread = CreateThread(nullptr, 0, run, runner, 0, nullptr);
    if (thread == nullptr) {
        delete runner;
        return false; // the previous thread's handle stays here, for shut-down to wait on
    }
    thread_ = thread;
    running_ = true;
    return true;
}

JobPost JobThread::post(ThreadJob job, const JobAdmission& admit, JobPlace place) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_)
        return JobPost::Stopped;
    if (!ensureRunner())
        return JobPost::NoThread;
    if (admit && !admit())
        return JobPost::Refused;
    if (place == JobPlace::First)
        waiting_.push_front(std::move(job));
    else
        waiting_.push_back(std::move(job));
    return JobPost::Queued;
}

void JobThread::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = false;
    stopping_ = false;
}

void JobThread::stop(DWORD waitMs) {
    HANDLE thread = nullptr;
    std::deque<ThreadJob> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        stopping_ = true;
        dropped.swap(waiting_);
        thread = thread_;
        thread_ = nullptr;
    }
    // Their posters' bookkeeping may take the posters' locks: never under ours.
    dropped.clear();
    if (thread == nullptr)
        return;
    if (WaitForSingleObject(thread, waitMs) != WAIT_OBJECT_0) {
        pinThisModule();
        logLine(stillRunningLine_);
    }
    CloseHandle(thread);
}

bool JobThread::waitIdle(DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return !running_ && waiting_.empty(); });
}

void logDroppedJob(JobPost outcome, const JobDropLines& lines, const char* what) {
    switch (outcome) {
    case JobPost::Queued:
        return;
    case JobPost::Refused:
        logLine(lines.refused, what);
        return;
    case JobPost::Stopped:
        logLine(lines.stopped, what);
        return;
    case JobPost::NoThread:
        logLine(lines.noThread, what);
        return;
    }
}
