// Log lines that carry text a client chose (ids, request paths, headers, messages, the
// paths and titles of a "run_tool" request).
#pragma once

#include <sstream>
#include <string>
#include <string_view>

// `text` with every byte that could move the cursor, colour the terminal or forge a line
// of the log written as a visible \xNN escape: C0 controls, DEL, the C1 controls
// (U+0080 to U+009F, each byte of their UTF-8 form) and every byte that is not part of
// valid UTF-8. Valid UTF-8 otherwise stays as it is.
std::string escapeControlBytes(std::string_view text);

// As escapeControlBytes, for the text of a JSON message: CR, LF and TAB, which stand only
// between its tokens, are written as \r, \n and \t, so one message is one log line.
std::string escapeMessageForLog(std::string_view text);

// Appends the escaped form of `text` to `out` (namedWhitespace: as escapeMessageForLog).
void appendEscapedForLog(std::string& out, std::string_view text, bool namedWhitespace);

// Writes `line` and a line end to standard output in one write and flushes, so lines
// written by several threads never interleave. A short line never waits for another
// thread's write: it is left to that thread, which writes it right after its own.
void writeLogLine(std::string line);

// Puts `parts` together as std::cout prints them and writes them as one line.
template <class... Parts> void logLine(const Parts&... parts) {
    std::ostringstream line;
    (line << ... << parts);
    writeLogLine(line.str());
}
