/*
 * Builds one library log line from local time, channel and escaped text.
 */
#include "companion_link/transport/LibraryLogLine.h"

#include <cstdio>
#include <ctime>

#include "controller/LogText.h"

std::string libraryLogLine(const char* channel, std::string_view text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    char stamp[32];
    // strftime yields 0 when the formatted stamp does not fit in 32 bytes, so the stamp is
    // replaced rather than printed.
    if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local) == 0)
        std::snprintf(stamp, sizeof stamp, "Unknown");
    return std::string("[") + stamp + "] [" + channel + "] " + escapeControlBytes(text);
}
