// Starting or raising the tool programs and handing "run_tool" requests on to them once
// they run. Every attempt, a request's first and the timer's retries, runs on the launch
// thread, one after another in the order they were queued: it may start a program and
// wait for it, and it reads, logs and sends the whole request, which may be tens of MB.
// The server thread and the timer only take the decisions that belong to them, each in
// one locked section with what it changes: a request is taken in or refused, a retry is
// queued or not. Everything else is decided by the attempt, when it runs; a request
// changes the pending one only when its own attempt takes the slot or empties it.
#include <windows.h>

#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "companion_link/message/MessageParse.h"
#include "companion_link/transport/WebsocketSvrManager.h"
#include "controller/CompanionLauncher.h"
#include "controller/HostState.h"
#include "controller/LaunchThread.h"
#include "controller/LogText.h"
#include "controller/ProcessUtils.h"
#include "controller/TextUtils.h"
#include "controller/ToolRetry.h"
#include "controller/ToolRunnerText.h"

namespace {

// What first attempts may hold while they wait for the launch thread: each keeps its
// request's text until it runs. A client cannot make them hold more; a request past either
// bound is refused whole.
constexpr size_t kMaxWaitingToolAttempts = 32;
constexpr size_t kMaxWaitingToolBytes = 64 * 1000 * 1000;

using RequestText = std::shared_ptr<const std::string>;

// The tool runner's own bookkeeping, guarded by HostState::stateMutex with the slot.
struct AttemptBook {
    size_t waitingAttempts = 0; // first attempts queued and not yet begun
    size_t waitingBytes = 0;    // the texts they hold
    bool retryQueued = false;   // a retry waits for the launch thread
};
AttemptBook g_book;

// One attempt at a request: its text and the count it starts from (0 for a request's
// first).
struct Attempt {
    RequestText request;
    int32_t count = 0;
    bool retry = false;
};

std::string fileNameOf(const std::string& utf8Path) {
    return std::filesystem::u8path(utf8Path).filename().u8string();
}

// The window a running tool is raised by: the companion's main window, or the window
// titled by the last "#"-separated part of "function". An empty title names no window.
HWND findToolWindow(const std::string& fileName, const nlohmann::json& data) {
    if (fileName == kCompanionExeName)
        return findCompanionWindow();
    std::string title = toolWindowTitle(data.at("function").get<std::string>());
    if (title.empty())
        return nullptr;
    // The title is UTF-8: look it up in UTF-16 so titles outside the ANSI code page match.
    return FindWindowW(nullptr, utf8ToWide(title).c_str());
}

std::string appNotFoundReply(nlohmann::json request) {
    nlohmann::json from = request.contains("from") ? request["from"] : nlohmann::json();
    request["data"] = {{"code", -1}, {"msg", "app not found"}};
    request["action_type"] = "return";
    request["to"] = from;
    request["from"] = kCompanionClientId;
    return request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The request's checks that come before anything is done: a malformed request changes
// nothing. Returns its program path.
std::string checkedProgramPath(const nlohmann::json& message) {
    const nlohmann::json& data = message.at("data");
    data.at("process").get<std::string>();
    return data.at("windows_app_path").get<std::string>();
}

// Ends an attempt: the slot keeps its request (`keep`) or is emptied, and the count becomes
// `count`. Requests taken in while it ran come after it, in the launch thread's order, and
// change the slot only when their own attempts end this way.
void endAttempt(HostState& state, const Attempt& attempt, bool keep, int32_t count) {
    RequestText previous; // let go outside the lock: it may be the last copy of many MB
    std::lock_guard<std::mutex> lock(state.stateMutex);
    previous = std::move(state.pendingToolRequest);
    if (keep) {
        state.pendingToolRequest = attempt.request;
        state.lastToolAttempt = std::chrono::steady_clock::now();
    }
    state.toolAttempts = count;
}

// One attempt, whole, on the launch thread. The slot is only read and written in short
// sections under stateMutex, never across a launch or a send.
bool runAttempt(HostState& state, const Attempt& attempt, const std::atomic<bool>& stopping) {
    // Read as every client message is: bounded, and let go when the server stops.
    nlohmann::json message = readWholeMessage(*attempt.request).tree;
    const nlohmann::json& data = message.at("data");
    // Resolved once: the file checked is the file started and the name looked for.
    std::string programPath = resolveProgramFile(checkedProgramPath(message));
    if (programPath.empty()) {
        programPath = resolveProgramFile(state.getCompanionAppPath());
        message["to"] = kCompanionClientId;
        if (programPath.empty()) {
            logLine("File does not exist");
            WebsocketSvrManager::sendMsg(kCompanionClientId, appNotFoundReply(message));
            // A new request that finds nothing leaves the pending request as it was: its
            // count and time too, so its program is not started again and it gets no more
            // attempts. A pending one whose programs have gone is answered once and
            // dropped, rather than answered "app not found" again every second.
            if (attempt.retry)
                endAttempt(state, attempt, false, 0);
            return false;
        }
    }

    std::string addressee = message.at("to").get<std::string>();
    std::string fileName = fileNameOf(programPath);
    uint32_t processId = findProcessIdByName(fileName);
    bool running = processId != 0;
    if (running) {
        if (attempt.count == 0) {
            HWND window = findToolWindow(fileName, data);
            if (window != nullptr)
                raiseWindow(window);
        }
        logLine(quotedFileName(fileName), "is running pid:", processId);
    } else if (attempt.count == 0) {
        std::string refusal;
        HWND window = launchApp(programPath, "", &stopping, &refusal);
        logLine(launchLogLine(fileName, window, refusal));
    }

    if (attempt.count > kLastToolAttemptCount) {
        endAttempt(state, attempt, false, 0);
        return false;
    }
    bool delivered = running && WebsocketSvrManager::sendMsg(addressee, *attempt.request);
    endAttempt(state, attempt, !delivered, attempt.count + 1);
    return running;
}

// A first attempt from its admission until it begins: counted as waiting, with the bytes
// of its text, whether it then runs or shut-down drops it.
class WaitingAttempt {
  public:
    WaitingAttempt(HostState& state, RequestText request)
        : state_(state), request_(std::move(request)) {}
    ~WaitingAttempt() { leave(); }

    // The request is taken in, under the launch queue's lock, within the bounds; past them
    // it is refused. Either way the pending request stays as it is until this attempt ends.
    bool admit() {
        std::lock_guard<std::mutex> lock(state_.stateMutex);
        size_t bytes = request_->size();
        if (g_book.waitingAttempts >= kMaxWaitingToolAttempts ||
            bytes > kMaxWaitingToolBytes - g_book.waitingBytes)
            return false;
        ++g_book.waitingAttempts;
        g_book.waitingBytes += bytes;
        counted_ = true;
        return true;
    }

    void run(const std::atomic<bool>& stopping) {
        leave();
        try {
            runAttempt(state_, Attempt{request_, 0, false}, stopping);
        } catch (const std::exception& error) {
            // As on the server thread, the request is dropped without a reply; the log says
            // why (a running tool's request without a string "data"."function", say).
            try {
                logLine("run_tool dropped: ", escapeControlBytes(error.what()));
            } catch (...) { // out of memory even for the line
            }
        } catch (...) {
        }
    }

  private:
    void leave() {
        if (!counted_)
            return;
        std::lock_guard<std::mutex> lock(state_.stateMutex);
        --g_book.waitingAttempts;
        g_book.waitingBytes -= request_->size();
        counted_ = false;
    }

    HostState& state_;
    RequestText request_;
    bool counted_ = false;
};

// Whether the timer should queue a retry now (stateMutex held).
bool retryDue(const HostState& state, std::chrono::steady_clock::time_point now) {
    return state.pendingToolRequest && !g_book.retryQueued && g_book.waitingAttempts == 0 &&
           toolRetryDue(state.lastToolAttempt, now);
}

// A retry from its admission until it begins: the mark that one is queued, given back when
// it begins or when shut-down drops it unbegun.
class QueuedRetry {
  public:
    explicit QueuedRetry(HostState& state) : state_(state) {}
    ~QueuedRetry() { leave(); }

    // Taken in, under the launch queue's lock, only while it is still due.
    bool admit() {
        std::lock_guard<std::mutex> lock(state_.stateMutex);
        if (!retryDue(state_, std::chrono::steady_clock::now()))
            return false;
        g_book.retryQueued = true;
        admitted_ = true;
        return true;
    }

    // Takes the slot as it is when its turn comes, and only if it is due still: an attempt
    // that ran before it (a new request's, queued first) counts as the last one, and a
    // newer request that waits for its first attempt goes first, since it may take the slot.
    void run(const std::atomic<bool>& stopping) {
        Attempt attempt;
        attempt.retry = true;
        {
            std::lock_guard<std::mutex> lock(state_.stateMutex);
            g_book.retryQueued = false;
            admitted_ = false;
            if (!retryDue(state_, std::chrono::steady_clock::now()))
                return;
            attempt.request = state_.pendingToolRequest;
            attempt.count = state_.toolAttempts;
        }
        try {
            runAttempt(state_, attempt, stopping);
            return;
        } catch (...) {
            try {
                logLine("do work error");
            } catch (...) { // out of memory even for the line
            }
        }
        // A retry that failed (a momentary configuration read error, say) still counts as
        // an attempt, so a request that keeps failing is given up after its eleven like
        // any other.
        if (attempt.count > kLastToolAttemptCount)
            endAttempt(state_, attempt, false, 0);
        else
            endAttempt(state_, attempt, true, attempt.count + 1);
    }

  private:
    void leave() {
        if (!admitted_)
            return;
        std::lock_guard<std::mutex> lock(state_.stateMutex);
        g_book.retryQueued = false;
        admitted_ = false;
    }

    HostState& state_;
    bool admitted_ = false;
};

} // namespace

// The tree is not kept: the attempt reads the text again when it runs, so one copy waits.
bool HostState::runTool(const std::string& text, const nlohmann::json& message) {
    checkedProgramPath(message);
    auto waiting = std::make_shared<WaitingAttempt>(*this, std::make_shared<std::string>(text));
    JobPost posted =
        postLaunch([waiting](const std::atomic<bool>& stopping) { waiting->run(stopping); },
                   [&waiting] { return waiting->admit(); });
    logDroppedLaunch(posted, "run_tool");
    return false;
}

bool HostState::runTool(const std::string& request) {
    if (request.empty())
        return false;
    return runTool(request, readWholeMessage(request).tree);
}

void retryPendingToolWhenDue(HostState& state) {
    // Looked at first without the launch queue: most ticks find nothing due.
    {
        std::lock_guard<std::mutex> lock(state.stateMutex);
        if (!retryDue(state, std::chrono::steady_clock::now()))
            return;
    }
    auto retry = std::make_shared<QueuedRetry>(state);
    JobPost posted =
        postLaunch([retry](const std::atomic<bool>& stopping) { retry->run(stopping); },
                   [&retry] { return retry->admit(); });
    // A retry that is no longer due drops nothing.
    if (posted != JobPost::Refused)
        logDroppedLaunch(posted, "run_tool retry");
}
