#include "companion_link/transport/PeerPolicy.h"

#include <algorithm>
#include <cctype>

namespace {

bool isLoopbackV4(const asio::ip::address_v4& address) {
    return (address.to_uint() >> 24) == 127;
}

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Schemes a browser can give a page or a script: such an origin must name this machine.
bool isWebScheme(const std::string& scheme) {
    static const char* const kWebSchemes[] = {"http", "https", "ws",         "wss",
                                              "data", "blob",  "javascript", "about"};
    for (const char* web : kWebSchemes)
        if (scheme == web)
            return true;
    return false;
}

} // namespace

bool isLoopbackPeer(const asio::ip::address& address) {
    if (address.is_v4())
        return isLoopbackV4(address.to_v4());
    asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped())
        return isLoopbackV4(asio::ip::make_address_v4(asio::ip::v4_mapped, v6));
    return v6.is_loopback();
}

bool isAllowedOrigin(const std::string& origin) {
    std::string text = lowerAscii(origin);
    if (text == "null")
        return false; // sandboxed frames, data: documents and some redirects send it
    size_t colon = text.find(':');
    if (colon == std::string::npos)
        return true; // no origin, or no scheme at all: not a web page
    if (!isWebScheme(text.substr(0, colon)))
        return true; // file:// and application schemes are desktop clients
    if (text.compare(colon, 3, "://") != 0)
        return false;
    std::string authority = text.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos)
        return false; // origins carry no user part; refuse what tries to hide the host
    std::string host;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}
