#include "controller/LogText.h"

#include <iostream>
#include <mutex>

namespace {

// Length of the valid UTF-8 sequence at the start of `rest`, or 0 when its first byte does
// not begin one (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF,
// or cut short).
size_t utf8SequenceLength(std::string_view rest) {
    auto byte = [&rest](size_t i) { return static_cast<unsigned char>(rest[i]); };
    unsigned char lead = byte(0);
    size_t length;
    unsigned char low = 0x80, high = 0xbf; // range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (rest.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf)
            return 0;
    return length;
}

void appendHexEscape(std::string& out, unsigned char byte) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
}

} // namespace

void appendEscapedForLog(std::string& out, std::string_view text, bool namedWhitespace) {
    size_t clean = 0; // start of the run of bytes not yet appended
    size_t i = 0;
    while (i < text.size()) {
        unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            ++i;
            continue;
        }
        size_t length = byte >= 0x80 ? utf8SequenceLength(text.substr(i)) : 0;
        // U+0080 to U+009F are the C1 controls: C2 80 to C2 9F.
        bool c1 = length == 2 && byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
        if (length > 0 && !c1) {
            i += length;
            continue;
        }
        out.append(text.data() + clean, i - clean);
        size_t escaped = c1 ? 2 : 1;
        for (size_t k = 0; k < escaped; ++k) {
            unsigned char b = static_cast<unsigned char>(text[i + k]);
            if (namedWhitespace && b == '\r')
                out += "\\r";
            else if (namedWhitespace && b == '\n')
                out += "\\n";
            else if (namedWhitespace && b == '\t')
                out += "\\t";
            else
                appendHexEscape(out, b);
        }
        i += escaped;
        clean = i;
    }
    out.append(text.data() + clean, text.size() - clean);
}

std::string escapeControlBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscapedForLog(out, text, false);
    return out;
}

std::string escapeMessageForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscapedForLog(out, text, true);
    return out;
}

namespace {

// Lines longer than this are written by their own thread, which waits its turn; shorter
// ones never wait for another thread's write (see writeLogLine).
constexpr size_t kLongLine = 64 * 1024;
// While standard output is blocked, short lines wait in memory up to this much; past it
// their writers wait their turn too.
constexpr size_t kMostPending = 16 * 1024 * 1024;

std::mutex g_writing;      // held while writing to standard output
std::mutex g_pendingLines; // guards g_pending
std::string g_pending;     // short lines left for the thread that is writing

void writeOut(const std::string& text) {
    std::cout.write(text.data(), std::streamsize(text.size()));
    std::cout.flush();
}

std::string takePending() {
    std::lock_guard<std::mutex> lock(g_pendingLines);
    std::string lines;
    lines.swap(g_pending);
    return lines;
}

bool anyPending() {
    std::lock_guard<std::mutex> lock(g_pendingLines);
    return !g_pending.empty();
}

// Writes what is pending while no other thread writes; returns at once when one does (it
// writes what is pending before it lets go, or sees it right after).
void drainPending() {
    do {
        std::unique_lock<std::mutex> writing(g_writing, std::try_to_lock);
        if (!writing)
            return;
        std::string lines = takePending();
        if (!lines.empty())
            writeOut(lines);
    } while (anyPending());
}

} // namespace

void writeLogLine(std::string line) {
    line += '\n';
    bool waitsItsTurn = line.size() > kLongLine;
    if (!waitsItsTurn) {
        std::lock_guard<std::mutex> lock(g_pendingLines);
        waitsItsTurn = g_pending.size() + line.size() > kMostPending;
        if (!waitsItsTurn)
            g_pending += line;
    }
    if (waitsItsTurn) {
        // A relayed message can be many megabytes: its writer waits for its turn, then
        // writes what was left before it (this thread's own earlier lines among them) and
        // its own line.
        std::lock_guard<std::mutex> writing(g_writing);
        std::string lines = takePending();
        if (!lines.empty())
            writeOut(lines);
        writeOut(line);
    }
    // Photoshop's main thread writes short lines (notifications, events); it must never
    // wait while the server thread writes a large message to the log.
    drainPending();
}
