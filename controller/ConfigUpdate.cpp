// Changes to the configuration file from more than one thread: the server thread's
// requests and the main thread's work both read, change and write the whole file, so
// every change goes through one lock and no thread loses another's keys.
#include <stdexcept>

#include "controller/ConfigStore.h"
#include "controller/HostState.h"
#include "controller/LogText.h"

void refuseConfigTextOver(size_t bytes, const char* what) {
    if (bytes <= kMostConfigBytes)
        return;
    std::string why = std::string(what) + " of " + std::to_string(bytes) +
                      " bytes is longer than the " + std::to_string(kMostConfigBytes) +
                      " bytes a configuration may hold";
    // Logged as a failed write is: the request or work item it served fails without a
    // word of its own.
    logLine("write config error: ", why);
    throw std::length_error(why);
}

void updateConfig(const std::function<bool(nlohmann::json&)>& change) {
    std::lock_guard<std::recursive_mutex> lock(configMutex());
    HostState* state = HostState::instance();
    std::string text = state->readConfig();
    nlohmann::json config;
    if (!text.empty())
        config = nlohmann::json::parse(text, nullptr, true, false);
    if (!change(config))
        return;
    std::string changed = config.dump();
    refuseConfigTextOver(changed.size(), "the new text");
    state->writeConfig(std::move(changed));
}

void setConfigKey(const std::string& key, const nlohmann::json& value) {
    updateConfig([&](nlohmann::json& config) {
        // A null file becomes an object; an array or a scalar throws and is left alone.
        config[key] = value;
        return true;
    });
}
