// The requests the plug-in answers: one small handler per action type, looked up in a
// table by the dispatcher (HostState::handleRequest), which builds the reply around the
// body a handler returns.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

class HostState;

struct RequestOutcome {
    enum class Kind {
        Body,   // reply with "data" set to `body`
        NoBody, // reply with the request's own "data" left as it was
        NoReply // nothing goes back
    };
    Kind kind = Kind::NoBody;
    nlohmann::json body;

    static RequestOutcome reply(nlohmann::json body) { return {Kind::Body, std::move(body)}; }
    static RequestOutcome replyWithoutBody() { return {Kind::NoBody, nullptr}; }
    static RequestOutcome noReply() { return {Kind::NoReply, nullptr}; }
};

// `request` is the parsed message, `text` the message exactly as received. Failures are
// thrown: the request then gets no reply.
using RequestHandler = RequestOutcome (*)(HostState& state, const nlohmann::json& request,
                                          const std::string& text);

const std::map<std::string, RequestHandler>& requestHandlers();

// Whether the plug-in answers requests of `type` with a reply of its own: every type in
// the table but "run_tool", which the tool runner carries out by forwarding it.
bool isAnsweredRequestType(const std::string& type);

// Reply bodies.
nlohmann::json successBody();
nlohmann::json successBody(nlohmann::json data);
nlohmann::json failureBody(int32_t code, const std::string& message);

// Handlers of the requests that read or change the configuration file.
RequestOutcome setToolList(HostState& state, const nlohmann::json& request, const std::string&);
RequestOutcome getToolList(HostState& state, const nlohmann::json& request, const std::string&);
RequestOutcome getKey(HostState& state, const nlohmann::json& request, const std::string&);
RequestOutcome setUserInfo(HostState& state, const nlohmann::json& request, const std::string&);
RequestOutcome getUserInfo(HostState& state, const nlohmann::json& request, const std::string&);
RequestOutcome getDeviceInfo(HostState& state, const nlohmann::json& request, const std::string&);

// Handlers of the requests that read or change the plug-in's state or post work.
RequestOutcome getPsVersion(HostState& state, const nlohmann::json& request, const std::string&);
RequestOutcome getAppPath(HostState& state, const nlohmann::json& request, const std::string&);
RequestOutcome updateAutoTopmostStat(HostState& state, const nlohmann::json& request,
                                     const std::string&);
RequestOutcome runJsx(HostState& state, const nlohmann::json& request, const std::string&);
RequestOutcome updateFloatStat(HostState& state, const nlohmann::json& request, const std::string&);
RequestOutcome runToolRequest(HostState& state, const nlohmann::json& request,
                              const std::string& text);
