// Changes to the configuration file from more than one thread: the server thread's
// requests and the launch thread's work both read, change and write the whole file, so
// every change goes through one lock and no thread loses another's keys.
#include <stdexcept>

#include "controller/ConfigStore.h"
#include "controller/HostState.h"
#include "controller/TextUtils.h"

// The read holds the lock until the change is written back. While another program holds
// the file open, the lock is let go for the pause before the next attempt, and that attempt
// reads the file again and makes the change afresh over whatever was saved meanwhile.
void updateConfig(const std::function<bool(nlohmann::json&)>& change) {
    ConfigWrite write;
    for (;;) {
        {
            ConfigFileRead read;
            nlohmann::json config;
            if (!read.text().empty())
                config = parseConfigText(read.text());
            if (!change(config))
                return;
            std::string changed = config.dump();
            refuseConfigTextOver(changed.size(), "the new text");
            if (write.attempt(changed))
                return;
        }
        write.pause();
    }
}

void setConfigKey(const std::string& key, const nlohmann::json& value) {
    updateConfig([&](nlohmann::json& config) {
        // A null file becomes an object; an array or a scalar throws and is left alone.
        config[key] = value;
        return true;
    });
}

void checkConfigTakesKeys() {
    std::string text = HostState::instance()->readConfig();
    if (text.empty())
        return;
    std::string path = quotedPathText(configFilePath().u8string());
    nlohmann::json config;
    try {
        config = parseConfigText(text);
    } catch (const nlohmann::json::exception&) {
        throw std::runtime_error("cannot parse " + path);
    }
    if (!config.is_object() && !config.is_null())
        throw std::runtime_error(path + " holds no JSON object");
}
