// Changes to the configuration file from more than one thread: the server thread's
// requests and the main thread's work both read, change and write the whole file, so
// every change goes through one lock and no thread loses another's keys.
#include <stdexcept>

#include "controller/ConfigStore.h"
#include "controller/HostState.h"
#include "controller/TextUtils.h"

namespace {

// The first byte of a JSON text's value, past white space and a byte order mark.
char firstValueByte(const std::string& text) {
    size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    at = text.find_first_not_of(" \t\r\n", at);
    return at == std::string::npos ? '\0' : text[at];
}

} // namespace

// The read holds the lock until the change is written back.
void updateConfig(const std::function<bool(nlohmann::json&)>& change) {
    ConfigFileRead read;
    nlohmann::json config;
    if (!read.text().empty())
        config = nlohmann::json::parse(read.text(), nullptr, true, false);
    if (!change(config))
        return;
    std::string changed = config.dump();
    refuseConfigTextOver(changed.size(), "the new text");
    HostState::instance()->writeConfig(std::move(changed));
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
    if (!nlohmann::json::accept(text, false))
        throw std::runtime_error("cannot parse " + path);
    char first = firstValueByte(text);
    if (first != '{' && first != 'n')
        throw std::runtime_error(path + " holds no JSON object");
}
