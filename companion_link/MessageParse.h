// Reading a client's message. Every text the link routes or sends is first checked whole:
// one JSON object, valid UTF-8 (the JSON library checks every string), no NUL byte, and
// nested at most so deep. Copying, comparing and writing JSON recurse once per level, so
// a message nested without bound would overflow a thread's stack on every path that
// handles it; and a text that is not UTF-8 would make a client's WebSocket stack fail the
// connection it is relayed to.
//
// Routing needs only three top-level strings, so a relayed message is checked without
// building its tree (a dense tree of arrays costs some 50 times its text); the tree is
// built only where a reply is made from the message.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

// Far above any real message, and low enough that every path through the link and the
// dispatcher handles a message at the limit on a quarter of Windows' default stack.
constexpr std::size_t kMaxMessageDepth = 512;
// What the plug-in itself sends: a reply wraps a value a client stored (at most one level
// below the limit) in its "data" body, two levels more.
constexpr std::size_t kMaxSentDepth = kMaxMessageDepth + 8;

// Set while the server stops: a parse under way ends at once as a parse error, so that
// stopping never waits for a large message to be read.
extern std::atomic<bool> g_wsStopping;

// The top-level keys a message is routed by, each present when its value is a string.
// Where a key appears twice the later value counts, as in the parsed tree.
struct MessageEnvelope {
    std::optional<std::string> actionType;
    std::optional<std::string> from;
    std::optional<std::string> to;
};

// Checks `text` as above and returns its envelope; keeps nothing else of it. Text that
// is not acceptable fails with the JSON library's parse_error.
MessageEnvelope readEnvelope(const std::string& text, std::size_t limit = kMaxMessageDepth);

// Parses a message as nlohmann::json::parse does (exceptions on, no comments), with the
// same checks: text that is not acceptable fails with the library's parse_error.
nlohmann::json parseMessage(const std::string& text, std::size_t limit = kMaxMessageDepth);
