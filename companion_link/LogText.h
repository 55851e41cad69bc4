// Log lines that carry text a client chose (ids, request paths, headers).
#pragma once

#include <string>
#include <string_view>

// `text` with every control byte (below 0x20, and 0x7f) written as a visible \xNN escape,
// so a client cannot move the cursor, colour the terminal or forge a line of the log.
std::string escapeControlBytes(std::string_view text);
