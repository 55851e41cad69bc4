/*
 * Builds the notification texts as JSON objects and dumps them compactly. The two status messages
 * go to "ps_native" from "kavelo_main", while the event relay comes from "kavelo_electron" and
 * carries no "data".
 */
#include "controller/StateMessages.h"

#include <nlohmann/json.hpp>

std::string psStatMessage(bool layerSelected, bool selectionSelected,
                          const std::string& updateType) {
    nlohmann::json message = {{"action_type", "update_ps_stat"},
                              {"to", "ps_native"},
                              {"from", "kavelo_main"},
                              {"data",
                               {{"selection_selected", selectionSelected},
                                {"layer_selected", layerSelected},
                                {"update_type", updateType}}}};
    // nlohmann::json keeps object keys sorted, so "data" prints as layer_selected,
    // selection_selected, update_type, whatever order is written above.
    return message.dump();
}

std::string activeStatMessage(const std::string& key, const std::string& text) {
    nlohmann::json message = {{"action_type", "update_active_stat"},
                              {"to", "ps_native"},
                              {"from", "kavelo_main"},
                              {"data", {{"key", key}, {"msg", text}}}};
    return message.dump();
}

std::string placeEventMessage(const std::string& eventName) {
    // The event name becomes the action type unchanged.
    nlohmann::json message = {
        {"action_type", eventName}, {"to", "ps_native"}, {"from", "kavelo_electron"}};
    return message.dump();
}
