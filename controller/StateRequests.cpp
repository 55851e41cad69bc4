// Requests about the plug-in's own state, and those that hand work to the main thread
// or to the tool runner.
#include "controller/ConfigBounds.h"
#include "controller/HostState.h"
#include "controller/LogText.h"
#include "controller/RequestHandlers.h"

using nlohmann::json;

RequestOutcome getPsVersion(HostState& state, const json&, const std::string&) {
    return RequestOutcome::reply(successBody(state.getHostVersion()));
}

RequestOutcome getAppPath(HostState& state, const json&, const std::string&) {
    return RequestOutcome::reply(successBody(state.getAppPath()));
}

RequestOutcome updateAutoTopmostStat(HostState& state, const json& request, const std::string&) {
    state.autoTopmost = request.at("data").at("stat").get<bool>();
    return RequestOutcome::reply(successBody());
}

namespace {

// Work for the main thread that its queue has no room for gets no reply: the request is
// not done, and the client must not be told it will be.
RequestOutcome postOrDrop(HostState& state, const char* action, std::string payload) {
    if (state.postClientWork(action, std::move(payload)))
        return RequestOutcome::reply(successBody());
    writeLogLine(std::string("main thread queue full, dropped:") + action);
    return RequestOutcome::noReply();
}

} // namespace

// The reply does not wait for the script: it runs at one of the next timer ticks. The host
// takes the script as a zero-terminated text and would run only what comes before a U+0000,
// so a script holding one is refused like any script that is not valid text.
RequestOutcome runJsx(HostState& state, const json& request, const std::string&) {
    const json& data = request.at("data");
    std::string script = data.get<std::string>();
    if (script.find('\0') != std::string::npos)
        throw json::type_error::create(302, "script holds U+0000", &data);
    return postOrDrop(state, "jsx", std::move(script));
}

// "stat" is checked where the state is stored, on the ball's thread (BallState.h).
RequestOutcome updateFloatStat(HostState& state, const json& request, const std::string&) {
    json floatInfo = json::object();
    auto data = request.find("data");
    if (data != request.end() && !data->is_null()) {
        if (!data->is_object())
            throw json::type_error::create(302, "float state is not an object", &*data);
        floatInfo = *data;
    }
    floatInfo["temp_path"] = "";
    std::string payload = floatInfo.dump();
    // It is parsed and stored whole in the configuration: a state longer than the
    // configuration may hold is refused here, before it costs the main thread's queue.
    refuseConfigTextOver(payload.size(), "the float state");
    return postOrDrop(state, "update_float_stat", std::move(payload));
}

// A fresh request starts a fresh series of attempts: the tool runner resets the count as it
// takes the request in, and answers, if at all.
RequestOutcome runToolRequest(HostState& state, const json& request, const std::string& text) {
    state.runTool(text, request);
    return RequestOutcome::noReply();
}
