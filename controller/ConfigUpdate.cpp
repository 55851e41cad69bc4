// Changes to the configuration file from more than one thread: the server thread's
// requests and the ball's changes both read, change and write the whole file, so
// every change goes through one lock and no thread loses another's keys.
#include <optional>
#include <stdexcept>

#include "controller/ConfigStore.h"
#include "controller/HostState.h"
#include "controller/TextUtils.h"

namespace {

// A change made over a read of the file: the text to write, and what it was made over.
struct MadeChange {
    std::string text;
    ConfigReadBase base;
};

// Another attempt at the change made before, without reading the file again: only while
// the file holds what that change was made over, checked and written under one hold of
// the lock. Nothing when the file may have changed.
std::optional<WriteAttempt> attemptAgain(ConfigWrite& write, const MadeChange& made) {
    std::lock_guard<std::recursive_mutex> lock(configMutex());
    if (!configFileStillHolds(made.base))
        return std::nullopt;
    return write.attempt(made.text, &made.base);
}

} // namespace

// The read holds the lock until the change is written back. While another program holds
// the file open, the lock is let go for the pause before the next attempt; that attempt
// writes the same change while the file still holds what it was made over, and otherwise
// reads the file again and makes the change afresh over whatever was saved meanwhile, by
// another thread or another program.
void updateConfig(const std::function<bool(nlohmann::json&)>& change) {
    ConfigWrite write;
    std::optional<MadeChange> made;
    for (;;) {
        std::optional<WriteAttempt> outcome;
        if (made)
            outcome = attemptAgain(write, *made);
        if (!outcome) {
            ConfigFileRead read;
            nlohmann::json config;
            if (!read.text().empty())
                config = parseConfigText(read.text());
            if (!change(config))
                return;
            std::string changed = config.dump();
            refuseConfigTextOver(changed.size(), "the new text");
            made = MadeChange{std::move(changed), read.takeBase()};
            outcome = write.attempt(made->text, &made->base);
        }
        if (*outcome == WriteAttempt::written)
            return;
        if (*outcome == WriteAttempt::changed)
            made.reset(); // made afresh over the file's new text, at once
        else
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
