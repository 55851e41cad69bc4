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
std::optional<WriteAttempt> attemptAgain(ConfigWrite& write, const MadeChange& made,
                                         const RemakeChange& remake) {
    std::lock_guard<std::recursive_mutex> lock(configMutex());
    if (!configFileStillHolds(made.base))
        return std::nullopt;
    return write.attempt(made.text, &made.base, &remake);
}

// The change made over a text that a write in place found in the file, when that text can
// take it: JSON within the read bounds, the result within the write bound. Else nothing,
// and the change is made over a new read, which waits out another program's save.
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
// writes the same change while the file still holds what it was made over, and otherwise
// makes the change afresh over whatever was saved meanwhile, by another thread or another
// program: over the text a write in place finds, or over a new read.
void updateConfig(const std::function<bool(nlohmann::json&)>& change) {
    ConfigWrite write;
    const RemakeChange remake = [&](const std::string& now) { return changedText(change, now); };
    std::optional<MadeChange> made;
    for (;;) {
        std::optional<WriteAttempt> outcome;
        if (made)
            outcome = attemptAgain(write, *made, remake);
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
            outcome = write.attempt(made->text, &made->base, &remake);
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
