/*
 * Bounds bracket depth with one linear scan before any parsing, tracking only whether the scan is
 * inside a string and whether the last byte was a backslash. Text within the limit then goes to
 * nlohmann's parser.
 */
#include "companion_link/MessageDepth.h"

bool nestsDeeperThan(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            // An escaped quote does not end the string, so in "a\"[" the bracket stays inside it.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // Checked as each opener is seen: with limit 2, the third bracket of "[[[" returns
            // true.
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            // Unbalanced closers make the text invalid; the parser reports that.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

nlohmann::json parseMessage(const std::string& text, std::size_t limit) {
    if (nestsDeeperThan(text, limit))
        throw nlohmann::json::parse_error::create(
            101, 0, "message nested deeper than " + std::to_string(limit) + " levels", nullptr);
    return nlohmann::json::parse(text, nullptr, true, false);
}
