// The configuration file %APPDATA%\Kavelo\Usr\plugin_config.json, shared with the
// companion. HostState::readConfig and HostState::writeConfig read and write it whole:
// reading gives "" when there is no file and throws when the file exists but cannot be
// read, or holds a text past the bounds of ConfigBounds.h (such a file counts as one that
// cannot be parsed); writing replaces the file atomically (a temporary file in the same
// folder is moved over it), so no reader ever sees it empty or half written. A change
// writes only over the text it was made over, which it compares while other writers are
// kept out (ConfigWrite). While another program holds the file open the replace is
// refused: the write then goes into the file in place, where a reader finds the old or the
// new text, maybe followed by spaces. A write ends within about 100 ms; when it fails it
// is logged ("write config error: ") and throws.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "controller/ConfigBounds.h"
#include "controller/ConfigInPlaceWrite.h"

std::filesystem::path configFilePath();

// Marks where the configuration file is off limits: Photoshop's main thread, which never
// waits on it. While one of these lives on a thread (the plug-in's entry point and the
// timer's work hold one), readConfig and writeConfig throw ConfigFileNotOnThisThread there
// at once, without a look at the file. Work that needs the file goes to another thread:
// the ball's (BallState.h) or the launch thread (launchCompanion).
class ConfigFileOffLimits {
  public:
    ConfigFileOffLimits();
    ~ConfigFileOffLimits();
    ConfigFileOffLimits(const ConfigFileOffLimits&) = delete;
    ConfigFileOffLimits& operator=(const ConfigFileOffLimits&) = delete;
    static bool onThisThread();
};

// What readConfig and writeConfig throw on such a thread: another thread may read it.
class ConfigFileNotOnThisThread : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How a read pauses before it reads again a file caught in the middle of another program's
// save (ConfigStore.cpp): a sleep, with the configuration lock let go, or what a test puts
// in its place to land such a save in that moment.
extern void (*g_emptyConfigPause)(std::chrono::milliseconds pause);

// How a write pauses between its attempts while another program holds the file open
// (ConfigWrite::pause): a sleep, with the configuration lock let go, or what a test puts in
// its place to make a change of its own in that moment.
extern void (*g_configWritePause)(std::chrono::milliseconds pause);

// The one process-wide lock of the configuration file: readConfig, writeConfig,
// setConfigKey and updateConfig take it, so no read-modify-write of one thread loses
// another's change. Never hold it across a send, a program launch or a host call, and
// never take it on Photoshop's main thread.
std::recursive_mutex& configMutex();

// A read of the file, as a change made over it needs to know it later: the text it found
// ("" for no file), which the write compares with what the file holds when it writes.
struct ConfigReadBase {
    std::string text;
};

// The file's text, read under the configuration lock, which it holds for as long as it
// lives, so that a change can be written back before another thread reads. It throws as
// readConfig does. Never made while this thread holds the lock already: the pauses of a
// read that meets another program's save are taken with the lock let go.
class ConfigFileRead {
  public:
    ConfigFileRead();
    ConfigFileRead(const ConfigFileRead&) = delete;
    ConfigFileRead& operator=(const ConfigFileRead&) = delete;
    std::string& text() { return base_.text; }
    // The read whole, its text moved out with it.
    ConfigReadBase takeBase() { return std::move(base_); }

  private:
    std::unique_lock<std::recursive_mutex> lock_;
    ConfigReadBase base_;
};

// What a write throws when another program held the file through its whole budget: the
// same write may go through once that program lets go.
class ConfigFileHeld : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class WriteAttempt {
    written,
    held,    // another program holds the file: pause, then try again
    changed, // the file no longer holds the text the change was made over: make it afresh
    // Written, over a save of another program that came in the moment between the check
    // and the replace: the change made afresh over that save (ConfigWrite::takeRemade)
    // is to be written next, over the text just written.
    overtaken
};

// What runs between a write's check and its replace: nothing, or what a test puts there to
// land another program's save in that moment.
extern void (*g_configReplaceMoment)();

// One write of the whole file. Another program holding the file open makes an attempt
// fail for a moment: each attempt is made under the configuration lock, and the pause
// before the next is taken by the caller with the lock let go, so no thread waits behind
// another program's hold. An attempt over a read writes only over the text that read
// found, checked when it writes: it opens the file denying others' writes, compares, and
// then replaces the file or writes it in place (see ConfigStore.cpp); a file's size and
// time never stand in for its text. While another program holds the file in a way that
// keeps that open out, the attempt waits without reading. The last attempt ends within
// about 100 ms of the first; an attempt that fails for good is logged ("write config
// error: ") and throws ConfigFileHeld when another program's hold kept it out.
class ConfigWrite {
  public:
    ConfigWrite();
    ~ConfigWrite();
    ConfigWrite(const ConfigWrite&) = delete;
    ConfigWrite& operator=(const ConfigWrite&) = delete;
    // With `base`, the read the text was made over: a file that no longer holds it is not
    // written over ("changed"), unless `remake` makes the change afresh over the text the
    // attempt found, which is then written at once.
    WriteAttempt attempt(const std::string& text, const ConfigReadBase* base = nullptr,
                         const RemakeChange* remake = nullptr);
    // After "overtaken": the change made afresh over the other program's save.
    std::string takeRemade() { return std::move(remade_); }
    void pause();

  private:
    WriteAttempt attemptOverAnyText(const std::filesystem::path& path, const std::string& text);
    WriteAttempt attemptOverRead(const std::filesystem::path& path, const std::string& text,
                                 const ConfigReadBase& base, const RemakeChange* remake);
    void prepareTemporary(const std::filesystem::path& path, const std::string& text);
    // False, with the reason in GetLastError, when the move is refused. Without
    // `overAFile` a file made meanwhile is not replaced.
    bool replaceWithTemporary(const std::filesystem::path& path, bool overAFile);
    WriteAttempt writeThrough(HANDLE file, const std::filesystem::path& path,
                              const std::string& old, const std::string& text);
    bool replaceOnlyTime() const;
    void failWhenPastBudget(const std::filesystem::path& path, DWORD error);
    void dropTemporary();
    std::chrono::steady_clock::time_point start_;
    std::minstd_rand pauses_;
    bool logged_ = false;
    std::filesystem::path temporary_; // written and not yet moved over the file
    std::string temporaryText_;
    std::string remade_;
};

// Whether no other program keeps writers out of the file now (it holds the file open
// sharing no writing): a look that neither reads the file nor takes the configuration lock,
// for a write that waits for such a program to let go. True when there is no file, or when
// the look fails otherwise (the write will tell why).
bool configFileTakesWritesNow();

// Read-modify-write of one top-level key under the process-wide configuration lock.
// Throws when the file cannot be read or parsed or the write fails, so the request it
// serves gets no success reply.
void setConfigKey(const std::string& key, const nlohmann::json& value);

// Read-modify-write of the whole configuration under the same lock as setConfigKey, for
// changes that depend on what is stored (check-and-store). `change` receives the parsed
// file (null when there is none or it is empty) and returns true to have it written
// back. Throws like setConfigKey; nothing is written when `change` throws.
void updateConfig(const std::function<bool(nlohmann::json&)>& change);

// Throws, as setConfigKey would, when the configuration cannot take a top-level key now: it
// cannot be read, is not JSON, or its top level is neither an object nor null. Writes
// nothing. For a change that must not go ahead of its store (the floating ball's switch).
void checkConfigTakesKeys();
