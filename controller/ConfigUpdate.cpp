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

// The change made over a text that a write found in the file in place of the one the
// change was made over, when that text can take it: JSON within the read bounds, the result within
// the write bound. Else nothing, and the change is made over a new read, which waits out another
// program's save.
std::optional<std::string> changedText(const std::function<bool(nlohmann::json&)>& change,
                                       const std::string& now) {
    if (now.empty() || !configTextFault(now).empty())
        return std::nullopt;
    nlohmann::json config;
    try {
        config = parseConfigText(now);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!change(config))
        return std::nullopt;
    std::string text = config.dump();
    if (text.size() > kMaxConfigBytes)
        return std::nullopt;
    return text;
}

} // namespace

// The read holds the lock until the change is written back. While another program holds
// the file open, the lock is let go for the pause before the next attempt; that attempt
// writes the same change, without reading and parsing the file again, only over the text it
// was made over (the write compares), and otherwise makes the change afresh over whatever
// was saved meanwhile, by another thread or another program: over the text the write
// found, or over a new read.
void updateConfig(const std::function<bool(nlohmann::json&)>& change) {
    ConfigWrite write;
    const RemakeChange remake = [&](const std::string& now) { return changedText(change, now); };
    std::optional<MadeChange> made;
    for (;;) {
        WriteAttempt outcome;
        if (made) {
            outcome = write.attempt(made->text, &made->base, &remake);
        } else {
            ConfigFileRead read;
            nlohmann::json config;
            if (!read.text().empty())
                config = parseConfigText(read.text());
            if (!change(config))
                return;
            std::string changed = config.dump();
            refuseConfigTextOver(changed.size(), "the new text");
            made = MadeChange{std::move(changed), read.takeBase()};
            outcome = write.attempt(made->text, &made->base, &remake);
        }
        if (outcome == WriteAttempt::written)
            return;
        if (outcome == WriteAttempt::overtaken) {
            // The file holds the text just written; the change made afresh over the save
            // it replaced goes over it, at once.
            made->base.text = std::move(made->text);
            made->text = write.takeRemade();
            continue;
        }
        if (outcome == WriteAttempt::changed)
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
