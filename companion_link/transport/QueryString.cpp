/*
 * Splits a resource's query into name=value pairs.
 */
#include "companion_link/transport/QueryString.h"

std::string getQueryString(const std::string& resource) {
    size_t mark = resource.find('?');
    if (mark == std::string::npos)
        return std::string();
    return resource.substr(mark + 1);
}

std::map<std::string, std::string> parseQuery(const std::string& query) {
    std::map<std::string, std::string> params;
    size_t begin = 0;
    // Using <= lets a final empty piece run, e.g. "a=1&" ends with begin 4 and an empty piece,
    // which has no '=' and is skipped; an empty query gives one empty piece.
    while (begin <= query.size()) {
        size_t end = query.find('&', begin);
        if (end == std::string::npos)
            end = query.size();
        std::string piece = query.substr(begin, end - begin);
        size_t equals = piece.find('=');
        if (equals != std::string::npos)
            params[piece.substr(0, equals)] = piece.substr(equals + 1);
        begin = end + 1;
    }
    return params;
}
