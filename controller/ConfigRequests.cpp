// Requests that read or change the configuration file. Every change goes through the
// configuration lock (setConfigKey, updateConfig), and a change that cannot be written
// throws, so no success reply goes back for it.
#include <optional>
#include <stdexcept>

#include "controller/ConfigStore.h"
#include "controller/DeviceId.h"
#include "controller/HostState.h"
#include "controller/RequestHandlers.h"

namespace {

using nlohmann::json;

// The parsed configuration, or nothing when the file is absent or empty.
std::optional<json> readConfiguration(HostState& state) {
    std::string text = state.readConfig();
    if (text.empty())
        return std::nullopt;
    return parseConfigText(text);
}

// A top-level value, null when missing. A file holding JSON null has no keys; one whose
// top level is neither null nor an object cannot be indexed and fails the request.
json topLevelValue(const json& config, const std::string& key) {
    if (config.is_null())
        return nullptr;
    if (!config.is_object())
        throw std::runtime_error("configuration is not an object");
    auto found = config.find(key);
    return found == config.end() ? json() : *found;
}

json dataOrNull(const json& request) {
    auto data = request.find("data");
    return data == request.end() ? json() : *data;
}

} // namespace

RequestOutcome setToolList(HostState&, const json& request, const std::string&) {
    if (!request.contains("data"))
        return RequestOutcome::replyWithoutBody();
    setConfigKey("tools", request.at("data"));
    return RequestOutcome::reply(successBody());
}

// Without stored tools the companion is started or raised, so the user can set them.
RequestOutcome getToolList(HostState& state, const json&, const std::string&) {
    std::optional<json> config = readConfiguration(state);
    if (!config) {
        state.launchCompanion();
        json body = failureBody(-1, "not set tool");
        body["data"] = nullptr;
        return RequestOutcome::reply(body);
    }
    json tools = topLevelValue(*config, "tools");
    if (tools.is_null())
        state.launchCompanion();
    return RequestOutcome::reply(successBody(tools));
}

RequestOutcome getKey(HostState& state, const json& request, const std::string&) {
    std::string key = request.at("data").at("key").get<std::string>();
    std::optional<json> config = readConfiguration(state);
    json value = config ? topLevelValue(*config, key) : json();
    if (value.is_null()) {
        json body = failureBody(-1, "not found key");
        body["data"] = nullptr;
        return RequestOutcome::reply(body);
    }
    return RequestOutcome::reply(successBody(value));
}

RequestOutcome setUserInfo(HostState&, const json& request, const std::string&) {
    setConfigKey("user_info", dataOrNull(request));
    return RequestOutcome::reply(successBody());
}

RequestOutcome getUserInfo(HostState& state, const json&, const std::string&) {
    std::optional<json> config = readConfiguration(state);
    if (!config)
        return RequestOutcome::reply(failureBody(-10, "not login"));
    json userInfo = topLevelValue(*config, "user_info");
    if (userInfo.is_null()) {
        json body = failureBody(-1, "not found user info");
        body["data"] = nullptr;
        return RequestOutcome::reply(body);
    }
    return RequestOutcome::reply(successBody(userInfo));
}

// The record is made once per configuration file: the check and the store happen under
// the configuration lock, so two requests at once store one record. Without a readable
// volume there is no identifier: nothing is stored, and the reply says so.
RequestOutcome getDeviceInfo(HostState&, const json&, const std::string&) {
    json record;
    updateConfig([&](json& config) {
        record = topLevelValue(config, "device_info");
        if (!record.is_null())
            return false;
        std::string deviceId = getDeviceId();
        if (deviceId.empty())
            return false;
        record = {{"platform", "windows"}, {"uuid", deviceId}};
        config["device_info"] = record;
        return true;
    });
    if (record.is_null()) {
        json body = failureBody(-1, "not found device id");
        body["data"] = nullptr;
        return RequestOutcome::reply(body);
    }
    return RequestOutcome::reply(successBody(record));
}
