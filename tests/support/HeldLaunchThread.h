// Holds the launch thread in a job until released (or, at the latest, a minute passes),
// as a program that takes long to become ready does: whatever is posted meanwhile waits.
#pragma once

#include <windows.h>

#include <atomic>

#include "controller/LaunchThread.h"

namespace testsupport {

class HeldLaunchThread {
  public:
    HeldLaunchThread() : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        HANDLE release = release_;
        HANDLE entered = entered_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        posted_ = postLaunch([release, entered](const std::atomic<bool>& stopping) {
                      SetEvent(entered);
                      for (int slice = 0; slice < 1200 && !stopping; ++slice)
                          if (WaitForSingleObject(release, 50) == WAIT_OBJECT_0)
                              return;
                  }) == JobPost::Queued;
        if (posted_)
            WaitForSingleObject(entered_, 10000);
    }
    ~HeldLaunchThread() {
        release();
        waitForLaunchesIdle(60000);
        CloseHandle(release_);
        CloseHandle(entered_);
    }
    HeldLaunchThread(const HeldLaunchThread&) = delete;
    HeldLaunchThread& operator=(const HeldLaunchThread&) = delete;
    bool posted() const { return posted_; }
    void release() { SetEvent(release_); }

  private:
    HANDLE release_;
    HANDLE entered_ = nullptr;
    bool posted_ = false;
};

} // namespace testsupport
