#include "controller/BallState.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "controller/CompanionLauncher.h"
#include "controller/ConfigStore.h"
#include "controller/HostState.h"
#include "controller/JobThread.h"
#include "controller/LogText.h"
#include "controller/TextUtils.h"

namespace {

// The switch waiting for the main thread, and the run of changes it belongs to: start-up
// begins a run, shut-down ends it, and a switch of a run that has ended goes nowhere.
struct Switches {
    std::mutex mutex;
    std::optional<BallSwitch> decided;
    unsigned run = 0;
};

Switches& switches() {
    static Switches* instance = new Switches(); // a change may outlive shut-down
    return *instance;
}

// The changes' own thread: their work is the configuration file's and the ball's image's,
// which take milliseconds, and never waits behind a program start on the launch thread.
// Never destroyed: a change left running at unload must not find it gone.
JobThread& ballThread() {
    static JobThread* instance =
        new JobThread("ball change still running at shut-down: kept loaded");
    return *instance;
}

// A change queued for the ball's thread and not yet begun.
std::atomic<bool> g_changeWaiting{false};

unsigned currentRun() {
    Switches& s = switches();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.run;
}

// False when the run has ended: the change then changes nothing more.
bool decideSwitch(unsigned run, BallSwitch decided) {
    Switches& s = switches();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (run != s.run)
        return false;
    s.decided = std::move(decided);
    return true;
}

const nlohmann::json& defaultBallState() {
    static const nlohmann::json state = {{"stat", true}, {"temp_path", ""}};
    return state;
}

struct StoredBallState {
    nlohmann::json state;
    bool fromTheFile; // else assumed: never stored over what the file holds
};

// The stored ball state, or the default when there is none. A file that exists but cannot
// be read now (another program holds it without read sharing) or holds no JSON object (a
// companion that died in the middle of a save) must not keep the ball away: it takes the
// default, which is shown but not stored, and the file stays as it is. Every later change
// refuses to write over such a file, as ever.
StoredBallState readStoredBallState(HostState& state) {
    try {
        std::string text = state.readConfig();
        if (text.empty())
            return {defaultBallState(), true};
        nlohmann::json config;
        try {
            config = parseConfigText(text);
        } catch (const nlohmann::json::exception& error) {
            throw std::runtime_error("cannot parse " + quotedPathText(configFilePath().u8string()) +
                                     " (" + error.what() + ")");
        }
        if (config.is_null())
            return {defaultBallState(), true};
        if (!config.is_object())
            throw std::runtime_error(quotedPathText(configFilePath().u8string()) +
                                     " holds no JSON object (" + config.type_name() + ")");
        auto floatInfo = config.find("float_info");
        if (floatInfo == config.end() || floatInfo->is_null())
            return {defaultBallState(), true};
        return {*floatInfo, true};
    } catch (const std::exception& error) {
        // The parser quotes what it last read: bytes of the file, not always UTF-8.
        logLine("read config error: ", escapeControlBytes(error.what()),
                ", starting with the defaults");
        return {defaultBallState(), false};
    }
}

// A state that start-up assumed because it could not read the configuration finds the
// companion as with no configuration, through the environment, so the default ball shows
// all the same; any other state fails with the configuration.
std::string companionPathForBall(HostState& state, bool stateFromTheFile) {
    try {
        return state.getCompanionAppPath();
    } catch (const std::exception&) {
        if (stateFromTheFile)
            throw;
    }
    return companionPathFromEnvironment();
}

// How often a state waiting to be stored looks whether the file can be written again.
constexpr DWORD kUnstoredLookMs = 50;
// When the look sees no hold at all, what keeps the write out is something it cannot see
// (a range another program locked, say): the next write waits this long, twice as long
// after each such failure up to the most, so the log and the file see a few tries a
// minute rather than ten a second.
constexpr DWORD kBlindRetryFirstMs = 500;
constexpr DWORD kBlindRetryMostMs = 60000;

// The newest state that a change of this run decided to store and that is not stored yet:
// the file could not be written (another program held it). Only the ball's thread touches
// it, one job at a time.
struct UnstoredState {
    unsigned run = 0;
    std::optional<nlohmann::json> floatInfo;
    bool waitLogged = false;
    DWORD blindRetryMs = kBlindRetryFirstMs;
};
UnstoredState g_unstored;

void changeBallState(HostState& state, unsigned run, const std::string& payload, bool store) {
    nlohmann::json floatInfo = nlohmann::json::parse(payload, nullptr, true, false);
    bool enabled = floatInfo.at("stat").get<bool>();
    // A state to be stored switches the ball only when the configuration can take a key:
    // with a file that cannot, the ball stays as it was.
    if (store)
        checkConfigTakesKeys();
    std::string image = floatBallImage(companionPathForBall(state, store));
    if (decideSwitch(run, BallSwitch{enabled, std::move(image)}) && store) {
        // It takes the place of an older state still waiting to be stored.
        g_unstored.run = run;
        g_unstored.floatInfo = std::move(floatInfo);
    }
}

void logWorkError(const char* reason) {
    try {
        logLine("do work error: ", escapeControlBytes(reason));
    } catch (...) { // out of memory even for the line
    }
}

// Failures are reported as the main thread's work reports its own, with why.
template <class Work> void runReported(Work work) {
    try {
        work();
    } catch (const std::exception& error) {
        logWorkError(error.what());
    } catch (...) {
        logWorkError("an unknown failure");
    }
}

// Until the file may take a write again (true), or a newer change waits for this thread or
// shut-down has come (false): never a read of the file, only looks at whether another
// program still keeps writers out. At once when a hold was seen and has ended; when none is
// seen, after `blindMs`.
bool waitForWritableFile(const std::atomic<bool>& stopping, DWORD blindMs, bool& holdSeen) {
    holdSeen = false;
    for (DWORD waited = 0;; waited += kUnstoredLookMs) {
        if (stopping || g_changeWaiting)
            return false;
        bool writable = configFileTakesWritesNow();
        if (writable && (holdSeen || waited >= blindMs))
            return true;
        holdSeen = holdSeen || !writable;
        Sleep(kUnstoredLookMs);
    }
}

// Stores the waiting state, if any. While another program keeps the file from being
// written, it waits here, on the ball's thread, and stores the state as soon as that
// program lets go; a newer change that comes meanwhile runs first and takes its place. At
// shut-down it is given one more write, as a change under way is, and is then let go.
void storeUnstoredState(unsigned run, const std::atomic<bool>& stopping) {
    if (g_unstored.floatInfo && g_unstored.run != run)
        g_unstored = UnstoredState{}; // of a run that shut-down ended
    while (g_unstored.floatInfo) {
        const bool lastTry = stopping;
        try {
            setConfigKey("float_info", *g_unstored.floatInfo);
            g_unstored = UnstoredState{};
            return;
        } catch (const ConfigFileHeld& held) {
            if (!g_unstored.waitLogged) {
                try {
                    logLine("ball state not stored, waiting for the file: ",
                            escapeControlBytes(held.what()));
                } catch (...) { // out of memory even for the line
                }
            }
            g_unstored.waitLogged = true;
        } catch (const std::exception& error) {
            logWorkError(error.what());
            g_unstored = UnstoredState{};
            return;
        } catch (...) {
            logWorkError("an unknown failure");
            g_unstored = UnstoredState{};
            return;
        }
        if (lastTry) {
            g_unstored = UnstoredState{};
            return;
        }
        bool holdSeen = false;
        if (!waitForWritableFile(stopping, g_unstored.blindRetryMs, holdSeen) && !stopping)
            return; // the newer change's job goes on from here
        g_unstored.blindRetryMs = holdSeen
                                      ? kBlindRetryFirstMs
                                      : std::min(g_unstored.blindRetryMs * 2, kBlindRetryMostMs);
    }
}

template <class Work> void postChange(unsigned run, Work work) {
    JobPost posted = ballThread().post(
        [run, work](const std::atomic<bool>& stopping) {
            g_changeWaiting = false;
            runReported(work);
            storeUnstoredState(run, stopping);
        },
        [] { return !g_changeWaiting.exchange(true); });
    logDroppedJob(posted,
                  {"ball change already waiting, dropped:", "ball changes stopped, dropped:",
                   "no ball thread, dropped:"},
                  "update_float_stat");
}

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::filesystem::path floatBallImageCopy() {
    wchar_t buffer[MAX_PATH + 1] = {0};
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return std::filesystem::path(std::wstring(buffer, length) + L"floating_kavelo.png");
}

} // namespace

void startBallState(HostState& state) {
    unsigned run = 0;
    {
        Switches& s = switches();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.decided.reset();
        run = ++s.run;
    }
    // What an earlier run left queued was dropped when its thread stopped.
    g_changeWaiting = false;
    ballThread().start();
    postChange(run, [&state, run] {
        StoredBallState stored = readStoredBallState(state);
        changeBallState(state, run, stored.state.dump(), stored.fromTheFile);
    });
}

void stopBallState() {
    {
        Switches& s = switches();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.decided.reset();
        ++s.run;
    }
    ballThread().stop(kBallStopWaitMs);
}

bool ballChangeHasRoom() {
    return !g_changeWaiting;
}

void postBallChange(HostState& state, const WorkItem& item) {
    unsigned run = currentRun();
    postChange(run, [&state, run, payload = item.payload, store = item.storeFloatInfo] {
        changeBallState(state, run, payload, store);
    });
}

bool waitForBallChangesIdle(DWORD timeoutMs) {
    return ballThread().waitIdle(timeoutMs);
}

std::optional<BallSwitch> takeBallSwitch() {
    Switches& s = switches();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::optional<BallSwitch> decided = std::move(s.decided);
    s.decided.reset();
    return decided;
}

std::string floatBallImage(const std::string& companionPath) {
    std::string source =
        folderOf(companionPath) + "data\\flutter_assets\\assets\\env\\floating.png";
    std::filesystem::path copy = floatBallImageCopy();
    if (!std::filesystem::exists(copy))
        std::filesystem::copy_file(std::filesystem::u8path(source), copy);
    return copy.u8string();
}
