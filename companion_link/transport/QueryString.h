// The query part of a request resource, as the clients name themselves in it.
#pragma once

#include <map>
#include <string>

// The text after the first "?", or "" when there is none.
std::string getQueryString(const std::string& resource);

// name=value pairs separated by "&"; pieces without "=" are skipped, a later name
// overwrites an earlier one, nothing is decoded or trimmed.
std::map<std::string, std::string> parseQuery(const std::string& query);
