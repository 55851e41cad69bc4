// Reading a client's message. Every text the link routes or sends is first checked whole:
// one JSON object, valid UTF-8 (the JSON library checks every string), no NUL byte, no
// byte order mark, and nested at most so deep. Copying, comparing and writing JSON
// recurse once per level, so a message nested without bound would overflow a thread's
// stack on every path that handles it; and a text that is not UTF-8 would make a
// client's WebSocket stack fail the connection it is relayed to.
//
// A message is read once, and the read builds only what the message's road needs: the
// three routing strings, the other top-level keys (a reply keeps them) and "data" where
// a handler may work on it. What is built is bounded by a count of values, since a dense
// tree of arrays costs some 50 times its text; a number costs time linear in its length
// (MessageParseInput.h); the read ends at once when the server stops.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>

// Far above any real message, and low enough that every path through the link and the
// dispatcher handles a message at the limit on a quarter of Windows' default stack.
constexpr std::size_t kMaxMessageDepth = 512;
// What the plug-in itself sends: a reply wraps a value a client stored (at most one level
// below the limit) in its "data" body, two levels more.
constexpr std::size_t kMaxSentDepth = kMaxMessageDepth + 8;
// What one built part of a message may hold: its top-level keys other than "data"
// together, or its "data". Counted in values (objects, arrays, strings, numbers, true,
// false, null): a tool list of thousands of entries holds some tens of thousands, and a
// dense tree of arrays at the bound stays within a few tens of MB.
constexpr std::size_t kMaxBuiltValues = 250000;

// The top-level keys a message is routed by, each present when its value is a string.
// Where a key appears twice the later value counts, as in the parsed tree.
struct MessageEnvelope {
    std::optional<std::string> actionType;
    std::optional<std::string> from;
    std::optional<std::string> to;
};

// What a read is to build besides the envelope.
struct ReadPlan {
    // The top-level keys other than "data".
    bool keys = false;
    // Whether "data" is built for a message of this "action_type" (empty when the message
    // has none that is a string); null: never. Where "action_type" comes twice, the later
    // counts, wherever "data" came.
    bool (*dataFor)(const std::string& actionType) = nullptr;
};

struct ParsedMessage {
    enum class Data {
        Absent,    // the message has no "data"
        Built,     // in `tree`
        Skipped,   // not asked for, or not wanted by the message's type
        PastBound, // holds more than kMaxBuiltValues values: not kept
    };

    MessageEnvelope envelope;
    // The top-level object as far as it was built: the keys other than "data" when the
    // plan asked for them and they hold at most kMaxBuiltValues values together (else
    // `keysPastBound` and none of them), and "data" as `data` says.
    nlohmann::json tree = nlohmann::json::object();
    bool keysAskedFor = false;
    bool keysPastBound = false;
    Data data = Data::Absent;

    // Whether `tree` is the whole message.
    bool complete() const {
        return keysAskedFor && !keysPastBound && (data == Data::Absent || data == Data::Built);
    }
};

// Checks `text` as above and builds what `plan` asks for. Text that is not acceptable
// fails with the JSON library's parse_error.
ParsedMessage readMessage(const std::string& text, const ReadPlan& plan,
                          std::size_t limit = kMaxMessageDepth);

// The whole message, within the bounds: a message whose tree would pass them fails with
// parse_error like one nested too deep.
ParsedMessage readWholeMessage(const std::string& text, std::size_t limit = kMaxMessageDepth);

// Any JSON text, not only a message (a stored file's, say), read the same way: a number in
// time linear in its digits, a stop at once when the server stops, nested at most `limit`
// deep and holding at most `maxValues` values. Text that is not acceptable fails with the
// JSON library's parse_error. Unlike a message's, the text may start with a byte order
// mark, which text editors write.
nlohmann::json readJsonText(const std::string& text, std::size_t limit, std::size_t maxValues);
