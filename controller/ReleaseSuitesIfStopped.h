// Suites acquired by a call from the host while the plug-in is not started (a menu call
// before start-up or after shut-down) have nobody to give them back later: shut-down has
// run or start-up has not, and the module's detach runs under the loader lock, where it
// must not call the host. Such a call gives them back before it returns.
#pragma once

class ReleaseSuitesIfStopped {
  public:
    ReleaseSuitesIfStopped() = default;
    // Releases every held suite when the plug-in is not started; never throws.
    ~ReleaseSuitesIfStopped();
    ReleaseSuitesIfStopped(const ReleaseSuitesIfStopped&) = delete;
    ReleaseSuitesIfStopped& operator=(const ReleaseSuitesIfStopped&) = delete;
};
