#include "controller/HostEventListener.h"

#include <nlohmann/json.hpp>

#include "companion_link/WebsocketSvrManager.h"

void onHostEvent(DescriptorEventID, PIActionDescriptor, int32_t, void*) {}

void sendActiveStat(const std::string& key, const std::string& message) {
    nlohmann::json stat = {{"action_type", "update_active_stat"},
                           {"from", "kavelo_main"},
                           {"to", "ps_native"},
                           {"data", {{"key", key}, {"msg", message}}}};
    WebsocketSvrManager::sendMsg("kavelo_main", stat.dump());
}
