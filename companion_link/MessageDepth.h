// How deeply an incoming message may nest. Copying, comparing and writing JSON recurse
// once per level, so a message nested without bound would overflow a thread's stack on
// every path that handles it; a message past the limit is refused while it is read,
// before anything copies it, exactly as text that is not JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// Far above any real message, and low enough that every path through the link and the
// dispatcher handles a message at the limit on a quarter of Windows' default stack.
constexpr std::size_t kMaxMessageDepth = 512;
// What the plug-in itself sends: a reply wraps a value a client stored (at most one level
// below the limit) in its "data" body, two levels more.
constexpr std::size_t kMaxSentDepth = kMaxMessageDepth + 8;

// True when arrays and objects in `text` open more than `limit` levels deep at any point
// (brackets inside strings do not count). Linear, allocates nothing, never recurses.
bool nestsDeeperThan(std::string_view text, std::size_t limit = kMaxMessageDepth);

// Parses a message as nlohmann::json::parse does (exceptions on, no comments); text that
// nests deeper than `limit` fails with the library's parse_error, like any other text that
// is not acceptable JSON.
nlohmann::json parseMessage(const std::string& text, std::size_t limit = kMaxMessageDepth);
