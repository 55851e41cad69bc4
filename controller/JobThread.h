// A thread of the plug-in's own that runs jobs one at a time, in the order they were
// posted, away from the server thread and Photoshop's main thread. It ends when none is
// left and a new one starts with the next post.
//
// The queue has no bound of its own: each poster bounds what it queues and decides so in
// its admission, which runs under the queue's lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <condition_variable>

// A job. It is given the flag that tells it to stop waiting; it must not throw.
using ThreadJob = std::function<void(const std::atomic<bool>& stopping)>;

// Decides whether a job is queued, and records what its queueing changes, in one step with
// the queueing itself: nothing runs the job before it has returned true, and nothing it
// recorded happens when it returns false. It runs under the queue's lock: it may take the
// poster's own lock, but must not post, stop or wait for jobs.
using JobAdmission = std::function<bool()>;

enum class JobPost {
    Queued,
    Refused,  // the admission said no
    Stopped,  // shut-down has stopped the thread
    NoThread, // no thread could be made to run it
};

enum class JobPlace {
    Last,  // after every waiting job
    First, // before them
};

// What is logged when a job is not queued, by outcome; what was dropped follows each.
struct JobDropLines {
    const char* refused;
    const char* stopped;
    const char* noThread;
};

// The log line of a job that was not queued (nothing for Queued): `what` was dropped.
void logDroppedJob(JobPost outcome, const JobDropLines& lines, const char* what);

class JobThread {
  public:
    // `stillRunningLine`: what shut-down logs when a job outlives its wait.
    explicit JobThread(const char* stillRunningLine) : stillRunningLine_(stillRunningLine) {}
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // Queues a job; it is run only when this returns Queued. A job that is not run is
    // destroyed outside the queue's lock, as is a job that has run.
    JobPost post(ThreadJob job, const JobAdmission& admit = nullptr,
                 JobPlace place = JobPlace::Last);
    // Start-up: jobs may be posted (the initial state).
    void start();
    // Shut-down: waiting jobs are dropped and the one under way is told to stop waiting,
    // then given `waitMs` to end. A thread still running after that keeps this module
    // loaded for the rest of the process, since its code is here.
    void stop(DWORD waitMs);
    // Until no job waits or runs, or the time runs out.
    bool waitIdle(DWORD timeoutMs);

  private:
    static DWORD WINAPI run(void* self);
    bool ensureRunner();

    const char* stillRunningLine_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<ThreadJob> waiting_;
    bool running_ = false; // a thread takes jobs from `waiting_`
    bool stopped_ = false;
    HANDLE thread_ = nullptr; // the latest thread, which may still be on its way out
    std::atomic<bool> stopping_{false};
};
