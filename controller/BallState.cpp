#include "controller/BallState.h"

#include <atomic>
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

void changeBallState(HostState& state, unsigned run, const std::string& payload, bool store) {
    nlohmann::json floatInfo = nlohmann::json::parse(payload, nullptr, true, false);
    bool enabled = floatInfo.at("stat").get<bool>();
    // A state to be stored switches the ball only when the configuration can take a key:
    // with a file that cannot, the ball stays as it was.
    if (store)
        checkConfigTakesKeys();
    std::string image = floatBallImage(companionPathForBall(state, store));
    if (decideSwitch(run, BallSwitch{enabled, std::move(image)}) && store)
        setConfigKey("float_info", floatInfo);
}

// Failures are reported as the main thread's work reports its own.
template <class Work> void runReported(Work work) {
    try {
        work();
    } catch (...) {
        try {
            logLine("do work error");
        } catch (...) { // out of memory even for the line
        }
    }
}

template <class Work> void postChange(Work work) {
    JobPost posted = ballThread().post(
        [work](const std::atomic<bool>&) {
            g_changeWaiting = false;
            runReported(work);
        },
        [] { return !g_changeWaiting.exchange(true); });
    if (posted == JobPost::Refused)
        logLine("ball change already waiting, dropped:update_float_stat");
    else if (posted == JobPost::Stopped)
        logLine("ball changes stopped, dropped:update_float_stat");
    else if (posted == JobPost::NoThread)
        logLine("no ball thread, dropped:update_float_stat");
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
    postChange([&state, run] {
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
    postChange([&state, run, payload = item.payload, store = item.storeFloatInfo] {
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
