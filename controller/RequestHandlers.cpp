/*
 * Holds the table that maps each action type to its handler, and the helpers that shape reply
 * bodies: success bodies carry "code" 1 and "msg" "success", with "data" only when one is given,
 * and failure bodies carry the caller's code and message.
 */
#include "controller/RequestHandlers.h"

const std::map<std::string, RequestHandler>& requestHandlers() {
    // A function-local static, built once on the first lookup; every later call returns the same
    // map.
    static const std::map<std::string, RequestHandler> handlers = {
        {"set_tool_list", setToolList},
        {"get_ps_version", getPsVersion},
        {"get_app_path", getAppPath},
        {"update_auto_topmost_stat", updateAutoTopmostStat},
        {"get_tool_list", getToolList},
        {"get_key", getKey},
        {"jsx", runJsx},
        {"run_tool", runToolRequest},
        {"set_user_info", setUserInfo},
        {"update_float_stat", updateFloatStat},
        {"get_user_info", getUserInfo},
        {"get_device_info", getDeviceInfo},
    };
    return handlers;
}

bool isAnsweredRequestType(const std::string& type) {
    return type != "run_tool" && requestHandlers().count(type) > 0;
}

nlohmann::json successBody() {
    return {{"code", 1}, {"msg", "success"}};
}

nlohmann::json successBody(nlohmann::json data) {
    return {{"code", 1}, {"data", std::move(data)}, {"msg", "success"}};
}

nlohmann::json failureBody(int32_t code, const std::string& message) {
    return {{"code", code}, {"msg", message}};
}
