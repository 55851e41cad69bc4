// What a configuration text may hold and cost. The plug-in writes at most kMaxConfigBytes;
// the companion writes the same file by itself, so what the plug-in reads is bounded
// apart: every text is checked on its bytes before the JSON library sees it.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "companion_link/message/MessageParse.h"

// The longest text the plug-in writes for its clients. Every change reads, parses and
// writes the whole file, on the server thread or on the ball's thread: at this size one
// such change takes some tens of milliseconds, where a file of tens of MB would hold
// either thread for a good part of a second each time. A change whose text would be
// longer is refused like a failed write, and the file stays as it was. A longer file that
// another program wrote is still read (up to kMaxConfigReadBytes); the plug-in only writes
// it again once a change brings it back within the bound.
constexpr size_t kMaxConfigBytes = 1000000;

// The longest file read at all, on any thread: as long as the longest message a client may
// send, whose parse costs the server thread as much. A longer one cannot be read.
constexpr size_t kMaxConfigReadBytes = 32000000;

// As deep as a message: a stored value comes back inside a reply ("get_key"), and copying,
// comparing and writing a tree recurse once per level.
constexpr size_t kMaxConfigDepth = kMaxMessageDepth;

// The most values (objects, arrays, strings, numbers, literals; keys not counted) that a
// text of kMaxConfigBytes can hold, as [0,0,...] does: whatever the plug-in wrote, it reads
// back, and no text read builds a bigger tree than one it could have written.
constexpr size_t kMaxConfigValues = kMaxConfigBytes / 2 + 1;

// Why `text` is not a configuration text the plug-in parses, or "" when it is one: a NUL
// byte (the JSON library takes it for the end of its input, so the rest would be lost at
// the next write), or a text past one of the bounds above. One pass over the bytes, a small
// part of what a parse costs; exact for JSON text, and a text that is not JSON fails its
// parse anyway.
std::string configTextFault(const std::string& text);

// The configuration's text parsed the way the link reads a client's message
// (readJsonText): a number of any length costs time linear in its digits, so numbers have
// no bound of their own, in the file as in a message. Throws the JSON library's errors.
nlohmann::json parseConfigText(const std::string& text);

// Throws (and logs, as a failed write) when `bytes` is past kMaxConfigBytes; `what`
// names the text in the message.
void refuseConfigTextOver(size_t bytes, const char* what);
