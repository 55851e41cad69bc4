// HostState::handleRequest: answers a client's request on the server thread. The reply
// is the request itself with "action_type" "return", "to" and "from" swapped and "data"
// set to the handler's body; every other key comes back unchanged. Written compactly,
// keys sorted, non-ASCII text as raw UTF-8.

#include "companion_link/message/MessageParse.h"
#include "controller/HostState.h"
#include "controller/RequestHandlers.h"
#include "controller/LogText.h"

namespace {

using nlohmann::json;

std::string buildReply(json request, const RequestOutcome& outcome) {
    if (outcome.kind == RequestOutcome::Kind::Body)
        request["data"] = outcome.body;
    std::string oldTo = request.at("to").get<std::string>();
    auto from = request.find("from");
    json oldFrom = from == request.end() ? json() : *from;
    request["action_type"] = "return";
    request["to"] = oldFrom;
    request["from"] = oldTo;
    return request.dump();
}

} // namespace

std::string HostState::handleRequest(ParsedMessage message, const std::string& text) {
    if (!started)
        return std::string();
    // Past what one tree may hold: handled as a message nested too deep, without a reply.
    if (!message.complete())
        throw json::parse_error::create(101, 0, "request too large to answer", nullptr);
    json& request = message.tree;
    std::string actionType = request.at("action_type").get<std::string>();
    logLine("action_type:", actionType);
    // Checked before anything is done, so a request that cannot be answered changes
    // nothing either.
    request.at("to").get<std::string>();

    const auto& handlers = requestHandlers();
    auto handler = handlers.find(actionType);
    RequestOutcome outcome = handler == handlers.end() ? RequestOutcome::replyWithoutBody()
                                                       : handler->second(*this, request, text);
    if (outcome.kind == RequestOutcome::Kind::NoReply)
        return std::string();
    return buildReply(std::move(request), outcome);
}

std::string HostState::handleRequest(std::string text) {
    // Read first: a malformed, too deeply nested or too large request fails whether or not
    // the plug-in is started.
    ParsedMessage message = readWholeMessage(text);
    return handleRequest(std::move(message), text);
}
