// Changes to the configuration file from more than one thread: the server thread's
// requests and the main thread's work both read, change and write the whole file, so
// every change goes through one lock and no thread loses another's keys.
#include "controller/ConfigStore.h"
#include "controller/HostState.h"

void updateConfig(const std::function<bool(nlohmann::json&)>& change) {
    std::lock_guard<std::recursive_mutex> lock(configMutex());
    HostState* state = HostState::instance();
    std::string text = state->readConfig();
    nlohmann::json config;
    if (!text.empty())
        config = nlohmann::json::parse(text, nullptr, true, false);
    if (change(config))
        state->writeConfig(config.dump());
}

void setConfigKey(const std::string& key, const nlohmann::json& value) {
    updateConfig([&](nlohmann::json& config) {
        // A null file becomes an object; an array or a scalar throws and is left alone.
        config[key] = value;
        return true;
    });
}
