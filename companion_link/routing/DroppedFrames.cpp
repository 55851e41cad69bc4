#include "companion_link/routing/DroppedFrames.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "companion_link/message/MessageParse.h"
#include "companion_link/routing/SenderBounces.h"
#include "companion_link/transport/LinkMessage.h"
#include "companion_link/transport/QueuedTurn.h"
#include "companion_link/transport/WebsocketSvrManager.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long one turn of the loop frees frames before the other clients' reads and writes
// go on: a few ms, however many wait.
constexpr std::chrono::milliseconds kTurnBudget{3};

// Handed over from any thread.
std::mutex g_handOverMutex;
std::vector<LinkMessage*> g_handedOver;
QueuedTurn g_freeTurn;

// Only on the server thread.
std::deque<LinkMessage*> g_toFree;

// Frees a message of a dropped connection, whose sender hears if it was never written
// (unless the server stops meanwhile).
void freeDropped(std::unique_ptr<LinkMessage> message) {
    if (!message->takeUnwrittenNotice() || g_wsStopping)
        return;
    ParsedMessage keys =
        readMessage(message->get_payload(), ReadPlan{true, nullptr}, kMaxSentDepth);
    if (keys.envelope.from)
        bounceToSender(*keys.envelope.from, keys);
}

void freeTurn(WsServer& server) {
    {
        std::lock_guard<std::mutex> lock(g_handOverMutex);
        g_toFree.insert(g_toFree.end(), g_handedOver.begin(), g_handedOver.end());
        g_handedOver.clear();
    }
    const Clock::time_point until = Clock::now() + kTurnBudget;
    while (!g_toFree.empty() && Clock::now() < until) {
        // What it holds stays counted until then.
        std::unique_ptr<LinkMessage> message(g_toFree.front());
        g_toFree.pop_front();
        try {
            freeDropped(std::move(message));
        } catch (...) {
        }
    }
    if (!g_toFree.empty())
        g_freeTurn.queue(server, [&server] { freeTurn(server); });
}

} // namespace

void freeDroppedLater(LinkMessage* message) {
    // Only a message of the run in use waits for its turn: one of a run let go of, or one
    // freed while the server stops, tells no one and is freed at once.
    std::shared_ptr<WsServer> server = serverOfRun(message->serverRun());
    bool handedOver = false;
    {
        std::lock_guard<std::mutex> lock(g_handOverMutex);
        if (server && !g_wsStopping) {
            g_handedOver.push_back(message);
            handedOver = true;
        }
    }
    if (!handedOver) {
        delete message;
        return;
    }
    g_freeTurn.queue(*server, [endpoint = server.get()] { freeTurn(*endpoint); });
}

void forgetDroppedFrames() {
    std::vector<LinkMessage*> handedOver;
    {
        std::lock_guard<std::mutex> lock(g_handOverMutex);
        handedOver.swap(g_handedOver);
    }
    g_freeTurn.reset();
    for (LinkMessage* message : handedOver)
        delete message;
    for (LinkMessage* message : g_toFree)
        delete message;
    g_toFree.clear();
}
