#include "companion_link/message/MessageParseInput.h"

#include <cstdint>
#include <cstring>

#include "companion_link/transport/WebsocketSvrManager.h"

namespace {

constexpr std::ptrdiff_t kStopCheckBytes = 64 * 1024;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

const char* digits(const char* p, const char* end) {
    while (p != end && isDigit(*p))
        ++p;
    return p;
}

// The end of the number of JSON's grammar that starts at `p`, taking as much as the lexer
// would; null where the lexer would fail in it.
const char* numberEnd(const char* p, const char* end) {
    if (*p == '-')
        ++p;
    if (p == end || !isDigit(*p))
        return nullptr;
    p = *p == '0' ? p + 1 : digits(p, end);
    if (p != end && *p == '.') {
        ++p;
        if (p == end || !isDigit(*p))
            return nullptr;
        p = digits(p, end);
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p != end && (*p == '+' || *p == '-'))
            ++p;
        if (p == end || !isDigit(*p))
            return nullptr;
        p = digits(p, end);
    }
    return p;
}

// The first '"' or '\\' in [from, limit), or limit. Strings make most of a message: eight
// bytes are looked at together.
const char* quoteOrBackslash(const char* from, const char* limit) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    constexpr std::uint64_t quotes = ones * '"', backslashes = ones * '\\';
    for (; limit - from >= 8; from += 8) {
        std::uint64_t word;
        std::memcpy(&word, from, 8);
        std::uint64_t a = word ^ quotes, b = word ^ backslashes;
        // A byte of `a` or `b` is zero where the byte is one of the two.
        if (((a - ones) & ~a & highs) | ((b - ones) & ~b & highs))
            break;
    }
    for (; from != limit; ++from)
        if (*from == '"' || *from == '\\')
            return from;
    return limit;
}

// A byte that would go on with the lexer's "0". After a whole number of the text, such a
// byte is never JSON (it would be a number straight after a number, or no token at all).
bool continuesANumber(char c) {
    return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

} // namespace

MessageInput::MessageInput(const std::string& text)
    : begin_(text.data()), end_(text.data() + text.size()), mark_(begin_) {}

const char* MessageInput::settle(const char* at) {
    if (at == &standIn_ + 1) {
        // The lexer has the stand-in: it reads on after the number it stood for.
        at = number_.data() + number_.size();
        if (at != end_ && continuesANumber(*at))
            return refuse("a number straight after a number");
    }
    if (g_wsStopping.load(std::memory_order_relaxed))
        return refuse("the server is stopping");
    if (at == end_) {
        mark_ = end_;
        return at;
    }
    const char c = *at;
    if (inString_) {
        if (c == '"')
            inString_ = false;
        // The escaped byte ends nothing.
        const char* from = c == '"' ? at + 1 : c == '\\' ? at + (at + 1 == end_ ? 1 : 2) : at;
        mark_ = nextMark(from);
        return at;
    }
    if (c == '"') {
        inString_ = true;
        mark_ = nextMark(at + 1);
        return at;
    }
    if (c == '-' || isDigit(c)) {
        const char* end = numberEnd(at, end_);
        if (end == nullptr)
            return refuse("a number that is not JSON");
        number_ = std::string_view(at, end - at);
        mark_ = &standIn_ + 1;
        return &standIn_;
    }
    mark_ = nextMark(at); // only the stop was due here
    return at;
}

const char* MessageInput::nextMark(const char* from) const {
    const char* limit = end_ - from > kStopCheckBytes ? from + kStopCheckBytes : end_;
    if (inString_)
        return quoteOrBackslash(from, limit);
    for (; from != limit; ++from)
        if (*from == '"' || *from == '-' || isDigit(*from))
            return from;
    return limit;
}

const char* MessageInput::refuse(const char* why) {
    refusal_ = why;
    mark_ = end_;
    return end_;
}
