// A line of the library's own log as the library formats it ("[date time] [channel] text"),
// with control bytes escaped: the library writes the request path and the User-Agent
// header into its access log as the client sent them.
#pragma once

#include <string>
#include <string_view>

std::string libraryLogLine(const char* channel, std::string_view text);
